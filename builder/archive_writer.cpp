#include "builder/archive_writer.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>

#include "archive/archive_reader.h"
#include "archive/bzip2_writer.h"
#include "archive/scramble.h"
#include "platform/files.h"

namespace builder {

namespace {

constexpr std::size_t kCopyChunk = 4096;
constexpr std::size_t kEntryOverhead = 5;  // offset and terminator
constexpr int kBlockSize = 9;

void putUint32(std::vector<unsigned char>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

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

}  // namespace

std::size_t writeArchive(const ReleaseRequest& request, const std::string& name,
                         const std::vector<FileRecord>& files, Reports& errors,
                         const CompressedSink& compressed) {
  const std::string key = request.tag + "_" + name;
  const std::string archivePath = request.target + key;

  // Opened (and emptied) first, so that an unwritable target fails before any
  // member is read; the stored archive is written through it at the end.
  std::FILE* storedFile = platform::openFile(archivePath.c_str(), "wb");
  if (storedFile == nullptr) {
    add(errors, app::Status::kBuildArchiveUnwritable, {archivePath});
    return 0;
  }

  // Plain archive in memory: the directory from the recorded sizes, then the
  // members as they are read.
  std::size_t directorySize = kEntryOverhead;
  for (const FileRecord& record : files) directorySize += record.name.size() + kEntryOverhead;
  std::vector<unsigned char> plain;
  plain.reserve(directorySize);
  std::uint64_t offset = directorySize;
  bool ok = true;
  for (const FileRecord& record : files) {
    if (record.name.size() > archive::kMaxMemberNameLength) {
      add(errors, app::Status::kBuildMemberNameTooLong, {record.name});
      ok = false;
      break;
    }
    putUint32(plain, static_cast<std::uint32_t>(offset));
    plain.insert(plain.end(), record.name.begin(), record.name.end());
    plain.push_back(0);
    offset += record.size;
    // The format's offsets and plain size are 32 bits; sum in 64 bits and
    // stop before anything wraps.
    if (offset > std::numeric_limits<std::uint32_t>::max()) {
      add(errors, app::Status::kBuildPacketTooLarge, {archivePath, record.name});
      ok = false;
      break;
    }
  }
  if (ok) {
    putUint32(plain, 0);
    plain.push_back(0);
    for (const FileRecord& record : files) {
      if (!copyMember(request.source + record.name, record.size, plain, errors)) {
        ok = false;
        break;
      }
    }
  }
  if (ok && plain.size() > std::numeric_limits<std::uint32_t>::max() - 600u - plain.size() / 100) {
    add(errors, app::Status::kBuildCompressionFailed, {archivePath, "-3"});
    ok = false;
  }
  if (!ok) {
    std::fclose(storedFile);
    return 0;
  }

  const auto plainSize = static_cast<unsigned int>(plain.size());
  std::vector<unsigned char> stored(4);
  stored.reserve(4 + std::size_t(plainSize) + plainSize / 100 + 600);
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
    std::fclose(storedFile);
    add(errors, app::Status::kBuildCompressionFailed, {archivePath, std::to_string(result)});
    return 0;
  }
  std::vector<unsigned char>().swap(plain);
  for (int i = 0; i < 4; ++i) stored[std::size_t(i)] = static_cast<unsigned char>(plainSize >> (8 * i));
  archive::scrambleBuffer(key, stored.data(), stored.size());

  const std::size_t written = std::fwrite(stored.data(), 1, stored.size(), storedFile);
  const bool closed = std::fclose(storedFile) == 0;
  if (written != stored.size() || !closed) {
    add(errors, app::Status::kBuildScrambledUnwritable, {archivePath});
    return 0;
  }
  return written;
}

}  // namespace builder
