#include "archive/bzip2_writer.h"

#include <bzlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "archive/bzip2_format.h"

namespace archive {

namespace {

constexpr int kWorkFactor = 30;
constexpr unsigned kPiecesPerThread = 2;   // blocks in flight per worker
constexpr std::size_t kHeaderBits = 32;    // "BZh" and the block size digit
constexpr std::size_t kEndBits = 48 + 32;  // end-of-stream marker and checksum
constexpr std::size_t kBlockCrcByte = 10;  // after the header and the block marker

std::uint32_t bigEndian32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint64_t bitsAt(const std::vector<unsigned char>& bytes, std::size_t bit, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i, ++bit) value = value << 1 | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u);
  return value;
}

// One piece of input compressed as a stream of one block.
struct Piece {
  std::vector<unsigned char> plain;
  std::vector<unsigned char> stream;
  std::size_t blockBits = 0;  // the block's bits, from the end of the header
  std::uint32_t crc = 0;
  int result = BZ_OK;
  bool ready = false;
};

void compressPiece(Piece& piece, int blockSize) {
  const std::size_t size = piece.plain.size();
  unsigned int length = static_cast<unsigned int>(size + size / 100 + 600);
  piece.stream.resize(length);
  piece.result = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(piece.stream.data()), &length,
                                          reinterpret_cast<char*>(piece.plain.data()),
                                          static_cast<unsigned int>(size), blockSize, 0, kWorkFactor);
  std::vector<unsigned char>().swap(piece.plain);
  if (piece.result != BZ_OK) return;
  piece.stream.resize(length);
  // The stream ends with the marker, the checksum and 0..7 bits of padding;
  // the marker matches itself at no shift of 1..7 bits, so one padding fits.
  piece.result = BZ_DATA_ERROR;
  if (length < 4 + 6 + 4 + 10) return;
  if (bitsAt(piece.stream, kHeaderBits, 48) != kBlockMagic) return;
  piece.crc = bigEndian32(piece.stream.data() + kBlockCrcByte);
  for (std::size_t padding = 0; padding < 8; ++padding) {
    const std::size_t end = std::size_t(length) * 8 - padding;
    if (bitsAt(piece.stream, end - kEndBits, 48) == kEndMagic &&
        bitsAt(piece.stream, end - 32, 32) == piece.crc) {
      piece.blockBits = end - kEndBits - kHeaderBits;
      piece.result = BZ_OK;
      return;
    }
  }
}

// A stream put together from blocks at any bit position: the header, the
// blocks' bits back to back, the end-of-stream marker with the combined
// checksum (each block's folded in as a rotate left by one, then xor).
struct BitOut {
  explicit BitOut(std::vector<unsigned char>& out) : bytes(out) {}
  std::vector<unsigned char>& bytes;  // whole bytes so far (the owner may take them)
  std::uint64_t pending = 0;          // the bits that do not yet make a whole byte
  int pendingBits = 0;
  std::uint64_t bits = 0;
  std::uint32_t combinedCrc = 0;

  void putBits(std::uint32_t value, int count) {
    pending = pending << count | value;
    pendingBits += count;
    bits += std::uint64_t(count);
    while (pendingBits >= 8) {
      pendingBits -= 8;
      bytes.push_back(static_cast<unsigned char>(pending >> pendingBits));
    }
    pending &= (std::uint64_t(1) << pendingBits) - 1;
  }

  void putHeader(int blockSize) {
    for (char c : {'B', 'Z', 'h'}) putBits(static_cast<unsigned char>(c), 8);
    putBits(static_cast<std::uint32_t>('0' + blockSize), 8);
  }

  // `count` bits from `data`, the first in the top bit of data[0].
  void putBlocks(const unsigned char* data, std::uint64_t count) {
    const auto whole = static_cast<std::size_t>(count / 8);
    bytes.reserve(bytes.size() + whole + 1);
    for (std::size_t i = 0; i < whole; ++i) putBits(data[i], 8);
    const int rest = static_cast<int>(count % 8);
    if (rest > 0) putBits(static_cast<std::uint32_t>(data[whole] >> (8 - rest)), rest);
  }

  void addCrc(std::uint32_t crc) { combinedCrc = (combinedCrc << 1 | combinedCrc >> 31) ^ crc; }

  // Zero bits up to a whole byte, not counted in `bits`.
  void pad() {
    if (pendingBits == 0) return;
    const int padding = 8 - pendingBits;
    putBits(0, padding);
    bits -= std::uint64_t(padding);
  }

  void putEnd() {
    putBits(static_cast<std::uint32_t>(kEndMagic >> 24), 24);
    putBits(static_cast<std::uint32_t>(kEndMagic & 0xffffff), 24);
    putBits(combinedCrc, 32);
    pad();
  }
};

}  // namespace

struct Bzip2Writer::State {
  Sink sink;
  Options options;
  int blockLimit = 0;  // libbz2's nblockMAX

  // The fill of the block being gathered, as libbz2 runs it.
  int runChar = 256;
  int runLength = 0;
  int filled = 0;
  std::vector<unsigned char> gathering;
  bool anyInput = false;

  // Output: the stream (or, for blocksOnly, the blocks) so far.
  std::vector<unsigned char> bytes;
  BitOut out{bytes};
  std::vector<std::uint32_t> crcs;  // of the blocks so far
  std::uint64_t plainDone = 0;
  bool headerWritten = false;
  int error = BZ_OK;

  // Pieces in input order, oldest first; the workers take the unstarted ones.
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable finished;
  std::deque<std::unique_ptr<Piece>> queue;
  std::deque<Piece*> unstarted;
  std::deque<std::uint64_t> pieceSizes;  // input bytes of each queued piece
  std::vector<std::thread> workers;
  bool stopping = false;

  void flushBytes() {
    if (!bytes.empty()) sink(bytes.data(), bytes.size());
    bytes.clear();
  }

  void writeHeader() {
    if (headerWritten || options.blocksOnly) return;
    headerWritten = true;
    out.putHeader(options.blockSize);
  }

  // Appends a compressed piece's block to the stream.
  void emit(Piece& piece, std::uint64_t plainSize) {
    if (error != BZ_OK) return;
    if (piece.result != BZ_OK) {
      error = piece.result;
      return;
    }
    writeHeader();
    out.putBlocks(piece.stream.data() + kHeaderBits / 8, piece.blockBits);
    out.addCrc(piece.crc);
    crcs.push_back(piece.crc);
    plainDone += plainSize;
    flushBytes();
  }

  void workerLoop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      work.wait(lock, [this] { return stopping || !unstarted.empty(); });
      if (unstarted.empty()) return;
      Piece* piece = unstarted.front();
      unstarted.pop_front();
      lock.unlock();
      compressPiece(*piece, options.blockSize);
      lock.lock();
      piece->ready = true;
      finished.notify_all();
    }
  }

  void submit(std::vector<unsigned char> plain) {
    auto piece = std::make_unique<Piece>();
    piece->plain = std::move(plain);
    const std::uint64_t plainSize = piece->plain.size();
    if (workers.empty()) {
      compressPiece(*piece, options.blockSize);
      emit(*piece, plainSize);
      return;
    }
    pieceSizes.push_back(plainSize);
    {
      std::lock_guard<std::mutex> lock(mutex);
      unstarted.push_back(piece.get());
      queue.push_back(std::move(piece));
    }
    work.notify_one();
    // Blocks already compressed go out at once, so that bitsSoFar() keeps up.
    while (emitReady(false)) {
    }
    while (queueSize() >= workers.size() * kPiecesPerThread) emitReady(true);
  }

  std::size_t queueSize() {
    std::lock_guard<std::mutex> lock(mutex);
    return queue.size();
  }

  // Emits the oldest piece, waiting for it when `wait`; false when none is.
  bool emitReady(bool wait) {
    std::unique_ptr<Piece> piece;
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (queue.empty()) return false;
      if (!queue.front()->ready) {
        if (!wait) return false;
        finished.wait(lock, [this] { return queue.front()->ready; });
      }
      piece = std::move(queue.front());
      queue.pop_front();
    }
    const std::uint64_t plainSize = pieceSizes.front();
    pieceSizes.pop_front();
    emit(*piece, plainSize);
    return true;
  }

  // Cuts the gathered input where libbz2 starts its next block: before the
  // run in progress, which the next block takes over.
  void cut() {
    const std::size_t keep = static_cast<std::size_t>(runLength);
    std::vector<unsigned char> next(gathering.end() - static_cast<std::ptrdiff_t>(keep), gathering.end());
    gathering.resize(gathering.size() - keep);
    submit(std::move(gathering));
    gathering = std::move(next);
    filled = 0;
  }

  void take(const unsigned char* data, std::size_t size) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i) {
      if (filled >= blockLimit) {
        gathering.insert(gathering.end(), data + start, data + i);
        start = i;
        cut();
      }
      const int c = data[i];
      if (c != runChar && runLength == 1) {
        ++filled;
        runChar = c;
      } else if (c != runChar || runLength == 255) {
        if (runChar < 256) filled += runLength < 4 ? runLength : 5;
        runChar = c;
        runLength = 1;
      } else {
        ++runLength;
      }
    }
    gathering.insert(gathering.end(), data + start, data + size);
  }
};

Bzip2Writer::Bzip2Writer(Sink sink, Options options) : state_(std::make_unique<State>()) {
  if (options.blockSize < 1 || options.blockSize > 9) options.blockSize = 9;
  state_->sink = std::move(sink);
  state_->options = options;
  state_->blockLimit = 100000 * options.blockSize - 19;
  unsigned threads = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;
  if (threads > 1) {
    try {
      for (unsigned i = 0; i < threads; ++i) state_->workers.emplace_back([this] { state_->workerLoop(); });
    } catch (const std::system_error&) {
      // Fewer workers than asked for; with none the caller's thread compresses.
    }
  }
}

Bzip2Writer::~Bzip2Writer() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    state_->unstarted.clear();
  }
  state_->work.notify_all();
  for (std::thread& worker : state_->workers) worker.join();
}

bool Bzip2Writer::write(const unsigned char* data, std::size_t size) {
  if (size > 0) state_->anyInput = true;
  if (state_->error == BZ_OK) state_->take(data, size);
  return state_->error == BZ_OK;
}

bool Bzip2Writer::finish() {
  State& s = *state_;
  if (s.error == BZ_OK && s.anyInput) {
    if (s.options.lastRunAloneWhenFull && s.filled >= s.blockLimit) s.cut();
    s.submit(std::move(s.gathering));
    s.gathering.clear();
  }
  while (s.emitReady(true)) {
  }
  if (s.error != BZ_OK) return false;
  s.writeHeader();
  if (s.options.blocksOnly) {
    s.out.pad();
  } else {
    s.out.putEnd();
  }
  s.flushBytes();
  return true;
}

std::uint64_t Bzip2Writer::bitsSoFar() const { return state_->out.bits; }
const std::vector<std::uint32_t>& Bzip2Writer::blockCrcs() const { return state_->crcs; }
std::uint64_t Bzip2Writer::plainDone() const { return state_->plainDone; }
int Bzip2Writer::error() const { return state_->error; }

int bzip2Compress(const unsigned char* data, std::size_t size, std::vector<unsigned char>& out,
                  const Bzip2Writer::Options& options, const std::function<void(std::uint64_t)>& done) {
  Bzip2Writer* self = nullptr;
  Bzip2Writer writer(
      [&](const unsigned char* bytes, std::size_t count) {
        out.insert(out.end(), bytes, bytes + count);
        if (done && self != nullptr) done(self->plainDone());
      },
      options);
  self = &writer;
  constexpr std::size_t kPiece = 1 << 20;
  for (std::size_t at = 0; at < size; at += kPiece) {
    if (!writer.write(data + at, std::min(kPiece, size - at))) break;
  }
  writer.finish();
  return writer.error();
}

int bzip2CompressBlocks(const unsigned char* data, std::size_t size, Bzip2Blocks& blocks,
                        Bzip2Writer::Options options) {
  options.blocksOnly = true;
  Bzip2Writer writer(
      [&blocks](const unsigned char* bytes, std::size_t count) {
        blocks.bits.insert(blocks.bits.end(), bytes, bytes + count);
      },
      options);
  constexpr std::size_t kPiece = 1 << 20;
  for (std::size_t at = 0; at < size; at += kPiece) {
    if (!writer.write(data + at, std::min(kPiece, size - at))) break;
  }
  writer.finish();
  blocks.bitCount = writer.bitsSoFar();
  blocks.crcs = writer.blockCrcs();
  blocks.plainSize = writer.plainDone();
  return writer.error();
}

struct Bzip2Splicer::State {
  explicit State(std::vector<unsigned char>& bytes) : out(bytes) {}
  BitOut out;
};

Bzip2Splicer::Bzip2Splicer(std::vector<unsigned char>& out, int blockSize)
    : state_(std::make_unique<State>(out)) {
  state_->out.putHeader(blockSize < 1 || blockSize > 9 ? 9 : blockSize);
}

Bzip2Splicer::~Bzip2Splicer() = default;

void Bzip2Splicer::add(const Bzip2Blocks& blocks) {
  state_->out.putBlocks(blocks.bits.data(), blocks.bitCount);
  for (std::uint32_t crc : blocks.crcs) state_->out.addCrc(crc);
}

void Bzip2Splicer::finish() { state_->out.putEnd(); }

}  // namespace archive
