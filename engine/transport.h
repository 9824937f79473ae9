// What the update engine needs from the network and from time, as interfaces
// it is given (UpdaterSettings): the real ones are the HTTP transport over
// net/ and the system's clock (engine/http_transport.h); a test gives
// scripted ones and decides every answer and every tick.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The engine's names begin a namespace here; the rest of engine/ follows.
namespace engine {

// The Content-Range of an answer: its first and last byte and the complete
// length; -1 each when it has none.
struct ByteRange {
  std::int64_t first = -1;
  std::int64_t last = -1;
  std::int64_t complete = -1;
};

// Where a download's body goes instead of memory (a packet's part file).
// begin and write are called on the transport's own thread while the download
// runs (the real transport's worker), never after the download is destroyed;
// the owner looks at the writer once the download has finished.
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  // Once the header is in: true takes the body; false leaves it to the
  // download's memory as without a writer (an error page).
  virtual bool begin(int statusCode, const ByteRange& range) = 0;
  // The next bytes of the body; false ends the download without a response.
  virtual bool write(const char* data, std::size_t size) = 0;
};

// One GET of host:port/path, directly or through a proxy.
struct DownloadRequest {
  std::string host;
  int port = 80;
  std::string path;
  std::string proxyHost;  // empty: no proxy
  int proxyPort = 0;
  // The largest response (header and body) accepted; a larger one ends the
  // download without a response. 0: the transport's own ceiling.
  std::int64_t maxResponseBytes = 0;
  // Called on the transport's own thread whenever the download has moved on;
  // quick, never blocking. None: the caller polls.
  std::function<void()> wake;
  // The body goes here when the writer takes it; none keeps it in memory.
  // The response then holds the header alone, body() is empty and
  // contentLength() counts what the writer took. A writer lifts the
  // transport's own ceiling on the response: maxResponseBytes alone bounds it.
  std::shared_ptr<BodyWriter> bodyWriter = nullptr;
  // Above 0: only the body from this byte on is asked for ("Range:
  // bytes=N-"); the answer's status and range say what came.
  std::int64_t resumeFrom = 0;
};

// A download the engine polls until it is finished.
// REQUIRES: the thread that started it, for every member.
class Download {
 public:
  virtual ~Download() = default;
  // One poll; true once the download is finished.
  virtual bool step() = 0;
  // After a step that returned false: true when the next one goes on at once,
  // false while the download waits for the network.
  virtual bool canStepNow() const = 0;
  // Finished without an answer from the server.
  virtual bool isOffline() = 0;
  // The HTTP status code; 0 while none was read.
  virtual int statusCode() = 0;
  // Header and body as received (0-terminated), or none.
  virtual const char* response() = 0;
  // The body, or none.
  virtual const char* body() = 0;
  // The same bytes, writable in place (never lengthened); valid until the
  // download is destroyed.
  virtual char* bodyInPlace() = 0;
  // The Content-Length, never more than the bytes received once the response
  // is in; 0 while unknown.
  virtual std::int64_t contentLength() = 0;
  virtual std::int64_t bytesReceived() = 0;
};

// REQUIRES: the thread that steps the engine, for every member.
class Transport {
 public:
  virtual ~Transport() = default;
  // Starts the download; never none.
  virtual std::unique_ptr<Download> get(const DownloadRequest& request) = 0;
  // Ends the connection the downloads share, so that the next one opens a
  // fresh one (between retries).
  virtual void releaseConnection() = 0;
};

// The engine's time. REQUIRES: the thread that steps the engine.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an unspecified start; wraps like a 32-bit tick count.
  virtual std::uint32_t tickMs() = 0;
  // UTC seconds since 1970.
  virtual std::int64_t utcNow() = 0;
  // Waits this long (between retries).
  virtual void sleepMs(std::uint32_t milliseconds) = 0;
};

}  // namespace engine
