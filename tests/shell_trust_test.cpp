// Attacks on the path between the update server and the player, made for
// real: releases built by the updater's own release mode, signed with the
// TEST key, served by the loopback nginx and fetched by the built updater in a
// game directory of its own. What an attacker can serve is only what the
// publisher ever signed, cut and put together; each attack is refused with a
// "refused: " line in updater.log, and the game directory keeps every byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "formats/version_binding.h"
#include "support/builder_release_env.h"
#include "support/built_programs.h"
#include "support/file_text.h"
#include "support/release_fixture.h"
#include "support/servers.h"
#include "support/test_signer.h"
#include "support/updater_run_fixture.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;

std::string hexSha256(const std::string& bytes) {
  return crypto::digestToHex(crypto::sha256OfBuffer(bytes.data(), bytes.size()));
}

// The files a run may write whatever it decides (logs, output, the game
// stand-in's marks); everything else in the directory is the game's and the
// updater's own state, the high-water mark included.
bool isRunOutput(const std::string& name) {
  for (const char* own :
       {"updater.log", "watchdog.log", "logNet.txt", "game.log", "game-ran.txt", "out.txt"}) {
    if (name == own) return true;
  }
  return false;
}

// Every other file below the working directory, with its bytes.
Tree directoryState() {
  Tree files;
  for (const auto& entry : fs::recursive_directory_iterator(".")) {
    const std::string name = fs::relative(entry.path(), ".").generic_string();
    if (name.rfind("publisher", 0) == 0 || !entry.is_regular_file() || isRunOutput(name)) continue;
    files[name] = readFileBytes(name);
  }
  return files;
}

class ShellTrust : public UpdaterRunTest {
 protected:
  ShellTrust() : UpdaterRunTest(UPDATER_EXECUTABLE, GAME_EXECUTABLE, "t") {}

  // Releases 1 and 2 (update numbers 0 and 1) of the edition made by the
  // release mode of the updater in the working directory; each signed file is
  // kept (signed_[1], signed_[2]) and release 2's older file is placed under
  // the name release 2 gives it.
  void makeReleases(const TestServers& servers) {
    pub_ = std::make_unique<ReleasePublisher>(publish(servers));
    versions_ = servers.www + "/qm24/versions/";
    fs::create_directories("publisher");
    writeFileBytes("publisher/template.txt", "MagicVersionFile\r\n" + hexSha256(updaterBytes_) + " " +
                                                 pub_->url(kUpdaterName) + "\r\n");
    release1_ = {{"data/a.dat", randomBytes(3000, 1)}, {"data/b.dat", "b one"}, {"readme.txt", "one"}};
    release2_ = release1_;
    release2_["data/a.dat"] = randomBytes(3000, 2);
    release2_["data/c.dat"] = "c two";
    plain_[1] = build(1, edition_, release1_);
    plain_[2] = build(2, edition_, release2_);
    for (int n : {1, 2}) signed_[n] = signWithTestKey(plain_[n]);
    writeFileBytes(versions_ + olderName(1) + ".enc", signed_[1]);
  }

  std::string olderName(int release) const {
    return "version." + edition_ + ".W." + std::to_string(release) + ".txt";
  }

  // Release `number` of `edition` by the executable's release mode: its plain text.
  std::string build(int number, const std::string& edition, const Tree& tree) {
    const std::string dir = "publisher/" + edition + "/";
    fs::remove_all(dir + "src");
    for (const auto& [name, content] : tree) {
      fs::create_directories(fs::path(dir + "src/" + name).parent_path());
      writeFileBytes(dir + "src/" + name, content);
    }
    if (!fs::exists(dir + "template.txt")) fs::copy_file("publisher/template.txt", dir + "template.txt");
    const fs::path home = fs::current_path();
    fs::current_path(dir);
    const std::string name = "version." + edition_ + ".W." + std::to_string(number) + ".txt";
    const ProgramRun run = runProgram({(home / kUpdaterName).string(),
                                       "-language",
                                       "de",
                                       "-edition",
                                       edition,
                                       "-endowment",
                                       "W",
                                       "-release",
                                       "-old_version",
                                       number == 1 ? "template.txt" : "version." + edition_ + ".W.1.txt",
                                       "-old_hashes",
                                       number == 1 ? "" : "hashes.1.txt",
                                       "-new_version",
                                       name,
                                       "-new_hashes",
                                       "hashes." + std::to_string(number) + ".txt",
                                       "-source",
                                       "src/",
                                       "-target",
                                       pub_->filePath(""),
                                       "-tag",
                                       edition + "R" + std::to_string(number),
                                       "-url",
                                       pub_->url("").substr(0, pub_->url("").size() - 1)});
    fs::current_path(home);
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_EQ(run.output, "");
    return readFileBytes(dir + name);
  }

  // Serves bytes as the edition's newest version file.
  void serveNewest(const std::string& bytes) {
    writeFileBytes(versions_ + "version." + edition_ + ".W.txt.bin", bytes);
  }

  // A full update run that starts the game; its exit code (2 when it ended so).
  int update() { return run("-execute " + kGameCommand); }

  // What must hold after an attack: a refusal, and the directory as it was.
  void expectRefused(const Tree& before, const std::string& reason) {
    const std::string log = readFileBytes("updater.log");
    EXPECT_NE(log.find(" refused: " + reason), std::string::npos) << log;
    EXPECT_EQ(log.find("patch file: "), std::string::npos) << log;
    EXPECT_EQ(log.find(" state 6\r\n"), std::string::npos) << log;  // no packet fetched
    EXPECT_TRUE(directoryState() == before) << log;
  }

  std::unique_ptr<ReleasePublisher> pub_;
  std::string versions_;
  Tree release1_, release2_;
  std::map<int, std::string> plain_, signed_;
};

// The directory's game files as release `tree` has them (installed form).
bool holds(const Tree& tree) {
  for (const auto& [name, content] : tree) {
    if (readGameFile(name) != content) return false;
  }
  return true;
}

}  // namespace

// A game at release 2 (brought there by two real runs, which leave the mark
// at update 1): a spliced file, release 1's file replayed, another edition's
// file and a token-less legacy file are each refused by the update run and
// by the check, and the directory keeps every byte, the mark included.
TEST_F(ShellTrust, AGameAtReleaseTwoRefusesWhatWasPutTogetherFromSignedFiles) {
  REQUIRE_TEST_SERVERS(servers);
  makeReleases(servers);
  if (HasFatalFailure()) return;
  serveNewest(signed_[1]);
  ASSERT_EQ(update(), 2) << readFileBytes("updater.log");
  ASSERT_TRUE(holds(release1_));
  EXPECT_EQ(readFileBytes("update_mark." + edition_ + ".W"), "0");
  serveNewest(signed_[2]);
  ASSERT_EQ(update(), 2) << readFileBytes("updater.log");
  ASSERT_TRUE(holds(release2_));
  EXPECT_EQ(readFileBytes("update_mark." + edition_ + ".W"), "1");
  EXPECT_EQ(run("-check"), 0);

  // Release 2's first three 128-byte blocks, release 1's from the fourth on:
  // every block decrypts, the text is release 2's head on release 1's body.
  ASSERT_GT(signed_[1].size(), 4 * 128u);
  ASSERT_GT(signed_[2].size(), 4 * 128u);
  const std::string spliced = signed_[2].substr(0, 3 * 128) + signed_[1].substr(3 * 128);
  // The legacy line: release 1 as a builder without record and token wrote it.
  std::string legacy = std::regex_replace(plain_[1], std::regex(" [0-9a-f]{64}\r\n"), "\r\n");
  {
    std::size_t offset = 0;
    std::string_view line;
    ASSERT_TRUE(formats::binding::findRecordLine(legacy, offset, line));
    legacy.erase(offset, line.size());
  }
  const std::string other = "o" + edition_;
  const std::string otherPlain = build(1, other, release2_);
  struct Row {
    const char* what;
    std::string served;
    std::string reason;
  } rows[] = {
      {"a spliced file", spliced, "Version file is not whole"},
      {"release 1's file replayed", signed_[1],
       "Version file is older than this installation: the newest version file is update 0, below update 1"},
      {"another edition's file", signWithTestKey(otherPlain),
       "Version file is for " + other + ".W, not for " + edition_ + ".W"},
      {"a legacy file without record and tokens", signWithTestKey(legacy),
       "Version file is not vouched for: it has no binding record on line 4"},
  };
  const Tree before = directoryState();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    serveNewest(row.served);
    // On Windows a refused update run reports in a message box that waits
    // for a person: there the check shows the refusal.
    if (!kTestsOnWindows) {
      EXPECT_EQ(update(), 2);
      expectRefused(before, row.reason);
    }
    EXPECT_EQ(run("-check"), 2);  // neither up to date (0) nor packets waiting (1)
    expectRefused(before, row.reason);
  }
}

// A game at release 1 walking back from release 2: an older file swapped on
// the server for another signed, bound one is refused; a bound newest file
// with a packet line that lacks the archive SHA-256 is refused before any
// archive is fetched, even when the archive served is a forgery.
TEST_F(ShellTrust, AGameAtReleaseOneRefusesASwappedOlderFileAndATokenlessPatch) {
  REQUIRE_TEST_SERVERS(servers);
  // Only an update run walks back and fetches packets, and on Windows its
  // refusal is a message box that waits for a person (the engine's tests
  // show the same refusals there).
  if (kTestsOnWindows) GTEST_SKIP() << "a refused update run waits for its message box to be answered";
  makeReleases(servers);
  if (HasFatalFailure()) return;
  serveNewest(signed_[1]);
  ASSERT_EQ(update(), 2) << readFileBytes("updater.log");
  ASSERT_TRUE(holds(release1_));
  const Tree before = directoryState();

  // Swapped: another signed and bound file of this edition (release 1 with
  // one name changed) under the older file's name.
  serveNewest(signed_[2]);
  std::string swapped = plain_[1];
  swapped = std::regex_replace(swapped, std::regex("readme\\.txt"), "readme.txx");
  ASSERT_TRUE(formats::binding::bindText(swapped));
  writeFileBytes(versions_ + olderName(1) + ".enc", signWithTestKey(swapped));
  EXPECT_EQ(update(), 2);
  expectRefused(before, "Version file differs from the one the newer version file names (SHA-256)");
  writeFileBytes(versions_ + olderName(1) + ".enc", signed_[1]);

  // Token-less patch line, bound and signed (as a file whose archive the
  // builder could not read back); the forged archive holds the attacker's file.
  std::string tokenless =
      std::regex_replace(plain_[2], std::regex("(R2_patch\\.gar [0-9]+) [0-9a-f]{64}\r\n"), "$1\r\n");
  ASSERT_NE(tokenless, plain_[2]);
  ASSERT_TRUE(formats::binding::bindText(tokenless));
  serveNewest(signWithTestKey(tokenless));
  const std::string patch = pub_->filePath(edition_ + "R2_patch.gar");
  const std::string genuine = readFileBytes(patch);
  writeFileBytes(patch, readFileBytes(pub_->filePath(edition_ + "R1_install_1.gar")));
  EXPECT_EQ(update(), 2);
  expectRefused(
      before,
      "Packet " + edition_ +
          "R2_patch.gar is not vouched for: its line in the version file has no SHA-256 of the archive");
  EXPECT_EQ(readFileBytes("updater.log").find(" state 6\r\n"), std::string::npos) << "a packet was fetched";
  writeFileBytes(patch, genuine);

  // With the genuine files back the walk back goes through.
  serveNewest(signed_[2]);
  EXPECT_EQ(update(), 2) << readFileBytes("updater.log");
  EXPECT_TRUE(holds(release2_));
}
