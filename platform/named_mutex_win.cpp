#include <windows.h>

#include "platform/named_mutex.h"

namespace platform {

NamedMutex::~NamedMutex() {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
}

bool NamedMutex::tryAcquire(const std::u16string& name) {
  if (held_) return true;
  if (handle_ == nullptr) {
    handle_ = CreateMutexW(nullptr, TRUE, reinterpret_cast<const wchar_t*>(name.c_str()));
    if (handle_ == nullptr) return false;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      held_ = true;
      return true;
    }
  }
  // It existed: ours only once its holder has released or abandoned it.
  DWORD wait = WaitForSingleObject(static_cast<HANDLE>(handle_), 0);
  held_ = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
  return held_;
}

void NamedMutex::release() {
  if (!held_) return;
  ReleaseMutex(static_cast<HANDLE>(handle_));
  held_ = false;
}

}  // namespace platform
