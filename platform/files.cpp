// Portable part of the files concern.
#include "platform/files.h"

namespace platform {

bool fileExists(const char* path) { return fileStatus(path).exists; }

std::int64_t fileSize(const char* path) {
  FileStatus status = fileStatus(path);
  return status.exists ? status.size : -1;
}

}  // namespace platform
