#include "builder/archive_writer.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "archive/bzip2_writer.h"
#include "formats/packet_archive.h"
#include "platform/files.h"

namespace builder {

namespace {

constexpr std::size_t kCopyChunk = 4096;
constexpr int kBlockSize = 9;

// Appends the whole file to `out` in chunks; false with the message reported,
// also when the file no longer holds the `expected` bytes that the directory
// was laid out for (it changed while the release was built).
bool copyMember(const std::string& path, std::uint64_t expected, std::vector<unsigned char>& out,
                Reports& errors) {
  std::FILE* file = platform::openFile(path.c_str(), "rb");
  if (file == nullptr) {
    add(errors, app::Status::kBuildMemberUnopenable, {path});
    return false;
  }
  unsigned char chunk[kCopyChunk];
  const std::size_t start = out.size();
  bool ok = true;
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
    out.insert(out.end(), chunk, chunk + got);
    if (got < sizeof chunk) {
      if (std::ferror(file)) {
        add(errors, app::Status::kBuildMemberUnreadable, {path});
        ok = false;
      }
      break;
    }
  }
  std::fclose(file);
  if (ok && out.size() - start != expected) {
    add(errors, app::Status::kBuildMemberChanged, {path});
    ok = false;
  }
  return ok;
}

// The stored archive: its scrambling key (also its file name), its path and
// the open file.
struct StoredArchive {
  std::string key;
  std::string path;
  std::FILE* file = nullptr;
};

// Opens (and empties) the stored archive first, so that an unwritable target
// fails before any member is read; the stored archive is written through it
// at the end. `file` is null when it could not be opened (reported).
StoredArchive openStored(const ReleaseRequest& request, const std::string& name, Reports& errors) {
  StoredArchive target;
  target.key = request.tag + "_" + name;
  target.path = request.target + target.key;
  target.file = platform::openFile(target.path.c_str(), "wb");
  if (target.file == nullptr) add(errors, app::Status::kBuildArchiveUnwritable, {target.path});
  return target;
}

// A piece compressed alone into its blocks, on the calling thread; false with
// the message reported when libbz2 fails.
bool compressBlocks(const std::vector<unsigned char>& plain, archive::Bzip2Blocks& blocks,
                    const std::string& archivePath, Reports& errors) {
  archive::Bzip2Writer::Options options;
  options.blockSize = kBlockSize;
  options.threads = 1;
  const int result = archive::bzip2CompressBlocks(plain.data(), plain.size(), blocks, options);
  if (result == BZ_OK) return true;
  add(errors, app::Status::kBuildCompressionFailed, {archivePath, std::to_string(result)});
  return false;
}

// Appends the directory of the records, laid out from their recorded sizes,
// to `plain` (formats::writeArchiveDirectory); false with the message
// reported when a name or the offsets do not fit the format.
bool putDirectory(const std::vector<FileRecord>& files, const std::string& archivePath,
                  std::vector<unsigned char>& plain, Reports& errors) {
  std::vector<formats::DirectoryEntry> entries;
  entries.reserve(files.size());
  for (const FileRecord& record : files) entries.push_back({record.name, record.size});
  formats::DirectoryFault fault = formats::DirectoryFault::None;
  std::size_t at = 0;
  if (formats::writeArchiveDirectory(entries, plain, fault, at)) return true;
  if (fault == formats::DirectoryFault::NameTooLong) {
    add(errors, app::Status::kBuildMemberNameTooLong, {entries[at].name});
  } else {
    add(errors, app::Status::kBuildPacketTooLarge, {archivePath, entries[at].name});
  }
  return false;
}

// What libbz2's one-call compressor could not take: a plain archive whose
// bound for the compressed size passes 32 bits.
bool tooLargeToCompress(std::uint64_t plainSize, const std::string& archivePath, Reports& errors) {
  if (plainSize <= std::numeric_limits<std::uint32_t>::max() - 600u - plainSize / 100) return false;
  add(errors, app::Status::kBuildCompressionFailed, {archivePath, "-3"});
  return true;
}

// `stored` holds room for the plain size, then the stream: seals it
// (formats::sealArchive) and writes it through the target's file, which it
// closes. Returns the stored size, or 0 with the message reported.
std::size_t storeArchive(const StoredArchive& target, std::uint64_t plainSize,
                         std::vector<unsigned char>& stored, Reports& errors) {
  formats::sealArchive(target.key, static_cast<std::uint32_t>(plainSize), stored.data(), stored.size());
  const std::size_t written = std::fwrite(stored.data(), 1, stored.size(), target.file);
  const bool closed = std::fclose(target.file) == 0;
  if (written != stored.size() || !closed) {
    add(errors, app::Status::kBuildScrambledUnwritable, {target.path});
    return 0;
  }
  return written;
}

}  // namespace

std::size_t writeArchive(const ReleaseRequest& request, const std::string& name,
                         const std::vector<FileRecord>& files, Reports& errors,
                         const CompressedSink& compressed) {
  const StoredArchive target = openStored(request, name, errors);
  if (target.file == nullptr) return 0;
  const std::string& archivePath = target.path;

  // Plain archive in memory: the directory from the recorded sizes, then the
  // members as they are read.
  std::vector<unsigned char> plain;
  bool ok = putDirectory(files, archivePath, plain, errors);
  const std::size_t directorySize = plain.size();
  if (ok) {
    for (const FileRecord& record : files) {
      if (!copyMember(request.source + record.name, record.size, plain, errors)) {
        ok = false;
        break;
      }
    }
  }
  if (ok && tooLargeToCompress(plain.size(), archivePath, errors)) ok = false;
  if (!ok) {
    std::fclose(target.file);
    return 0;
  }

  const auto plainSize = static_cast<unsigned int>(plain.size());
  std::vector<unsigned char> stored(formats::kPlainSizeBytes);
  stored.reserve(formats::kPlainSizeBytes + std::size_t(plainSize) + plainSize / 100 + 600);
  // Plain bytes compressed -> members taken whole and their bytes.
  std::size_t membersTaken = 0;
  std::uint64_t membersEnd = directorySize;
  std::function<void(std::uint64_t)> taken;
  if (compressed) {
    taken = [&](std::uint64_t plainTaken) {
      while (membersTaken < files.size() && membersEnd + files[membersTaken].size <= plainTaken) {
        membersEnd += files[membersTaken++].size;
      }
      compressed(membersTaken, plainTaken > directorySize ? plainTaken - directorySize : 0);
    };
  }
  // The blocks on every processor; the stream is the one BZ2_bzCompress gives.
  archive::Bzip2Writer::Options options;
  options.blockSize = kBlockSize;
  const int result = archive::bzip2Compress(plain.data(), plain.size(), stored, options, taken);
  if (result != BZ_OK) {
    std::fclose(target.file);
    add(errors, app::Status::kBuildCompressionFailed, {archivePath, std::to_string(result)});
    return 0;
  }
  std::vector<unsigned char>().swap(plain);
  return storeArchive(target, plainSize, stored, errors);
}

std::size_t writeSplicedArchive(const ReleaseRequest& request, const std::string& name,
                                const std::vector<FileRecord>& files, const std::vector<KeptMember>& members,
                                Reports& errors, const CompressedSink& compressed) {
  const StoredArchive target = openStored(request, name, errors);
  if (target.file == nullptr) return 0;
  const std::string& archivePath = target.path;

  std::vector<unsigned char> directory;
  bool ok = members.size() == files.size() && putDirectory(files, archivePath, directory, errors);
  const std::size_t directorySize = directory.size();
  // The members' blocks: kept ones as they are, the others compressed here
  // from the file as read now (which reports what keeps it from being read).
  std::vector<archive::Bzip2Blocks> readHere(files.size());
  std::uint64_t plainSize = directorySize;
  std::uint64_t storedBytes = 0;
  for (std::size_t i = 0; ok && i < files.size(); ++i) {
    const std::string path = request.source + files[i].name;
    const KeptMember& member = members[i];
    if (member.kept) {
      // Compressed from the file as it was when measured: it must still be
      // the file the directory was laid out for.
      if (member.blocks.plainSize != files[i].size || member.fileLength != files[i].size) {
        add(errors, app::Status::kBuildMemberChanged, {path});
        ok = false;
      }
      storedBytes += member.blocks.bits.size();
    } else {
      std::vector<unsigned char> plain;
      ok = copyMember(path, files[i].size, plain, errors) &&
           compressBlocks(plain, readHere[i], archivePath, errors);
      storedBytes += readHere[i].bits.size();
    }
    plainSize += files[i].size;
  }
  if (ok && tooLargeToCompress(plainSize, archivePath, errors)) ok = false;
  archive::Bzip2Blocks directoryBlocks;
  if (ok) ok = compressBlocks(directory, directoryBlocks, archivePath, errors);
  if (!ok) {
    std::fclose(target.file);
    return 0;
  }

  // One stream: the directory's blocks, then each member's in order.
  std::vector<unsigned char> stored(formats::kPlainSizeBytes);
  stored.reserve(formats::kPlainSizeBytes + 4 + directoryBlocks.bits.size() +
                 static_cast<std::size_t>(storedBytes) + 10 + 1);
  archive::Bzip2Splicer splicer(stored, kBlockSize);
  splicer.add(directoryBlocks);
  std::uint64_t membersBytes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    splicer.add(members[i].kept ? members[i].blocks : readHere[i]);
    membersBytes += files[i].size;
    if (compressed) compressed(i + 1, membersBytes);
  }
  splicer.finish();
  return storeArchive(target, plainSize, stored, errors);
}

}  // namespace builder
