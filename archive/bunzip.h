// Decompression of one bzip2 stream into a buffer: sequentially with libbz2,
// or block by block on several threads.
//
// A bzip2 stream is "BZh<level>", blocks that each begin with the 48-bit block
// magic 0x314159265359 and the block's CRC, then the end-of-stream magic
// 0x177245385090 with the stream CRC (each block CRC in turn: combined =
// (combined << 1 | combined >> 31) ^ block CRC); nothing is byte-aligned after
// the header. The parallel decode finds the magics at any bit offset, makes
// each block a stream of its own (header, the block's bits, the end-of-stream
// magic and the block CRC as the stream CRC) and decodes those on worker
// threads, taking the plain bytes in order. A magic inside block data is a
// false boundary: the piece before it fails, and then, or whenever the pieces
// do not tile the stream or their CRCs do not combine to the stream CRC, the
// whole stream is decoded sequentially, which stays the reference: the output
// and the result are always the sequential decode's.
#pragma once
#include <cstddef>

namespace archive {

// Decompresses the bzip2 stream [input, input + length) into output, which
// holds `produced` bytes; on success `produced` is the count written. The
// result is the one bzip2's one-call decompression gives for the same
// buffers (BZ_OK on success). With `release`, the input bzip2 has passed goes
// back to the system in whole large pages (its bytes are undefined
// afterwards). The input goes to bzip2 in pieces of `inputPiece` bytes.
int decompressSequential(const unsigned char* input, std::size_t length, unsigned char* output,
                         unsigned int& produced, unsigned char* release, std::size_t inputPiece);

// What a parallel decode did.
struct ParallelDecodeStats {
  std::size_t blocks = 0;  // pieces decoded on the workers
  bool sequential = false;  // the sequential decode gave the result
};

// As decompressSequential, without release, on `threads` worker threads (at
// least 1; the caller's thread only waits and copies). At most
// `windowBytes` of decoded blocks wait for their turn at once, plus one block
// per thread being decoded (a block's plain bytes are at most 45 MiB, of
// pathological runs; usually under 1 MiB). Output and result are those of
// decompressSequential. Any thread; the buffers stay untouched by others
// during the call.
int decompressParallel(const unsigned char* input, std::size_t length, unsigned char* output,
                       unsigned int& produced, unsigned threads, std::size_t windowBytes,
                       ParallelDecodeStats* stats = nullptr);

// Streams of at least this many bytes are decoded in parallel by
// decompressBzip2 where the machine has more than one core; shorter ones
// sequentially, where the threads do not pay.
extern std::size_t parallelDecodeThreshold;

// Blocks decoded ahead of their turn, at most: 64 MiB.
inline constexpr std::size_t kParallelWindowBytes = std::size_t{64} << 20;

// The one decompression of the archive reader: decompressParallel on one
// thread per core (at most 8) for streams of parallelDecodeThreshold bytes or
// more on a machine of several cores, else decompressSequential. Parallel
// decoding keeps the input whole (it is the fallback's), so `release` only
// applies to the sequential path.
int decompressBzip2(const unsigned char* input, std::size_t length, unsigned char* output,
                    unsigned int& produced, unsigned char* release, std::size_t inputPiece);

}  // namespace archive
