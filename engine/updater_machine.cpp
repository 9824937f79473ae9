#include "engine/updater_machine.h"

namespace engine {

namespace {

using S = UpdaterState;
using E = UpdaterEvent;

UpdaterTransition to(S next, bool stop = false, std::uint32_t actions = kActionNone) {
  UpdaterTransition t;
  t.accepted = true;
  t.next = next;
  t.stop = stop;
  t.actions = actions;
  return t;
}

UpdaterTransition waiting(S state) {
  UpdaterTransition t = to(state);
  t.waits = true;
  return t;
}

bool isDownloading(S state) {
  return state == S::WaitVersion || state == S::UpdaterDownload || state == S::PacketDownload;
}

}  // namespace

UpdaterTransition nextUpdaterState(S state, E event) {
  // The states the shell acts on: nothing moves them any more.
  switch (state) {
    case S::Offline:
    case S::UpdaterSaved:
    case S::Finished:
      return event == E::Step ? waiting(state) : UpdaterTransition{false, state};
    case S::Failed:
      return event == E::Step ? to(S::Failed, true) : UpdaterTransition{false, state};
    default:
      break;
  }
  // Every other state still waits for the network, so its time runs out.
  if (event == E::DeadlinePassed) return to(S::Offline, false, kActionLogOffline | kActionDropDownload);
  if (state == S::Start) {
    switch (event) {
      case E::NoServer:
      case E::DownloadNotStarted:
        return to(S::Failed, true);
      case E::VersionRequested:
        return to(S::WaitVersion);
      default:
        return UpdaterTransition{false, state};
    }
  }
  // A download failing to start after the first step ends the run, and the
  // shell sees Failed on the next step.
  if (event == E::DownloadNotStarted || event == E::Failed) return to(S::Failed);
  if (isDownloading(state)) {
    switch (event) {
      case E::DownloadWaiting:
        return waiting(state);
      case E::DownloadMoved:
        return to(state);
      case E::DownloadGaveUp:
        return to(S::Offline, true, kActionLogOffline);
      case E::DownloadUnusable:
        return to(S::Failed, true);
      default:
        break;
    }
  }
  switch (state) {
    case S::WaitVersion:
      switch (event) {
        case E::NewUpdaterWanted:
          return to(S::UpdaterDownload);
        case E::OlderVersionRequested:
          return to(S::WaitVersion);
        case E::VersionsDone:
          return to(S::CheckDone);
        default:
          break;
      }
      break;
    case S::UpdaterDownload:
      if (event == E::UpdaterStored) return to(S::UpdaterSaved);
      break;
    case S::PacketDownload:
      // A retry asks for the same packet again.
      if (event == E::PacketRequested) return to(S::PacketDownload);
      if (event == E::PacketInstalled) return to(S::PacketNext);
      break;
    case S::CheckDone:
    case S::PacketNext:
      if (event == E::PacketRequested) return to(S::PacketDownload);
      if (event == E::NoPacketLeft) return to(S::Finished, false, kActionRaiseMark);
      break;
    default:
      break;
  }
  return UpdaterTransition{false, state};
}

}  // namespace engine
