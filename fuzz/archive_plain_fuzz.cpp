// The archive directory reader behind a valid bzip2 stream. The fuzz data is
// the plain archive; the target compresses it, so every input reaches the
// directory instead of dying in the decompressor. The first byte selects the
// mode:
//   bit 0: read the directory of the plain bytes directly
//   bit 1: claim a plain size that differs from the real one by the second byte
//   bit 2: go through the scrambler with a fixed key and back first
// Checks: the members tile the plain archive after the directory, and every
// member the extractor hands over is the matching slice of the plain bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/scramble.h"
#include "formats/archive_reader.h"
#include "fuzz_support.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The members of a directory that was accepted lie back to back up to the end
// of the plain bytes, each name without a 0 byte.
void checkLayout(const formats::PlainArchive& archive) {
  std::size_t end = archive.members.empty() ? archive.size : archive.members.front().offset;
  check(end <= archive.size);
  for (const formats::ArchiveMember& member : archive.members) {
    check(member.offset == end);
    check(member.size <= archive.size - member.offset);
    check(member.name.find('\0') == std::string::npos);
    end = member.offset + member.size;
  }
  check(end == archive.size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > (1u << 16)) return 0;
  const std::uint8_t mode = data[0];
  const std::uint8_t delta = data[1];
  const unsigned char* plain = data + 2;
  const std::size_t plainSize = size - 2;
  formats::plainArchiveSizeLimit = 64u << 20;

  if (mode & 1) {
    formats::PlainArchive direct;
    direct.bytes.reset(new unsigned char[plainSize == 0 ? 1 : plainSize]);
    if (plainSize > 0) std::memcpy(direct.bytes.get(), plain, plainSize);
    direct.size = plainSize;
    std::u16string errorText;
    if (formats::readArchiveDirectory(direct, errorText)) {
      check(errorText.empty());
      checkLayout(direct);
    } else {
      check(errorText == u"Bad Archive Header");
      check(direct.members.empty() && direct.size == 0);
    }
    return 0;
  }

  std::uint32_t claimed = static_cast<std::uint32_t>(plainSize);
  if (mode & 2) claimed = (delta & 0x80) ? claimed + (delta & 0x7f) : (claimed > delta ? claimed - delta : 0);
  std::vector<unsigned char> stored = fuzzsupport::compressArchive(plain, plainSize, claimed);

  if (mode & 4) {
    static const std::string key = "packets/update-0001.gar";
    std::vector<unsigned char> original = stored;
    archive::scrambleBuffer(key, stored.data(), stored.size());
    archive::scrambleBuffer("PACKETS\\Update-0001.GAR", stored.data(), stored.size());
    check(stored == original);
  }

  std::u16string errorText;
  formats::PlainArchive archive;
  const bool read = formats::readArchive(stored.data(), stored.size(), errorText, archive);
  if (read) {
    check(claimed >= plainSize && archive.size == plainSize);
    check(std::memcmp(archive.bytes.get(), plain, plainSize) == 0);
    checkLayout(archive);
  } else {
    check(!errorText.empty());
  }

  // The extractor hands over exactly the members the reader found, each the
  // matching slice of the plain bytes.
  std::size_t next = 0;
  std::u16string extractText;
  const bool extracted = formats::extractArchive(
      stored.data(), stored.size(), extractText,
      [&](const std::string& name, unsigned char* member, std::size_t memberSize) {
        check(next < archive.members.size());
        const formats::ArchiveMember& expected = archive.members[next++];
        check(name == expected.name && memberSize == expected.size);
        check(expected.offset <= plainSize && memberSize <= plainSize - expected.offset);
        check(memberSize == 0 || std::memcmp(member, plain + expected.offset, memberSize) == 0);
        if (memberSize > 0) member[0] ^= 0xff;  // writers may change the data in place
        return true;
      });
  check(extracted == read);
  check(next == archive.members.size());
  return 0;
}
