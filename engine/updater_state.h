// The engine's states. The numbers are part of the interface: they appear in
// updater.log as "state <n>", and the shell acts on each.
#pragma once

namespace engine {

enum class UpdaterState : int {
  Start = 0,
  Offline = 1,
  WaitVersion = 2,
  CheckDone = 3,
  UpdaterDownload = 4,
  UpdaterSaved = 5,
  PacketDownload = 6,
  PacketNext = 7,
  Finished = 8,
  Failed = 9,
};

}  // namespace engine
