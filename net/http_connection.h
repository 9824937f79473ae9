// HTTP/1.0 over TCP with one worker thread per connection. The caller's thread
// requests transitions (connect, send, disconnect) and collects results; the
// worker does all socket work: it runs a step as soon as there is work for one,
// and otherwise waits (at most one cadence) for a request or for data. The static operations own
// the transport's start-up, shut-down and list of live connections.
//
// Threads named below: the caller's thread is the one that starts the
// transport and drives its transfers (the engine's); the worker thread is the
// connection's own; any thread means any of these, or another. No lock guards
// a connection's members: what the two sides share is atomic or changes hands
// by a state transition.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/connection.h"
#include "platform/sockets.h"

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
  // Responses are read in chunks of this size.
  static constexpr int kChunkSize = 131070;
  // Host names keep at most this many characters.
  static constexpr std::size_t kMaxHostLength = 1023;
  // Own codes in the last socket error.
  static constexpr int kReceiveTimeoutError = -5;
  static constexpr int kResponseTooLargeError = -7;
  static constexpr int kReceiveTooSlowError = -8;
  static constexpr int kOutOfMemoryError = -9;
  // A response is handed over with an int length and a 0 byte after it: no
  // limit goes beyond this.
  static constexpr std::int64_t kLargestResponse = 0x7FFFFFFE;

  // REQUIRES: caller's thread.
  static void startup();
  // REQUIRES: any thread.
  static bool isStartedUp();
  // Asks every live connection to end and waits until all have deleted
  // themselves, but no longer than settings::shutdownWaitMs of the net clock;
  // then ends the socket library and closes the network log. A worker still
  // running after that (stuck in a blocking system call) ends later by itself:
  // the locks and the list it uses live until the process ends, and it finds
  // its connection destroyed.
  // REQUIRES: caller's thread, with no other caller-side call running.
  static void shutdown();
  // An empty connect-via host means a direct connection to the target. The
  // listener is the connection's from before its worker starts (see
  // setStateListener). REQUIRES: caller's thread.
  static HTTPConnection* createConnection(const std::string& targetHost, int targetPort,
                                          const std::string& viaHost, int viaPort,
                                          std::function<void()> stateListener = {});
  // The connection deletes itself on its worker soon after; do not use it again.
  // REQUIRES: any thread, while the connection is alive.
  static void destroyConnection(HTTPConnection* connection);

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
  // kLargestResponse, means kLargestResponse.
  // REQUIRES: caller's thread, before send.
  void setMaxResponseBytes(std::int64_t bytes) override;
  // REQUIRES: any thread.
  void abortReceive() override;
  // REQUIRES: any thread.
  bool isReceiveAborted() override;

  // REQUIRES: any thread.
  virtual std::string getStatusText();
  // REQUIRES: any thread.
  virtual std::string getServerText();
  // REQUIRES: worker thread.
  virtual void step();
  // REQUIRES: worker thread.
  virtual int sendData(const char* data, int length);
  // REQUIRES: worker thread.
  virtual int receiveData(std::unique_ptr<char[]>& data, int& length);
  // REQUIRES: worker thread.
  virtual int checkForData();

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
  // destroyConnection of this one. REQUIRES: caller's thread.
  void release() override { destroyConnection(this); }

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

  // REQUIRES: worker thread (or createConnection's, when no worker could start).
  ~HTTPConnection() override;

 private:
  // REQUIRES: caller's thread (createConnection).
  HTTPConnection(const std::string& targetHost, int targetPort, const std::string& viaHost, int viaPort);
  HTTPConnection(const HTTPConnection&) = delete;
  HTTPConnection& operator=(const HTTPConnection&) = delete;

  // Runs as the worker thread: waits for the run flag, steps until destruction
  // is requested, then unlists and deletes the connection.
  static void runWorker(HTTPConnection* connection);

  // REQUIRES: any thread.
  std::uintptr_t identity() const { return reinterpret_cast<std::uintptr_t>(this); }
  // REQUIRES: any thread.
  void log(const std::string& text) const;
  // Errors are raised on both sides. REQUIRES: any thread.
  void setError(const std::string& text);
  // Appends the status after a failure, showing the given public state.
  // REQUIRES: worker thread.
  void addErrorState(int publicState);
  // REQUIRES: any thread.
  std::string statusText(int publicState) const;
  // REQUIRES: worker thread.
  void failWith(const std::string& text);
  // The worker leaves a state it was asked to work on.
  // The step's last line ("done") is written before the caller can see the
  // new public state, so that the log keeps each step's lines together.
  // REQUIRES: worker thread.
  void workerMove(int internalState, int expectedPublic, int newPublic);
  // REQUIRES: worker thread.
  void workerFail(int internalState, int expectedPublic, int newPublic);
  // The read loop of receiveData, which turns a failed allocation into a
  // failed exchange. REQUIRES: worker thread.
  int readResponse(std::unique_ptr<char[]>& data, int& length);
  // REQUIRES: worker thread.
  void releaseSnapshot();
  // Makes the public state visible to the caller and wakes whoever waits on it.
  // REQUIRES: worker thread.
  void publish(int expectedPublic, int newPublic);
  // Wakes the worker for a request of the caller's. REQUIRES: any thread.
  void wakeWorker();
  // Waits until woken or a cadence has passed. REQUIRES: worker thread.
  void waitForWork();
  // Waits until the socket has data (or was closed), a cadence has passed
  // or destruction is requested. REQUIRES: worker thread.
  void waitForData();
  // True when the state the worker is in asks for another step at once.
  // REQUIRES: worker thread.
  bool hasWorkNow() const;
  // REQUIRES: worker thread.
  void closeOpenSocket();

  // REQUIRES: worker thread, for each of these five.
  void probeConnectionState();
  void connectSequence();
  void sendSequence();
  void receiveSequence();
  void disconnectSequence();

  // REQUIRES: caller's thread.
  std::string buildRequest(const char* method, const std::string& path);

  std::string targetHost_;
  int targetPort_ = 0;
  std::string viaHost_;
  int viaPort_ = 0;
  std::atomic<bool> proxy_{false};
  std::atomic<int> internalState_{INTERNALSTATE_OFFLINE_IDLE};
  std::atomic<int> lastActiveState_{0};
  std::atomic<std::uint32_t> connectionFlags_{0};
  int probeCountdown_ = 0;  // the worker's
  std::atomic<bool> errorPending_{false};
  std::atomic<bool> run_{false};
  std::atomic<bool> destroyRequested_{false};
  std::atomic<bool> stepped_{false};
  std::int64_t sendTime_ = 0;  // the worker's
  std::atomic<std::int64_t> receivedBytes_{0};
  std::atomic<std::int64_t> maxResponseBytes_{kLargestResponse};
  std::atomic<bool> abort_{false};
  // The worker's until it sets snapshotReady_, then the caller's.
  std::unique_ptr<char[]> snapshot_;
  int snapshotSize_ = 0;
  std::atomic<bool> snapshotRequested_{false};
  std::atomic<bool> snapshotReady_{false};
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
  bool wakePending_ = false;  // guarded by wakeLock_
  std::function<void()> stateListener_;  // guarded by wakeLock_
};
