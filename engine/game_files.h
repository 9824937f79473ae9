// Writing game files into the game directory (the working directory).
#pragma once
#include <cstddef>
#include <string>

// True for a relative path that stays inside the game directory: not empty,
// not absolute, no drive prefix and no ".." component, whichever of "/" and
// "\" separates the parts.
bool isGamePathInside(const std::string& path);

// Creates every directory that the path names before its last "/" (each at
// most 259 characters). A directory that cannot be created is reported with
// showError ("CreateDirectory " and the directory); the file write that
// follows then fails.
void createDirectories(const std::string& path);

// Stores the bytes exactly as given under the path: refuses a path outside
// the game directory, creates the missing directories, writes a temporary file
// beside the target and renames it over the target, so the target is either
// the old file or the whole new one. True when all `size` bytes are in place;
// on failure the temporary file is gone.
bool storeFileExactly(const std::string& path, const unsigned char* data, std::size_t size);

// Stores a game file in its installed form: logs "patch file: " and the path,
// turns the plain data into the installed form in place, then stores it with
// storeFileExactly.
bool writeGameFile(const std::string& path, unsigned char* data, std::size_t size);
