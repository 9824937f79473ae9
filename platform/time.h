// Clock and calendar time.
#pragma once
#include <cstdint>

namespace platform {

struct DateTime {
  int year = 0;    // e.g. 2026
  int month = 0;   // 1 .. 12
  int day = 0;     // 1 .. 31
  int hour = 0;    // 0 .. 23
  int minute = 0;  // 0 .. 59
  int second = 0;  // 0 .. 59 (60 on a leap second where the system reports one)
  int millisecond = 0;
};

DateTime localTime();
DateTime utcTime();

// Milliseconds since an unspecified start; wraps like a 32-bit tick count.
std::uint32_t tickCount();

// High-resolution counter and its ticks per second.
std::int64_t performanceCounter();
std::int64_t performanceFrequency();

void sleepMs(std::uint32_t milliseconds);

}  // namespace platform
