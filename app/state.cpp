/*
 * Defines the shared records of a run with their values before anything sets them.
 */
#include "app/state.h"

namespace app {

ExitCode exitCode = kExitDefault;
std::string versionPath;
std::u16string errorText;
void* mainWindow = nullptr;
std::uint16_t languageId = 0;
std::string launchProgram;
std::string launchArguments;
Wm3::WinWatchdogServer* watchdogServer = nullptr;

}  // namespace app
