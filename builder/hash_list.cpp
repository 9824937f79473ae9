/*
 * Digests the files of a release in their installed form and turns them into the new hash list.
 * readOldHashes has to run first: it sets initialBuild and records the files the previous list
 * names. walkSourceTree then adds the files not listed yet, and writeNewHashes writes the records
 * in that order. These steps share one FileList, whose name set keeps a file from being listed
 * twice.
 */
#include "builder/hash_list.h"

#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

#include "archive/scramble.h"
#include "builder/source_tree.h"
#include "crypto/sha256.h"
#include "formats/hash_list.h"
#include "platform/files.h"
#include "platform/process.h"

namespace builder {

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
    // A file of 2.5 MiB is read as 1048576, 1048576 and 524288 bytes; an empty file skips the loop
    // and gets the digest of no input.
    const std::size_t want = left < kPiece ? static_cast<std::size_t>(left) : kPiece;
    const std::size_t got = std::fread(buffer.get(), 1, want, file);
    // A short read, from an error or a file that shrank, leaves `left` above 0, so the function
    // returns none instead of the digest of a part.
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
  // Relies on initialBuild being set before the first record is added.
  list.records.push_back(FileRecord{digest, name, changed && !list.initialBuild, size});
  if (list.recordAdded) list.recordAdded(size);
}

void readOldHashes(const std::string& path, const std::string& source, FileList& list, Reports& errors) {
  list.initialBuild = path.empty();
  std::vector<formats::HashListEntry> entries;
  app::Report fault;
  const bool opened = formats::readHashList(path, entries, fault);
  // A fault alone does not end the function: if the list was opened, the entries that were read
  // are still processed.
  if (!fault.ok()) add(errors, fault);
  if (!opened) return;
  for (const formats::HashListEntry& entry : entries) {
    std::uint64_t size = 0;
    const std::string now =
        crypto::digestToHex(installedFileDigest(entry.name, source + entry.name, &size, list.patterns));
    // A file that is gone or unreadable has no digest, and its text is too short to pass this
    // test, so it drops out of the new list.
    if (now.size() > 1) addFileRecord(list, now, entry.name, now != entry.digest, size);
  }
}

int walkSourceTree(const std::string& source, const std::string& relative, FileList& list) {
  const TreeListing listing = listTree(source, relative);
  for (const TreeFile& file : listing.files) {
    if (list.names.count(file.name) != 0) continue;  // listed by the old hash list, digested there
    const std::string digest =
        crypto::digestToHex(installedFileDigest(file.name, source + file.name, nullptr, list.patterns));
    // A name the old list lacks counts as changed; addFileRecord clears that in a first release.
    addFileRecord(list, digest, file.name, true, file.size);
  }
  return listing.complete ? 0 : -1;
}

// Adds to the caller's counters without resetting them, and does not leave out names that a
// FileList already holds.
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
  for (const FileRecord& record : list.records) text += formats::hashListLine(record.digest, record.name);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose stands first so that the file is closed even after a short write; it also flushes, so
  // its failure means lost output.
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
