#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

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

bool fileFreeForWriting(const char* path) {
  // Neither O_TRUNC nor O_CREAT: the probe must leave the file as it is.
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  ::close(fd);
  return true;
}

bool fileWritable(const char* path) {
  // Neither O_TRUNC nor O_CREAT: the probe leaves the file as it is; a FIFO
  // without a reader fails instead of waiting for one.
  int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  ::close(fd);
  return true;
}

std::FILE* createNewFile(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) ::close(fd);
  return file;
}

bool setFileSize(const char* path, std::int64_t size) {
  if (size < 0) return false;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  return ::close(fd) == 0 && ok;
}

bool flushFileToDisk(std::FILE* file) { return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0; }

bool replaceFileDurably(const char* from, const char* to) {
  if (std::rename(from, to) != 0) return false;
  // The rename is only on the disk once the directory that holds it is.
  std::string name(to);
  std::size_t slash = name.rfind('/');
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    // Some file systems refuse to sync a directory; the rename stands anyway.
    ::fsync(fd);
    ::close(fd);
  }
  return true;
}

}  // namespace platform
