// Which packets of a version text the game directory holds: the text read
// (formats/version_file.h) and each packet's digest recomputed from the game
// files on disk (the files of all packets read together, on all cores), which
// sorts the packets into needed and present ones. A packet is present only
// when every file it lists was read to its end.
#pragma once
#include <string>

#include "formats/version_file.h"

namespace engine {

class GameFileDigests;

// Reads a 0-terminated version text (formats::readVersionText) and sorts its
// packets by the game files on disk. Game file paths are read relative to
// gameDirectory (the working directory when it is empty). Always returns a
// record; `failed` says whether it can be used, parseErrorText why not; the
// packets closed before a format error are sorted all the same.
// With `digests`, a file already read in this run is not read again and the
// files read now are added to it (engine/game_file_digests.h, whose thread
// contract holds here: call from the thread that owns `digests`).
formats::VersionRecord parseVersionText(const char* text, const std::string& gameDirectory = std::string(),
                                        GameFileDigests* digests = nullptr);

// Where a game file of a version file lies: below gameDirectory, or in the
// working directory when that is empty.
std::string gamePath(const std::string& gameDirectory, const std::string& file);

// The packet digest of a packet's files as they lie on disk, as hex text;
// "0" when any of them is missing or cannot be read to its end. A listed name
// that is not isSafeGamePath (formats/game_path.h) is never opened and counts
// as a file that cannot be read.
std::string packetDigestOnDisk(const formats::PacketEntry& packet, const std::string& gameDirectory);

}  // namespace engine
