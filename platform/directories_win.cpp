/*
 * Maps each operation to one Win32 call on narrow paths, leaving the last error in place for the
 * caller.
 */
#include <windows.h>

#include "platform/directories.h"

namespace platform {

DirectoryCreation createDirectory(const char* path) {
  if (CreateDirectoryA(path, nullptr)) return DirectoryCreation::Created;
  return GetLastError() == ERROR_ALREADY_EXISTS ? DirectoryCreation::AlreadyExists
                                                : DirectoryCreation::Failed;
}

bool replaceFile(const char* from, const char* to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails; write-through returns only once
  // the move is on disk.
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool deleteFile(const char* path) { return DeleteFileA(path) != 0; }

}  // namespace platform
