#include <windows.h>

#include <cstdint>

#include "platform/memory.h"

namespace platform {

// Large pages on Windows need a privilege (to lock memory) that players'
// accounts do not hold: there is nothing to ask for.
void adviseLargePages(void*, std::size_t) {}

// There is no call that makes pages present without writing to them.
bool prefaultForWriting(void*, std::size_t) { return false; }

void discardPages(void* data, std::size_t size) {
  if (data == nullptr) return;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const auto page = static_cast<std::uintptr_t>(info.dwPageSize);
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t end = (begin + size) / page * page;
  if (end <= first) return;
  // Reset pages are not written out and are reused first; unlocking pages
  // that were never locked takes them out of the working set at once (and
  // fails, which changes nothing else).
  if (VirtualAlloc(reinterpret_cast<void*>(first), end - first, MEM_RESET, PAGE_READWRITE) != nullptr)
    static_cast<void>(VirtualUnlock(reinterpret_cast<void*>(first), end - first));
}

}  // namespace platform
