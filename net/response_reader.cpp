// The read of one response, its limits, and what the caller sees of it meanwhile.
#include "net/response_reader.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <deque>
#include <new>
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

// The response grows in one buffer, sized from Content-Length as soon as the
// header is in, and is handed over as it is, with its 0 byte after the end.
// Callers see the count and snapshots advance in whole chunks, as a reader
// that collects the response chunk by chunk would show them.
ReadResult readInto(const ReadInput& input, ReadProgress& progress) {
  const auto log = [&input](const std::string& text) { logNet(input.identity, text); };
  std::int64_t limit = input.limit;
  // The body goes to the sink: the buffer keeps the header (`held` bytes).
  bool streaming = false;
  std::int64_t held = 0;
  std::unique_ptr<char[]> piece;
  std::size_t capacity = kChunkSize;  // without the 0 byte
  auto buffer = newBuffer(capacity + 1);
  PrefaultAhead prefault;        // after the buffer, so that it ends first
  std::size_t prefaultFrom = 0;  // where in the buffer its block starts
  std::int64_t total = 0;
  bool sized = false;  // capacity set from the header
  // Where the header and the body its Content-Length announced end; -1
  // without one, when only the close ends the body.
  std::int64_t announcedEnd = -1;
  char probe[4096];  // for the read that finds the end when the buffer is full
  std::uint32_t lastDataTick = netClock().tickCount();
  const std::uint32_t timeoutMs = static_cast<std::uint32_t>(kReceiveTimeoutSeconds) * 1000u;
  // The minimum rate is an average over a window that slides with the clock:
  // once the read has lasted a whole window, the bytes of the last window
  // must reach the minimum at every moment, so that neither single bytes nor
  // a burst now and then keep a read going that brings too little.
  const std::uint32_t readStartTick = lastDataTick;
  ReceiveWindow window(settings::minReceiveWindowSeconds * 1000u);

  const auto grow = [&](std::size_t wanted) {
    prefault.stop();
    wanted = std::min(wanted, static_cast<std::size_t>(limit));
    auto bigger = newBuffer(wanted + 1);
    std::memcpy(bigger.get(), buffer.get(), static_cast<std::size_t>(total));
    buffer = std::move(bigger);
    capacity = wanted;
  };

  for (;;) {
    // Checked before every read, so that a server that never pauses cannot
    // keep the worker from ending or the caller from cutting the read short.
    if (input.stop->load()) return ended(ReadEnd::kStopped);
    if (progress.aborted()) break;
    const std::size_t room = streaming ? 0 : capacity - static_cast<std::size_t>(total);
    char* target = streaming ? piece.get() : room > 0 ? buffer.get() + total : probe;
    const int want =
        streaming ? kPieceBytes
                  : static_cast<int>(std::min<std::size_t>(room > 0 ? room : sizeof probe, 0x40000000));
    int n;
    int error = 0;
    {
      std::lock_guard<std::mutex> hold(*input.socketLock);
      platform::setLastSocketError(0);
      n = platform::receiveSocket(input.socket, target, want);
      if (n < 0) error = platform::lastSocketError();
    }
    const std::uint32_t now = netClock().tickCount();
    if (n > 0) {
      window.add(now, n);
      lastDataTick = now;
      if (total + n > limit) {
        log("(too large)");
        ReadResult large = ended(ReadEnd::kTooLarge);
        large.limit = limit;
        return large;
      }
      if (streaming) {
        // Bytes past the announced body are not the body's.
        const std::int64_t take = announcedEnd < 0 ? n : std::clamp<std::int64_t>(announcedEnd - total, 0, n);
        if (take > 0 && !input.sink->write(piece.get(), static_cast<std::size_t>(take))) {
          log("(body not stored)");
          return ended(ReadEnd::kSinkFailed);
        }
        const std::int64_t wholeBefore = total / kChunkSize;
        total += n;
        const std::int64_t whole = total / kChunkSize;
        if (whole > wholeBefore) progress.advance(whole * kChunkSize, buffer.get(), held);
      } else if (target == probe) {
        grow(std::max<std::size_t>(capacity * 2, capacity + kChunkSize));
        std::memcpy(buffer.get() + total, probe, static_cast<std::size_t>(n));
      }
      if (!streaming) {
        const std::int64_t wholeBefore = total / kChunkSize;
        total += n;
        if (!sized) {
          ResponseHeader header;
          if (parseResponseHeader(buffer.get(), static_cast<int>(total), header)) {
            sized = true;
            if (header.contentLength >= 0 && header.contentLength <= INT64_MAX - header.headerLength)
              announcedEnd = std::int64_t{header.headerLength} + header.contentLength;
            if (input.sink != nullptr && input.sink->begin(header)) {
              streaming = true;
              held = header.headerLength;
              limit = input.streamedLimit;
              piece = newBuffer(kPieceBytes);
              const std::int64_t bodyEnd = announcedEnd < 0 ? total : std::min(total, announcedEnd);
              if (bodyEnd > held &&
                  !input.sink->write(buffer.get() + held, static_cast<std::size_t>(bodyEnd - held))) {
                log("(body not stored)");
                return ended(ReadEnd::kSinkFailed);
              }
            } else if (header.contentLength > 0 && header.contentLength <= limit - header.headerLength) {
              const std::int64_t announced = std::int64_t{header.headerLength} + header.contentLength;
              if (static_cast<std::size_t>(announced) > capacity) {
                grow(static_cast<std::size_t>(announced));
                prefault.start(buffer.get() + total, capacity - static_cast<std::size_t>(total));
                prefaultFrom = static_cast<std::size_t>(total);
              }
            }
          }
        }
        if (static_cast<std::size_t>(total) == capacity && capacity < static_cast<std::size_t>(limit) &&
            !sized)
          grow(capacity * 2);
        if (!streaming) prefault.advance(static_cast<std::size_t>(total) - prefaultFrom);
        const std::int64_t whole = total / kChunkSize;
        if (whole > wholeBefore) progress.advance(whole * kChunkSize, buffer.get(), streaming ? held : total);
      }
    } else if (n == 0) {
      // A close before the body the header announced is a cut, as a reset
      // is: nothing of it is a response.
      if (announcedEnd >= 0 && total < announcedEnd) {
        log("(bad error)");
        return ended(ReadEnd::kSocketError);
      }
      break;
    } else {
      if (!platform::isWouldBlock(error)) {
        log("(bad error)");
        return ended(ReadEnd::kSocketError);
      }
      if (now - lastDataTick >= timeoutMs) {
        log("(timeout)");
        return ended(ReadEnd::kTimedOut);
      }
    }
    if (now - readStartTick >= window.lengthMs() && window.bytes(now) < settings::minReceiveBytes) {
      log("(too slow)");
      return ended(ReadEnd::kTooSlow);
    }
    // Not under the socket lock, as no wait is: the wait touches only this
    // socket, which no other thread closes.
    if (n < 0) platform::waitReadable(input.socket, kReadRetryMs);
  }

  prefault.stop();
  log("(received total: " + std::to_string(total) + "+1)");
  const std::int64_t kept = streaming ? held : total;
  buffer[static_cast<std::size_t>(kept)] = 0;
  ReadResult result;
  result.data = std::move(buffer);
  // Never above the limit of a buffered response, which is at most kLargestResponse.
  result.length = static_cast<int>(kept);
  result.limit = limit;
  return result;
}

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
    return readInto(input, progress);
  } catch (const std::bad_alloc&) {
    // What was read so far has been freed on the way here.
    logNet(input.identity, "(out of memory)");
    return ended(ReadEnd::kOutOfMemory);
  }
}

}  // namespace net
