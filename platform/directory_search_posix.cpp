/*
 * Lists a directory by reading its names and querying each one, and identifies a directory by
 * device and inode numbers.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/directory_search.h"

namespace platform {

bool listDirectory(const std::string& directory, std::vector<DirectoryEntry>& entries) {
  // Entry names are appended directly to this base, so an empty path becomes "./" and not "".
  const std::string base = directory.empty() ? std::string("./") : directory;
  DIR* dir = ::opendir(base.c_str());
  if (dir == nullptr) return false;
  bool ok = true;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart, and the
    // calls in the loop body may have set it.
    errno = 0;
    const dirent* found = ::readdir(dir);
    if (found == nullptr) {
      ok = errno == 0;
      break;
    }
    DirectoryEntry entry;
    entry.name = found->d_name;
    struct stat st {};
    if (::stat((base + entry.name).c_str(), &st) != 0) {
      entry.hiddenOrSystem = true;  // dangling link, or gone meanwhile
    } else if (S_ISDIR(st.st_mode)) {
      entry.isDirectory = true;
    } else if (S_ISREG(st.st_mode)) {
      entry.size = static_cast<std::uint64_t>(st.st_size);
    } else {
      entry.hiddenOrSystem = true;
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  return ok;
}

bool directoryIdentity(const std::string& path, DirectoryIdentity& identity) {
  struct stat st {};
  if (::stat(path.empty() ? "." : path.c_str(), &st) != 0) return false;
  // Inode numbers are unique only within one file system, so the device number belongs to the
  // identity.
  identity.volume = static_cast<std::uint64_t>(st.st_dev);
  identity.index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

}  // namespace platform
