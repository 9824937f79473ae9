#include "support/memory_limit.h"

namespace testing_support {

// A job object's memory limit would do, but wine does not enforce it.
bool canLimitAddressSpace() { return false; }

bool limitAddressSpace(std::uint64_t) { return false; }

std::int64_t residentBytes() { return -1; }

}  // namespace testing_support
