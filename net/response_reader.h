// Reading one HTTP response from a connected socket into one buffer: the
// read loop, its limits (size, read time-out, minimum rate over a sliding
// window) and what the caller's thread may see of the response while it comes
// in (the count and copies, in whole chunks).
//
// Threads: the read runs on a connection's worker thread; ReadProgress is
// shared with the caller's thread (each member says which). The socket calls
// are made under the socket lock the caller of readResponse hands in.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "net/connection.h"
#include "platform/sockets.h"

namespace net {

// Responses are counted and copied in chunks of this size.
inline constexpr int kChunkSize = 131070;
// A response is handed over with an int length and a 0 byte after it: no
// limit goes beyond this.
inline constexpr std::int64_t kLargestResponse = 0x7FFFFFFE;

// What the caller's thread learns of a response while the worker reads it.
// No lock: counts and flags are atomic, and a copy changes hands by its ready
// flag (whoever clears it owns the copy).
class ReadProgress {
 public:
  // Bytes read so far, in whole chunks. REQUIRES: any thread.
  std::int64_t receivedBytes() const { return receivedBytes_.load(); }
  // Asks the read to end at the next moment nothing is left to read, with
  // what has arrived. REQUIRES: any thread.
  void abort() { abort_.store(true); }
  // REQUIRES: any thread.
  bool aborted() const { return abort_.load(); }

  // Asks for a copy of what has arrived; false while one is asked for or
  // ready. REQUIRES: caller's thread.
  bool requestSnapshot();
  // Takes the copy once it is there (the caller owns it then).
  // REQUIRES: caller's thread.
  bool takeSnapshot(std::unique_ptr<char[]>& data, int& size);

  // The count back to 0, any copy dropped and any request for one forgotten.
  // REQUIRES: worker thread.
  void clear();
  // clear(), and an earlier abort forgotten: a new read begins.
  // REQUIRES: worker thread.
  void startRead();
  // The read has reached `received` bytes (whole chunks), of which `data`
  // holds the first `held` (all of them unless the body goes to a sink):
  // counts them and copies what is held when a copy was asked for.
  // REQUIRES: worker thread.
  void advance(std::int64_t received, const char* data, std::int64_t held);

 private:
  std::atomic<std::int64_t> receivedBytes_{0};
  std::atomic<bool> abort_{false};
  // The worker's until it sets snapshotReady_, then the caller's.
  std::unique_ptr<char[]> snapshot_;
  int snapshotSize_ = 0;
  std::atomic<bool> snapshotRequested_{false};
  std::atomic<bool> snapshotReady_{false};
};

// How a read ended.
enum class ReadEnd {
  kComplete,     // the peer closed after the body its Content-Length announced (any body
                 // without one), or an abort was asked for: the response is in
  kStopped,      // the stop flag was set (the connection is being destroyed)
  kTimedOut,     // no data for kReceiveTimeoutSeconds
  kSocketError,  // the socket failed, or the peer closed before the announced body was in (a cut)
  kTooLarge,     // the response grew past the limit
  kTooSlow,      // fewer than settings::minReceiveBytes in a window
  kOutOfMemory,  // the buffer could not grow; what was read is freed
  kSinkFailed,   // the body sink refused its bytes
};

struct ReadResult {
  ReadEnd end = ReadEnd::kComplete;
  // Complete: the response with one 0 byte after it (not counted); else none.
  std::unique_ptr<char[]> data;
  int length = 0;
  std::int64_t limit = 0;  // the limit the read applied
};

// What a read needs besides its progress.
struct ReadInput {
  platform::SocketHandle socket = platform::invalidSocket;  // connected, non-blocking
  std::mutex* socketLock = nullptr;         // held around each socket call, never across a wait
  std::int64_t limit = kLargestResponse;    // header and body, at most kLargestResponse
  const std::atomic<bool>* stop = nullptr;  // looked at before every read
  std::uintptr_t identity = 0;              // the connection's, for its lines in the network log
  // Where the body goes when it takes it (BodySink::begin); the buffer then
  // holds the header alone, the body passes through in pieces, and
  // streamedLimit (any 64-bit size) bounds the response instead of limit.
  BodySink* sink = nullptr;
  std::int64_t streamedLimit = kLargestResponse;
};

// Reads the response until the peer closes the socket; a body shorter than
// its Content-Length is a cut (kSocketError), and a streamed body longer than
// announced reaches the sink only up to that length. The buffer is sized
// from Content-Length as soon as the header is in; a response of 64 MiB or
// more has the rest of its buffer faulted in ahead of the data by a
// short-lived thread of its own, joined before the buffer is handed over or
// freed. With a sink that takes the body, memory stays at the header and one
// piece. Writes the read's own lines to the network log ("(too large)",
// "(timeout)", "(received total: N+1)", ...); the caller reports the error
// of an end other than kComplete. REQUIRES: worker thread.
ReadResult readResponse(const ReadInput& input, ReadProgress& progress);

}  // namespace net
