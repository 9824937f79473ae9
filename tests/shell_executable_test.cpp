#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "crypto/digest.h"
#include "platform/time.h"
#include "support/file_text.h"
#include "support/release_fixture.h"
#include "support/servers.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
// The build writes Unix paths; wine reaches them through drive Z:.
const std::string kBuiltUpdater = std::string("Z:") + UPDATER_EXECUTABLE;
const std::string kBuiltGame = std::string("Z:") + GAME_EXECUTABLE;
const std::string kUpdaterName = "updater.exe";
const std::string kGameName = "game.exe";
const std::string kRun = "updater.exe";
void setPortVariable(const std::string& value) { _putenv_s("UPDATER_SERVER_PORT", value.c_str()); }
int exitCodeOf(int status) { return status; }
#else
const std::string kBuiltUpdater = UPDATER_EXECUTABLE;
const std::string kBuiltGame = GAME_EXECUTABLE;
const std::string kUpdaterName = "updater";
const std::string kGameName = "game";
const std::string kRun = "./updater";
void setPortVariable(const std::string& value) { setenv("UPDATER_SERVER_PORT", value.c_str(), 1); }
int exitCodeOf(int status) { return (status >> 8) & 0xFF; }
#endif

std::string hexSha256(const std::string& bytes) {
  return crypto::digestToHex(crypto::sha256OfBuffer(bytes.data(), bytes.size()));
}

class ShellExecutable : public ::testing::Test {
 protected:
  void SetUp() override {
    updaterBytes_ = readFileBytes(kBuiltUpdater);
    ASSERT_FALSE(updaterBytes_.empty()) << kBuiltUpdater;
    writeFileBytes(kUpdaterName, updaterBytes_);
    fs::permissions(kUpdaterName, fs::perms::owner_all, fs::perm_options::add);
    writeFileBytes(kGameName, readFileBytes(kBuiltGame));
    fs::permissions(kGameName, fs::perms::owner_all, fs::perm_options::add);
  }

  ReleasePublisher publish(const TestServers& servers) {
    static int serial = 0;
    std::string area = "x";
    area += std::to_string(platform::tickCount());
    area += 'n';
    area += std::to_string(serial++);
    ReleasePublisher p(servers.www, servers.httpPort, area);
    p.updaterDigest = hexSha256(updaterBytes_);
    p.updaterUrl = p.url(kUpdaterName);
    edition_ = p.versionPath().substr(std::string("/qm24/versions/version.").size());
    edition_ = edition_.substr(0, edition_.find('.'));
    setPortVariable(std::to_string(servers.httpPort));
    return p;
  }

  int run(const std::string& arguments, const std::string& output = "out.txt") {
    std::string command =
        kRun + " -language de -edition " + edition_ + " -endowment W " + arguments + " > " + output;
    return exitCodeOf(std::system(command.c_str()));
  }

  std::string updaterBytes_;
  std::string edition_;
  ScopedTempCwd cwd_;
};

// Waits for a condition that other processes bring about.
template <class Condition>
bool eventually(Condition condition, int seconds = 120) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

}  // namespace

TEST_F(ShellExecutable, CheckRunTellsByExitCodeAndPrintsTheDigest) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publish(servers);
  std::string text = pub.publishVersion(0, "", {{"patch.gar", {}}, {"install_1.gar", {{"a.dat", "a"}}}});
  EXPECT_EQ(run("-check"), 1);  // a.dat is missing

  installDirectly({{"a.dat", "a"}});
  EXPECT_EQ(run("-check"), 0);
  std::uint8_t md5[16];
  crypto::md5OfBuffer(text.data(), text.size(), md5);
  EXPECT_EQ(readFileBytes("out.txt"), crypto::bytesToHex(md5, 16));

  EXPECT_EQ(run("-edition"), 4);  // bad options

  pub.updaterDigest = std::string(64, 'e');
  pub.publishVersion(0, "", {{"patch.gar", {}}});
  EXPECT_EQ(run("-check"), 5);  // another updater is published

  setPortVariable("1");  // nothing listens there
  EXPECT_EQ(run("-check"), 3);
}

TEST_F(ShellExecutable, StaysUntilTheWatchedGameHasEndedAndLogsItsExitCode) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publish(servers);
  pub.publishVersion(0, "", {{"patch.gar", {}}, {"install_1.gar", {{"a.dat", "a"}}}});
  std::string game = kGameName == "game" ? "./game" : kGameName;
  EXPECT_EQ(run("-execute " + game + " -gameexit 3"), 2);
  // The updater returned only after the game had run and ended.
  EXPECT_TRUE(fs::exists("game-ran.txt"));
  EXPECT_EQ(readGameFile("a.dat"), "a");
  std::string log = readFileBytes("updater.log");
  for (const char* line :
       {"init", "connect", "state 2", "version 0", "state 3", "state 6", "state 7", "state 8", "return 2"}) {
    std::size_t at = log.find(std::string(" ") + line + "\r\n");
    EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    log = at == std::string::npos ? log : log.substr(at);
  }
  std::string watchdog = readFileBytes("watchdog.log");
  std::string expected = "TODO: implement ReportCrash!!!, exitcode was 3";
  std::string wide;
  for (char c : expected) {
    wide += c;
    wide += '\0';
  }
  EXPECT_NE(watchdog.find(wide), std::string::npos);
}

TEST_F(ShellExecutable, RenewsItselfThroughTheRelayThenUpdatesAndStartsTheGame) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publish(servers);
  // The new updater is this same program with other bytes at its end.
  std::string next = updaterBytes_;
  next.append("\0relay build 2", 14);
  pub.updaterUrl = pub.publishFile(kUpdaterName, next);
  pub.updaterDigest = hexSha256(next);
  pub.publishVersion(0, "", {{"patch.gar", {}}, {"install_1.gar", {{"data/a.dat", "content of a"}}}});

  std::string game = kGameName == "game" ? "./game" : kGameName;
  EXPECT_EQ(run("-execute " + game + " -nothing \"two words\""), 2);  // renewed: restarts into the new one

  ASSERT_TRUE(eventually([] { return fs::exists("game-ran.txt"); })) << readFileBytes("updater.log");
  EXPECT_TRUE(eventually([&] { return readFileBytes(kUpdaterName) == next; }));
  EXPECT_EQ(readGameFile("data/a.dat"), "content of a");
  // The temporary copy is gone once the renewed updater has started.
  EXPECT_TRUE(eventually([] {
    for (const auto& entry : fs::directory_iterator(".")) {
      if (entry.path().filename().string().find("_updater") != std::string::npos) return false;
    }
    return true;
  }));
  std::string log = readFileBytes("updater.log");
  EXPECT_NE(log.find("-delete"), std::string::npos) << log;
  EXPECT_NE(log.find("\"two words\""), std::string::npos) << log;
  EXPECT_NE(readFileBytes("game-ran.txt").find("two words"), std::string::npos);
}

// The relay cut off in the middle of its copy: the updater's name must hold
// the old or the new updater, whole, at every moment. These cases use a POSIX
// shell (file size limit, SIGKILL) and are skipped on Windows.
class ShellRelayCutOff : public ShellExecutable {
 protected:
  void SetUp() override {
    if (testing_support::kTestsOnWindows) GTEST_SKIP() << "needs a POSIX shell";
    ShellExecutable::SetUp();
    // A large new updater, so that its copy takes a while; trailing bytes do
    // not stop a program from running.
    next_ = updaterBytes_ + std::string(96 << 20, 'n');
  }

  // Prepares dir with the old updater under its name and the new one under
  // the name it was saved as.
  void prepare(const std::string& dir) {
    fs::create_directory(dir);
    writeFileBytes(dir + "/" + kUpdaterName, updaterBytes_);
    writeFileBytes(dir + "/next_updater", next_);
    writeFileBytes(dir + "/" + kGameName, readFileBytes(kBuiltGame));
    for (const std::string& name : {kUpdaterName, std::string("next_updater"), kGameName}) {
      fs::permissions(dir + "/" + name, fs::perms::owner_all, fs::perm_options::add);
    }
  }

  // Shell words that start the new updater in dir as the running one starts
  // it, the process being the updater itself (exec); nothing listens on the
  // server port, so a renewed updater ends soon. The instance mutex lives in
  // dir (TMPDIR), apart from any other updater on this machine.
  std::string relayCommand(const std::string& dir) {
    return "cd " + dir + " || exit 1; TMPDIR=$PWD UPDATER_SERVER_PORT=1 exec ./next_updater -language de -edition x"
           " -endowment W -execute ./" + kGameName + " > out.txt 2>&1";
  }

  std::string next_;
};

TEST_F(ShellRelayCutOff, FullDiskDuringTheCopyLeavesTheOldUpdaterWholeAndStartsTheGame) {
  prepare("full");
  // The limit (in blocks of 512 or 1024 bytes) leaves room for the logs but
  // not for the copy; SIGXFSZ ignored turns the limit into a write error.
  std::string command = "sh -c 'trap \"\" XFSZ; ulimit -f 16384; " + relayCommand("full") + "'";
  EXPECT_EQ(exitCodeOf(std::system(command.c_str())), 4);
  EXPECT_TRUE(readFileBytes("full/" + kUpdaterName) == updaterBytes_) << "the old updater is not whole";
  EXPECT_FALSE(fs::exists("full/" + kUpdaterName + ".partial"));
  EXPECT_TRUE(eventually([] { return fs::exists("full/game-ran.txt"); }));
  std::string log = readFileBytes("full/updater.log");
  EXPECT_NE(log.find("renew updater"), std::string::npos) << log;
}

TEST_F(ShellRelayCutOff, KilledDuringTheCopyLeavesTheOldOrTheNewUpdaterWholeAndTheNextRunCleansUp) {
  std::mt19937 random(std::random_device{}());
  std::string leftover;
  for (int round = 0; round < 6; ++round) {
    std::string dir = "kill" + std::to_string(round);
    prepare(dir);
    std::string target = dir + "/" + kUpdaterName;
    std::string temporary = target + ".partial";
    std::string start = "sh -c '" + relayCommand(dir) + " & echo $! > pid.txt'";  // in dir
    ASSERT_EQ(std::system(start.c_str()), 0);
    // Once the copy has begun (the name changes, or the copy beside it
    // appears), the kill falls at a random moment within it.
    ASSERT_TRUE(eventually(
        [&] {
          std::error_code error;
          return fs::exists(temporary) || fs::file_size(target, error) != updaterBytes_.size();
        },
        60));
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 80));
    std::string pid = readFileBytes(dir + "/pid.txt");
    pid = pid.substr(0, pid.find('\n'));
    std::string kill = "kill -9 " + pid + "; while kill -0 " + pid + " 2>/dev/null; do sleep 0.01; done";
    std::system(kill.c_str());
    std::string now = fs::exists(target) ? readFileBytes(target) : std::string("(missing)");
    EXPECT_TRUE(now == updaterBytes_ || now == next_)
        << "round " << round << ": the updater's name holds " << now.size() << " bytes";
    if (leftover.empty() && fs::exists(temporary)) {
      leftover = dir;
    } else {
      fs::remove_all(dir);
    }
  }
  if (leftover.empty()) {
    leftover = "rest";
    prepare(leftover);
    writeFileBytes(leftover + "/" + kUpdaterName + ".partial", "cut off");
  }
  // Whichever updater the name holds now, its next run removes the copy a
  // killed relay left behind.
  std::string command = "cd " + leftover + " && TMPDIR=$PWD UPDATER_SERVER_PORT=1 ./" + kUpdaterName +
                        " -language de -edition x -endowment W -execute ./" + kGameName + " > out.txt 2>&1";
  std::system(command.c_str());
  EXPECT_FALSE(fs::exists(leftover + "/" + kUpdaterName + ".partial")) << readFileBytes(leftover + "/updater.log");
}
