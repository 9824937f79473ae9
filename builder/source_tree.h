// The walk over a game tree: which files a release takes from it, or every
// file a game directory holds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace builder {

enum class TreeEntries {
  // What a release takes: directories whose names begin with "." are not
  // entered; hidden and system entries are skipped (Windows attributes;
  // elsewhere anything that is neither a file nor a directory once links are
  // followed).
  release,
  // Every file: only hidden and system entries are skipped.
  all,
};

struct TreeFile {
  std::string name;        // relative to the top, "/" between directories
  std::uint64_t size = 0;  // bytes, as the directory listing gives them
};

struct TreeListing {
  std::vector<TreeFile> files;  // depth first, in the order of the directory search
  bool complete = true;         // false when a directory could not be searched to its end
};

// The files below `source` (a path ending in a separator) + `relative` (empty
// or a directory name without separators at either end); nothing is read. A
// directory that the walk is already inside (through a link) is not entered
// again. REQUIRES: any thread.
TreeListing listTree(const std::string& source, const std::string& relative = std::string(),
                     TreeEntries entries = TreeEntries::release);

}  // namespace builder
