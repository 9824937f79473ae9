#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "support/memory_limit.h"

namespace testing_support {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace

bool canLimitAddressSpace() { return !kSanitized; }

bool limitAddressSpace(std::uint64_t extraBytes) {
  // The first field of statm is the size of the address space in pages.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  if (!(statm >> pages) || pages == 0) return false;
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return false;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
  limit.rlim_cur = static_cast<rlim_t>(pages * static_cast<std::uint64_t>(pageSize) + extraBytes);
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

std::int64_t residentBytes() {
  if (kSanitized) return -1;
  // The second field of statm is the resident set in pages.
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0;
  std::int64_t resident = 0;
  if (!(statm >> size >> resident)) return -1;
  const long pageSize = sysconf(_SC_PAGESIZE);
  return pageSize > 0 ? resident * pageSize : -1;
}

}  // namespace testing_support
