// The version file: the publisher's description of the current game and
// updater, and its parser. The text is 8-bit, ends at its first 0 byte and is
// divided into lines at CR characters (a LF first in a line is dropped, runs
// of CRs separate once):
//   0  MagicVersionFile
//   1  <updater digest> <updater url>
//   2  <update number>
//   3  <file name of the previous version file, or empty>
//   4  the binding record (engine/version_binding.h); ignored by this parser
//   5… packet blocks: "<digest> <url> [<size> [<archive sha-256>]]", one game
//      file path a line, then an empty line. Further tokens are ignored, so
//      older updaters read a header with the archive digest as before.
// Each packet's digest is recomputed from the game files on disk once the
// text is parsed (the files of all packets read together, on all cores),
// which sorts the packets into needed and present ones. A packet is present
// only when every file it lists was read to its end.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class GameFileDigests;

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
  std::vector<PacketEntry> neededPackets;   // digest differs from the disk, in file order
  std::vector<PacketEntry> presentPackets;  // digest equals the disk, in file order
  bool failed = false;
  std::u16string parseErrorText;
};

// Parses a 0-terminated version text. Game file paths are read relative to
// gameDirectory (the working directory when it is empty). Always returns a
// record; `failed` says whether it can be used, parseErrorText why not.
// With `digests`, a file already read in this run is not read again and the
// files read now are added to it (engine/game_file_digests.h, whose thread
// contract holds here: call from the thread that owns `digests`).
VersionRecord parseVersionText(const char* text, const std::string& gameDirectory = std::string(),
                               GameFileDigests* digests = nullptr);

// The lines of a 0-terminated version text as parseVersionText reads them,
// without reading any game file: the packets closed before the text's end or
// its first format error go, in file order, into `packets`, none into the
// record's needed or present ones.
VersionRecord readVersionText(const char* text, std::vector<PacketEntry>& packets);

// The update number of a version text (line 2) as parseVersionText reads it,
// without reading any game file; false when the text has no usable line 0 to 2.
bool readUpdateNumber(const char* text, int& number);

// Where a game file of a version file lies: below gameDirectory, or in the
// working directory when that is empty.
std::string gamePath(const std::string& gameDirectory, const std::string& file);

// The packet digest of a packet's files as they lie on disk, as hex text;
// "0" when any of them is missing or cannot be read to its end. A listed name
// that is not isSafeGamePath (engine/game_files.h) is never opened and counts
// as a file that cannot be read.
std::string packetDigestOnDisk(const PacketEntry& packet, const std::string& gameDirectory);

// The blank-separated tokens of a line (runs of blanks separate once), as
// packet header lines and the binding record are read.
std::vector<std::string_view> blankSeparatedTokens(std::string_view line);

}  // namespace engine
