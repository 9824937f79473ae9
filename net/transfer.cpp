#include "net/transfer.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "app/status.h"
#include "net/clock.h"
#include "net/connection_registry.h"
#include "net/http_response.h"
#include "net/net_log.h"

namespace net {

Connection* sharedConnection = nullptr;

// Passes the worker's calls on to the caller's sink until the transfer shuts
// it: a connection may outlive its transfer, and its worker must not write to
// a sink whose owner has moved on. The lock is held for each call and by
// shut(), so that once shut() returns no call runs or follows. Counts what
// the sink took (read by the caller once the response is in).
class SinkGate final : public BodySink {
 public:
  explicit SinkGate(std::shared_ptr<BodySink> sink) : sink_(std::move(sink)) {}
  // REQUIRES: worker thread.
  bool begin(const ResponseHeader& header) override {
    std::lock_guard<std::mutex> hold(lock_);
    taken_ = sink_ != nullptr && sink_->begin(header);
    return taken_;
  }
  // REQUIRES: worker thread.
  bool write(const char* data, std::size_t size) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (sink_ == nullptr || !sink_->write(data, size)) return false;
    written_ += static_cast<std::int64_t>(size);
    return true;
  }
  // REQUIRES: any thread.
  void shut() {
    std::lock_guard<std::mutex> hold(lock_);
    sink_.reset();
  }
  // REQUIRES: any thread.
  bool taken() {
    std::lock_guard<std::mutex> hold(lock_);
    return taken_;
  }
  // REQUIRES: any thread.
  std::int64_t written() {
    std::lock_guard<std::mutex> hold(lock_);
    return written_;
  }

 private:
  std::mutex lock_;
  std::shared_ptr<BodySink> sink_;
  bool taken_ = false;
  std::int64_t written_ = 0;
};

void releaseSharedConnection() {
  if (sharedConnection != nullptr)
    sharedConnection->release();
  else
    destroyConnection(nullptr);  // logged all the same
  sharedConnection = nullptr;
}

Transfer::Transfer(const std::string& host, int port, const std::string& path, const std::string& postData,
                   const std::string& proxyHost, int proxyPort, std::function<void()> onProgress)
    : path_(path), postData_(postData) {
  startTick_ = netClock().tickCount();
  lastTick_ = startTick_ + 1;
  // A connection created without proxy holds the target as its connect-via
  // endpoint, so a direct transfer never matches and gets a fresh connection.
  const bool reusable = sharedConnection != nullptr && sharedConnection->targetHost() == host &&
                        sharedConnection->targetPort() == port && sharedConnection->viaHost() == proxyHost &&
                        sharedConnection->viaPort() == proxyPort;
  if (!reusable) {
    if (sharedConnection != nullptr) sharedConnection->release();
    sharedConnection = createConnection(host, port, proxyHost, proxyPort, std::move(onProgress));
  } else {
    sharedConnection->setStateListener(std::move(onProgress));
  }
}

Transfer::~Transfer() {
  if (gate_) gate_->shut();
  if (sharedConnection != nullptr) {
    Connection* connection = sharedConnection;
    connection->abortReceive();
    connection->disconnect();
    connection->getError();  // drops the refused disconnect's error, among others
    const int state = connection->getState();
    if (state == Connection::STATE_RECEIVED) {
      // A response nobody fetched must not reach the next transfer.
      std::unique_ptr<char[]> unused;
      int length = 0;
      connection->receive(unused, length);
    } else if (state == Connection::STATE_SENDING || state == Connection::STATE_RECEIVING ||
               state == Connection::STATE_FAULT) {
      // An exchange still running would hand its response to the next
      // transfer; that one gets a fresh connection instead.
      releaseSharedConnection();
    }
  }
  response_.reset();
}

void Transfer::parseHeader(const char* buffer, int count) {
  ResponseHeader header;
  header.statusCode = statusCode_;
  header.contentLength = contentLength_;
  header.headerLength = headerLength_;
  headerParsed_ = parseResponseHeader(buffer, count, header);
  statusCode_ = header.statusCode;
  contentLength_ = header.contentLength;
  headerLength_ = header.headerLength;
}

bool Transfer::step() {
  lastTick_ = netClock().tickCount();
  canStepNow_ = false;
  Connection* connection = sharedConnection;
  if (connection == nullptr) return true;
  if (awaitingConnection_ && (lastTick_ - startTick_) / 1000 > kConnectLimitSeconds) return true;

  switch (connection->getState()) {
    case Connection::STATE_OFFLINE:
    case Connection::STATE_IDLE:
      if (!connectRequested_) {
        connection->connect();
        connectRequested_ = true;
        return false;
      }
      // The exchange is over, with a response or without one (a receive that
      // ended in a time-out or a socket error after a header snapshot).
      return true;
    case Connection::STATE_CONNECTING:
      return false;
    case Connection::STATE_CONNECTED: {
      awaitingConnection_ = false;
      // The connection may be shared: every request brings its own limit.
      connection->setMaxResponseBytes(maxResponseBytes_);
      connection->setBodySink(gate_);
      std::string request = postData_.empty() ? connection->buildGetHeader(path_)
                                              : connection->buildPostHeader(path_, postData_);
      if (rangeFrom_ > 0 && postData_.empty() && request.size() >= 2) {
        // Before the blank line that ends the request.
        request.insert(request.size() - 2, "Range: bytes=" + std::to_string(rangeFrom_) + "-\r\n");
        logNet(reinterpret_cast<std::uintptr_t>(connection),
               "resume from byte " + std::to_string(rangeFrom_));
      }
      connection->send(request.data(), static_cast<int>(request.size()));
      return false;
    }
    case Connection::STATE_SENDING:
      awaitingConnection_ = false;
      return false;
    case Connection::STATE_RECEIVING: {
      awaitingConnection_ = false;
      if (headerParsed_) return false;
      connection->requestSnapshot();
      std::unique_ptr<char[]> snapshot;
      int size = 0;
      if (connection->takeSnapshot(snapshot, size)) parseHeader(snapshot.get(), size);
      return false;
    }
    case Connection::STATE_RECEIVED: {
      awaitingConnection_ = false;
      connection->receive(response_, responseSize_);
      if (!headerParsed_) {
        parseHeader(response_.get(), responseSize_);
        headerParsed_ = true;
      }
      body_ = findResponseBody(response_.get(), responseSize_);
      // Callers read getContentLength() bytes from getBody(): never more than
      // arrived, whatever the header announced.
      std::int64_t available =
          body_ != nullptr ? responseSize_ - (body_ - response_.get()) : std::max(responseSize_, 0);
      if (gate_ && gate_->taken()) available = gate_->written();
      if (contentLength_ < 0 || contentLength_ > available) contentLength_ = available;
      canStepNow_ = true;  // the next step finds the connection idle and ends
      return false;
    }
    default:
      return true;
  }
}

bool Transfer::isOffline() {
  return sharedConnection == nullptr || sharedConnection->getState() == Connection::STATE_OFFLINE;
}

const char* Transfer::getResponse() { return response_.get(); }

char* Transfer::getBodyInPlace() {
  if (body_ != nullptr) return response_.get() + (body_ - response_.get());
  return responseSize_ > 0 ? response_.get() : nullptr;
}

int Transfer::getStatusCode() { return statusCode_; }

const char* Transfer::getBody() {
  if (body_ != nullptr) return body_;
  if (responseSize_ > 0) return response_.get();
  return nullptr;
}

std::int64_t Transfer::getContentLength() { return contentLength_ < 0 ? 0 : contentLength_; }

std::int64_t Transfer::getBodyBytesReceived() {
  if (body_ != nullptr) return contentLength_;
  if (sharedConnection == nullptr) return 0;
  // Before the first chunk, or after a receive that delivered nothing, the
  // header of a snapshot can be longer than what the connection counts.
  return std::max<std::int64_t>(sharedConnection->getReceivedBytes() - headerLength_, 0);
}

void Transfer::setBodySink(std::shared_ptr<BodySink> sink) {
  if (gate_) gate_->shut();
  gate_ = sink ? std::make_shared<SinkGate>(std::move(sink)) : nullptr;
}

std::uint32_t Transfer::getElapsedMs() { return lastTick_ - startTick_; }

std::optional<std::string> Transfer::getErrorText() {
  if (sharedConnection == nullptr) return app::statusText(app::Status::kNetNoConnection);
  return sharedConnection->getError();
}

}  // namespace net
