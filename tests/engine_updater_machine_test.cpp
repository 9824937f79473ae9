// The Updater's transition function, row by row: what each event does in each
// state, and that the states the shell acts on move no more.
#include <gtest/gtest.h>

#include "engine/updater_machine.h"

using namespace engine;

namespace {

using S = UpdaterState;
using E = UpdaterEvent;

const S kAllStates[] = {S::Start,        S::Offline,        S::WaitVersion, S::CheckDone, S::UpdaterDownload,
                        S::UpdaterSaved, S::PacketDownload, S::PacketNext,  S::Finished,  S::Failed};

struct Row {
  S state;
  E event;
  S next;
  bool stop;
  bool waits;
  std::uint32_t actions;
};

void expectRow(const Row& row) {
  SCOPED_TRACE(testing::Message() << "state " << static_cast<int>(row.state) << ", event "
                                  << static_cast<int>(row.event));
  const UpdaterTransition t = nextUpdaterState(row.state, row.event);
  EXPECT_TRUE(t.accepted);
  EXPECT_EQ(t.next, row.next);
  EXPECT_EQ(t.stop, row.stop);
  EXPECT_EQ(t.waits, row.waits);
  EXPECT_EQ(t.actions, row.actions);
}

}  // namespace

TEST(UpdaterMachine, StartAndTheVersionFiles) {
  const Row rows[] = {
      {S::Start, E::NoServer, S::Failed, true, false, kActionNone},
      {S::Start, E::DownloadNotStarted, S::Failed, true, false, kActionNone},
      {S::Start, E::VersionRequested, S::WaitVersion, false, false, kActionNone},
      {S::WaitVersion, E::NewUpdaterWanted, S::UpdaterDownload, false, false, kActionNone},
      {S::WaitVersion, E::OlderVersionRequested, S::WaitVersion, false, false, kActionNone},
      {S::WaitVersion, E::VersionsDone, S::CheckDone, false, false, kActionNone},
      {S::WaitVersion, E::Failed, S::Failed, false, false, kActionNone},
      // After the first step a download that cannot start fails the run
      // without stopping: the shell sees Failed on the next step.
      {S::WaitVersion, E::DownloadNotStarted, S::Failed, false, false, kActionNone},
      {S::UpdaterDownload, E::UpdaterStored, S::UpdaterSaved, false, false, kActionNone},
      {S::UpdaterDownload, E::Failed, S::Failed, false, false, kActionNone},
  };
  for (const Row& row : rows) expectRow(row);
}

TEST(UpdaterMachine, PacketsAndTheHighWaterMark) {
  const Row rows[] = {
      {S::CheckDone, E::PacketRequested, S::PacketDownload, false, false, kActionNone},
      {S::CheckDone, E::NoPacketLeft, S::Finished, false, false, kActionRaiseMark},
      {S::CheckDone, E::Failed, S::Failed, false, false, kActionNone},  // a packet not vouched for
      {S::CheckDone, E::DownloadNotStarted, S::Failed, false, false, kActionNone},
      {S::PacketDownload, E::PacketRequested, S::PacketDownload, false, false, kActionNone},  // its retry
      {S::PacketDownload, E::PacketInstalled, S::PacketNext, false, false, kActionNone},
      {S::PacketDownload, E::Failed, S::Failed, false, false, kActionNone},
      {S::PacketNext, E::PacketRequested, S::PacketDownload, false, false, kActionNone},
      {S::PacketNext, E::NoPacketLeft, S::Finished, false, false, kActionRaiseMark},
  };
  for (const Row& row : rows) expectRow(row);
}

// Every state that downloads treats its download alike.
TEST(UpdaterMachine, DownloadsWaitRetryGiveUpOrFail) {
  for (S state : {S::WaitVersion, S::UpdaterDownload, S::PacketDownload}) {
    const Row rows[] = {
        {state, E::DownloadWaiting, state, false, true, kActionNone},
        {state, E::DownloadMoved, state, false, false, kActionNone},
        {state, E::DownloadGaveUp, S::Offline, true, false, kActionLogOffline},
        {state, E::DownloadUnusable, S::Failed, true, false, kActionNone},
    };
    for (const Row& row : rows) expectRow(row);
  }
}

// The deadline ends every state that still waits for the network, and no
// state the shell acts on; those only wait, and Failed stops the stepping.
TEST(UpdaterMachine, TheDeadlineAndTheStatesTheShellActsOn) {
  for (S state : kAllStates) {
    SCOPED_TRACE(static_cast<int>(state));
    const UpdaterTransition t = nextUpdaterState(state, E::DeadlinePassed);
    const bool resting =
        state == S::Offline || state == S::UpdaterSaved || state == S::Finished || state == S::Failed;
    EXPECT_EQ(t.accepted, !resting);
    if (resting) {
      EXPECT_EQ(t.next, state);
      for (E event :
           {E::VersionRequested, E::DownloadGaveUp, E::Failed, E::PacketRequested, E::NoPacketLeft}) {
        EXPECT_FALSE(nextUpdaterState(state, event).accepted) << static_cast<int>(event);
      }
      expectRow({state, E::Step, state, state == S::Failed, state != S::Failed, kActionNone});
    } else {
      expectRow(
          {state, E::DeadlinePassed, S::Offline, false, false, kActionLogOffline | kActionDropDownload});
    }
  }
}

// An event that has no meaning in a state leaves it as it is.
TEST(UpdaterMachine, EventsOutOfPlaceChangeNothing) {
  const struct {
    S state;
    E event;
  } rows[] = {
      {S::Start, E::DownloadWaiting},        {S::Start, E::Failed},
      {S::Start, E::NoPacketLeft},           {S::WaitVersion, E::UpdaterStored},
      {S::WaitVersion, E::NoPacketLeft},     {S::WaitVersion, E::PacketInstalled},
      {S::UpdaterDownload, E::VersionsDone}, {S::UpdaterDownload, E::PacketRequested},
      {S::CheckDone, E::DownloadWaiting},    {S::CheckDone, E::UpdaterStored},
      {S::PacketDownload, E::NoPacketLeft},  {S::PacketNext, E::DownloadGaveUp},
      {S::PacketNext, E::NewUpdaterWanted},
  };
  for (const auto& row : rows) {
    const UpdaterTransition t = nextUpdaterState(row.state, row.event);
    EXPECT_FALSE(t.accepted) << static_cast<int>(row.state) << " " << static_cast<int>(row.event);
    EXPECT_EQ(t.next, row.state);
  }
}
