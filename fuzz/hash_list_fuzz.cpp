// The previous release's hash list as the release builder reads it. The list
// is written to a scratch file; the source tree is a small fixed tree in the
// scratch directory. Checks: no name is listed twice, and a list written from
// the records reads back to the same records, none of them changed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "builder/hash_list.h"
#include "fuzz_support.h"

namespace {

using fuzzsupport::check;
using fuzzsupport::writeFile;

const std::string& sourceTree() {
  static const std::string tree = fuzzsupport::makeScratchTree("tree", {"data"},
                                                               {{"readme.txt", "alpha\n"},
                                                                {"game.exe", "MZ"},
                                                                {"data/level 1.bin", std::string(300, 'x')},
                                                                {"data/empty.dat", ""}});
  return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The list is the publisher's own file; a name that climbs out of the tree
  // only makes the run digest files of this machine.
  if (text.find("..") != std::string::npos) return 0;
  const std::string& source = sourceTree();
  const std::string listPath = fuzzsupport::scratchDirectory() + "old_hashes.txt";
  const std::string newPath = fuzzsupport::scratchDirectory() + "new_hashes.txt";
  writeFile(listPath, text);

  builder::FileList list;
  builder::Reports errors;
  builder::readOldHashes(listPath, source, list, errors);
  check(!list.initialBuild);
  check(list.records.size() == list.names.size());

  builder::Reports writeErrors;
  check(builder::writeNewHashes(newPath, list, writeErrors));
  builder::FileList again;
  builder::Reports againErrors;
  builder::readOldHashes(newPath, source, again, againErrors);
  check(againErrors.empty());
  check(again.records.size() == list.records.size());
  for (std::size_t i = 0; i < list.records.size(); ++i) {
    check(again.records[i].name == list.records[i].name);
    check(again.records[i].digest == list.records[i].digest);
    check(!again.records[i].changed);
  }
  return 0;
}
