// Packet archives laid out by hand, for the tests of their readers and their
// writer: the plain archive from its directory entries and data (any layout,
// broken ones included) or from members (the format's layout), and the stored
// form libbz2's one-call compression gives, behind any declared plain size.
// Nothing here lays out bytes through formats/: the tests hold the code to
// these bytes; extractCollected reads them back through the archive reader.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "formats/archive_reader.h"

namespace testing_support {

using ArchiveBytes = std::vector<unsigned char>;
// Members of an archive: name and plain content, in directory order.
using ArchiveMembers = std::vector<std::pair<std::string, std::string>>;

// Three members: a text, an empty file, and binary data in a directory.
extern const ArchiveMembers kThreeMembers;

// A directory entry as written: its offset and its name. The end entry
// (offset 0, an empty name) is one of them where a layout has it.
using HandMadeEntry = std::pair<std::uint32_t, std::string>;

// The entries (offset, name, a 0 byte each) and then the data.
std::string plainArchive(const std::vector<HandMadeEntry>& entries, const std::string& data);

// The plain archive of these members (name, content) as the format lays them
// out: each offset where the member before ends, the end entry, the data.
std::string plainArchive(const ArchiveMembers& members);

// The stored form before scrambling: the declared plain size (32-bit
// little-endian), then the plain bytes compressed by libbz2 in one call.
ArchiveBytes compressedArchive(const std::string& plain, std::uint32_t declaredSize);
ArchiveBytes compressedArchive(const std::string& plain);

// The members an archive reader hands over, in order.
struct CollectedMembers {
  ArchiveMembers members;
  formats::MemberWriter writer();
};

// formats::extractArchive of a copy of the compressed archive (extraction
// gives the stored archive's memory back as it goes) into `collected`.
bool extractCollected(ArchiveBytes compressed, std::u16string& error, CollectedMembers& collected);

}  // namespace testing_support
