// The Updater's state machine as one pure function: what a step found (an
// event) moves the state, says whether stepping stops, and names the
// follow-up work. The Updater does the work of a state (polls its download,
// reads a version file, installs a packet), turns the outcome into an event
// and applies the transition; its state is set nowhere else.
#pragma once
#include <cstdint>

#include "engine/updater_state.h"

namespace engine {

enum class UpdaterEvent {
  Step,                   // a step with nothing new: a state that waits for the shell
  NoServer,               // Start: no update server is set
  VersionRequested,       // Start: the newest version file is asked for (or read from the local file)
  DownloadNotStarted,     // a download could not be started (no URL, or one of a bad form)
  DownloadWaiting,        // the download waits for the network
  DownloadMoved,          // the download moved on, or a retry of it was started
  DownloadGaveUp,         // the last retry failed: no network
  DownloadUnusable,       // no download, or its answer cannot be used (HTTP error, HTML page, not decrypted)
  Failed,                 // a version file, the new updater or a packet was refused or not stored
  NewUpdaterWanted,       // the version file names a new updater
  OlderVersionRequested,  // the older version file is asked for
  VersionsDone,           // the version files say what is needed
  PacketRequested,        // the next packet is asked for
  NoPacketLeft,           // every packet is installed
  UpdaterStored,          // the new updater is saved
  PacketInstalled,        // a packet is installed
  DeadlinePassed,         // the run's time is up
};

// Follow-up work of a transition, done by the Updater after it set the state.
enum UpdaterAction : std::uint32_t {
  kActionNone = 0,
  kActionRaiseMark = 1u << 0,     // store the newest update number as the high-water mark
  kActionLogOffline = 1u << 1,    // updater.log gets "offline"
  kActionDropDownload = 1u << 2,  // the current download ends
};

struct UpdaterTransition {
  bool accepted = false;  // false: the event means nothing in this state, which stays
  UpdaterState next = UpdaterState::Start;
  bool stop = false;   // the step returns true: stepping stops
  bool waits = false;  // the step only found the run waiting (for the network or the shell)
  std::uint32_t actions = kActionNone;
};

// REQUIRES: any thread (pure).
UpdaterTransition nextUpdaterState(UpdaterState state, UpdaterEvent event);

}  // namespace engine
