// The worker's side of a connection: its steps and waits, and the socket calls.
#include "net/http_worker.h"

#include "app/status.h"
#include "net/clock.h"
#include "net/net_log.h"
#include "updater_settings.h"

namespace net {
namespace {

constexpr int kProbeEverySteps = 5;
constexpr std::uint32_t kConnectedFlagOffset = 1000;
// Stands for "failed, but the system gave no code".
constexpr int kUnknownSocketError = -1;

const char* const kDone = "----- DONE -----";

}  // namespace

void ConnectionWorker::run() {
  bool running = false;
  while (!c_.destroyRequested_.load()) {
    if (c_.run_.load()) {
      running = true;
      break;
    }
    waitForWork();
  }
  if (running) {
    // The first step passes the clock as every later one does, so that a
    // held clock holds it too, however late this thread got going.
    netClock().sleepMs(0);
    while (!c_.destroyRequested_.load()) {
      step();
      if (hasWorkNow()) continue;
      if (c_.internalState_.load() == HTTPConnection::INTERNALSTATE_ONLINE_TORECEIVE)
        waitForData();
      else
        waitForWork();
    }
  }
  // The destroy request is complete once its wake lock is free again.
  std::lock_guard<std::mutex> hold(c_.wakeLock_);
}

void ConnectionWorker::workerMove(int internalState, int expectedPublic, int newPublic) {
  c_.internalState_.store(internalState);
  c_.log(kDone);
  c_.publish(expectedPublic, newPublic);
}

// The error is complete and pending before the caller can see the new public
// state, so that a caller who sees the exchange end also finds its error.
void ConnectionWorker::workerFail(int internalState, int expectedPublic, int newPublic) {
  c_.internalState_.store(internalState);
  c_.addErrorState(newPublic);
  c_.errorPending_.store(true);
  c_.log(kDone);
  c_.publish(expectedPublic, newPublic);
}

void ConnectionWorker::waitForWork() {
  std::unique_lock<std::mutex> hold(c_.wakeLock_);
  if (!c_.wakePending_ && !c_.destroyRequested_.load()) netClock().waitMs(c_.wake_, hold, kWorkerCadenceMs);
  c_.wakePending_ = false;
}

// The socket lock is not held across this wait, as it is never held across a
// wait: the wait touches only this connection's socket, which no other
// thread closes. It waits in short pieces so that a destroy request is seen
// soon; data ends it at once.
void ConnectionWorker::waitForData() {
  for (std::uint32_t waited = 0; waited < kWorkerCadenceMs; waited += kReadRetryMs) {
    if (c_.destroyRequested_.load()) return;
    if (platform::waitReadable(c_.socket_, kReadRetryMs) != 0) return;
  }
}

bool ConnectionWorker::hasWorkNow() const {
  switch (c_.internalState_.load()) {
    case HTTPConnection::INTERNALSTATE_OFFLINE_TOCONNECT:
    case HTTPConnection::INTERNALSTATE_ONLINE_TOCONNECT:
    case HTTPConnection::INTERNALSTATE_ONLINE_TOSEND:
    case HTTPConnection::INTERNALSTATE_ONLINE_TODISCONNECT:
      return true;
    default:
      return false;
  }
}

// The failed call has already stored its socket error (read at once, under
// the socket lock, before logging could disturb it); keep it non-zero.
void ConnectionWorker::failWith(const std::string& text) {
  if (c_.lastSocketError_.load() == 0) c_.lastSocketError_.store(kUnknownSocketError);
  c_.setError(text);
}

void ConnectionWorker::probeConnectionState() {
  if (--probeCountdown_ > 0) return;
  platform::ConnectedState state;
  {
    std::lock_guard<std::mutex> hold(c_.socketLock_);
    state = platform::queryConnectedState();
  }
  c_.connectionFlags_.store(state.flags + (state.connected ? kConnectedFlagOffset : 0));
  probeCountdown_ = kProbeEverySteps;
}

void ConnectionWorker::step() {
  if (c_.destroyRequested_.load()) return;
  probeConnectionState();
  switch (c_.internalState_.load()) {
    case HTTPConnection::INTERNALSTATE_OFFLINE_IDLE: {
      int expected = HTTPConnection::INTERNALSTATE_OFFLINE_IDLE;
      if (c_.internalState_.compare_exchange_strong(expected, HTTPConnection::INTERNALSTATE_ONLINE_IDLE))
        c_.publish(Connection::STATE_OFFLINE, Connection::STATE_IDLE);
      break;
    }
    case HTTPConnection::INTERNALSTATE_OFFLINE_TOCONNECT:
      c_.log("+++++ INTERNALSTATE_OFFLINE_TOCONNECT +++++");
      c_.lastActiveState_.store(HTTPConnection::INTERNALSTATE_OFFLINE_TOCONNECT);
      c_.lastSocketError_.store(0);
      // No "done" line: the connect follows as the next step.
      c_.internalState_.store(HTTPConnection::INTERNALSTATE_ONLINE_TOCONNECT);
      break;
    case HTTPConnection::INTERNALSTATE_ONLINE_TOCONNECT:
      connectSequence();
      break;
    case HTTPConnection::INTERNALSTATE_ONLINE_TOSEND:
      sendSequence();
      break;
    case HTTPConnection::INTERNALSTATE_ONLINE_TORECEIVE:
      receiveSequence();
      break;
    case HTTPConnection::INTERNALSTATE_ONLINE_TODISCONNECT:
      disconnectSequence();
      break;
    default:
      break;
  }
  c_.stepped_.store(true);
}

void ConnectionWorker::connectSequence() {
  c_.log("+++++ INTERNALSTATE_ONLINE_TOCONNECT +++++");
  c_.log("connectvia = " + c_.viaHost_ + ":" + std::to_string(c_.viaPort_));
  c_.lastActiveState_.store(HTTPConnection::INTERNALSTATE_ONLINE_TOCONNECT);
  c_.lastSocketError_.store(0);
  c_.closeOpenSocket();

  // Here and below, named after the Winsock calls on every system: logNet.txt is one format.
  c_.log("::gethostbyname");
  std::uint32_t address = 0;
  bool ok;
  {
    std::lock_guard<std::mutex> hold(c_.socketLock_);
    ok = platform::lookupHostIpv4(c_.viaHost_.c_str(), &address);
    if (!ok) c_.lastSocketError_.store(platform::lastSocketError());
  }
  if (!ok) {
    failWith(app::statusText(app::Status::kNetHostNotFound));
  } else {
    c_.log("::socket");
    {
      std::lock_guard<std::mutex> hold(c_.socketLock_);
      c_.socket_ = platform::openStreamSocket();
    }
    c_.log("::connect");
    {
      std::lock_guard<std::mutex> hold(c_.socketLock_);
      ok = platform::connectIpv4(c_.socket_, address, c_.viaPort_);
      if (!ok) c_.lastSocketError_.store(platform::lastSocketError());
    }
    if (!ok) {
      failWith(app::statusText(app::Status::kNetConnectFailed));
    } else {
      c_.lastSocketError_.store(0);
      c_.proxy_.store(c_.viaHost_ != c_.targetHost_ || c_.viaPort_ != c_.targetPort_);
      c_.log(c_.proxy_.load() ? "proxy = " + c_.viaHost_ + ":" + std::to_string(c_.viaPort_)
                              : std::string("no proxy"));
      c_.log("::ioctlsocket");
      {
        std::lock_guard<std::mutex> hold(c_.socketLock_);
        ok = platform::setNonBlocking(c_.socket_);
        if (!ok) c_.lastSocketError_.store(platform::lastSocketError());
      }
      if (!ok) failWith(app::statusText(app::Status::kNetNonBlockingFailed));
    }
  }

  if (c_.lastSocketError_.load() != 0) {
    // A failed connect leaves nothing open behind it.
    c_.closeOpenSocket();
    workerFail(HTTPConnection::INTERNALSTATE_ONLINE_IDLE, Connection::STATE_CONNECTING,
               Connection::STATE_IDLE);
  } else {
    c_.log("OK");
    workerMove(HTTPConnection::INTERNALSTATE_ONLINE_CONNECTED, Connection::STATE_CONNECTING,
               Connection::STATE_CONNECTED);
  }
}

void ConnectionWorker::sendSequence() {
  c_.log("+++++ INTERNALSTATE_ONLINE_TOSEND +++++");
  c_.lastActiveState_.store(HTTPConnection::INTERNALSTATE_ONLINE_TOSEND);
  c_.lastSocketError_.store(0);
  bool failed = false;
  int offset = 0;
  while (offset < c_.dataLength_) {
    c_.log("sendData");
    const int n = sendData(c_.data_.get() + offset, c_.dataLength_ - offset);
    if (n == -1) {
      failWith(app::statusText(app::Status::kNetSendFailed));
      failed = true;
      break;
    }
    offset += n;
  }
  c_.data_.reset();
  c_.dataLength_ = 0;
  if (failed) {
    workerFail(HTTPConnection::INTERNALSTATE_ONLINE_TODISCONNECT, Connection::STATE_SENDING,
               Connection::STATE_DISCONNECTING);
  } else {
    c_.read_.clear();
    sendTime_ = netClock().seconds();
    workerMove(HTTPConnection::INTERNALSTATE_ONLINE_TORECEIVE, Connection::STATE_SENDING,
               Connection::STATE_RECEIVING);
  }
}

int ConnectionWorker::sendData(const char* data, int length) {
  c_.log("<HTTPConnection::sendData");
  int n;
  {
    std::lock_guard<std::mutex> hold(c_.socketLock_);
    n = platform::sendSocket(c_.socket_, data, length);
    if (n == -1) c_.lastSocketError_.store(platform::lastSocketError());
  }
  c_.log("result(sent): " + std::to_string(n));
  return n;
}

void ConnectionWorker::receiveSequence() {
  c_.log("+++++ INTERNALSTATE_ONLINE_TORECEIVE +++++");
  c_.lastActiveState_.store(HTTPConnection::INTERNALSTATE_ONLINE_TORECEIVE);
  c_.lastSocketError_.store(0);
  c_.read_.clear();
  c_.data_.reset();
  c_.dataLength_ = 0;

  const int readable = checkForData();
  if (readable > 0) {
    c_.log("receiveData");
    receiveData();
  } else {
    if (netClock().seconds() >= sendTime_ + kReceiveTimeoutSeconds) {
      c_.lastSocketError_.store(HTTPConnection::kReceiveTimeoutError);
      c_.setError(app::statusText(app::Status::kNetReceiveTimeout));
    }
    if (c_.lastSocketError_.load() == 0) {
      c_.log(kDone);
      return;
    }
  }
  if (c_.lastSocketError_.load() == 0) {
    c_.internalState_.store(HTTPConnection::INTERNALSTATE_ONLINE_TODISCONNECT);
    c_.log(kDone);
  } else {
    workerFail(HTTPConnection::INTERNALSTATE_ONLINE_TODISCONNECT, Connection::STATE_RECEIVING,
               Connection::STATE_DISCONNECTING);
  }
}

int ConnectionWorker::checkForData() {
  c_.lastSocketError_.store(0);
  int n;
  {
    std::lock_guard<std::mutex> hold(c_.socketLock_);
    n = platform::pollReadable(c_.socket_);
    if (n < 0) c_.lastSocketError_.store(platform::lastSocketError());
  }
  if (n < 0) {
    c_.log("result(selected): -1");
    failWith(app::statusText(app::Status::kNetSelectFailed));
    return 0;
  }
  if (n > 0) c_.log("result(selected): " + std::to_string(n));
  return n;
}

void ConnectionWorker::receiveData() {
  c_.log("<HTTPConnection::receiveData");
  ReadInput input;
  input.socket = c_.socket_;
  input.socketLock = &c_.socketLock_;
  input.limit = c_.maxResponseBytes_.load();
  input.sink = c_.sink_.get();
  input.streamedLimit = c_.maxStreamedBytes_.load();
  input.stop = &c_.destroyRequested_;
  input.identity = c_.identity();
  ReadResult result = readResponse(input, c_.read_);
  switch (result.end) {
    case ReadEnd::kComplete:
      c_.data_ = std::move(result.data);
      c_.dataLength_ = result.length;
      break;
    case ReadEnd::kTooLarge:
      c_.lastSocketError_.store(HTTPConnection::kResponseTooLargeError);
      c_.setError(app::statusText(app::Status::kNetResponseTooLarge, {std::to_string(result.limit)}));
      break;
    case ReadEnd::kTooSlow:
      c_.lastSocketError_.store(HTTPConnection::kReceiveTooSlowError);
      c_.setError(app::statusText(
          app::Status::kNetReceiveTooSlow,
          {std::to_string(settings::minReceiveBytes), std::to_string(settings::minReceiveWindowSeconds)}));
      break;
    case ReadEnd::kOutOfMemory:
      // The connection goes on, the exchange fails.
      c_.lastSocketError_.store(HTTPConnection::kOutOfMemoryError);
      c_.setError(app::statusText(app::Status::kNetOutOfMemory));
      break;
    case ReadEnd::kStopped:
    case ReadEnd::kSinkFailed:  // the sink's owner knows why
    case ReadEnd::kTimedOut:
    case ReadEnd::kSocketError:
      // The exchange ends without a response and without an error of its own.
      break;
  }
}

void ConnectionWorker::disconnectSequence() {
  c_.log("+++++ INTERNALSTATE_ONLINE_TODISCONNECT +++++");
  c_.lastActiveState_.store(HTTPConnection::INTERNALSTATE_ONLINE_TODISCONNECT);
  c_.lastSocketError_.store(0);
  // Every disconnect logs the close, also when no socket was left open.
  if (c_.socket_ == platform::invalidSocket) c_.log("::closesocket");
  c_.closeOpenSocket();
  const int state = c_.publicState_.load();
  workerMove(HTTPConnection::INTERNALSTATE_ONLINE_IDLE, state,
             state == Connection::STATE_RECEIVING ? Connection::STATE_RECEIVED : Connection::STATE_IDLE);
}

}  // namespace net
