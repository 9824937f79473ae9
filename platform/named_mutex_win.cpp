/*
 * Wraps a Win32 mutex whose handle is created once and kept until destruction. The first
 * tryAcquire may own the mutex straight from its creation; otherwise ownership comes from a wait
 * with no timeout, which later calls repeat on the same handle.
 */
#include <windows.h>

#include "platform/named_mutex.h"

namespace platform {

namespace {
HANDLE asHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
}  // namespace

NamedMutex::~NamedMutex() {
  if (handle_ != -1) CloseHandle(asHandle(handle_));
}

bool NamedMutex::tryAcquire(const std::u16string& name) {
  if (held_) return true;
  if (handle_ == -1) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, reinterpret_cast<const wchar_t*>(name.c_str()));
    if (mutex == nullptr) return false;
    handle_ = reinterpret_cast<std::intptr_t>(mutex);
    // For a mutex that already exists the request for initial ownership is ignored, so a valid
    // handle alone does not mean held.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      held_ = true;
      return true;
    }
  }
  // It existed: ours only once its holder has released or abandoned it.
  DWORD wait = WaitForSingleObject(asHandle(handle_), 0);
  held_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
  return held_;
}

// Windows ties ownership to a thread: the one that acquired the mutex has to release it.
void NamedMutex::release() {
  if (!held_) return;
  ReleaseMutex(asHandle(handle_));
  held_ = false;
}

}  // namespace platform
