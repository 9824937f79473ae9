// Helpers for the release builder tests: source trees, release options, and
// the pieces of a written release read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include "support/test_platform.h"

namespace testing_support {

struct TreeFile {
  std::string name;     // relative path, "/" between directories
  std::string content;  // plain content
};

// Writes the files below `root` (which ends in "/"), creating directories.
void writeTree(const std::string& root, const std::vector<TreeFile>& files);

// Bytes that bzip2 cannot shrink, the same for the same seed.
std::string randomBytes(std::size_t size, std::uint32_t seed);

// Release options, each a path relative to the working directory.
struct ReleaseSetup {
  std::string oldVersion = "old_version.txt";
  std::string oldHashes;  // empty: a first release
  std::string newVersion = "new_version.txt";
  std::string newHashes = "new_hashes.txt";
  std::string source = "src/";
  std::string target = "out/";
  std::string tag = "R";
  std::string url = "127.0.0.1:80/area";
};
// Clears errorText and the options, then sets the release values.
void setReleaseOptions(const ReleaseSetup& setup);

// The first two lines of a version file, as a publisher's template holds them.
std::string versionTemplate();

// One packet block of a version file.
struct VersionBlock {
  std::string digest, url, size;
  std::vector<std::string> files;
};
// A version file split at CR LF: lines 0 to 4 and the blocks from line 5.
struct VersionText {
  std::vector<std::string> header;
  std::vector<VersionBlock> blocks;
};
VersionText splitVersionText(const std::string& text);

// The members of a stored archive file (descrambled with its file name,
// decompressed and split): name and plain content. Empty when it is no
// archive.
std::vector<TreeFile> readStoredArchive(const std::string& path);

}  // namespace testing_support

namespace testing_support {

// A program path from the build as this test program can start it: under
// wine a Unix path is reached through the drive Z:.
std::string startablePath(const std::string& buildPath);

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
