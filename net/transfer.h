// One HTTP request of the update engine, polled from the caller's thread until
// it is finished. The socket work runs on the shared connection's worker.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/connection.h"

namespace net {

// The one connection all transfers use; replaced when a transfer needs other
// endpoints. A transfer reuses whatever connection stands here when its
// endpoints match, whatever its kind (the fuzz target puts a scripted one
// here). REQUIRES: caller's thread.
extern Connection* sharedConnection;
// Ends the shared connection (its worker deletes it) and forgets it.
// REQUIRES: caller's thread.
void releaseSharedConnection();

// REQUIRES: caller's thread, for every member; a transfer is never handed to
// another thread.
class SinkGate;

class Transfer {
 public:
  // An empty proxy host (port 0) connects to the host directly. An empty post
  // text makes a GET request, else a POST. onProgress, when given, is called
  // on the connection's worker thread whenever the worker has moved the
  // exchange on, so that the caller need not poll to learn it (see
  // Connection::setStateListener); it must be quick and never block.
  Transfer(const std::string& host, int port, const std::string& path, const std::string& postData,
           const std::string& proxyHost, int proxyPort, std::function<void()> onProgress = {});
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // One poll; true once the transfer is finished.
  bool step();
  // True when the last step() returned false but the next one goes on at
  // once, without waiting for the worker (the response has just been taken);
  // false while the exchange waits for the worker.
  bool canStepNow() const { return canStepNow_; }
  bool isOffline();
  // Header and body as received (0-terminated), or none.
  const char* getResponse();
  int getStatusCode();
  // The body if one was found, else the raw response if there is one.
  const char* getBody();
  // The same bytes as getBody, writable, so that a finished body can be
  // changed in place (never lengthened) instead of copied; valid until the
  // transfer is destroyed. REQUIRES: caller's thread.
  char* getBodyInPlace();
  // The Content-Length, never more than the bytes received once the response
  // is in; 0 while unknown. While the response comes in it is the header's
  // value, which may exceed 2 GiB (such a response is then refused).
  std::int64_t getContentLength();
  std::int64_t getBodyBytesReceived();
  // The largest response (header and body) this transfer accepts; a larger one
  // ends it with the connection's E407 error and no response. 0 (the default)
  // means the transport's own ceiling. Set before the first step.
  void setMaxResponseBytes(std::int64_t bytes) { maxResponseBytes_ = bytes; }
  // The body goes to this sink when it takes it (see BodySink::begin), on the
  // connection's worker thread, never after the transfer is destroyed. The
  // response then holds the header alone; getContentLength and
  // getBodyBytesReceived count what the sink took. Set before the first step.
  void setBodySink(std::shared_ptr<BodySink> sink);
  // Asks for the body from this byte on ("Range: bytes=N-"), the rest of a
  // body kept from an earlier transfer; 0 (the default) asks for all of it.
  // The answer says what it is (status 206 and its Content-Range, or 200).
  // Set before the first step.
  void setRangeFrom(std::int64_t firstByte) { rangeFrom_ = firstByte; }
  std::uint32_t getElapsedMs();
  // The pending error text of the connection (none if no error is pending), or
  // a fixed text when there is no connection.
  std::optional<std::string> getErrorText();

 private:
  void parseHeader(const char* buffer, int count);

  std::string path_;
  bool connectRequested_ = false;
  std::unique_ptr<char[]> response_;
  int responseSize_ = -1;
  const char* body_ = nullptr;
  std::uint32_t startTick_ = 0;
  std::uint32_t lastTick_ = 0;
  bool headerParsed_ = false;
  std::int64_t contentLength_ = -1;
  int statusCode_ = 0;
  int headerLength_ = 0;
  std::string postData_;
  bool awaitingConnection_ = true;
  std::int64_t maxResponseBytes_ = 0;
  bool canStepNow_ = false;
  std::int64_t rangeFrom_ = 0;
  // Between the connection and the caller's sink, shut when the transfer ends.
  std::shared_ptr<SinkGate> gate_;
};

}  // namespace net
