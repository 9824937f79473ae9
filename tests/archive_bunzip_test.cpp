// The bzip2 decode of the archive reader on several threads. Streams come from
// Python's bz2 (the plain bytes are the oracle); where Python cannot be run
// (under wine) those cases skip. The large case compares with the sequential
// decode, which stays the reference.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/bunzip.h"
#include "formats/archive_reader.h"
#include "support/file_text.h"
#include "support/python_bz2.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Python's bz2 at `level` over the plain bytes.
Bytes pythonCompress(const std::string& plain, int level) {
  const std::string stream = testing_support::pythonBz2Compress(plain, level);
  return Bytes(stream.begin(), stream.end());
}

// Text-like and random stretches, with no run of four equal bytes unless
// `runs`, then long runs as well.
std::string gameLikeBytes(std::size_t size, std::uint64_t seed, bool runs = false) {
  std::string out;
  out.reserve(size);
  std::uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  static const std::string words[] = {"texture ", "mesh ", "level_", "sound.", "0x1f ", "player\n", "{}"};
  while (out.size() < size) {
    const std::uint64_t choice = next();
    if (choice % 3 == 0) {
      // Shorter random stretches among runs, which bzip2 packs fast.
      for (int i = 0; i < (runs ? 16 : 64); ++i) out += static_cast<char>(next() >> 56);
    } else if (runs && choice % 3 == 1) {
      out.append(static_cast<std::size_t>(200 + next() % 56), static_cast<char>(next() >> 56));
    } else {
      out += words[next() % 7];
    }
  }
  out.resize(size);
  return out;
}

// Plain bytes whose block-header bitmap (which bytes a block uses: 16 bits
// of used groups of 16, then 16 bits for each used group) spells `magic` in
// its first 48 bits: the stream then holds that magic inside block data.
std::string bytesSpelling(std::uint64_t magic, std::size_t size) {
  const unsigned groups = static_cast<unsigned>(magic >> 32);
  std::vector<unsigned char> used;
  unsigned rank = 0;
  for (unsigned group = 0; group < 16; ++group) {
    if ((groups >> (15 - group) & 1) == 0) continue;
    // The first two used groups carry the rest of the magic; any other takes
    // its first byte.
    const unsigned map = rank == 0 ? (magic >> 16 & 0xffff) : rank == 1 ? (magic & 0xffff) : 0x8000;
    ++rank;
    for (unsigned b = 0; b < 16; ++b)
      if ((map >> (15 - b) & 1) != 0) used.push_back(static_cast<unsigned char>(group * 16 + b));
  }
  // Every byte of the set appears, so the bitmap is exactly the set.
  std::string out(used.begin(), used.end());
  std::uint64_t x = 12345;
  while (out.size() < size) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    const char c = static_cast<char>(used[static_cast<std::size_t>((x >> 33) % used.size())]);
    // A run of four would add a run-length byte to the block's bytes.
    if (out.size() >= 3 && out[out.size() - 1] == c && out[out.size() - 2] == c && out[out.size() - 3] == c)
      continue;
    out += c;
  }
  return out;
}

struct Decoded {
  int result = BZ_OK;
  std::string plain;
  archive::ParallelDecodeStats stats;
};

// With `release`, on a copy whose memory goes back as the decode passes it.
Decoded parallel(const Bytes& stream, std::size_t room, unsigned threads = 2,
                 std::size_t window = archive::kParallelWindowBytes, bool release = false) {
  Decoded decoded;
  Bytes input = stream;
  std::vector<unsigned char> out(room + 1);
  unsigned int produced = static_cast<unsigned int>(room);
  decoded.result =
      archive::decompressParallel(input.data(), input.size(), out.data(), produced,
                                  release ? input.data() : nullptr, threads, window, &decoded.stats);
  if (decoded.result == BZ_OK) decoded.plain.assign(reinterpret_cast<const char*>(out.data()), produced);
  return decoded;
}

int sequentialResult(const Bytes& stream, std::size_t room) {
  std::vector<unsigned char> out(room + 1);
  unsigned int produced = static_cast<unsigned int>(room);
  return archive::decompressSequential(stream.data(), stream.size(), out.data(), produced, nullptr, 1 << 20);
}

class Bunzip : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::pythonBz2Available()) GTEST_SKIP() << "python3 with bz2 not reachable";
  }
  testing_support::ScopedTempCwd cwd_;
};

// Streams of one block and of many, at both ends of the levels, on two and
// three threads, and with a window smaller than one block: the plain bytes
// come back block by block, in order.
TEST_F(Bunzip, DecodesStreamsOfOneAndManyBlocks) {
  struct Case {
    const char* name;
    std::size_t size;
    int level;
    unsigned threads;
    std::size_t window;
    std::size_t minBlocks;
  };
  const Case cases[] = {
      {"one block", 50000, 9, 2, archive::kParallelWindowBytes, 1},
      {"level 1, many blocks", 1500000, 1, 2, archive::kParallelWindowBytes, 15},
      {"level 9, several blocks", 3000000, 9, 3, archive::kParallelWindowBytes, 3},
      {"window below one block", 1500000, 1, 2, 1, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without runs a block holds at most level * 100000 plain bytes.
    const std::string plain = gameLikeBytes(c.size, c.size + std::size_t(c.level));
    const Bytes stream = pythonCompress(plain, c.level);
    const Decoded decoded = parallel(stream, plain.size(), c.threads, c.window);
    EXPECT_EQ(decoded.result, BZ_OK);
    EXPECT_TRUE(decoded.plain == plain);
    EXPECT_FALSE(decoded.stats.sequential);
    EXPECT_GE(decoded.stats.blocks, c.minBlocks);
  }
}

// A magic inside block data cuts a block in two: that piece fails, and the
// block is decoded again across it. Also once the input before it has gone
// back to the system, when the sequential decode could no longer be had.
TEST_F(Bunzip, BlockSplitByAMagicInsideItIsDecodedWhole) {
  const struct {
    const char* name;
    std::uint64_t magic;
    std::size_t before;  // plain bytes of the blocks before
    bool release;
  } cases[] = {
      {"block magic", 0x314159265359ull, 90000, false},
      {"end-of-stream magic", 0x177245385090ull, 90000, false},
      {"block magic, input given back before it", 0x314159265359ull, 6000000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Level 1: blocks of 100000 bytes at most, the last ones of the set alone.
    const std::string plain = gameLikeBytes(c.before, 7) + bytesSpelling(c.magic, 250000);
    const Bytes stream = pythonCompress(plain, 1);
    const Decoded decoded = parallel(stream, plain.size(), 2, archive::kParallelWindowBytes, c.release);
    EXPECT_EQ(decoded.result, BZ_OK);
    EXPECT_TRUE(decoded.plain == plain);
    EXPECT_GE(decoded.stats.rejoined, 1u);
    EXPECT_FALSE(decoded.stats.sequential);
  }
}

// Damaged streams and short output buffers are refused with the result of
// the sequential decode, which is how they have always been refused.
TEST_F(Bunzip, RefusesWhatTheSequentialDecodeRefusesWithItsResult) {
  const std::string plain = gameLikeBytes(500000, 3);
  const Bytes stream = pythonCompress(plain, 1);
  ASSERT_GT(stream.size(), 1000u);
  struct Case {
    const char* name;
    Bytes stream;
    std::size_t room;
    int expected;
  };
  auto flipped = [&](std::size_t at) {
    Bytes damaged = stream;
    damaged[at] ^= 0x10;
    return damaged;
  };
  auto cut = [&](std::size_t keep) { return Bytes(stream.begin(), stream.begin() + std::ptrdiff_t(keep)); };
  const Case cases[] = {
      {"stream CRC wrong", flipped(stream.size() - 2), plain.size(), BZ_DATA_ERROR},
      {"first block CRC wrong", flipped(11), plain.size(), BZ_DATA_ERROR},
      {"cut inside a block", cut(stream.size() / 2), plain.size(), BZ_UNEXPECTED_EOF},
      // Every plain byte came out: the reader's decode calls that a full buffer.
      {"cut inside the stream CRC", cut(stream.size() - 3), plain.size(), BZ_OUTBUFF_FULL},
      {"header only", cut(4), plain.size(), BZ_UNEXPECTED_EOF},
      {"output one byte short", stream, plain.size() - 1, BZ_OUTBUFF_FULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = parallel(c.stream, c.room);
    EXPECT_EQ(decoded.result, c.expected);
    EXPECT_EQ(decoded.result, sequentialResult(c.stream, c.room));
  }
  // Damage past input already given back: the refusal comes from the
  // damaged block on.
  const std::string large = gameLikeBytes(6000000, 5);
  const Bytes largeStream = pythonCompress(large, 1);
  for (const std::size_t damagedAt : {largeStream.size() - 2, largeStream.size() - 20000}) {
    SCOPED_TRACE(damagedAt);
    Bytes damaged = largeStream;
    damaged[damagedAt] ^= 0x10;
    const Decoded decoded = parallel(damaged, large.size(), 2, archive::kParallelWindowBytes, true);
    EXPECT_EQ(decoded.result, BZ_DATA_ERROR);
    EXPECT_EQ(decoded.result, sequentialResult(damaged, large.size()));
    EXPECT_FALSE(decoded.stats.sequential);
  }
  // The oracle refuses the damaged CRC as well.
  testing_support::writeFileBytes("bad.bz2", std::string(cases[0].stream.begin(), cases[0].stream.end()));
  EXPECT_NE(std::system("python3 -c \"import bz2; bz2.decompress(open('bad.bz2','rb').read())\" 2>/dev/null"),
            0);
}

// The archive reader through the parallel decode: the members come out
// whole and the stored archive's memory goes back as the blocks pass.
TEST_F(Bunzip, ArchiveReaderDecodesInParallelAndGivesTheInputBack) {
  const std::size_t saved = archive::parallelDecodeThreshold;
  archive::parallelDecodeThreshold = 0;
  const std::string data = gameLikeBytes(6000000, 9);
  std::string plain;
  for (std::uint32_t offset : {17u, 0u})
    for (int shift = 0; shift < 32; shift += 8) plain += static_cast<char>(offset >> shift & 0xff);
  plain.insert(4, std::string("big.bin") + '\0');
  plain += '\0';
  ASSERT_EQ(plain.size(), 17u);
  plain += data;
  const Bytes stream = pythonCompress(plain, 9);
  Bytes stored(4);
  for (int i = 0; i < 4; ++i) stored[std::size_t(i)] = static_cast<unsigned char>(plain.size() >> (8 * i));
  stored.insert(stored.end(), stream.begin(), stream.end());

  std::u16string error;
  std::string member;
  const bool extracted =
      formats::extractArchive(stored.data(), stored.size(), error,
                              [&](const std::string& name, unsigned char* bytes, std::size_t size) {
                                EXPECT_EQ(name, "big.bin");
                                member.assign(reinterpret_cast<const char*>(bytes), size);
                                return true;
                              });
  archive::parallelDecodeThreshold = saved;
  ASSERT_TRUE(extracted) << std::string(error.begin(), error.end());
  EXPECT_TRUE(member == data);
  if (!testing_support::kTestsOnWindows) {
    // The first MiB lies in large pages given back: they read as zeros.
    const auto zeros = std::count(stored.begin() + 4096, stored.begin() + (1 << 20), 0);
    EXPECT_EQ(zeros, (1 << 20) - 4096);
  }
}

// A few hundred MiB, with blocks of up to 45 MiB of plain bytes, give what
// the sequential decode gives, byte for byte.
TEST(BunzipLarge, MatchesTheSequentialDecodeOnHundredsOfMiB) {
  // 64 MiB on 32-bit builds, which run under an emulator here.
  const std::size_t size = std::size_t{sizeof(void*) == 8 ? 256 : 64} << 20;
  std::string plain = gameLikeBytes(size, 11, true);
  // Pathological runs: a block's bytes expand 51-fold.
  for (std::size_t at = 0; at + (std::size_t{60} << 20) < size; at += std::size_t{96} << 20)
    for (std::size_t i = 0; i < (std::size_t{50} << 20); i += 255) {
      const char c = static_cast<char>(i / 255 % 3);
      std::fill_n(plain.begin() + std::ptrdiff_t(at + i), 255, c);
    }
  unsigned int compressedSize = static_cast<unsigned int>(size);
  Bytes stream(compressedSize);
  ASSERT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(stream.data()), &compressedSize, plain.data(),
                                     static_cast<unsigned int>(size), 9, 0, 30),
            BZ_OK);
  stream.resize(compressedSize);
  plain.clear();
  plain.shrink_to_fit();

  std::vector<unsigned char> sequential(size);
  unsigned int sequentialSize = static_cast<unsigned int>(size);
  ASSERT_EQ(archive::decompressSequential(stream.data(), stream.size(), sequential.data(), sequentialSize,
                                          nullptr, 1 << 20),
            BZ_OK);
  std::vector<unsigned char> out(size);
  unsigned int produced = static_cast<unsigned int>(size);
  archive::ParallelDecodeStats stats;
  ASSERT_EQ(archive::decompressParallel(stream.data(), stream.size(), out.data(), produced, nullptr, 2,
                                        archive::kParallelWindowBytes, &stats),
            BZ_OK);
  EXPECT_FALSE(stats.sequential);
  EXPECT_EQ(produced, sequentialSize);
  EXPECT_TRUE(out == sequential);
}

// A decode of a stream read in pieces of `piece` bytes, its output refused
// once `refuseAfter` more bytes would be taken.
struct StreamedDecode {
  int result = BZ_OK;
  std::string plain;
  bool stopped = false;
  int restarts = 0;
  archive::ParallelDecodeStats stats;
};

StreamedDecode streamed(const Bytes& stream, std::uint64_t limit, bool parallel, std::size_t piece = 65537,
                        std::size_t refuseAfter = ~std::size_t{0}) {
  StreamedDecode decoded;
  std::size_t at = 0;
  Bytes current;  // a copy, so that a piece is gone once the next is asked for
  const archive::StreamInput input = [&](const unsigned char*& data) {
    const std::size_t size = std::min(piece, stream.size() - at);
    current.assign(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + size));
    at += size;
    data = current.data();
    return size;
  };
  const archive::StreamOutput output = [&](const unsigned char* data, std::size_t size) {
    if (decoded.plain.size() + size > refuseAfter) return false;
    decoded.plain.append(reinterpret_cast<const char*>(data), size);
    return true;
  };
  if (parallel) {
    const archive::StreamRestart restart = [&] {
      at = 0;
      ++decoded.restarts;
      return true;
    };
    decoded.result = archive::decompressStreamedParallel(input, restart, output, archive::StreamPassed(),
                                                         limit, decoded.stopped, 2, &decoded.stats);
  } else {
    decoded.result = archive::decompressStreamed(input, output, limit, decoded.stopped);
  }
  return decoded;
}

// Read piece by piece, blocks are decoded on the workers and come out in
// order, whole: across pieces of the input of any length, blocks larger than
// a worker keeps (runs) and a magic inside block data.
TEST_F(Bunzip, StreamedParallelDecodeGivesThePlainBytes) {
  struct Case {
    const char* name;
    std::string plain;
    int level;
    std::size_t piece;
    std::size_t minBlocks;
    bool rejoins;
    bool declines;  // pieces the workers' own block decode leaves to libbz2
  };
  const Case cases[] = {
      {"level 1, many blocks, odd pieces", gameLikeBytes(1500000, 21), 1, 4099, 15, false, false},
      {"level 9, several blocks", gameLikeBytes(3000000, 22), 9, 1 << 20, 3, false, false},
      {"blocks of runs beyond what a worker keeps", gameLikeBytes(std::size_t{24} << 20, 23, true), 9,
       1 << 20, 3, false, false},
      {"block magic inside a block", gameLikeBytes(90000, 7) + bytesSpelling(0x314159265359ull, 250000), 1,
       7001, 3, true, true},
      {"end magic inside a block", gameLikeBytes(90000, 7) + bytesSpelling(0x177245385090ull, 250000), 1,
       1 << 20, 3, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = pythonCompress(c.plain, c.level);
    const StreamedDecode decoded = streamed(stream, c.plain.size(), true, c.piece);
    EXPECT_EQ(decoded.result, BZ_OK);
    EXPECT_TRUE(decoded.plain == c.plain);
    EXPECT_FALSE(decoded.stopped);
    EXPECT_FALSE(decoded.stats.sequential);
    EXPECT_EQ(decoded.restarts, 0);
    EXPECT_GE(decoded.stats.blocks, c.minBlocks);
    EXPECT_EQ(decoded.stats.rejoined >= 1, c.rejoins);
    EXPECT_EQ(decoded.stats.declined >= 1, c.declines);
  }
}

// Whatever the sequential streamed decode refuses, the parallel one refuses
// with the same result after handing on the same bytes: a damaged block is
// handed on as far as the sequential decode hands it on, never further.
TEST_F(Bunzip, StreamedParallelDecodeRefusesAsTheSequentialOne) {
  const std::string plain = gameLikeBytes(500000, 3);
  const Bytes stream = pythonCompress(plain, 1);
  ASSERT_GT(stream.size(), 1000u);
  auto flipped = [&](std::size_t at) {
    Bytes damaged = stream;
    damaged[at] ^= 0x10;
    return damaged;
  };
  auto cut = [&](std::size_t keep) { return Bytes(stream.begin(), stream.begin() + std::ptrdiff_t(keep)); };
  Bytes trailing = stream;
  trailing.insert(trailing.end(), stream.begin(), stream.end());
  const struct {
    const char* name;
    Bytes stream;
    std::uint64_t limit;
    std::size_t refuseAfter;
    int expected;
  } cases[] = {
      {"stream CRC wrong", flipped(stream.size() - 2), plain.size(), ~std::size_t{0}, BZ_DATA_ERROR},
      {"first block CRC wrong", flipped(11), plain.size(), ~std::size_t{0}, BZ_DATA_ERROR},
      {"data of a middle block damaged", flipped(stream.size() / 2), plain.size(), ~std::size_t{0},
       BZ_DATA_ERROR},
      {"cut inside a block", cut(stream.size() / 2), plain.size(), ~std::size_t{0}, BZ_UNEXPECTED_EOF},
      // Every plain byte came out: the decode calls that a full buffer.
      {"cut inside the stream CRC", cut(stream.size() - 3), plain.size(), ~std::size_t{0}, BZ_OUTBUFF_FULL},
      {"header only", cut(4), plain.size(), ~std::size_t{0}, BZ_UNEXPECTED_EOF},
      {"empty", Bytes(), plain.size(), ~std::size_t{0}, BZ_UNEXPECTED_EOF},
      {"limit one byte short", stream, plain.size() - 1, ~std::size_t{0}, BZ_OUTBUFF_FULL},
      {"output refused", stream, plain.size(), 250000, BZ_OK},
      {"a second stream after it", trailing, 2 * plain.size(), ~std::size_t{0}, BZ_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StreamedDecode sequential = streamed(c.stream, c.limit, false, 65537, c.refuseAfter);
    const StreamedDecode decoded = streamed(c.stream, c.limit, true, 65537, c.refuseAfter);
    EXPECT_EQ(sequential.result, c.expected);
    EXPECT_EQ(decoded.result, sequential.result);
    EXPECT_EQ(decoded.stopped, sequential.stopped);
    EXPECT_EQ(decoded.plain.size(), sequential.plain.size());
    EXPECT_TRUE(decoded.plain == sequential.plain);
  }
}

}  // namespace
