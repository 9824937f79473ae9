// What a check reports, decided in one place.
#pragma once
#include <optional>

#include "app/exit_code.h"
#include "engine/updater_state.h"

namespace shell {

// The one rule for what a check reports, shared by the exported check and the
// check run of the executable. After a step of the engine (stopped: the step
// asked to stop) it gives the exit code, or none while the check goes on
// (WaitVersion: version files are still being fetched). A step never leaves
// the engine in Start; a check that found it there would end with the default.
//
// Up to date only when nothing at all is waiting. In a check the decision
// leaves the needed packets either in the download list (the newest file is a
// full version; listEmpty is false) or only in their count (it names an older
// one; packetCount above 0): either means packets waiting.
std::optional<app::ExitCode> checkExitCode(engine::UpdaterState state, bool stopped, bool listEmpty,
                                           int packetCount);

}  // namespace shell
