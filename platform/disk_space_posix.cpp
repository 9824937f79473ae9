#include <sys/statvfs.h>

#include "platform/disk_space.h"

namespace platform {

bool freeDiskBytes(const std::string& directory, std::uint64_t& bytes) {
  struct statvfs info {};
  if (::statvfs(directory.empty() ? "." : directory.c_str(), &info) != 0) return false;
  bytes = std::uint64_t{info.f_bavail} * std::uint64_t{info.f_frsize};
  return true;
}

}  // namespace platform
