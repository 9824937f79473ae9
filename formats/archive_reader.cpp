/*
 * Turns a descrambled stored archive into plain bytes with a checked member list. Both public
 * readers go through readStoredArchive, which checks the envelope, allocates the plain size it
 * names, decompresses and hands the result to readArchiveDirectory; extractArchive then passes the
 * members on to a writer. Messages are appended to errorText, and a failed read leaves an empty
 * PlainArchive.
 */
#include "formats/archive_reader.h"

#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include "app/applog.h"
#include "app/ui_texts.h"
#include "archive/bunzip.h"

namespace formats {

std::size_t plainArchiveSizeLimit = kDefaultPlainArchiveSizeLimit;

namespace {

// `release` is null or the same memory as `buffer`, writable, whose pages may be given back while
// the stream is read.
bool readStoredArchive(const unsigned char* buffer, std::size_t length, std::u16string& errorText,
                       PlainArchive& archive, ArchiveOrigin origin, unsigned char* release) {
  app::logLine("save");
  archive = PlainArchive();
  std::uint32_t plainSize = 0;
  if (!readEnvelope(buffer, length, plainSize)) {
    errorText += kBadMagicBytes;
    return false;
  }
  // The size comes from outside: one that cannot be had fails like bzip2's
  // own memory error instead of ending the process.
  unsigned char* bytes = nullptr;
  // With the default limit an unverified size of 536870912 is still allocated, while 536870913
  // leaves `bytes` null and ends as BZ_MEM_ERROR.
  if (origin == ArchiveOrigin::Verified || plainSize <= plainArchiveSizeLimit)
    bytes = new (std::nothrow) unsigned char[plainSize == 0 ? 1 : plainSize];
  if (bytes == nullptr) {
    errorText += decompressionErrorText(BZ_MEM_ERROR);
    return false;
  }
  archive.bytes.reset(bytes);
  unsigned int produced = plainSize;
  const std::size_t streamLength = length - kPlainSizeBytes;
  int result = BZ_MEM_ERROR;
  // The length handed on is an unsigned int, so a longer stream is not started and keeps
  // BZ_MEM_ERROR. The subtraction above cannot wrap: readEnvelope has asked for 7 bytes.
  if (streamLength <= std::numeric_limits<unsigned int>::max())
    result = archive::decompressBzip2(buffer + kPlainSizeBytes, streamLength, bytes, produced,
                                      release != nullptr ? release + kPlainSizeBytes : nullptr, kInputPiece);
  if (result != BZ_OK) {
    archive = PlainArchive();
    errorText += decompressionErrorText(result);
    return false;
  }
  // The count left by the decompression, not the header's, becomes the size that the layout rule
  // is checked against.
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
  ArchiveDirectoryReader directory;
  directory.take(bytes, m);
  archive.members = directory.takeMembers();
  // end() means the directory's end only once complete() holds, so that is tested first. Null
  // bytes count as size 0 and fail here too.
  if (!directory.complete() || !layOutMembers(archive.members, directory.end(), m)) {
    archive = PlainArchive();
    errorText += kBadArchiveHeader;
    return false;
  }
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

}  // namespace formats
