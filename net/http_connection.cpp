// Construction, status and error texts, and the operations of the caller's
// thread: they only request what the worker then does, and hand buffers over.
#include "net/http_connection.h"

#include <cstring>

#include "net/clock.h"
#include "net/net_log.h"

namespace {

std::string limitHost(const std::string& host) {
  return host.size() > HTTPConnection::kMaxHostLength ? host.substr(0, HTTPConnection::kMaxHostLength) : host;
}

}  // namespace

// ---- construction ----

HTTPConnection::HTTPConnection(const std::string& targetHost, int targetPort, const std::string& viaHost,
                               int viaPort)
    : targetHost_(limitHost(targetHost)),
      targetPort_(targetPort),
      viaHost_(limitHost(viaHost)),
      viaPort_(viaPort) {
  log(">HTTPConnection::HTTPConnection");
  if (viaHost_.empty()) {
    viaHost_ = targetHost_;
    viaPort_ = targetPort_;
  }
  request_.reserve(32768);
  log("########## CONNECTION CREATED ##########");
}

HTTPConnection::~HTTPConnection() {
  log(">HTTPConnection::~HTTPConnection");
  // An exchange abandoned between connect and close still holds its socket.
  closeOpenSocket();
  data_.reset();
  if (snapshotReady_.exchange(false)) snapshot_.reset();
  log("########## CONNECTION DESTROYED ##########");
}

// ---- texts and errors ----

void HTTPConnection::log(const std::string& text) const { logNet(identity(), text); }

std::string HTTPConnection::getStatusText() { return statusText(publicState_.load()); }

std::string HTTPConnection::statusText(int publicState) const {
  // The abbreviations and the blanks around "/" are fixed: error texts carry them.
  return "State:" + std::to_string(publicState) +
         ", IntSt.(+LastAIntSt.):" + std::to_string(internalState_.load()) + "(" +
         std::to_string(lastActiveState_.load()) + "), ConnSt.:" + std::to_string(connectionFlags_.load()) +
         " / ESock.:" + std::to_string(lastSocketError_.load());
}

std::string HTTPConnection::getServerText() {
  // Three blanks before each second part, as readers of the log expect.
  std::string text = "Game-Server: " + targetHost_ + ":" + std::to_string(targetPort_);
  if (viaHost_ != targetHost_ || viaPort_ != targetPort_)
    text += "   Proxy-Server: " + viaHost_ + ":" + std::to_string(viaPort_);
  else
    text += "   no Proxy-Server";
  return text;
}

void HTTPConnection::setError(const std::string& text) {
  std::string full = text + " (" + getStatusText() + ")";
  {
    std::lock_guard<std::mutex> hold(errorLock_);
    errorText_ = full;
  }
  // The marker lines "[E]setE.:" and "[E]addESt.:" are fixed by the log format.
  log("[E]setE.:");
  log(full);
}

void HTTPConnection::addErrorState(int publicState) {
  std::string full;
  {
    std::lock_guard<std::mutex> hold(errorLock_);
    errorText_ += " => (" + statusText(publicState) + ")";
    full = errorText_;
  }
  log("[E]addESt.:");
  log(full);
}

std::optional<std::string> HTTPConnection::getError() {
  if (!errorPending_.exchange(false)) return std::nullopt;
  std::lock_guard<std::mutex> hold(errorLock_);
  return errorText_;
}

// ---- caller-side operations ----

void HTTPConnection::setStateListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> hold(wakeLock_);
  stateListener_ = std::move(listener);
}

bool HTTPConnection::hasStepped() { return stepped_.load(); }
int HTTPConnection::getState() { return publicState_.load(); }

void HTTPConnection::connect() {
  log(">HTTPConnection::connect");
  const int state = internalState_.load();
  if (state == INTERNALSTATE_OFFLINE_IDLE || state == INTERNALSTATE_ONLINE_IDLE) {
    // The public state goes first: once the internal state moves, the worker
    // may act on it and set the next public state at once.
    publicState_.store(STATE_CONNECTING);
    int expected = INTERNALSTATE_OFFLINE_IDLE;
    if (internalState_.compare_exchange_strong(expected, INTERNALSTATE_OFFLINE_TOCONNECT)) {
      wakeWorker();
      return;
    }
    // The worker's first step got there first.
    expected = INTERNALSTATE_ONLINE_IDLE;
    if (internalState_.compare_exchange_strong(expected, INTERNALSTATE_ONLINE_TOCONNECT)) {
      wakeWorker();
      return;
    }
  }
  setError("E101: cannot connect in this state (function call)");
  errorPending_.store(true);
}

void HTTPConnection::disconnect() {
  log(">HTTPConnection::disconnect");
  if (internalState_.load() != INTERNALSTATE_ONLINE_CONNECTED) {
    // Only a connect under way can still end in the connected state; any
    // other state leaves it to the caller, so the answer is known at once.
    const auto connecting = [this] {
      const int state = internalState_.load();
      return state == INTERNALSTATE_OFFLINE_TOCONNECT || state == INTERNALSTATE_ONLINE_TOCONNECT;
    };
    const std::uint32_t start = netClock().tickCount();
    std::unique_lock<std::mutex> hold(wakeLock_);
    for (std::uint32_t waited = 0; connecting() && waited < kWorkerCadenceMs;
         waited = netClock().tickCount() - start)
      netClock().waitMs(wake_, hold, kWorkerCadenceMs - waited);
    hold.unlock();
    if (internalState_.load() != INTERNALSTATE_ONLINE_CONNECTED) {
      setError("E102: cannot disconnect in this state (function call)");
      errorPending_.store(true);
      return;
    }
    log("retry");
  }
  publicState_.store(STATE_DISCONNECTING);
  int expected = INTERNALSTATE_ONLINE_CONNECTED;
  if (internalState_.compare_exchange_strong(expected, INTERNALSTATE_ONLINE_TODISCONNECT)) wakeWorker();
}

void HTTPConnection::send(const char* data, int length) {
  log(">HTTPConnection::send");
  if (internalState_.load() != INTERNALSTATE_ONLINE_CONNECTED) {
    setError("E103: cannot send in this state (function call)");
    errorPending_.store(true);
    return;
  }
  if (length < 0 || data == nullptr) length = 0;
  data_ = std::make_unique<char[]>(static_cast<std::size_t>(length) + 1);
  if (length > 0) std::memcpy(data_.get(), data, static_cast<std::size_t>(length));
  dataLength_ = length;
  publicState_.store(STATE_SENDING);
  int expected = INTERNALSTATE_ONLINE_CONNECTED;
  if (internalState_.compare_exchange_strong(expected, INTERNALSTATE_ONLINE_TOSEND)) wakeWorker();
}

void HTTPConnection::receive(std::unique_ptr<char[]>& data, int& length) {
  log(">HTTPConnection::receive");
  data.reset();
  length = 0;
  if (publicState_.load() != STATE_RECEIVED) {
    setError("E104: cannot receive in this state (function call)");
    errorPending_.store(true);
    return;
  }
  if (data_ != nullptr) {
    // The worker's buffer already ends in the 0 byte; it changes hands as it is.
    data = std::move(data_);
    length = dataLength_;
  }
  dataLength_ = 0;
  const int state = internalState_.load();
  const int next = state == INTERNALSTATE_ONLINE_IDLE    ? STATE_IDLE
                   : state == INTERNALSTATE_OFFLINE_IDLE ? STATE_OFFLINE
                                                         : STATE_FAULT;
  int expected = STATE_RECEIVED;
  publicState_.compare_exchange_strong(expected, next);
}

void HTTPConnection::setMaxResponseBytes(std::int64_t bytes) {
  maxResponseBytes_.store(bytes <= 0 || bytes > kLargestResponse ? kLargestResponse : bytes);
}

std::int64_t HTTPConnection::getReceivedBytes() {
  const int state = publicState_.load();
  return state == STATE_RECEIVING || state == STATE_RECEIVED ? receivedBytes_.load() : 0;
}

void HTTPConnection::abortReceive() {
  abort_.store(true);
  wakeWorker();
}

bool HTTPConnection::isReceiveAborted() {
  const int state = publicState_.load();
  return (state == STATE_RECEIVING || state == STATE_RECEIVED) && abort_.load();
}

bool HTTPConnection::requestSnapshot() {
  if (publicState_.load() != STATE_RECEIVING || snapshotRequested_.load() || snapshotReady_.load())
    return false;
  snapshotRequested_.store(true);
  return true;
}

bool HTTPConnection::takeSnapshot(std::unique_ptr<char[]>& data, int& size) {
  // Whoever clears the ready flag owns the buffer.
  if (!snapshotReady_.exchange(false)) return false;
  data = std::move(snapshot_);
  size = snapshotSize_;
  snapshotSize_ = 0;
  snapshotRequested_.store(false);
  return true;
}
