#include <windows.h>

#include "platform/disk_space.h"

namespace platform {

bool freeDiskBytes(const std::string& directory, std::uint64_t& bytes) {
  ULARGE_INTEGER available{};
  if (GetDiskFreeSpaceExA(directory.empty() ? "." : directory.c_str(), &available, nullptr, nullptr) == 0)
    return false;
  bytes = available.QuadPart;
  return true;
}

}  // namespace platform
