#include "shell/check.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/updater.h"
#include "app/applog.h"
#include "app/options.h"
#include "shell/check_rule.h"
#include "shell/engine_wake.h"
#include "shell/startup.h"
#include "app/state.h"

namespace {
std::atomic<bool> stopCheck{false};
// The longest the check sleeps between two steps when nothing happens.
constexpr std::chrono::milliseconds kCheckPollPeriod{100};

// Between steps the check sleeps here; the transport's workers and
// CancelCheckVersion wake it. Never destroyed: a worker may still wake
// while the process exits.
std::mutex& wakeLock = *new std::mutex;
std::condition_variable& wakeSignal = *new std::condition_variable;
bool wakePending = false;  // guarded by wakeLock

// One check at a time in a host process: a run's options, exit code and
// engine are the process's records, so a second caller waits here until the
// first has shut its run down. Never destroyed, like the wake-up above.
std::mutex& checkLock = *new std::mutex;

// REQUIRES: any thread.
void wakeCheck() {
  std::lock_guard<std::mutex> hold(wakeLock);
  wakePending = true;
  wakeSignal.notify_all();
}

// REQUIRES: the checking thread.
void sleepUntilWoken() {
  std::unique_lock<std::mutex> hold(wakeLock);
  wakeSignal.wait_for(hold, kCheckPollPeriod, [] { return wakePending || stopCheck.load(); });
  wakePending = false;
}
}  // namespace

bool CheckVersion(std::string& versionDigest, const char* optionText) {
  using namespace shell;
  std::lock_guard<std::mutex> oneCheck(checkLock);
  stopCheck = false;
  versionDigest.clear();
  app::exitCode = app::kExitDefault;
  app::options.fullUpdateMode = false;
  {
    std::lock_guard<std::mutex> hold(wakeLock);
    wakePending = false;
  }
  setEngineLoopWake(wakeCheck);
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
    // Each pass makes one step; the next follows at once while the engine
    // has work, else after a wake-up or the period.
    if (!stopCheck && !currentUpdater->hasWorkNow()) sleepUntilWoken();
  }
  setEngineLoopWake({});
  shutDown();
  releaseOptions();
  app::logLine("check " + std::to_string(app::exitCode));
  return app::exitCode == app::kExitUpToDate;
}

void CancelCheckVersion() {
  app::logLine("cancel");
  stopCheck = true;
  wakeCheck();
}
