// What a publisher asks the release builder for: the previous release's
// version file and hash list, where the new hash list and version text go,
// the new game tree, where the packet archives go, the release's tag and the
// URL the packets will be fetched from.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace builder {

// How far a release has come. The files and bytes of the release are known
// once its tree has been listed (before any file is read) and exact once
// every file has been digested; each file is then digested once (its
// installed form) and packed and compressed into one archive once. The done
// counts never go back; the totals may still move while the tree is digested.
struct ReleaseProgress {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t filesDigested = 0;
  std::uint64_t bytesDigested = 0;
  std::uint64_t filesCompressed = 0;
  std::uint64_t bytesCompressed = 0;
};

// Called on the builder's thread, often (after every file digested and every
// piece compressed): a sink that shows something keeps its own pace.
using ReleaseProgressSink = std::function<void(const ReleaseProgress&)>;

struct ReleaseRequest {
  std::string oldVersion;  // plain text of the previous version file
  std::string oldHashes;   // previous hash list; empty for a first release
  std::string newVersion;
  std::string newHashes;
  std::string source;  // the new game tree, ending in a separator
  std::string target;  // directory of the archives, ending in a separator
  std::string tag;     // prefix of this release's archive names
  std::string url;     // where the archives will be served, without a trailing "/"
  // "<edition>.<endowment>" the release is published for
  // (formats::Installation::forName), named by the binding record on line 4
  // of the version text (formats/version_binding.h); it must fit the record
  // (formats::fitsRecord).
  std::string forName;
  // When not empty, the UTC date ("YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SSZ")
  // after which updaters no longer take the version file as the newest.
  std::string expires;
  // Which files are installed plain beyond the name rule and which are
  // executable: ";"-separated pattern lists (archive/install_form.h). Every
  // digest of the release is of the form they give, and the binding record
  // carries them (`plain`, `exec`) for the updater. Empty: the name rule
  // alone, and no such field is written.
  std::string plainPatterns;
  std::string execPatterns;
  // Told how far the build has come; none: nothing is reported.
  ReleaseProgressSink progress;
};

}  // namespace builder
