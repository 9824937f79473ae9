/*
 * Turns the engine state, a stop flag and two signs of waiting packets into an exit code, or into
 * no answer while version files are still being fetched.
 */
#include "shell/check_rule.h"

namespace shell {

std::optional<app::ExitCode> checkExitCode(engine::UpdaterState state, bool stopped, bool listEmpty,
                                           int packetCount) {
  // A stop yields a code in every state, WaitVersion included, so callers passing true may
  // dereference the result.
  if (stopped) return state == engine::UpdaterState::Offline ? app::kExitOffline : app::kExitDefault;
  switch (state) {
    case engine::UpdaterState::WaitVersion:
      return std::nullopt;
    case engine::UpdaterState::Offline:
      return app::kExitOffline;
    case engine::UpdaterState::CheckDone:
      // A check never goes on to fetch the packets it found waiting.
      return listEmpty && packetCount == 0 ? app::kExitUpToDate : app::kExitPacketsWaiting;
    case engine::UpdaterState::UpdaterDownload:
      return app::kExitNewUpdater;
    default:
      return app::kExitDefault;
  }
}

}  // namespace shell
