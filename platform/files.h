// Files: opening, status and size, and durable copies, by narrow (8-bit) path.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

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

// The whole file read into `bytes`; false when it cannot be opened or read to
// its end (`bytes` then holds what was read).
bool readWholeFile(const std::string& path, std::string& bytes);

// Creates or empties the file and writes `bytes`; false when it cannot be
// opened, written or closed.
bool writeWholeFile(const std::string& path, std::string_view bytes);

// Size in bytes, or -1 when the path cannot be queried.
std::int64_t fileSize(const char* path);

// Gives the file at path (created when missing) the size, cutting it or
// extending it without writing: the bytes added read as zeros and, where the
// file system allows, take no room on the disk (a sparse file).
bool setFileSize(const char* path, std::int64_t size);

// Whether the file at path is free to be written: it could be opened for
// writing and was closed again without any change to it (a running program's
// file cannot be opened so: Windows denies the sharing, Linux answers
// ETXTBSY). A file that does not exist is free.
bool fileFreeForWriting(const char* path);

// Whether the file at path could be opened for writing as it lies, sharing
// it with every other opener; it is opened without any change and closed
// again. False for a file that is read-only to this user, a running
// program's file (Windows denies it, Linux answers ETXTBSY), a file another
// opener holds against writing, and a directory. A path where nothing is is
// writable. Replacing a file by renaming another over it would succeed in
// some of these cases; this tells those that writing it in place would not.
bool fileWritable(const char* path);

// The name beside target under which copyFileDurably builds its copy. A copy
// that was cut off (the process killed, the power lost) leaves it behind.
std::string durableCopyName(const char* target);

// Copies source to target so that target holds, at every moment, either its
// former content or the whole copy: the copy is written under
// durableCopyName(target), flushed to the disk, given the right to be run
// (POSIX), and then renamed over target in one step. False when any step
// failed; target is then unchanged and the temporary copy removed.
bool copyFileDurably(const char* source, const char* target);

// Renames from to to, replacing a file to that exists, and sees that the
// rename reached the disk before returning. False when it failed; to is then
// unchanged.
bool replaceFileDurably(const char* from, const char* to);

// Hands what was written to the file to the disk (fflush, then fsync or
// FlushFileBuffers). False when the disk did not take it.
bool flushFileToDisk(std::FILE* file);

}  // namespace platform
