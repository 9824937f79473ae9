#include "builder/archive_writer.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>

#include "archive/archive_reader.h"
#include "archive/scramble.h"
#include "platform/files.h"

namespace builder {

namespace {

constexpr std::size_t kCopyChunk = 4096;
constexpr std::size_t kCompressChunk = 1 << 20;  // input per compressor call, for progress
constexpr std::size_t kEntryOverhead = 5;        // offset and terminator
constexpr int kBlockSize = 9;
constexpr int kWorkFactor = 30;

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

// Compresses `plain` into `out` (room for *outLength bytes; the length used
// comes back there) as one bzip2 stream, fed in pieces: the same stream, and
// result codes, as one buffer-to-buffer call. After each piece `taken` hears
// how many plain bytes the compressor has taken in.
int compressStream(const std::vector<unsigned char>& plain, unsigned char* out, unsigned int* outLength,
                   const std::function<void(std::size_t)>& taken) {
  bz_stream stream{};
  int result = BZ2_bzCompressInit(&stream, kBlockSize, 0, kWorkFactor);
  if (result != BZ_OK) return result;
  std::size_t fed = 0;
  stream.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(plain.data()));
  stream.next_out = reinterpret_cast<char*>(out);
  stream.avail_out = *outLength;
  for (;;) {
    if (stream.avail_in == 0 && fed < plain.size()) {
      const std::size_t piece = std::min(kCompressChunk, plain.size() - fed);
      stream.avail_in = static_cast<unsigned int>(piece);
      fed += piece;
    }
    result = BZ2_bzCompress(&stream, fed == plain.size() ? BZ_FINISH : BZ_RUN);
    if (taken) taken(fed - stream.avail_in);
    if (result == BZ_STREAM_END) break;
    if (result != BZ_RUN_OK && result != BZ_FINISH_OK) break;
    if (stream.avail_out == 0) {
      result = BZ_OUTBUFF_FULL;
      break;
    }
  }
  if (result == BZ_STREAM_END) {
    *outLength -= stream.avail_out;
    result = BZ_OK;
  }
  BZ2_bzCompressEnd(&stream);
  return result;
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
  unsigned int compressedSize = plainSize + plainSize / 100 + 600;
  std::vector<unsigned char> stored(4 + std::size_t(compressedSize));
  // Plain bytes taken in -> members taken whole and their bytes.
  std::size_t membersTaken = 0;
  std::uint64_t membersEnd = directorySize;
  std::function<void(std::size_t)> taken;
  if (compressed) {
    taken = [&](std::size_t plainTaken) {
      while (membersTaken < files.size() && membersEnd + files[membersTaken].size <= plainTaken) {
        membersEnd += files[membersTaken++].size;
      }
      compressed(membersTaken, plainTaken > directorySize ? plainTaken - directorySize : 0);
    };
  }
  const int result = compressStream(plain, stored.data() + 4, &compressedSize, taken);
  if (result != BZ_OK) {
    std::fclose(storedFile);
    add(errors, app::Status::kBuildCompressionFailed, {archivePath, std::to_string(result)});
    return 0;
  }
  std::vector<unsigned char>().swap(plain);
  stored.resize(4 + std::size_t(compressedSize));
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
