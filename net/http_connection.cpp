// Construction, status and error texts, and the operations of the caller's
// thread: they only request what the worker then does, and hand buffers over.
#include "net/http_connection.h"

#include <cstring>
#include <utility>

#include "app/status.h"
#include "net/clock.h"
#include "net/http_request.h"
#include "net/net_log.h"

namespace net {
namespace {

std::string limitHost(const std::string& host) {
  return host.size() > HTTPConnection::kMaxHostLength ? host.substr(0, HTTPConnection::kMaxHostLength) : host;
}

}  // namespace

// ---- construction ----

HTTPConnection::HTTPConnection(const std::string& targetHost, int targetPort, const std::string& viaHost,
                               int viaPort, std::mutex& socketLock, std::function<void()> stateListener)
    : targetHost_(limitHost(targetHost)),
      targetPort_(targetPort),
      viaHost_(limitHost(viaHost)),
      viaPort_(viaPort),
      socketLock_(socketLock),
      stateListener_(std::move(stateListener)) {
  log(">HTTPConnection::HTTPConnection");
  if (viaHost_.empty()) {
    viaHost_ = targetHost_;
    viaPort_ = targetPort_;
  }
  log("########## CONNECTION CREATED ##########");
}

HTTPConnection::~HTTPConnection() {
  log(">HTTPConnection::~HTTPConnection");
  // An exchange abandoned between connect and close still holds its socket.
  closeOpenSocket();
  data_.reset();
  log("########## CONNECTION DESTROYED ##########");
}

void HTTPConnection::start() {
  run_.store(true);
  wakeWorker();
}

void HTTPConnection::requestDestroy() {
  // The registry's text: a release is the registry's destroy of this connection.
  log(">#HTTPConnection::destroyConnection");
  stepped_.store(false);
  // Set under the wake lock: the worker takes that lock before it deletes the
  // connection, so the notification below never reaches a deleted one.
  std::lock_guard<std::mutex> hold(wakeLock_);
  destroyRequested_.store(true);
  wakePending_ = true;
  wake_.notify_all();
}

// ---- what both sides use ----

void HTTPConnection::publish(int expectedPublic, int newPublic) {
  // A caller that has moved the public state on since keeps its value.
  publicState_.compare_exchange_strong(expectedPublic, newPublic);
  std::function<void()> listener;
  {
    std::lock_guard<std::mutex> hold(wakeLock_);
    wake_.notify_all();
    listener = stateListener_;
  }
  // The worker deletes the connection, so it outlives the call.
  if (listener) listener();
}

void HTTPConnection::wakeWorker() {
  std::lock_guard<std::mutex> hold(wakeLock_);
  wakePending_ = true;
  wake_.notify_all();
}

void HTTPConnection::closeOpenSocket() {
  if (socket_ == platform::invalidSocket) return;
  // Named after the Winsock call on every system: logNet.txt is one format.
  log("::closesocket");
  {
    std::lock_guard<std::mutex> hold(socketLock_);
    platform::closeSocket(socket_);
  }
  socket_ = platform::invalidSocket;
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
  setError(app::statusText(app::Status::kNetCannotConnect));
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
      setError(app::statusText(app::Status::kNetCannotDisconnect));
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
    setError(app::statusText(app::Status::kNetCannotSend));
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
    setError(app::statusText(app::Status::kNetCannotReceive));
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

void HTTPConnection::setBodySink(std::shared_ptr<BodySink> sink) { sink_ = std::move(sink); }

void HTTPConnection::setMaxResponseBytes(std::int64_t bytes) {
  maxResponseBytes_.store(bytes <= 0 || bytes > kLargestResponse ? kLargestResponse : bytes);
  maxStreamedBytes_.store(bytes <= 0 ? kLargestResponse : bytes);
}

std::int64_t HTTPConnection::getReceivedBytes() {
  const int state = publicState_.load();
  return state == STATE_RECEIVING || state == STATE_RECEIVED ? read_.receivedBytes() : 0;
}

void HTTPConnection::abortReceive() {
  read_.abort();
  wakeWorker();
}

bool HTTPConnection::isReceiveAborted() {
  const int state = publicState_.load();
  return (state == STATE_RECEIVING || state == STATE_RECEIVED) && read_.aborted();
}

bool HTTPConnection::requestSnapshot() {
  if (publicState_.load() != STATE_RECEIVING) return false;
  return read_.requestSnapshot();
}

bool HTTPConnection::takeSnapshot(std::unique_ptr<char[]>& data, int& size) {
  return read_.takeSnapshot(data, size);
}

// ---- request texts ----

const char* HTTPConnection::buildGetHeader(const std::string& path) {
  log(">HTTPConnection::buildGetHeader");
  request_ = getRequest(targetHost_, targetPort_, proxy_.load(), path);
  return request_.c_str();
}

const char* HTTPConnection::buildPostHeader(const std::string& path, const std::string& postData) {
  log(">HTTPConnection::buildPostHeader");
  request_ = postRequest(targetHost_, targetPort_, proxy_.load(), path, postData);
  return request_.c_str();
}

}  // namespace net
