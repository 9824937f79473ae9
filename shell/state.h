// Process-wide records of the shell.
#pragma once
#include <cstdint>
#include <string>

namespace Wm3 {
class WinWatchdogServer;
}

namespace shell {

// Result of the run: 0 up to date, 1 packets waiting, 2 default, 3 offline,
// 4 start-up not completed, 5 new updater available.
extern int exitCode;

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

}  // namespace shell
