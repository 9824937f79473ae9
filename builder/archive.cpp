/*
 * Builds a packet archive from the files of a release and reads one back from memory. writeArchive
 * lays out a directory, appends the members, compresses both with bzip2, puts the plain size in
 * front and scrambles the whole with a key that is also the file name. readArchive takes bytes
 * already descrambled, unpacks them and checks the directory against the unpacked length;
 * extractArchive hands the members to a callback. Writing reports into the shared
 * shell::errorText, reading into the caller's string.
 */
#include "builder/archive.h"

#include <bzlib.h>

#include <cstdio>
#include <limits>
#include <new>

#include "builder/scramble.h"
#include "platform/files.h"
#include "shell/applog.h"
#include "shell/options.h"
#include "shell/state.h"
#include "shell/ui_texts.h"

namespace builder {

// No limit by default; readArchive refuses a larger declared size as a memory error before
// allocating.
std::size_t plainArchiveSizeLimit = std::numeric_limits<std::size_t>::max();

namespace {

constexpr std::size_t kCopyChunk = 4096;
constexpr std::size_t kEntryOverhead = 5;  // offset and terminator
constexpr int kBlockSize = 9;
constexpr int kWorkFactor = 30;

// Least significant byte first on every machine: 0x0102 becomes 02 01 00 00. getUint32 is the
// inverse.
void putUint32(std::vector<unsigned char>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

std::uint32_t getUint32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

void reportFileError(const char* before, const std::string& path, const char* after = "'") {
  shell::errorText += shell::widen(before);
  shell::errorText += shell::widen(path.c_str());
  shell::errorText += shell::widen(after);
}

// Appends the whole file to `out` in chunks; false with the message reported.
bool copyMember(const std::string& path, std::vector<unsigned char>& out) {
  std::FILE* file = platform::openFile(path.c_str(), "rb");
  if (file == nullptr) {
    reportFileError("File Error: could not open file '", path);
    return false;
  }
  unsigned char chunk[kCopyChunk];
  bool ok = true;
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file);
    out.insert(out.end(), chunk, chunk + got);
    // A short read means end of file or an error, and only ferror tells them apart. A file of
    // exactly 4096 bytes takes a second read that returns 0.
    if (got < sizeof chunk) {
      if (std::ferror(file)) {
        reportFileError("File Error: could not read from file '", path);
        ok = false;
      }
      break;
    }
  }
  std::fclose(file);
  return ok;
}

void appendDecimal(std::u16string& text, int value) { text += shell::widen(std::to_string(value).c_str()); }

}  // namespace

std::size_t writeArchive(const std::string& name, const std::vector<FileRecord>& files) {
  const shell::Options& options = shell::options;
  const std::string key = options.tag + "_" + name;
  const std::string archivePath = options.target + key;

  // Opened (and emptied) first, so that an unwritable target fails before any
  // member is read; the stored archive is written through it at the end.
  std::FILE* archive = platform::openFile(archivePath.c_str(), "wb");
  if (archive == nullptr) {
    reportFileError("File Error: could not write to archive '", archivePath);
    return 0;
  }

  // Plain archive in memory: the directory from the recorded sizes, then the
  // members as they are read.
  std::size_t directorySize = kEntryOverhead;
  // Each entry takes its name plus 4 offset bytes and a NUL. Names "a" and "bc" give 5 + 6 + 7 =
  // 18, which is also the offset of the first member.
  for (const FileRecord& record : files) directorySize += record.name.size() + kEntryOverhead;
  std::vector<unsigned char> plain;
  plain.reserve(directorySize);
  std::uint64_t offset = directorySize;
  bool ok = true;
  for (const FileRecord& record : files) {
    if (record.name.size() > kMaxMemberNameLength) {
      reportFileError("File Error: member name longer than 122 bytes '", record.name);
      ok = false;
      break;
    }
    putUint32(plain, static_cast<std::uint32_t>(offset));
    plain.insert(plain.end(), record.name.begin(), record.name.end());
    plain.push_back(0);
    offset += record.size;
  }
  if (ok) {
    // A zero offset with an empty name closes the directory. readArchive stops there and, on
    // seeing that 0 after the last real entry, lets its member run to the end.
    putUint32(plain, 0);
    plain.push_back(0);
    for (const FileRecord& record : files) {
      if (!copyMember(options.source + record.name, plain)) {
        ok = false;
        break;
      }
    }
  }
  // The output bound used below, n + n/100 + 600, must fit libbz2's 32-bit lengths; subtracting
  // from the maximum avoids a sum that could wrap. -3 is the value of BZ_MEM_ERROR.
  if (ok && plain.size() > std::numeric_limits<std::uint32_t>::max() - 600u - plain.size() / 100) {
    reportFileError("File Error: could not compress file '", archivePath, "'\ncompression error -3");
    ok = false;
  }
  if (!ok) {
    std::fclose(archive);
    return 0;
  }

  const auto plainSize = static_cast<unsigned int>(plain.size());
  // Worst case for bzip2 output: 100000 plain bytes get room for 101600. The call replaces this
  // capacity with the length really used.
  unsigned int compressedSize = plainSize + plainSize / 100 + 600;
  std::vector<unsigned char> stored(4 + std::size_t(compressedSize));
  const int result =
      BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(stored.data() + 4), &compressedSize,
                               reinterpret_cast<char*>(plain.data()), plainSize, kBlockSize, 0, kWorkFactor);
  if (result != BZ_OK) {
    std::fclose(archive);
    reportFileError("File Error: could not compress file '", archivePath, "'\ncompression error ");
    appendDecimal(shell::errorText, result);
    return 0;
  }
  std::vector<unsigned char>().swap(plain);
  stored.resize(4 + std::size_t(compressedSize));
  for (int i = 0; i < 4; ++i) stored[std::size_t(i)] = static_cast<unsigned char>(plainSize >> (8 * i));
  // The size prefix is scrambled along with the stream, so it has to be in place by now.
  scrambleBuffer(key, stored.data(), stored.size());

  const std::size_t written = std::fwrite(stored.data(), 1, stored.size(), archive);
  // fclose flushes what stdio still buffers, so its failure counts as a failed write.
  const bool closed = std::fclose(archive) == 0;
  if (written != stored.size() || !closed) {
    reportFileError("File Error: could not write scrambled file '", archivePath);
    return 0;
  }
  return written;
}

// Expects a descrambled buffer. A false return leaves `archive` empty, without partial members,
// and a message appended to `errorText`.
bool readArchive(const unsigned char* buffer, std::size_t length, std::u16string& errorText,
                 PlainArchive& archive) {
  shell::logLine("save");
  archive = PlainArchive();
  if (buffer == nullptr || length < 7 || buffer[4] != 'B' || buffer[5] != 'Z' || buffer[6] != 'h') {
    errorText += u"Bad Magic Bytes";
    return false;
  }
  const std::uint32_t plainSize = getUint32(buffer);
  // The size comes from outside: one that cannot be had fails like bzip2's
  // own memory error instead of ending the process.
  unsigned char* bytes = nullptr;
  if (plainSize <= plainArchiveSizeLimit)
    bytes = new (std::nothrow) unsigned char[plainSize == 0 ? 1 : plainSize];
  if (bytes == nullptr) {
    errorText += u"Decompression Error ";
    appendDecimal(errorText, BZ_MEM_ERROR);
    return false;
  }
  // `archive` owns the buffer from here on, so resetting it on a failure frees the memory and
  // `bytes` must not be used afterwards.
  archive.bytes.reset(bytes);
  // Capacity going in, unpacked length coming out. A stream that unpacks to more than the declared
  // size fails; a shorter one is accepted, and the checks below use the real length.
  unsigned int produced = plainSize;
  const std::size_t streamLength = length - 4;
  int result = BZ_MEM_ERROR;
  if (streamLength <= std::numeric_limits<unsigned int>::max()) {
    result = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(bytes), &produced,
                                        const_cast<char*>(reinterpret_cast<const char*>(buffer + 4)),
                                        static_cast<unsigned int>(streamLength), 0, 0);
  }
  if (result != BZ_OK) {
    archive = PlainArchive();
    errorText += u"Decompression Error ";
    appendDecimal(errorText, result);
    return false;
  }
  const std::size_t m = produced;
  archive.size = m;

  // The directory ends where the first member's data begin, or at an entry
  // whose offset is 0. Every field read must lie inside the plain archive.
  auto badHeader = [&]() {
    archive = PlainArchive();
    errorText += u"Bad Archive Header";
    return false;
  };
  std::size_t at = 0;
  if (m < 4) return badHeader();
  const std::size_t directoryEnd = getUint32(bytes);
  while (at < directoryEnd) {
    if (at + 4 > m) return badHeader();
    const std::size_t start = getUint32(bytes + at);
    if (start == 0) break;
    std::size_t nameEnd = at + 4;
    while (nameEnd < m && bytes[nameEnd] != 0) ++nameEnd;
    if (nameEnd >= m) return badHeader();
    const std::size_t next = nameEnd + 1;
    // Even the last entry needs 4 readable bytes after it, since a member's end is known only from
    // the offset that follows.
    if (next + 4 > m) return badHeader();
    const std::size_t nextStart = getUint32(bytes + next);
    // Offsets 18 and 21 in a 25-byte plain archive give sizes 3 and 4: the first member ends at
    // the next offset, the last at m.
    const std::size_t end = nextStart == 0 ? m : nextStart;
    if (start > m || end > m || end < start) return badHeader();
    archive.members.push_back(ArchiveMember{
        std::string(reinterpret_cast<const char*>(bytes + at + 4), nameEnd - at - 4), start, end - start});
    at = next;
  }
  return true;
}

// The directory is checked whole before `writer` gets its first member, so a bad header writes
// nothing. When `writer` returns false the loop ends, and members handed over earlier are not
// undone.
bool extractArchive(const unsigned char* buffer, std::size_t length, std::u16string& errorText,
                    const MemberWriter& writer) {
  PlainArchive archive;
  if (!readArchive(buffer, length, errorText, archive)) return false;
  for (const ArchiveMember& member : archive.members) {
    if (!writer(member.name, archive.data(member), member.size)) {
      errorText += shell::uiTexts[shell::TEXT_FAIL_FILE_UPDATE];
      errorText += u"\n";
      errorText += shell::widen(member.name.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace builder
