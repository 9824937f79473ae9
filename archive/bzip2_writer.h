// A bzip2 compressor that spreads the blocks of one stream over several
// threads and gives the very bytes of libbz2's own single-threaded
// BZ2_bzCompress at the same block size.
//
// libbz2 fills a block with the run-length coded input up to a limit that
// depends only on the block size and starts the next block when it is full,
// carrying the run in progress over. The writer finds those cuts by running
// the same fill over the input, compresses each piece as a one-block stream of
// its own on a worker thread, and splices the blocks at their bit positions
// into one stream with the combined checksum.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace archive {

class Bzip2Writer {
 public:
  // Receives the stream in order, in pieces of any length, on the thread that
  // calls write() or finish().
  using Sink = std::function<void(const unsigned char* data, std::size_t size)>;

  struct Options {
    int blockSize = 9;     // 1..9, as BZ2_bzCompressInit's blockSize100k
    unsigned threads = 0;  // worker threads; 0: one per processor
    // libbz2 driven with BZ_RUN until the input is all taken, then BZ_FINISH,
    // puts the last run into a block of its own when the block before it is
    // full exactly at the end of the input; true gives that stream.
    bool lastRunAloneWhenFull = false;
    // No header and no end: the sink gets the blocks' bits alone, the last
    // byte filled up with zero bits (bitsSoFar() counts only the blocks'),
    // for a Bzip2Splicer to join with other blocks.
    bool blocksOnly = false;
  };

  // Thread contract: one thread drives a writer (write, finish, the getters);
  // the sink is called on it. The workers are the writer's own and end with it.
  Bzip2Writer(Sink sink, Options options);
  ~Bzip2Writer();
  Bzip2Writer(const Bzip2Writer&) = delete;
  Bzip2Writer& operator=(const Bzip2Writer&) = delete;

  // Takes input; false once compression has failed (error() tells the libbz2
  // result). At most two blocks per worker are held in flight:
  // write() waits for the oldest when that many are.
  bool write(const unsigned char* data, std::size_t size);
  // Compresses the rest and ends the stream; false on failure. Call once.
  bool finish();

  // Bits of the stream handed to the sink or waiting for a whole byte; with
  // the 80 bits of the end-of-stream marker a lower bound of the final length.
  std::uint64_t bitsSoFar() const;
  // Input bytes whose compressed blocks have gone to the sink.
  std::uint64_t plainDone() const;
  // The checksums of the blocks gone to the sink, in order.
  const std::vector<std::uint32_t>& blockCrcs() const;
  int error() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The blocks of a stream without its header and end.
struct Bzip2Blocks {
  std::vector<unsigned char> bits;  // back to back, the first in the top bit of bits[0]
  std::uint64_t bitCount = 0;
  std::vector<std::uint32_t> crcs;  // each block's checksum, in order
  std::uint64_t plainSize = 0;      // the input bytes they hold
  // The length of the stream these blocks make alone (header, blocks, end).
  std::uint64_t streamSize() const { return (32 + bitCount + 80 + 7) / 8; }
};

// Joins block lists, in the order added, into one stream appended to `out`:
// the header for `blockSize`, the blocks at their bit positions, the
// end-of-stream marker with the combined checksum, zero bits to a whole byte.
// The stream decodes to the lists' input one after another. Lists of one
// block size only; an empty list adds nothing.
// Thread contract: one thread drives a splicer; `out` is not touched by
// anyone else until finish() has returned.
class Bzip2Splicer {
 public:
  explicit Bzip2Splicer(std::vector<unsigned char>& out, int blockSize = 9);
  ~Bzip2Splicer();
  Bzip2Splicer(const Bzip2Splicer&) = delete;
  Bzip2Splicer& operator=(const Bzip2Splicer&) = delete;
  void add(const Bzip2Blocks& blocks);
  void finish();  // call once

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Compresses `size` bytes at `data` as bzip2Compress does and keeps the
// blocks (options.blocksOnly is implied) in `blocks`, which starts empty.
// Returns BZ_OK or the failing libbz2 result.
int bzip2CompressBlocks(const unsigned char* data, std::size_t size, Bzip2Blocks& blocks,
                        Bzip2Writer::Options options);

// Appends the stream for `size` bytes at `data` to `out`; `done`, when given,
// hears plainDone() after each block. Returns BZ_OK or the failing libbz2
// result.
int bzip2Compress(const unsigned char* data, std::size_t size, std::vector<unsigned char>& out,
                  const Bzip2Writer::Options& options, const std::function<void(std::uint64_t)>& done = {});

}  // namespace archive
