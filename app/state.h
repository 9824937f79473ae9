// Process-wide records of a run, shared by every module that reports or decides.
#pragma once
#include <cstdint>
#include <string>

namespace Wm3 {
class WinWatchdogServer;
}

namespace app {

// Exit codes of the executable, and what a check reports.
enum ExitCode : int {
  kExitUpToDate = 0,
  kExitPacketsWaiting = 1,
  kExitDefault = 2,
  kExitOffline = 3,
  kExitStartupFailed = 4,
  kExitNewUpdater = 5,
};

// Result of the run; kExitDefault until something decides otherwise.
extern ExitCode exitCode;

// Server path of the newest version file (at most 255 characters).
extern std::string versionPath;

// Messages the publisher's modes collect; shown once when start-up ends.
extern std::u16string errorText;

// The progress window while it exists (a native handle), else none.
extern void* mainWindow;

// Language of texts and system messages; 0 until the texts are loaded.
extern std::uint16_t languageId;

// What shutDown starts: the game (watched) or a new updater, with its
// arguments (beginning with a blank when not empty).
extern std::string launchProgram;
extern std::string launchArguments;

// The watchdog server the entry created, or none.
extern Wm3::WinWatchdogServer* watchdogServer;

}  // namespace app
