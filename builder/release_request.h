// What a publisher asks the release builder for: the previous release's
// version file and hash list, where the new hash list and version text go,
// the new game tree, where the packet archives go, the release's tag and the
// URL the packets will be fetched from.
#pragma once
#include <string>

namespace builder {

struct ReleaseRequest {
  std::string oldVersion;  // plain text of the previous version file
  std::string oldHashes;   // previous hash list; empty for a first release
  std::string newVersion;
  std::string newHashes;
  std::string source;  // the new game tree, ending in a separator
  std::string target;  // directory of the archives, ending in a separator
  std::string tag;     // prefix of this release's archive names
  std::string url;     // where the archives will be served, without a trailing "/"
};

}  // namespace builder
