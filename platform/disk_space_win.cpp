/*
 * Asks Windows for the bytes available to the calling user, per-user quotas included.
 */
#include <windows.h>

#include <cstdint>

#include "platform/disk_space.h"

namespace platform {

std::int64_t freeDiskBytes(const char* directory) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExA(directory == nullptr || *directory == 0 ? "." : directory, &available, nullptr,
                           nullptr)) {
    return -1;
  }
  // Capped, since a larger value would turn negative and could look like the -1 for failure.
  return available.QuadPart > static_cast<ULONGLONG>(INT64_MAX)
             ? INT64_MAX
             : static_cast<std::int64_t>(available.QuadPart);
}

}  // namespace platform
