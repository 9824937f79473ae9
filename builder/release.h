// The release builder: from the previous release's version file and hash
// list and the new source tree it writes the new hash list, one patch packet
// (the changed files), install packets of about 1 MiB of compressed data each
// (all other files) and the plain text of the new version file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "builder/file_record.h"
#include "crypto/digest.h"

namespace builder {

// An install packet is closed once its members' compressed sizes reach this.
inline constexpr std::uint64_t kInstallPacketLimit = 0x100000;

// The bzip2-compressed size of source + name (block size 9, work factor 30);
// 0 for an empty or unreadable file. Failures append "File Error: ..." to
// errorText (an empty file, or one that cannot be queried, is silent).
std::uint64_t compressedSize(const std::string& name);

// The same with the messages appended to `messages` instead.
std::uint64_t compressedSize(const std::string& name, std::u16string& messages);

// Lines 0 to 4 of the new version file: lines 0 and 1 copied from the old
// version file; then "0" and two empty lines for a first release, or the old
// update number plus one, the old_version path with ".enc" and an empty line.
// False, with a message in errorText and nothing written, when a later
// release's old version file has no update number line.
bool writeVersionHeader(std::FILE* newVersion, std::FILE* oldVersion, bool firstRelease);

// One packet block: "<digest> <url>/<tag>_<name> <size>", the member names,
// an empty line.
void writeVersionBlock(std::FILE* newVersion, const crypto::DigestArea& digest, const std::string& name,
                       std::size_t size, const std::vector<FileRecord>& records);

}  // namespace builder
