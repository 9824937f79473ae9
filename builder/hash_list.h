// The release's files and their digests: the release builder reads the
// previous release's hash list (formats/hash_list.h), digests the new source
// tree and writes the new list; hash mode prints the digests of single files.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/install_form.h"
#include "builder/file_record.h"
#include "builder/reports.h"
#include "crypto/digest.h"

namespace builder {

// The files of a release in list order, with the names for the duplicate check.
struct FileList {
  std::vector<FileRecord> records;
  std::unordered_set<std::string> names;
  // A first release (no previous hash list): no file counts as "changed".
  bool initialBuild = false;
  // Told the size of each file as its record joins the list (its digest has
  // just been computed); none: nobody is told.
  std::function<void(std::uint64_t size)> recordAdded;
  // The release's install patterns: every digest is of the form they give.
  archive::InstallPatterns patterns;
};

// SHA-256 of the file at `path` in its installed form (scrambled with `name`
// as key unless it is an executable or a library or the release's patterns
// keep it plain: archive::installedFormOf); none when the file cannot be
// opened or read. `size` receives the file's size whenever it could be
// queried; a file too large for this process's memory is not read.
std::optional<crypto::DigestArea> installedFileDigest(
    const std::string& name, const std::string& path, std::uint64_t* size = nullptr,
    const archive::InstallPatterns& patterns = archive::InstallPatterns());

// Appends a record unless the name is listed already (the first one wins).
// changed is cleared in a first release.
void addFileRecord(FileList& list, const std::string& digest, const std::string& name, bool changed,
                   std::uint64_t size);

// Reads the previous hash list (formats::readHashList): every listed file that
// is still in the source tree gets a record, changed when its digest differs.
// An empty path marks a first release; a list that cannot be opened is empty.
// A syntax error is appended to `errors`; a name after it is never opened.
void readOldHashes(const std::string& path, const std::string& source, FileList& list, Reports& errors);

// Adds every file below source + relative that is not listed yet, depth first
// in the order of the directory search. Hidden and system entries and
// directories whose names begin with "." are skipped; a directory that the
// walk is already inside (through a link) is not entered again. 0 when every
// directory could be searched to its end, else -1.
int walkSourceTree(const std::string& source, const std::string& relative, FileList& list);

// The files below source + relative that walkSourceTree would list, and
// their sizes as the directory listing gives them; nothing is read.
void countSourceTree(const std::string& source, const std::string& relative, std::uint64_t& files,
                     std::uint64_t& bytes);

// Writes the list (formats::hashListLine); false with the report in `errors`
// when the file cannot be written.
bool writeNewHashes(const std::string& path, const FileList& list, Reports& errors);

// Hash mode: for every path prints "<path> <sha256>\n" and "<path> <md5>\n"
// of the file as it is ("0" and an empty MD5 for a file that cannot be opened).
void printFileDigests(const std::vector<std::string>& paths);

}  // namespace builder
