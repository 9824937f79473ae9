// The engine's view of one connection to an update server (or a proxy). The
// caller's thread drives it; the implementation's own worker does the rest.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/http_response.h"

namespace net {

// Where the body of a response goes instead of the response buffer: a large
// download streams to a file in pieces. Called on the connection's worker
// thread while it reads the response.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Once the header is in: true takes the body (the response handed over is
  // then the header alone), false leaves it in the buffer as without a sink.
  virtual bool begin(const ResponseHeader& header) = 0;
  // The next bytes of the body; false ends the read without a response.
  virtual bool write(const char* data, std::size_t size) = 0;
};

class Connection {
 public:
  enum : int {
    STATE_OFFLINE = 0,        // constructed, the worker has not run a step yet
    STATE_IDLE = 1,           // no socket open, ready for connect
    STATE_CONNECTING = 2,     // connect accepted, the worker is connecting
    STATE_CONNECTED = 3,      // socket connected, ready for send
    STATE_SENDING = 4,        // request handed over, the worker is sending
    STATE_RECEIVING = 5,      // request sent, waiting for or reading the response
    STATE_RECEIVED = 6,       // response complete, socket closed: fetch it with receive
    STATE_DISCONNECTING = 7,  // an error ended the exchange or disconnect was accepted
    STATE_FAULT = 8,          // receive was served while the worker was not idle
  };

  virtual ~Connection() = default;
  // True once the worker has completed a step. REQUIRES: any thread.
  virtual bool hasStepped() = 0;
  // REQUIRES: any thread.
  virtual int getState() = 0;
  // The pending error text, clearing the pending flag; none if no error is pending.
  // REQUIRES: any thread.
  virtual std::optional<std::string> getError() = 0;
  // REQUIRES: caller's thread.
  virtual void connect() = 0;
  // REQUIRES: caller's thread.
  virtual void disconnect() = 0;
  // REQUIRES: caller's thread.
  virtual void send(const char* data, int length) = 0;
  // Hands the received response over (followed by one 0 byte that is not
  // counted); none and 0 when there is none. REQUIRES: caller's thread.
  virtual void receive(std::unique_ptr<char[]>& data, int& length) = 0;
  // Bytes of the response read so far, while receiving or received; else 0.
  // REQUIRES: any thread.
  virtual std::int64_t getReceivedBytes() = 0;
  // REQUIRES: any thread.
  virtual void abortReceive() = 0;
  // REQUIRES: any thread.
  virtual bool isReceiveAborted() = 0;

  // What a transfer needs beyond the exchange itself.
  // The endpoints, fixed at construction; an empty connect-via host given at
  // construction reads back as the target. REQUIRES: any thread.
  virtual const std::string& targetHost() const = 0;
  // REQUIRES: any thread.
  virtual int targetPort() const = 0;
  // REQUIRES: any thread.
  virtual const std::string& viaHost() const = 0;
  // REQUIRES: any thread.
  virtual int viaPort() const = 0;
  // The largest response (header and body) the next exchanges accept; 0 or
  // less means the connection's own ceiling. REQUIRES: caller's thread, before send.
  virtual void setMaxResponseBytes(std::int64_t bytes) = 0;
  // The request texts, 0-terminated; valid until the next build on this
  // connection. REQUIRES: caller's thread.
  virtual const char* buildGetHeader(const std::string& path) = 0;
  // REQUIRES: caller's thread.
  virtual const char* buildPostHeader(const std::string& path, const std::string& postData) = 0;
  // Early look at the response while it is being read: asks for a copy of
  // what has arrived, and takes it once it is there (the caller owns it).
  // REQUIRES: caller's thread.
  virtual bool requestSnapshot() = 0;
  // REQUIRES: caller's thread.
  virtual bool takeSnapshot(std::unique_ptr<char[]>& data, int& size) = 0;
  // Called after every change of the public state that the connection makes
  // by itself, so that a caller can sleep until then instead of polling; none
  // calls nothing. It must return at once and must not call the connection.
  // Replaces the previous one. A connection that changes state only inside
  // the caller's own calls needs none (the default).
  // REQUIRES: caller's thread.
  virtual void setStateListener(std::function<void()> listener) { static_cast<void>(listener); }
  // The sink of the next exchange's body; none keeps it in the buffer. A sink
  // lifts the limit of kLargestResponse: setMaxResponseBytes alone bounds the
  // response then. A connection that cannot stream keeps every body in its
  // buffer (the default). REQUIRES: caller's thread, before send.
  virtual void setBodySink(std::shared_ptr<BodySink> sink) { static_cast<void>(sink); }
  // Ends the connection: it deletes itself (or is let go) soon after; do not
  // use it again. REQUIRES: caller's thread.
  virtual void release() = 0;

 protected:
  // The state callers see. Both the caller's thread and the worker write it.
  std::atomic<int> publicState_{STATE_OFFLINE};
};

}  // namespace net
