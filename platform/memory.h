// Hints to the system about large blocks of memory.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// A large page (x86 and x86_64; others use it too). Ranges aligned to it give
// back whole large pages; a part of one may stay held until all of it goes.
inline constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

// The whole pages of pageSize bytes inside [data, data + size); empty
// (size 0) when there is none.
struct PageRange {
  void* first = nullptr;
  std::size_t size = 0;
};
PageRange wholePagesInside(const void* data, std::size_t size, std::size_t pageSize);

// Asks the system to back the pages of [data, data + size) with large pages
// where it can, which makes the first touch of a large buffer much cheaper
// (one fault and one clearing per 2 MiB instead of per 4 KiB). Only a hint:
// what the memory holds does not change, and where there is no such hint, or
// the block is too small to hold a large page, nothing happens.
// Any thread; the block must stay allocated during the call.
void adviseLargePages(void* data, std::size_t size);

// Makes the pages of [data, data + size) present and writable without
// changing what they hold, so that first writes into them later do not fault.
// Safe while other threads read and write the block. False where the system
// cannot do it (then nothing happened); the block stays usable either way.
// Any thread; the block must stay allocated during the call.
bool prefaultForWriting(void* data, std::size_t size);

// Gives the memory of the whole pages inside [data, data + size) back to the
// system: their bytes are undefined afterwards (zeros on Linux), and the block
// stays allocated and usable. For the part of a large buffer that is no longer
// needed while the rest still is.
// Any thread that owns the block.
void discardPages(void* data, std::size_t size);

}  // namespace platform
