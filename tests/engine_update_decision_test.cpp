// The update decision against a game directory on disk: up to date, a new
// updater, walking back through older version files, and the packets fetched.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "crypto/signed_data.h"
#include "engine/update_decision.h"
#include "support/digests.h"
#include "support/engine_sinks.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "support/version_text.h"

using namespace engine;

namespace {

const std::string kUpdaterDigest(64, 'e');

using testing_support::packetDigestOfContents;

struct Packet {
  std::string name;
  std::map<std::string, std::string> files;  // path -> contents in this version
};

// A version file as the release builder writes it.
std::string versionText(int updateNumber, const std::string& previous, const std::vector<Packet>& packets,
                        const std::string& updaterDigest = kUpdaterDigest) {
  std::vector<testing_support::ListedPacket> listed;
  for (const Packet& packet : packets) {
    std::vector<std::string> contents, files;
    for (const auto& [path, bytes] : packet.files) {
      contents.push_back(bytes);
      files.push_back(path);
    }
    listed.push_back({packet.name, packetDigestOfContents(contents), files});
  }
  return testing_support::versionText(updaterDigest, updateNumber, previous, listed);
}

using testing_support::urlsOf;

class UpdateDecisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.sinks = testing_support::appSinks();
    std::filesystem::create_directory("game");
    settings_.gameDirectory = "game";
    decision_.ownDigest = kUpdaterDigest;
    // Version 5 is a full version; 6 changed a.dat, 7 changed b.dat.
    versions_["version5.txt"] = versionText(
        0, "", {{"patch5.gar", {{"a.dat", "a5"}, {"b.dat", "b5"}}}, {"install5_1.gar", {{"c.dat", "c"}}}});
    versions_["version6.txt"] = versionText(1, "version5.txt",
                                            {{"patch6.gar", {{"a.dat", "a6"}}},
                                             {"install6_1.gar", {{"b.dat", "b5"}}},
                                             {"install6_2.gar", {{"c.dat", "c"}}}});
    newest_ = versionText(2, "version6.txt",
                          {{"patch7.gar", {{"b.dat", "b7"}}},
                           {"install7_1.gar", {{"a.dat", "a6"}}},
                           {"install7_2.gar", {{"c.dat", "c"}}}});
  }

  void disk(const std::string& a, const std::string& b, const std::string& c) {
    testing_support::writeFileBytes("game/a.dat", a);
    testing_support::writeFileBytes("game/b.dat", b);
    testing_support::writeFileBytes("game/c.dat", c);
  }

  VersionStep run() {
    return runUpdateDecision(decision_, newest_, settings_,
                             [this](const std::string& name, std::string& text) {
                               fetched_.push_back(name);
                               const auto found = versions_.find(name);
                               if (found == versions_.end()) return false;
                               text = found->second;
                               return true;
                             });
  }

  testing_support::ScopedTempCwd cwd_;
  DecisionSettings settings_;
  UpdateDecision decision_;
  std::map<std::string, std::string> versions_;
  std::string newest_;
  std::vector<std::string> fetched_;
};

// Versions 5, 6 and 7 are published (see SetUp); what lies on disk decides
// how far the walk goes back and what is fetched.
TEST_F(UpdateDecisionTest, TheWalkBackFollowsWhatLiesOnDisk) {
  using Names = std::vector<std::string>;
  struct Row {
    const char* what;
    std::string a, b, c;  // game/a.dat, b.dat, c.dat
    Names fetched;        // older version files asked for, in order
    Names urls;           // packets to fetch, in order
    int chainUpdateNumber;
    int chainSize;  // version records with needed packets; -1: not checked
  } rows[] = {
      {"version 7 on disk", "a6", "b7", "c", {}, {}, 0, -1},
      {"version 5 on disk: patch by patch",
       "a5",
       "b5",
       "c",
       {"version6.txt", "version5.txt"},
       {"host:80/p/patch6.gar", "host:80/p/patch7.gar"},
       1,
       2},
      // Version 6 except c.dat: neither 6 nor 5 (a.dat) is present, so the walk
      // reaches the full version and fetches what 7 needs.
      {"version 6 damaged",
       "a6",
       "b5",
       "damaged",
       {"version6.txt", "version5.txt"},
       {"host:80/p/patch7.gar", "host:80/p/install7_2.gar"},
       1,
       -1},
      {"nothing matches",
       "x",
       "y",
       "z",
       {"version6.txt", "version5.txt"},
       {"host:80/p/patch7.gar", "host:80/p/install7_1.gar", "host:80/p/install7_2.gar"},
       1,
       -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    decision_ = UpdateDecision();
    decision_.ownDigest = kUpdaterDigest;
    fetched_.clear();
    disk(row.a, row.b, row.c);
    EXPECT_EQ(run().outcome, VersionOutcome::CheckDone);
    EXPECT_EQ(fetched_, row.fetched);
    EXPECT_EQ(urlsOf(decision_.downloadList), row.urls);
    EXPECT_EQ(decision_.chainUpdateNumber, row.chainUpdateNumber);
    if (row.chainSize >= 0) {
      EXPECT_EQ(decision_.versionChain.size(), static_cast<std::size_t>(row.chainSize));
    }
    EXPECT_EQ(decision_.versionDigest, testing_support::md5Hex(newest_)) << "the newest file's digest";
  }
  EXPECT_NE(testing_support::readFileBytes("updater.log").find("version 2\r\n"), std::string::npos);
}

TEST_F(UpdateDecisionTest, MissingOlderVersionStopsTheWalk) {
  disk("a5", "b5", "c");
  versions_.erase("version5.txt");
  const VersionStep step = run();
  EXPECT_EQ(step.outcome, VersionOutcome::FetchPrevious);
  EXPECT_EQ(step.previousVersionName, "version5.txt");
}

TEST_F(UpdateDecisionTest, CheckModeDoesNotWalkBack) {
  disk("a5", "b5", "c");
  settings_.fullUpdateMode = false;
  const VersionStep step = run();
  EXPECT_EQ(step.outcome, VersionOutcome::CheckDone);
  EXPECT_TRUE(fetched_.empty());
  EXPECT_EQ(decision_.packetCount, 2);
  EXPECT_TRUE(decision_.downloadList.empty());
}

// A write cut off after its file already had the new content leaves a
// temporary beside a file whose packet is never written again: an update run
// removes it; a check changes nothing, and a listed path outside the game
// directory is never touched.
TEST_F(UpdateDecisionTest, TemporariesBesideFilesOfPresentPacketsGoInAnUpdateRun) {
  newest_ += std::string(64, '0') + " host:80/p/outside.gar 100\r\n../outside.dat\r\n\r\n";
  for (const bool update : {false, true}) {
    SCOPED_TRACE(update ? "update run" : "check");
    disk("a6", "b5", "c");
    for (const char* name : {"game/a.dat.~new", "game/c.dat.~new", "outside.dat.~new"}) {
      testing_support::writeFileBytes(name, "cut off");
    }
    settings_.fullUpdateMode = update;
    decision_ = UpdateDecision();
    decision_.ownDigest = kUpdaterDigest;
    run();
    EXPECT_EQ(std::filesystem::exists("game/a.dat.~new"), !update);
    EXPECT_EQ(std::filesystem::exists("game/c.dat.~new"), !update);
    EXPECT_TRUE(std::filesystem::exists("outside.dat.~new"));
  }
}

TEST_F(UpdateDecisionTest, OtherUpdaterDigestMeansNewUpdater) {
  disk("a6", "b7", "c");
  decision_.ownDigest = std::string(64, '1');
  VersionStep step = run();
  EXPECT_EQ(step.outcome, VersionOutcome::NewUpdater);
  EXPECT_EQ(step.updaterUrl, "host:80/u/updater.exe");
  EXPECT_EQ(step.updaterFileName, "updater.exe");
  EXPECT_EQ(decision_.ownDigest, kUpdaterDigest);

  // In a check the new updater is only reported.
  decision_ = UpdateDecision();
  decision_.ownDigest = std::string(64, '1');
  settings_.fullUpdateMode = false;
  step = run();
  EXPECT_EQ(step.outcome, VersionOutcome::NewUpdater);
  EXPECT_TRUE(step.updaterUrl.empty());
  EXPECT_EQ(decision_.ownDigest, std::string(64, '1'));
}

TEST_F(UpdateDecisionTest, NoHashIgnoresTheUpdaterDigest) {
  disk("a6", "b7", "c");
  decision_.ownDigest = std::string(64, '1');
  settings_.noHash = true;
  EXPECT_EQ(run().outcome, VersionOutcome::CheckDone);
  EXPECT_TRUE(decision_.downloadList.empty());
}

TEST_F(UpdateDecisionTest, UnreadableOwnExecutableAlwaysMeansNewUpdater) {
  disk("a6", "b7", "c");
  decision_.ownDigest = ownExecutableDigest("game/no-such-updater.exe");
  ASSERT_EQ(decision_.ownDigest, "0");
  EXPECT_EQ(run().outcome, VersionOutcome::NewUpdater);
  // Even a version file that names "0" as the updater's digest.
  decision_ = UpdateDecision();
  decision_.ownDigest = "0";
  newest_ = versionText(2, "version6.txt", {{"patch7.gar", {{"b.dat", "b7"}}}}, "0");
  EXPECT_EQ(run().outcome, VersionOutcome::NewUpdater);
}

TEST_F(UpdateDecisionTest, ParseErrorFails) {
  newest_ = "MagicVersionFile\r\nno-blank\r\n";
  const VersionStep step = run();
  EXPECT_EQ(step.outcome, VersionOutcome::Failed);
  EXPECT_EQ(step.statusText, u"Bad VersionFile! (no space) line 1");
  EXPECT_NE(testing_support::readFileBytes("updater.log").find("version 0\r\n"), std::string::npos);
}

TEST_F(UpdateDecisionTest, ForeignSignedDataFailsAtTheMagicLine) {
  // Bytes not made with the publisher's key decrypt to noise.
  crypto::PublicKey key{UPDATER_TEST_PUBLIC_KEY};
  std::mt19937 random(17);
  for (std::size_t size : {128u, 256u, 700u}) {
    std::vector<std::uint8_t> noise(size);
    for (auto& b : noise) b = std::uint8_t(random());
    std::u16string status;
    const std::unique_ptr<char[]> plain = crypto::decryptSignedData(size, noise.data(), key, status);
    ASSERT_NE(plain, nullptr);
    UpdateDecision decision;
    const VersionStep step = applyVersionText(decision, plain.get(), true, settings_);
    EXPECT_EQ(step.outcome, VersionOutcome::Failed);
    EXPECT_EQ(step.statusText, u"Bad VersionFile! (no magic) line 0");
  }
}

TEST(PreviousVersionUrlTest, SameDirectoryWithFreshToken) {
  const std::string url =
      previousVersionUrl("host:80/qm24/versions/version.a.b.txt.bin?1f2e", "version6.txt");
  const std::string prefix = "host:80/qm24/versions/version6.txt?";
  ASSERT_EQ(url.compare(0, prefix.size(), prefix), 0) << url;
  const std::string token = url.substr(prefix.size());
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
}

}  // namespace
