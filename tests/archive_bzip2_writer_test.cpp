// The block-parallel bzip2 writer against libbz2's own single-threaded
// stream and against Python's bz2 (which drives libbz2 with BZ_RUN, then
// BZ_FINISH, as the bzip2 program does).
#include "archive/bzip2_writer.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "archive/bunzip.h"
#include "support/file_text.h"
#include "support/python_bz2.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

// libbz2's nblockMAX: the run-length coded bytes a block holds.
constexpr std::size_t blockLimit(int blockSize) { return std::size_t(100000 * blockSize - 19); }

// Bytes in which no two neighbours are equal: each fills one byte of a block.
Bytes noRuns(std::size_t size) {
  Bytes bytes(size);
  // Values climb from 0 to 250 and drop back to 0, so neighbours differ at the wrap too.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i % 251);
  return bytes;
}

// The fixed seed gives the same bytes in every run, so a failure can be repeated. The top 8 of the
// generator's 32 bits are used.
Bytes randomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(random() >> 24);
  return bytes;
}

// Compressible input: words drawn with a fixed seed until the size is reached, then cut to exactly
// that size, so the last word may be partial.
Bytes text(std::size_t size) {
  static const char* words[] = {"level", "shader", "sound", "entity", "door", "0.5", "\n"};
  std::mt19937 random(3);
  std::string out;
  while (out.size() < size) out += std::string(words[random() % 7]) + " ";
  out.resize(size);
  return Bytes(out.begin(), out.end());
}

// Appends the run and then 1000 bytes that start 0, 1, 2. With a value of 0 the run therefore
// comes out one byte longer than runLength.
Bytes withRun(Bytes bytes, std::size_t runLength, unsigned char value) {
  bytes.insert(bytes.end(), runLength, value);
  const Bytes tail = noRuns(1000);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

// libbz2 in one call, or fed all input with BZ_RUN and then BZ_FINISH.
Bytes libbz2(Bytes plain, int blockSize, bool runThenFinish) {
  // One percent plus 600 bytes is libbz2's bound for incompressible input, so the whole stream
  // fits and the output buffer need not be replaced midway.
  Bytes out(plain.size() + plain.size() / 100 + 600);
  // Zeroed allocator fields make libbz2 use its default malloc and free.
  bz_stream stream{};
  EXPECT_EQ(BZ2_bzCompressInit(&stream, blockSize, 0, 30), BZ_OK);
  stream.next_in = reinterpret_cast<char*>(plain.data());
  stream.avail_in = static_cast<unsigned int>(plain.size());
  stream.next_out = reinterpret_cast<char*>(out.data());
  stream.avail_out = static_cast<unsigned int>(out.size());
  // The two ways part when a block fills exactly at the end of the input. With BZ_FINISH alone the
  // pending last run still joins that block; after BZ_RUN the full block is closed first and the
  // run goes into a block of its own.
  if (runThenFinish) {
    while (stream.avail_in > 0) EXPECT_EQ(BZ2_bzCompress(&stream, BZ_RUN), BZ_RUN_OK);
  }
  // The starting value gets the loop going; a code other than BZ_FINISH_OK ends it and must be
  // BZ_STREAM_END.
  int result = BZ_FINISH_OK;
  while (result == BZ_FINISH_OK) result = BZ2_bzCompress(&stream, BZ_FINISH);
  EXPECT_EQ(result, BZ_STREAM_END);
  // The low 32 bits of the count are enough for the sizes used here.
  out.resize(stream.total_out_lo32);
  BZ2_bzCompressEnd(&stream);
  return out;
}

// The writer under test in one call. By default lastRunAlone is false, which matches libbz2 given
// everything with BZ_FINISH.
Bytes parallel(const Bytes& plain, int blockSize, unsigned threads, bool lastRunAlone = false) {
  Bytes out;
  archive::Bzip2Writer::Options options;
  options.blockSize = blockSize;
  options.threads = threads;
  options.lastRunAloneWhenFull = lastRunAlone;
  EXPECT_EQ(archive::bzip2Compress(plain.data(), plain.size(), out, options), BZ_OK);
  return out;
}

// One input with its level; the name goes into the failure trace.
struct Case {
  const char* name;
  int blockSize;
  Bytes plain;
};

std::vector<Case> cases() {
  // The limits are 99981 and 899981. The last run stays pending outside the block, so limit + 1
  // bytes without runs are needed to find the block full with one byte waiting, and limit + 2 to
  // go past it.
  const std::size_t limit1 = blockLimit(1);
  const std::size_t limit9 = blockLimit(9);
  std::vector<Case> all = {
      {"empty", 9, {}},
      {"one byte", 9, {'x'}},
      {"a block filled exactly at the end", 9, noRuns(limit9 + 1)},
      {"one byte past a full block", 9, noRuns(limit9 + 2)},
      {"random, several blocks", 9, randomBytes(limit9 + 12345, 1)},
      {"text, several blocks", 9, text(limit9 + 400000)},
      {"level 1, a block filled exactly at the end", 1, noRuns(limit1 + 1)},
      {"level 1, many blocks of random and text", 1,
       [] {
         // 1150000 bytes, about twelve blocks at level 1, with the change from random to text
         // inside a block.
         Bytes b = randomBytes(450000, 2);
         const Bytes t = text(700000);
         b.insert(b.end(), t.begin(), t.end());
         return b;
       }()},
  };
  // Runs around a cut: the run's bytes fill 1..5 block bytes and are carried
  // over to the next block when it is full before the run ends.
  for (std::size_t before : {limit1 - 6, limit1 - 3, limit1 - 1, limit1, limit1 + 1}) {
    // Runs of 4 to 255 are coded as four bytes and a count, longer ones in pieces of 255. So 3
    // takes 3 block bytes, 4, 5 and 255 take 5, 256 takes 5 + 1 = 6, and 600 = 255 + 255 + 90
    // takes 15.
    for (std::size_t run : {3, 4, 5, 255, 256, 600}) {
      all.push_back({"level 1, a run at the cut", 1, withRun(noRuns(before), run, 'a')});
    }
  }
  all.push_back({"level 9, a long run at the cut", 9, withRun(noRuns(limit9 - 2), 70000, 0)});
  // Each 255 bytes shrink to 5, so the first block takes 19997 pieces, 99985 block bytes, and
  // stands for 5099235 bytes of input. The whole makes three blocks.
  all.push_back({"level 1, runs only", 1, Bytes(12000000, 'z')});
  return all;
}

TEST(Bzip2Writer, GivesLibbz2sSingleThreadedStream) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.plain.size()) + " bytes");
    const Bytes single = libbz2(c.plain, c.blockSize, false);
    // The thread count must not show in the output. Comparing inside EXPECT_TRUE keeps a failure
    // from printing megabytes of bytes.
    for (unsigned threads : {1u, 2u, 3u}) {
      EXPECT_TRUE(parallel(c.plain, c.blockSize, threads) == single) << threads << " threads";
    }
    EXPECT_TRUE(parallel(c.plain, c.blockSize, 2, true) == libbz2(c.plain, c.blockSize, true))
        << "run, then finish";
  }
}

// Python's bz2.compress at level 9, the oracle independent of libbz2's calls
// made here.
TEST(Bzip2Writer, GivesPythonsBz2Stream) {
  if (!testing_support::pythonBz2Available()) GTEST_SKIP() << "python3 with bz2 not reachable";
  testing_support::ScopedTempCwd cwd;
  for (const Case& c : cases()) {
    // The script below compresses at level 9, so level 1 cases have nothing to compare with.
    if (c.blockSize != 9) continue;
    SCOPED_TRACE(c.name);
    testing_support::writeFileBytes("in.bin", std::string(c.plain.begin(), c.plain.end()));
    ASSERT_EQ(std::system("python3 -c \"import bz2; open('out.bin','wb').write("
                          "bz2.compress(open('in.bin','rb').read(), 9))\""),
              0);
    const std::string expected = testing_support::readFileBytes("out.bin");
    const Bytes ours = parallel(c.plain, 9, 2, true);
    EXPECT_TRUE(std::string(ours.begin(), ours.end()) == expected);
  }
}

// Output arrives in order as blocks are done, with the input they stand for
// and a lower bound of the final length.
TEST(Bzip2Writer, TellsProgressAsBlocksGoOut) {
  // 5 * 99981 = 499905 bytes without runs, so a full block stands for exactly 99981 bytes of
  // input.
  const Bytes plain = noRuns(5 * blockLimit(1));
  Bytes out;
  std::vector<std::uint64_t> done;
  std::vector<std::uint64_t> bits;
  archive::Bzip2Writer::Options options;
  options.blockSize = 1;
  options.threads = 2;
  // The callback needs the writer it is passed to, which does not exist yet. The pointer is set
  // before the first write, so no output may come out during construction.
  archive::Bzip2Writer* self = nullptr;
  archive::Bzip2Writer writer(
      [&](const unsigned char* data, std::size_t size) {
        out.insert(out.end(), data, data + size);
        done.push_back(self->plainDone());
        bits.push_back(self->bitsSoFar());
      },
      options);
  self = &writer;
  // Pieces of 70000 bytes do not line up with the blocks; the eighth and last one holds 9905
  // bytes.
  for (std::size_t at = 0; at < plain.size(); at += 70000) {
    ASSERT_TRUE(writer.write(plain.data() + at, std::min<std::size_t>(70000, plain.size() - at)));
  }
  ASSERT_TRUE(writer.finish());
  EXPECT_TRUE(out == libbz2(plain, 1, false));
  ASSERT_EQ(done.size(), 6u);  // five full blocks, the last one and the end
  EXPECT_EQ(done.front(), blockLimit(1));
  EXPECT_EQ(done.back(), plain.size());
  // 80 bits are the stream's end: a 48-bit mark and a 32-bit checksum. Before the last call they
  // are still to come, so the count so far plus 80 may not exceed the final length.
  for (std::size_t i = 0; i + 1 < bits.size(); ++i) EXPECT_LE(bits[i] + 80, out.size() * 8);
  // The final bit count is rounded up to whole bytes, as the stream is padded.
  EXPECT_EQ((bits.back() + 7) / 8, out.size());
}

// Block lists spliced into one stream: the concatenation of their input for
// libbz2's decoder, Python's bz2 and the engine's block-finding parallel
// decoder; each list alone is as long as the stream of its input alone.
TEST(Bzip2Splicer, JoinsBlockListsIntoOneStreamOfTheirInputInOrder) {
  const std::size_t limit9 = blockLimit(9);
  const Bytes text5k = text(5000);
  struct SpliceCase {
    const char* name;
    std::vector<Bytes> pieces;
  };
  std::vector<SpliceCase> all = {
      {"only empty pieces", {{}, {}}},
      {"empty pieces around one byte", {{}, {'x'}, {}}},
      {"a piece of exactly one full block", {noRuns(limit9), text(3000)}},
      {"a full block and its last run alone", {text(100), noRuns(limit9 + 1), {'y'}}},
      {"pieces ending in a long run, the next going on with it",
       {[&] {
          // The run of 'a' goes on through the next two pieces. Each piece is compressed by
          // itself, so its runs are coded afresh at the joint.
          Bytes b = text5k;
          b.insert(b.end(), 70000, 'a');
          return b;
        }(),
        Bytes(300, 'a'), Bytes(4, 'a'), text(200)}},
      {"random over several blocks, then text", {randomBytes(limit9 + 12345, 7), text(400000)}},
  };
  SpliceCase tiny{"many tiny pieces", {}};
  std::mt19937 random(11);
  // Sizes run from 0 to 19, so blocks of a few bytes meet at many different bit positions.
  for (int i = 0; i < 300; ++i) tiny.pieces.push_back(randomBytes(random() % 20, std::uint32_t(i)));
  all.push_back(tiny);

  testing_support::ScopedTempCwd cwd;
  for (const SpliceCase& c : all) {
    SCOPED_TRACE(c.name);
    Bytes whole;
    Bytes stream;
    archive::Bzip2Splicer splicer(stream, 9);
    unsigned threads = 1;
    for (const Bytes& piece : c.pieces) {
      archive::Bzip2Writer::Options options;
      options.lastRunAloneWhenFull = true;
      // Alternates between 2 and 1 threads, starting with 2, so lists made either way are mixed in
      // one stream. The block size keeps its default, which has to agree with the level 9 used for
      // the splicer and for libbz2.
      options.threads = threads = 3 - threads;
      archive::Bzip2Blocks blocks;
      ASSERT_EQ(archive::bzip2CompressBlocks(piece.data(), piece.size(), blocks, options), BZ_OK);
      EXPECT_EQ(blocks.plainSize, piece.size());
      EXPECT_EQ(blocks.streamSize(), libbz2(piece, 9, true).size());
      splicer.add(blocks);
      whole.insert(whole.end(), piece.begin(), piece.end());
    }
    splicer.finish();

    // The spare byte keeps the buffer non-empty for empty input, and lets a decoder that gives one
    // byte too many be noticed.
    Bytes decoded(whole.size() + 1);
    unsigned int produced = static_cast<unsigned int>(decoded.size());
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(decoded.data()), &produced,
                                         reinterpret_cast<char*>(stream.data()),
                                         static_cast<unsigned int>(stream.size()), 0, 0),
              BZ_OK);
    decoded.resize(produced);
    EXPECT_TRUE(decoded == whole) << "libbz2";

    // Cleared, so that the bytes libbz2 left cannot pass for the second decoder's result.
    decoded.assign(whole.size() + 1, 0);
    produced = static_cast<unsigned int>(decoded.size());
    archive::ParallelDecodeStats stats;
    EXPECT_EQ(archive::decompressParallel(stream.data(), stream.size(), decoded.data(), produced, nullptr, 2,
                                          archive::kParallelWindowBytes, &stats),
              BZ_OK);
    decoded.resize(produced);
    EXPECT_TRUE(decoded == whole) << "parallel decode";
    if (!whole.empty()) {
      EXPECT_FALSE(stats.sequential) << "a block not found by its magic";
    }

    // Without Python just this last check is dropped; the two decoders above have already judged
    // the case.
    if (!testing_support::pythonBz2Available()) continue;
    testing_support::writeFileBytes("spliced.bz2", std::string(stream.begin(), stream.end()));
    ASSERT_EQ(std::system("python3 -c \"import bz2; open('out.bin','wb').write("
                          "bz2.decompress(open('spliced.bz2','rb').read()))\""),
              0);
    EXPECT_TRUE(testing_support::readFileBytes("out.bin") == std::string(whole.begin(), whole.end()))
        << "python";
  }
}

}  // namespace
