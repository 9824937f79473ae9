#include "archive/archive_reader.h"

#include <bzlib.h>

#include <limits>
#include <new>

#include "app/applog.h"
#include "app/ui_texts.h"

namespace archive {

std::size_t plainArchiveSizeLimit = std::numeric_limits<std::size_t>::max();

namespace {

std::uint32_t getUint32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

void appendDecimal(std::u16string& text, int value) { text += app::widen(std::to_string(value).c_str()); }

}  // namespace

bool readArchive(const unsigned char* buffer, std::size_t length, std::u16string& errorText,
                 PlainArchive& archive) {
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
  if (plainSize <= plainArchiveSizeLimit)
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
    if (next + 4 > m) return badHeader();
    const std::size_t nextStart = getUint32(bytes + next);
    const std::size_t end = nextStart == 0 ? m : nextStart;
    if (start > m || end > m || end < start) return badHeader();
    archive.members.push_back(ArchiveMember{
        std::string(reinterpret_cast<const char*>(bytes + at + 4), nameEnd - at - 4), start, end - start});
    at = next;
  }
  return true;
}

bool extractArchive(const unsigned char* buffer, std::size_t length, std::u16string& errorText,
                    const MemberWriter& writer) {
  PlainArchive archive;
  if (!readArchive(buffer, length, errorText, archive)) return false;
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
