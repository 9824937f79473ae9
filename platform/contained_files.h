// Files inside one directory tree (the game directory), each reached by
// opening every component relative to the directory that holds it, never
// through a symbolic link, a junction or another reparse point. A directory
// swapped for a link while a file is written therefore leads nowhere else:
// POSIX opens each directory with openat(O_NOFOLLOW | O_DIRECTORY) below the
// one before it and works inside the last one's descriptor; Windows opens
// each directory as a handle (its reparse point itself, refused when it is
// one) and holds them all without FILE_SHARE_DELETE until the work is done,
// so that none of them can be renamed or replaced meanwhile.
//
// A relative path is split at "/" (and on Windows also at "\"); its
// components are taken as they are, so the caller refuses "..", empty and
// absolute paths before (isSafeGamePath). The root is the directory itself:
// empty for the working directory; it is opened as its path says.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace platform {

enum class ContainedStore {
  Stored,               // the whole file is in place
  LinkedDirectory,      // a directory on the way is a link; `directory` names it
  DirectoryNotCreated,  // a missing directory could not be made; `directory` names it
  NotWritable,          // the target could not be written in place (read-only, running, a directory)
  Failed,               // any other failure (a file where a directory should be, a full disk)
};

struct ContainedStoreResult {
  ContainedStore outcome = ContainedStore::Failed;
  std::string directory;  // the relative path up to the component concerned
};

// Stores the bytes under root/relativePath: creates missing directories (and
// opens what it made), refuses a target that could not be opened for
// writing as it lies (a link there is not followed: the rename replaces the
// link itself), removes whatever non-directory lies at the temporary name
// (relativePath + temporarySuffix), creates the temporary there exclusively,
// writes it, flushes it to the disk and renames it over the target within
// the same directory. On any failure the temporary is gone.
ContainedStoreResult storeContainedFile(const std::string& root, const std::string& relativePath,
                                        const unsigned char* data, std::size_t size,
                                        const char* temporarySuffix);

// A file stored under root/relativePath in pieces, with the rules and
// outcomes of storeContainedFile: open() does all up to the exclusive
// creation of the temporary, write() appends to it, finish() flushes it to
// the disk and renames it over the target. abandon(), a failed write or
// finish, and the destruction of an unfinished writer remove the temporary.
// While open, the directories on the way stay open (and on Windows held).
// One thread at a time.
class ContainedFileWriter {
 public:
  ContainedFileWriter();
  ~ContainedFileWriter();
  ContainedFileWriter(const ContainedFileWriter&) = delete;
  ContainedFileWriter& operator=(const ContainedFileWriter&) = delete;

  // Stored when the temporary is open for writing; any other outcome as
  // storeContainedFile reports it.
  ContainedStoreResult open(const std::string& root, const std::string& relativePath,
                            const char* temporarySuffix);
  // False when the bytes could not all be written; the temporary is gone then.
  bool write(const unsigned char* data, std::size_t size);
  // Stored when the whole file is in place under its name.
  ContainedStoreResult finish();
  void abandon();

 private:
  struct Held;  // the open directory and temporary, per system
  std::unique_ptr<Held> held_;
};

// Deletes root/relativePath when it is a regular file itself (not a link, a
// junction or a directory) reached through real directories only. True when
// it was deleted.
bool deleteContainedFile(const std::string& root, const std::string& relativePath);

// Whether root/relativePath is a regular file itself, reached through real
// directories only (neither it nor any directory on the way a link).
bool isContainedRegularFile(const std::string& root, const std::string& relativePath);

// For tests: a function called, when set, in each storeContainedFile once
// every directory on the way is open (and on Windows held) and before the
// temporary is created, with the relative path of the directory that holds
// the file ("" for the root). Set it only while no store runs.
using ContainedStoreHook = void (*)(const std::string& directory);
void setContainedStoreHook(ContainedStoreHook hook);
ContainedStoreHook containedStoreHook();

// The ends of the components of relativePath (the index of the separator
// after each, or the size for the last), split at any of `separators`.
// Shared by both systems' sources.
std::size_t nextComponentEnd(const std::string& relativePath, std::size_t start, const char* separators);

}  // namespace platform
