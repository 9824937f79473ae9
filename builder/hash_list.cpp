#include "builder/hash_list.h"

#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

#include "archive/scramble.h"
#include "builder/source_tree.h"
#include "crypto/sha256.h"
#include "engine/game_files.h"
#include "platform/files.h"
#include "platform/process.h"
#include "wm3/command_line.h"

namespace builder {

namespace {

constexpr std::size_t kHashLineLength = 2047;

// A name the tokenizer would cut (at a blank) or strip (a leading quote) goes
// into quotes; its first and last characters are dropped again on reading.
bool needsQuotes(const std::string& name) {
  return name.find(' ') != std::string::npos || (!name.empty() && name.front() == '"');
}

}  // namespace

std::optional<crypto::DigestArea> installedFileDigest(const std::string& name, const std::string& path,
                                                      std::uint64_t* size,
                                                      const archive::InstallPatterns& patterns) {
  const platform::FileStatus status = platform::fileStatus(path.c_str());
  if (!status.exists || status.isDirectory || status.size < 0) return std::nullopt;
  if (size != nullptr) *size = static_cast<std::uint64_t>(status.size);
  std::FILE* file = platform::openFile(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  // Read in pieces: a game file may be larger than this process can hold
  // (4 GiB and more, or a 32-bit address space). The whole size must arrive.
  constexpr std::size_t kPiece = std::size_t{1} << 20;  // a multiple of 4, for the scrambler
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kPiece]);
  const bool plain = archive::installedFormOf(patterns, name).plain;
  archive::Scrambler scrambler(name);
  crypto::Sha256 sha;
  std::uint64_t left = static_cast<std::uint64_t>(status.size);
  while (left > 0) {
    const std::size_t want = left < kPiece ? static_cast<std::size_t>(left) : kPiece;
    const std::size_t got = std::fread(buffer.get(), 1, want, file);
    if (got != want) break;
    if (!plain) scrambler.apply(buffer.get(), got);
    sha.update(buffer.get(), got);
    left -= got;
  }
  std::fclose(file);
  if (left != 0) return std::nullopt;
  crypto::DigestArea digest{};
  sha.finish(digest.data());
  return digest;
}

void addFileRecord(FileList& list, const std::string& digest, const std::string& name, bool changed,
                   std::uint64_t size) {
  if (!list.names.insert(name).second) return;
  list.records.push_back(FileRecord{digest, name, changed && !list.initialBuild, size});
  if (list.recordAdded) list.recordAdded(size);
}

bool readHashList(const std::string& path, std::vector<HashListEntry>& entries, Reports& errors) {
  entries.clear();
  std::FILE* file = platform::openFile(path.c_str(), "rb");
  if (file == nullptr) return false;
  char line[kHashLineLength + 1];
  for (int number = 1; std::fgets(line, sizeof line, file) != nullptr; ++number) {
    char* position = nullptr;
    const char* digest = Wm3::nextToken(line, " \r\n", &position);
    if (digest == nullptr) {
      add(errors, app::Status::kBuildNoHash, {path, std::to_string(number)});
      break;
    }
    const char* name = Wm3::nextToken(nullptr, " \r\n", &position);
    if (name == nullptr) {
      add(errors, app::Status::kBuildNoFileName, {path, std::to_string(number)});
      break;
    }
    if (!engine::isSafeGamePath(name)) {
      add(errors, app::Status::kBuildUnsafeListedName, {name, path, std::to_string(number)});
      break;
    }
    entries.push_back({digest, name});
  }
  std::fclose(file);
  return true;
}

void readOldHashes(const std::string& path, const std::string& source, FileList& list, Reports& errors) {
  list.initialBuild = path.empty();
  std::vector<HashListEntry> entries;
  if (!readHashList(path, entries, errors)) return;
  for (const HashListEntry& entry : entries) {
    std::uint64_t size = 0;
    const std::string now =
        crypto::digestToHex(installedFileDigest(entry.name, source + entry.name, &size, list.patterns));
    if (now.size() > 1) addFileRecord(list, now, entry.name, now != entry.digest, size);
  }
}

int walkSourceTree(const std::string& source, const std::string& relative, FileList& list) {
  const TreeListing listing = listTree(source, relative);
  for (const TreeFile& file : listing.files) {
    if (list.names.count(file.name) != 0) continue;  // listed by the old hash list, digested there
    const std::string digest =
        crypto::digestToHex(installedFileDigest(file.name, source + file.name, nullptr, list.patterns));
    addFileRecord(list, digest, file.name, true, file.size);
  }
  return listing.complete ? 0 : -1;
}

void countSourceTree(const std::string& source, const std::string& relative, std::uint64_t& files,
                     std::uint64_t& bytes) {
  for (const TreeFile& file : listTree(source, relative).files) {
    ++files;
    bytes += file.size;
  }
}

bool writeNewHashes(const std::string& path, const FileList& list, Reports& errors) {
  std::FILE* file = platform::openFile(path.c_str(), "wb");
  if (file == nullptr) {
    add(errors, app::Status::kBuildNewHashesUnwritable, {path});
    return false;
  }
  std::string text;
  for (const FileRecord& record : list.records) {
    text += record.digest;
    text += needsQuotes(record.name) ? " \"" + record.name + "\"\r\n" : " " + record.name + "\r\n";
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) {
    add(errors, app::Status::kBuildNewHashesUnwritable, {path});
    return false;
  }
  return true;
}

void printFileDigests(const std::vector<std::string>& paths) {
  for (const std::string& argument : paths) {
    const std::string sha = crypto::digestToHex(crypto::sha256OfFile(argument.c_str()));
    const std::string md5 = crypto::md5HexOfFile(argument.c_str());
    platform::writeStandardOutput(argument + " " + sha + "\n" + argument + " " + md5 + "\n");
  }
}

}  // namespace builder
