// updater.log of whole runs of the executable against nginx, message by
// message, compared with sequences recorded under tests/fixtures/updater_log.
// Times are left out; what depends on the run (the server port, the release's
// area, cache tokens) is replaced by names. How often the engine is stepped
// is not part of the record, but every message and its place are.
//
// UPDATER_RECORD_UPDATER_LOG=<directory> writes the sequences there instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/built_programs.h"
#include "support/file_text.h"
#include "support/recorded_sequence.h"
#include "support/release_fixture.h"
#include "support/servers.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "support/updater_run_fixture.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

struct RunValues {
  int port = 0;
  std::string area;
};

// The messages of updater.log without their time stamps. A message that
// holds a line break keeps it, written as "\n".
std::vector<std::string> logMessages(const RunValues& run) {
  static const std::regex stamp("^[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
  static const std::regex cacheToken("\\?[0-9a-f]+$");
  const std::string log = readFileBytes("updater.log");
  std::vector<std::string> messages;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    at = end + 2;
    std::smatch match;
    if (std::regex_search(line, match, stamp)) {
      messages.push_back(match.suffix());
    } else if (!messages.empty()) {
      messages.back() += "\\n" + line;  // the rest of a message with a line break
    } else {
      messages.push_back("(no time stamp) " + line);
    }
  }
  for (std::string& message : messages) {
    replaceAll(message, "\n", "\\n");
    replaceAll(message, "127.0.0.1:" + std::to_string(run.port), "127.0.0.1:<port>");
    replaceAll(message, run.area, "<area>");
    message = std::regex_replace(message, cacheToken, "?<token>");
    if (message.rfind(kUpdaterCommand + " ", 0) == 0) {
      // The command line as the system hands it on: Windows keeps the blank
      // before the shell's redirection.
      message.replace(0, kUpdaterCommand.size(), "<updater>");
      while (!message.empty() && message.back() == ' ') message.pop_back();
    }
    replaceAll(message, "-execute " + kGameCommand, "-execute <game>");
  }
  return messages;
}

class ShellLogSequence : public UpdaterRunTest {
 protected:
  ShellLogSequence() : UpdaterRunTest(UPDATER_EXECUTABLE, GAME_EXECUTABLE, "s") {}

  ReleasePublisher publish(const TestServers& servers) {
    ReleasePublisher p = UpdaterRunTest::publish(servers);
    run_.port = servers.httpPort;
    run_.area = p.area();
    return p;
  }

  void expectSequence(const char* name) {
    expectRecordedSequence("UPDATER_RECORD_UPDATER_LOG", "updater_log", name, logMessages(run_));
  }

  RunValues run_;
};

// Version 8 is published, version 5 is on the disk: the run walks back
// through 7 and 6 to 5, installs the patches of 6, 7 and 8 in that order and
// starts the game.
TEST_F(ShellLogSequence, UpdateWalksBackAndInstallsThreePatches) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publish(servers);
  GameFile a5{"data/a.dat", "a5"}, b5{"data/b.dat", "b5"}, a6{"data/a.dat", "a6"}, b7{"data/b.dat", "b7"},
      c8{"c.dat", "c8"};
  pub.publishVersion(5, "", {{"patch.gar", {}}, {"install_1.gar", {a5, b5}}}, pub.olderVersionName(5));
  pub.publishVersion(6, pub.olderVersionName(5), {{"patch.gar", {a6}}, {"install_1.gar", {b5}}},
                     pub.olderVersionName(6));
  pub.publishVersion(7, pub.olderVersionName(6), {{"patch.gar", {b7}}, {"install_1.gar", {a6}}},
                     pub.olderVersionName(7));
  pub.publishVersion(8, pub.olderVersionName(7), {{"patch.gar", {c8}}, {"install_1.gar", {a6, b7}}});
  installDirectly({a5, b5});

  EXPECT_EQ(run("-execute " + kGameCommand), 2);
  EXPECT_EQ(readGameFile("data/a.dat"), "a6");
  EXPECT_EQ(readGameFile("data/b.dat"), "b7");
  EXPECT_EQ(readGameFile("c.dat"), "c8");
  expectSequence("update_walk_back.txt");
}

TEST_F(ShellLogSequence, CheckFindsPacketsWaiting) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publish(servers);
  pub.publishVersion(0, "", {{"patch.gar", {}}, {"install_1.gar", {{"a.dat", "a"}}}});
  EXPECT_EQ(run("-check"), 1);
  expectSequence("check_packets_waiting.txt");
}

// Nothing listens on the server port: six retries, then the game starts. The
// run ends through the failed transfer, so the exit code stays the default.
// Its error box waits for a person where there is a desktop (Windows).
TEST_F(ShellLogSequence, OfflineRunGivesUpAndStartsTheGame) {
  if (kTestsOnWindows) GTEST_SKIP() << "the error box waits for a person";
  REQUIRE_TEST_SERVERS(servers);
  publish(servers);
  run_.port = 1;
  setServerPortVariable("1");
  EXPECT_EQ(run("-execute " + kGameCommand), 2);
  EXPECT_TRUE(fs::exists("game-ran.txt"));
  expectSequence("offline.txt");
}

TEST_F(ShellLogSequence, OfflineCheckGivesUp) {
  REQUIRE_TEST_SERVERS(servers);
  publish(servers);
  run_.port = 1;
  setServerPortVariable("1");
  EXPECT_EQ(run("-check"), 3);
  expectSequence("offline_check.txt");
}

}  // namespace
