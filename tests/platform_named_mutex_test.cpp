#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/named_mutex.h"

namespace {
std::u16string uniqueName() {
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::string s = "UpdaterTestMutex" + std::to_string(stamp);
  return std::u16string(s.begin(), s.end());
}
}  // namespace

// A Windows mutex is owned by a thread, a POSIX lock by an open file; a second
// holder on another thread stands in for a second process in both cases.
TEST(PlatformNamedMutex, OneHolderAtATimeUntilReleased) {
  std::u16string name = uniqueName();
  platform::NamedMutex first;
  ASSERT_TRUE(first.tryAcquire(name));
  std::atomic<int> step{0};
  std::atomic<bool> secondWhileHeld{true};
  std::atomic<bool> secondAfterRelease{false};
  std::thread other([&] {
    platform::NamedMutex second;
    secondWhileHeld = second.tryAcquire(name);
    step = 1;
    while (step != 2) std::this_thread::yield();
    secondAfterRelease = second.tryAcquire(name);
    second.release();
  });
  while (step != 1) std::this_thread::yield();
  EXPECT_FALSE(secondWhileHeld);
  first.release();
  EXPECT_FALSE(first.isHeld());
  step = 2;
  other.join();
  EXPECT_TRUE(secondAfterRelease);
}
