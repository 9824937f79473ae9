// The interactive run: window, message loop, shutdown and the serving phase.
#include "platform/time.h"
#include "shell/applog.h"
#include "shell/options.h"
#include "shell/progress_window.h"
#include "shell/startup.h"
#include "shell/state.h"
#include "shell/ui_texts.h"
#include "wm3/watchdog.h"

namespace shell {

int runApplication(int showCommand, const std::string& commandLine) {
  options.fullUpdateMode = true;
  if (!startUp(commandLine.c_str())) {
    releaseOptions();
    return kExitStartupFailed;
  }
  loadUiTexts();
  if (!createProgressWindow(showCommand)) {
    releaseInstanceMutex();
    releaseOptions();
    return kExitStartupFailed;
  }
  int code = runMessageLoop();
  destroyProgressWindow();
  shutDown();
  releaseOptions();
  logLine("return " + std::to_string(code));

  if (watchdogServer != nullptr && watchdogServer->isActive()) {
    watchdogServer->start(Wm3::String("server"), Wm3::String(commandLine.c_str()), reportChildExit);
    while (watchdogServer->poll()) platform::sleepMs(10);
  }
  return code;
}

}  // namespace shell
