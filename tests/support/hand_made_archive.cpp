/*
 * Builds archives byte by byte: directory entries, then data, then a compressed form behind a size
 * field. The member overload computes offsets and hands them to the entry overload, which writes
 * whatever it is given.
 */
#include "support/hand_made_archive.h"

#include <bzlib.h>
#include <gtest/gtest.h>

namespace testing_support {

namespace {

void putUint32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
}

}  // namespace

std::string plainArchive(const std::vector<HandMadeEntry>& entries, const std::string& data) {
  std::string plain;
  for (const HandMadeEntry& entry : entries) {
    putUint32(plain, entry.first);
    plain += entry.second;
    plain += '\0';
  }
  return plain + data;
}

// The explicit length 17 is needed because the text begins with a 0 byte, where a plain C string
// would end.
const ArchiveMembers kThreeMembers = {
    {"a.txt", "hello"},
    {"empty.bin", ""},
    {"dir/b.dat", std::string("\x00\x01\x02 binary \xff data", 17) + std::string(5000, 'z')},
};

std::string plainArchive(const ArchiveMembers& members) {
  // An entry takes its name plus 5 bytes (a 4-byte offset and a 0), and the initial 5 is the end
  // entry. For kThreeMembers the data starts at 5 + 10 + 14 + 14 = 43, so the offsets are 43, 48
  // and 48.
  std::size_t offset = 5;
  for (const auto& member : members) offset += member.first.size() + 5;
  std::vector<HandMadeEntry> entries;
  std::string data;
  for (const auto& member : members) {
    entries.emplace_back(static_cast<std::uint32_t>(offset), member.first);
    offset += member.second.size();
    data += member.second;
  }
  entries.emplace_back(0, "");
  return plainArchive(entries, data);
}

ArchiveBytes compressedArchive(const std::string& plain, std::uint32_t declaredSize) {
  // libbz2 asks for 1% plus 600 bytes of room. The call replaces size with the length really used,
  // and the later resize cuts the rest.
  unsigned int size = static_cast<unsigned int>(plain.size() + plain.size() / 100 + 600);
  ArchiveBytes out(4 + size);
  std::string input = plain;
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data() + 4), &size, input.data(),
                                     static_cast<unsigned int>(input.size()), 9, 0, 30),
            BZ_OK);
  out.resize(4 + size);
  for (int i = 0; i < 4; ++i) out[std::size_t(i)] = static_cast<unsigned char>(declaredSize >> (8 * i));
  return out;
}

ArchiveBytes compressedArchive(const std::string& plain) {
  return compressedArchive(plain, static_cast<std::uint32_t>(plain.size()));
}

formats::MemberWriter CollectedMembers::writer() {
  // The lambda holds this, so the object must outlive the writer and stay in place.
  return [this](const std::string& name, unsigned char* data, std::size_t size) {
    members.emplace_back(name, std::string(reinterpret_cast<const char*>(data), size));
    return true;
  };
}

bool extractCollected(ArchiveBytes compressed, std::u16string& error, CollectedMembers& collected) {
  return formats::extractArchive(compressed.data(), compressed.size(), error, collected.writer());
}

}  // namespace testing_support
