#include "net/http_connection.h"

#include <cstddef>
#include <cstring>
#include <list>
#include <system_error>
#include <thread>
#include <vector>

#include "net/clock.h"
#include "net/net_log.h"

namespace {

// Version 1.0 of the socket library is all the transport needs.
constexpr std::uint16_t kSocketVersion = 1;
constexpr int kDefaultHttpPort = 80;
constexpr int kProbeEverySteps = 5;
constexpr std::uint32_t kConnectedFlagOffset = 1000;
// Stands for "failed, but the system gave no code".
constexpr int kUnknownSocketError = -1;

std::atomic<bool> started{false};
// Held around every socket call of every connection.
std::mutex socketLock;
std::mutex listLock;
std::list<HTTPConnection*> connections;

std::string withNumber(const char* text, long long value) { return text + std::to_string(value); }

std::string limitHost(const std::string& host) {
  return host.size() > HTTPConnection::kMaxHostLength ? host.substr(0, HTTPConnection::kMaxHostLength) : host;
}

const char* const kDone = "----- DONE -----";

// Every byte of these buffers is written before use.
std::unique_ptr<char[]> newBuffer(std::size_t size) { return std::unique_ptr<char[]>(new char[size]); }

}  // namespace

// ---- transport-wide operations ----

void HTTPConnection::startup() {
  openNetLog();
  logNet(0, ">HTTPConnection::startup");
  if (started.load()) {
    logNet(0, "E901: already started up");
    return;
  }
  logNet(0, "::WSAStartup");
  const int cause = platform::startupSockets(kSocketVersion);
  if (cause != 0) {
    logNet(0, "E911: startup failed (socket startup) (cause: " + std::to_string(cause) + ")");
    return;
  }
  started.store(true);
}

bool HTTPConnection::isStartedUp() {
  logNet(0, ">HTTPConnection::isStartedUp");
  const bool result = started.load();
  logNet(0, result ? "started up" : "not started up");
  return result;
}

void HTTPConnection::shutdown() {
  logNet(0, ">HTTPConnection::shutdown");
  if (!started.load()) {
    logNet(0, "E902: not started up");
  } else {
    {
      std::lock_guard<std::mutex> hold(listLock);
      for (HTTPConnection* connection : connections) destroyConnection(connection);
    }
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(listLock);
        if (connections.empty()) break;
      }
      netClock().sleepMs(kWorkerCadenceMs);
    }
    logNet(0, "::WSACleanup");
    const int cause = platform::cleanupSockets();
    if (cause != 0)
      logNet(0, "E912: error during shutdown (socket cleanup) (cause: " + std::to_string(cause) + ")");
    started.store(false);
  }
  closeNetLog();
}

HTTPConnection* HTTPConnection::createConnection(const std::string& targetHost, int targetPort,
                                                 const std::string& viaHost, int viaPort) {
  logNet(0, ">#HTTPConnection::createConnection");
  if (!started.load()) {
    logNet(0, "E902: not started up");
    return nullptr;
  }
  auto* connection = new HTTPConnection(targetHost, targetPort, viaHost, viaPort);
  connection->log("connection newed");
  connection->log("CreateThread");
  try {
    // The worker deletes its connection itself; nobody joins it.
    std::thread(runWorker, connection).detach();
  } catch (const std::system_error& e) {
    connection->log(withNumber("E001: failed to create thread (cause ", e.code().value()) + ")");
    delete connection;
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(listLock);
    connections.push_back(connection);
  }
  connection->run_.store(true);
  return connection;
}

void HTTPConnection::destroyConnection(HTTPConnection* connection) {
  logNet(connection != nullptr ? connection->identity() : 0, ">#HTTPConnection::destroyConnection");
  if (connection == nullptr) return;
  connection->stepped_.store(false);
  connection->destroyRequested_.store(true);
}

void HTTPConnection::runWorker(HTTPConnection* connection) {
  bool running = false;
  while (!connection->destroyRequested_.load()) {
    if (connection->run_.load()) {
      running = true;
      break;
    }
    netClock().sleepMs(kWorkerCadenceMs);
  }
  if (running) {
    while (!connection->destroyRequested_.load()) {
      connection->step();
      netClock().sleepMs(kWorkerCadenceMs);
    }
  }
  // Deleted while listed, so that shutdown returns only after every
  // connection is gone.
  std::lock_guard<std::mutex> hold(listLock);
  connections.remove(connection);
  delete connection;
}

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
  return "State:" + std::to_string(publicState) +
         ", IntSt.(+LastAIntSt.):" + std::to_string(internalState_.load()) + "(" +
         std::to_string(lastActiveState_.load()) + "), ConnSt.:" + std::to_string(connectionFlags_.load()) +
         " / ESock.:" + std::to_string(lastSocketError_.load());
}

std::string HTTPConnection::getServerText() {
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

// The failed call has already stored its socket error (read at once, under
// the socket lock, before logging could disturb it); keep it non-zero.
void HTTPConnection::failWith(const std::string& text) {
  if (lastSocketError_.load() == 0) lastSocketError_.store(kUnknownSocketError);
  setError(text);
}

std::optional<std::string> HTTPConnection::getError() {
  if (!errorPending_.exchange(false)) return std::nullopt;
  std::lock_guard<std::mutex> hold(errorLock_);
  return errorText_;
}

// ---- caller-side operations ----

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
    if (internalState_.compare_exchange_strong(expected, INTERNALSTATE_OFFLINE_TOCONNECT)) return;
    // The worker's first step got there first.
    expected = INTERNALSTATE_ONLINE_IDLE;
    if (internalState_.compare_exchange_strong(expected, INTERNALSTATE_ONLINE_TOCONNECT)) return;
  }
  setError("E101: cannot connect in this state (function call)");
  errorPending_.store(true);
}

void HTTPConnection::disconnect() {
  log(">HTTPConnection::disconnect");
  if (internalState_.load() != INTERNALSTATE_ONLINE_CONNECTED) {
    netClock().sleepMs(kWorkerCadenceMs);
    if (internalState_.load() != INTERNALSTATE_ONLINE_CONNECTED) {
      setError("E102: cannot disconnect in this state (function call)");
      errorPending_.store(true);
      return;
    }
    log("retry");
  }
  publicState_.store(STATE_DISCONNECTING);
  int expected = INTERNALSTATE_ONLINE_CONNECTED;
  internalState_.compare_exchange_strong(expected, INTERNALSTATE_ONLINE_TODISCONNECT);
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
  internalState_.compare_exchange_strong(expected, INTERNALSTATE_ONLINE_TOSEND);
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

int HTTPConnection::getReceivedBytes() {
  const int state = publicState_.load();
  return state == STATE_RECEIVING || state == STATE_RECEIVED ? receivedBytes_.load() : 0;
}

void HTTPConnection::abortReceive() { abort_.store(true); }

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

// ---- request texts ----

std::string HTTPConnection::buildRequest(const char* method, const std::string& path) {
  std::string authority = targetHost_;
  if (targetPort_ != kDefaultHttpPort) authority += ":" + std::to_string(targetPort_);
  request_.assign(method);
  request_ += " ";
  if (proxy_.load()) request_ += "http://" + authority;
  request_ += path;
  request_ += " HTTP/1.0\r\nHost: ";
  request_ += authority;
  request_ += "\r\n";
  return request_;
}

const char* HTTPConnection::buildGetHeader(const std::string& path) {
  log(">HTTPConnection::buildGetHeader");
  buildRequest("GET", path);
  request_ += "\r\n";
  return request_.c_str();
}

const char* HTTPConnection::buildPostHeader(const std::string& path, const std::string& postData) {
  log(">HTTPConnection::buildPostHeader");
  buildRequest("POST", path);
  const std::string body(postData.c_str());  // up to the first 0 byte
  request_ += "Content-Type: application/x-www-form-urlencoded\r\n";
  request_ += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  request_ += body;
  return request_.c_str();
}

// ---- the worker ----

void HTTPConnection::workerMove(int internalState, int expectedPublic, int newPublic) {
  internalState_.store(internalState);
  // A caller that has moved the public state on since keeps its value.
  publicState_.compare_exchange_strong(expectedPublic, newPublic);
}

// The error is complete and pending before the caller can see the new public
// state, so that a caller who sees the exchange end also finds its error.
void HTTPConnection::workerFail(int internalState, int expectedPublic, int newPublic) {
  internalState_.store(internalState);
  addErrorState(newPublic);
  errorPending_.store(true);
  publicState_.compare_exchange_strong(expectedPublic, newPublic);
}

void HTTPConnection::releaseSnapshot() {
  if (snapshotReady_.exchange(false)) snapshot_.reset();
  snapshotSize_ = 0;
  snapshotRequested_.store(false);
}

void HTTPConnection::closeOpenSocket() {
  if (socket_ == platform::invalidSocket) return;
  log("::closesocket");
  {
    std::lock_guard<std::mutex> hold(socketLock);
    platform::closeSocket(socket_);
  }
  socket_ = platform::invalidSocket;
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
      if (internalState_.compare_exchange_strong(expected, INTERNALSTATE_ONLINE_IDLE)) {
        int offline = STATE_OFFLINE;
        publicState_.compare_exchange_strong(offline, STATE_IDLE);
      }
      break;
    }
    case INTERNALSTATE_OFFLINE_TOCONNECT:
      log("+++++ INTERNALSTATE_OFFLINE_TOCONNECT +++++");
      lastActiveState_.store(INTERNALSTATE_OFFLINE_TOCONNECT);
      lastSocketError_.store(0);
      workerMove(INTERNALSTATE_ONLINE_TOCONNECT, STATE_CONNECTING, STATE_CONNECTING);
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
  log(kDone);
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
  log(kDone);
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
  } else {
    workerFail(INTERNALSTATE_ONLINE_TODISCONNECT, STATE_RECEIVING, STATE_DISCONNECTING);
  }
  log(kDone);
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

  std::vector<std::unique_ptr<char[]>> complete;
  auto chunk = newBuffer(kChunkSize);
  int fill = 0;
  int received = 0;  // bytes in completed chunks
  std::uint32_t lastDataTick = netClock().tickCount();
  const std::uint32_t timeoutMs = static_cast<std::uint32_t>(kReceiveTimeoutSeconds) * 1000u;

  for (;;) {
    int n;
    int error = 0;
    {
      std::lock_guard<std::mutex> hold(socketLock);
      platform::setLastSocketError(0);
      n = platform::receiveSocket(socket_, chunk.get() + fill, kChunkSize - fill);
      if (n < 0) error = platform::lastSocketError();
    }
    if (n > 0) {
      fill += n;
      lastDataTick = netClock().tickCount();
      if (fill == kChunkSize) {
        received += fill;
        receivedBytes_.store(received);
        complete.push_back(std::move(chunk));
        if (snapshotRequested_.load()) {
          auto copy = newBuffer(static_cast<std::size_t>(received));
          for (std::size_t i = 0; i < complete.size(); ++i)
            std::memcpy(copy.get() + i * kChunkSize, complete[i].get(), kChunkSize);
          snapshot_ = std::move(copy);
          snapshotSize_ = received;
          snapshotRequested_.store(false);
          snapshotReady_.store(true);
        }
        chunk = newBuffer(kChunkSize);
        fill = 0;
      }
      continue;
    }
    if (n == 0) break;
    if (!platform::isWouldBlock(error)) {
      log("(bad error)");
      return 0;
    }
    if (netClock().tickCount() - lastDataTick >= timeoutMs) {
      log("(timeout)");
      return 0;
    }
    if (abort_.load()) break;
    netClock().sleepMs(kReadRetryMs);
  }

  const int total = received + fill;
  log("(received total: " + std::to_string(total) + "+1)");
  auto buffer = newBuffer(static_cast<std::size_t>(total) + 1);
  for (std::size_t i = 0; i < complete.size(); ++i)
    std::memcpy(buffer.get() + i * kChunkSize, complete[i].get(), kChunkSize);
  if (fill > 0) std::memcpy(buffer.get() + received, chunk.get(), static_cast<std::size_t>(fill));
  buffer[static_cast<std::size_t>(total)] = 0;
  data = std::move(buffer);
  length = total;
  return total;
}

void HTTPConnection::disconnectSequence() {
  log("+++++ INTERNALSTATE_ONLINE_TODISCONNECT +++++");
  lastActiveState_.store(INTERNALSTATE_ONLINE_TODISCONNECT);
  lastSocketError_.store(0);
  if (socket_ == platform::invalidSocket) log("::closesocket");
  closeOpenSocket();
  internalState_.store(INTERNALSTATE_ONLINE_IDLE);
  int state = publicState_.load();
  publicState_.compare_exchange_strong(state, state == STATE_RECEIVING ? STATE_RECEIVED : STATE_IDLE);
  log(kDone);
}
