// Writing game files into the game directory (the working directory).
#pragma once
#include <cstddef>
#include <string>

// True for a relative path that stays inside the game directory: not empty,
// not absolute, no drive prefix and no ".." component, whichever of "/" and
// "\" separates the parts.
bool isGamePathInside(const std::string& path);

// True for a game path that names the same file on every system the game runs
// on: inside the game directory (isGamePathInside), and no component that is
// empty, ends in a dot or a blank, holds a ':' or a control character, or is
// a Windows device name (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, COM and LPT
// with a superscript 1, 2 or 3, CONIN$, CONOUT$; any case, any extension,
// blanks before the dot). Every path that comes from a packet, a
// version file or a hash list is checked with this before it is opened.
bool isSafeGamePath(const std::string& path);

// Creates every directory that the path names before its last "/" (each at
// most 259 characters). A directory that cannot be created is reported with
// showError ("CreateDirectory " and the directory); the file write that
// follows then fails.
void createDirectories(const std::string& path);

// Stores the bytes exactly as given under the path: refuses a path that is not
// isSafeGamePath and a path whose directories include a symbolic link or a
// junction, creates the missing directories, refuses a target that could not
// be opened for writing (platform::fileWritable: read-only, a running
// program's file, a directory), writes a new temporary file
// beside the target (created exclusively, never through a link left there),
// flushes it to the disk and renames it over the target, so the target is
// either the old file or the whole new one, also after a power cut. True when all `size` bytes are in place;
// on failure the temporary file is gone.
bool storeFileExactly(const std::string& path, const unsigned char* data, std::size_t size);

// Removes the temporary file that storeFileExactly leaves beside path when it
// is cut off (the process killed, the power lost) before its rename.
void removeCutOffTemporary(const std::string& path);

// Stores a game file in its installed form: logs "patch file: " and the path,
// turns the plain data into the installed form in place, then stores it with
// storeFileExactly.
bool writeGameFile(const std::string& path, unsigned char* data, std::size_t size);

// Removes what a self-renewal that was cut off left in the working directory:
// new updaters saved as a cache token (lowercase hex digits), "_" and
// updaterFileName that were never started, and the temporaries of such saves.
// For an update run that wants no new updater: no saved copy is waiting to be
// started then.
void removeLeftBehindUpdaterCopies(const std::string& updaterFileName);
