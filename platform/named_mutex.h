// A system-wide named mutex: held by one process at a time, released by its
// holder or by the end of the holding process (never left stale by a crash).
#pragma once
#include <cstdint>
#include <string>

namespace platform {

class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Takes the mutex without waiting; false when another process holds it.
  // Windows: CreateMutexW with initial ownership, owned only when it did not
  // exist yet or its holder has released or abandoned it. POSIX: an exclusive
  // flock on a file named after the mutex in the runtime or temporary directory.
  bool tryAcquire(const std::u16string& name);
  // Gives up ownership; the mutex stays usable until the process ends.
  void release();
  bool isHeld() const { return held_; }

 private:
  bool held_ = false;
  std::intptr_t handle_ = -1;  // the mutex handle (Windows) or the lock file (POSIX)
};

}  // namespace platform
