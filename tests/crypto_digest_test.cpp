// File and buffer digests: published vectors, the openssl oracle on files of
// awkward sizes, the textual forms and the packet digest.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "crypto/file_digests.h"
#include "crypto/sha256.h"
#include "support/crypto_openssl.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

using crypto::Sha256Path;

// The one-call digest that the piecewise and file tests compare against. The length is passed
// explicitly, so zero bytes inside the string are hashed like the others.
std::string sha256Hex(const std::string& bytes) {
  const crypto::DigestArea area = crypto::sha256OfBuffer(bytes.data(), bytes.size());
  return crypto::digestToHex(area.data());
}

std::string md5Hex(const std::string& bytes) {
  std::uint8_t digest[16];
  crypto::md5OfBuffer(bytes.data(), bytes.size(), digest);
  return crypto::bytesToHex(digest, 16);
}

// std::mt19937 gives the same sequence everywhere, so a size and seed name the same bytes on every
// platform and a failing case can be repeated. Only the low eight bits of each draw are kept.
std::string patternBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = char(random() & 0xFF);
  return bytes;
}

std::string pathName(const ::testing::TestParamInfo<Sha256Path>& param) {
  return param.param == Sha256Path::Portable ? "Portable" : "ShaExtensions";
}

// Every SHA-256 test runs on each block function this processor can run.
class Sha256PathTest : public ::testing::TestWithParam<Sha256Path> {
 protected:
  // The selected block function is shared by the whole process, so the earlier choice is saved
  // before it is changed. A skip here keeps the test body from running, but TearDown still runs
  // and puts the choice back.
  void SetUp() override {
    previous_ = crypto::sha256ActivePath();
    if (!crypto::selectSha256Path(GetParam())) GTEST_SKIP() << "no SHA extensions on this processor";
  }
  void TearDown() override { crypto::selectSha256Path(previous_); }

 private:
  Sha256Path previous_ = Sha256Path::Portable;
};

INSTANTIATE_TEST_SUITE_P(Paths, Sha256PathTest,
                         ::testing::Values(Sha256Path::Portable, Sha256Path::ShaExtensions), pathName);

TEST(Md5Test, Rfc1321Vectors) {
  const struct {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(md5Hex(c.message), c.digest) << '"' << c.message << '"';
}

TEST_P(Sha256PathTest, Fips180Vectors) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // This message is 56 bytes long. With the 0x80 marker and the eight length bytes it needs 65, so
  // the padding spills into a second block.
  EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // One million bytes are exactly 15625 blocks of 64, so the padding must form a block of its own.
  EXPECT_EQ(sha256Hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_P(Sha256PathTest, FeedingInPiecesEqualsOneCall) {
  const std::string bytes = patternBytes(1000, 7);
  // Sizes just below, at and above the 64-byte block leave the internal buffer partly filled at
  // changing positions; 64 feeds whole blocks until the last 40 bytes.
  for (std::size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 127u}) {
    crypto::Sha256 sha;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      // The last piece is cut to what is left: with pieces of 127, seven make 889 bytes and the
      // eighth holds 111.
      sha.update(bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    std::uint8_t digest[32];
    sha.finish(digest);
    EXPECT_EQ(crypto::digestToHex(digest), sha256Hex(bytes)) << "pieces of " << piece;
  }
}

TEST(Sha256PathsTest, BlockFunctionsAgreeOnEveryLength) {
  // This test stands outside the parameterised fixture and calls the extension code directly, so
  // it needs its own check; the instructions would fault on a processor without them.
  if (!crypto::sha256ExtensionsAvailable()) GTEST_SKIP() << "no SHA extensions on this processor";
  std::mt19937 random(11);
  for (int round = 0; round < 200; ++round) {
    const std::size_t blocks = 1 + random() % 9;
    const std::string data = patternBytes(64 * blocks, unsigned(round));
    std::uint32_t portable[8], extensions[8];
    // One draw fills the same word of both states. Starting from random words instead of the
    // standard initial value checks the block functions for arbitrary states, as they occur in the
    // middle of a message.
    for (int i = 0; i < 8; ++i) portable[i] = extensions[i] = std::uint32_t(random());
    crypto::sha256BlocksPortable(portable, reinterpret_cast<const std::uint8_t*>(data.data()), blocks);
    crypto::sha256BlocksShaExtensions(extensions, reinterpret_cast<const std::uint8_t*>(data.data()), blocks);
    // Vectors compare by content, where the bare arrays would compare as pointers. ASSERT ends the
    // test at the first round that differs.
    ASSERT_EQ(std::vector<std::uint32_t>(portable, portable + 8),
              std::vector<std::uint32_t>(extensions, extensions + 8))
        << "round " << round;
  }
}

// Inherits the choice of block function and adds a temporary working directory, which is why the
// tests below can use bare relative names. cwd_ is built before SetUp and destroyed after
// TearDown.
class FileDigestTest : public Sha256PathTest {
 protected:
  testing_support::ScopedTempCwd cwd_;
};

// googletest instantiates by fixture class, so the instantiation for Sha256PathTest does not reach
// this derived one.
INSTANTIATE_TEST_SUITE_P(Paths, FileDigestTest,
                         ::testing::Values(Sha256Path::Portable, Sha256Path::ShaExtensions), pathName);

// With 55 bytes the marker and length just fill one block (55 + 1 + 8 = 64), and with 56 they need
// another. The last size, 3145745 bytes, ends 17 bytes into a block.
const std::size_t kAwkwardSizes[] = {0, 1, 55, 56, 63, 64, 4095, 4096, 4097, 8192, 3 * 1024 * 1024 + 17};

TEST_P(FileDigestTest, FilesDigestLikeTheirBytes) {
  for (std::size_t size : kAwkwardSizes) {
    const std::string bytes = patternBytes(size, unsigned(size));
    testing_support::writeFileBytes("file.bin", bytes);
    EXPECT_EQ(crypto::digestToHex(crypto::sha256OfFile("file.bin")), sha256Hex(bytes)) << size;
    EXPECT_EQ(crypto::md5HexOfFile("file.bin"), md5Hex(bytes)) << size;
  }
}

// The test above compares the library with itself, so an error common to the file and buffer code
// would pass there. Here the expected value comes from a separate implementation.
TEST_P(FileDigestTest, FilesMatchTheOpensslOracle) {
  if (!testing_support::opensslAvailable()) GTEST_SKIP() << "openssl cannot be run here";
  for (std::size_t size : kAwkwardSizes) {
    testing_support::writeFileBytes("file.bin", patternBytes(size, unsigned(size) + 1));
    EXPECT_EQ(crypto::digestToHex(crypto::sha256OfFile("file.bin")),
              testing_support::opensslFileDigest("sha256", "file.bin"))
        << size;
    EXPECT_EQ(crypto::md5HexOfFile("file.bin"), testing_support::opensslFileDigest("md5", "file.bin"))
        << size;
  }
}

TEST_P(FileDigestTest, EmptyFileIsTheEmptyMessage) {
  testing_support::writeFileBytes("empty", "");
  EXPECT_EQ(crypto::digestToHex(crypto::sha256OfFile("empty")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypto::md5HexOfFile("empty"), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_P(FileDigestTest, MissingFileHasNoDigest) {
  EXPECT_FALSE(crypto::sha256OfFile("missing.bin").has_value());
  // A file that cannot be opened becomes the single digit "0", which cannot be confused with the
  // 64 zeros of a failed read. The MD5 function returns an empty string instead.
  EXPECT_EQ(crypto::digestToHex(crypto::sha256OfFile("missing.bin")), "0");
  EXPECT_EQ(crypto::digestToHex(static_cast<const std::uint8_t*>(nullptr)), "0");
  EXPECT_EQ(crypto::md5HexOfFile("missing.bin"), "");
}

TEST_P(FileDigestTest, ReadErrorGivesZeroDigest) {
  // A directory opens for reading on some systems and then fails to read.
  std::filesystem::create_directory("dir");
  // Three outcomes must stay apart: no value when the file was not opened, an all-zero digest when
  // reading failed, and a real digest otherwise.
  const std::optional<crypto::DigestArea> digest = crypto::sha256OfFile("dir");
  if (!digest) GTEST_SKIP() << "this system does not open directories as files";
  EXPECT_EQ(crypto::digestToHex(digest), std::string(64, '0'));
  EXPECT_EQ(crypto::md5HexOfFile("dir"), std::string(32, '0'));
}

TEST_P(FileDigestTest, PacketDigestIsOrderFreeXorOfFiles) {
  testing_support::writeFileBytes("a", "alpha");
  testing_support::writeFileBytes("b", patternBytes(5000, 3));
  testing_support::writeFileBytes("c", "");
  const std::string zeros(64, '0');

  EXPECT_EQ(crypto::digestToHex(crypto::computePacketDigest({}).data()), zeros);
  EXPECT_EQ(crypto::digestToHex(crypto::computePacketDigest({"x", "y"}).data()), zeros);
  // The digest is the XOR of the file digests, starting from zero, so the same file listed twice
  // cancels itself out.
  EXPECT_EQ(crypto::digestToHex(crypto::computePacketDigest({"a", "a"}).data()), zeros);
  // A missing file is left out.
  EXPECT_EQ(crypto::digestToHex(crypto::computePacketDigest({"missing", "a"}).data()),
            crypto::digestToHex(crypto::sha256OfFile("a")));

  // The empty file "c" still takes part, since the SHA-256 of no bytes is not zero.
  const std::string abc = crypto::digestToHex(crypto::computePacketDigest({"a", "b", "c"}).data());
  EXPECT_EQ(crypto::digestToHex(crypto::computePacketDigest({"c", "a", "b"}).data()), abc);
  EXPECT_NE(abc, zeros);

  crypto::DigestArea accumulator{};
  for (const char* name : {"b", "c", "a"}) {
    crypto::xorHexDigest(accumulator, crypto::digestToHex(crypto::sha256OfFile(name)).c_str());
  }
  // Builds the same value from hex texts in another order. The comparison covers the whole area,
  // including the bytes behind the 32 of the digest.
  EXPECT_EQ(accumulator, crypto::computePacketDigest({"a", "b", "c"}));
}

// Many files shared out among threads, read in pieces of every awkward size:
// each result is the file's own digest in its own slot, whatever the thread
// count; a missing file is not opened, a directory (where it opens) fails.
TEST_P(FileDigestTest, ManyFilesOnSeveralThreadsDigestLikeEachAlone) {
  std::vector<std::string> paths, expected;
  for (std::size_t size : kAwkwardSizes) {
    for (unsigned copy = 0; copy < 2; ++copy) {
      // The two copies get neighbouring seeds, such as 110 and 111 for size 55, so that non-empty
      // files of one size differ and a result put into the wrong slot shows.
      const std::string bytes = patternBytes(size, unsigned(size) * 2 + copy);
      paths.push_back("f" + std::to_string(size) + "_" + std::to_string(copy));
      testing_support::writeFileBytes(paths.back(), bytes);
      expected.push_back(sha256Hex(bytes));
    }
  }
  paths.push_back("missing.bin");
  paths.push_back(paths.front());  // a path given twice is digested twice
  expected.push_back(expected.front());
  std::filesystem::create_directory("dir");
  paths.push_back("dir");
  // Counted from the end, so the order of the three pushes above matters. Eleven sizes make 22
  // files; the missing one is index 22, the repeated path 23 and the directory 24.
  const std::size_t missing = paths.size() - 3, directory = paths.size() - 1;
  // 64 threads are more than the 25 paths, so some have nothing to do. Neither 1000 nor 100000 is
  // a multiple of 64, so those reads end inside a SHA-256 block.
  for (unsigned threads : {1u, 3u, 64u}) {
    for (std::size_t readSize : {std::size_t(1000), std::size_t(100000), std::size_t(0)}) {
      SCOPED_TRACE("threads " + std::to_string(threads) + ", read size " + std::to_string(readSize));
      const std::vector<crypto::FileSha256> results = crypto::sha256OfFiles(paths, threads, readSize);
      ASSERT_EQ(results.size(), paths.size());
      // The missing file and the directory have no entry in expected, so e advances only for
      // readable files: the repeated path at index 23 is checked against expected[22].
      for (std::size_t i = 0, e = 0; i < paths.size(); ++i) {
        if (i == missing) {
          EXPECT_EQ(results[i].read, crypto::FileRead::NotOpened);
        } else if (i == directory) {
          // Systems differ on whether a directory opens, so only Complete is ruled out.
          EXPECT_NE(results[i].read, crypto::FileRead::Complete);
          EXPECT_EQ(crypto::digestToHex(results[i].digest.data()), std::string(64, '0'));
        } else {
          EXPECT_EQ(results[i].read, crypto::FileRead::Complete) << paths[i];
          EXPECT_EQ(crypto::digestToHex(results[i].digest.data()), expected[e++]) << paths[i];
        }
      }
    }
  }
  EXPECT_TRUE(crypto::sha256OfFiles({}).empty());
}

TEST(XorHexDigestTest, ParsesPairsUpToFortyBytes) {
  crypto::DigestArea accumulator{};
  // Starting from 0xFF shows that the parsed byte is XORed in, not stored: 0xFF ^ 0x0F = 0xF0. A
  // byte made from the lone "1" would have changed accumulator[1].
  accumulator[0] = 0xFF;
  crypto::xorHexDigest(accumulator, "0f1");  // the odd last digit is ignored
  EXPECT_EQ(accumulator[0], 0xF0);
  EXPECT_EQ(accumulator[1], 0x00);

  // 82 digits: the first 80 are 40 bytes; the rest is not read.
  std::string text;
  for (int i = 0; i < 41; ++i) text += "a5";
  crypto::DigestArea filled{};
  crypto::xorHexDigest(filled, text.c_str());
  for (std::uint8_t byte : filled) EXPECT_EQ(byte, 0xA5);
  // Only the first 32 bytes ever appear in text.
  EXPECT_EQ(crypto::digestToHex(filled.data()), text.substr(0, 64));
}

}  // namespace
