/*
 * Computes the free bytes from the file system's block counts.
 */
#include <sys/statvfs.h>

#include <cstdint>

#include "platform/disk_space.h"

namespace platform {

std::int64_t freeDiskBytes(const char* directory) {
  struct statvfs info {};
  if (statvfs(directory == nullptr || *directory == 0 ? "." : directory, &info) != 0) return -1;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
  // 4096 give 4096000 bytes.
  const unsigned long long bytes =
      static_cast<unsigned long long>(info.f_bavail) * static_cast<unsigned long long>(info.f_frsize);
  return bytes > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(bytes);
}

}  // namespace platform
