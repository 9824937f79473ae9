// The engine's view of one connection to an update server (or a proxy). The
// caller's thread drives it; the implementation's own worker does the rest.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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

 protected:
  // The state callers see. Both the caller's thread and the worker write it.
  std::atomic<int> publicState_{STATE_OFFLINE};
};
