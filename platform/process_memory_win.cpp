/*
 * Copies the working set figures from the system's process counters. The figures are cleared
 * first, so they stay 0 when the query fails.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include "platform/process_memory.h"

namespace platform {

bool processMemory(ProcessMemory& figures) {
  figures = ProcessMemory{};
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return false;
  figures.resident = counters.WorkingSetSize;
  figures.peakResident = counters.PeakWorkingSetSize;
  return true;
}

}  // namespace platform
