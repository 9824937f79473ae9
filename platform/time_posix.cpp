/*
 * Takes calendar time from the real-time clock, but ticks and the counter from the monotonic one,
 * so that setting the system clock does not disturb measured intervals.
 */
#include <time.h>

#include "platform/time.h"

namespace platform {

namespace {
DateTime fromTm(const struct tm& t, long nanoseconds) {
  DateTime d;
  // struct tm counts years from 1900 and months from 0, so 126 and 0 give January 2026.
  d.year = t.tm_year + 1900;
  d.month = t.tm_mon + 1;
  d.day = t.tm_mday;
  d.hour = t.tm_hour;
  d.minute = t.tm_min;
  d.second = t.tm_sec;
  d.millisecond = static_cast<int>(nanoseconds / 1000000);
  return d;
}
}  // namespace

DateTime localTime() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm t {};
  localtime_r(&now.tv_sec, &t);
  return fromTm(t, now.tv_nsec);
}

DateTime utcTime() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm t {};
  gmtime_r(&now.tv_sec, &t);
  return fromTm(t, now.tv_nsec);
}

std::uint32_t tickCount() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The sum is made in 64 bits and cut to the low 32, so it wraps after about 49.7 days.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

std::int64_t performanceCounter() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Must match the nanosecond unit of performanceCounter.
std::int64_t performanceFrequency() { return 1000000000; }

void sleepMs(std::uint32_t milliseconds) {
  struct timespec d {};
  d.tv_sec = milliseconds / 1000;
  d.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // When a signal interrupts it, nanosleep stores the time left in d, so the next round sleeps
  // only the remainder.
  while (nanosleep(&d, &d) != 0) {
  }
}

}  // namespace platform
