// The release builder: from the previous release's version file and hash
// list and the new source tree it writes the new hash list, one patch packet
// (the changed files), install packets of about 1 MiB of compressed data each
// (all other files) and the plain text of the new version file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "builder/file_record.h"
#include "builder/release_request.h"
#include "builder/reports.h"
#include "crypto/digest.h"

namespace builder {

// An install packet is closed once its members' compressed sizes reach this.
inline constexpr std::uint64_t kInstallPacketLimit = 0x100000;

// The bzip2-compressed size of the file at `path` (block size 9, work factor
// 30); 0 for an empty or unreadable file. Failures append their report to
// `messages` (an empty file, or one that cannot be queried, is silent).
// Measuring stops once the size is known to reach `enough`: the result is then
// at least `enough` and at most the whole size, and the rest of the file is
// neither compressed nor read.
std::uint64_t compressedSize(const std::string& path, Reports& messages,
                             std::uint64_t enough = std::numeric_limits<std::uint64_t>::max());

// Lines 0 to 4 of the new version file: lines 0 and 1 copied from the old
// version file; then (formats::versionHeaderLines) "0" and an empty line for
// a first release, or the old update number plus one and oldVersionPath with
// ".enc"; then recordLine (line 4, the binding record; empty when none is
// written).
// False, with a report in `errors` and nothing written, when a later
// release's old version file has no update number line.
bool writeVersionHeader(std::FILE* newVersion, std::FILE* oldVersion, bool firstRelease,
                        const std::string& oldVersionPath, Reports& errors,
                        const std::string& recordLine = std::string());

// One packet block (formats::packetBlockText) of the records' names.
// packetUrl is the request's url + "/" + tag + "_" + archive name;
// archiveDigest is the SHA-256 of the stored archive as 64 lowercase hex
// digits, left out when empty (the archive was not written).
void writeVersionBlock(std::FILE* newVersion, const crypto::DigestArea& digest, const std::string& packetUrl,
                       std::size_t size, const std::vector<FileRecord>& records,
                       const std::string& archiveDigest = std::string());

// Builds a release as the request says; what stops it or goes wrong on the
// way is appended to `errors` (the shell's release mode shows their texts).
// REQUIRES: any thread; the request's progress sink is called on it (the
// install candidates are compressed on threads of its own, one per core and
// at least two, joined before it returns).
void buildRelease(const ReleaseRequest& request, Reports& errors);

}  // namespace builder
