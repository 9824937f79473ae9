// The watchdog server with real children: the game stand-in speaks the
// protocol over its pipes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/file_text.h"
#include "support/memory_limit.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "support/wm3_fixture_path.h"
#include "wm3/logger.h"
#include "wm3/watchdog.h"
#include "wm3/watchdog_protocol.h"

namespace {

using Wm3::String;
using Wm3::TArray;

std::string text(const String& s) {
  return std::string(s.getText(), static_cast<std::size_t>(s.getLength()));
}

String standin() { return String(testing_support::fixtureProgram(WM3_STANDIN).c_str()); }

struct Exit {
  std::string program;
  std::string arguments;
  int code;
  std::string logFile;
};
std::vector<Exit> gExits;
void noteExit(const String& program, const String& arguments, int code, const String& logFile) {
  gExits.push_back({text(program), text(arguments), code, text(logFile)});
}

// Polls like the shell until no child runs; `each` runs after every poll.
// Only a stuck child ends the loop early (a failure, not a measurement).
template <class Each>
void pollUntilIdle(Wm3::WinWatchdogServer& server, Each each,
                   std::chrono::seconds patience = std::chrono::minutes(2)) {
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  while (server.poll()) {
    each();
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "a child never ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
void pollUntilIdle(Wm3::WinWatchdogServer& server) {
  pollUntilIdle(server, [] {});
}

// watchdog.log as written so far (the log is closed to read it), ASCII with
// '#' for anything else.
std::string watchdogLog() {
  Wm3::closeWatchdogLog();
  std::string bytes = testing_support::readFileBytes("watchdog.log");
  std::string log;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    unsigned c = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    log += c < 128 ? static_cast<char>(c) : '#';
  }
  return log;
}

int occurrences(const std::string& log, const std::string& what) {
  int n = 0;
  for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
  return n;
}

class WatchdogServer : public testing::Test {
 protected:
  void SetUp() override {
    gExits.clear();
    Wm3::openWatchdogLog();
  }
  void TearDown() override { Wm3::closeWatchdogLog(); }
  testing_support::ScopedTempCwd cwd_;
};

struct ConsoleServer : Wm3::WinWatchdogServer {
  std::vector<std::u16string> console;
  void logToConsole(const std::u16string& t) override { console.push_back(t); }
};

TEST_F(WatchdogServer, PlaysAWholeSessionWithTheGame) {
  ConsoleServer server;
  server.setParameter(String("versionhash"), String("9f86d081884c7d65"));
  ASSERT_TRUE(server.execute(String("game"), standin(), String("play 3"), String("game.log")));
  server.start(String("server"), String("updater"), noteExit);

  int request = -1;
  pollUntilIdle(server, [&] {
    String ready;
    server.getParameter(String("ready"), ready);
    if (request < 0 && text(ready) == "1") {
      TArray<String> arguments(1, 1);
      arguments.append(String("a;b"));
      request = server.sendRequest(String("game"), String("Ping"), arguments);
      ASSERT_GE(request, 0);
    }
  });

  String value;
  server.getParameter(String("replies"), value);
  EXPECT_EQ(text(value), "<OK|<OK;9f86d081884c7d65|<OK|<OK|<OK|<OK");
  server.getParameter(String("lang"), value);
  EXPECT_EQ(text(value), "de");  // sent with CR LF
  server.getParameter(String("big"), value);
  EXPECT_EQ(value.getLength(), 100 * 1024);
  ASSERT_EQ(server.console.size(), 1u);
  EXPECT_EQ(server.console[0], u"Gr\u00FC\u00DFe");

  // The stray answer sent before any request was dropped; the real one landed.
  bool failed = true;
  TArray<String> response(1, 1);
  ASSERT_TRUE(server.queryRequest(request, failed, response));
  EXPECT_FALSE(failed);
  ASSERT_EQ(response.getQuantity(), 2);
  EXPECT_EQ(text(response[0]), "pong");
  EXPECT_EQ(text(response[1]), "a;b");
  EXPECT_FALSE(server.queryRequest(request, failed, response));  // gone once collected

  // The game ended with 3; the nested child it had started ended with 0.
  ASSERT_EQ(gExits.size(), 1u);
  EXPECT_EQ(gExits[0].program, text(standin()));
  EXPECT_EQ(gExits[0].arguments, " play 3");
  EXPECT_EQ(gExits[0].code, 3);
  EXPECT_EQ(gExits[0].logFile, "game.log");
}

TEST_F(WatchdogServer, ChildrenSeeTheServerCommandLineOnlyAfterStart) {
  Wm3::WinWatchdogServer server;
  ASSERT_TRUE(server.execute(String("early"), standin(), String("args 0"), String("early.log")));
  pollUntilIdle(server);
  String before;
  server.getParameter(String("argv"), before);
  EXPECT_EQ(text(before), "args|0");

  server.start(String("server"), String("updater -flag"), noteExit);
  ASSERT_TRUE(server.execute(String("late"), standin(), String("args 0"), String("late.log")));
  pollUntilIdle(server);
  String after;
  server.getParameter(String("argv"), after);
  EXPECT_EQ(text(after), "updater|-flag|args|0");
  EXPECT_TRUE(gExits.empty());
}

TEST_F(WatchdogServer, ScheduledEntriesStartOnceWhenTheServerFallsIdle) {
  Wm3::WinWatchdogServer server;
  server.start(String("server"), String("updater"), noteExit);
  server.schedule(String("later"), standin(), String("quiet 5"), String("later.log"));
  EXPECT_TRUE(gExits.empty());
  EXPECT_TRUE(server.poll());  // nothing ran: the entry starts
  pollUntilIdle(server);
  ASSERT_EQ(gExits.size(), 1u);
  EXPECT_EQ(gExits[0].code, 5);
  EXPECT_EQ(gExits[0].logFile, "later.log");
  EXPECT_FALSE(server.poll());  // started once only
  EXPECT_EQ(gExits.size(), 1u);
}

TEST_F(WatchdogServer, ScheduleRequestFromAChildRunsAfterItEnds) {
  Wm3::WinWatchdogServer server;
  server.start(String("server"), String("updater"), noteExit);
  String joined;
  ASSERT_TRUE(server.handleLineText(
      String("server"), String("Schedule;s;") + Wm3::escapeField(standin()) + String(";quiet 7;s.log"),
      joined));
  ASSERT_TRUE(server.execute(String("game"), standin(), String("quiet 0"), String("game.log")));
  pollUntilIdle(server);
  ASSERT_EQ(gExits.size(), 1u);
  EXPECT_EQ(gExits[0].code, 7);
}

TEST_F(WatchdogServer, OverlongLinesAreDroppedAndARequestAmongThemIsRefused) {
  Wm3::WinWatchdogServer server;
  server.start(String("server"), String("updater"), noteExit);
  ASSERT_TRUE(server.execute(String("game"), standin(), String("long 0"), String("game.log")));
  pollUntilIdle(server);

  String value;
  server.getParameter(String("huge"), value);
  EXPECT_EQ(value.getLength(), 0);
  // The game waiting for its reply got one, and the lines after it were read.
  server.getParameter(String("longreply"), value);
  EXPECT_EQ(text(value), "<ERROR;;line too long");
  EXPECT_EQ(occurrences(watchdogLog(), "line from client longer than"), 2);
  EXPECT_TRUE(gExits.empty());
}

TEST_F(WatchdogServer, AGameThatNeverReadsItsRepliesCannotStallTheServer) {
  Wm3::WinWatchdogServer server;
  server.setParameter(String("blob"), String(std::string(1024, 'b').c_str()));
  server.start(String("server"), String("updater"), noteExit);
  ASSERT_TRUE(server.execute(String("game"), standin(), String("flood 4"), String("game.log")));

  auto longestPoll = std::chrono::steady_clock::duration::zero();
  auto before = std::chrono::steady_clock::now();
  pollUntilIdle(server, [&] {
    auto now = std::chrono::steady_clock::now();
    longestPoll = std::max(longestPoll, now - before);
    before = now;
  });

  // 99 would mean the stand-in stayed blocked on its own output until it gave up.
  ASSERT_EQ(gExits.size(), 1u);
  EXPECT_EQ(gExits[0].code, 4);
  EXPECT_LT(longestPoll, std::chrono::seconds(5));
  EXPECT_EQ(occurrences(watchdogLog(), "replies to game dropped"), 1);
}

TEST_F(WatchdogServer, AGameCannotMakeTheServerHoldMoreThanItsLimits) {
  Wm3::WinWatchdogServer server;
  server.start(String("server"), String("updater"), noteExit);
  const std::int64_t before = testing_support::residentBytes();
  std::int64_t peak = before;
  ASSERT_TRUE(server.execute(String("game"), standin(), String("hoard 0"), String("game.log")));
  pollUntilIdle(server, [&] { peak = std::max(peak, testing_support::residentBytes()); });

  // 8 MiB of parameters hold 8 of the large ones, 4096 names the small ones
  // up to that count; the rest, the long name and the schedules past 16 are
  // refused with the protocol's error reply.
  const int large = static_cast<int>(Wm3::kWatchdogMaxParameterBytes / 1000005);
  String value;
  server.getParameter(String("big0"), value);
  EXPECT_EQ(text(value), std::to_string(large) + "|<ERROR;;parameters too large|" +
                             std::to_string(Wm3::kWatchdogMaxParameters - large) +
                             "|<ERROR;;too many parameters|" + "0|<ERROR;;parameter name too long|" +
                             std::to_string(Wm3::kWatchdogMaxChildren) + "|<ERROR;;too many processes");
  server.getParameter(String(("big" + std::to_string(large - 1)).c_str()), value);
  EXPECT_EQ(value.getLength(), 1000000);
  server.getParameter(String(("big" + std::to_string(large)).c_str()), value);
  EXPECT_EQ(value.getLength(), 0);
  // The schedules that were kept ran once the game had ended.
  EXPECT_EQ(gExits.size(), static_cast<std::size_t>(Wm3::kWatchdogMaxChildren));
  for (const Exit& e : gExits) EXPECT_EQ(e.code, 6);
  const std::string log = watchdogLog();
  EXPECT_EQ(occurrences(log, "SetParameter refused: parameters too large"), 48 - large);
  EXPECT_EQ(occurrences(log, "SetParameter refused: too many parameters"),
            5000 - (Wm3::kWatchdogMaxParameters - large));
  EXPECT_EQ(occurrences(log, "command '"), 0);  // refusals are not echoed whole

  // The game asked for some 50 MB; the server held its limits and the
  // passing copies of a line.
  if (before < 0) GTEST_SKIP() << "resident memory is measured on Linux, without sanitizers";
  std::printf("resident memory grew by %lld KiB\n", static_cast<long long>((peak - before) / 1024));
  EXPECT_LT(peak - before, std::int64_t{32} << 20);
}

TEST_F(WatchdogServer, AChildThatEndsWithCode259IsSeenToEnd) {
  // 259 is STILL_ACTIVE on Windows; elsewhere an exit code is one byte.
  Wm3::WinWatchdogServer server;
  server.start(String("server"), String("updater"), noteExit);
  ASSERT_TRUE(server.execute(String("game"), standin(), String("quiet 259"), String("game.log")));
  pollUntilIdle(
      server, [] {}, std::chrono::seconds(20));
  ASSERT_EQ(gExits.size(), 1u);
  EXPECT_EQ(gExits[0].code, testing_support::kTestsOnWindows ? 259 : 259 & 0xFF);
}

// Counts the open descriptors and the children not yet collected, as Linux
// shows them under /proc.
int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}
std::string uncollectedChildren() {
  std::string all;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    std::string line;
    while (std::getline(in, line)) all += line;
  }
  return all;
}
bool childrenListed() {
  auto task = std::filesystem::directory_iterator("/proc/self/task");
  return task != std::filesystem::directory_iterator() && std::filesystem::exists(task->path() / "children");
}

TEST_F(WatchdogServer, AHundredChildrenLeaveNoZombieAndNoDescriptor) {
  // Under wine, /proc shows the emulator's own descriptors.
  const bool countable = !testing_support::kTestsOnWindows && std::filesystem::exists("/proc/self/fd");
  Wm3::WinWatchdogServer server;
  server.start(String("server"), String("updater"), noteExit);
  const int before = countable ? openDescriptors() : 0;
  for (int batch = 0; batch < 10; ++batch) {
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(server.execute(String("quiet"), standin(), String(i % 2 == 0 ? "quiet 0" : "quiet 1"),
                                 String("q.log")));
    }
    pollUntilIdle(server);
  }
  EXPECT_EQ(gExits.size(), 50u);
  if (!countable) GTEST_SKIP() << "descriptors and zombies are counted through Linux's /proc";
  EXPECT_EQ(openDescriptors(), before);
  if (childrenListed()) {
    EXPECT_EQ(uncollectedChildren(), "");
  }
}

}  // namespace
