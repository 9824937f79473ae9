#include "shell/check.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "app/applog.h"
#include "app/options.h"
#include "engine/updater.h"
#include "shell/check_rule.h"
#include "shell/engine_wake.h"
#include "shell/run.h"
#include "shell/startup.h"

namespace {
// The longest the check sleeps between two steps when nothing happens.
constexpr std::chrono::milliseconds kCheckPollPeriod{100};

// How one call is stopped and woken. Shared with the transport's workers (by
// the engine loop's wake-up) and with CancelCheckVersion, so it lives as long
// as the last of them holds it.
// REQUIRES: wake and stop from any thread; sleepUntilWoken on the checking thread.
class CheckSignal {
 public:
  void wake() {
    std::lock_guard<std::mutex> hold(lock_);
    pending_ = true;
    signal_.notify_all();
  }
  void stop() {
    stopped_ = true;
    wake();
  }
  bool stopped() const { return stopped_.load(); }
  void sleepUntilWoken() {
    std::unique_lock<std::mutex> hold(lock_);
    signal_.wait_for(hold, kCheckPollPeriod, [this] { return pending_ || stopped_.load(); });
    pending_ = false;
  }

 private:
  std::atomic<bool> stopped_{false};
  std::mutex lock_;
  std::condition_variable signal_;
  bool pending_ = false;  // guarded by lock_
};

// One check at a time in a host process: the instance mutex and updater.log
// belong to the working directory, the transport's shared connection and the
// engine loop's wake-up to the process, so a second caller waits here until
// the first has shut its run down. Never destroyed: a host may call while the
// process exits.
std::mutex& checkLock = *new std::mutex;

// The signal of the call that runs now, for CancelCheckVersion.
std::mutex& runningLock = *new std::mutex;
std::shared_ptr<CheckSignal>& running = *new std::shared_ptr<CheckSignal>;  // guarded by runningLock

void logOutcome(const shell::Run& run, app::ExitCode code, std::string& versionDigest) {
  // "new Paket" is the log's word for packets waiting; kept as it is.
  switch (code) {
    case app::kExitOffline:
      run.log.line("offline\n");
      break;
    case app::kExitUpToDate:
      run.log.line("up to date\n");
      versionDigest = run.engine->getVersionDigest();
      break;
    case app::kExitPacketsWaiting:
      run.log.line("new Paket\n");
      break;
    case app::kExitNewUpdater:
      run.log.line("new Updater\n");
      break;
    default:
      break;
  }
}
}  // namespace

bool CheckVersion(std::string& versionDigest, const char* optionText) {
  using namespace shell;
  std::lock_guard<std::mutex> oneCheck(checkLock);
  versionDigest.clear();
  Run run;
  run.options.fullUpdateMode = false;
  const auto signal = std::make_shared<CheckSignal>();
  {
    std::lock_guard<std::mutex> hold(runningLock);
    running = signal;
  }
  setEngineLoopWake([signal] { signal->wake(); });
  if (!startUp(run, optionText)) {
    run.exitCode = app::kExitStartupFailed;
    signal->stop();
  }
  while (!signal->stopped() && run.engine != nullptr) {
    engine::Updater& engine = *run.engine;
    const bool stopped = engine.step();
    const engine::UpdaterState state = engine.getState();
    if (std::optional<app::ExitCode> code =
            checkExitCode(state, stopped, engine.isUpToDate(), engine.getPacketCount())) {
      run.exitCode = *code;
      signal->stop();
      if (!stopped) logOutcome(run, *code, versionDigest);
    }
    // Each pass makes one step; the next follows at once while the engine
    // has work, else after a wake-up or the period.
    if (!signal->stopped() && !engine.hasWorkNow()) signal->sleepUntilWoken();
  }
  setEngineLoopWake({});
  shutDown(run);
  run.engine.reset();
  {
    std::lock_guard<std::mutex> hold(runningLock);
    running.reset();
  }
  run.log.line("check " + std::to_string(run.exitCode));
  return run.exitCode == app::kExitUpToDate;
}

int CheckVersionText(char* digest, size_t digestSize, const char* optionText, size_t* digestNeeded) {
  std::string versionDigest;
  const bool upToDate = CheckVersion(versionDigest, optionText);
  if (digestNeeded != nullptr) *digestNeeded = versionDigest.size() + 1;
  if (digest != nullptr && digestSize > 0) {
    const std::size_t kept = std::min(versionDigest.size(), digestSize - 1);
    std::memcpy(digest, versionDigest.data(), kept);
    digest[kept] = '\0';
  }
  return upToDate ? 1 : 0;
}

void CancelCheckVersion(void) {
  app::logLine("cancel");
  std::shared_ptr<CheckSignal> signal;
  {
    std::lock_guard<std::mutex> hold(runningLock);
    signal = running;
  }
  if (signal != nullptr) signal->stop();
}
