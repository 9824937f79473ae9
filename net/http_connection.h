// HTTP/1.0 over TCP with one worker thread per connection. The caller's thread
// requests transitions (connect, send, disconnect) and collects results; the
// worker does all socket work, one step per cadence. The static operations own
// the transport's start-up, shut-down and list of live connections.
#pragma once
#include <atomic>
#include <cstdint>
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

  static void startup();
  static bool isStartedUp();
  // Asks every live connection to end and returns once all have deleted
  // themselves; then ends the socket library and closes the network log.
  static void shutdown();
  // An empty connect-via host means a direct connection to the target.
  static HTTPConnection* createConnection(const std::string& targetHost, int targetPort,
                                          const std::string& viaHost, int viaPort);
  // The connection deletes itself on its worker soon after; do not use it again.
  static void destroyConnection(HTTPConnection* connection);

  bool hasStepped() override;
  int getState() override;
  std::optional<std::string> getError() override;
  void connect() override;
  void disconnect() override;
  void send(const char* data, int length) override;
  void receive(std::unique_ptr<char[]>& data, int& length) override;
  int getReceivedBytes() override;
  void abortReceive() override;
  bool isReceiveAborted() override;

  virtual std::string getStatusText();
  virtual std::string getServerText();
  virtual void step();
  virtual int sendData(const char* data, int length);
  virtual int receiveData(std::unique_ptr<char[]>& data, int& length);
  virtual int checkForData();

  // Request texts; valid until the next build on this connection.
  const char* buildGetHeader(const std::string& path);
  const char* buildPostHeader(const std::string& path, const std::string& postData);

  // Early look at the response while it is being read (in whole chunks).
  bool requestSnapshot();
  bool takeSnapshot(std::unique_ptr<char[]>& data, int& size);

  const std::string& targetHost() const { return targetHost_; }
  int targetPort() const { return targetPort_; }
  const std::string& viaHost() const { return viaHost_; }
  int viaPort() const { return viaPort_; }
  int internalState() const { return internalState_.load(); }

  ~HTTPConnection() override;

 private:
  HTTPConnection(const std::string& targetHost, int targetPort, const std::string& viaHost, int viaPort);
  HTTPConnection(const HTTPConnection&) = delete;
  HTTPConnection& operator=(const HTTPConnection&) = delete;

  static void runWorker(HTTPConnection* connection);

  std::uintptr_t identity() const { return reinterpret_cast<std::uintptr_t>(this); }
  void log(const std::string& text) const;
  void setError(const std::string& text);
  // Appends the status after a failure, showing the given public state.
  void addErrorState(int publicState);
  std::string statusText(int publicState) const;
  void failWith(const std::string& text);
  // The worker leaves a state it was asked to work on.
  void workerMove(int internalState, int expectedPublic, int newPublic);
  void workerFail(int internalState, int expectedPublic, int newPublic);
  void releaseSnapshot();
  void closeOpenSocket();

  void probeConnectionState();
  void connectSequence();
  void sendSequence();
  void receiveSequence();
  void disconnectSequence();

  std::string buildRequest(const char* method, const std::string& path);

  std::string targetHost_;
  int targetPort_ = 0;
  std::string viaHost_;
  int viaPort_ = 0;
  std::atomic<bool> proxy_{false};
  std::atomic<int> internalState_{INTERNALSTATE_OFFLINE_IDLE};
  std::atomic<int> lastActiveState_{0};
  std::atomic<std::uint32_t> connectionFlags_{0};
  int probeCountdown_ = 0;
  std::atomic<bool> errorPending_{false};
  std::atomic<bool> run_{false};
  std::atomic<bool> destroyRequested_{false};
  std::atomic<bool> stepped_{false};
  std::int64_t sendTime_ = 0;
  std::atomic<int> receivedBytes_{0};
  std::atomic<bool> abort_{false};
  std::unique_ptr<char[]> snapshot_;
  int snapshotSize_ = 0;
  std::atomic<bool> snapshotRequested_{false};
  std::atomic<bool> snapshotReady_{false};
  std::atomic<int> lastSocketError_{0};
  // Errors are raised on both threads; the text alone needs a lock.
  std::mutex errorLock_;
  std::string errorText_;
  platform::SocketHandle socket_ = platform::invalidSocket;
  std::unique_ptr<char[]> data_;
  int dataLength_ = 0;
  std::string request_;
};
