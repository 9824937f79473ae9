#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform/files.h"

namespace platform {

std::FILE* openFile(const char* path, const char* mode) { return _fsopen(path, mode, _SH_DENYNO); }

FileStatus fileStatus(const char* path) {
  FileStatus status;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path != nullptr && GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
    status.exists = true;
    status.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  return status;
}

}  // namespace platform
