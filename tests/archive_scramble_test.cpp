/*
 * Checks the scrambling of file contents with a keystream that is derived from the file's path.
 * Known seeds and streams pin the generator down first; then come lengths that are no multiple of
 * four, and the rule that a second pass restores the buffer. The last test ties this to the
 * installed form, where the path's ending decides whether the bytes are scrambled at all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/scramble.h"

namespace {

std::string hexOf(const std::vector<unsigned char>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

// Scrambling zero bytes leaves the keystream itself in the buffer.
std::vector<unsigned char> keystream(const std::string& key, std::size_t length) {
  std::vector<unsigned char> bytes(length, 0);
  archive::scrambleBuffer(key, bytes.data(), bytes.size());
  return bytes;
}

// Keystreams computed by an independent implementation of the generator. The
// 11-byte length ends in a partial group of three bytes.
TEST(ArchiveScramble, KeystreamsMatchTheReferenceGenerator) {
  // The second and third rows spell one path with different case and slashes and expect the same
  // seed and stream, so a key is folded before it is used.
  const struct {
    std::string key;
    std::uint32_t seed;
    const char* stream;
  } cases[] = {
      {"", 5381u, "ea25e2766569d3bb957e30"},
      {"data/maps/a.dat", 354653878u, "996a555ea8a7149c457986"},
      {"Data\\Maps\\A.DAT", 354653878u, "996a555ea8a7149c457986"},
      {"\xe9t\xe9.txt", 643142713u, "a3fb980f76cf9e04837471"},
      {"T1_patch.gar", 3636324737u, "061bd87ab1d8b89ada678a"},
  };
  for (const auto& c : cases) {
    // The seed is checked apart from the stream, which tells a fault in the key's hash from one in
    // the generator.
    EXPECT_EQ(archive::scrambleSeed(c.key), c.seed) << c.key;
    EXPECT_EQ(hexOf(keystream(c.key, 11)), c.stream) << c.key;
  }
}

// Eight bytes are two groups of four. Lengths 5 to 7 end inside the second group and must still be
// a prefix of the full stream.
TEST(ArchiveScramble, ShortTailsUseTheLowBytesOfOneMoreDraw) {
  const std::vector<unsigned char> full = keystream("k", 8);
  for (std::size_t length = 5; length <= 8; ++length) {
    const std::vector<unsigned char> part = keystream("k", length);
    EXPECT_EQ(part, std::vector<unsigned char>(full.begin(), full.begin() + long(length))) << length;
  }
  archive::scrambleBuffer("k", nullptr, 0);  // nothing to do, no crash
}

TEST(ArchiveScramble, ScramblingTwiceRestoresTheBuffer) {
  // 1027 = 256 * 4 + 3, so the buffer also ends in a partial group.
  std::vector<unsigned char> data(1027);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
  const std::vector<unsigned char> original = data;
  archive::scrambleBuffer("Data\\Maps\\A.DAT", data.data(), data.size());
  // Without this, a scrambler that did nothing would pass the test.
  EXPECT_NE(data, original);
  // The second pass uses the other spelling of the path, which must give the same keystream.
  archive::scrambleBuffer("data/maps/a.dat", data.data(), data.size());
  EXPECT_EQ(data, original);
}

TEST(ArchiveScramble, OnlyExecutablesAndLibrariesKeepTheirPlainForm) {
  const struct {
    const char* path;
    bool plain;
  } cases[] = {
      {"bin/Game.EXE", true}, {"sys/x.dll", true},       {"data/a.DLL", true},    {"a.exe", true},
      {"readme", false},      {"data/a.exe.bak", false}, {"dir.exe/file", false}, {"data/level.txt", false},
      {"a.ex", false},        {"a.exe2", false},         {"bin\\tool.Exe", true}, {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(archive::keepsPlainForm(c.path), c.plain) << c.path;
    std::vector<unsigned char> data = {1, 2, 3, 4, 5};
    archive::toInstalledForm(c.path, data.data(), data.size());
    std::vector<unsigned char> expected = {1, 2, 3, 4, 5};
    // The expected bytes come from scrambleBuffer with the same path, so the ending rule is tested
    // both directly and through its effect. An ending counts only at the end of the whole path:
    // dir.exe/file is scrambled.
    if (!c.plain) archive::scrambleBuffer(c.path, expected.data(), expected.size());
    EXPECT_EQ(data, expected) << c.path;
  }
}

}  // namespace
