#include "shell/progress_window.h"

#include <memory>

#include "engine/updater.h"
#include "platform/process.h"
#include "platform/toolkit_window.h"
#include "platform/window.h"
#include "app/applog.h"
#include "resources/updater_icon.h"
#include "shell/engine_wake.h"
#include "shell/launch.h"
#include "app/options.h"
#include "shell/progress_logic.h"
#include "shell/startup.h"
#include "app/state.h"
#include "app/ui_texts.h"
#include "wm3/watchdog.h"

namespace shell {

namespace {

std::unique_ptr<platform::ProgressWindowUi> window;
ProgressState memory;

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
  void prepareGameLaunch() override { shell::prepareGameLaunch(); }
  void prepareRestart() override { shell::prepareRestart(); }
  void writeStandardOutput(const std::string& text) override { platform::writeStandardOutput(text); }
  void publishVersionHash(const std::string& digest) override {
    if (app::watchdogServer != nullptr) app::watchdogServer->setParameter("versionhash", digest.c_str());
  }

  bool onTimer() override {
    if (currentUpdater == nullptr) return false;
    UpdaterSource source(*currentUpdater);
    return handleTimerTick(memory, &source, *this, app::options.fullUpdateMode);
  }
  void onButton() override { handleButton(*this); }
  int barFill(int width) override {
    if (currentUpdater == nullptr) return 0;
    return barFillWidth(width, currentUpdater->getDoneBytes(), currentUpdater->getTotalBytes());
  }
  int onDestroyed() override {
    app::mainWindow = nullptr;
    setEngineLoopWake({});
    return app::exitCode;
  }
};

WindowHost host;

}  // namespace

bool createProgressWindow(int showCommand) {
  platform::WindowSetup setup;
  setup.title = app::messageBoxTitle;
  setup.statusText = app::uiTexts[app::TEXT_CHECKING_VERSION];
  setup.buttonText = app::uiTexts[app::TEXT_SKIP];
  setup.showCommand = app::options.fullUpdateMode ? showCommand : 0;
  setup.iconPng = resources::updaterIconPng;
  setup.iconPngSize = resources::updaterIconPngSize;
  memory = ProgressState{};
  window.reset();
  if (app::options.fullUpdateMode) window = platform::createToolkitProgressWindow(setup, host);
  if (window == nullptr) window = platform::createProgressWindowUi(setup, host);
  if (window == nullptr) return false;
  app::mainWindow = window->nativeHandle();
  // The transport's workers wake the loop when a download moves on.
  setEngineLoopWake(window->waker());
  return true;
}

int runMessageLoop() { return window != nullptr ? window->runMessageLoop() : app::exitCode; }

void destroyProgressWindow() {
  if (window != nullptr) window->destroy();
}

}  // namespace shell
