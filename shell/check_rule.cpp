#include "shell/check_rule.h"

namespace shell {

std::optional<app::ExitCode> checkExitCode(UpdaterState state, bool stopped, bool listEmpty,
                                           int packetCount) {
  if (stopped) return state == UpdaterState::Offline ? app::kExitOffline : app::kExitDefault;
  switch (state) {
    case UpdaterState::WaitVersion:
      return std::nullopt;
    case UpdaterState::Offline:
      return app::kExitOffline;
    case UpdaterState::CheckDone:
      // A check never goes on to fetch the packets it found waiting.
      return listEmpty && packetCount == 0 ? app::kExitUpToDate : app::kExitPacketsWaiting;
    case UpdaterState::UpdaterDownload:
      return app::kExitNewUpdater;
    default:
      return app::kExitDefault;
  }
}

}  // namespace shell
