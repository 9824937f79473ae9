#include "shell/check.h"

#include <atomic>

#include "engine/updater.h"
#include "platform/time.h"
#include "app/applog.h"
#include "app/options.h"
#include "shell/check_rule.h"
#include "shell/startup.h"
#include "app/state.h"

namespace {
std::atomic<bool> stopCheck{false};
constexpr unsigned kCheckPollMs = 100;
}  // namespace

bool CheckVersion(std::string& versionDigest, const char* optionText) {
  using namespace shell;
  stopCheck = false;
  versionDigest.clear();
  app::exitCode = app::kExitDefault;
  app::options.fullUpdateMode = false;
  if (!startUp(optionText)) {
    app::exitCode = app::kExitStartupFailed;
    stopCheck = true;
  }
  while (!stopCheck && currentUpdater != nullptr) {
    const bool stopped = currentUpdater->step();
    const UpdaterState state = currentUpdater->getState();
    if (std::optional<app::ExitCode> code = checkExitCode(state, stopped, currentUpdater->isUpToDate(),
                                                             currentUpdater->getPacketCount())) {
      app::exitCode = *code;
      stopCheck = true;
      if (!stopped) {
        // "new Paket" is the log's word for packets waiting; kept as it is.
        switch (*code) {
          case app::kExitOffline:
            app::logLine("offline\n");
            break;
          case app::kExitUpToDate:
            app::logLine("up to date\n");
            versionDigest = currentUpdater->getVersionDigest();
            break;
          case app::kExitPacketsWaiting:
            app::logLine("new Paket\n");
            break;
          case app::kExitNewUpdater:
            app::logLine("new Updater\n");
            break;
          default:
            break;
        }
      }
    }
    if (!stopCheck) platform::sleepMs(kCheckPollMs);
  }
  shutDown();
  releaseOptions();
  app::logLine("check " + std::to_string(app::exitCode));
  return app::exitCode == app::kExitUpToDate;
}

void CancelCheckVersion() {
  app::logLine("cancel");
  stopCheck = true;
}
