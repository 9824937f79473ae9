// The programs the build made (the updater, the game stand-in, the check
// library) as a test starts them and sets them up in a game directory of its
// own. Windows test programs run under wine, which reaches the build's Unix
// paths through drive Z:.
#pragma once
#include <string>

#include "support/test_platform.h"

namespace testing_support {

// A program path from the build as this test program can open or start it.
std::string startablePath(const std::string& buildPath);

// The names of the updater and the game in a game directory.
inline const std::string kUpdaterName = kTestsOnWindows ? "updater.exe" : "updater";
inline const std::string kGameName = kTestsOnWindows ? "game.exe" : "game";
// How a command run in the game directory starts them.
inline const std::string kUpdaterCommand = kTestsOnWindows ? "updater.exe" : "./updater";
inline const std::string kGameCommand = kTestsOnWindows ? "game.exe" : "./game";

// Copies the program built at buildPath to target (relative to the working
// directory), which may then be run; the program's bytes, empty when it
// cannot be read.
std::string copyBuiltProgram(const std::string& buildPath, const std::string& target);

// Sets a variable of this process's environment, which the programs it
// starts inherit.
void setVariable(const char* name, const std::string& value);
// The port on 127.0.0.1 where the updaters started from here find their
// update server (UPDATER_SERVER_PORT).
void setServerPortVariable(const std::string& port);

// Runs a command through the system's shell (std::system); its exit code.
int runShellCommand(const std::string& command);

}  // namespace testing_support
