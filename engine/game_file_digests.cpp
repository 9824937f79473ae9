/*
 * Hashes the paths not yet in the map as one batch and answers lookups from that map, so digestAll
 * must come before find.
 */
#include "engine/game_file_digests.h"

#include <unordered_set>

namespace engine {

void GameFileDigests::digestAll(const std::vector<std::string>& paths) {
  std::vector<std::string> unread;
  std::unordered_set<std::string> listed;
  for (const std::string& path : paths) {
    // `listed` drops repeats within this call, which known_ cannot catch until the batch is
    // stored.
    if (known_.count(path) == 0 && listed.insert(path).second) unread.push_back(path);
  }
  const std::vector<crypto::FileSha256> results = crypto::sha256OfFiles(unread);
  // Results are matched to paths by index.
  for (std::size_t i = 0; i < unread.size(); ++i) known_.emplace(std::move(unread[i]), results[i]);
}

const crypto::FileSha256* GameFileDigests::find(const std::string& path) const {
  const auto found = known_.find(path);
  return found == known_.end() ? nullptr : &found->second;
}

}  // namespace engine
