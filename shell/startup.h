// The spine of the executable: start-up, shutdown and the serving phase.
#pragma once
#include <string>

#include "app/options.h"
#include "engine/updater.h"
#include "shell/run.h"
#include "wm3/string.h"

namespace shell {

// What the engine is given for a run: the server, the version path, the
// running updater and the options that change its course, and the user's proxy
// settings (read here, once).
engine::UpdaterSettings updaterSettings(const app::Options& options, const std::string& versionPath);

// Whole run of the executable after the entry's set-up, with the watchdog
// server the entry made (or none); returns the exit code.
int runApplication(int showCommand, const std::string& commandLine, Wm3::WinWatchdogServer* watchdogServer);

// Reads the options into the run and runs the publisher's modes, or takes the
// instance mutex, renews the updater if needed, starts the transport and
// creates the run's engine. False when the run cannot go on (exit code 4).
// The run's options.fullUpdateMode says before the call whether it may show
// message boxes (an interactive run) and is cleared by -check.
bool startUp(Run& run, const char* optionText);
// Ends the transport, releases the mutex, starts the prepared program.
void shutDown(Run& run);

// The exit callback of the watchdog server for a child that ended with a code
// other than 0.
void reportChildExit(const Wm3::String& program, const Wm3::String& arguments, int childExitCode,
                     const Wm3::String& logFile);

// The update server host the engine talks to (the secondary one with -test).
const char* serverHost(const app::Options& options);
// The update server port: the built-in one, or in test and demo builds the
// value of UPDATER_SERVER_PORT when set.
int serverPort();

}  // namespace shell
