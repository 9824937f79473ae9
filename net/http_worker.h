// The worker loop of one connection: its steps through the internal states
// (connect, send, receive, disconnect), the socket calls, and the waits in
// between. A step that leaves work runs the next at once; waiting for a
// response waits on the socket; anything else waits (at most one cadence) for
// a request of the caller's.
#pragma once
#include <cstdint>
#include <string>

#include "net/http_connection.h"

namespace net {

// Lives on the connection's worker thread for the whole of its run, and is
// used from that thread only (REQUIRES: worker thread, for every member).
class ConnectionWorker {
 public:
  explicit ConnectionWorker(HTTPConnection& connection) : c_(connection) {}
  ConnectionWorker(const ConnectionWorker&) = delete;
  ConnectionWorker& operator=(const ConnectionWorker&) = delete;

  // Waits for the connection's start, steps until destruction is requested,
  // and returns once that request is complete: the caller may then delete
  // the connection.
  void run();
  // One step of the state machine.
  void step();

 private:
  // True when the state the worker is in asks for another step at once.
  bool hasWorkNow() const;
  // Waits until woken or a cadence has passed.
  void waitForWork();
  // Waits until the socket has data (or was closed), a cadence has passed
  // or destruction is requested.
  void waitForData();
  // The worker leaves a state it was asked to work on.
  // The step's last line ("done") is written before the caller can see the
  // new public state, so that the log keeps each step's lines together.
  void workerMove(int internalState, int expectedPublic, int newPublic);
  void workerFail(int internalState, int expectedPublic, int newPublic);
  void failWith(const std::string& text);
  void probeConnectionState();

  void connectSequence();
  void sendSequence();
  void receiveSequence();
  void disconnectSequence();
  // Bytes sent, or -1.
  int sendData(const char* data, int length);
  // Readable bytes waiting (> 0), none (0), or a failure raised as E405 (0).
  int checkForData();
  // Reads the response into the connection's buffer, or raises the error
  // that ended the read.
  void receiveData();

  HTTPConnection& c_;
  int probeCountdown_ = 0;
  std::int64_t sendTime_ = 0;
};

}  // namespace net
