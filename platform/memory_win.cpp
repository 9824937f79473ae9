#include <windows.h>

#include "platform/memory.h"

namespace platform {

// Large pages on Windows need a privilege (to lock memory) that players'
// accounts do not hold: there is nothing to ask for.
void adviseLargePages(void*, std::size_t) {}

// There is no call that makes pages present without writing to them.
bool prefaultForWriting(void*, std::size_t) { return false; }

void discardPages(void* data, std::size_t size) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const PageRange pages = wholePagesInside(data, size, info.dwPageSize);
  if (pages.size == 0) return;
  // Reset pages are not written out and are reused first; unlocking pages
  // that were never locked takes them out of the working set at once (and
  // fails, which changes nothing else).
  if (VirtualAlloc(pages.first, pages.size, MEM_RESET, PAGE_READWRITE) != nullptr)
    static_cast<void>(VirtualUnlock(pages.first, pages.size));
}

}  // namespace platform
