// HTTP/1.0 over TCP, one connection: the state its caller's thread and its
// worker thread share, and the caller's operations. The caller's thread
// requests transitions (connect, send, disconnect) and collects results; the
// worker (net/http_worker.h) does all socket work. Connections are made,
// started and destroyed by the registry (net/connection_registry.h).
//
// Threads named below: the caller's thread is the one that starts the
// transport and drives its transfers (the engine's); the worker thread is the
// connection's own; any thread means any of these, or another. No lock guards
// a connection's members except where one is named: what the two sides share
// is atomic or changes hands by a state transition.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/connection.h"
#include "net/response_reader.h"
#include "platform/sockets.h"

namespace net {

class ConnectionWorker;

class HTTPConnection : public Connection {
 public:
  enum : int {
    INTERNALSTATE_OFFLINE_IDLE = 1,
    INTERNALSTATE_OFFLINE_TOCONNECT = 3,
    INTERNALSTATE_ONLINE_IDLE = 4,
    INTERNALSTATE_ONLINE_TOCONNECT = 5,
    INTERNALSTATE_ONLINE_CONNECTED = 6,
    INTERNALSTATE_ONLINE_TOSEND = 7,
    INTERNALSTATE_ONLINE_TORECEIVE = 8,
    INTERNALSTATE_ONLINE_TODISCONNECT = 9,
  };
  // Host names keep at most this many characters.
  static constexpr std::size_t kMaxHostLength = 1023;
  // Own codes in the last socket error.
  static constexpr int kReceiveTimeoutError = -5;
  static constexpr int kResponseTooLargeError = -7;
  static constexpr int kReceiveTooSlowError = -8;
  static constexpr int kOutOfMemoryError = -9;

  // An empty connect-via host means a direct connection to the target. Every
  // socket call of the connection holds socketLock, which must outlive it.
  // The listener is the connection's from before its worker starts (see
  // setStateListener). Made by createConnection only, which gives it its
  // worker. REQUIRES: caller's thread.
  HTTPConnection(const std::string& targetHost, int targetPort, const std::string& viaHost, int viaPort,
                 std::mutex& socketLock, std::function<void()> stateListener);
  // Closes a socket an abandoned exchange left open.
  // REQUIRES: worker thread (or createConnection's, when no worker could start).
  ~HTTPConnection() override;
  HTTPConnection(const HTTPConnection&) = delete;
  HTTPConnection& operator=(const HTTPConnection&) = delete;

  // Lets the worker take its first step. REQUIRES: caller's thread, once.
  void start();
  // Asks the worker to end and delete the connection, which happens soon
  // after; do not use it again. REQUIRES: any thread, while it is alive.
  void requestDestroy();

  // Called on the worker thread after every change of the public state that
  // the worker makes, so that a caller can sleep until then instead of
  // polling; none calls nothing. It runs outside the connection's locks, must
  // return at once and must not call the connection. Replaces the previous
  // one. REQUIRES: caller's thread.
  void setStateListener(std::function<void()> listener) override;

  // REQUIRES: any thread.
  bool hasStepped() override;
  // REQUIRES: any thread.
  int getState() override;
  // REQUIRES: any thread.
  std::optional<std::string> getError() override;
  // REQUIRES: caller's thread.
  void connect() override;
  // While the worker is still connecting, waits up to one cadence for the
  // outcome. REQUIRES: caller's thread.
  void disconnect() override;
  // Copies the data before the worker may see it. REQUIRES: caller's thread.
  void send(const char* data, int length) override;
  // Takes the worker's buffer once it has let go of it. REQUIRES: caller's thread.
  void receive(std::unique_ptr<char[]>& data, int& length) override;
  // REQUIRES: any thread.
  std::int64_t getReceivedBytes() override;
  // The largest response (header and body) the next exchanges accept; a larger
  // one fails with E407 as soon as it grows past it. 0 or less, or more than
  // kLargestResponse (net/response_reader.h), means kLargestResponse.
  // REQUIRES: caller's thread, before send.
  void setMaxResponseBytes(std::int64_t bytes) override;
  // REQUIRES: caller's thread, before send.
  void setBodySink(std::shared_ptr<BodySink> sink) override;
  // REQUIRES: any thread.
  void abortReceive() override;
  // REQUIRES: any thread.
  bool isReceiveAborted() override;

  // REQUIRES: any thread.
  std::string getStatusText();
  // REQUIRES: any thread.
  std::string getServerText();

  // Request texts; valid until the next build on this connection.
  // REQUIRES: caller's thread.
  const char* buildGetHeader(const std::string& path) override;
  // REQUIRES: caller's thread.
  const char* buildPostHeader(const std::string& path, const std::string& postData) override;

  // Early look at the response while it is being read (in whole chunks).
  // REQUIRES: caller's thread.
  bool requestSnapshot() override;
  // REQUIRES: caller's thread.
  bool takeSnapshot(std::unique_ptr<char[]>& data, int& size) override;
  // requestDestroy. REQUIRES: caller's thread.
  void release() override { requestDestroy(); }

  // The endpoints are fixed at construction. REQUIRES: any thread.
  const std::string& targetHost() const override { return targetHost_; }
  // REQUIRES: any thread.
  int targetPort() const override { return targetPort_; }
  // REQUIRES: any thread.
  const std::string& viaHost() const override { return viaHost_; }
  // REQUIRES: any thread.
  int viaPort() const override { return viaPort_; }
  // REQUIRES: any thread.
  int internalState() const { return internalState_.load(); }
  // The connection's identity in the network log. REQUIRES: any thread.
  std::uintptr_t identity() const { return reinterpret_cast<std::uintptr_t>(this); }
  // A line of the network log with this connection's identity.
  // REQUIRES: any thread.
  void log(const std::string& text) const;

 private:
  // The worker works on the shared state below as its comments allow.
  friend class ConnectionWorker;

  // Errors are raised on both sides. REQUIRES: any thread.
  void setError(const std::string& text);
  // Appends the status after a failure, showing the given public state.
  // REQUIRES: worker thread.
  void addErrorState(int publicState);
  // REQUIRES: any thread.
  std::string statusText(int publicState) const;
  // Makes the public state visible to the caller and wakes whoever waits on it.
  // REQUIRES: worker thread.
  void publish(int expectedPublic, int newPublic);
  // Wakes the worker for a request of the caller's. REQUIRES: any thread.
  void wakeWorker();
  // REQUIRES: worker thread (the destructor's too).
  void closeOpenSocket();

  std::string targetHost_;
  int targetPort_ = 0;
  std::string viaHost_;
  int viaPort_ = 0;
  // Held around every socket call of every connection, never across a wait.
  std::mutex& socketLock_;
  std::atomic<bool> proxy_{false};
  std::atomic<int> internalState_{INTERNALSTATE_OFFLINE_IDLE};
  std::atomic<int> lastActiveState_{0};
  std::atomic<std::uint32_t> connectionFlags_{0};
  std::atomic<bool> errorPending_{false};
  std::atomic<bool> run_{false};
  std::atomic<bool> destroyRequested_{false};
  std::atomic<bool> stepped_{false};
  std::atomic<std::int64_t> maxResponseBytes_{kLargestResponse};
  // The limit as given, for a response whose body goes to the sink.
  std::atomic<std::int64_t> maxStreamedBytes_{kLargestResponse};
  // Set by the caller before send, then the worker's until the response is handed over.
  std::shared_ptr<BodySink> sink_;
  // The count, the abort request and the snapshots of the response being read.
  ReadProgress read_;
  std::atomic<int> lastSocketError_{0};
  // Errors are raised on both threads; the text alone needs a lock.
  std::mutex errorLock_;
  std::string errorText_;
  platform::SocketHandle socket_ = platform::invalidSocket;  // the worker's
  // Filled by send while the worker waits connected; then the worker's until
  // STATE_RECEIVED hands the response to receive.
  std::unique_ptr<char[]> data_;
  int dataLength_ = 0;
  std::string request_;  // the caller's
  // Wakes the worker (wakePending_) and tells a waiting caller that the
  // public state has moved. destroyRequested_ is set under wakeLock_, and the
  // worker takes wakeLock_ once more before it deletes the connection.
  std::mutex wakeLock_;
  std::condition_variable wake_;
  bool wakePending_ = false;             // guarded by wakeLock_
  std::function<void()> stateListener_;  // guarded by wakeLock_
};

}  // namespace net
