/*
 * Asks Windows for kernel and user time and adds the two as seconds; a failed query yields 0.
 */
#include <windows.h>

#include "platform/cpu_time.h"

namespace platform {

namespace {
double seconds(const FILETIME& t) {
  ULARGE_INTEGER v;
  // A FILETIME counts 100 ns units in two 32-bit halves; joined, 15000000 units / 1e7 give 1.5 s.
  v.LowPart = t.dwLowDateTime;
  v.HighPart = t.dwHighDateTime;
  return double(v.QuadPart) / 1e7;
}
}  // namespace

double processCpuSeconds() {
  FILETIME created, exited, kernel, user;
  // The call needs all four pointers, although the creation and exit times go unused.
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  return seconds(kernel) + seconds(user);
}

double childrenCpuSeconds() { return 0; }

double threadCpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  return seconds(kernel) + seconds(user);
}

}  // namespace platform
