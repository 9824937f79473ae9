// Self-renewal and the start of programs: the left-behind updater is removed,
// an updater started under another name copies itself to the required name and
// restarts, and at the end the game (watched) or a new updater is started.
#pragma once
#include <string>

#include "shell/run.h"

namespace shell {

inline constexpr int kReplaceAttempts = 180;
inline constexpr unsigned kReplaceRetryMs = 300;

// Appends this process's own arguments (program path left out), each with a
// leading blank, one containing a blank in double quotes.
void appendOwnArguments(std::string& text);

// After the button or a finished update: the game given with -execute and
// the updater's own arguments, as the run's launch.
void prepareGameLaunch(Run& run);

// After a new updater was saved: restart into it with the own arguments;
// the transport is shut down.
void prepareRestart(Run& run);

// 0 started, 1 a direct start failed (reported), 3 no program given.
// A watched program goes to the run's watchdog server.
int startProgramm(const Run& run, const std::string& program, const std::string& arguments, bool watched);

// Removes the file named by -delete (logged "deletefile " and the path) once
// it is free to be written (its process has ended), and only when it is the
// saved copy this updater was started from: a regular file of the game
// directory itself, not a link, named by a cache token, "_" and the running
// updater's own file name, holding the running updater's bytes. Anything
// else stays ("not removed (no copy of this updater): " and the path when
// something is there). Logs "removed " and the path when it went; reports a
// failure to remove it and goes on.
void removeLeftBehindFile(const Run& run, const std::string& path);

// Removes the copy that a relay killed in the middle left beside requiredName
// (a regular file, never a link; logged "removed " and its name).
void removeCutOffCopy(const Run& run, const std::string& requiredName);

// Copies the running updater (ownName) to requiredName once that is free to
// be written (its process has ended), replacing it in one step, and starts the
// copy with -delete "ownName" and the own arguments; on failure (requiredName
// then still holds the old updater) reports it and starts the game watched.
// The run's instance mutex is released before the copy is started.
void renewUpdater(Run& run, const std::string& ownName, const std::string& requiredName);

}  // namespace shell
