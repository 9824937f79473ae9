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
#include <cstdint>
#include <functional>

namespace archive {

// Decompresses the bzip2 stream [input, input + length) into output, which
// holds `produced` bytes; on success `produced` is the count written. The
// result is the one bzip2's one-call decompression gives for the same
// buffers (BZ_OK on success). With `release`, the input bzip2 has passed goes
// back to the system in whole large pages (its bytes are undefined
// afterwards). The input goes to bzip2 in pieces of `inputPiece` bytes.
int decompressSequential(const unsigned char* input, std::size_t length, unsigned char* output,
                         unsigned int& produced, unsigned char* release, std::size_t inputPiece);

// The next piece of a stream decoded piece by piece: points `data` at it and
// returns its length; 0 at the input's end.
using StreamInput = std::function<std::size_t(const unsigned char*& data)>;
// Takes the next plain bytes; false stops the decode.
using StreamOutput = std::function<bool(const unsigned char* data, std::size_t size)>;

// The result of a decode that succeeded: bzip2's BZ_OK. Every other result
// is one of bzip2's error codes.
inline constexpr int kDecodeOk = 0;

// Plain bytes are handed on in pieces of at most this many.
inline constexpr std::size_t kStreamOutputPiece = std::size_t{1} << 20;

// Decodes one bzip2 stream read piece by piece, handing the plain bytes on
// piece by piece: a few MiB of memory whatever the stream's size. At most
// `limit` plain bytes may come out. The result is decompressSequential's
// for the same input whole and an output buffer of `limit` bytes (BZ_OK at
// the stream's end), or BZ_OK with `stopped` set when `output` refused
// bytes. On the caller's thread.
int decompressStreamed(const StreamInput& input, const StreamOutput& output, std::uint64_t limit,
                       bool& stopped);

// Starts the input of a streamed decode over at its first piece; false when
// it cannot.
using StreamRestart = std::function<bool()>;
// Told how far the input has been decoded, in bytes of the input.
using StreamPassed = std::function<void(std::uint64_t inputBytes)>;

// What a parallel decode did.
struct ParallelDecodeStats {
  std::size_t blocks = 0;    // pieces between magics, decoded on the workers
  std::size_t rejoined = 0;  // blocks decoded again across a magic inside them
  bool sequential = false;   // the sequential decode of the whole stream gave the result
  // Streamed decode: pieces its own block decode declined (bzip2_block.h),
  // which libbz2 then decoded or refused.
  std::size_t declined = 0;
};

// As decompressSequential, on `threads` worker threads (at least 1; the
// caller's thread waits, rejoins split blocks and copies). At most
// `windowBytes` of decoded blocks wait for their turn at once, plus one block
// per thread being decoded (a block's plain bytes are at most 46 MB, of
// pathological runs; usually under 1 MB). A piece that fails is decoded again
// joined with the next ones (up to 16, a block's largest size); when that
// fails too, the sequential decode of the whole stream gives output and
// result. With `release`, the input before the block being handed on goes
// back to the system in whole large pages; once some has gone, a block that
// fails even so is decoded sequentially from its start to the end of the
// input, which gives the sequential decode's result for a damaged block (and
// a refusal, BZ_DATA_ERROR, for a sound block split by more than 16 magics
// inside it, which only a stream made for it holds). Any thread; the buffers
// stay untouched by others during the call.
int decompressParallel(const unsigned char* input, std::size_t length, unsigned char* output,
                       unsigned int& produced, unsigned char* release, unsigned threads,
                       std::size_t windowBytes, ParallelDecodeStats* stats = nullptr);

// As decompressStreamed (the same plain bytes in the same order, the same
// result, `stopped` alike), with the blocks decoded on `threads` worker
// threads (at least 1) while the caller's thread reads the input, finds the
// magics and hands the plain bytes on in order. A block's bytes are handed on
// only once its decode ended right at the next magic with its CRC matching;
// a block of more than kStreamedBlockBytes plain bytes is decoded again on
// the caller's thread once a worker confirmed it, and handed on piece by
// piece. At most about 2 * threads + 2 blocks are in flight, each of at most
// ~1 MB of input (2.3 MB for a block made to be large) and
// kStreamedBlockBytes of plain bytes, plus what each worker decodes with: two
// blocks' vectors of 4.5 MB (bzip2_block.h), and libbz2's 3.6 MB for a block
// they decline: about 15 MiB a thread. On any doubt (a
// block that fails even joined with the next pieces, a stream CRC that
// differs, an input that ends before the end magic, more plain bytes than
// `limit`, no thread to be had) the input starts over through `restart` and
// the sequential decode gives the result, handing on only what comes after
// the bytes already handed on (those are the sequential decode's own); when
// the input cannot start over the result is BZ_IO_ERROR. `passed` (may be
// empty) gets the count of input bytes whose plain bytes all went out, as
// blocks are handed on, and the input read, at the end or while the
// sequential decode reads; the input runs ahead of it by the blocks in
// flight. The callbacks run on the caller's thread.
int decompressStreamedParallel(const StreamInput& input, const StreamRestart& restart,
                               const StreamOutput& output, const StreamPassed& passed, std::uint64_t limit,
                               bool& stopped, unsigned threads, ParallelDecodeStats* stats = nullptr);

// Plain bytes of one block kept whole by a worker of the streamed parallel
// decode, at most; longer blocks (runs) are decoded twice.
inline constexpr std::size_t kStreamedBlockBytes = std::size_t{2} << 20;

// Streams of at least this many bytes are decoded in parallel by
// decompressBzip2 where the machine has more than one core; shorter ones
// sequentially, where the threads do not pay. None by default: on the
// two-core machine measured (bench/archive_bunzip_bench.cpp), two decoders at
// once took twice the processor time each, as two `bzip2 -d` processes did
// there, so the parallel decode was slower than the sequential one at every
// size. Where it is measured to pay, 4 MiB (a few blocks) is the size from
// which the threads' start-up is lost in the decode.
inline constexpr std::size_t kNoParallelDecode = ~std::size_t{0};
extern std::size_t parallelDecodeThreshold;

// Blocks decoded ahead of their turn, at most: 64 MiB.
inline constexpr std::size_t kParallelWindowBytes = std::size_t{64} << 20;

// The one decompression of the archive reader: decompressParallel on one
// thread per core (at most 8) for streams of parallelDecodeThreshold bytes or
// more on a machine of several cores, else decompressSequential. Output and
// result are the same either way.
int decompressBzip2(const unsigned char* input, std::size_t length, unsigned char* output,
                    unsigned int& produced, unsigned char* release, std::size_t inputPiece);

}  // namespace archive
