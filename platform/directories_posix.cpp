/*
 * Maps each directory and file operation to one system call and its result to the shared enum or a
 * bool.
 */
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include "platform/directories.h"

namespace platform {

DirectoryCreation createDirectory(const char* path) {
  // The process's umask takes bits away from 0777: umask 022 leaves 0755.
  if (::mkdir(path, 0777) == 0) return DirectoryCreation::Created;
  return errno == EEXIST ? DirectoryCreation::AlreadyExists : DirectoryCreation::Failed;
}

bool replaceFile(const char* from, const char* to) { return std::rename(from, to) == 0; }

bool deleteFile(const char* path) { return ::unlink(path) == 0; }

}  // namespace platform
