#include <sys/stat.h>

#include "platform/files.h"

namespace platform {

std::FILE* openFile(const char* path, const char* mode) { return std::fopen(path, mode); }

FileStatus fileStatus(const char* path) {
  FileStatus status;
  struct stat st {};
  if (path != nullptr && ::stat(path, &st) == 0) {
    status.exists = true;
    status.isDirectory = S_ISDIR(st.st_mode);
    status.size = static_cast<std::int64_t>(st.st_size);
  }
  return status;
}

}  // namespace platform
