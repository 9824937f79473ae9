/*
 * Reads and writes the envelope and the directory of packet archives. For writing,
 * writeArchiveDirectory computes the offsets from the member sizes, and sealArchive adds the plain
 * size and scrambles the whole. For reading, readEnvelope yields the plain size,
 * ArchiveDirectoryReader collects names and offsets from pieces of any length, and layOutMembers
 * turns the offsets into sizes once the directory's end is known.
 */
#include "formats/packet_archive.h"

#include <algorithm>
#include <limits>

#include "archive/scramble.h"

namespace formats {

namespace {

constexpr std::size_t kEntryOverhead = 5;  // offset and terminator

// Assembled byte by byte, so neither the host's byte order nor the alignment of `p` matters.
std::uint32_t getUint32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

void putUint32(unsigned char* out, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The bytes of the directory of these entries, the end entry included.
std::size_t directorySizeOf(const std::vector<DirectoryEntry>& entries) {
  std::size_t size = kEntryOverhead;
  for (const DirectoryEntry& entry : entries) size += entry.name.size() + kEntryOverhead;
  return size;
}

}  // namespace

std::u16string decompressionErrorText(int bzip2Result) {
  std::u16string text = kDecompressionError;
  for (const char c : std::to_string(bzip2Result)) text += static_cast<char16_t>(c);
  return text;
}

bool readEnvelope(const unsigned char* stored, std::size_t length, std::uint32_t& plainSize) {
  if (stored == nullptr || length < kPlainSizeBytes + 3 || stored[4] != 'B' || stored[5] != 'Z' ||
      stored[6] != 'h')
    return false;
  plainSize = getUint32(stored);
  return true;
}

void scrambleArchive(const std::string& fileName, unsigned char* stored, std::size_t size) {
  archive::scrambleBuffer(fileName, stored, size);
}

void sealArchive(const std::string& fileName, std::uint32_t plainSize, unsigned char* stored,
                 std::size_t size) {
  // The size has to be in place first, because the scrambling covers these 4 bytes too.
  putUint32(stored, plainSize);
  scrambleArchive(fileName, stored, size);
}

// With a directory end of 18, offsets 18 and 21 and a plain size of 25, the sizes become 3 and 4.
// On false, members before the faulty one may already have their sizes.
bool layOutMembers(std::vector<ArchiveMember>& members, std::uint64_t directoryEnd, std::uint64_t plainSize) {
  std::uint64_t expectedStart = directoryEnd;
  for (std::size_t i = 0; i < members.size(); ++i) {
    ArchiveMember& member = members[i];
    const std::uint64_t end = i + 1 < members.size() ? members[i + 1].offset : plainSize;
    if (member.offset != expectedStart || end < member.offset || end > plainSize) return false;
    member.size = static_cast<std::size_t>(end - member.offset);
    expectedStart = end;
  }
  return expectedStart == plainSize;
}

// A piece may end inside an offset or a name: entry_ keeps the part read so far, and the next call
// goes on from there.
std::size_t ArchiveDirectoryReader::take(const unsigned char* data, std::size_t size) {
  std::size_t used = 0;
  while (used < size && !complete_ && !refused_) {
    // The offset's 4 bytes, then the name up to its 0 byte.
    if (entry_.size() < 4) {
      const std::size_t part = std::min(size - used, 4 - entry_.size());
      entry_.insert(entry_.end(), data + used, data + used + part);
      used += part;
      continue;
    }
    const unsigned char* const from = data + used;
    const unsigned char* const zero = std::find(from, data + size, 0);
    entry_.insert(entry_.end(), from, zero);
    used = static_cast<std::size_t>(zero - data);
    // No 0 byte in this piece, so the name is unfinished and all of the piece belongs to the
    // directory.
    if (used == size) break;
    ++used;  // the name's 0 byte
    const std::uint32_t offset = getUint32(entry_.data());
    std::string name(entry_.begin() + 4, entry_.end());
    entry_.clear();
    // The directory itself lies at offset 0, so no member's data can start there and the value is
    // free to mark the end.
    if (offset != 0) {
      members_.push_back(ArchiveMember{std::move(name), offset, 0});
    } else if (name.empty()) {
      complete_ = true;
    } else {
      refused_ = true;
    }
  }
  position_ += used;
  return used;
}

bool writeArchiveDirectory(const std::vector<DirectoryEntry>& entries, std::vector<unsigned char>& out,
                           DirectoryFault& fault, std::size_t& at) {
  const std::size_t directorySize = directorySizeOf(entries);
  out.reserve(out.size() + directorySize);
  // Data starts where the directory ends: members "ab" of 3 bytes and "c" of 4 need 7 + 6 + 5 = 18
  // directory bytes, so their offsets are 18 and 21.
  std::uint64_t offset = directorySize;
  unsigned char field[4];
  // The caller's `at` is the loop index itself, so an early return leaves it at the faulty entry.
  // `out` then still holds what was appended before the fault.
  for (at = 0; at < entries.size(); ++at) {
    const DirectoryEntry& entry = entries[at];
    if (entry.name.size() > kMaxMemberNameLength) {
      fault = DirectoryFault::NameTooLong;
      return false;
    }
    putUint32(field, static_cast<std::uint32_t>(offset));
    out.insert(out.end(), field, field + 4);
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    out.push_back(0);
    offset += entry.size;
    // The offsets and the plain size are 32 bits; sum in 64 bits and stop
    // before anything wraps.
    if (offset > std::numeric_limits<std::uint32_t>::max()) {
      fault = DirectoryFault::TooLarge;
      return false;
    }
  }
  putUint32(field, 0);
  out.insert(out.end(), field, field + 4);
  out.push_back(0);
  fault = DirectoryFault::None;
  return true;
}

}  // namespace formats
