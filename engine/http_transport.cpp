/*
 * Connects the engine's Transport, Download and Clock interfaces to the net and platform code. A
 * request becomes an HttpDownload around one net::Transfer, which the caller advances with step
 * and then queries. When the request has a body writer, a WriterSink passes the header's status
 * and range, then the body pieces, on to it; the writer's return values go back to the transfer
 * unchanged. The transport and the clock are each one shared object for the process.
 */
#include "engine/http_transport.h"

#include <utility>

#include "formats/version_binding.h"
#include "net/clock.h"
#include "net/transfer.h"
#include "platform/time.h"

namespace engine {
namespace {

// The engine's writer behind net's sink; on the connection's worker thread.
class WriterSink final : public net::BodySink {
 public:
  // Shares ownership, so the writer stays alive as long as the transfer holds this sink.
  explicit WriterSink(std::shared_ptr<BodyWriter> writer) : writer_(std::move(writer)) {}
  bool begin(const net::ResponseHeader& header) override {
    return writer_->begin(header.statusCode,
                          ByteRange{header.rangeFirst, header.rangeLast, header.rangeComplete});
  }
  bool write(const char* data, std::size_t size) override { return writer_->write(data, size); }

 private:
  std::shared_ptr<BodyWriter> writer_;
};

class HttpDownload final : public Download {
 public:
  explicit HttpDownload(const DownloadRequest& request)
      : transfer_(request.host, request.port, request.path, std::string(), request.proxyHost,
                  request.proxyPort, request.wake) {
    // The size limit, the sink and the resume offset are all set in the constructor, before a
    // caller can make the first step.
    transfer_.setMaxResponseBytes(request.maxResponseBytes);
    if (request.bodyWriter) transfer_.setBodySink(std::make_shared<WriterSink>(request.bodyWriter));
    transfer_.setRangeFrom(request.resumeFrom);
  }
  bool step() override { return transfer_.step(); }
  bool canStepNow() const override { return transfer_.canStepNow(); }
  bool isOffline() override { return transfer_.isOffline(); }
  int statusCode() override { return transfer_.getStatusCode(); }
  const char* response() override { return transfer_.getResponse(); }
  const char* body() override { return transfer_.getBody(); }
  char* bodyInPlace() override { return transfer_.getBodyInPlace(); }
  std::int64_t contentLength() override { return transfer_.getContentLength(); }
  std::int64_t bytesReceived() override { return transfer_.getBodyBytesReceived(); }

 private:
  net::Transfer transfer_;
};

class HttpTransport final : public Transport {
 public:
  std::unique_ptr<Download> get(const DownloadRequest& request) override {
    return std::make_unique<HttpDownload>(request);
  }
  // Acts on the connection shared in net, not on a single HttpDownload.
  void releaseConnection() override { net::releaseSharedConnection(); }
};

// tickMs and utcNow come from different sources, so their values must not be mixed: the tick
// serves for measuring elapsed time, utcNow for calendar time.
class SystemClock final : public Clock {
 public:
  // The transport's tick, so that a test that moves the transport's clock
  // moves the run's deadline with it.
  std::uint32_t tickMs() override { return net::netClock().tickCount(); }
  std::int64_t utcNow() override {
    const platform::DateTime now = platform::utcTime();
    return formats::binding::utcSeconds(now.year, now.month, now.day, now.hour, now.minute, now.second);
  }
  void sleepMs(std::uint32_t milliseconds) override { platform::sleepMs(milliseconds); }
};

}  // namespace

std::shared_ptr<Transport> httpTransport() {
  // Built on the first call; the language makes this initialisation thread-safe, and later calls
  // return the same object.
  static const std::shared_ptr<Transport> transport = std::make_shared<HttpTransport>();
  return transport;
}

std::shared_ptr<Clock> systemClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace engine
