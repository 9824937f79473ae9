// The transport's notion of time, and its limits and cadences. The clock is
// replaceable so that tests can move time forward instead of waiting.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace net {

// A transfer that has not reached a connected socket after this many whole
// seconds gives up.
inline constexpr std::uint32_t kConnectLimitSeconds = 30;
// Nothing to read this long after the request went out, or no data this long
// during a read, ends the exchange.
inline constexpr std::int64_t kReceiveTimeoutSeconds = 60;
// The longest the worker waits when nothing happens; a request from the
// caller, or data on the socket, wakes it sooner.
inline constexpr std::uint32_t kWorkerCadenceMs = 200;
// While the socket has nothing to read, the read loop waits for data at most
// this long at a time before it looks at the abort and destroy requests again.
inline constexpr std::uint32_t kReadRetryMs = 10;

// Every member may be called from any thread at once (the caller's, every
// worker, the registry's shut-down): an implementation must allow that.
class NetClock {
 public:
  virtual ~NetClock() = default;
  // Milliseconds since an unspecified start; wraps like a 32-bit tick count.
  virtual std::uint32_t tickCount() = 0;
  // Calendar seconds, as the C library's time().
  virtual std::int64_t seconds() = 0;
  virtual void sleepMs(std::uint32_t milliseconds) = 0;
  // Waits on the condition variable (whose mutex the lock holds) until it is
  // notified or the time has passed; may also end early for no reason, so the
  // caller looks again at what it waits for.
  virtual void waitMs(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                      std::uint32_t milliseconds) = 0;
};

// The clock in use: the system's unless replaced. REQUIRES: any thread.
NetClock& netClock();
// Replaces the clock for every thread; none restores the system's. The clock
// must outlive every connection that may still use it. REQUIRES: any thread.
void setNetClock(NetClock* clock);

}  // namespace net
