#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#include <winioctl.h>

#include "platform/files.h"

namespace platform {

namespace {

// GetFileAttributesEx reports a reparse point itself, not what it leads to.
FileStatus attributeStatus(const char* path) {
  FileStatus status;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path != nullptr && GetFileAttributesExA(path, GetFileExInfoStandard, &data)) {
    status.exists = true;
    status.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    status.size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }
  return status;
}

}  // namespace

std::FILE* openFile(const char* path, const char* mode) { return _fsopen(path, mode, _SH_DENYNO); }

FileStatus fileStatus(const char* path) {
  FileStatus status = attributeStatus(path);
  status.isLink = false;
  return status;
}

FileStatus linkStatus(const char* path) { return attributeStatus(path); }

bool fileFreeForWriting(const char* path) {
  // No sharing: any other opener (the running program, a scanner) refuses it.
  // OPEN_EXISTING, no truncation: the probe leaves the file as it is.
  HANDLE handle = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  CloseHandle(handle);
  return true;
}

bool fileWritable(const char* path) {
  // Shared with every other opener, as a game file is written; OPEN_EXISTING,
  // no truncation: the probe leaves the file as it is. A directory cannot be
  // opened without FILE_FLAG_BACKUP_SEMANTICS and so is not writable.
  HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  CloseHandle(handle);
  return true;
}

std::FILE* createNewFile(const char* path) {
  // CREATE_NEW fails on anything already there; FILE_FLAG_OPEN_REPARSE_POINT
  // keeps a link from being followed should one appear at the last moment.
  HANDLE handle =
      CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
  return file;
}

bool setFileSize(const char* path, std::int64_t size) {
  if (size < 0) return false;
  HANDLE handle =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // Sparse where NTFS allows; elsewhere the end of file moves all the same.
  DWORD returned = 0;
  DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = size;
  const bool ok = SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(handle) != 0;
  CloseHandle(handle);
  return ok;
}

bool flushFileToDisk(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

bool replaceFileDurably(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace platform
