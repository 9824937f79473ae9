// Helpers shared by the fuzz targets: a failed check, a private scratch
// directory and files in it, and the stored form of packet archives built
// from plain bytes.
#pragma once
#include <bzlib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace fuzzsupport {

// A property the target checks: its failure ends the run as a finding.
inline void check(bool condition) {
  if (!condition) std::abort();
}

// Creates a fresh directory below TMPDIR (or /tmp) once per process and
// returns it with a trailing "/". Aborts when none can be made: a target that
// writes files must never fall back to the working directory of the run.
inline const std::string& scratchDirectory() {
  static const std::string directory = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/updater-fuzz-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (mkdtemp(buffer.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    return std::string(buffer.data()) + "/";
  }();
  return directory;
}

// Makes the scratch directory the working directory (game files are written
// relative to it).
inline void enterScratchDirectory() {
  if (chdir(scratchDirectory().c_str()) != 0) {
    std::perror("chdir");
    std::abort();
  }
}

// Writes a file whole; a failure is a fault of the run, reported by check.
inline void writeFile(const std::string& path, const std::string& content) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  check(file != nullptr);
  check(std::fwrite(content.data(), 1, content.size(), file) == content.size());
  check(std::fclose(file) == 0);
}

// Makes the directory <scratch>/<name>/ with these subdirectories (parents
// first) and files, and returns it with a trailing "/". For a target's fixed
// tree: call it once per process.
inline std::string makeScratchTree(const std::string& name, const std::vector<std::string>& directories,
                                   const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string root = scratchDirectory() + name + "/";
  mkdir(root.c_str(), 0700);
  for (const std::string& directory : directories) mkdir((root + directory).c_str(), 0700);
  for (const auto& [path, content] : files) writeFile(root + path, content);
  return root;
}

// The descrambled form of a packet archive: 4-byte little-endian plain size
// (`claimedSize`), then the bzip2 stream of `plain`.
inline std::vector<unsigned char> compressArchive(const unsigned char* plain, std::size_t size,
                                                  std::uint32_t claimedSize, int blockSize = 1) {
  unsigned int capacity = static_cast<unsigned int>(size + size / 100 + 600);
  std::vector<unsigned char> stored(4 + capacity);
  stored[0] = static_cast<unsigned char>(claimedSize);
  stored[1] = static_cast<unsigned char>(claimedSize >> 8);
  stored[2] = static_cast<unsigned char>(claimedSize >> 16);
  stored[3] = static_cast<unsigned char>(claimedSize >> 24);
  std::vector<char> source(plain, plain + size);
  source.push_back(0);  // bzip2 refuses a null source even for no bytes
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(stored.data() + 4), &capacity, source.data(),
                               static_cast<unsigned int>(size), blockSize, 0, 0) != BZ_OK) {
    std::abort();
  }
  stored.resize(4 + capacity);
  return stored;
}

}  // namespace fuzzsupport
