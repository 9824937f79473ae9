#include <windows.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/contained_files.h"

namespace platform {

namespace {

constexpr const char* kSeparators = "/\\";

// The directory handles of one walk, closed together. Each is held without
// FILE_SHARE_DELETE: while it is open, the directory cannot be renamed,
// removed or replaced by a junction, so a path through the held directories
// leads where the walk went. The access includes FILE_LIST_DIRECTORY because
// the system records the sharing only of an opener that asks for data access.
class HeldDirectories {
 public:
  HeldDirectories() = default;
  HeldDirectories(const HeldDirectories&) = delete;
  HeldDirectories& operator=(const HeldDirectories&) = delete;
  ~HeldDirectories() {
    for (HANDLE handle : handles_) CloseHandle(handle);
  }
  // Opens the directory at path (its reparse point itself, should it be
  // one) and holds it. False when it cannot be opened; `isLink` tells a
  // reparse point, which is closed again, and `isDirectory` whether it was
  // a directory.
  bool hold(const std::string& path, bool& isLink) {
    isLink = false;
    HANDLE handle = CreateFileA(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    isLink = known && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!known || isLink || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      CloseHandle(handle);
      return false;
    }
    handles_.push_back(handle);
    return true;
  }

 private:
  std::vector<HANDLE> handles_;
};

// Opens and holds the root and every directory on the way to the last
// component of relativePath; `path` gets the whole path through them.
// Missing directories are made when `create` is set. False with result
// telling why.
bool holdDirectories(HeldDirectories& held, const std::string& root, const std::string& relativePath,
                     bool create, std::string& path, ContainedStoreResult& result) {
  result.outcome = ContainedStore::Failed;
  bool isLink = false;
  if (relativePath.empty() || !held.hold(root.empty() ? "." : root, isLink)) return false;
  const std::string prefix = root.empty() ? std::string() : root + "\\";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = nextComponentEnd(relativePath, start, kSeparators);
    if (end >= relativePath.size()) {
      path = prefix + relativePath;
      return true;
    }
    const std::string directory = prefix + relativePath.substr(0, end);
    bool opened = held.hold(directory, isLink);
    if (!opened && !isLink && create && GetFileAttributesA(directory.c_str()) == INVALID_FILE_ATTRIBUTES) {
      if (!CreateDirectoryA(directory.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        result.outcome = ContainedStore::DirectoryNotCreated;
        result.directory = relativePath.substr(0, end);
        return false;
      }
      opened = held.hold(directory, isLink);
    }
    if (!opened) {
      if (isLink) {
        result.outcome = ContainedStore::LinkedDirectory;
        result.directory = relativePath.substr(0, end);
      }
      return false;
    }
    start = end + 1;
  }
}

bool writeAll(HANDLE handle, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace

struct ContainedFileWriter::Held {
  HeldDirectories directories;
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string path;
  std::string temporary;
};

ContainedFileWriter::ContainedFileWriter() = default;

ContainedFileWriter::~ContainedFileWriter() { abandon(); }

ContainedStoreResult ContainedFileWriter::open(const std::string& root, const std::string& relativePath,
                                               const char* temporarySuffix) {
  abandon();
  ContainedStoreResult result;
  auto held = std::make_unique<Held>();
  if (!holdDirectories(held->directories, root, relativePath, true, held->path, result)) return result;
  result.outcome = ContainedStore::Failed;
  // Shared with every other opener, as a game file is written; OPEN_EXISTING,
  // no truncation: the probe leaves the file as it is. A directory cannot be
  // opened without FILE_FLAG_BACKUP_SEMANTICS and so is not writable; a link
  // there is opened itself, not followed, and replaced by the rename.
  HANDLE probe =
      CreateFileA(held->path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    result.outcome = ContainedStore::NotWritable;
    return result;
  }
  if (ContainedStoreHook hook = containedStoreHook()) {
    const std::size_t cut = relativePath.find_last_of(kSeparators);
    hook(cut == std::string::npos ? std::string() : relativePath.substr(0, cut));
  }
  held->temporary = held->path + temporarySuffix;
  // A temporary left behind (or planted, perhaps as a link) is removed, not
  // opened; CREATE_NEW then fails on anything that is still there.
  DeleteFileA(held->temporary.c_str());
  held->file = CreateFileA(held->temporary.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (held->file == INVALID_HANDLE_VALUE) return result;
  held_ = std::move(held);
  result.outcome = ContainedStore::Stored;
  return result;
}

bool ContainedFileWriter::write(const unsigned char* data, std::size_t size) {
  if (!held_) return false;
  if (writeAll(held_->file, data, size)) return true;
  abandon();
  return false;
}

ContainedStoreResult ContainedFileWriter::finish() {
  ContainedStoreResult result;
  if (!held_) return result;
  // The data reach the disk before the name does.
  const bool flushed = FlushFileBuffers(held_->file) != 0;
  const bool closed = CloseHandle(held_->file) != 0;
  held_->file = INVALID_HANDLE_VALUE;
  if (flushed && closed &&
      MoveFileExA(held_->temporary.c_str(), held_->path.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
    held_.reset();
    result.outcome = ContainedStore::Stored;
    return result;
  }
  abandon();
  return result;
}

void ContainedFileWriter::abandon() {
  if (!held_) return;
  if (held_->file != INVALID_HANDLE_VALUE) CloseHandle(held_->file);
  DeleteFileA(held_->temporary.c_str());
  held_.reset();
}

bool deleteContainedFile(const std::string& root, const std::string& relativePath) {
  HeldDirectories held;
  std::string path;
  ContainedStoreResult ignored;
  if (!holdDirectories(held, root, relativePath, false, path, ignored)) return false;
  // The file itself is opened (a reparse point is not followed), looked at,
  // and deleted through that same handle.
  HANDLE handle = CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  bool deleted = false;
  if (GetFileInformationByHandle(handle, &info) != 0 &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    deleted = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
  }
  CloseHandle(handle);
  return deleted;
}

bool isContainedRegularFile(const std::string& root, const std::string& relativePath) {
  HeldDirectories held;
  std::string path;
  ContainedStoreResult ignored;
  if (!holdDirectories(held, root, relativePath, false, path, ignored)) return false;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) != 0 &&
         (data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

}  // namespace platform
