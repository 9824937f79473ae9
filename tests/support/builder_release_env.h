// Helpers for the release builder tests: source trees, release requests, and
// the pieces of a written release read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/release_request.h"
#include "support/built_programs.h"
#include "support/random_bytes.h"  // the trees' random files
#include "support/test_platform.h"

namespace testing_support {

struct TreeFile {
  std::string name;     // relative path, "/" between directories
  std::string content;  // plain content
};

// Writes the files below `root` (which ends in "/"), creating directories.
void writeTree(const std::string& root, const std::vector<TreeFile>& files);

// A release request with every path relative to the working directory, or
// below dir (which then ends in "/"): a first release (no old hash list) of
// src/ into out/, tag "R".
builder::ReleaseRequest releaseRequest(const std::string& dir = std::string());

// The first two lines of a version file, as a publisher's template holds them.
std::string versionTemplate();

// One packet block of a version file.
struct VersionBlock {
  std::string digest, url, size;
  std::string archiveDigest;  // the stored archive's SHA-256 (fourth token), if written
  std::vector<std::string> files;
};
// A version file split at CR LF: lines 0 to 4 and the blocks from line 5.
struct VersionText {
  std::vector<std::string> header;
  std::vector<VersionBlock> blocks;
};
VersionText splitVersionText(const std::string& text);

// The lines of a text at CR LF; a text ending in CR LF has an empty last line.
std::vector<std::string> crlfLines(const std::string& text);

// Independent digests for the expectations. The installed form of a game
// file is computed without the scrambler: an ".exe" or ".dll" (in any case)
// keeps its content; another name needs a keystream in kPublishedKeystreams at least as
// long as its content (the empty content is its own installed form).
// A name without one is a failure of the test itself.
struct PublishedKeystream {
  const char* key;
  const char* stream;  // hex
};
// Keystreams computed by an independent implementation of the scrambler's
// generator (the scrambler's own tests check it against the same values).
inline constexpr PublishedKeystream kPublishedKeystreams[] = {
    {"data/maps/a.dat", "996a555ea8a7149c457986"},
};
std::string oracleInstalledForm(const std::string& name, const std::string& content);

// SHA-256 of the bytes by "openssl dgst -sha256", lowercase hex; empty where
// openssl cannot be run (see opensslAvailable).
std::string oracleSha256(const std::string& bytes);

// The XOR of hex digests of equal length, lowercase hex; all zeros (64
// digits) for none.
std::string xorOfHexDigests(const std::vector<std::string>& digests);

// The members of a stored archive file (descrambled with its file name,
// decompressed and split): name and plain content. Empty when it is no
// archive.
std::vector<TreeFile> readStoredArchive(const std::string& path);

}  // namespace testing_support

namespace testing_support {

// Runs a program to its end (at most two minutes) with its standard output
// and error collected.
struct ProgramRun {
  bool started = false;
  bool ended = false;
  int exitCode = -1;
  std::string output;
};
ProgramRun runProgram(const std::vector<std::string>& words);

}  // namespace testing_support
