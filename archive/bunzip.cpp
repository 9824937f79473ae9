#include "archive/bunzip.h"

#include <bzlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/bzip2_block.h"
#include "archive/bzip2_format.h"
#include "platform/memory.h"

namespace archive {

std::size_t parallelDecodeThreshold = kNoParallelDecode;

int decompressSequential(const unsigned char* input, std::size_t length, unsigned char* output,
                         unsigned int& produced, unsigned char* release, std::size_t inputPiece) {
  bz_stream stream{};
  int result = BZ2_bzDecompressInit(&stream, 0, 0);
  if (result != BZ_OK) return result;
  stream.next_out = reinterpret_cast<char*>(output);
  stream.avail_out = produced;
  std::size_t fed = 0;  // input handed to bzip2 so far
  // Given back up to here: whole large pages at a time, as a part of one may
  // stay held until all of it goes.
  const auto start = reinterpret_cast<std::uintptr_t>(release);
  std::uintptr_t released = start;
  for (;;) {
    // bzip2 asks for more only once it has taken all it was given.
    if (stream.avail_in == 0 && fed < length) {
      const std::size_t piece = std::min(inputPiece, length - fed);
      stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(input + fed));
      stream.avail_in = static_cast<unsigned int>(piece);
      fed += piece;
    }
    result = BZ2_bzDecompress(&stream);
    if (release != nullptr) {
      const std::uintptr_t passed = start + (fed - stream.avail_in);
      const std::uintptr_t end = passed / platform::kLargePageBytes * platform::kLargePageBytes;
      if (end > released) {
        platform::discardPages(release + (released - start), end - released);
        released = end;
      }
    }
    if (result != BZ_OK) break;
    if (stream.avail_in == 0 && fed < length) continue;
    // Stopped short of the stream's end: out of room, or out of input.
    result = stream.avail_out > 0 ? BZ_UNEXPECTED_EOF : BZ_OUTBUFF_FULL;
    break;
  }
  if (result == BZ_STREAM_END) {
    produced -= stream.avail_out;
    result = BZ_OK;
  }
  BZ2_bzDecompressEnd(&stream);
  return result;
}

static_assert(kDecodeOk == BZ_OK);

int decompressStreamed(const StreamInput& input, const StreamOutput& output, std::uint64_t limit,
                       bool& stopped) {
  stopped = false;
  bz_stream stream{};
  int result = BZ2_bzDecompressInit(&stream, 0, 0);
  if (result != BZ_OK) return result;
  std::unique_ptr<unsigned char[]> plain(new unsigned char[kStreamOutputPiece]);
  std::uint64_t produced = 0;
  bool ended = false;  // the input gave its last piece
  for (;;) {
    // bzip2 asks for more only once it has taken all it was given.
    if (stream.avail_in == 0 && !ended) {
      const unsigned char* data = nullptr;
      const std::size_t length = input(data);
      ended = length == 0;
      stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
      stream.avail_in = static_cast<unsigned int>(length);
    }
    const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamOutputPiece, limit - produced));
    stream.next_out = reinterpret_cast<char*>(plain.get());
    stream.avail_out = static_cast<unsigned int>(room);
    result = BZ2_bzDecompress(&stream);
    const std::size_t out = room - stream.avail_out;
    produced += out;
    if (out > 0 && !output(plain.get(), out)) {
      stopped = true;
      result = BZ_OK;
      break;
    }
    if (result != BZ_OK) break;
    if (stream.avail_in == 0 && !ended) continue;
    // A full output piece: on; with no room left, a call without room tells
    // whether the stream ends there.
    if (room > 0 && stream.avail_out == 0) continue;
    // Stopped short of the stream's end: out of room, or out of input.
    result = stream.avail_out > 0 ? BZ_UNEXPECTED_EOF : BZ_OUTBUFF_FULL;
    break;
  }
  BZ2_bzDecompressEnd(&stream);
  return result == BZ_STREAM_END ? BZ_OK : result;
}

namespace {

constexpr std::uint64_t kMagicMask = (std::uint64_t{1} << 48) - 1;
constexpr std::uint64_t kHeaderBits = 32;  // "BZh<level>"

// A magic found in the stream: the bit offset of its first bit.
struct Boundary {
  std::uint64_t bit;
  bool end;  // the end-of-stream magic, else a block's
};

// The 32 bits at `bit` of the stream of `length` bytes (which has them),
// most significant first.
std::uint32_t bitsAt(const unsigned char* input, std::size_t length, std::uint64_t bit) {
  std::uint64_t value = 0;
  const std::size_t first = static_cast<std::size_t>(bit / 8);
  for (std::size_t i = 0; i < 5; ++i) value = value << 8 | (first + i < length ? input[first + i] : 0);
  return static_cast<std::uint32_t>(value >> (8 - bit % 8));
}

// Every magic that starts in the bytes [from, to) of the stream (of `bits`
// bits), in order. Bytes i + 1 and i + 2 of a magic starting in byte i are
// the magic's own whatever the bit offset, so a table of those 16 bits picks
// the few places worth a full comparison.
class MagicScanner {
 public:
  MagicScanner() : candidates_(65536 / 8) {
    for (int shift = 0; shift < 8; ++shift)
      for (std::uint64_t magic : {kBlockMagic, kEndMagic}) {
        const auto key = static_cast<std::uint16_t>(magic >> (24 + shift));
        candidates_[key / 8] = static_cast<unsigned char>(candidates_[key / 8] | 1u << (key % 8));
      }
  }

  // `base`: the stream's bit at input[0].
  void scan(const unsigned char* input, std::size_t length, std::size_t from, std::size_t to,
            std::vector<Boundary>& found, std::uint64_t base = 0) const {
    const std::uint64_t bits = std::uint64_t{length} * 8;
    for (std::size_t i = from; i < to; ++i) {
      if (i + 2 >= length) break;
      const unsigned key = unsigned{input[i + 1]} << 8 | input[i + 2];
      if ((candidates_[key / 8] >> (key % 8) & 1) == 0) continue;
      std::uint64_t window = 0;  // bytes i.. i + 7, zeros past the end
      for (std::size_t k = 0; k < 8; ++k) window = window << 8 | (i + k < length ? input[i + k] : 0);
      for (unsigned shift = 0; shift < 8; ++shift) {
        const std::uint64_t bit = std::uint64_t{i} * 8 + shift;
        if (base + bit < kHeaderBits || bit + 48 > bits) continue;
        const std::uint64_t value = window >> (16 - shift) & kMagicMask;
        if (value == kBlockMagic) found.push_back(Boundary{base + bit, false});
        if (value == kEndMagic) found.push_back(Boundary{base + bit, true});
      }
    }
  }

 private:
  std::vector<unsigned char> candidates_;  // a bit per 16-bit key
};

// Appends bits to a byte buffer, most significant first.
class BitWriter {
 public:
  explicit BitWriter(std::vector<unsigned char>& bytes) : bytes_(bytes) {}
  void put(std::uint64_t value, unsigned count) {
    while (count-- > 0) {
      if (used_ == 0) bytes_.push_back(0);
      if ((value >> count & 1) != 0)
        bytes_.back() = static_cast<unsigned char>(bytes_.back() | 0x80u >> used_);
      used_ = (used_ + 1) % 8;
    }
  }
  // After `count` bits of a byte-aligned copy that ended in the last byte.
  void setUsed(unsigned count) { used_ = count % 8; }

 private:
  std::vector<unsigned char>& bytes_;
  unsigned used_ = 0;  // bits taken in the last byte
};

// One block as a stream of its own: the header of the whole stream, the bits
// [begin, end), the end magic and the block's CRC as the stream CRC.
void pieceStream(const unsigned char* header, const unsigned char* input, std::uint64_t begin,
                 std::uint64_t end, std::uint32_t crc, std::vector<unsigned char>& out, bool trailer = true) {
  out.assign(header, header + 4);
  const std::uint64_t count = end - begin;
  const std::size_t whole = static_cast<std::size_t>(count / 8);
  const unsigned shift = static_cast<unsigned>(begin % 8);
  const unsigned char* from = input + begin / 8;
  out.resize(4 + whole + (count % 8 != 0 ? 1 : 0));
  unsigned char* to = out.data() + 4;
  if (shift == 0) {
    std::memcpy(to, from, whole + (count % 8 != 0 ? 1 : 0));
  } else {
    // Byte j takes the low bits of from[j] and the high ones of from[j + 1];
    // the latter exists for every byte that holds bits before `end`.
    for (std::size_t j = 0; j < whole; ++j)
      to[j] = static_cast<unsigned char>(from[j] << shift | from[j + 1] >> (8 - shift));
    if (count % 8 != 0) {
      const bool next = shift + count % 8 > 8;
      to[whole] =
          static_cast<unsigned char>(from[whole] << shift | (next ? from[whole + 1] >> (8 - shift) : 0));
    }
  }
  if (count % 8 != 0) out.back() = static_cast<unsigned char>(out.back() & (0xff00u >> (count % 8)));
  if (!trailer) return;
  BitWriter writer(out);
  writer.setUsed(static_cast<unsigned>(count % 8));
  writer.put(kEndMagic, 48);
  writer.put(crc, 32);
}

// The largest stored block that can be valid: each of at most level * 100000
// bytes costs at most 20 bits, plus the tables.
std::uint64_t maxBlockBits(int level) { return std::uint64_t(level) * 100000 * 20 + 400000; }

// The most plain bytes one block can give: its bytes at 4 of a run of up to
// 255 each.
std::size_t maxBlockOutput(int level) { return std::size_t(level) * 100000 / 4 * 255 + 1024; }

// The bits from one magic to the next (or to the input's end): a block, or
// what follows an end magic.
struct Piece {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint32_t crc = 0;  // the 32 bits after the magic: block or stream CRC
  bool endMagic = false;
  enum class State { Waiting, Decoded, Failed } state = State::Waiting;
  std::unique_ptr<unsigned char[]> plain;
  std::size_t size = 0;
};

// Decodes one piece into piece.plain; false when libbz2 refuses it, when it
// does not end right at the piece's end, or when it would give more than
// `limit` bytes.
bool decodePiece(const unsigned char* input, Piece& piece, int level, std::size_t limit) {
  if (piece.end - piece.begin > maxBlockBits(level)) return false;
  std::vector<unsigned char> stream;
  pieceStream(input, input, piece.begin, piece.end, piece.crc, stream);
  bz_stream bz{};
  if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return false;
  limit = std::min(limit, maxBlockOutput(level));
  std::size_t capacity = std::min(limit, std::size_t(level) * 100000 + 4096);
  std::unique_ptr<unsigned char[]> plain(new unsigned char[capacity == 0 ? 1 : capacity]);
  std::size_t size = 0;
  bz.next_in = reinterpret_cast<char*>(stream.data());
  bz.avail_in = static_cast<unsigned int>(stream.size());
  int result = BZ_OK;
  for (;;) {
    bz.next_out = reinterpret_cast<char*>(plain.get() + size);
    bz.avail_out = static_cast<unsigned int>(capacity - size);
    result = BZ2_bzDecompress(&bz);
    size = capacity - bz.avail_out;
    if (result != BZ_OK) break;
    if (bz.avail_out > 0) {  // all input taken short of the end
      result = BZ_UNEXPECTED_EOF;
      break;
    }
    if (capacity == limit) {
      result = BZ_OUTBUFF_FULL;
      break;
    }
    const std::size_t grown = capacity > limit / 2 ? limit : capacity * 2;
    std::unique_ptr<unsigned char[]> larger(new unsigned char[grown]);
    std::memcpy(larger.get(), plain.get(), size);
    plain = std::move(larger);
    capacity = grown;
  }
  BZ2_bzDecompressEnd(&bz);
  // The stream ends with the byte that holds the last bit of the CRC: bzip2
  // read the end magic where the piece put it only if it took every byte.
  if (result != BZ_STREAM_END || bz.avail_in != 0) return false;
  piece.plain = std::move(plain);
  piece.size = size;
  return true;
}

// The pieces of the stream between its magics; false when the first block
// does not start right after the header.
bool planPieces(const unsigned char* input, std::size_t length, unsigned threads,
                std::vector<Piece>& pieces) {
  std::vector<std::vector<Boundary>> found(threads);
  {
    const MagicScanner scanner;
    const std::size_t share = (length + threads - 1) / threads;
    std::vector<std::thread> scanners;
    auto scanShare = [&](unsigned t) {
      const std::size_t from = std::min(length, std::size_t(t) * share);
      scanner.scan(input, length, from, std::min(length, from + share), found[t]);
    };
    // A share whose thread cannot be had is scanned here.
    for (unsigned t = 1; t < threads; ++t) {
      try {
        scanners.emplace_back(scanShare, t);
      } catch (const std::system_error&) {
        scanShare(t);
      }
    }
    scanShare(0);
    for (std::thread& scanner_thread : scanners) scanner_thread.join();
  }
  const std::uint64_t bits = std::uint64_t{length} * 8;
  for (const std::vector<Boundary>& part : found)
    for (const Boundary& boundary : part) {
      if (pieces.empty() && (boundary.bit != kHeaderBits || boundary.end)) return false;
      if (!pieces.empty()) pieces.back().end = boundary.bit;
      Piece piece;
      piece.begin = boundary.bit;
      piece.end = bits;
      piece.endMagic = boundary.end;
      if (boundary.bit + 48 + 32 <= bits) piece.crc = bitsAt(input, length, boundary.bit + 48);
      pieces.push_back(std::move(piece));
    }
  return !pieces.empty();
}

// Failed pieces are tried again joined with up to this many next ones (a
// magic inside block data splits a block); past that the decode falls back.
constexpr std::size_t kMaxRejoined = 16;

struct Decode {
  const unsigned char* input;
  std::size_t length;
  int level;
  unsigned char* output;
  std::size_t room;
  unsigned char* release;    // the input's memory, or null
  std::size_t released = 0;  // bytes of it given back
  std::size_t total = 0;     // plain bytes written
  std::uint32_t combined = 0;
  ParallelDecodeStats& stats;
};

// Gives back the input's whole large pages before byte `end`.
void releaseBefore(Decode& decode, std::size_t end) {
  if (decode.release == nullptr) return;
  const auto start = reinterpret_cast<std::uintptr_t>(decode.release);
  const std::uintptr_t to = (start + end) / platform::kLargePageBytes * platform::kLargePageBytes;
  const std::uintptr_t from = start + decode.released;
  if (to <= from) return;
  platform::discardPages(decode.release + decode.released, to - from);
  decode.released = to - start;
}

// The bits from `begin` to the end of the input as a stream of their own,
// decoded sequentially after the plain bytes written so far: what the
// sequential decode of the whole stream gives from the block at `begin` on,
// but that its stream CRC covers the blocks before as well, so it cannot
// succeed.
int decodeRest(Decode& decode, std::uint64_t begin) {
  std::vector<unsigned char> stream;
  pieceStream(decode.input, decode.input, begin, std::uint64_t{decode.length} * 8, 0, stream, false);
  unsigned int produced = static_cast<unsigned int>(decode.room - decode.total);
  const int result = decompressSequential(stream.data(), stream.size(), decode.output + decode.total,
                                          produced, nullptr, std::size_t{1} << 20);
  return result == BZ_OK ? BZ_DATA_ERROR : result;
}

// The block pieces on worker threads, handed on in order. Sets `settled`
// when the result stands; otherwise the sequential decode of the whole
// stream is to give it (only while no input was given back).
int decodePieces(Decode& decode, std::vector<Piece>& pieces, unsigned threads, std::size_t windowBytes,
                 bool& settled) {
  settled = false;
  std::mutex lock;
  std::condition_variable changed;
  std::size_t next = 0;      // the next piece a worker takes
  std::size_t buffered = 0;  // plain bytes of decoded pieces not yet handed on
  bool stop = false;
  auto work = [&] {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      changed.wait(held, [&] { return stop || next == pieces.size() || buffered < windowBytes; });
      if (stop || next == pieces.size()) return;
      Piece& piece = pieces[next++];
      held.unlock();
      const bool decoded = piece.endMagic || decodePiece(decode.input, piece, decode.level, decode.room);
      held.lock();
      piece.state = decoded ? Piece::State::Decoded : Piece::State::Failed;
      buffered += piece.size;
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  // With no thread to be had, the sequential decode does the work.
  try {
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
  } catch (const std::system_error&) {
  }
  if (workers.empty()) return BZ_DATA_ERROR;
  // Waits for piece i and drops its plain bytes.
  auto drop = [&](std::size_t i) {
    std::unique_lock<std::mutex> held(lock);
    changed.wait(held, [&] { return pieces[i].state != Piece::State::Waiting; });
    buffered -= pieces[i].size;
    pieces[i].plain.reset();
    changed.notify_all();
  };

  // Where the input ends before an end magic and its CRC: the sequential
  // decode runs out of input after the last block.
  auto outOfInput = [&] { return decode.total == decode.room ? BZ_OUTBUFF_FULL : BZ_UNEXPECTED_EOF; };
  const std::uint64_t bits = std::uint64_t{decode.length} * 8;
  int result = BZ_OK;
  bool ended = false;
  std::size_t k = 0;
  while (k < pieces.size()) {
    if (pieces[k].endMagic) {
      // Right after a block: the stream ends here. The sequential decode reads
      // the same blocks and then the same stream CRC.
      ended = true;
      if (pieces[k].begin + 48 + 32 > bits)
        result = outOfInput();
      else
        result = decode.combined == pieces[k].crc ? BZ_OK : BZ_DATA_ERROR;
      settled = decode.released != 0 || result == BZ_OK || result == BZ_DATA_ERROR;
      break;
    }
    {
      std::unique_lock<std::mutex> held(lock);
      changed.wait(held, [&] { return pieces[k].state != Piece::State::Waiting; });
    }
    Piece* piece = &pieces[k];
    std::size_t after = k + 1;  // the piece that starts where this one ends
    Piece joined;
    if (piece->state == Piece::State::Failed) {
      // A magic inside the block ended it early; the block ends at one of
      // the next magics, unless it is damaged.
      bool decoded = false;
      for (std::size_t j = k + 1; j < pieces.size() && j <= k + kMaxRejoined && !decoded; ++j) {
        if (pieces[j].end - piece->begin > maxBlockBits(decode.level)) break;
        joined = Piece();
        joined.begin = piece->begin;
        joined.end = pieces[j].end;
        joined.crc = piece->crc;
        decoded = decodePiece(decode.input, joined, decode.level, decode.room);
        after = j + 1;
      }
      if (!decoded) {
        result = decode.released == 0 ? BZ_DATA_ERROR : decodeRest(decode, piece->begin);
        settled = decode.released != 0;
        break;
      }
      ++decode.stats.rejoined;
      for (std::size_t i = k; i < after; ++i) drop(i);
      piece = &joined;
    }
    if (piece->size > decode.room - decode.total) {
      // The block is whole and sound: the sequential decode runs out of room in it.
      result = BZ_OUTBUFF_FULL;
      settled = true;
      break;
    }
    std::memcpy(decode.output + decode.total, piece->plain.get(), piece->size);
    decode.total += piece->size;
    decode.combined = (decode.combined << 1 | decode.combined >> 31) ^ piece->crc;
    if (piece != &joined) drop(k);
    releaseBefore(decode, static_cast<std::size_t>(piece->end / 8));
    k = after;
  }
  {
    std::lock_guard<std::mutex> held(lock);
    stop = true;
    changed.notify_all();
  }
  for (std::thread& worker : workers) worker.join();
  if (!ended && k == pieces.size()) {
    // The input ends right after a block.
    result = outOfInput();
    settled = decode.released != 0;
  }
  return result;
}

}  // namespace

int decompressParallel(const unsigned char* input, std::size_t length, unsigned char* output,
                       unsigned int& produced, unsigned char* release, unsigned threads,
                       std::size_t windowBytes, ParallelDecodeStats* stats) {
  ParallelDecodeStats local;
  ParallelDecodeStats& counts = stats != nullptr ? *stats : local;
  counts = ParallelDecodeStats();
  threads = std::max(threads, 1u);
  std::vector<Piece> pieces;
  if (length >= 4 + 10 && input[0] == 'B' && input[1] == 'Z' && input[2] == 'h' && input[3] >= '1' &&
      input[3] <= '9' && length <= std::numeric_limits<std::size_t>::max() / 8 &&
      planPieces(input, length, threads, pieces)) {
    counts.blocks = pieces.size();
    Decode decode{input, length, input[3] - '0', output, produced, release, 0, 0, 0, counts};
    bool settled = false;
    const int result = decodePieces(decode, pieces, threads, windowBytes, settled);
    if (settled) {
      if (result == BZ_OK) produced = static_cast<unsigned int>(decode.total);
      return result;
    }
  }
  counts.sequential = true;
  return decompressSequential(input, length, output, produced, release, std::size_t{1} << 20);
}

int decompressBzip2(const unsigned char* input, std::size_t length, unsigned char* output,
                    unsigned int& produced, unsigned char* release, std::size_t inputPiece) {
  const unsigned threads = std::min(std::thread::hardware_concurrency(), 8u);
  if (threads >= 2 && length >= parallelDecodeThreshold)
    return decompressParallel(input, length, output, produced, release, threads, kParallelWindowBytes);
  return decompressSequential(input, length, output, produced, release, inputPiece);
}

namespace {

// A piece of a streamed parallel decode: the bits from one magic to the next
// (or to the input's end), copied out of the input.
struct StreamJob {
  std::vector<unsigned char> raw;  // the input bytes that hold the piece's bits
  unsigned shift = 0;              // the piece's first bit in raw[0]
  std::uint64_t bits = 0;          // the piece's length
  std::uint32_t crc = 0;           // the 32 bits after the magic, when the piece has them
  bool crcKnown = false;
  bool endMagic = false;
  // Kept: decoded, its plain bytes in `plain`; Large: decoded, more than
  // kStreamedBlockBytes, not kept.
  enum class State { Waiting, Kept, Large, Failed } state = State::Waiting;
  std::unique_ptr<unsigned char[]> plain;
  std::uint64_t size = 0;      // plain bytes
  std::uint64_t inputEnd = 0;  // the input's bytes before the next piece's first byte
};

enum class BlockDecode { Failed, Kept, Large };

// Decodes a stream made by pieceStream: at most the plain bytes one block can
// give, kept up to `keep` of them (the rest counted only). Failed when libbz2
// refuses it or it does not end right at its last byte.
BlockDecode decodeBlockStream(std::vector<unsigned char>& stream, int level, std::size_t keep,
                              std::unique_ptr<unsigned char[]>& plain, std::uint64_t& size) {
  bz_stream bz{};
  if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return BlockDecode::Failed;
  const std::uint64_t most = maxBlockOutput(level);
  std::size_t capacity = std::min(keep, std::size_t(level) * 100000 + 4096);
  plain.reset(new unsigned char[capacity]);
  std::unique_ptr<unsigned char[]> scratch;  // past `keep`: bytes counted, not kept
  bool large = false;
  size = 0;
  bz.next_in = reinterpret_cast<char*>(stream.data());
  bz.avail_in = static_cast<unsigned int>(stream.size());
  int result = BZ_OK;
  for (;;) {
    std::size_t room = 0;
    if (large) {
      bz.next_out = reinterpret_cast<char*>(scratch.get());
      room = kStreamOutputPiece;
    } else {
      bz.next_out = reinterpret_cast<char*>(plain.get() + size);
      room = capacity - static_cast<std::size_t>(size);
    }
    bz.avail_out = static_cast<unsigned int>(room);
    result = BZ2_bzDecompress(&bz);
    size += room - bz.avail_out;
    if (result != BZ_OK) break;
    if (bz.avail_out > 0 || size > most) {  // all input taken short of the end, or too much
      result = BZ_DATA_ERROR;
      break;
    }
    if (large) continue;
    if (capacity < keep) {
      const std::size_t grown = std::min(keep, capacity * 2);
      std::unique_ptr<unsigned char[]> larger(new unsigned char[grown]);
      std::memcpy(larger.get(), plain.get(), static_cast<std::size_t>(size));
      plain = std::move(larger);
      capacity = grown;
    } else {
      large = true;
      plain.reset();
      scratch.reset(new unsigned char[kStreamOutputPiece]);
    }
  }
  BZ2_bzDecompressEnd(&bz);
  if (result != BZ_STREAM_END || bz.avail_in != 0 || size > most) {
    plain.reset();
    return BlockDecode::Failed;
  }
  if (large) return BlockDecode::Large;
  return BlockDecode::Kept;
}

class StreamedParallel {
 public:
  StreamedParallel(const StreamInput& input, const StreamRestart& restart, const StreamOutput& output,
                   const StreamPassed& passed, std::uint64_t limit, bool& stopped, unsigned threads,
                   ParallelDecodeStats& stats)
      : input_(input),
        restart_(restart),
        output_(output),
        passed_(passed),
        limit_(limit),
        stopped_(stopped),
        threads_(threads),
        stats_(stats) {}

  ~StreamedParallel() { stopWorkers(); }

  int run() {
    stopped_ = false;
    try {
      for (unsigned t = 0; t < threads_; ++t) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
    if (workers_.empty()) return fallBack();
    const std::size_t maxJobs = std::size_t{threads_} * 2 + 2;
    for (;;) {
      if (doubt_) return fallBack();
      while (!order_.empty()) {
        StreamJob& job = *order_.front();
        if (stateOf(job) == StreamJob::State::Waiting) break;
        if (job.endMagic) {
          // Right after a block: the sequential decode reads the same blocks
          // and then the same stream CRC.
          if (!job.crcKnown || job.crc != combined_) return fallBack();
          stopWorkers();
          if (passed_) passed_(bufferStart_ + buffer_.size());
          return BZ_OK;
        }
        const Handed handed = job.state == StreamJob::State::Failed ? rejoin() : handOn(job, 1);
        if (handed == Handed::Doubt) return fallBack();
        if (handed == Handed::Stopped) {
          stopWorkers();
          stopped_ = true;
          return BZ_OK;
        }
      }
      if (doubt_) return fallBack();
      if (!ended_ && order_.size() < maxJobs) {
        readMore();
        continue;
      }
      // The input ends before an end magic.
      if (order_.empty()) return fallBack();
      waitFor(*order_.front());
    }
  }

 private:
  enum class Handed { Done, Stopped, Doubt };

  StreamJob::State stateOf(const StreamJob& job) {
    std::lock_guard<std::mutex> held(lock_);
    return job.state;
  }

  void waitFor(const StreamJob& job) {
    std::unique_lock<std::mutex> held(lock_);
    if (!todo_.empty()) changed_.notify_all();
    changed_.wait(held, [&] { return job.state != StreamJob::State::Waiting; });
  }

  void work() {
    // Two blocks at a time where two wait: their inverse transforms walk
    // together (bzip2_block.h).
    Bzip2Block fast[2];
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
      changed_.wait(held, [&] { return stop_ || !todo_.empty(); });
      if (stop_) return;
      StreamJob* jobs[2] = {todo_.front(), nullptr};
      todo_.pop_front();
      if (!todo_.empty()) {
        jobs[1] = todo_.front();
        todo_.pop_front();
      }
      held.unlock();
      const std::size_t count = jobs[1] != nullptr ? 2 : 1;
      std::size_t declined = 0;
      StreamJob::State states[2] = {StreamJob::State::Failed, StreamJob::State::Failed};
      // Short of memory, a block fails here and the caller's thread tries
      // again (where the sequential decode would throw).
      try {
        Bzip2Block* read[2] = {};
        std::size_t readCount = 0;
        std::size_t readIndex[2] = {};
        for (std::size_t j = 0; j < count; ++j) {
          const StreamJob& job = *jobs[j];
          if (job.bits <= maxBlockBits(level_) &&
              fast[readCount].read(job.raw.data(), job.raw.size(), job.shift, job.shift + job.bits, level_)) {
            readIndex[readCount] = j;
            read[readCount] = &fast[readCount];
            ++readCount;
          }
        }
        BlockOutcome outcomes[2] = {};
        finishBlocks(read, readCount, kStreamedBlockBytes, outcomes);
        for (std::size_t r = 0; r < readCount; ++r) {
          StreamJob& job = *jobs[readIndex[r]];
          if (outcomes[r] == BlockOutcome::Declined) continue;
          job.size = read[r]->size;
          if (outcomes[r] == BlockOutcome::Kept) {
            job.plain = std::move(read[r]->plain);
            states[readIndex[r]] = StreamJob::State::Kept;
          } else {
            states[readIndex[r]] = StreamJob::State::Large;
          }
        }
        // What the fast path declined, libbz2 decodes.
        for (std::size_t j = 0; j < count; ++j) {
          if (states[j] != StreamJob::State::Failed) continue;
          ++declined;
          states[j] = decodeWithLibbz2(*jobs[j]);
        }
      } catch (const std::bad_alloc&) {
      }
      held.lock();
      stats_.declined += declined;
      for (std::size_t j = 0; j < count; ++j) {
        if (states[j] == StreamJob::State::Failed) jobs[j]->plain.reset();
        jobs[j]->state = states[j];
      }
      changed_.notify_all();
    }
  }

  StreamJob::State decodeWithLibbz2(StreamJob& job) {
    if (job.bits > maxBlockBits(level_)) return StreamJob::State::Failed;
    std::vector<unsigned char> stream;
    pieceStream(header_, job.raw.data(), job.shift, job.shift + job.bits, job.crc, stream);
    const BlockDecode decoded = decodeBlockStream(stream, level_, kStreamedBlockBytes, job.plain, job.size);
    if (decoded == BlockDecode::Kept) return StreamJob::State::Kept;
    if (decoded == BlockDecode::Large) return StreamJob::State::Large;
    return StreamJob::State::Failed;
  }

  void stopWorkers() {
    {
      std::lock_guard<std::mutex> held(lock_);
      stop_ = true;
      changed_.notify_all();
    }
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

  // Reads the next input piece, finds the magics in it and cuts the pieces
  // that end there.
  void readMore() {
    const unsigned char* data = nullptr;
    const std::size_t got = input_(data);
    if (got == 0) {
      ended_ = true;
    } else {
      buffer_.insert(buffer_.end(), data, data + got);
    }
    if (level_ == 0 && bufferStart_ == 0 && buffer_.size() >= 4) {
      if (buffer_[0] != 'B' || buffer_[1] != 'Z' || buffer_[2] != 'h' || buffer_[3] < '1' ||
          buffer_[3] > '9') {
        doubt_ = true;
        return;
      }
      std::memcpy(header_, buffer_.data(), 4);
      level_ = buffer_[3] - '0';
    }
    if (level_ == 0) {
      if (ended_) doubt_ = true;
      return;
    }
    // A magic is looked for once all of its bytes are here.
    const std::uint64_t total = bufferStart_ + buffer_.size();
    const std::uint64_t scanTo = ended_ ? total : (total > 8 ? total - 8 : 0);
    if (scanTo > scanned_) {
      found_.clear();
      scanner_.scan(buffer_.data(), buffer_.size(), static_cast<std::size_t>(scanned_ - bufferStart_),
                    static_cast<std::size_t>(scanTo - bufferStart_), found_, bufferStart_ * 8);
      scanned_ = scanTo;
      for (const Boundary& boundary : found_) {
        if (!open_) {
          if (boundary.bit != kHeaderBits || boundary.end) {
            doubt_ = true;
            return;
          }
        } else {
          cut(boundary.bit);
        }
        open_ = true;
        openBegin_ = boundary.bit;
        openEnd_ = boundary.end;
      }
    }
    if (ended_ && open_) {
      cut(total * 8);
      open_ = false;
    }
    // No block is this long: the next magic does not come.
    const std::uint64_t from = open_ ? openBegin_ : 0;
    if (!ended_ && total * 8 - from > maxBlockBits(level_) + 128) doubt_ = true;
  }

  // The open piece ends at bit `end`.
  void cut(std::uint64_t end) {
    auto job = std::make_unique<StreamJob>();
    const std::uint64_t first = openBegin_ / 8;
    const std::uint64_t last = (end + 7) / 8;
    job->raw.assign(buffer_.begin() + std::ptrdiff_t(first - bufferStart_),
                    buffer_.begin() + std::ptrdiff_t(last - bufferStart_));
    job->shift = static_cast<unsigned>(openBegin_ % 8);
    job->bits = end - openBegin_;
    job->endMagic = openEnd_;
    job->inputEnd = end / 8;
    if (job->bits >= 48 + 32) {
      job->crc = bitsAt(job->raw.data(), job->raw.size(), job->shift + 48);
      job->crcKnown = true;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(end / 8 - bufferStart_));
    bufferStart_ = end / 8;
    ++stats_.blocks;
    StreamJob* queued = job.get();
    order_.push_back(std::move(job));
    std::lock_guard<std::mutex> held(lock_);
    if (queued->endMagic) {
      queued->state = StreamJob::State::Kept;
    } else if (!queued->crcKnown) {
      queued->state = StreamJob::State::Failed;  // too short for a block
    } else {
      todo_.push_back(queued);
      // Workers take blocks two at a time: a second one wakes them, or
      // the caller's thread waiting (waitFor), or the input's end.
      if (todo_.size() >= 2 || ended_) changed_.notify_all();
    }
  }

  // Hands on the decoded front piece, which stands for the first `pieces` of
  // order_ (more than one when joined), and drops them.
  Handed handOn(StreamJob& job, std::size_t pieces) {
    if (job.size > limit_ - handed_) return Handed::Doubt;
    Handed result = Handed::Done;
    if (job.state == StreamJob::State::Kept) {
      for (std::uint64_t at = 0; at < job.size && result == Handed::Done;) {
        const auto part =
            static_cast<std::size_t>(std::min<std::uint64_t>(kStreamOutputPiece, job.size - at));
        if (!output_(job.plain.get() + at, part)) result = Handed::Stopped;
        at += part;
        handed_ += part;
      }
    } else {
      result = handLarge(job);
    }
    combined_ = (combined_ << 1 | combined_ >> 31) ^ job.crc;
    const std::uint64_t inputEnd = order_[pieces - 1]->inputEnd;
    for (std::size_t i = 0; i < pieces; ++i) order_.pop_front();
    if (result == Handed::Done && passed_) passed_(inputEnd);
    return result;
  }

  // A block a worker confirmed but did not keep, decoded again (the same
  // bytes, as the decode is of the same bits) and handed on piece by piece.
  Handed handLarge(StreamJob& job) {
    std::vector<unsigned char> stream;
    pieceStream(header_, job.raw.data(), job.shift, job.shift + job.bits, job.crc, stream);
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return Handed::Doubt;
    std::unique_ptr<unsigned char[]> plain(new unsigned char[kStreamOutputPiece]);
    bz.next_in = reinterpret_cast<char*>(stream.data());
    bz.avail_in = static_cast<unsigned int>(stream.size());
    std::uint64_t produced = 0;
    Handed result = Handed::Done;
    for (;;) {
      bz.next_out = reinterpret_cast<char*>(plain.get());
      bz.avail_out = static_cast<unsigned int>(kStreamOutputPiece);
      const int decoded = BZ2_bzDecompress(&bz);
      const std::size_t out = kStreamOutputPiece - bz.avail_out;
      // Never past what the worker counted.
      if (produced + out > job.size) {
        result = Handed::Doubt;
        break;
      }
      produced += out;
      if (out > 0) {
        handed_ += out;
        if (!output_(plain.get(), out)) {
          result = Handed::Stopped;
          break;
        }
      }
      if (decoded == BZ_STREAM_END) break;
      if (decoded != BZ_OK || (bz.avail_in == 0 && bz.avail_out > 0)) {
        result = Handed::Doubt;
        break;
      }
    }
    BZ2_bzDecompressEnd(&bz);
    return result;
  }

  // The front piece failed: a magic inside its block cut it short, unless the
  // block is damaged. Joined with the next pieces up to the block's largest
  // size, it may decode; else the sequential decode is to tell.
  Handed rejoin() {
    auto spanBits = [&] {
      std::uint64_t bits = 0;
      for (const auto& job : order_) bits += job->bits;
      return bits;
    };
    while (!doubt_ && !ended_ && order_.size() <= kMaxRejoined && spanBits() <= maxBlockBits(level_))
      readMore();
    if (doubt_) return Handed::Doubt;
    const std::size_t count = std::min(order_.size(), kMaxRejoined + 1);
    for (std::size_t j = 1; j < count; ++j) waitFor(*order_[j]);
    StreamJob joined;
    joined.raw = order_[0]->raw;
    joined.shift = order_[0]->shift;
    joined.crc = order_[0]->crc;
    std::uint64_t bitEnd = joined.shift + order_[0]->bits;  // in joined.raw
    for (std::size_t j = 1; j < count; ++j) {
      const StreamJob& next = *order_[j];
      if (bitEnd - joined.shift + next.bits > maxBlockBits(level_)) break;
      joined.raw.resize(static_cast<std::size_t>(bitEnd / 8));
      joined.raw.insert(joined.raw.end(), next.raw.begin(), next.raw.end());
      bitEnd += next.bits;
      joined.bits = bitEnd - joined.shift;
      std::vector<unsigned char> stream;
      pieceStream(header_, joined.raw.data(), joined.shift, bitEnd, joined.crc, stream);
      const BlockDecode decoded =
          decodeBlockStream(stream, level_, kStreamedBlockBytes, joined.plain, joined.size);
      if (decoded == BlockDecode::Failed) continue;
      joined.state = decoded == BlockDecode::Kept ? StreamJob::State::Kept : StreamJob::State::Large;
      ++stats_.rejoined;
      return handOn(joined, j + 1);
    }
    return Handed::Doubt;
  }

  // The sequential decode from the input's start, handing on what follows
  // the bytes already handed on.
  int fallBack() {
    stopWorkers();
    order_.clear();
    todo_.clear();
    buffer_ = std::vector<unsigned char>();
    stats_.sequential = true;
    if (!restart_()) return BZ_IO_ERROR;
    std::uint64_t skip = handed_;
    std::uint64_t read = 0;
    return decompressStreamed(
        [&](const unsigned char*& data) {
          const std::size_t size = input_(data);
          read += size;
          if (passed_ && size > 0) passed_(read);
          return size;
        },
        [&](const unsigned char* data, std::size_t size) {
          if (skip >= size) {
            skip -= size;
            return true;
          }
          data += skip;
          size -= static_cast<std::size_t>(skip);
          skip = 0;
          return output_(data, size);
        },
        limit_, stopped_);
  }

  const StreamInput& input_;
  const StreamRestart& restart_;
  const StreamOutput& output_;
  const StreamPassed& passed_;
  const std::uint64_t limit_;
  bool& stopped_;
  const unsigned threads_;
  ParallelDecodeStats& stats_;

  unsigned char header_[4] = {};
  int level_ = 0;  // from the header; 0 until read
  const MagicScanner scanner_;
  std::vector<Boundary> found_;
  std::vector<unsigned char> buffer_;  // input bytes not yet cut off, from bufferStart_
  std::uint64_t bufferStart_ = 0;
  std::uint64_t scanned_ = 0;  // input bytes looked at for magics
  bool ended_ = false;         // the input gave its last piece
  bool open_ = false;          // a piece started at openBegin_ and is not cut yet
  std::uint64_t openBegin_ = 0;
  bool openEnd_ = false;  // the open piece starts with the end magic
  bool doubt_ = false;
  std::uint64_t handed_ = 0;  // plain bytes handed on
  std::uint32_t combined_ = 0;

  // Pieces in the stream's order, owned here; the workers take them from
  // todo_ and set their state under lock_.
  std::deque<std::unique_ptr<StreamJob>> order_;
  std::deque<StreamJob*> todo_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

int decompressStreamedParallel(const StreamInput& input, const StreamRestart& restart,
                               const StreamOutput& output, const StreamPassed& passed, std::uint64_t limit,
                               bool& stopped, unsigned threads, ParallelDecodeStats* stats) {
  ParallelDecodeStats local;
  ParallelDecodeStats& counts = stats != nullptr ? *stats : local;
  counts = ParallelDecodeStats();
  StreamedParallel decode(input, restart, output, passed, limit, stopped, std::max(threads, 1u), counts);
  return decode.run();
}

}  // namespace archive
