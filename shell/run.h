// One run of the updater: the executable's whole run, or one exported check.
// The entry (runApplication) or each CheckVersion call creates it and hands it
// down by reference to what needs it; nothing of a run lives in the process.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/applog.h"
#include "app/exit_code.h"
#include "app/options.h"
#include "engine/sinks.h"
#include "engine/updater.h"
#include "platform/named_mutex.h"

namespace Wm3 {
class WinWatchdogServer;
}

namespace shell {

// REQUIRES: the thread that created it (the engine is stepped there and the
// window's handlers run there); nothing in it is shared with another thread.
struct Run {
  app::Options options;
  // Result of the run; kExitDefault until something decides otherwise.
  app::ExitCode exitCode = app::kExitDefault;
  // Server path of the newest version file (at most 255 characters).
  std::string versionPath;
  // Messages the publisher's modes collect; shown once when start-up ends.
  std::u16string errorText;
  // The progress window while it exists (a native handle), else none.
  void* mainWindow = nullptr;
  // Language of system messages; 0 until the texts are loaded.
  std::uint16_t languageId = 0;
  // What shutDown starts: the game (watched) or a new updater, with its
  // arguments (beginning with a blank when not empty).
  std::string launchProgram;
  std::string launchArguments;
  // The watchdog server the entry created, or none (a check has none).
  Wm3::WinWatchdogServer* watchdogServer = nullptr;
  // The engine while the run goes on, or none.
  std::unique_ptr<engine::Updater> engine;
  // The system-wide instance mutex, held from start-up to shutDown.
  platform::NamedMutex instanceLock;
  // updater.log.
  app::UpdaterLog log;
};

// Reports an error after a failed system call: the system's text for the last
// error (in the run's language, else the system's), "\n", then the given
// text; a message box over the run's window in an interactive run, a log
// line in a check run.
void showError(const Run& run, const std::u16string& text);

// Takes the run's instance mutex, trying for about ten seconds; reports the
// other updater when it cannot.
bool acquireInstanceMutex(Run& run);
void releaseInstanceMutex(Run& run);

// What an engine or an install of the run reports through: the run's
// updater.log and showError. The run must outlive what holds them.
engine::EngineSinks engineSinks(Run& run);

}  // namespace shell
