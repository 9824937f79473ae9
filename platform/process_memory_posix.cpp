#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/process_memory.h"

namespace platform {

// Linux keeps both figures in /proc/self/status, in KiB; systems without it
// do not tell.
bool processMemory(ProcessMemory& figures) {
  figures = ProcessMemory{};
  std::ifstream status("/proc/self/status");
  std::string line;
  bool resident = false, peak = false;
  while (std::getline(status, line)) {
    const auto kib = [&line] { return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024; };
    if (line.compare(0, 6, "VmRSS:") == 0) {
      figures.resident = kib();
      resident = true;
    } else if (line.compare(0, 6, "VmHWM:") == 0) {
      figures.peakResident = kib();
      peak = true;
    }
  }
  return resident && peak;
}

}  // namespace platform
