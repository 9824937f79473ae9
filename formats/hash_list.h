// Hash lists: one line "<digest> <name>\r\n" per game file, the digest being
// the SHA-256 of the file's installed form (archive/install_form.h), written
// by the release builder for each release and read back by the next release
// and by the publish tool. A name with a blank (or a leading double quote) is
// written in double quotes.
#pragma once
#include <string>
#include <vector>

#include "app/status.h"

namespace formats {

// One line of a hash list as written: the digest and the file name (its
// quotes dropped).
struct HashListEntry {
  std::string digest;
  std::string name;
};

// Reads a hash list without opening any listed file; false when it cannot be
// opened. A syntax error (a line without a digest or a name, a name that is
// not isSafeGamePath: formats/game_path.h) stops the reading and is told in
// `fault` (kBuildNoHash, kBuildNoFileName or kBuildUnsafeListedName, with the
// list's path and the line; its arguments whole); the lines before it are
// kept. Without one `fault` is left as it was. A line is read in pieces of at
// most 2047 characters.
bool readHashList(const std::string& path, std::vector<HashListEntry>& entries, app::Report& fault);

// One line of a hash list with its CR LF; a name with a blank or a leading
// double quote goes into double quotes, so that readHashList takes it back
// whole.
std::string hashListLine(const std::string& digest, const std::string& name);

}  // namespace formats
