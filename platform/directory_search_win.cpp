/*
 * Lists a directory through a wildcard search, which delivers the attributes along with each name,
 * and identifies a directory by volume serial number and file index.
 */
#include <windows.h>

#include "platform/directory_search.h"

namespace platform {

bool listDirectory(const std::string& directory, std::vector<DirectoryEntry>& entries) {
  // "maps\" becomes "maps\*", and an empty path "*", which searches the working directory.
  const std::string pattern = directory + "*";
  WIN32_FIND_DATAA data;
  HANDLE search = FindFirstFileA(pattern.c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return false;
  do {
    DirectoryEntry entry;
    entry.name = data.cFileName;
    entry.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.hiddenOrSystem = (data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
    // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301 bytes.
    entry.size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entries.push_back(std::move(entry));
  } while (FindNextFileA(search, &data));
  // Read before FindClose, which could change the last error; any other code means the search
  // broke off early.
  const bool ok = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  return ok;
}

bool directoryIdentity(const std::string& path, DirectoryIdentity& identity) {
  // Access 0 is enough to query attributes, and FILE_FLAG_BACKUP_SEMANTICS is required to open a
  // directory.
  HANDLE handle = CreateFileA(path.empty() ? "." : path.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!ok) return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace platform
