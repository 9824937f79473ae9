// Directories, and renaming and deleting files, by narrow (8-bit) path.
#pragma once

namespace platform {

enum class DirectoryCreation { Created, AlreadyExists, Failed };

// Creates one directory (its parent must exist) with default permissions.
// AlreadyExists also when a file of that name is in the way. On Failed the
// reason is the last system error.
DirectoryCreation createDirectory(const char* path);

// Renames `from` to `to`, replacing a file `to` that exists. False when the
// rename failed; `to` is then unchanged.
bool replaceFile(const char* from, const char* to);

// Deletes a file; false when it could not be deleted (or did not exist).
bool deleteFile(const char* path);

}  // namespace platform
