// Files: opening, status and size, by narrow (8-bit) path.
#pragma once
#include <cstdint>
#include <cstdio>

namespace platform {

struct FileStatus {
  bool exists = false;
  bool isDirectory = false;
  bool isLink = false;  // a symbolic link or (on Windows) any reparse point
  std::int64_t size = 0;
};

// Opens like fopen; on Windows the file is opened sharing everything with
// other openers (read, write and delete).
std::FILE* openFile(const char* path, const char* mode);

// Status of a path; exists is false when the path cannot be queried.
FileStatus fileStatus(const char* path);

// Status of the path itself, not followed when it is a link: isLink tells a
// symbolic link, a junction or another reparse point (isDirectory and size are
// then those of the link).
FileStatus linkStatus(const char* path);

// Creates a new file for writing in binary mode; fails (null) when anything
// is at the path already, a dangling or any other link included, so nothing
// is ever written through a link.
std::FILE* createNewFile(const char* path);

bool fileExists(const char* path);

// Size in bytes, or -1 when the path cannot be queried.
std::int64_t fileSize(const char* path);

}  // namespace platform
