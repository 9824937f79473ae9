#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <memory>
#include <utility>

#include "platform/contained_files.h"

namespace platform {

namespace {

constexpr const char* kSeparators = "/";

// Holds one descriptor and closes it.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(-1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

int openDirectoryBelow(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool isLinkBelow(int parent, const char* name) {
  struct stat st {};
  return ::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Opens the directory that holds the last component of relativePath, each
// directory below the one before it; `last` gets the last component. Missing
// directories are made when `create` is set. -1 with result telling why.
int openHoldingDirectory(const std::string& root, const std::string& relativePath, bool create,
                         std::string& last, ContainedStoreResult& result) {
  result.outcome = ContainedStore::Failed;
  Descriptor current(::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0 || relativePath.empty()) return -1;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = nextComponentEnd(relativePath, start, kSeparators);
    const std::string name = relativePath.substr(start, end - start);
    if (end >= relativePath.size()) {
      last = name;
      return current.release();  // the caller closes it
    }
    int next = openDirectoryBelow(current.get(), name.c_str());
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        result.outcome = ContainedStore::DirectoryNotCreated;
        result.directory = relativePath.substr(0, end);
        return -1;
      }
      next = openDirectoryBelow(current.get(), name.c_str());
    }
    if (next < 0) {
      if (isLinkBelow(current.get(), name.c_str())) {
        result.outcome = ContainedStore::LinkedDirectory;
        result.directory = relativePath.substr(0, end);
      }
      return -1;
    }
    current.reset(next);
    start = end + 1;
  }
}

bool writeAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

struct ContainedFileWriter::Held {
  Descriptor directory;
  Descriptor file;
  std::string temporary;
  std::string name;
};

ContainedFileWriter::ContainedFileWriter() = default;

ContainedFileWriter::~ContainedFileWriter() { abandon(); }

ContainedStoreResult ContainedFileWriter::open(const std::string& root, const std::string& relativePath,
                                               const char* temporarySuffix) {
  abandon();
  ContainedStoreResult result;
  auto held = std::make_unique<Held>();
  held->directory.reset(openHoldingDirectory(root, relativePath, true, held->name, result));
  if (held->directory.get() < 0) return result;
  result.outcome = ContainedStore::Failed;
  const int directory = held->directory.get();
  const std::string& name = held->name;
  // The probe neither creates nor truncates, and a FIFO without a reader
  // fails instead of waiting. A link at the target is not followed: the
  // rename replaces the link.
  const int probe = ::openat(directory, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (probe >= 0) {
    ::close(probe);
  } else if (errno != ENOENT && errno != ELOOP) {
    result.outcome = ContainedStore::NotWritable;
    return result;
  }
  if (ContainedStoreHook hook = containedStoreHook()) {
    hook(relativePath.substr(
        0, relativePath.size() - name.size() - (relativePath.size() > name.size() ? 1 : 0)));
  }
  held->temporary = name + temporarySuffix;
  // A temporary left behind (or planted, perhaps as a link) is removed, not
  // opened; the new one is created where nothing is.
  ::unlinkat(directory, held->temporary.c_str(), 0);
  held->file.reset(::openat(directory, held->temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (held->file.get() < 0) return result;
  held_ = std::move(held);
  result.outcome = ContainedStore::Stored;
  return result;
}

bool ContainedFileWriter::write(const unsigned char* data, std::size_t size) {
  if (!held_) return false;
  if (writeAll(held_->file.get(), data, size)) return true;
  abandon();
  return false;
}

ContainedStoreResult ContainedFileWriter::finish() {
  ContainedStoreResult result;
  if (!held_) return result;
  // The data reach the disk before the name does: after a power cut the name
  // holds the old file or the whole new one, never a file of zeros.
  const bool flushed = ::fsync(held_->file.get()) == 0;
  const bool closed = ::close(held_->file.release()) == 0;
  const int directory = held_->directory.get();
  if (flushed && closed &&
      ::renameat(directory, held_->temporary.c_str(), directory, held_->name.c_str()) == 0) {
    held_.reset();
    result.outcome = ContainedStore::Stored;
    return result;
  }
  abandon();
  return result;
}

void ContainedFileWriter::abandon() {
  if (!held_) return;
  held_->file.reset(-1);
  ::unlinkat(held_->directory.get(), held_->temporary.c_str(), 0);
  held_.reset();
}

bool deleteContainedFile(const std::string& root, const std::string& relativePath) {
  ContainedStoreResult ignored;
  std::string name;
  Descriptor directory(openHoldingDirectory(root, relativePath, false, name, ignored));
  if (directory.get() < 0) return false;
  struct stat st {};
  if (::fstatat(directory.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return false;
  // Should a link take the name meanwhile, the link is what goes, never
  // what it leads to.
  return ::unlinkat(directory.get(), name.c_str(), 0) == 0;
}

bool isContainedRegularFile(const std::string& root, const std::string& relativePath) {
  ContainedStoreResult ignored;
  std::string name;
  Descriptor directory(openHoldingDirectory(root, relativePath, false, name, ignored));
  struct stat st {};
  return directory.get() >= 0 && ::fstatat(directory.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

}  // namespace platform
