/*
 * Builds small archives from a publisher tree, feeds them to the installer and checks the result,
 * the status text and what is left in the game directory. The tests share the fixture's packet(),
 * which makes the archive body, and install(), which takes that body, a local name and the
 * expected member names and digest. Refusals leave their reason in status_, while gameFiles()
 * shows what reached the disk. The successful cases cover installed form, digest case and an empty
 * packet; the failures cover mismatched contents and member paths that must not be written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/ui_texts.h"
#include "crypto/digest.h"
#include "engine/packet_install.h"
#include "formats/archive_reader.h"
#include "support/digests.h"
#include "support/file_text.h"
#include "support/packet_install_fixture.h"

using namespace engine;

namespace {

namespace fs = std::filesystem;
using Bytes = testing_support::PacketBytes;
using Members = testing_support::PacketMembers;

using testing_support::installedForm;
using testing_support::kPatch;
using testing_support::namesOf;
using testing_support::packetDigest;

// A publisher tree in pub/ (packet), the game directory in game/.
using PacketInstall = testing_support::PacketInstallTest;

TEST_F(PacketInstall, AMatchingPacketIsInstalledInInstalledForm) {
  // readme is also a member of kPatch, so this one file has to be replaced while the other three
  // are created.
  testing_support::writeFileBytes("game/readme", "old readme");
  // The archive is built as patch.gar but opened as T1_patch.gar. The local name acts as the key:
  // the "wrong key" case below passes the same body under another name and fails at the magic
  // bytes.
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
  // The digest is taken from the files on disk, so it covers their installed form and not the
  // publisher's plain contents.
  for (const auto& member : kPatch) paths.push_back("game/" + member.first);
  EXPECT_EQ(crypto::digestToHex(crypto::computePacketDigest(paths).data()), packetDigest(kPatch));
}

TEST_F(PacketInstall, TheExpectedDigestMayBeInCapitals) {
  std::string digest = packetDigest(kPatch);
  // toupper is undefined for negative values other than EOF, and char may be signed, hence the
  // cast.
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(install(packet("patch.gar", kPatch), "T1_patch.gar", {namesOf(kPatch), digest}));
}

// Each of these fails before any member is written: the game directory keeps
// its old file and gets no new one.
TEST_F(PacketInstall, PacketsThatDoNotMatchWriteNothing) {
  const Bytes body = packet("patch.gar", kPatch);
  // The front half keeps the start of the archive, so the magic check passes and the failure comes
  // from decompression.
  Bytes cut(body.begin(), body.begin() + long(body.size() / 2));
  std::vector<std::string> reordered = namesOf(kPatch);
  // The digest passed with this list still fits the archive, so only the comparison of names in
  // order can refuse it.
  std::swap(reordered[0], reordered[1]);
  std::vector<std::string> fewer = namesOf(kPatch);
  fewer.pop_back();
  Members changed = kPatch;
  // The names stay the same and only one content differs, so the name check passes and the digest
  // check has to fail.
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
  // Written once, before the loop: a case that touched the file would show up in its own checks.
  testing_support::writeFileBytes("game/readme", "old readme");
  for (const auto& c : cases) {
    // The cases share one fixture, so a message from the previous case must not be mistaken for
    // this one's.
    status_.clear();
    EXPECT_FALSE(install(c.body, c.localName, c.expected)) << c.what;
    EXPECT_EQ(status_, c.status) << c.what;
    EXPECT_EQ(gameFiles(), std::vector<std::string>{"readme"}) << c.what;
    EXPECT_EQ(testing_support::readFileBytes("game/readme"), "old readme") << c.what;
  }
}

TEST_F(PacketInstall, AMemberLeavingTheGameDirectoryFailsThePacket) {
  // The publisher tree holds the file one level up from the game directory's
  // view (pub/evil.txt).
  const Members members = {{"a.txt", "fine"}, {"../evil.txt", "evil"}};
  // Names and digest match the archive, which leaves the path as the only ground for refusal. The
  // harmless a.txt comes first, so an empty game directory shows that the whole packet is dropped,
  // not just the bad member.
  EXPECT_FALSE(
      install(packet("patch.gar", members), "T1_patch.gar", {namesOf(members), packetDigest(members)}));
  EXPECT_EQ(status_, app::uiTexts[app::TEXT_FAIL_FILE_UPDATE] + u"\n../evil.txt\nArchive: T1_patch.gar");
  EXPECT_TRUE(gameFiles().empty());
  // From game/, the name ../evil.txt leads to evil.txt in the working directory.
  EXPECT_FALSE(fs::exists("evil.txt"));
}

TEST_F(PacketInstall, AMemberWithAWindowsDeviceNameFailsThePacket) {
  const Members members = {{"a.txt", "fine"}, {"data/NUL.txt", "device"}};
  fs::create_directories("pub/src/data");
  // On Windows such a name can open the null device, which swallows the write and reads back
  // empty. The probe detects that and skips the test, since no source file could exist to pack.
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
  // A relative link target is resolved from the link's own directory, so ../elsewhere seen from
  // game/ is the directory created above.
  fs::create_directory_symlink("../elsewhere", "game/data", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  EXPECT_FALSE(install(packet("patch.gar", kPatch), "T1_patch.gar", {namesOf(kPatch), packetDigest(kPatch)}));
  EXPECT_EQ(status_, app::uiTexts[app::TEXT_FAIL_FILE_UPDATE] +
                         u"\ndata/level.txt\nArchive: T1_patch.gar\n"
                         u"A linked directory in the game directory is not written through: data");
  EXPECT_TRUE(fs::is_empty("elsewhere"));
  // The line ending is part of the search, so the log has to name the directory data itself and
  // not a longer path below it.
  EXPECT_NE(testing_support::readFileBytes("game/updater.log").find("linked directory refused: data\r\n"),
            std::string::npos);
}

TEST_F(PacketInstall, AnEmptyPacketInstallsNothing) {
  // An archive with no members is still a valid body and succeeds, unlike the zero-byte body
  // refused above.
  EXPECT_TRUE(install(packet("install_2.gar", {}), "T1_install_2.gar", {{}, packetDigest({})}));
  EXPECT_TRUE(gameFiles().empty());
}

}  // namespace
