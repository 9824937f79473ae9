#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/ui_texts.h"
#include "archive/scramble.h"
#include "builder/archive_writer.h"
#include "crypto/digest.h"
#include "engine/packet_install.h"
#include "formats/archive_reader.h"
#include "support/digests.h"
#include "support/file_text.h"
#include "support/packet_install_fixture.h"
#include "support/temp_dir.h"

using namespace engine;

namespace {

namespace fs = std::filesystem;
using Bytes = testing_support::PacketBytes;
using Members = std::vector<testing_support::NamedContent>;

using testing_support::installedForm;
using testing_support::packetDigest;

using testing_support::namesOf;

// A publisher tree in pub/, its packets in pub/out/, the game directory in game/.
class PacketInstall : public testing_support::PacketInstallTest {
 protected:
  void SetUp() override {
    PacketInstallTest::SetUp();
    fs::create_directories("pub/src");
    fs::create_directories("pub/out");
  }

  // Where the publisher's archives of these tests are made.
  static builder::ReleaseRequest publisherPlace() {
    builder::ReleaseRequest place;
    place.source = "pub/src/";
    place.target = "pub/out/";
    place.tag = "T1";
    return place;
  }

  // Builds the stored archive tag_name from the members and returns its bytes.
  static Bytes packet(const std::string& name, const Members& members) {
    return testing_support::storedPacket("pub", name, members);
  }
};

const Members kPatch = {
    {"bin/game.exe", "MZ executable"},
    {"data/level.txt", std::string(3000, 'l')},
    {"data/empty.dat", ""},
    {"readme", "read me"},
};

TEST_F(PacketInstall, AMatchingPacketIsInstalledInInstalledForm) {
  testing_support::writeFileBytes("game/readme", "old readme");
  const Bytes body = packet("patch.gar", kPatch);
  EXPECT_TRUE(install(body, "T1_patch.gar", {namesOf(kPatch), packetDigest(kPatch)}));
  EXPECT_EQ(status_, u"");
  EXPECT_EQ(gameFiles(),
            (std::vector<std::string>{"bin/game.exe", "data/empty.dat", "data/level.txt", "readme"}));
  for (const auto& member : kPatch) {
    EXPECT_EQ(testing_support::readFileBytes("game/" + member.first),
              installedForm(member.first, member.second))
        << member.first;
  }
  // The installed files digest as the version file says.
  std::vector<std::string> paths;
  for (const auto& member : kPatch) paths.push_back("game/" + member.first);
  EXPECT_EQ(crypto::digestToHex(crypto::computePacketDigest(paths).data()), packetDigest(kPatch));
}

TEST_F(PacketInstall, TheExpectedDigestMayBeInCapitals) {
  std::string digest = packetDigest(kPatch);
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(install(packet("patch.gar", kPatch), "T1_patch.gar", {namesOf(kPatch), digest}));
}

// Each of these fails before any member is written: the game directory keeps
// its old file and gets no new one.
TEST_F(PacketInstall, PacketsThatDoNotMatchWriteNothing) {
  const Bytes body = packet("patch.gar", kPatch);
  Bytes cut(body.begin(), body.begin() + long(body.size() / 2));
  std::vector<std::string> reordered = namesOf(kPatch);
  std::swap(reordered[0], reordered[1]);
  std::vector<std::string> fewer = namesOf(kPatch);
  fewer.pop_back();
  Members changed = kPatch;
  changed[3].second = "read me!";
  const struct {
    const char* what;
    Bytes body;
    std::string localName;
    PacketContents expected;
    std::u16string status;
  } cases[] = {
      {"wrong key",
       body,
       "t1_install_1.gar",
       {namesOf(kPatch), packetDigest(kPatch)},
       u"Bad Magic Bytes\nArchive: t1_install_1.gar"},
      {"cut off",
       cut,
       "T1_patch.gar",
       {namesOf(kPatch), packetDigest(kPatch)},
       u"Decompression Error -7\nArchive: T1_patch.gar"},
      {"members reordered",
       body,
       "T1_patch.gar",
       {reordered, packetDigest(kPatch)},
       u"Packet members differ from the version file\nArchive: T1_patch.gar"},
      {"member missing from the list",
       body,
       "T1_patch.gar",
       {fewer, packetDigest(kPatch)},
       u"Packet members differ from the version file\nArchive: T1_patch.gar"},
      {"digest of other contents",
       body,
       "T1_patch.gar",
       {namesOf(kPatch), packetDigest(changed)},
       u"Packet digest differs from the version file\nArchive: T1_patch.gar"},
      {"empty body",
       Bytes(),
       "T1_patch.gar",
       {namesOf(kPatch), packetDigest(kPatch)},
       u"no data to save.\nT1_patch.gar"},
  };
  testing_support::writeFileBytes("game/readme", "old readme");
  for (const auto& c : cases) {
    status_.clear();
    EXPECT_FALSE(install(c.body, c.localName, c.expected)) << c.what;
    EXPECT_EQ(status_, c.status) << c.what;
    EXPECT_EQ(gameFiles(), std::vector<std::string>{"readme"}) << c.what;
    EXPECT_EQ(testing_support::readFileBytes("game/readme"), "old readme") << c.what;
  }
}

TEST_F(PacketInstall, AMemberLeavingTheGameDirectoryFailsThePacket) {
  // The publisher tree holds the file one level up from the game directory's view.
  testing_support::writeFileBytes("pub/evil.txt", "evil");
  const Members members = {{"a.txt", "fine"}, {"../evil.txt", "evil"}};
  testing_support::writeFileBytes("pub/src/a.txt", "fine");
  builder::Reports errors;
  ASSERT_GT(builder::writeArchive(publisherPlace(), "patch.gar",
                                  {{"", "a.txt", true, 4}, {"", "../evil.txt", true, 4}}, errors),
            0u);
  const std::string stored = testing_support::readFileBytes("pub/out/T1_patch.gar");
  EXPECT_FALSE(install(Bytes(stored.begin(), stored.end()), "T1_patch.gar",
                       {namesOf(members), packetDigest(members)}));
  EXPECT_EQ(status_, app::uiTexts[app::TEXT_FAIL_FILE_UPDATE] + u"\n../evil.txt\nArchive: T1_patch.gar");
  EXPECT_TRUE(gameFiles().empty());
  EXPECT_FALSE(fs::exists("evil.txt"));
}

TEST_F(PacketInstall, AMemberWithAWindowsDeviceNameFailsThePacket) {
  const Members members = {{"a.txt", "fine"}, {"data/NUL.txt", "device"}};
  fs::create_directories("pub/src/data");
  testing_support::writeFileBytes("pub/src/data/NUL.txt", "device");
  if (testing_support::readFileBytes("pub/src/data/NUL.txt") != "device")
    GTEST_SKIP() << "the publisher's tree cannot hold a device name on this system";
  EXPECT_FALSE(
      install(packet("patch.gar", members), "T1_patch.gar", {namesOf(members), packetDigest(members)}));
  EXPECT_EQ(status_, app::uiTexts[app::TEXT_FAIL_FILE_UPDATE] + u"\ndata/NUL.txt\nArchive: T1_patch.gar");
  EXPECT_TRUE(gameFiles().empty());
}

// A linked directory in the game is not written through; the status names it
// so that the player can put it right.
TEST_F(PacketInstall, ALinkedDirectoryFailsThePacketAndIsNamed) {
  fs::create_directories("elsewhere");
  std::error_code error;
  fs::create_directory_symlink("../elsewhere", "game/data", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  EXPECT_FALSE(install(packet("patch.gar", kPatch), "T1_patch.gar", {namesOf(kPatch), packetDigest(kPatch)}));
  EXPECT_EQ(status_, app::uiTexts[app::TEXT_FAIL_FILE_UPDATE] +
                         u"\ndata/level.txt\nArchive: T1_patch.gar\n"
                         u"A linked directory in the game directory is not written through: data");
  EXPECT_TRUE(fs::is_empty("elsewhere"));
  EXPECT_NE(testing_support::readFileBytes("game/updater.log").find("linked directory refused: data\r\n"),
            std::string::npos);
}

TEST_F(PacketInstall, AnEmptyPacketInstallsNothing) {
  EXPECT_TRUE(install(packet("install_2.gar", {}), "T1_install_2.gar", {{}, packetDigest({})}));
  EXPECT_TRUE(gameFiles().empty());
}

}  // namespace
