// The decode of single bzip2 blocks without libbz2. Streams come from Python's
// bz2 (the plain bytes are the oracle), their blocks found by a bit-by-bit
// search for the magics here; where Python cannot be run (under wine) the
// tests skip.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/bzip2_block.h"
#include "support/python_bz2.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes pythonCompress(const std::string& plain, int level) {
  const std::string stream = testing_support::pythonBz2Compress(plain, level);
  return Bytes(stream.begin(), stream.end());
}

std::size_t byteOf(std::uint64_t bit) { return static_cast<std::size_t>(bit / 8); }

void flipBit(Bytes& stream, std::uint64_t bit) {
  stream[byteOf(bit)] ^= static_cast<unsigned char>(0x80 >> bit % 8);
}

// Each block's bits [begin, end): from its magic to the next magic.
struct Span {
  std::uint64_t begin;
  std::uint64_t end;
};
std::vector<Span> blockSpans(const Bytes& stream) {
  std::vector<std::uint64_t> magics;
  std::uint64_t window = 0;
  const std::uint64_t bits = std::uint64_t{stream.size()} * 8;
  for (std::uint64_t bit = 0; bit < bits; ++bit) {
    window = (window << 1 | ((stream[byteOf(bit)] >> (7 - bit % 8)) & 1)) & 0xffffffffffffull;
    if (bit >= 47 && (window == 0x314159265359ull || window == 0x177245385090ull)) magics.push_back(bit - 47);
  }
  std::vector<Span> spans;
  for (std::size_t i = 0; i + 1 < magics.size(); ++i) spans.push_back({magics[i], magics[i + 1]});
  return spans;
}

std::string pseudoRandom(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  std::uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 56);
  }
  return out;
}

std::string textAndRuns(std::size_t size) {
  static const std::string words[] = {"texture ", "mesh ", "level_", "sound.", "0x1f ", "player\n"};
  std::string out;
  std::uint64_t x = 77;
  while (out.size() < size) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    if (x >> 60 == 0)
      out.append(static_cast<std::size_t>(x >> 32 & 1023), static_cast<char>(x >> 40));
    else
      out += words[(x >> 33) % 6];
  }
  out.resize(size);
  return out;
}

// Decodes the blocks, `together` at a time; their plain bytes joined, or
// "<declined>" when one is declined, or "<large>" when one gives more than
// `keep` plain bytes.
std::string decodeAll(const Bytes& stream, const std::vector<Span>& spans, std::size_t together,
                      std::size_t keep = std::size_t{64} << 20) {
  const int level = stream[3] - '0';
  std::string out;
  std::vector<archive::Bzip2Block> blocks(together);
  for (std::size_t i = 0; i < spans.size(); i += together) {
    std::vector<archive::Bzip2Block*> read;
    for (std::size_t j = i; j < spans.size() && j < i + together; ++j) {
      archive::Bzip2Block& block = blocks[j - i];
      if (!block.read(stream.data(), stream.size(), spans[j].begin, spans[j].end, level)) return "<declined>";
      read.push_back(&block);
    }
    archive::BlockOutcome outcomes[4] = {};
    archive::finishBlocks(read.data(), read.size(), keep, outcomes);
    for (std::size_t j = 0; j < read.size(); ++j) {
      if (outcomes[j] == archive::BlockOutcome::Declined) return "<declined>";
      if (outcomes[j] == archive::BlockOutcome::Large) return "<large>";
      out.append(reinterpret_cast<const char*>(read[j]->plain.get()),
                 static_cast<std::size_t>(read[j]->size));
    }
  }
  return out;
}

class Bzip2Block : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::pythonBz2Available()) GTEST_SKIP() << "python3 with bz2 not reachable";
  }
  testing_support::ScopedTempCwd cwd_;
};

// What the encoder makes decodes to Python's plain bytes, a block alone or two
// walked together (of equal and of different lengths): every run-length
// edge, every byte value, long runs of the front symbol, several blocks.
TEST_F(Bzip2Block, DecodesWhatTheEncoderMakes) {
  std::string everyValue;
  for (int r = 0; r < 3; ++r)
    for (int v = 0; v < 256; ++v) everyValue += static_cast<char>(v);
  struct Case {
    const char* name;
    std::string plain;
    int level;
  };
  const Case cases[] = {
      {"one byte", "x", 9},
      {"three equal", "aaa", 9},
      {"four equal at the end", "aaaa", 9},
      {"four equal then another", "aaaab", 9},
      {"five equal", "aaaaab", 9},
      {"a run of 259 and one of 260", std::string(259, 'q') + "r" + std::string(260, 'q'), 9},
      {"half a MiB of zeros", std::string(500000, '\0'), 9},
      {"every byte value", everyValue, 9},
      {"random bytes over several blocks", pseudoRandom(350000, 1), 1},
      {"text and runs, then random bytes, over several blocks",
       textAndRuns(2500000) + pseudoRandom(1500000, 2), 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = pythonCompress(c.plain, c.level);
    const std::vector<Span> spans = blockSpans(stream);
    ASSERT_FALSE(spans.empty());
    EXPECT_TRUE(decodeAll(stream, spans, 1) == c.plain);
    EXPECT_TRUE(decodeAll(stream, spans, 2) == c.plain);
  }
}

// Anything else is declined, never decoded wrong: bits that end anywhere but
// at the next magic, a data bit flipped, a randomised block, a data end short
// of the block.
TEST_F(Bzip2Block, DeclinesWhatItCannotVouchFor) {
  const std::string plain = textAndRuns(300000);
  const Bytes stream = pythonCompress(plain, 9);
  const std::vector<Span> spans = blockSpans(stream);
  ASSERT_EQ(spans.size(), 1u);
  const Span span = spans[0];
  archive::Bzip2Block block;
  EXPECT_FALSE(block.read(stream.data(), stream.size(), span.begin, span.end - 1, 9));
  EXPECT_FALSE(block.read(stream.data(), stream.size(), span.begin, span.end + 1, 9));
  EXPECT_FALSE(
      block.read(stream.data(), static_cast<std::size_t>((span.end - 1) / 8), span.begin, span.end, 9));

  Bytes randomised = stream;
  const std::uint64_t flag = span.begin + 48 + 32;
  flipBit(randomised, flag);
  EXPECT_FALSE(block.read(randomised.data(), randomised.size(), span.begin, span.end, 9));

  // Flipped bits through the tables and the symbols.
  for (std::uint64_t bit = span.begin + 48; bit < span.end; bit += (span.end - span.begin) / 97) {
    SCOPED_TRACE(bit);
    Bytes damaged = stream;
    flipBit(damaged, bit);
    const std::string out = decodeAll(damaged, spans, 1);
    EXPECT_TRUE(out == "<declined>" || out == plain);
  }
}

// A block of more plain bytes than are kept is still decoded, its CRC checked
// over bytes it does not keep: a damaged one is declined.
TEST_F(Bzip2Block, ABlockLargerThanKeptIsCheckedNotKept) {
  const std::string plain = textAndRuns(300000);
  const Bytes stream = pythonCompress(plain, 9);
  const std::vector<Span> spans = blockSpans(stream);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_TRUE(decodeAll(stream, spans, 1, plain.size()) == plain);
  EXPECT_EQ(decodeAll(stream, spans, 1, plain.size() - 1), "<large>");
  Bytes wrongCrc = stream;
  flipBit(wrongCrc, spans[0].begin + 48 + 15);
  EXPECT_EQ(decodeAll(wrongCrc, spans, 1, plain.size() - 1), "<declined>");
  EXPECT_EQ(decodeAll(wrongCrc, spans, 1, plain.size()), "<declined>");
}

}  // namespace
