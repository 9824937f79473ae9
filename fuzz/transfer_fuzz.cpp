// A transfer driven to its end over a scripted connection: the input scripts
// what the connection's worker does between the transfer's polls (connect,
// fail, send, deliver bytes in pieces, find nothing to read, close, lose the
// read, time passing) and what the caller does (drop the transfer mid-way and
// start the next one on the same connection). Nothing touches the network and
// nothing sleeps: the transport's clock is a counter the script moves.
//
// Input: one configuration byte, then one operation per byte (some take the
// bytes after them). Configuration bits: 0 go through a proxy, 1 send a POST,
// 2 give the transfer endpoints the connection does not serve (it is then
// replaced), 3 set a response limit (the next byte, in units of 16 bytes),
// 4-7 the chunk size in which the worker counts and copies what it read.
//
// Checks, after every poll: the content length and the body bytes received are
// never negative; the body and getContentLength() bytes after it lie inside
// the response the connection handed over; a finished transfer stays
// finished; a transfer finishes within a bounded number of polls once the
// script has run out; the request sent is the one the connection built; a
// response reaches only the transfer whose request it answers; a connection
// the transfer let go of is never used again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/status.h"
#include "net/clock.h"
#include "net/connection.h"
#include "net/transfer.h"

namespace {

// Aborts with the line of the check that failed.
#define check(condition) checkAt((condition), __LINE__)
void checkAt(bool condition, int line) {
  if (condition) return;
  std::fprintf(stderr, "transfer_fuzz.cpp:%d: check failed\n", line);
  std::abort();
}

class CounterClock final : public net::NetClock {
 public:
  std::uint32_t tickCount() override { return static_cast<std::uint32_t>(ms); }
  std::int64_t seconds() override { return static_cast<std::int64_t>(ms / 1000); }
  void sleepMs(std::uint32_t milliseconds) override { ms += milliseconds; }
  void waitMs(std::condition_variable&, std::unique_lock<std::mutex>&, std::uint32_t milliseconds) override {
    ms += milliseconds;
  }
  std::uint64_t ms = 1000;
};

// The bytes an input reads from, front to back; 0 once it has run out.
struct Script {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool empty() const { return at >= size; }
  std::uint8_t next() { return at < size ? data[at++] : 0; }
};

// A model of the transport's connection as its caller sees it: the caller's
// operations request, the worker's steps (here: the script) decide.
class ScriptedConnection final : public net::Connection {
 public:
  enum class Phase { OfflineIdle, Idle, ToConnect, Connected, ToSend, Receiving, ToDisconnect };

  ScriptedConnection(std::string host, int port, std::string via, int viaPort, std::size_t chunk)
      : host_(std::move(host)), port_(port), via_(std::move(via)), viaPort_(viaPort), chunk_(chunk) {
    if (via_.empty()) {
      via_ = host_;
      viaPort_ = port_;
    }
  }

  // ---- caller's side ----
  bool hasStepped() override { return live(), stepped_; }
  int getState() override { return live(), publicState_.load(); }
  std::optional<std::string> getError() override {
    live();
    if (!errorPending_) return std::nullopt;
    errorPending_ = false;
    return error_;
  }
  void connect() override {
    live();
    if (phase_ == Phase::OfflineIdle || phase_ == Phase::Idle) {
      publicState_ = STATE_CONNECTING;
      phase_ = Phase::ToConnect;
    } else {
      fail(app::statusText(app::Status::kNetCannotConnect));
    }
  }
  void disconnect() override {
    live();
    if (phase_ != Phase::Connected) {
      fail(app::statusText(app::Status::kNetCannotDisconnect));
      return;
    }
    publicState_ = STATE_DISCONNECTING;
    phase_ = Phase::ToDisconnect;
  }
  void send(const char* data, int length) override {
    live();
    if (phase_ != Phase::Connected) {
      fail(app::statusText(app::Status::kNetCannotSend));
      return;
    }
    check(length >= 0 && data != nullptr);
    // The request sent is the one just built, whole.
    check(std::string(data, static_cast<std::size_t>(length)) == request_);
    owner_ = caller;
    publicState_ = STATE_SENDING;
    phase_ = Phase::ToSend;
  }
  void receive(std::unique_ptr<char[]>& data, int& length) override {
    live();
    data.reset();
    length = 0;
    if (publicState_ != STATE_RECEIVED) {
      fail(app::statusText(app::Status::kNetCannotReceive));
      return;
    }
    // Only the transfer that asked gets the answer (a transfer's destructor
    // may fetch its own to drop it).
    check(owner_ == caller);
    if (hasResponse_) {
      data = std::make_unique<char[]>(response_.size() + 1);
      std::memcpy(data.get(), response_.data(), response_.size());
      data[response_.size()] = 0;
      length = static_cast<int>(response_.size());
      handedOut = data.get();
      handedOutSize = response_.size();
    }
    hasResponse_ = false;
    response_.clear();
    publicState_ = phase_ == Phase::Idle          ? STATE_IDLE
                   : phase_ == Phase::OfflineIdle ? STATE_OFFLINE
                                                  : STATE_FAULT;
  }
  std::int64_t getReceivedBytes() override {
    live();
    const int state = publicState_;
    return state == STATE_RECEIVING || state == STATE_RECEIVED ? received_ : 0;
  }
  void abortReceive() override { live(), abort_ = true; }
  bool isReceiveAborted() override {
    live();
    const int state = publicState_;
    return (state == STATE_RECEIVING || state == STATE_RECEIVED) && abort_;
  }
  const std::string& targetHost() const override { return host_; }
  int targetPort() const override { return port_; }
  const std::string& viaHost() const override { return via_; }
  int viaPort() const override { return viaPort_; }
  void setMaxResponseBytes(std::int64_t bytes) override {
    live();
    limit_ = bytes <= 0 || bytes > kCeiling ? kCeiling : bytes;
  }
  const char* buildGetHeader(const std::string& path) override {
    live();
    request_ = "GET " + path + " HTTP/1.0\r\nHost: " + host_ + "\r\n\r\n";
    return request_.c_str();
  }
  const char* buildPostHeader(const std::string& path, const std::string& postData) override {
    live();
    request_ = "POST " + path + " HTTP/1.0\r\nHost: " + host_ + "\r\n\r\n" + postData.c_str();
    return request_.c_str();
  }
  bool requestSnapshot() override {
    live();
    if (publicState_ != STATE_RECEIVING || snapshotRequested_ || snapshotReady_) return false;
    snapshotRequested_ = true;
    return true;
  }
  bool takeSnapshot(std::unique_ptr<char[]>& data, int& size) override {
    live();
    if (!snapshotReady_) return false;
    snapshotReady_ = false;
    snapshotRequested_ = false;
    data = std::make_unique<char[]>(snapshot_.size() + 1);
    std::memcpy(data.get(), snapshot_.data(), snapshot_.size());
    data[snapshot_.size()] = 0;
    size = static_cast<int>(snapshot_.size());
    return true;
  }
  void release() override {
    live();
    released = true;
  }

  // ---- the worker's side: one step, as the script says ----
  void step(Script& script, CounterClock& clock) {
    if (released) return;
    stepped_ = true;
    // Once the script has run out the exchange goes on as plainly as it can.
    const std::uint8_t op = script.empty() ? 0xff : script.next();
    switch (op & 7) {
      case 0:  // nothing happened on this step (nothing to read, would block)
        return;
      case 1:  // time passes
        clock.ms += std::uint64_t{script.next()} * 500;
        return;
      default:
        break;
    }
    switch (phase_) {
      case Phase::OfflineIdle:
        phase_ = Phase::Idle;
        publicState_ = STATE_IDLE;
        return;
      case Phase::ToConnect:
        if ((op & 7) == 2) {
          phase_ = Phase::Idle;
          workerFail(app::statusText(app::Status::kNetHostNotFound), STATE_IDLE);
        } else {
          phase_ = Phase::Connected;
          publicState_ = STATE_CONNECTED;
        }
        return;
      case Phase::ToSend:
        if ((op & 7) == 2) {
          phase_ = Phase::ToDisconnect;
          workerFail(app::statusText(app::Status::kNetSendFailed), STATE_DISCONNECTING);
        } else {
          startReading();
          phase_ = Phase::Receiving;
          publicState_ = STATE_RECEIVING;
        }
        return;
      case Phase::Receiving:
        receiveStep(op, script);
        return;
      case Phase::ToDisconnect:
        phase_ = Phase::Idle;
        publicState_ = publicState_ == STATE_RECEIVING ? STATE_RECEIVED : STATE_IDLE;
        return;
      case Phase::Idle:
      case Phase::Connected:
        return;
    }
  }

  Phase phase() const { return phase_; }

  // The transfer the caller is driving now (a number the harness gives).
  int caller = 0;
  bool released = false;
  const char* handedOut = nullptr;
  std::size_t handedOutSize = 0;

 private:
  static constexpr std::int64_t kCeiling = 0x7FFFFFFE;

  void live() const { check(!released); }

  void fail(const std::string& text) {
    error_ = text;
    errorPending_ = true;
  }

  void workerFail(const std::string& text, int newPublic) {
    fail(text);
    publicState_ = newPublic;
  }

  void startReading() {
    received_ = 0;
    abort_ = false;
    read_.clear();
    snapshotRequested_ = snapshotReady_ = false;
    snapshot_.clear();
  }

  void receiveStep(std::uint8_t op, Script& script) {
    switch (op & 7) {
      case 2: {  // an error ends the exchange (select failed, too large, too slow...)
        read_.clear();
        phase_ = Phase::ToDisconnect;
        workerFail(app::statusText(app::Status::kNetSelectFailed), STATE_DISCONNECTING);
        return;
      }
      case 3:
      case 4: {  // bytes arrive: a length byte, then that many bytes (up to 8 times as many, repeated)
        const std::size_t length = script.next();
        std::string piece;
        for (std::size_t i = 0; i < length && !script.empty(); ++i) piece += static_cast<char>(script.next());
        if ((op & 7) == 4) piece = piece + piece + piece + piece;
        if (static_cast<std::int64_t>(read_.size() + piece.size()) > limit_) {
          read_.clear();
          phase_ = Phase::ToDisconnect;
          workerFail(app::statusText(app::Status::kNetResponseTooLarge, {std::to_string(limit_)}),
                     STATE_DISCONNECTING);
          return;
        }
        const std::size_t wholeBefore = read_.size() / chunk_;
        read_ += piece;
        const std::size_t whole = read_.size() / chunk_;
        if (whole > wholeBefore) {
          received_ = static_cast<std::int64_t>(whole * chunk_);
          if (snapshotRequested_) {
            snapshot_ = read_.substr(0, whole * chunk_);
            snapshotRequested_ = false;
            snapshotReady_ = true;
          }
        }
        // An abort ends the read at the next moment there is nothing to read.
        return;
      }
      case 5:  // the read lost everything (time-out or socket error during it)
        read_.clear();
        received_ = 0;
        hasResponse_ = false;
        phase_ = Phase::ToDisconnect;
        return;
      default:  // the server closed: the response is complete
        response_ = read_;
        hasResponse_ = true;
        phase_ = Phase::ToDisconnect;
        return;
    }
  }

  std::string host_;
  int port_;
  std::string via_;
  int viaPort_;
  std::size_t chunk_;
  Phase phase_ = Phase::OfflineIdle;
  bool stepped_ = false;
  std::string error_;
  bool errorPending_ = false;
  std::string request_;
  int owner_ = -1;
  std::int64_t limit_ = kCeiling;
  std::int64_t received_ = 0;
  bool abort_ = false;
  std::string read_;
  std::string response_;
  bool hasResponse_ = false;
  std::string snapshot_;
  bool snapshotRequested_ = false;
  bool snapshotReady_ = false;
};

// What a caller may read at any time stays inside what was handed over.
void checkReadings(net::Transfer& t, const ScriptedConnection& c) {
  const std::int64_t length = t.getContentLength();
  check(length >= 0);
  check(t.getBodyBytesReceived() >= 0);
  const char* response = t.getResponse();
  const char* body = t.getBody();
  if (response != nullptr) check(response == c.handedOut);
  if (body == nullptr) return;
  // A body exists only once a response has been handed over.
  check(response != nullptr);
  check(body >= response && body <= response + c.handedOutSize);
  check(static_cast<std::size_t>(length) <= c.handedOutSize - static_cast<std::size_t>(body - response));
  unsigned sum = 0;
  for (std::int64_t i = 0; i < length; ++i) sum += static_cast<unsigned char>(body[i]);
  volatile unsigned sink = sum;
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  Script script{data, size};
  const std::uint8_t config = script.next();
  const bool viaProxy = (config & 1) != 0;
  const std::string post = (config & 2) != 0 ? "a=1&b=2" : "";
  const bool mismatch = (config & 4) != 0;
  const std::int64_t limit = (config & 8) != 0 ? std::int64_t{script.next()} * 16 : 0;
  const std::size_t chunk = std::size_t{1} + (config >> 4) * 5;

  CounterClock clock;
  net::setNetClock(&clock);
  const std::string host = "update.invalid";
  const std::string proxy = viaProxy ? "proxy.invalid" : "";
  const int proxyPort = viaProxy ? 3128 : 0;
  ScriptedConnection connection(host, 80, proxy, proxyPort, chunk);
  // Without a proxy the connection's connect-via endpoint is the target, as
  // the transport's own; a transfer then reuses it when it names the target
  // as its proxy, which is how the script gets a direct transfer onto it.
  const std::string askedProxy = viaProxy ? proxy : host;
  const int askedProxyPort = viaProxy ? proxyPort : 80;
  net::sharedConnection = &connection;

  // The transport is not started: a transfer that needs a new connection gets none.
  int transfers = 0;
  while (!script.empty() && transfers < 4) {
    connection.caller = transfers;
    auto transfer = std::make_unique<net::Transfer>(mismatch ? "other.invalid" : host, 80, "/v/file.bin?1",
                                                    post, askedProxy, askedProxyPort);
    if (limit > 0) transfer->setMaxResponseBytes(limit);
    bool finished = false;
    bool dropped = false;
    std::size_t pollsAfterScript = 0;
    for (;;) {
      const bool done = transfer->step();
      check(!finished || done);  // finished stays finished
      finished = done;
      checkReadings(*transfer, connection);
      if (net::sharedConnection == nullptr) check(connection.released || mismatch);
      if (finished) break;
      if (script.empty()) check(++pollsAfterScript < 64);
      // Operation byte 0xf8-0xff, read here: the caller drops the transfer.
      if (!script.empty() && script.data[script.at] >= 0xf8) {
        ++script.at;
        dropped = true;
        break;
      }
      if (net::sharedConnection == &connection) connection.step(script, clock);
    }
    if (finished) {
      transfer->getErrorText();
      transfer->getElapsedMs();
    }
    (void)dropped;
    transfer.reset();
    ++transfers;
    if (net::sharedConnection != &connection) break;  // released or replaced: nothing more to script
    // The destructor leaves nothing of this exchange for the next transfer.
    check(connection.getState() != net::Connection::STATE_RECEIVED);
  }
  net::sharedConnection = nullptr;
  net::setNetClock(nullptr);
  return 0;
}
