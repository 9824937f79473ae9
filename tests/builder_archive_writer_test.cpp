// The packet archive writer: the exact plain archive and the stream libbz2
// gives it, what it reports when a file or the target fails, and its
// archives read back by the archive reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "builder/archive_writer.h"
#include "formats/archive_reader.h"
#include "formats/packet_archive.h"
#include "support/file_text.h"
#include "support/hand_made_archive.h"
#include "support/python_bz2.h"
#include "support/temp_dir.h"

namespace {

using namespace testing_support;
using Bytes = ArchiveBytes;
using Members = ArchiveMembers;

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string toText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Lowest byte first, whatever the machine's own order: 5 becomes 05 00 00 00.
void putUint32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
}

// Runs a bz2 one-liner on in.bin, writing out.bin.
bool pythonBz2(const char* function, const std::string& input, std::string& output) {
  // The function's name is pasted into the command as it stands, so pass a plain bz2 function name
  // such as "decompress". Both files lie in the current directory, and the output is left
  // untouched when the command fails.
  testing_support::writeFileBytes("in.bin", input);
  const std::string command = std::string("python3 -c \"import bz2; open('out.bin','wb').write(bz2.") +
                              function + "(open('in.bin','rb').read()))\"";
  if (std::system(command.c_str()) != 0) return false;
  output = testing_support::readFileBytes("out.bin");
  return true;
}

// Gives each test a source tree and a target directory of its own. cwd_ is built with the fixture,
// before SetUp runs, so the relative paths made there land in the temporary directory.
class BuilderArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    // The closing slashes are needed: a name is appended to these directly, as the expected error
    // texts show.
    request_.source = "src/";
    request_.target = "out/";
    request_.tag = "T1";
    std::filesystem::create_directories("src/dir");
    std::filesystem::create_directories("out");
  }
  // Writes the archive out/T1_<name> of the request; reports into errors_.
  std::size_t write(const std::string& name, const std::vector<builder::FileRecord>& files) {
    return builder::writeArchive(request_, name, files, errors_);
  }

  // Writes the members into the source tree and returns their records.
  static std::vector<builder::FileRecord> sourceFiles(const Members& members) {
    // The records keep the order of the members, which is the order the archive is expected to
    // have. Their sizes are those of the files just written.
    std::vector<builder::FileRecord> records;
    for (const auto& member : members) {
      testing_support::writeFileBytes("src/" + member.first, member.second);
      records.push_back(
          builder::FileRecord{"", member.first, true, static_cast<std::uint32_t>(member.second.size())});
    }
    return records;
  }

  // The stored archive file, descrambled with its name.
  static Bytes descrambledArchive(const std::string& key) {
    // The key is the stored file's name with its tag, T1_patch.gar and not patch.gar. Scrambling
    // is its own inverse, so the same call that scrambles an archive restores it.
    Bytes bytes = toBytes(testing_support::readFileBytes("out/" + key));
    formats::scrambleArchive(key, bytes.data(), bytes.size());
    return bytes;
  }

  builder::ReleaseRequest request_;  // only source, target and tag matter to the writer
  builder::Reports errors_;
  testing_support::ScopedTempCwd cwd_;
};

TEST_F(BuilderArchive, WrittenArchiveHasTheExactLayout) {
  const std::size_t size = write("patch.gar", sourceFiles(kThreeMembers));
  EXPECT_EQ(builder::reportsText(errors_), u"");
  ASSERT_GT(size, 0u);
  // The returned size is that of the file on disk, size field included.
  EXPECT_EQ(size, std::filesystem::file_size("out/T1_patch.gar"));

  const Bytes compressed = descrambledArchive("T1_patch.gar");
  const std::string plain = plainArchive(kThreeMembers);
  // Four bytes of size and the three of "BZh" are read below, so a shorter file has to stop the
  // test here.
  ASSERT_GE(compressed.size(), 7u);
  // The field holds the length of the archive before compression, lowest byte first.
  std::string sizeField(compressed.begin(), compressed.begin() + 4);
  std::string expectedSize;
  putUint32(expectedSize, static_cast<std::uint32_t>(plain.size()));
  EXPECT_EQ(sizeField, expectedSize);
  EXPECT_EQ(toText(Bytes(compressed.begin() + 4, compressed.begin() + 7)), "BZh");

  // This comes after the layout checks, so those still run where Python is absent.
  if (!testing_support::pythonBz2Available()) GTEST_SKIP() << "python3 with bz2 not reachable";
  std::string decompressed;
  // The bzip2 stream starts behind the size field, at byte 4.
  ASSERT_TRUE(pythonBz2("decompress", toText(Bytes(compressed.begin() + 4, compressed.end())), decompressed));
  EXPECT_EQ(decompressed, plain);
}

// Several blocks, a run across the first cut: the stored stream is, byte for
// byte, the one libbz2 gives in one call over the plain archive.
TEST_F(BuilderArchive, WrittenStreamIsLibbz2sSingleThreadedStream) {
  // 899981 is what a level 9 block holds. Stopping 40 bytes short leaves room for the archive's
  // own bytes between the two files, so that the run in b.bin meets the cut. Its 3000 equal bytes
  // are coded as 12 pieces of at most 255, which take 60 block bytes.
  std::string noRuns(899981 - 40, '\0');
  for (std::size_t i = 0; i < noRuns.size(); ++i) noRuns[i] = static_cast<char>(i % 251);
  std::string text;
  while (text.size() < 1500000) text += "shader " + std::to_string(text.size() % 977) + " door\n";
  const Members members = {{"a.bin", noRuns}, {"b.bin", std::string(3000, 'r') + "x"}, {"c.txt", text}};
  ASSERT_GT(write("install_1.gar", sourceFiles(members)), 0u);
  EXPECT_EQ(builder::reportsText(errors_), u"");
  // Compared as a whole, size field and stream together, with EXPECT_TRUE so that a failure does
  // not print the bytes.
  EXPECT_TRUE(descrambledArchive("T1_install_1.gar") == compressedArchive(plainArchive(members)));
}

// The way back: what the writer stores must come out of the reader with the same names, contents
// and order, and without an error text.
TEST_F(BuilderArchive, WrittenArchiveUnpacksToItsMembers) {
  ASSERT_GT(write("install_1.gar", sourceFiles(kThreeMembers)), 0u);
  std::u16string error;
  CollectedMembers collected;
  EXPECT_TRUE(extractCollected(descrambledArchive("T1_install_1.gar"), error, collected));
  EXPECT_EQ(error, u"");
  EXPECT_EQ(collected.members, kThreeMembers);
}

TEST_F(BuilderArchive, ArchiveWithoutMembersIsFivePlainBytes) {
  ASSERT_GT(write("patch.gar", {}), 0u);
  const Bytes compressed = descrambledArchive("T1_patch.gar");
  // The explicit length is needed because the literal contains zero bytes; without it the string
  // would end after the first byte.
  EXPECT_EQ(toText(Bytes(compressed.begin(), compressed.begin() + 4)), std::string("\x05\0\0\0", 4));
  std::u16string error;
  CollectedMembers collected;
  // An archive with nothing in it is still a valid one to the reader, not an error.
  EXPECT_TRUE(extractCollected(compressed, error, collected));
  EXPECT_TRUE(collected.members.empty());
}

// Three failures in turn: a source file that is not there, a target directory that is not there,
// and a name that is too long. Each must return 0 and leave a report.
TEST_F(BuilderArchive, WriterFailuresReportTheFileAndReturnZero) {
  // The record claims a file of 3 bytes that was not written to the source tree.
  const std::vector<builder::FileRecord> missing = {{"", "missing.txt", true, 3}};
  EXPECT_EQ(write("patch.gar", missing), 0u);
  EXPECT_EQ(builder::reportsText(errors_), u"File Error: could not open file 'src/missing.txt'");

  // Reports add up in errors_, so they are cleared before the next failure is compared with its
  // exact text.
  errors_.clear();
  request_.target = "no-such-directory/";
  EXPECT_EQ(write("patch.gar", sourceFiles(kThreeMembers)), 0u);
  EXPECT_EQ(builder::reportsText(errors_),
            u"File Error: could not write to archive 'no-such-directory/T1_patch.gar'");

  errors_.clear();
  // The target is valid again, so the name is all that can fail now.
  request_.target = "out/";
  // One byte over the limit; the last line shows that 122 bytes are still accepted.
  const std::string longName(123, 'n');
  EXPECT_EQ(write("patch.gar", sourceFiles({{longName, "x"}})), 0u);
  EXPECT_NE(builder::reportsText(errors_).find(u"longer than 122 bytes"), std::u16string::npos);
  EXPECT_GT(write("patch.gar", sourceFiles({{std::string(122, 'n'), "x"}})), 0u);
}

}  // namespace
