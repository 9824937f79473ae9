// The interactive run: window, message loop, shutdown and the serving phase.
#include "app/applog.h"
#include "app/options.h"
#include "app/ui_texts.h"
#include "platform/time.h"
#include "shell/progress_window.h"
#include "shell/run.h"
#include "shell/startup.h"
#include "wm3/watchdog.h"

namespace shell {

// Runs in a fixed order: start-up, window, message loop, shutdown, then the watchdog's serving
// phase. That last phase begins once the engine is gone and does not alter the returned code.
int runApplication(int showCommand, const std::string& commandLine, Wm3::WinWatchdogServer* watchdogServer) {
  Run run;
  // Set before startUp receives the run; CheckVersion sets false here.
  run.options.fullUpdateMode = true;
  run.watchdogServer = watchdogServer;
  if (!startUp(run, commandLine.c_str())) {
    run.engine.reset();
    return app::kExitStartupFailed;
  }
  run.languageId = app::loadUiTexts(run.options.language);
  if (!createProgressWindow(run, showCommand)) {
    releaseInstanceMutex(run);
    run.engine.reset();
    return app::kExitStartupFailed;
  }
  int code = runMessageLoop();
  destroyProgressWindow();
  shutDown(run);
  run.engine.reset();
  run.log.line("return " + std::to_string(code));

  if (watchdogServer != nullptr) {
    // Blocks until poll() answers false, pausing 10 ms between calls to spare the processor.
    watchdogServer->start(Wm3::String("server"), Wm3::String(commandLine.c_str()), reportChildExit);
    while (watchdogServer->poll()) platform::sleepMs(10);
  }
  return code;
}

}  // namespace shell
