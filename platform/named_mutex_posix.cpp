/*
 * Builds the mutex on an flock, which the system drops once the holder's descriptor is closed,
 * also after a crash. The first successful open is kept in handle_ until destruction, so later
 * calls to tryAcquire lock that same file whatever name they pass; held_ tells whether the lock is
 * on it.
 */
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
  // Separators would point into other directories: "Global\app" becomes "Global_app".
  for (char c : utf16ToUtf8(name)) file += (c == '/' || c == '\\') ? '_' : c;
  return std::string(dir) + "/" + file + ".lock";
}
}  // namespace

NamedMutex::~NamedMutex() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool NamedMutex::tryAcquire(const std::u16string& name) {
  if (held_) return true;
  if (handle_ < 0) {
    // O_CLOEXEC keeps programs started later from inheriting the descriptor, and with it the lock.
    handle_ = ::open(lockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (handle_ < 0) return false;
  }
  if (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) != 0) return false;
  held_ = true;
  return true;
}

void NamedMutex::release() {
  if (!held_) return;
  ::flock(static_cast<int>(handle_), LOCK_UN);
  held_ = false;
}

}  // namespace platform
