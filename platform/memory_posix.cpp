#include <sys/mman.h>
#include <unistd.h>

#include "platform/memory.h"

namespace platform {

namespace {

#ifdef MADV_HUGEPAGE
constexpr int kLargePageAdvice = MADV_HUGEPAGE;
#else
constexpr int kLargePageAdvice = -1;
#endif
// Linux 5.14 and later; older kernels refuse the unknown advice.
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateAdvice = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateAdvice = 23;
#endif

// Advice takes whole pages: gives those inside the block, false when none is.
bool advise(void* data, std::size_t size, int advice) {
  if (advice < 0) return false;
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return false;
  const PageRange pages = wholePagesInside(data, size, static_cast<std::size_t>(pageSize));
  return pages.size > 0 && madvise(pages.first, pages.size, advice) == 0;
}

}  // namespace

// A refusal (no large pages in this kernel) leaves the memory as it was.
void adviseLargePages(void* data, std::size_t size) {
  static_cast<void>(advise(data, size, kLargePageAdvice));
}

bool prefaultForWriting(void* data, std::size_t size) { return advise(data, size, kPopulateAdvice); }

void discardPages(void* data, std::size_t size) { static_cast<void>(advise(data, size, MADV_DONTNEED)); }

}  // namespace platform
