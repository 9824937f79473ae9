// Writing game files into the game directory (the working directory).
#pragma once
#include <cstddef>
#include <string>

#include "archive/install_form.h"
#include "engine/sinks.h"

namespace engine {

// Creates every directory that the path names before its last "/" (each at
// most 259 characters). A directory that cannot be created is reported with
// the sinks' error ("CreateDirectory " and the directory); the file write that
// follows then fails.
void createDirectories(const EngineSinks& sinks, const std::string& path);

// The file in the game directory that lists, one name a line, the new
// updaters this updater saved and has not removed yet. Clean-up deletes
// exactly what it lists, never a file only because of its name.
inline constexpr const char* kSavedUpdaterJournal = "updater.saved";

// What a game file's temporary is named after: the path and this suffix.
inline constexpr const char* kTemporarySuffix = ".~new";

// Stores the bytes exactly as given under the path (relative to the working
// directory, the game directory): refuses a path that is not isSafeGamePath
// (formats/game_path.h); opens every directory on the way relative to the
// one that holds it and never through a symbolic link or a junction
// (platform/contained_files.h),
// so that a directory swapped for a link while the file is written leads
// nowhere outside; a linked directory is refused, logged to updater.log
// ("linked directory refused: " and the directory, to the sinks' log) and named in
// *linkedDirectory when given. Creates the missing directories (one that
// cannot be made is reported to the sinks' error, "CreateDirectory " and the
// directory), refuses a target that could not be opened for writing in
// place (read-only, a running program's file, a directory), writes a new
// temporary file (the path and ".~new") beside the target, created
// exclusively, never through a link left there, flushes it to the disk and
// renames it over the target, so the target is either the old file or the
// whole new one, also after a power cut. True when all `size` bytes are in
// place; on failure the temporary file is gone. `executable` gives the file
// its executable bit (no effect on Windows).
bool storeFileExactly(const EngineSinks& sinks, const std::string& path, const unsigned char* data,
                      std::size_t size, std::string* linkedDirectory = nullptr, bool executable = false);

// Removes the temporary file that storeFileExactly leaves beside the game
// file path (below gameDirectory, the working directory when empty) when it
// is cut off (the process killed, the power lost) before its rename: only a
// regular file reached through real directories; logs "removed " and its
// name when one went.
void removeCutOffTemporary(const EngineSinks& sinks, const std::string& gameDirectory,
                           const std::string& path);

// Stores a game file in its installed form: logs "patch file: " and the path,
// turns the plain data into the installed form in place (under the release's
// patterns: archive/install_form.h), then stores it with storeFileExactly,
// executable when the patterns say so.
bool writeGameFile(const EngineSinks& sinks, const std::string& path, unsigned char* data, std::size_t size,
                   const archive::InstallPatterns& patterns = archive::InstallPatterns());

// Whether name has the form the updater gives a new updater it saves: a
// cache token of 3 to 24 lowercase hex digits, "_" and a file name, one
// component of the game directory. The form alone never makes a file the
// updater's: a player's "2024_updater" has it too.
bool isSavedUpdaterName(const std::string& name);

// Adds name (of the saved form) to the journal, rewritten whole with
// storeFileExactly, before the new updater is saved under it. False when the
// journal could not be written; the copy is then not saved either.
bool recordSavedUpdater(const EngineSinks& sinks, const std::string& name);

// Removes what a self-renewal that was cut off left in the working directory:
// each new updater the journal lists and the temporary of its save (regular
// files only, never through a link, each logged "removed " and the name),
// then the journal itself (and a temporary of its own write), or, when a
// listed copy could not be removed, the journal rewritten with what is left.
// For an update run that wants no new updater: no saved copy is waiting to
// be started then. Files the journal does not list stay, whatever their name.
void removeLeftBehindUpdaterCopies(const EngineSinks& sinks);

}  // namespace engine
