/*
 * Checks what one timer tick of the progress logic does to the window, the exit code and the log,
 * with no real engine or window. A tick steps the source, compares its state with the one kept in
 * ProgressState, calls the host for the effects, writes the exit code and returns whether the next
 * tick should follow at once. Here FakeSource supplies scripted values and RecordingHost turns
 * each host call into a string, so a test compares the effects and their order as one joined line.
 * The text and bar helpers are also called directly, with values up to the top of the 64-bit
 * range. State lives in ProgressState between ticks, so a test sets lastState to choose whether a
 * tick sees a change of state.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/applog.h"
#include "app/exit_code.h"
#include "app/ui_texts.h"
#include "platform/unicode.h"
#include "shell/progress_logic.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

using namespace engine;

namespace {

using shell::ProgressState;

std::string utf8(const std::u16string& text) { return platform::utf16ToUtf8(text); }

// An engine made of plain fields: a test sets them before a tick and the getters hand them back
// unchanged. Only step() alters anything here, by counting its calls.
struct FakeSource : shell::ProgressSource {
  // The result of step(). True sends the tick down the path that ends the run, whatever the state
  // is.
  bool stops = false;
  UpdaterState current = UpdaterState::Start;
  bool upToDate = true;
  std::string fileName = "p1.gar";
  std::string digest = "abc123";
  std::u16string status;
  std::int64_t total = 0, done = 0;
  int elapsed = 0, packetsDoneCount = 0, packets = 0, chain = 0;
  // Empty means that no packet is waiting; the packet text then leaves the number before its last
  // KB blank.
  std::optional<std::int64_t> nextSize;
  int steps = 0;
  bool workNow = false;
  std::function<void()> onStep;

  bool step() override {
    ++steps;
    if (onStep) onStep();
    return stops;
  }
  bool hasWorkNow() const override { return workNow; }
  UpdaterState state() const override { return current; }
  bool isUpToDate() const override { return upToDate; }
  std::string packetFileName() const override { return fileName; }
  std::string versionDigest() const override { return digest; }
  std::u16string statusText() const override { return status; }
  std::int64_t totalBytes() const override { return total; }
  std::int64_t doneBytes() const override { return done; }
  int elapsedMs() const override { return elapsed; }
  int packetsDone() const override { return packetsDoneCount; }
  int packetCount() const override { return packets; }
  int chainUpdateNumber() const override { return chain; }
  std::optional<std::int64_t> nextPacketSize() const override { return nextSize; }
};

// Writes down every effect in order, as "name" or "name:argument".
struct RecordingHost : shell::ProgressHost {
  std::vector<std::string> events;
  // Runs while the error box counts as open, after the box event is recorded. A test uses it to
  // send further ticks from inside the box.
  std::function<void()> duringBox;

  void setStatusText(const std::u16string& t) override { events.push_back("status:" + utf8(t)); }
  void setSpeedText(const std::u16string& t) override { events.push_back("speed:" + utf8(t)); }
  void setButtonText(const std::u16string& t) override { events.push_back("button:" + utf8(t)); }
  void repaintBar() override { events.push_back("repaint"); }
  void stopTimer() override { events.push_back("stop"); }
  void showErrorBox(const std::u16string& t) override {
    events.push_back("box:" + utf8(t));
    if (duringBox) duringBox();
  }
  void close() override { events.push_back("close"); }
  void prepareGameLaunch() override { events.push_back("launch"); }
  void prepareRestart() override { events.push_back("restart"); }
  void writeStandardOutput(const std::string& t) override { events.push_back("out:" + t); }
  void publishVersionHash(const std::string& d) override { events.push_back("hash:" + d); }
};

// Joins the events with "|", so {"stop", "close"} gives "stop|close". No events give an empty
// string, which is how the tables below write "no effect".
std::string joined(const std::vector<std::string>& events) {
  std::string text;
  for (const auto& e : events) text += (text.empty() ? "" : "|") + e;
  return text;
}

// An exit code no decision sets: the tick left the record alone.
constexpr auto kUntouched = static_cast<app::ExitCode>(77);

// Gives each test its own working directory, since log() reads updater.log by a relative path,
// along with a fresh source, host and tick memory.
class ShellProgressLogic : public ::testing::Test {
 protected:
  void SetUp() override {
    app::logTruncatePending = true;
    // The texts are shared by the whole process and one test below replaces two of them. Without
    // the reset, tests that expect "packets" or "remain" would depend on which test ran before.
    app::resetUiTexts();
  }

  std::string log() { return testing_support::readFileBytes("updater.log"); }

  // Declared first, so it is constructed before the other members and destroyed after them.
  testing_support::ScopedTempCwd cwd_;
  FakeSource source_;
  RecordingHost host_;
  ProgressState memory_;
  app::ExitCode exitCode_ = kUntouched;  // the run's exit code the ticks write
};

// One row of the state table: what a tick does in that state when the state
// has just changed. The elapsed time stays 0, so no speed text appears.
struct Row {
  int state;  // a number, so that values outside the table can be given
  bool fullUpdate;
  int packets;
  bool upToDate;
  // kUntouched here means that the tick must not write the exit code at all, which differs from
  // writing the default.
  app::ExitCode exitCode;
  const char* events;
};

// The exit codes are plain numbers, so a changed value behind an app:: name fails here. In an
// update run only states 1, 5, 8 and 9 close the window and set a code; the rest, including
// numbers outside the table, leave the code alone. In a check run each state listed except 2 sets
// a code and closes. State 3 answers the check: 0 with the hash when up to date with no packets,
// otherwise 1.
const Row kRows[] = {
    // update run
    {0, true, 0, true, kUntouched, ""},
    {1, true, 0, true, app::ExitCode(3), "launch|close"},
    {2, true, 0, true, kUntouched, "status:checking version...\n"},
    {3, true, 0, true, kUntouched, ""},
    {4, true, 0, true, kUntouched, "status:new updater"},
    {5, true, 0, true, app::ExitCode(2), "restart|close"},
    {6, true, 0, true, kUntouched, ""},
    {7, true, 0, true, kUntouched, ""},
    {8, true, 0, true, app::ExitCode(2), "out:set versionhash abc123|hash:abc123|launch|close"},
    {9, true, 0, true, app::ExitCode(2), "box:error\nno data|launch|close"},
    {10, true, 0, true, kUntouched, ""},
    {-1, true, 0, true, kUntouched, ""},
    // check run
    {0, false, 0, true, app::ExitCode(2), "close"},
    {1, false, 0, true, app::ExitCode(3), "close"},
    {2, false, 0, true, kUntouched, ""},
    {3, false, 0, true, app::ExitCode(0), "out:abc123|hash:abc123|close"},
    {3, false, 2, true, app::ExitCode(1), "close"},
    {3, false, 0, false, app::ExitCode(1), "close"},  // packets listed but not yet counted
    {4, false, 0, true, app::ExitCode(5), "status:new updater|close"},
    {5, false, 0, true, app::ExitCode(2), "restart|close"},
    {6, false, 0, true, app::ExitCode(2), "close"},
    {7, false, 0, true, app::ExitCode(2), "close"},
    {8, false, 0, true, app::ExitCode(2), "out:set versionhash abc123|hash:abc123|close"},
    {9, false, 0, true, app::ExitCode(2), "close"},
    {10, false, 0, true, app::ExitCode(2), "close"},
};

TEST_F(ShellProgressLogic, EveryStateOfTheTableInBothRuns) {
  for (const Row& row : kRows) {
    SCOPED_TRACE("state " + std::to_string(row.state) + (row.fullUpdate ? " update run" : " check run"));
    FakeSource source;
    source.current = static_cast<UpdaterState>(row.state);
    source.packets = row.packets;
    source.upToDate = row.upToDate;
    source.status = u"no data";
    RecordingHost host;
    ProgressState memory;
    // the state has just changed
    memory.lastState = row.state == 1 ? UpdaterState::Start : UpdaterState::Offline;
    // The member outlives the row, so it is set back each time; otherwise a code from the row
    // before could hide a missing or unwanted write.
    exitCode_ = kUntouched;
    shell::handleTimerTick(memory, &source, host, row.fullUpdate, exitCode_);
    EXPECT_EQ(joined(host.events), row.events);
    EXPECT_EQ(exitCode_, row.exitCode);
    EXPECT_EQ(static_cast<int>(memory.lastState), row.state);
    // The depth must return to 0 even in the row that opens a box, or later ticks would be taken
    // for ticks inside a box.
    EXPECT_EQ(memory.timerDepth, 0);
  }
}

// With lastState already equal to the state, the launch, output, box and close are not repeated,
// but the exit code is still written on such a tick, in both kinds of run.
TEST_F(ShellProgressLogic, FinishedAndFailedActOnlyWhenTheStateChanged) {
  for (bool fullUpdate : {true, false}) {
    for (UpdaterState state : {UpdaterState::Finished, UpdaterState::Failed}) {
      RecordingHost host;
      ProgressState memory;
      memory.lastState = state;
      source_.current = state;
      exitCode_ = kUntouched;
      shell::handleTimerTick(memory, &source_, host, fullUpdate, exitCode_);
      EXPECT_EQ(joined(host.events), "");
      EXPECT_EQ(exitCode_, app::kExitDefault);
    }
  }
}

// A check run shows no box; its row for state 9 has only "close". The message therefore has to be
// found in the log.
TEST_F(ShellProgressLogic, FailedInACheckRunGoesToTheLog) {
  source_.current = UpdaterState::Failed;
  source_.status = u"Keine Verbindung \u00fc";
  shell::handleTimerTick(memory_, &source_, host_, false, exitCode_);
  EXPECT_NE(log().find("state 9\r\n"), std::string::npos);
  // The log holds the u-umlaut as the single byte FC, not as UTF-8. The break inside the message
  // stays a bare line feed, while the entry ends with CR LF.
  EXPECT_NE(log().find("error\nKeine Verbindung \xFC\r\n"), std::string::npos) << log();
}

// A fresh ProgressState starts with lastState Offline, so a first tick that sees Offline logs
// nothing.
TEST_F(ShellProgressLogic, StateChangesAreLoggedFromAnInitialOffline) {
  source_.current = UpdaterState::Offline;  // the first tick sees Offline: no change
  shell::handleTimerTick(memory_, &source_, host_, false, exitCode_);
  source_.current = UpdaterState::WaitVersion;
  // Starts again from the initial memory, so that the change to WaitVersion is counted from
  // Offline.
  memory_ = ProgressState{};
  shell::handleTimerTick(memory_, &source_, host_, false, exitCode_);
  shell::handleTimerTick(memory_, &source_, host_, false, exitCode_);
  source_.current = UpdaterState::CheckDone;
  shell::handleTimerTick(memory_, &source_, host_, false, exitCode_);
  std::string text = log();
  EXPECT_EQ(text.find("state 1"), std::string::npos) << text;
  // Equal positions mean at most one entry, and would also hold with none. The comparison below
  // rules that out, because npos is less than nothing.
  EXPECT_EQ(text.find("state 2"), text.rfind("state 2")) << "logged once";
  EXPECT_LT(text.find("state 2\r\n"), text.find("state 3\r\n"));
}

// When step() returns true the tick skips the state table: Finished gives no version output here.
// The timer stops before anything else, and a box appears only in an update run with a status
// text. An update run keeps its exit code; a check run gets the offline code in state Offline and
// the default code in the other state tried.
TEST_F(ShellProgressLogic, StepThatStopsEndsTheRun) {
  struct Case {
    bool fullUpdate;
    UpdaterState state;
    std::u16string status;
    app::ExitCode exitCode;
    const char* events;
  } cases[] = {
      {true, UpdaterState::PacketDownload, u"fail file update", kUntouched,
       "stop|box:error\nfail file update|launch|button:play|close"},
      {true, UpdaterState::Finished, u"", kUntouched, "stop|launch|button:play|close"},
      {false, UpdaterState::Offline, u"no connection", app::kExitOffline, "stop|button:play|close"},
      {false, UpdaterState::PacketDownload, u"", app::kExitDefault, "stop|button:play|close"},
  };
  for (const Case& c : cases) {
    FakeSource source;
    source.stops = true;
    source.current = c.state;
    source.status = c.status;
    RecordingHost host;
    ProgressState memory;
    // Differs from the state in each case, so the checks below can show that this path neither
    // stores nor logs the new state.
    memory.lastState = UpdaterState::UpdaterDownload;
    exitCode_ = kUntouched;
    shell::handleTimerTick(memory, &source, host, c.fullUpdate, exitCode_);
    EXPECT_EQ(joined(host.events), c.events);
    EXPECT_EQ(exitCode_, c.exitCode);
    EXPECT_EQ(memory.lastState, UpdaterState::UpdaterDownload) << "left unchanged";
  }
  EXPECT_EQ(log().find("state"), std::string::npos);
  EXPECT_NE(log().find("error\nno connection\r\n"), std::string::npos) << "the check run logs the message";
}

// An open box still lets timer ticks through. The three nested ticks share memory_ with the outer
// one, whose raised timerDepth makes them return before the step, so the count stays at 1.
TEST_F(ShellProgressLogic, TicksDuringAMessageBoxDoNotStepTheEngine) {
  source_.current = UpdaterState::Failed;
  source_.status = u"x";
  host_.duringBox = [&] {
    for (int i = 0; i < 3; ++i) shell::handleTimerTick(memory_, &source_, host_, true, exitCode_);
  };
  shell::handleTimerTick(memory_, &source_, host_, true, exitCode_);
  EXPECT_EQ(source_.steps, 1);
  EXPECT_EQ(memory_.timerDepth, 0);
  // The state is already stored as Failed, so this tick opens no second box and simply makes the
  // second step.
  shell::handleTimerTick(memory_, &source_, host_, true, exitCode_);
  EXPECT_EQ(source_.steps, 2) << "ticks count again after the box";
}

// The loop runs the next handling at once only while the window stays and
// the engine has work; each handling makes one step.
TEST_F(ShellProgressLogic, NextHandlingAtOnceWhileTheEngineHasWork) {
  struct Case {
    UpdaterState state;
    bool stops, workNow, again;
  } cases[] = {
      {UpdaterState::PacketDownload, false, true, true},
      {UpdaterState::PacketDownload, false, false, false},
      {UpdaterState::PacketNext, false, true, true},
      {UpdaterState::Failed, true, true, false},
  };
  for (const Case& c : cases) {
    FakeSource source;
    source.current = c.state;
    source.stops = c.stops;
    source.workNow = c.workNow;
    ProgressState memory;
    // No change of state, so the result depends on stops and workNow alone.
    memory.lastState = c.state;
    EXPECT_EQ(shell::handleTimerTick(memory, &source, host_, true, exitCode_), c.again)
        << static_cast<int>(c.state);
    EXPECT_EQ(source.steps, 1);
  }
  source_.workNow = true;
  memory_.timerDepth = 1;  // inside a message box
  // A tick inside a box must not ask for another at once, even with work waiting, since it makes
  // no step and the work would never shrink.
  EXPECT_FALSE(shell::handleTimerTick(memory_, &source_, host_, true, exitCode_));
  EXPECT_EQ(source_.steps, 0);
  memory_.timerDepth = 0;
  EXPECT_FALSE(shell::handleTimerTick(memory_, nullptr, host_, true, exitCode_));
}

TEST_F(ShellProgressLogic, NoEngineNoStep) {
  // A null source is an accepted argument: the tick returns without calling the host.
  shell::handleTimerTick(memory_, nullptr, host_, true, exitCode_);
  EXPECT_TRUE(host_.events.empty());
}

TEST_F(ShellProgressLogic, ButtonStartsTheGame) {
  // The button stops the timer before the launch, so no further tick follows. Unlike the end of a
  // stopped run, it leaves the button text alone.
  shell::handleButton(host_);
  EXPECT_EQ(joined(host_.events), "stop|launch|close");
}

TEST_F(ShellProgressLogic, DownloadShowsPacketsOnceThenSpeedOncePerSecond) {
  app::uiTexts[app::TEXT_PACKETS] = u"Pakete";
  app::uiTexts[app::TEXT_REMAIN] = u"Restzeit";
  source_.current = UpdaterState::PacketDownload;
  source_.upToDate = false;
  source_.packets = 3;
  source_.packetsDoneCount = 1;
  source_.total = 3 * 1024 * 1024;
  source_.nextSize = 1024 * 1024;
  source_.fileName = "data\\\xFC.gar";
  // Makes the first tick a change of state, which is what brings up the packet text. Later ticks
  // stay in PacketDownload and do not repeat it.
  memory_.lastState = UpdaterState::CheckDone;

  source_.elapsed = 900;  // first second: no speed yet
  source_.done = 1000;
  shell::handleTimerTick(memory_, &source_, host_, true, exitCode_);
  // One packet is done, so packet 2 is shown as the next one; 3 * 1024 * 1024 bytes give 3072 KB.
  // The file name's byte FC reaches the window as a u-umlaut.
  EXPECT_EQ(joined(host_.events), "status:Pakete 3, 3072 KB\n2, data\\\u00fc.gar, 1024 KB");

  host_.events.clear();
  source_.elapsed = 2500;  // two seconds, 204800 bytes: 100 KB/s
  source_.done = 204800;
  shell::handleTimerTick(memory_, &source_, host_, true, exitCode_);
  // Elapsed 2500 ms counts as 2 whole seconds. The time left is 3145728 * 2 / 204800 = 30, less
  // the 2 seconds gone, plus 1, which gives 0:29.
  EXPECT_EQ(joined(host_.events), "speed:Restzeit 0:29\n200 KB, 100 KB/s|repaint");

  host_.events.clear();
  source_.elapsed = 2900;  // same second
  shell::handleTimerTick(memory_, &source_, host_, true, exitCode_);
  EXPECT_TRUE(host_.events.empty()) << joined(host_.events);
}

TEST_F(ShellProgressLogic, WaitingForVersionFilesShowsTheChainNumber) {
  EXPECT_EQ(utf8(shell::checkingVersionText(0)), "checking version...\n");
  EXPECT_EQ(utf8(shell::checkingVersionText(4)), "checking version...\n4");
  source_.current = UpdaterState::WaitVersion;
  source_.chain = 7;
  // The state has not changed, yet the text is set again: the chain number can move on while the
  // state stays WaitVersion.
  memory_.lastState = UpdaterState::WaitVersion;
  shell::handleTimerTick(memory_, &source_, host_, true, exitCode_);
  EXPECT_EQ(joined(host_.events), "status:checking version...\n7");
}

// Sizes are cut down to whole KB, so 2047 bytes show as 1 KB. With no waiting packet the size
// stays blank but the running number and file name still appear.
TEST_F(ShellProgressLogic, PacketTextWithoutAWaitingPacket) {
  source_.packets = 1;
  source_.total = 2047;
  source_.packetsDoneCount = 1;
  EXPECT_EQ(utf8(shell::packetText(source_)), "packets 1, 1 KB\n2, p1.gar,  KB");
}

// Where bytes have arrived, the expected times follow total * seconds / done - seconds + 1, not
// below 0: 84000 * 10 / 10000 = 84, less 10, plus 1, is 75 seconds or 1:15. With nothing done the
// elapsed seconds stand there instead. If the quotient passes 64 bits it stops at INT64_MAX, and
// the subtraction comes after that: INT64_MAX - 100 + 1 seconds is the 153722867280912928:28
// below.
TEST_F(ShellProgressLogic, SpeedTexts) {
  // The rate is shown in B/s up to 2000 and in whole KB/s above: 4000 bytes in 2 s give 2000 B/s,
  // 4002 bytes give 2001 and so 1 KB/s.
  struct Case {
    std::int64_t done, total;
    int seconds;
    const char* text;
  } cases[] = {
      {1000, 10000, 1, "remain 0:10\n0 KB, 1000 B/s"},
      {1000, 9000, 1, "remain 0:09\n0 KB, 1000 B/s"},
      {10000, 84000, 10, "remain 1:15\n9 KB, 1000 B/s"},
      {4000, 4000, 2, "remain 0:01\n3 KB, 2000 B/s"},
      {4002, 4002, 2, "remain 0:01\n3 KB, 1 KB/s"},
      {0, 5000, 3, "remain 0:03\n0 KB, 0 B/s"},
      {0, 0, 0, "remain 0:00\n0 KB, 0 B/s"},
      {5000, 1000, 10, "remain 0:00\n4 KB, 500 B/s"},  // more done than total
      // 2,000,000,000 of 2,100,000,000 bytes after 1000 s: the product needs 64 bits
      {2000000000, 2100000000, 1000, "remain 0:51\n1953125 KB, 1953 KB/s"},
      // 6 GiB of 8 GiB after 3000 s: counts and rate past 32 bits
      {6442450944, 8589934592, 3000, "remain 16:41\n6291456 KB, 2097 KB/s"},
      // A total at the top of the 64-bit range (a version file's sum): the
      // product passes 64 bits and is neither wrapped nor undefined.
      {INT64_MAX / 2, INT64_MAX, 1000, "remain 16:41\n4503599627370495 KB, 4503599627370 KB/s"},
      {1, INT64_MAX, 100,
       "remain 153722867280912928:28\n0 KB, 0 B/s"},  // the time stops at the largest value
      {INT64_MAX - 1, INT64_MAX, 1, "remain 0:01\n9007199254740991 KB, 9007199254740991 KB/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8(shell::speedText(c.done, c.total, c.seconds)), c.text);
}

// A resumed download starts with bytes an earlier run received: they are
// done, but neither its rate nor the time left count them.
TEST_F(ShellProgressLogic, SpeedTextsOfAResumedRunRateOnlyItsOwnBytes) {
  // The carried bytes are taken off both done and total before the time is worked out: 200000 * 10
  // / 100000 = 20, less 10, plus 1, is 11 seconds. The KB count still includes them, 900000 / 1024
  // = 878.
  struct Case {
    std::int64_t done, total, carried;
    int seconds;
    const char* text;
  } cases[] = {
      // 900,000 of 1,000,000 done, 800,000 of them kept: 100,000 in 10 s.
      {900000, 1000000, 800000, 10, "remain 0:11\n878 KB, 9 KB/s"},
      {800000, 1000000, 800000, 3, "remain 0:03\n781 KB, 0 B/s"},  // nothing received yet
      {1000, 10000, 0, 1, "remain 0:10\n0 KB, 1000 B/s"},          // none carried: as before
  };
  for (const Case& c : cases)
    EXPECT_EQ(utf8(shell::speedText(c.done, c.total, c.seconds, c.carried)), c.text);
}

TEST_F(ShellProgressLogic, BarProportion) {
  EXPECT_EQ(shell::barFillWidth(300, 50, 100), 150);
  EXPECT_EQ(shell::barFillWidth(300, 50, 0), 0);
  EXPECT_EQ(shell::barFillWidth(300, 50, -1), 0);
  EXPECT_EQ(shell::barFillWidth(300, 500, 100), 300) << "done counts at most total";
  EXPECT_EQ(shell::barFillWidth(300, 1500000, 3000000), 150) << "scaled by 1000";
  EXPECT_EQ(shell::barFillWidth(300, 999999, 3000000), 99) << "not scaled";
  EXPECT_EQ(shell::barFillWidth(300, 2100000000, 2100000000), 300);
  // The product 100000 * 999999 does not fit in 32 bits. The quotient 99999.9 is cut, not rounded,
  // so an unfinished bar stays one short of full.
  EXPECT_EQ(shell::barFillWidth(100000, 999999, 1000000), 99999) << "no overflow";
  EXPECT_EQ(shell::barFillWidth(300, 5000000000, 10000000000), 150) << "past 32 bits";
  // INT64_MAX is odd, so its half is cut and an exact quotient would give 2499. The expected 2500
  // comes from both counts being made coarser first.
  EXPECT_EQ(shell::barFillWidth(5000, INT64_MAX / 2, INT64_MAX), 2500) << "a total at the 64-bit top";
  EXPECT_EQ(shell::barFillWidth(300, INT64_MAX, INT64_MAX), 300);
  EXPECT_EQ(shell::barFillWidth(INT32_MAX, INT64_MAX, INT64_MAX), INT32_MAX);
  // Cut to 32 bits these counts would be 0 of 1 and the bar empty. Scaled by 1000 both become
  // 4294967, hence the full 300.
  EXPECT_EQ(shell::barFillWidth(300, 4294967296, 4294967297), 300) << "not cut to 32 bits";
}

TEST_F(ShellProgressLogic, PacketTextPastFourGibibytes) {
  source_.packets = 2;
  source_.total = 6442450944;     // 6 GiB
  source_.nextSize = 5368709120;  // 5 GiB
  source_.packetsDoneCount = 1;
  // In 32 bits the 6 GiB would wrap to 2 GiB and show 2097152 KB, and the 5 GiB to 1 GiB and show
  // 1048576 KB.
  EXPECT_EQ(utf8(shell::packetText(source_)), "packets 2, 6291456 KB\n2, p1.gar, 5242880 KB");
}

}  // namespace
