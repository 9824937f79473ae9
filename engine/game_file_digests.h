// The digests of the game files as read in one run. A walk back through older
// version files lists many files again; each is read once per run and its
// digest kept here for the rest of the run. Nothing of it is ever stored: the
// next run reads the disk again.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include "crypto/file_digests.h"

namespace engine {

// Thread contract: one thread (the one that steps the Updater). digestAll
// runs the reading on worker threads (crypto::sha256OfFiles) and has joined
// them before it returns; the map is touched by the calling thread only.
class GameFileDigests {
 public:
  // Reads and digests, on all cores, every path not read before in this run.
  void digestAll(const std::vector<std::string>& paths);
  // The result for a path given to digestAll; none for another path.
  const crypto::FileSha256* find(const std::string& path) const;
  // Files read so far in this run.
  std::size_t size() const { return known_.size(); }

 private:
  std::unordered_map<std::string, crypto::FileSha256> known_;
};

}  // namespace engine
