// The interactive run: window, message loop, shutdown and the serving phase.
#include "platform/time.h"
#include "app/applog.h"
#include "app/options.h"
#include "shell/progress_window.h"
#include "shell/startup.h"
#include "app/state.h"
#include "app/ui_texts.h"
#include "wm3/watchdog.h"

namespace shell {

int runApplication(int showCommand, const std::string& commandLine) {
  app::options.fullUpdateMode = true;
  if (!startUp(commandLine.c_str())) {
    releaseOptions();
    return app::kExitStartupFailed;
  }
  app::loadUiTexts();
  if (!createProgressWindow(showCommand)) {
    releaseInstanceMutex();
    releaseOptions();
    return app::kExitStartupFailed;
  }
  int code = runMessageLoop();
  destroyProgressWindow();
  shutDown();
  releaseOptions();
  app::logLine("return " + std::to_string(code));

  if (app::watchdogServer != nullptr) {
    app::watchdogServer->start(Wm3::String("server"), Wm3::String(commandLine.c_str()), reportChildExit);
    while (app::watchdogServer->poll()) platform::sleepMs(10);
  }
  return code;
}

}  // namespace shell
