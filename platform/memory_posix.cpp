#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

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
  if (advice < 0 || data == nullptr) return false;
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return false;
  const auto page = static_cast<std::uintptr_t>(pageSize);
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t end = (begin + size) / page * page;
  if (end <= first) return false;
  return madvise(reinterpret_cast<void*>(first), end - first, advice) == 0;
}

}  // namespace

// A refusal (no large pages in this kernel) leaves the memory as it was.
void adviseLargePages(void* data, std::size_t size) { static_cast<void>(advise(data, size, kLargePageAdvice)); }

bool prefaultForWriting(void* data, std::size_t size) { return advise(data, size, kPopulateAdvice); }

void discardPages(void* data, std::size_t size) { static_cast<void>(advise(data, size, MADV_DONTNEED)); }

}  // namespace platform
