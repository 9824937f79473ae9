#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace platform {

namespace {

FileStatus statusOf(const struct stat& st) {
  FileStatus status;
  status.exists = true;
  status.isDirectory = S_ISDIR(st.st_mode);
  status.isLink = S_ISLNK(st.st_mode);
  status.size = static_cast<std::int64_t>(st.st_size);
  return status;
}

}  // namespace

std::FILE* openFile(const char* path, const char* mode) { return std::fopen(path, mode); }

FileStatus fileStatus(const char* path) {
  struct stat st {};
  if (path != nullptr && ::stat(path, &st) == 0) return statusOf(st);
  return FileStatus{};
}

FileStatus linkStatus(const char* path) {
  struct stat st {};
  if (path != nullptr && ::lstat(path, &st) == 0) return statusOf(st);
  return FileStatus{};
}

std::FILE* createNewFile(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace platform
