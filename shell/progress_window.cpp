/*
 * Binds one progress window to one Run at a time. The window reports timer ticks, button presses
 * and bar painting to the host object, which passes them to the decision functions along with the
 * engine's numbers. Those functions answer through the same object, whose overrides act on the
 * window or on the run. All of this goes through the file-level window, memory and windowRun, so
 * createProgressWindow has to fill them before an event arrives, and the Run must outlive the
 * window.
 */
#include "shell/progress_window.h"

#include <memory>

#include "app/applog.h"
#include "app/options.h"
#include "app/ui_texts.h"
#include "engine/updater.h"
#include "platform/process.h"
#include "platform/toolkit_window.h"
#include "platform/window.h"
#include "resources/updater_icon.h"
#include "shell/engine_wake.h"
#include "shell/launch.h"
#include "shell/progress_logic.h"
#include "shell/startup.h"
#include "wm3/watchdog.h"

namespace shell {

namespace {

std::unique_ptr<platform::ProgressWindowUi> window;
ProgressState memory;
Run* windowRun = nullptr;  // the run the window works for, while it exists

// Connects the decisions to the window, the launch and the watchdog server.
class WindowHost final : public ProgressHost, public platform::WindowEvents {
 public:
  void setStatusText(const std::u16string& text) override { window->setStatusText(text); }
  void setSpeedText(const std::u16string& text) override { window->setSpeedText(text); }
  void setButtonText(const std::u16string& text) override { window->setButtonText(text); }
  void repaintBar() override { window->repaintBar(); }
  void stopTimer() override { window->stopTimer(); }
  void showErrorBox(const std::u16string& text) override { window->showErrorBox(text, app::messageBoxTitle); }
  void close() override { window->destroy(); }
  void prepareGameLaunch() override { shell::prepareGameLaunch(*windowRun); }
  void prepareRestart() override { shell::prepareRestart(*windowRun); }
  void writeStandardOutput(const std::string& text) override { platform::writeStandardOutput(text); }
  void publishVersionHash(const std::string& digest) override {
    // Without a watchdog server, as in a check run, the digest is simply dropped.
    Wm3::WinWatchdogServer* server = windowRun->watchdogServer;
    if (server != nullptr) server->setParameter("versionhash", digest.c_str());
  }

  bool onTimer() override {
    // Tested before the dereference below. The source is built anew for each tick, so whatever
    // must last from one tick to the next is kept in memory.
    if (windowRun->engine == nullptr) return false;
    UpdaterSource source(*windowRun->engine);
    return handleTimerTick(memory, &source, *this, windowRun->options.fullUpdateMode, windowRun->exitCode);
  }
  void onButton() override { handleButton(*this); }
  int barFill(int width) override {
    if (windowRun->engine == nullptr) return 0;
    return barFillWidth(width, windowRun->engine->getDoneBytes(), windowRun->engine->getTotalBytes());
  }
  int onDestroyed() override {
    // Later message boxes must not name a destroyed window as their owner, and a transport worker
    // must not call the waker of a window that has gone.
    windowRun->mainWindow = nullptr;
    setEngineLoopWake({});
    return windowRun->exitCode;
  }
};

WindowHost host;

}  // namespace

bool createProgressWindow(Run& run, int showCommand) {
  platform::WindowSetup setup;
  setup.title = app::messageBoxTitle;
  setup.statusText = app::uiTexts[app::TEXT_CHECKING_VERSION];
  setup.buttonText = app::uiTexts[app::TEXT_SKIP];
  setup.showCommand = run.options.fullUpdateMode ? showCommand : 0;
  setup.iconPng = resources::updaterIconPng;
  setup.iconPngSize = resources::updaterIconPngSize;
  memory = ProgressState{};
  // The old window goes while windowRun still points to the run it worked for. The new pointer is
  // set before either create call because the handlers dereference windowRun without testing it.
  window.reset();
  windowRun = &run;
  if (run.options.fullUpdateMode) window = platform::createToolkitProgressWindow(setup, host);
  // A null toolkit window is not yet a failure, since this second kind is tried next. A check run
  // comes straight here.
  if (window == nullptr) window = platform::createProgressWindowUi(setup, host);
  if (window == nullptr) return false;
  run.mainWindow = window->nativeHandle();
  // The transport's workers wake the loop when a download moves on.
  setEngineLoopWake(window->waker());
  return true;
}

int runMessageLoop() {
  // With no window left by a failed creation, the run's own exit code is returned, or the default
  // when no run was ever given.
  if (window != nullptr) return window->runMessageLoop();
  return windowRun != nullptr ? windowRun->exitCode : app::kExitDefault;
}

void destroyProgressWindow() {
  // Only the window on screen is destroyed. The object stays in the pointer until the next
  // createProgressWindow resets it.
  if (window != nullptr) window->destroy();
}

}  // namespace shell
