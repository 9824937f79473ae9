/*
 * Serves time from the platform and the C library through one atomic pointer, which a replacement
 * clock can take over.
 */
#include "net/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

#include "platform/time.h"

namespace net {

namespace {

class SystemClock final : public NetClock {
 public:
  std::uint32_t tickCount() override { return platform::tickCount(); }
  std::int64_t seconds() override { return static_cast<std::int64_t>(std::time(nullptr)); }
  void sleepMs(std::uint32_t milliseconds) override { platform::sleepMs(milliseconds); }
  void waitMs(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
              std::uint32_t milliseconds) override {
    // No predicate is given, so a notification, the timeout and a spurious wake-up all return
    // alike, with the lock held again.
    condition.wait_for(lock, std::chrono::milliseconds(milliseconds));
  }
};

SystemClock systemClock;
std::atomic<NetClock*> currentClock{&systemClock};

}  // namespace

NetClock& netClock() { return *currentClock.load(); }

// Null is stored as the address of systemClock, so netClock can dereference without a check.
void setNetClock(NetClock* clock) { currentClock.store(clock != nullptr ? clock : &systemClock); }

}  // namespace net
