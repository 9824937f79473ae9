#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/applog.h"
#include "app/ui_texts.h"
#include "archive/archive_reader.h"
#include "archive/scramble.h"
#include "builder/archive_writer.h"
#include "support/file_text.h"
#include "support/python_bz2.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Members = std::vector<std::pair<std::string, std::string>>;

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string toText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

void putUint32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
}

// A plain archive laid out by hand: offsets, names and terminators, the end
// of the directory, then the data.
std::string plainArchive(const Members& members) {
  std::size_t offset = 5;
  for (const auto& member : members) offset += member.first.size() + 5;
  std::string directory;
  std::string data;
  for (const auto& member : members) {
    putUint32(directory, static_cast<std::uint32_t>(offset));
    directory += member.first;
    directory += '\0';
    offset += member.second.size();
    data += member.second;
  }
  putUint32(directory, 0);
  directory += '\0';
  return directory + data;
}

// The compressed form: a declared plain size, then the bzip2 stream.
Bytes compressedArchive(const std::string& plain, std::uint32_t declaredSize) {
  unsigned int size = static_cast<unsigned int>(plain.size() + plain.size() / 100 + 600);
  Bytes out(4 + size);
  std::string input = plain;
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data() + 4), &size, input.data(),
                                     static_cast<unsigned int>(input.size()), 9, 0, 30),
            BZ_OK);
  out.resize(4 + size);
  for (int i = 0; i < 4; ++i) out[std::size_t(i)] = static_cast<unsigned char>(declaredSize >> (8 * i));
  return out;
}

Bytes compressedArchive(const std::string& plain) {
  return compressedArchive(plain, static_cast<std::uint32_t>(plain.size()));
}

struct Collected {
  Members members;
  archive::MemberWriter writer() {
    return [this](const std::string& name, unsigned char* data, std::size_t size) {
      members.emplace_back(name, std::string(reinterpret_cast<const char*>(data), size));
      return true;
    };
  }
};

// Takes a copy: extraction gives the stored archive's memory back as it goes.
bool extract(Bytes compressed, std::u16string& error, Collected& collected) {
  return archive::extractArchive(compressed.data(), compressed.size(), error, collected.writer());
}

// Runs a bz2 one-liner on in.bin, writing out.bin.
bool pythonBz2(const char* function, const std::string& input, std::string& output) {
  testing_support::writeFileBytes("in.bin", input);
  const std::string command = std::string("python3 -c \"import bz2; open('out.bin','wb').write(bz2.") +
                              function + "(open('in.bin','rb').read()))\"";
  if (std::system(command.c_str()) != 0) return false;
  output = testing_support::readFileBytes("out.bin");
  return true;
}

class BuilderArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    request_.source = "src/";
    request_.target = "out/";
    request_.tag = "T1";
    std::filesystem::create_directories("src/dir");
    std::filesystem::create_directories("out");
  }
  void TearDown() override { archive::plainArchiveSizeLimit = std::numeric_limits<std::size_t>::max(); }

  // Writes the archive out/T1_<name> of the request; reports into errors_.
  std::size_t write(const std::string& name, const std::vector<builder::FileRecord>& files) {
    return builder::writeArchive(request_, name, files, errors_);
  }

  // Writes the members into the source tree and returns their records.
  static std::vector<builder::FileRecord> sourceFiles(const Members& members) {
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
    Bytes bytes = toBytes(testing_support::readFileBytes("out/" + key));
    archive::scrambleBuffer(key, bytes.data(), bytes.size());
    return bytes;
  }

  builder::ReleaseRequest request_;  // only source, target and tag matter to the writer
  builder::Reports errors_;
  testing_support::ScopedTempCwd cwd_;
};

const Members kThreeMembers = {
    {"a.txt", "hello"},
    {"empty.bin", ""},
    {"dir/b.dat", std::string("\x00\x01\x02 binary \xff data", 17) + std::string(5000, 'z')},
};

TEST_F(BuilderArchive, WrittenArchiveHasTheExactLayout) {
  const std::size_t size = write("patch.gar", sourceFiles(kThreeMembers));
  EXPECT_EQ(builder::reportsText(errors_), u"");
  ASSERT_GT(size, 0u);
  EXPECT_EQ(size, std::filesystem::file_size("out/T1_patch.gar"));

  const Bytes compressed = descrambledArchive("T1_patch.gar");
  const std::string plain = plainArchive(kThreeMembers);
  ASSERT_GE(compressed.size(), 7u);
  std::string sizeField(compressed.begin(), compressed.begin() + 4);
  std::string expectedSize;
  putUint32(expectedSize, static_cast<std::uint32_t>(plain.size()));
  EXPECT_EQ(sizeField, expectedSize);
  EXPECT_EQ(toText(Bytes(compressed.begin() + 4, compressed.begin() + 7)), "BZh");

  if (!testing_support::pythonBz2Available()) GTEST_SKIP() << "python3 with bz2 not reachable";
  std::string decompressed;
  ASSERT_TRUE(pythonBz2("decompress", toText(Bytes(compressed.begin() + 4, compressed.end())), decompressed));
  EXPECT_EQ(decompressed, plain);
}

// Several blocks, a run across the first cut: the stored stream is, byte for
// byte, the one libbz2 gives in one call over the plain archive.
TEST_F(BuilderArchive, WrittenStreamIsLibbz2sSingleThreadedStream) {
  std::string noRuns(899981 - 40, '\0');
  for (std::size_t i = 0; i < noRuns.size(); ++i) noRuns[i] = static_cast<char>(i % 251);
  std::string text;
  while (text.size() < 1500000) text += "shader " + std::to_string(text.size() % 977) + " door\n";
  const Members members = {{"a.bin", noRuns}, {"b.bin", std::string(3000, 'r') + "x"}, {"c.txt", text}};
  ASSERT_GT(write("install_1.gar", sourceFiles(members)), 0u);
  EXPECT_EQ(builder::reportsText(errors_), u"");
  EXPECT_TRUE(descrambledArchive("T1_install_1.gar") == compressedArchive(plainArchive(members)));
}

TEST_F(BuilderArchive, WrittenArchiveUnpacksToItsMembers) {
  ASSERT_GT(write("install_1.gar", sourceFiles(kThreeMembers)), 0u);
  std::u16string error;
  Collected collected;
  EXPECT_TRUE(extract(descrambledArchive("T1_install_1.gar"), error, collected));
  EXPECT_EQ(error, u"");
  EXPECT_EQ(collected.members, kThreeMembers);
}

TEST_F(BuilderArchive, ArchiveWithoutMembersIsFivePlainBytes) {
  ASSERT_GT(write("patch.gar", {}), 0u);
  const Bytes compressed = descrambledArchive("T1_patch.gar");
  EXPECT_EQ(toText(Bytes(compressed.begin(), compressed.begin() + 4)), std::string("\x05\0\0\0", 4));
  std::u16string error;
  Collected collected;
  EXPECT_TRUE(extract(compressed, error, collected));
  EXPECT_TRUE(collected.members.empty());
}

TEST_F(BuilderArchive, ArchivesFromAnotherCompressorAreRead) {
  if (!testing_support::pythonBz2Available()) GTEST_SKIP() << "python3 with bz2 not reachable";
  const Members members = {{"x/y/z.txt", std::string(70000, 'q') + "end"}, {"last", ""}};
  const std::string plain = plainArchive(members);
  std::string stream;
  ASSERT_TRUE(pythonBz2("compress", plain, stream));
  std::string header;
  putUint32(header, static_cast<std::uint32_t>(plain.size()));
  std::u16string error;
  Collected collected;
  EXPECT_TRUE(extract(toBytes(header + stream), error, collected));
  EXPECT_EQ(collected.members, members);
}

TEST_F(BuilderArchive, WriterFailuresReportTheFileAndReturnZero) {
  const std::vector<builder::FileRecord> missing = {{"", "missing.txt", true, 3}};
  EXPECT_EQ(write("patch.gar", missing), 0u);
  EXPECT_EQ(builder::reportsText(errors_), u"File Error: could not open file 'src/missing.txt'");

  errors_.clear();
  request_.target = "no-such-directory/";
  EXPECT_EQ(write("patch.gar", sourceFiles(kThreeMembers)), 0u);
  EXPECT_EQ(builder::reportsText(errors_),
            u"File Error: could not write to archive 'no-such-directory/T1_patch.gar'");

  errors_.clear();
  request_.target = "out/";
  const std::string longName(123, 'n');
  EXPECT_EQ(write("patch.gar", sourceFiles({{longName, "x"}})), 0u);
  EXPECT_NE(builder::reportsText(errors_).find(u"longer than 122 bytes"), std::u16string::npos);
  EXPECT_GT(write("patch.gar", sourceFiles({{std::string(122, 'n'), "x"}})), 0u);
}

TEST_F(BuilderArchive, WrongKeyGivesBadMagicBytes) {
  ASSERT_GT(write("patch.gar", sourceFiles(kThreeMembers)), 0u);
  Bytes stored = toBytes(testing_support::readFileBytes("out/T1_patch.gar"));
  archive::scrambleBuffer("t1_install_1.gar", stored.data(), stored.size());
  std::u16string error;
  Collected collected;
  EXPECT_FALSE(extract(stored, error, collected));
  EXPECT_EQ(error, u"Bad Magic Bytes");

  error.clear();
  EXPECT_FALSE(extract(toBytes(std::string("\x05\0\0\0BZ", 6)), error, collected));
  EXPECT_EQ(error, u"Bad Magic Bytes");
  EXPECT_TRUE(collected.members.empty());
}

TEST_F(BuilderArchive, BadPlainSizesGiveDecompressionErrors) {
  const std::string plain = plainArchive(kThreeMembers);
  const struct {
    std::uint32_t declared;
    std::size_t limit;
    const char16_t* error;
  } cases[] = {
      {static_cast<std::uint32_t>(plain.size() - 1), std::numeric_limits<std::size_t>::max(),
       u"Decompression Error -8"},
      {0, std::numeric_limits<std::size_t>::max(), u"Decompression Error -8"},
      // A size that cannot be allocated fails like bzip2's memory error.
      {0xffffffffu, 1u << 20, u"Decompression Error -3"},
  };
  for (const auto& c : cases) {
    archive::plainArchiveSizeLimit = c.limit;
    std::u16string error;
    Collected collected;
    EXPECT_FALSE(extract(compressedArchive(plain, c.declared), error, collected)) << c.declared;
    EXPECT_EQ(error, c.error) << c.declared;
    EXPECT_TRUE(collected.members.empty());
  }
  // Cut off inside the stream.
  Bytes cut = compressedArchive(plain);
  cut.resize(cut.size() / 2);
  std::u16string error;
  Collected collected;
  EXPECT_FALSE(extract(cut, error, collected));
  EXPECT_EQ(error, u"Decompression Error -7");
}

// A stored archive of several input pieces: bzip2 is fed piece by piece and
// the pieces it has passed go back to the system. The members and the errors
// are the same as from one call over the whole stream.
TEST_F(BuilderArchive, ArchivesOfManyInputPiecesReadWholeWithTheSameErrors) {
  constexpr std::size_t kPiece = archive::kInputPiece;
  // Incompressible, so stored as large as plain: long enough that the first
  // piece lies in large pages that are given back whole.
  std::string noise(3 * kPiece + 5000, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15u;
  for (char& c : noise) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  const Members members = {{"big.bin", noise}, {"small.txt", "end"}};
  const std::string plain = plainArchive(members);

  Bytes whole = compressedArchive(plain);
  ASSERT_GT(whole.size(), 4 + 2 * kPiece);
  std::u16string error;
  archive::PlainArchive read;
  ASSERT_TRUE(archive::readArchiveReleasingInput(whole.data(), whole.size(), error, read));
  ASSERT_EQ(read.members.size(), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.data(read.members[0])), read.members[0].size),
            noise);
  EXPECT_EQ(read.members[1].name, "small.txt");
  if (!testing_support::kTestsOnWindows) {
    // The first piece went back: its pages read as zeros here.
    const auto first = whole.begin() + 4;
    const auto zero = std::count(first + 4096, first + kPiece - 4096, 0);
    EXPECT_EQ(zero, static_cast<std::ptrdiff_t>(kPiece - 2 * 4096));
  }

  const struct {
    std::uint32_t declared;
    std::size_t keep;  // bytes of the stored archive kept
    const char16_t* error;
  } cases[] = {
      {static_cast<std::uint32_t>(plain.size() - 1), 0, u"Decompression Error -8"},  // no room for the end
      {static_cast<std::uint32_t>(plain.size()), 4 + kPiece, u"Decompression Error -7"},  // at a piece's end
      {static_cast<std::uint32_t>(plain.size()), 4 + kPiece + kPiece / 2,
       u"Decompression Error -7"},  // inside one
  };
  const Bytes compressed = compressedArchive(plain);
  for (const auto& c : cases) {
    Bytes stored = compressed;
    for (int i = 0; i < 4; ++i) stored[std::size_t(i)] = static_cast<unsigned char>(c.declared >> (8 * i));
    if (c.keep > 0) stored.resize(c.keep);
    // bzip2's own one-call decompression agrees with the table.
    std::vector<char> out(c.declared);
    unsigned int produced = c.declared;
    std::vector<char> stream(stored.begin() + 4, stored.end());
    EXPECT_EQ(u"Decompression Error " +
                  app::widen(std::to_string(
                                 BZ2_bzBuffToBuffDecompress(out.data(), &produced, stream.data(),
                                                            static_cast<unsigned int>(stream.size()), 0, 0))
                                 .c_str()),
              c.error);
    std::u16string kept;
    archive::PlainArchive ignored;
    EXPECT_FALSE(archive::readArchive(stored.data(), stored.size(), kept, ignored));
    EXPECT_EQ(kept, c.error) << c.keep;
    std::u16string released;
    EXPECT_FALSE(archive::readArchiveReleasingInput(stored.data(), stored.size(), released, ignored));
    EXPECT_EQ(released, c.error) << c.keep;
  }
}

TEST_F(BuilderArchive, BrokenDirectoriesGiveBadArchiveHeader) {
  std::string beyond = plainArchive({{"a", "xy"}});
  beyond[0] = 100;  // first data beyond the end
  std::string backwards = plainArchive({{"a", "xy"}, {"b", "z"}});
  backwards[7] = 3;  // second member starts before the first
  std::string unterminated;
  putUint32(unterminated, 50);
  unterminated += "name-without-end";
  std::string noEndEntry;
  putUint32(noEndEntry, 6);
  noEndEntry += "a";
  noEndEntry += '\0';
  for (const std::string& plain : {beyond, backwards, unterminated, noEndEntry}) {
    std::u16string error;
    Collected collected;
    EXPECT_FALSE(extract(compressedArchive(plain), error, collected));
    EXPECT_EQ(error, u"Bad Archive Header");
    EXPECT_TRUE(collected.members.empty()) << "nothing is written before the whole directory is read";
  }
}

TEST_F(BuilderArchive, AFailingWriterStopsWithTheMemberName) {
  std::u16string error;
  Members written;
  auto writer = [&](const std::string& name, unsigned char* data, std::size_t size) {
    if (name == "empty.bin") return false;
    written.emplace_back(name, std::string(reinterpret_cast<const char*>(data), size));
    return true;
  };
  Bytes compressed = compressedArchive(plainArchive(kThreeMembers));
  EXPECT_FALSE(archive::extractArchive(compressed.data(), compressed.size(), error, writer));
  EXPECT_EQ(error, app::uiTexts[app::TEXT_FAIL_FILE_UPDATE] + u"\nempty.bin");
  EXPECT_EQ(written, Members({kThreeMembers[0]}));
}

}  // namespace
