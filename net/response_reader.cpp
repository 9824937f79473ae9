// The read of one response, its limits, and what the caller sees of it meanwhile.
#include "net/response_reader.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "net/clock.h"
#include "net/http_response.h"
#include "net/net_log.h"
#include "platform/memory.h"
#include "updater_settings.h"

namespace net {
namespace {

// From this size on a response buffer is worth large pages: receiving into
// fresh memory otherwise spends most of its time faulting in small pages.
constexpr std::size_t kLargeBufferBytes = std::size_t{8} << 20;
// The piece a streamed body passes through on its way to the sink.
constexpr int kPieceBytes = 1 << 20;

// Every byte of these buffers is written before use.
std::unique_ptr<char[]> newBuffer(std::size_t size) {
  std::unique_ptr<char[]> buffer(new char[size]);
  if (size >= kLargeBufferBytes) platform::adviseLargePages(buffer.get(), size);
  return buffer;
}

// Faults in the rest of a large response buffer on another core while the
// worker reads into its start, so that the read does not stop at every fresh
// page. It stays at most kAhead bytes ahead of what the worker reports
// received (advance), so that a length announced by the peer costs memory
// only as the data come. Owned by one worker; its thread only asks the system
// to make pages present, which never changes what they hold. stop(), and the
// destructor, return once that thread is done: call it before the buffer goes.
class PrefaultAhead {
 public:
  PrefaultAhead() = default;
  PrefaultAhead(const PrefaultAhead&) = delete;
  PrefaultAhead& operator=(const PrefaultAhead&) = delete;
  ~PrefaultAhead() { stop(); }

  void start(char* data, std::size_t size) {
    stop();
    // On one core the read might as well fault the pages in itself.
    if (size < kSmallest || std::thread::hardware_concurrency() < 2) return;
    stopping_.store(false);
    reached_.store(0);
    try {
      thread_ = std::thread([this, data, size] {
        for (std::size_t done = 0; done < size && !stopping_.load(); done += kPiece) {
          while (done >= reached_.load() + kAhead) {
            if (stopping_.load()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          if (!platform::prefaultForWriting(data + done, std::min(kPiece, size - done))) return;
        }
      });
    } catch (const std::system_error&) {
      // Without the thread the read is slower, and as right.
    }
  }

  // The bytes written from the start of the block given to start() so far.
  void advance(std::size_t bytes) { reached_.store(bytes); }

  void stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true);
    thread_.join();
  }

 private:
  static constexpr std::size_t kSmallest = std::size_t{64} << 20;
  static constexpr std::size_t kPiece = std::size_t{16} << 20;  // how soon stop() is heard
  static constexpr std::size_t kAhead = std::size_t{64} << 20;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> reached_{0};
  std::thread thread_;
};

// The bytes a read has received within the last window of the clock, kept
// in slots of about a second each (so at most one slot per second of the
// window is held). A slot leaves the window once its newest byte is older
// than the window: the count may run up to a slot's second ahead of the exact
// one, never behind it, so a read at the minimum rate is never cut early.
class ReceiveWindow {
 public:
  explicit ReceiveWindow(std::uint32_t lengthMs) : lengthMs_(lengthMs) {}
  std::uint32_t lengthMs() const { return lengthMs_; }

  void add(std::uint32_t now, std::int64_t bytes) {
    if (slots_.empty() || now - slots_.back().firstTick >= kSlotMs) slots_.push_back({now, now, 0});
    slots_.back().lastTick = now;
    slots_.back().bytes += bytes;
    total_ += bytes;
  }

  std::int64_t bytes(std::uint32_t now) {
    while (!slots_.empty() && now - slots_.front().lastTick >= lengthMs_) {
      total_ -= slots_.front().bytes;
      slots_.pop_front();
    }
    return total_;
  }

 private:
  static constexpr std::uint32_t kSlotMs = 1000;
  struct Slot {
    std::uint32_t firstTick;
    std::uint32_t lastTick;
    std::int64_t bytes;
  };
  std::uint32_t lengthMs_;
  std::deque<Slot> slots_;
  std::int64_t total_ = 0;
};

ReadResult ended(ReadEnd end) {
  ReadResult result;
  result.end = end;
  return result;
}

// One read of a response. The response grows in one buffer, sized from
// Content-Length as soon as the header is in, and is handed over as it is,
// with its 0 byte after the end. Callers see the count and snapshots advance
// in whole chunks, as a reader that collects the response chunk by chunk
// would show them. Each step below returns how the read ends, or nothing
// while it goes on. Lives on the worker's stack for one read.
class ResponseRead {
 public:
  ResponseRead(const ReadInput& input, ReadProgress& progress)
      : input_(input),
        progress_(progress),
        limit_(input.limit),
        buffer_(newBuffer(capacity_ + 1)),
        lastDataTick_(netClock().tickCount()),
        readStartTick_(lastDataTick_),
        window_(settings::minReceiveWindowSeconds * 1000u) {}

  ReadResult run() {
    for (;;) {
      // Checked before every read, so that a server that never pauses cannot
      // keep the worker from ending or the caller from cutting the read short.
      if (input_.stop->load()) return ended(ReadEnd::kStopped);
      if (progress_.aborted()) break;
      const Received got = receive();
      const std::uint32_t now = netClock().tickCount();
      std::optional<ReadEnd> end;
      if (got.bytes > 0) {
        end = take(got, now);
      } else if (got.bytes == 0) {
        if (!cutByClose()) break;
        end = ReadEnd::kSocketError;
      } else {
        end = nothingToRead(got.error, now);
      }
      if (!end) end = tooSlow(now);
      if (end) {
        ReadResult result = ended(*end);
        if (*end == ReadEnd::kTooLarge) result.limit = limit_;
        return result;
      }
      // Not under the socket lock, as no wait is: the wait touches only this
      // socket, which no other thread closes.
      if (got.bytes < 0) platform::waitReadable(input_.socket, kReadRetryMs);
    }
    return complete();
  }

 private:
  // What one receive call brought: bytes into `target` (bytes > 0), the
  // peer's close (0), or nothing, with the socket's error (< 0).
  struct Received {
    char* target;
    int bytes;
    int error;
  };

  void log(const std::string& text) const { logNet(input_.identity, text); }

  // One receive under the socket lock: into the piece while the body
  // streams, else into the buffer's room, else into the probe that finds
  // out whether more is coming before the buffer grows.
  Received receive() {
    const std::size_t room = streaming_ ? 0 : capacity_ - static_cast<std::size_t>(total_);
    Received got{streaming_ ? piece_.get() : room > 0 ? buffer_.get() + total_ : probe_, 0, 0};
    const int want =
        streaming_ ? kPieceBytes
                   : static_cast<int>(std::min<std::size_t>(room > 0 ? room : sizeof probe_, 0x40000000));
    std::lock_guard<std::mutex> hold(*input_.socketLock);
    platform::setLastSocketError(0);
    got.bytes = platform::receiveSocket(input_.socket, got.target, want);
    if (got.bytes < 0) got.error = platform::lastSocketError();
    return got;
  }

  // Bytes arrived: counted in the window, held to the limit, then passed on
  // or kept.
  std::optional<ReadEnd> take(const Received& got, std::uint32_t now) {
    window_.add(now, got.bytes);
    lastDataTick_ = now;
    if (total_ + got.bytes > limit_) {
      log("(too large)");
      return ReadEnd::kTooLarge;
    }
    return streaming_ ? passOn(got.bytes) : keep(got.target, got.bytes);
  }

  // Streamed bytes in the piece go to the sink, up to the announced body's end.
  std::optional<ReadEnd> passOn(int n) {
    // Bytes past the announced body are not the body's.
    const std::int64_t body = announcedEnd_ < 0 ? n : std::clamp<std::int64_t>(announcedEnd_ - total_, 0, n);
    if (body > 0 && !input_.sink->write(piece_.get(), static_cast<std::size_t>(body))) {
      log("(body not stored)");
      return ReadEnd::kSinkFailed;
    }
    const std::int64_t wholeBefore = total_ / kChunkSize;
    total_ += n;
    const std::int64_t whole = total_ / kChunkSize;
    if (whole > wholeBefore) progress_.advance(whole * kChunkSize, buffer_.get(), held_);
    return std::nullopt;
  }

  // Bytes in the buffer (or the probe, which grows it first); the header
  // read once it is in; the buffer grown while no length is known.
  std::optional<ReadEnd> keep(char* target, int n) {
    if (target == probe_) {
      grow(std::max<std::size_t>(capacity_ * 2, capacity_ + kChunkSize));
      std::memcpy(buffer_.get() + total_, probe_, static_cast<std::size_t>(n));
    }
    const std::int64_t wholeBefore = total_ / kChunkSize;
    total_ += n;
    if (!sized_) {
      if (const std::optional<ReadEnd> end = readHeader()) return end;
    }
    if (static_cast<std::size_t>(total_) == capacity_ && capacity_ < static_cast<std::size_t>(limit_) &&
        !sized_)
      grow(capacity_ * 2);
    if (!streaming_) prefault_.advance(static_cast<std::size_t>(total_) - prefaultFrom_);
    const std::int64_t whole = total_ / kChunkSize;
    if (whole > wholeBefore)
      progress_.advance(whole * kChunkSize, buffer_.get(), streaming_ ? held_ : total_);
    return std::nullopt;
  }

  // Once the whole header is in the buffer: where the announced body ends;
  // then the sink takes the body, or the buffer is sized for all of it.
  std::optional<ReadEnd> readHeader() {
    ResponseHeader header;
    if (!parseResponseHeader(buffer_.get(), static_cast<int>(total_), header)) return std::nullopt;
    sized_ = true;
    if (header.contentLength >= 0 && header.contentLength <= INT64_MAX - header.headerLength)
      announcedEnd_ = std::int64_t{header.headerLength} + header.contentLength;
    if (input_.sink != nullptr && input_.sink->begin(header)) return beginStreaming(header);
    if (header.contentLength > 0 && header.contentLength <= limit_ - header.headerLength) {
      const std::int64_t announced = std::int64_t{header.headerLength} + header.contentLength;
      if (static_cast<std::size_t>(announced) > capacity_) {
        grow(static_cast<std::size_t>(announced));
        prefault_.start(buffer_.get() + total_, capacity_ - static_cast<std::size_t>(total_));
        prefaultFrom_ = static_cast<std::size_t>(total_);
      }
    }
    return std::nullopt;
  }

  // The sink takes the body: the buffer keeps the header, the streamed limit
  // applies, and the body bytes that came with the header go first.
  std::optional<ReadEnd> beginStreaming(const ResponseHeader& header) {
    streaming_ = true;
    held_ = header.headerLength;
    limit_ = input_.streamedLimit;
    piece_ = newBuffer(kPieceBytes);
    const std::int64_t bodyEnd = announcedEnd_ < 0 ? total_ : std::min(total_, announcedEnd_);
    if (bodyEnd > held_ &&
        !input_.sink->write(buffer_.get() + held_, static_cast<std::size_t>(bodyEnd - held_))) {
      log("(body not stored)");
      return ReadEnd::kSinkFailed;
    }
    return std::nullopt;
  }

  // The peer closed: a close before the body the header announced is a cut,
  // as a reset is, and nothing of it is a response.
  bool cutByClose() const {
    if (announcedEnd_ < 0 || total_ >= announcedEnd_) return false;
    log("(bad error)");
    return true;
  }

  // Nothing to read now: a socket error, or no data for the receive time-out,
  // ends the read.
  std::optional<ReadEnd> nothingToRead(int error, std::uint32_t now) const {
    if (!platform::isWouldBlock(error)) {
      log("(bad error)");
      return ReadEnd::kSocketError;
    }
    if (now - lastDataTick_ >= timeoutMs_) {
      log("(timeout)");
      return ReadEnd::kTimedOut;
    }
    return std::nullopt;
  }

  // The minimum rate is an average over a window that slides with the clock:
  // once the read has lasted a whole window, the bytes of the last window
  // must reach the minimum at every moment, so that neither single bytes nor
  // a burst now and then keep a read going that brings too little.
  std::optional<ReadEnd> tooSlow(std::uint32_t now) {
    if (now - readStartTick_ < window_.lengthMs() || window_.bytes(now) >= settings::minReceiveBytes)
      return std::nullopt;
    log("(too slow)");
    return ReadEnd::kTooSlow;
  }

  void grow(std::size_t wanted) {
    prefault_.stop();
    wanted = std::min(wanted, static_cast<std::size_t>(limit_));
    auto bigger = newBuffer(wanted + 1);
    std::memcpy(bigger.get(), buffer_.get(), static_cast<std::size_t>(total_));
    buffer_ = std::move(bigger);
    capacity_ = wanted;
  }

  // The response handed over: the buffer (the header alone when the body
  // streamed) with its 0 byte.
  ReadResult complete() {
    prefault_.stop();
    log("(received total: " + std::to_string(total_) + "+1)");
    const std::int64_t kept = streaming_ ? held_ : total_;
    buffer_[static_cast<std::size_t>(kept)] = 0;
    ReadResult result;
    result.data = std::move(buffer_);
    // Never above the limit of a buffered response, which is at most kLargestResponse.
    result.length = static_cast<int>(kept);
    result.limit = limit_;
    return result;
  }

  const ReadInput& input_;
  ReadProgress& progress_;
  std::int64_t limit_;
  // The body goes to the sink: the buffer keeps the header (`held_` bytes)
  // and the body passes through the piece.
  bool streaming_ = false;
  std::int64_t held_ = 0;
  std::unique_ptr<char[]> piece_;
  std::size_t capacity_ = kChunkSize;  // without the 0 byte
  std::unique_ptr<char[]> buffer_;
  PrefaultAhead prefault_;        // after the buffer, so that it ends first
  std::size_t prefaultFrom_ = 0;  // where in the buffer its block starts
  std::int64_t total_ = 0;
  bool sized_ = false;  // capacity set from the header
  // Where the header and the body its Content-Length announced end; -1
  // without one, when only the close ends the body.
  std::int64_t announcedEnd_ = -1;
  char probe_[4096];  // for the read that finds the end when the buffer is full
  std::uint32_t lastDataTick_;
  const std::uint32_t timeoutMs_ = static_cast<std::uint32_t>(kReceiveTimeoutSeconds) * 1000u;
  const std::uint32_t readStartTick_;
  ReceiveWindow window_;
};

}  // namespace

bool ReadProgress::requestSnapshot() {
  if (snapshotRequested_.load() || snapshotReady_.load()) return false;
  snapshotRequested_.store(true);
  return true;
}

bool ReadProgress::takeSnapshot(std::unique_ptr<char[]>& data, int& size) {
  // Whoever clears the ready flag owns the buffer.
  if (!snapshotReady_.exchange(false)) return false;
  data = std::move(snapshot_);
  size = snapshotSize_;
  snapshotSize_ = 0;
  snapshotRequested_.store(false);
  return true;
}

void ReadProgress::clear() {
  receivedBytes_.store(0);
  if (snapshotReady_.exchange(false)) snapshot_.reset();
  snapshotSize_ = 0;
  snapshotRequested_.store(false);
}

void ReadProgress::startRead() {
  clear();
  abort_.store(false);
}

void ReadProgress::advance(std::int64_t received, const char* data, std::int64_t held) {
  receivedBytes_.store(received);
  if (!snapshotRequested_.load()) return;
  const std::int64_t size = std::min(received, held);
  auto copy = newBuffer(static_cast<std::size_t>(size));
  std::memcpy(copy.get(), data, static_cast<std::size_t>(size));
  snapshot_ = std::move(copy);
  snapshotSize_ = static_cast<int>(size);
  snapshotRequested_.store(false);
  snapshotReady_.store(true);
}

ReadResult readResponse(const ReadInput& input, ReadProgress& progress) {
  progress.startRead();
  try {
    return ResponseRead(input, progress).run();
  } catch (const std::bad_alloc&) {
    // What was read so far has been freed on the way here.
    logNet(input.identity, "(out of memory)");
    return ended(ReadEnd::kOutOfMemory);
  }
}

}  // namespace net
