#include "archive/archive_reader.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "app/applog.h"
#include "app/ui_texts.h"
#include "archive/bunzip.h"

namespace archive {

std::size_t plainArchiveSizeLimit = kDefaultPlainArchiveSizeLimit;

namespace {

std::uint32_t getUint32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

void appendDecimal(std::u16string& text, int value) { text += app::widen(std::to_string(value).c_str()); }

}  // namespace

namespace {

bool readStoredArchive(const unsigned char* buffer, std::size_t length, std::u16string& errorText,
                       PlainArchive& archive, ArchiveOrigin origin, unsigned char* release) {
  app::logLine("save");
  archive = PlainArchive();
  if (buffer == nullptr || length < 7 || buffer[4] != 'B' || buffer[5] != 'Z' || buffer[6] != 'h') {
    errorText += u"Bad Magic Bytes";
    return false;
  }
  const std::uint32_t plainSize = getUint32(buffer);
  // The size comes from outside: one that cannot be had fails like bzip2's
  // own memory error instead of ending the process.
  unsigned char* bytes = nullptr;
  if (origin == ArchiveOrigin::Verified || plainSize <= plainArchiveSizeLimit)
    bytes = new (std::nothrow) unsigned char[plainSize == 0 ? 1 : plainSize];
  if (bytes == nullptr) {
    errorText += u"Decompression Error ";
    appendDecimal(errorText, BZ_MEM_ERROR);
    return false;
  }
  archive.bytes.reset(bytes);
  unsigned int produced = plainSize;
  const std::size_t streamLength = length - 4;
  int result = BZ_MEM_ERROR;
  if (streamLength <= std::numeric_limits<unsigned int>::max())
    result = decompressBzip2(buffer + 4, streamLength, bytes, produced,
                             release != nullptr ? release + 4 : nullptr, kInputPiece);
  if (result != BZ_OK) {
    archive = PlainArchive();
    errorText += u"Decompression Error ";
    appendDecimal(errorText, result);
    return false;
  }
  archive.size = produced;
  return readArchiveDirectory(archive, errorText);
}

}  // namespace

bool readArchive(const unsigned char* buffer, std::size_t length, std::u16string& errorText,
                 PlainArchive& archive, ArchiveOrigin origin) {
  return readStoredArchive(buffer, length, errorText, archive, origin, nullptr);
}

bool readArchiveReleasingInput(unsigned char* buffer, std::size_t length, std::u16string& errorText,
                               PlainArchive& archive, ArchiveOrigin origin) {
  return readStoredArchive(buffer, length, errorText, archive, origin, buffer);
}

bool readArchiveDirectory(PlainArchive& archive, std::u16string& errorText) {
  const unsigned char* const bytes = archive.bytes.get();
  const std::size_t m = bytes != nullptr ? archive.size : 0;
  archive.members.clear();

  // The directory runs up to an entry whose offset is 0; the first member's
  // data begin right after it, and the members then cover the rest of the
  // plain archive back to back. Every field read must lie inside it. Any
  // other layout would let two members share bytes, or leave bytes that no
  // member accounts for.
  auto badHeader = [&]() {
    archive = PlainArchive();
    errorText += u"Bad Archive Header";
    return false;
  };
  std::size_t at = 0;
  for (;;) {
    if (at + 4 > m) return badHeader();
    const std::size_t start = getUint32(bytes + at);
    std::size_t nameEnd = at + 4;
    while (nameEnd < m && bytes[nameEnd] != 0) ++nameEnd;
    if (nameEnd >= m) return badHeader();
    if (start == 0) {
      if (nameEnd != at + 4) return badHeader();  // the end entry has an empty name
      at = nameEnd + 1;
      break;
    }
    archive.members.push_back(ArchiveMember{
        std::string(reinterpret_cast<const char*>(bytes + at + 4), nameEnd - at - 4), start, 0});
    at = nameEnd + 1;
  }
  // `at` is now the end of the directory.
  std::size_t expectedStart = at;
  for (std::size_t i = 0; i < archive.members.size(); ++i) {
    ArchiveMember& member = archive.members[i];
    const std::size_t end = i + 1 < archive.members.size() ? archive.members[i + 1].offset : m;
    if (member.offset != expectedStart || end < member.offset || end > m) return badHeader();
    member.size = end - member.offset;
    expectedStart = end;
  }
  if (expectedStart != m) return badHeader();
  return true;
}

bool extractArchive(unsigned char* buffer, std::size_t length, std::u16string& errorText,
                    const MemberWriter& writer) {
  PlainArchive archive;
  if (!readArchiveReleasingInput(buffer, length, errorText, archive)) return false;
  for (const ArchiveMember& member : archive.members) {
    if (!writer(member.name, archive.data(member), member.size)) {
      errorText += app::uiTexts[app::TEXT_FAIL_FILE_UPDATE];
      errorText += u"\n";
      errorText += app::widen(member.name.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace archive
