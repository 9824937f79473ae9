// The version file's reader and the lines the release builder writes: every
// error message with its line number, the line rules, the packets in file
// order, and what the writer's lines read back as. Nothing here reads a game
// file (engine_packets_on_disk_test sorts packets by the disk).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/version_binding.h"
#include "formats/version_file.h"
#include "support/version_text.h"

using namespace formats;

namespace {

using testing_support::kHead;

VersionRecord read(const std::string& text, std::vector<PacketEntry>& packets) {
  return readVersionText(text.c_str(), packets);
}

TEST(FormatsVersionFile, ReadsTheHeadAndThePacketsInFileOrder) {
  const std::string text = kHead + std::string(64, 'e') +
                           " host/p/patch.gar 1234 extra\r\npresent.dat\r\n\r\n" + std::string(64, 'f') +
                           "   host/p/install_1.gar\r\nmissing one.dat\r\nsub/x.dat\r\n\r\n";
  std::vector<PacketEntry> packets;
  const VersionRecord record = read(text, packets);
  ASSERT_FALSE(record.failed) << std::string(record.parseErrorText.begin(), record.parseErrorText.end());
  EXPECT_EQ(record.updaterDigest, "0123abcd");
  EXPECT_EQ(record.updaterUrl, "host:80/files/updater.exe");
  EXPECT_EQ(record.updaterFileName, "updater.exe");
  EXPECT_EQ(record.updateNumber, 3);
  EXPECT_EQ(record.previousVersionName, "version.2.txt.bin");
  EXPECT_TRUE(record.neededPackets.empty());
  EXPECT_TRUE(record.presentPackets.empty());

  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].digest, std::string(64, 'e'));
  EXPECT_EQ(packets[0].url, "host/p/patch.gar");
  EXPECT_EQ(packets[0].size, 1234);
  EXPECT_EQ(packets[0].archiveDigest, "extra");  // the fourth token, as written
  EXPECT_EQ(packets[0].index, 0);
  EXPECT_EQ(packets[0].files, std::vector<std::string>{"present.dat"});
  EXPECT_EQ(packets[1].digest, std::string(64, 'f'));
  EXPECT_EQ(packets[1].url, "host/p/install_1.gar");
  EXPECT_EQ(packets[1].size, 0);  // no third token
  EXPECT_EQ(packets[1].archiveDigest, "");
  EXPECT_EQ(packets[1].index, 1);
  EXPECT_EQ(packets[1].files, (std::vector<std::string>{"missing one.dat", "sub/x.dat"}));

  int number = 0;
  ASSERT_TRUE(readUpdateNumber(text.c_str(), number));
  EXPECT_EQ(number, 3);
}

TEST(FormatsVersionFile, EveryErrorNamesItsLine) {
  const std::string packet = std::string(64, '0') + " host/p/patch.gar 1\r\n";
  const struct {
    std::string text;
    const char16_t* message;
    bool numbered;  // lines 0 to 2 hold an update number
  } cases[] = {
      {"", u"Bad VersionFile! (short file) line 0", false},
      {"MagicVersionFile\r\na b/c\r\n1", u"Bad VersionFile! (short file) line 3", true},
      {"MagicVersionFile\r\na b/c\r\n1\r\n", u"Bad VersionFile! (short file) line 4",
       true},  // CR LF ends in an empty line
      {"MagicVersionFile \r\n" + kHead.substr(18), u"Bad VersionFile! (no magic) line 0", false},
      {"xMagicVersionFile\r\n" + kHead.substr(18), u"Bad VersionFile! (no magic) line 0", false},
      {"MagicVersionFile\na b/c\n1\n\n\n", u"Bad VersionFile! (no magic) line 0",
       false},  // LF-only line ends
      {"MagicVersionFile\r\nnoblank/x\r\n1\r\n\r\n\r\n", u"Bad VersionFile! (no space) line 1", false},
      {"MagicVersionFile\r\n abc host/x\r\n1\r\n\r\n\r\n", u"Bad VersionFile! (no space) line 1", false},
      {"MagicVersionFile\r\nabc host:80\r\n1\r\n\r\n\r\n", u"Bad VersionFile! (no slash) line 1", true},
      {"MagicVersionFile\r\nabc host/x\r\nv1\r\n\r\n\r\n", u"Bad VersionFile! (update number) line 2", false},
      {"MagicVersionFile\r\nabc host/x\r\n\r\n\r\n\r\n", u"Bad VersionFile! (update number) line 2", false},
      {kHead + "   \r\n", u"Bad VersionFile! (no paket hash) line 5", true},
      {kHead + packet + "a.dat\r\n\r\n" + "abcdef\r\n", u"Bad VersionFile! (no paket url) line 8", true},
      {kHead + packet + "a.dat", u"Bad VersionFile! (end of file) line 7", true},
      {kHead + packet + "a.dat\r", u"Bad VersionFile! (end of file) line 7", true},
  };
  for (const auto& c : cases) {
    std::vector<PacketEntry> packets;
    const VersionRecord record = read(c.text, packets);
    EXPECT_TRUE(record.failed) << c.text;
    EXPECT_EQ(record.parseErrorText, c.message) << c.text;
    // The update number alone is read as the reader reads lines 0 to 2.
    int number = -1;
    EXPECT_EQ(readUpdateNumber(c.text.c_str(), number), c.numbered) << c.text;
  }
  // The packets closed before the error are kept, in file order.
  std::vector<PacketEntry> packets;
  read(kHead + packet + "a.dat\r\n\r\n" + "abcdef\r\n", packets);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].files, std::vector<std::string>{"a.dat"});
}

TEST(FormatsVersionFile, LineRules) {
  // Runs of CRs separate once; an LF is dropped only at the start of a line;
  // update numbers are their leading digits; a final CR LF closes the packet.
  const std::string text = "MagicVersionFile\r\r\r\na b/c\r\n12x\r\n\r\n\r\n" + std::string(64, '0') +
                           " h/p.gar\r\n\nmissing.dat\r\n";
  std::vector<PacketEntry> packets;
  const VersionRecord record = read(text, packets);
  ASSERT_FALSE(record.failed);
  EXPECT_EQ(record.updateNumber, 12);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].files, std::vector<std::string>{"\nmissing.dat"});

  // Empty lines between blocks are skipped; the text ends at its first 0 byte.
  const std::string twoBlocks = kHead + "\r\n\r\n" + std::string(64, '1') + " h/a.gar\r\nx\r\n\r\n\r\n" +
                                std::string(64, '2') + " h/b.gar\r\ny\r\n\r\n";
  std::string withZero = twoBlocks + std::string(1, '\0') + "trailing noise";
  const VersionRecord two = read(withZero, packets);
  ASSERT_FALSE(two.failed);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1].index, 1);
  EXPECT_EQ(packets[1].files, std::vector<std::string>{"y"});
}

// What the release builder writes reads back as it was written: the header
// lines of a first and a later release, and packet blocks with and without
// the archive's digest (a size past 4 GiB as written).
TEST(FormatsVersionFile, WrittenLinesReadBackAsWritten) {
  const std::string record = binding::makeRecordLine("E.W", "", "");
  const std::string lines01 = "MagicVersionFile\r\nabc host/u/updater.exe\r\n";
  const std::string first = lines01 + versionHeaderLines(0, "", record);
  EXPECT_EQ(first, lines01 + "0\r\n\r\n" + record + "\r\n");
  const std::string later =
      lines01 + versionHeaderLines(8, "version.E.W.7.txt.enc", "") +
      packetBlockText("aa", "host/p/R_patch.gar", 5000000000, {"a b.txt", "c"}, std::string(64, 'd')) +
      packetBlockText("bb", "host/p/R_install_1.gar", 0, {}, "");
  EXPECT_EQ(later.substr(lines01.size()),
            "8\r\nversion.E.W.7.txt.enc\r\n\r\n"
            "aa host/p/R_patch.gar 5000000000 " +
                std::string(64, 'd') + "\r\na b.txt\r\nc\r\n\r\nbb host/p/R_install_1.gar 0\r\n\r\n");

  std::vector<PacketEntry> packets;
  const VersionRecord firstRecord = read(first, packets);
  ASSERT_FALSE(firstRecord.failed);
  EXPECT_EQ(firstRecord.updateNumber, 0);
  EXPECT_EQ(firstRecord.previousVersionName, "");
  EXPECT_TRUE(packets.empty());

  const VersionRecord laterRecord = read(later, packets);
  ASSERT_FALSE(laterRecord.failed);
  EXPECT_EQ(laterRecord.updateNumber, 8);
  EXPECT_EQ(laterRecord.previousVersionName, "version.E.W.7.txt.enc");
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].size, 5000000000);
  EXPECT_EQ(packets[0].archiveDigest, std::string(64, 'd'));
  EXPECT_EQ(packets[0].files, (std::vector<std::string>{"a b.txt", "c"}));
  EXPECT_EQ(packets[1].url, "host/p/R_install_1.gar");
  EXPECT_TRUE(packets[1].files.empty());
}

}  // namespace
