// The packet archive reader: archives of any bzip2 compressor, the envelope's
// refusals (a wrong key, plain sizes that do not fit the stream, a size
// nothing vouches for), a stored archive fed to bzip2 in pieces and given
// back, and a writer that fails. The layouts of the directory are
// formats_archive_layout_test's.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/applog.h"
#include "app/ui_texts.h"
#include "formats/archive_reader.h"
#include "formats/packet_archive.h"
#include "support/hand_made_archive.h"
#include "support/python_bz2.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

using namespace testing_support;
using Bytes = ArchiveBytes;
using Members = ArchiveMembers;

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

class ArchiveReader : public ::testing::Test {
 protected:
  void TearDown() override { formats::plainArchiveSizeLimit = savedLimit_; }

  const std::size_t savedLimit_ = formats::plainArchiveSizeLimit;
  testing_support::ScopedTempCwd cwd_;
};

TEST_F(ArchiveReader, ArchivesFromAnotherCompressorAreRead) {
  if (!testing_support::pythonBz2Available()) GTEST_SKIP() << "python3 with bz2 not reachable";
  const Members members = {{"x/y/z.txt", std::string(70000, 'q') + "end"}, {"last", ""}};
  const std::string plain = plainArchive(members);
  const std::string stream = testing_support::pythonBz2Compress(plain);
  ASSERT_FALSE(stream.empty());
  Bytes stored = compressedArchive(plain);
  stored.resize(formats::kPlainSizeBytes);
  stored.insert(stored.end(), stream.begin(), stream.end());
  std::u16string error;
  CollectedMembers collected;
  EXPECT_TRUE(extractCollected(stored, error, collected));
  EXPECT_EQ(collected.members, members);
}

TEST_F(ArchiveReader, WrongKeyGivesBadMagicBytes) {
  Bytes stored = compressedArchive(plainArchive(kThreeMembers));
  formats::scrambleArchive("T1_patch.gar", stored.data(), stored.size());
  formats::scrambleArchive("t1_install_1.gar", stored.data(), stored.size());
  std::u16string error;
  CollectedMembers collected;
  EXPECT_FALSE(extractCollected(stored, error, collected));
  EXPECT_EQ(error, u"Bad Magic Bytes");

  // The key is the file name, whatever its case or separators.
  formats::scrambleArchive("T1_INSTALL_1.GAR", stored.data(), stored.size());
  formats::scrambleArchive("t1_patch.gar", stored.data(), stored.size());
  error.clear();
  EXPECT_TRUE(extractCollected(stored, error, collected));
  EXPECT_EQ(collected.members, kThreeMembers);

  error.clear();
  collected.members.clear();
  EXPECT_FALSE(extractCollected(toBytes(std::string("\x05\0\0\0BZ", 6)), error, collected));
  EXPECT_EQ(error, u"Bad Magic Bytes");
  EXPECT_TRUE(collected.members.empty());
}

TEST_F(ArchiveReader, BadPlainSizesGiveDecompressionErrors) {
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
    formats::plainArchiveSizeLimit = c.limit;
    std::u16string error;
    CollectedMembers collected;
    EXPECT_FALSE(extractCollected(compressedArchive(plain, c.declared), error, collected)) << c.declared;
    EXPECT_EQ(error, c.error) << c.declared;
    EXPECT_TRUE(collected.members.empty());
  }
  // Cut off inside the stream.
  Bytes cut = compressedArchive(plain);
  cut.resize(cut.size() / 2);
  std::u16string error;
  CollectedMembers collected;
  EXPECT_FALSE(extractCollected(cut, error, collected));
  EXPECT_EQ(error, u"Decompression Error -7");
}

// A stored archive of several input pieces: bzip2 is fed piece by piece and
// the pieces it has passed go back to the system. The members and the errors
// are the same as from one call over the whole stream.
TEST_F(ArchiveReader, ArchivesOfManyInputPiecesReadWholeWithTheSameErrors) {
  constexpr std::size_t kPiece = formats::kInputPiece;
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
  formats::PlainArchive read;
  ASSERT_TRUE(formats::readArchiveReleasingInput(whole.data(), whole.size(), error, read));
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
    formats::PlainArchive ignored;
    EXPECT_FALSE(formats::readArchive(stored.data(), stored.size(), kept, ignored));
    EXPECT_EQ(kept, c.error) << c.keep;
    std::u16string released;
    EXPECT_FALSE(formats::readArchiveReleasingInput(stored.data(), stored.size(), released, ignored));
    EXPECT_EQ(released, c.error) << c.keep;
  }
}

TEST_F(ArchiveReader, AFailingWriterStopsWithTheMemberName) {
  std::u16string error;
  Members written;
  auto writer = [&](const std::string& name, unsigned char* data, std::size_t size) {
    if (name == "empty.bin") return false;
    written.emplace_back(name, std::string(reinterpret_cast<const char*>(data), size));
    return true;
  };
  Bytes compressed = compressedArchive(plainArchive(kThreeMembers));
  EXPECT_FALSE(formats::extractArchive(compressed.data(), compressed.size(), error, writer));
  EXPECT_EQ(error, app::uiTexts[app::TEXT_FAIL_FILE_UPDATE] + u"\nempty.bin");
  EXPECT_EQ(written, Members({kThreeMembers[0]}));
}

}  // namespace
