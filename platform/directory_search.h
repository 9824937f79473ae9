// Directory search: the entries of one directory in the order the system
// returns them, and the identity of a directory (to notice a walk that comes
// back to a directory it is already inside).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;
  // Windows: the hidden or the system attribute. POSIX has neither; there an
  // entry that is neither a regular file nor a directory once symbolic links
  // are followed (a socket, a FIFO, a device, a dangling link) counts as a
  // system entry. A name beginning with "." is not hidden by itself.
  bool hiddenOrSystem = false;
  std::uint64_t size = 0;  // bytes, for a file
};

// Lists the directory (a path ending in a separator, or empty for the working
// directory), "." and ".." included where the system reports them, without
// sorting. False when the search cannot start or ends on an error; the
// entries found until then stay in `entries`.
bool listDirectory(const std::string& directory, std::vector<DirectoryEntry>& entries);

// Identifies the directory a path leads to, after symbolic links and
// junctions. False when the path cannot be queried.
struct DirectoryIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const DirectoryIdentity&) const = default;
};
bool directoryIdentity(const std::string& path, DirectoryIdentity& identity);

}  // namespace platform
