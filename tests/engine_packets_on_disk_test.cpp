// The packets of a version text sorted by the game files on disk: present
// only when every listed file is read whole and their digests match, needed
// otherwise; unsafe names are never opened. The reading of the text itself
// is formats_version_file_test's.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "crypto/digest.h"
#include "engine/packets_on_disk.h"
#include "support/file_text.h"
#include "support/large_file.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "support/version_text.h"

using namespace engine;
using formats::PacketEntry;
using formats::VersionRecord;

namespace {

using testing_support::kHead;

std::string hexOfFile(const std::string& bytes) {
  const crypto::DigestArea d = crypto::sha256OfBuffer(bytes.data(), bytes.size());
  return crypto::digestToHex(d.data());
}

TEST(PacketsOnDisk, ParsesHeadAndPackets) {
  testing_support::ScopedTempCwd cwd;
  testing_support::writeFileBytes("present.dat", "here");
  const std::string text = kHead + hexOfFile("here") + " host/p/patch.gar 1234 extra\r\npresent.dat\r\n\r\n" +
                           std::string(64, 'f') +
                           "   host/p/install_1.gar\r\nmissing one.dat\r\nsub/x.dat\r\n\r\n";
  const VersionRecord record = parseVersionText(text.c_str());
  ASSERT_FALSE(record.failed) << std::string(record.parseErrorText.begin(), record.parseErrorText.end());
  EXPECT_EQ(record.updaterDigest, "0123abcd");
  EXPECT_EQ(record.updaterUrl, "host:80/files/updater.exe");
  EXPECT_EQ(record.updaterFileName, "updater.exe");
  EXPECT_EQ(record.updateNumber, 3);
  EXPECT_EQ(record.previousVersionName, "version.2.txt.bin");

  ASSERT_EQ(record.presentPackets.size(), 1u);
  const PacketEntry& patch = record.presentPackets[0];
  EXPECT_EQ(patch.url, "host/p/patch.gar");
  EXPECT_EQ(patch.size, 1234);
  EXPECT_EQ(patch.archiveDigest, "extra");  // the fourth token, as written
  EXPECT_EQ(patch.index, 0);
  EXPECT_EQ(patch.files, std::vector<std::string>{"present.dat"});

  ASSERT_EQ(record.neededPackets.size(), 1u);
  const PacketEntry& install = record.neededPackets[0];
  EXPECT_EQ(install.digest, std::string(64, 'f'));
  EXPECT_EQ(install.url, "host/p/install_1.gar");
  EXPECT_EQ(install.size, 0);  // no third token
  EXPECT_EQ(install.archiveDigest, "");
  EXPECT_EQ(install.index, 1);
  EXPECT_EQ(install.files, (std::vector<std::string>{"missing one.dat", "sub/x.dat"}));
}

// A reading error is the record's; the packets closed before it are sorted
// all the same.
TEST(PacketsOnDisk, AReadingErrorKeepsThePacketsClosedBeforeItSorted) {
  testing_support::ScopedTempCwd cwd;
  testing_support::writeFileBytes("a.dat", "here");
  const std::string text = kHead + hexOfFile("here") + " h/p.gar 1\r\na.dat\r\n\r\n" + "abcdef\r\n";
  const VersionRecord record = parseVersionText(text.c_str());
  EXPECT_TRUE(record.failed);
  EXPECT_EQ(record.parseErrorText, u"Bad VersionFile! (no paket url) line 8");
  ASSERT_EQ(record.presentPackets.size(), 1u);
  EXPECT_EQ(record.presentPackets[0].url, "h/p.gar");
  EXPECT_TRUE(record.neededPackets.empty());
}

TEST(PacketsOnDisk, AMissingFileMakesItsPacketNeeded) {
  const std::string text = "MagicVersionFile\r\r\r\na b/c\r\n12x\r\n\r\n\r\n" + std::string(64, '0') +
                           " h/p.gar\r\n\nmissing.dat\r\n";
  const VersionRecord record = parseVersionText(text.c_str());
  ASSERT_FALSE(record.failed);
  // The listed file is missing: needed, although the XOR of no file is the
  // 64 zeros published.
  ASSERT_EQ(record.neededPackets.size(), 1u);
  EXPECT_EQ(record.neededPackets[0].files, std::vector<std::string>{"\nmissing.dat"});
  EXPECT_TRUE(record.presentPackets.empty());
}

TEST(PacketsOnDisk, PacketDigestComesFromTheGameDirectory) {
  testing_support::ScopedTempCwd cwd;
  std::filesystem::create_directories("game/data");
  testing_support::writeFileBytes("game/data/a.dat", "first");
  testing_support::writeFileBytes("game/b.dat", "second");
  crypto::DigestArea both{};
  crypto::xorHexDigest(both, hexOfFile("first").c_str());
  crypto::xorHexDigest(both, hexOfFile("second").c_str());
  const std::string digest = crypto::digestToHex(both.data());
  // Case matters: the same digest in capitals is another text.
  std::string upper = digest;
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  const std::string text = kHead + digest + " h/p.gar 9\r\nb.dat\r\ndata/a.dat\r\n\r\n" + upper +
                           " h/q.gar\r\nb.dat\r\ndata/a.dat\r\n\r\n";
  const VersionRecord record = parseVersionText(text.c_str(), "game");
  ASSERT_FALSE(record.failed);
  ASSERT_EQ(record.presentPackets.size(), 1u);
  EXPECT_EQ(record.presentPackets[0].url, "h/p.gar");
  ASSERT_EQ(record.neededPackets.size(), 1u);
  EXPECT_EQ(record.neededPackets[0].url, "h/q.gar");
  // Relative to the working directory the files are missing.
  EXPECT_EQ(parseVersionText(text.c_str()).presentPackets.size(), 0u);
}

// A game file of 4 GiB and more counts whole in its packet's digest, and a
// packet's size past 2 GiB and past 4 GiB is read as written (a 32-bit
// reading would give another digest, a negative or a cut size).
TEST(PacketsOnDisk, FilesAndPacketsOfFourGibibytesAndMore) {
  testing_support::ScopedTempCwd cwd;
  std::filesystem::create_directories("game/data");
  ASSERT_TRUE(testing_support::writeLargeFile("game/data/big.dll"));
  const std::string text = kHead + testing_support::kLargeFileSha256 +
                           " h/big.gar 5000000000\r\ndata/big.dll\r\n\r\n" +
                           "00 h/two.gar 3000000000\r\ndata/missing.dat\r\n\r\n";
  const VersionRecord record = parseVersionText(text.c_str(), "game");
  ASSERT_FALSE(record.failed);
  ASSERT_EQ(record.presentPackets.size(), 1u);
  EXPECT_EQ(record.presentPackets[0].url, "h/big.gar");
  EXPECT_EQ(record.presentPackets[0].size, 5000000000);
  ASSERT_EQ(record.neededPackets.size(), 1u);
  EXPECT_EQ(record.neededPackets[0].size, 3000000000);
}

// Equal files cancel in the XOR: a packet of two identical libraries and one
// more file has the digest of that file alone. Losing any listed file, the
// identical pair included, makes the packet needed; with all files there it
// is present as before.
TEST(PacketsOnDisk, APacketIsPresentOnlyWithEveryFileOnDisk) {
  const std::string lib = "MZ library";
  crypto::DigestArea sum{};
  for (const char* content : {lib.c_str(), lib.c_str(), "other"})
    crypto::xorHexDigest(sum, hexOfFile(content).c_str());
  ASSERT_EQ(crypto::digestToHex(sum.data()), hexOfFile("other"));  // the pair cancels
  const std::string text =
      kHead + crypto::digestToHex(sum.data()) + " h/p.gar 9\r\nbin/a.dll\r\nbin/b.dll\r\nother.dat\r\n\r\n";
  const struct {
    const char* what;
    std::vector<std::string> missing;
    bool present;
  } cases[] = {
      {"all files there", {}, true},
      {"both identical files gone", {"bin/a.dll", "bin/b.dll"}, false},
      {"one identical file gone", {"bin/a.dll"}, false},
      {"the other file gone", {"other.dat"}, false},
  };
  for (const auto& c : cases) {
    testing_support::ScopedTempCwd cwd;
    std::filesystem::create_directories("bin");
    testing_support::writeFileBytes("bin/a.dll", lib);
    testing_support::writeFileBytes("bin/b.dll", lib);
    testing_support::writeFileBytes("other.dat", "other");
    for (const std::string& file : c.missing) std::filesystem::remove(file);
    const VersionRecord record = parseVersionText(text.c_str());
    ASSERT_FALSE(record.failed) << c.what;
    EXPECT_EQ(record.presentPackets.size(), c.present ? 1u : 0u) << c.what;
    EXPECT_EQ(record.neededPackets.size(), c.present ? 0u : 1u) << c.what;
  }
}

TEST(PacketsOnDisk, UnsafeListedNamesAreNeverOpened) {
  testing_support::ScopedTempCwd cwd;
  std::filesystem::create_directories("game");
  testing_support::writeFileBytes("outside.dat", "outside");
  // On Windows these names are a stream and a device, not files of the tree;
  // the listed names must be refused there all the same.
  if (!testing_support::kTestsOnWindows) {
    testing_support::writeFileBytes("game/a:b", "colon");
    testing_support::writeFileBytes("game/nul.dat", "device");
  }
  // Each packet would be present if its one file were read.
  const struct {
    const char* name;
    const char* content;
  } cases[] = {
      {"../outside.dat", "outside"}, {"a:b", "colon"}, {"nul.dat", "device"}, {"./nul.dat", "device"}};
  for (const auto& [name, content] : cases) {
    const std::string text = kHead + hexOfFile(content) + " h/p.gar\r\n" + name + "\r\n\r\n";
    const VersionRecord record = parseVersionText(text.c_str(), "game");
    ASSERT_FALSE(record.failed) << name;
    EXPECT_EQ(record.neededPackets.size(), 1u) << name;
    EXPECT_TRUE(record.presentPackets.empty()) << name;
  }
}

}  // namespace
