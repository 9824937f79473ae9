// The exit codes of the executable, and what a check reports.
#pragma once

namespace app {

enum ExitCode : int {
  kExitUpToDate = 0,
  kExitPacketsWaiting = 1,
  kExitDefault = 2,
  kExitOffline = 3,
  kExitStartupFailed = 4,
  kExitNewUpdater = 5,
};

}  // namespace app
