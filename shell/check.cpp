#include "shell/check.h"

#include <atomic>

#include "engine/updater.h"
#include "platform/time.h"
#include "shell/applog.h"
#include "shell/options.h"
#include "shell/startup.h"
#include "shell/state.h"

namespace {
std::atomic<bool> stopCheck{false};
constexpr unsigned kCheckPollMs = 100;
}  // namespace

namespace shell {

bool checkFoundUpToDate() {
  return currentUpdater != nullptr && currentUpdater->isUpToDate() && currentUpdater->getPacketCount() == 0;
}

}  // namespace shell

bool CheckVersion(std::string& versionDigest, const char* optionText) {
  using namespace shell;
  stopCheck = false;
  versionDigest.clear();
  exitCode = kExitDefault;
  options.fullUpdateMode = false;
  if (!startUp(optionText)) {
    exitCode = kExitStartupFailed;
    stopCheck = true;
  }
  while (!stopCheck && currentUpdater != nullptr) {
    if (currentUpdater->step()) {
      exitCode = currentUpdater->getState() == UpdaterState::Offline ? kExitOffline : kExitDefault;
      stopCheck = true;
    } else {
      switch (currentUpdater->getState()) {
        case UpdaterState::Start:
        case UpdaterState::WaitVersion:
          break;
        case UpdaterState::Offline:
          logLine("offline\n");
          exitCode = kExitOffline;
          stopCheck = true;
          break;
        case UpdaterState::CheckDone:
          if (checkFoundUpToDate()) {
            logLine("up to date\n");
            versionDigest = currentUpdater->getVersionDigest();
            exitCode = kExitUpToDate;
          } else {
            // A check never goes on to fetch the packets it found waiting.
            logLine("new Paket\n");
            exitCode = kExitPacketsWaiting;
          }
          stopCheck = true;
          break;
        case UpdaterState::UpdaterDownload:
          logLine("new Updater\n");
          exitCode = kExitNewUpdater;
          stopCheck = true;
          break;
        default:
          exitCode = kExitDefault;
          stopCheck = true;
          break;
      }
    }
    if (!stopCheck) platform::sleepMs(kCheckPollMs);
  }
  shutDown();
  releaseOptions();
  logLine("check " + std::to_string(exitCode));
  return exitCode == kExitUpToDate;
}

void CancelCheckVersion() {
  shell::logLine("cancel");
  stopCheck = true;
}
