/*
 * Lists the files below a directory by recursion. listTree starts with an empty listing and an
 * empty chain of directories. The levels append to that one listing and pass the chain down, each
 * adding its identity, where known, before its entries and removing it after them.
 */
#include "builder/source_tree.h"

#include "platform/directory_search.h"

namespace builder {

namespace {

// One directory level of the walk; `inside` holds the directories from the
// top down to this one.
void walkDirectory(const std::string& source, const std::string& relative, TreeEntries entries,
                   std::vector<platform::DirectoryIdentity>& inside, TreeListing& listing) {
  const std::string directory = relative.empty() ? source : source + relative + "/";
  platform::DirectoryIdentity identity;
  const bool known = platform::directoryIdentity(directory, identity);
  // Only the directories above are compared, so one reached through two sibling links is listed
  // under both names.
  if (known) {
    for (const platform::DirectoryIdentity& outer : inside) {
      if (outer == identity) return;  // a link back up the tree
    }
    inside.push_back(identity);
  }
  std::vector<platform::DirectoryEntry> found;
  // A failed search only marks the listing; whatever is in found is still walked.
  if (!platform::listDirectory(directory, found)) listing.complete = false;
  for (const platform::DirectoryEntry& entry : found) {
    if (entry.hiddenOrSystem) continue;
    const std::string name = relative.empty() ? entry.name : relative + "/" + entry.name;
    // The dot rule below applies to directories alone, so a release can still take a file named
    // ".cfg".
    if (!entry.isDirectory) {
      listing.files.push_back(TreeFile{name, entry.size});
    } else if (entry.name != "." && entry.name != ".." &&
               (entries == TreeEntries::all || entry.name.front() != '.')) {
      walkDirectory(source, name, entries, inside, listing);
    }
  }
  if (known) inside.pop_back();
}

}  // namespace

TreeListing listTree(const std::string& source, const std::string& relative, TreeEntries entries) {
  TreeListing listing;
  std::vector<platform::DirectoryIdentity> inside;
  walkDirectory(source, relative, entries, inside, listing);
  return listing;
}

}  // namespace builder
