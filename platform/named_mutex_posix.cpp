#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/named_mutex.h"
#include "platform/unicode.h"

namespace platform {

namespace {
std::string lockPath(const std::u16string& name) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir == nullptr || *dir == 0) dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == 0) dir = "/tmp";
  std::string file;
  for (char c : utf16ToUtf8(name)) file += (c == '/' || c == '\\') ? '_' : c;
  return std::string(dir) + "/" + file + ".lock";
}
}  // namespace

NamedMutex::~NamedMutex() {
  if (fd_ >= 0) ::close(fd_);
}

bool NamedMutex::tryAcquire(const std::u16string& name) {
  if (held_) return true;
  if (fd_ < 0) {
    fd_ = ::open(lockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return false;
  held_ = true;
  return true;
}

void NamedMutex::release() {
  if (!held_) return;
  ::flock(fd_, LOCK_UN);
  held_ = false;
}

}  // namespace platform
