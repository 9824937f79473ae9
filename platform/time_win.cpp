/*
 * Takes clock and calendar time from the Win32 calls, converting only the calendar structure.
 */
#include <windows.h>

#include "platform/time.h"

namespace platform {

namespace {
DateTime fromSystemTime(const SYSTEMTIME& t) {
  DateTime d;
  // SYSTEMTIME holds the full year and counts months from 1, so no offsets are needed.
  d.year = t.wYear;
  d.month = t.wMonth;
  d.day = t.wDay;
  d.hour = t.wHour;
  d.minute = t.wMinute;
  d.second = t.wSecond;
  d.millisecond = t.wMilliseconds;
  return d;
}
}  // namespace

DateTime localTime() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return fromSystemTime(t);
}

DateTime utcTime() {
  SYSTEMTIME t;
  GetSystemTime(&t);
  return fromSystemTime(t);
}

std::uint32_t tickCount() { return GetTickCount(); }

std::int64_t performanceCounter() {
  LARGE_INTEGER v;
  QueryPerformanceCounter(&v);
  return v.QuadPart;
}

// The rate is fixed while the system runs; a counter difference divided by it gives seconds.
std::int64_t performanceFrequency() {
  LARGE_INTEGER v;
  QueryPerformanceFrequency(&v);
  return v.QuadPart;
}

void sleepMs(std::uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace platform
