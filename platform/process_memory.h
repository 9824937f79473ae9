// How much physical memory this process holds, for benchmarks and tests that
// bound an operation's memory.
#pragma once
#include <cstdint>

namespace platform {

// This process's memory in physical pages now and at its peak so far, in
// bytes: the resident set on Linux, the working set on Windows.
struct ProcessMemory {
  std::uint64_t resident = 0;
  std::uint64_t peakResident = 0;
};

// False where the system does not tell (the figures are then 0). Any thread.
bool processMemory(ProcessMemory& figures);

}  // namespace platform
