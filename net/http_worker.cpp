// The worker's side of a connection: its steps and waits, the socket calls
// and the reading of the response into one buffer.
#include "net/http_connection.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <deque>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "net/clock.h"
#include "net/http_connection_internal.h"
#include "net/http_response.h"
#include "net/net_log.h"
#include "platform/memory.h"
#include "updater_settings.h"

namespace {

constexpr int kProbeEverySteps = 5;
constexpr std::uint32_t kConnectedFlagOffset = 1000;
// Stands for "failed, but the system gave no code".
constexpr int kUnknownSocketError = -1;

const char* const kDone = "----- DONE -----";

// From this size on a response buffer is worth large pages: receiving into
// fresh memory otherwise spends most of its time faulting in small pages.
constexpr std::size_t kLargeBufferBytes = std::size_t{8} << 20;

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

using net_internal::socketLock;
using net_internal::withNumber;

}  // namespace

void HTTPConnection::publish(int expectedPublic, int newPublic) {
  // A caller that has moved the public state on since keeps its value.
  publicState_.compare_exchange_strong(expectedPublic, newPublic);
  std::function<void()> listener;
  {
    std::lock_guard<std::mutex> hold(wakeLock_);
    wake_.notify_all();
    listener = stateListener_;
  }
  // This thread deletes the connection, so it outlives the call.
  if (listener) listener();
}

void HTTPConnection::workerMove(int internalState, int expectedPublic, int newPublic) {
  internalState_.store(internalState);
  log(kDone);
  publish(expectedPublic, newPublic);
}

// The error is complete and pending before the caller can see the new public
// state, so that a caller who sees the exchange end also finds its error.
void HTTPConnection::workerFail(int internalState, int expectedPublic, int newPublic) {
  internalState_.store(internalState);
  addErrorState(newPublic);
  errorPending_.store(true);
  log(kDone);
  publish(expectedPublic, newPublic);
}

void HTTPConnection::wakeWorker() {
  std::lock_guard<std::mutex> hold(wakeLock_);
  wakePending_ = true;
  wake_.notify_all();
}

void HTTPConnection::waitForWork() {
  std::unique_lock<std::mutex> hold(wakeLock_);
  if (!wakePending_ && !destroyRequested_.load()) netClock().waitMs(wake_, hold, kWorkerCadenceMs);
  wakePending_ = false;
}

// The socket lock is not held across this wait, as it is never held across a
// sleep: the wait touches only this connection's socket, which no other
// thread closes. It waits in short pieces so that a destroy request is seen
// soon; data ends it at once.
void HTTPConnection::waitForData() {
  for (std::uint32_t waited = 0; waited < kWorkerCadenceMs; waited += kReadRetryMs) {
    if (destroyRequested_.load()) return;
    if (platform::waitReadable(socket_, kReadRetryMs) != 0) return;
  }
}

bool HTTPConnection::hasWorkNow() const {
  switch (internalState_.load()) {
    case INTERNALSTATE_OFFLINE_TOCONNECT:
    case INTERNALSTATE_ONLINE_TOCONNECT:
    case INTERNALSTATE_ONLINE_TOSEND:
    case INTERNALSTATE_ONLINE_TODISCONNECT:
      return true;
    default:
      return false;
  }
}

void HTTPConnection::releaseSnapshot() {
  if (snapshotReady_.exchange(false)) snapshot_.reset();
  snapshotSize_ = 0;
  snapshotRequested_.store(false);
}

void HTTPConnection::closeOpenSocket() {
  if (socket_ == platform::invalidSocket) return;
  // Named after the Winsock call on every system: logNet.txt is one format.
  log("::closesocket");
  {
    std::lock_guard<std::mutex> hold(socketLock);
    platform::closeSocket(socket_);
  }
  socket_ = platform::invalidSocket;
}

// The failed call has already stored its socket error (read at once, under
// the socket lock, before logging could disturb it); keep it non-zero.
void HTTPConnection::failWith(const std::string& text) {
  if (lastSocketError_.load() == 0) lastSocketError_.store(kUnknownSocketError);
  setError(text);
}

void HTTPConnection::probeConnectionState() {
  if (--probeCountdown_ > 0) return;
  platform::ConnectedState state;
  {
    std::lock_guard<std::mutex> hold(socketLock);
    state = platform::queryConnectedState();
  }
  connectionFlags_.store(state.flags + (state.connected ? kConnectedFlagOffset : 0));
  probeCountdown_ = kProbeEverySteps;
}

void HTTPConnection::step() {
  if (destroyRequested_.load()) return;
  probeConnectionState();
  switch (internalState_.load()) {
    case INTERNALSTATE_OFFLINE_IDLE: {
      int expected = INTERNALSTATE_OFFLINE_IDLE;
      if (internalState_.compare_exchange_strong(expected, INTERNALSTATE_ONLINE_IDLE))
        publish(STATE_OFFLINE, STATE_IDLE);
      break;
    }
    case INTERNALSTATE_OFFLINE_TOCONNECT:
      log("+++++ INTERNALSTATE_OFFLINE_TOCONNECT +++++");
      lastActiveState_.store(INTERNALSTATE_OFFLINE_TOCONNECT);
      lastSocketError_.store(0);
      // No "done" line: the connect follows as the next step.
      internalState_.store(INTERNALSTATE_ONLINE_TOCONNECT);
      break;
    case INTERNALSTATE_ONLINE_TOCONNECT:
      connectSequence();
      break;
    case INTERNALSTATE_ONLINE_TOSEND:
      sendSequence();
      break;
    case INTERNALSTATE_ONLINE_TORECEIVE:
      receiveSequence();
      break;
    case INTERNALSTATE_ONLINE_TODISCONNECT:
      disconnectSequence();
      break;
    default:
      break;
  }
  stepped_.store(true);
}

void HTTPConnection::connectSequence() {
  log("+++++ INTERNALSTATE_ONLINE_TOCONNECT +++++");
  log("connectvia = " + viaHost_ + ":" + std::to_string(viaPort_));
  lastActiveState_.store(INTERNALSTATE_ONLINE_TOCONNECT);
  lastSocketError_.store(0);
  closeOpenSocket();

  // Here and below, named after the Winsock calls on every system: logNet.txt is one format.
  log("::gethostbyname");
  std::uint32_t address = 0;
  bool ok;
  {
    std::lock_guard<std::mutex> hold(socketLock);
    ok = platform::lookupHostIpv4(viaHost_.c_str(), &address);
    if (!ok) lastSocketError_.store(platform::lastSocketError());
  }
  if (!ok) {
    failWith("E402: connection failed (socket gethostbyname)");
  } else {
    log("::socket");
    {
      std::lock_guard<std::mutex> hold(socketLock);
      socket_ = platform::openStreamSocket();
    }
    log("::connect");
    {
      std::lock_guard<std::mutex> hold(socketLock);
      ok = platform::connectIpv4(socket_, address, viaPort_);
      if (!ok) lastSocketError_.store(platform::lastSocketError());
    }
    if (!ok) {
      failWith("E401: connection failed (socket connect)");
    } else {
      lastSocketError_.store(0);
      proxy_.store(viaHost_ != targetHost_ || viaPort_ != targetPort_);
      log(proxy_.load() ? "proxy = " + viaHost_ + ":" + std::to_string(viaPort_) : std::string("no proxy"));
      log("::ioctlsocket");
      {
        std::lock_guard<std::mutex> hold(socketLock);
        ok = platform::setNonBlocking(socket_);
        if (!ok) lastSocketError_.store(platform::lastSocketError());
      }
      // Same text as E401 on purpose; only the code tells them apart.
      if (!ok) failWith("E411: connection failed (socket connect)");
    }
  }

  if (lastSocketError_.load() != 0) {
    // A failed connect leaves nothing open behind it.
    closeOpenSocket();
    workerFail(INTERNALSTATE_ONLINE_IDLE, STATE_CONNECTING, STATE_IDLE);
  } else {
    log("OK");
    workerMove(INTERNALSTATE_ONLINE_CONNECTED, STATE_CONNECTING, STATE_CONNECTED);
  }
}

void HTTPConnection::sendSequence() {
  log("+++++ INTERNALSTATE_ONLINE_TOSEND +++++");
  lastActiveState_.store(INTERNALSTATE_ONLINE_TOSEND);
  lastSocketError_.store(0);
  bool failed = false;
  int offset = 0;
  while (offset < dataLength_) {
    log("sendData");
    const int n = sendData(data_.get() + offset, dataLength_ - offset);
    if (n == -1) {
      failWith("E403: sending failed (send data)");
      failed = true;
      break;
    }
    offset += n;
  }
  data_.reset();
  dataLength_ = 0;
  if (failed) {
    workerFail(INTERNALSTATE_ONLINE_TODISCONNECT, STATE_SENDING, STATE_DISCONNECTING);
  } else {
    receivedBytes_.store(0);
    releaseSnapshot();
    sendTime_ = netClock().seconds();
    workerMove(INTERNALSTATE_ONLINE_TORECEIVE, STATE_SENDING, STATE_RECEIVING);
  }
}

int HTTPConnection::sendData(const char* data, int length) {
  log("<HTTPConnection::sendData");
  int n;
  {
    std::lock_guard<std::mutex> hold(socketLock);
    n = platform::sendSocket(socket_, data, length);
    if (n == -1) lastSocketError_.store(platform::lastSocketError());
  }
  log(withNumber("result(sent): ", n));
  return n;
}

void HTTPConnection::receiveSequence() {
  log("+++++ INTERNALSTATE_ONLINE_TORECEIVE +++++");
  lastActiveState_.store(INTERNALSTATE_ONLINE_TORECEIVE);
  lastSocketError_.store(0);
  receivedBytes_.store(0);
  releaseSnapshot();
  data_.reset();
  dataLength_ = 0;

  const int readable = checkForData();
  if (readable > 0) {
    log("receiveData");
    receiveData(data_, dataLength_);
  } else {
    if (netClock().seconds() >= sendTime_ + kReceiveTimeoutSeconds) {
      lastSocketError_.store(kReceiveTimeoutError);
      setError("E406: receiving failed (timeout)");
    }
    if (lastSocketError_.load() == 0) {
      log(kDone);
      return;
    }
  }
  if (lastSocketError_.load() == 0) {
    internalState_.store(INTERNALSTATE_ONLINE_TODISCONNECT);
    log(kDone);
  } else {
    workerFail(INTERNALSTATE_ONLINE_TODISCONNECT, STATE_RECEIVING, STATE_DISCONNECTING);
  }
}

int HTTPConnection::checkForData() {
  lastSocketError_.store(0);
  int n;
  {
    std::lock_guard<std::mutex> hold(socketLock);
    n = platform::pollReadable(socket_);
    if (n < 0) lastSocketError_.store(platform::lastSocketError());
  }
  if (n < 0) {
    log(withNumber("result(selected): ", -1));
    failWith("E405: checking for data failed (socket select)");
    return 0;
  }
  if (n > 0) log(withNumber("result(selected): ", n));
  return n;
}

int HTTPConnection::receiveData(std::unique_ptr<char[]>& data, int& length) {
  log("<HTTPConnection::receiveData");
  receivedBytes_.store(0);
  abort_.store(false);
  releaseSnapshot();
  data.reset();
  length = 0;
  try {
    return readResponse(data, length);
  } catch (const std::bad_alloc&) {
    // What was read so far has been freed on the way here; the connection
    // goes on, the exchange fails.
    log("(out of memory)");
    lastSocketError_.store(kOutOfMemoryError);
    setError("E409: receiving failed (out of memory)");
    return 0;
  }
}

// The response grows in one buffer, sized from Content-Length as soon as the
// header is in, and is handed over as it is, with its 0 byte after the end.
// Callers see the count and snapshots advance in whole chunks, as a reader
// that collects the response chunk by chunk would show them.
int HTTPConnection::readResponse(std::unique_ptr<char[]>& data, int& length) {
  const std::int64_t limit = maxResponseBytes_.load();
  std::size_t capacity = kChunkSize;  // without the 0 byte
  auto buffer = newBuffer(capacity + 1);
  PrefaultAhead prefault;  // after the buffer, so that it ends first
  std::size_t prefaultFrom = 0;  // where in the buffer its block starts
  std::int64_t total = 0;
  bool sized = false;  // capacity set from the header
  char probe[4096];    // for the read that finds the end when the buffer is full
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
    if (destroyRequested_.load()) return 0;
    if (abort_.load()) break;
    const std::size_t room = capacity - static_cast<std::size_t>(total);
    char* target = room > 0 ? buffer.get() + total : probe;
    const int want = static_cast<int>(std::min<std::size_t>(room > 0 ? room : sizeof probe, 0x40000000));
    int n;
    int error = 0;
    {
      std::lock_guard<std::mutex> hold(socketLock);
      platform::setLastSocketError(0);
      n = platform::receiveSocket(socket_, target, want);
      if (n < 0) error = platform::lastSocketError();
    }
    const std::uint32_t now = netClock().tickCount();
    if (n > 0) {
      window.add(now, n);
      lastDataTick = now;
      if (total + n > limit) {
        log("(too large)");
        lastSocketError_.store(kResponseTooLargeError);
        setError("E407: receiving failed (response larger than " + std::to_string(limit) + " bytes)");
        return 0;
      }
      if (target == probe) {
        grow(std::max<std::size_t>(capacity * 2, capacity + kChunkSize));
        std::memcpy(buffer.get() + total, probe, static_cast<std::size_t>(n));
      }
      const std::int64_t wholeBefore = total / kChunkSize;
      total += n;
      if (!sized) {
        ResponseHeader header;
        if (parseResponseHeader(buffer.get(), static_cast<int>(total), header)) {
          sized = true;
          // Compared without adding first: the announced length may be any 64-bit value.
          if (header.contentLength > 0 && header.contentLength <= limit - header.headerLength) {
            const std::int64_t announced = std::int64_t{header.headerLength} + header.contentLength;
            if (static_cast<std::size_t>(announced) > capacity) {
              grow(static_cast<std::size_t>(announced));
              prefault.start(buffer.get() + total, capacity - static_cast<std::size_t>(total));
              prefaultFrom = static_cast<std::size_t>(total);
            }
          }
        }
      }
      if (static_cast<std::size_t>(total) == capacity && capacity < static_cast<std::size_t>(limit) && !sized)
        grow(capacity * 2);
      prefault.advance(static_cast<std::size_t>(total) - prefaultFrom);
      const std::int64_t whole = total / kChunkSize;
      if (whole > wholeBefore) {
        const std::int64_t received = whole * kChunkSize;
        receivedBytes_.store(received);
        if (snapshotRequested_.load()) {
          auto copy = newBuffer(static_cast<std::size_t>(received));
          std::memcpy(copy.get(), buffer.get(), static_cast<std::size_t>(received));
          snapshot_ = std::move(copy);
          snapshotSize_ = static_cast<int>(received);
          snapshotRequested_.store(false);
          snapshotReady_.store(true);
        }
      }
    } else if (n == 0) {
      break;
    } else {
      if (!platform::isWouldBlock(error)) {
        log("(bad error)");
        return 0;
      }
      if (now - lastDataTick >= timeoutMs) {
        log("(timeout)");
        return 0;
      }
    }
    if (now - readStartTick >= window.lengthMs() && window.bytes(now) < settings::minReceiveBytes) {
      log("(too slow)");
      lastSocketError_.store(kReceiveTooSlowError);
      setError("E408: receiving failed (fewer than " + std::to_string(settings::minReceiveBytes) +
               " bytes in " + std::to_string(settings::minReceiveWindowSeconds) + " s)");
      return 0;
    }
    // Not under the socket lock, as no sleep is; see waitForData.
    if (n < 0) platform::waitReadable(socket_, kReadRetryMs);
  }

  prefault.stop();
  log("(received total: " + std::to_string(total) + "+1)");
  buffer[static_cast<std::size_t>(total)] = 0;
  data = std::move(buffer);
  // Never above the limit, which is at most kLargestResponse.
  length = static_cast<int>(total);
  return length;
}

void HTTPConnection::disconnectSequence() {
  log("+++++ INTERNALSTATE_ONLINE_TODISCONNECT +++++");
  lastActiveState_.store(INTERNALSTATE_ONLINE_TODISCONNECT);
  lastSocketError_.store(0);
  // Every disconnect logs the close, also when no socket was left open.
  if (socket_ == platform::invalidSocket) log("::closesocket");
  closeOpenSocket();
  const int state = publicState_.load();
  workerMove(INTERNALSTATE_ONLINE_IDLE, state, state == STATE_RECEIVING ? STATE_RECEIVED : STATE_IDLE);
}
