// The version file: the publisher's description of the current game and
// updater, its reader and the lines the release builder writes. The text is
// 8-bit, ends at its first 0 byte and is divided into lines at CR characters
// (a LF first in a line is dropped, runs of CRs separate once):
//   0  MagicVersionFile
//   1  <updater digest> <updater url>
//   2  <update number>
//   3  <file name of the previous version file, or empty>
//   4  the binding record (formats/version_binding.h); ignored by this reader
//   5… packet blocks: "<digest> <url> [<size> [<archive sha-256>]]", one game
//      file path a line, then an empty line. Further tokens are ignored, so
//      older updaters read a header with the archive digest as before.
// The updater recomputes each packet's digest from the game files on disk
// once the text is read, which sorts the packets into needed and present ones
// (engine/packets_on_disk.h); nothing here opens a game file.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

struct PacketEntry {
  std::string digest;  // first token of the header line, as written
  std::string url;     // second token
  // Third token as a number, 0 without one: the stored archive's bytes, which
  // may pass 2 GiB (such a packet is then refused by its download limit).
  std::int64_t size = 0;
  // Fourth token: SHA-256 of the stored archive as published, 64 hex digits;
  // empty in files written before it existed.
  std::string archiveDigest;
  int index = 0;  // 0 for the first packet of the file, then 1, 2, …
  std::vector<std::string> files;
};

struct VersionRecord {
  std::string updaterDigest;
  std::string updaterUrl;
  std::string updaterFileName;  // after the last "/" of updaterUrl
  int updateNumber = 0;         // 0 for a first (full) version
  std::string previousVersionName;
  // Filled by the engine's sort (engine/packets_on_disk.h); readVersionText
  // leaves them empty.
  std::vector<PacketEntry> neededPackets;   // digest differs from the disk, in file order
  std::vector<PacketEntry> presentPackets;  // digest equals the disk, in file order
  bool failed = false;
  std::u16string parseErrorText;
};

// Reads the lines of a 0-terminated version text. Always returns a record;
// `failed` says whether it can be used, parseErrorText why not (the line that
// stopped the reading). The packets closed before the text's end or its first
// format error go, in file order, into `packets`, none into the record's
// needed or present ones.
VersionRecord readVersionText(const char* text, std::vector<PacketEntry>& packets);

// The update number of a version text (line 2) as readVersionText reads it;
// false when the text has no usable line 0 to 2.
bool readUpdateNumber(const char* text, int& number);

// The blank-separated tokens of a line (runs of blanks separate once), as
// packet header lines and the binding record are read.
std::vector<std::string_view> blankSeparatedTokens(std::string_view line);

// Lines 2 to 4 of a new version text, each ended by CR LF: the update number,
// the name of the previous version file (empty for a first release) and the
// binding record line (empty when none is written). Lines 0 and 1 come from
// the previous release's text as they stand.
std::string versionHeaderLines(int updateNumber, const std::string& previousName,
                               const std::string& recordLine);

// One packet block, each line ended by CR LF: "<digest> <url> <size>
// <archiveDigest>", the member names, an empty line. archiveDigest is left
// out when empty; updaters that predate it skip the fourth token.
std::string packetBlockText(const std::string& digest, const std::string& url, std::uint64_t size,
                            const std::vector<std::string>& files, const std::string& archiveDigest);

}  // namespace formats
