// The decode of one bzip2 block from its bits, without libbz2: the parallel
// decode's fast path. A block is decoded in two steps: `read` takes its
// header, Huffman tables and symbols and builds the inverse transform's
// vector; `finishBlocks` then walks the vectors of several read blocks
// together (each walk waits on memory at every byte; two at once keep the
// processor busy while they wait) and undoes the run-length step, checking
// each block's CRC.
//
// It is a fast path only: it decodes the blocks the encoders make and declines
// everything else (a randomised block, a Huffman code that is not a prefix
// code, a block whose bits do not end exactly where the caller says, a CRC
// that differs), and the caller then decodes the block with libbz2, which
// stays the reference. What it does decode is libbz2's result byte for byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace archive {

// How a block's decode ended: declined (left to libbz2); decoded with its
// plain bytes kept; or decoded, its CRC matching, with more plain bytes than
// the caller keeps (counted, not kept).
enum class BlockOutcome { Declined, Kept, Large };

// One block's decode, reusable for the next block (its vectors are kept:
// about 5 bytes a plain byte of the level's block size). One thread at a time.
class Bzip2Block {
 public:
  Bzip2Block();
  ~Bzip2Block();
  Bzip2Block(const Bzip2Block&) = delete;
  Bzip2Block& operator=(const Bzip2Block&) = delete;

  // Reads the block whose magic begins at bit `begin` of data[0, length) and
  // whose bits end right before bit `end`, for a stream of `level` (1 to 9).
  // False when it declines the block.
  bool read(const unsigned char* data, std::size_t length, std::uint64_t begin, std::uint64_t end, int level);

  // The block's plain bytes after finishBlocks (when kept), and their count.
  std::unique_ptr<unsigned char[]> plain;
  std::uint64_t size = 0;
  // The block's CRC, as stored in its bits (valid after read).
  std::uint32_t crc = 0;

 private:
  friend void finishBlocks(Bzip2Block* const* blocks, std::size_t count, std::size_t keep,
                           BlockOutcome* outcomes);
  std::vector<std::uint32_t> tt_;    // the inverse transform's vector
  std::vector<unsigned char> walk_;  // the bytes in order, before the run-length step
  std::uint32_t count_ = 0;          // symbols in the block
  std::uint32_t origin_ = 0;         // the original string's row
};

// Ends the decode of `count` read blocks, each block's outcome in outcomes[i]:
// its plain bytes are kept when they are at most `keep`.
void finishBlocks(Bzip2Block* const* blocks, std::size_t count, std::size_t keep, BlockOutcome* outcomes);

}  // namespace archive
