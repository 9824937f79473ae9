/*
 * Rounds the start of a block up and its end down to page boundaries, so that no byte outside the
 * block is touched.
 */
#include "platform/memory.h"

namespace platform {

PageRange wholePagesInside(const void* data, std::size_t size, std::size_t pageSize) {
  if (data == nullptr || pageSize == 0) return {};
  const auto page = static_cast<std::uintptr_t>(pageSize);
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // With 4096-byte pages, a block from 5000 to 13000 gives first 8192 and end 12288: one page.
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t end = (begin + size) / page * page;
  // A block from 5000 to 6000 gives first 8192 and end 4096; the unsigned subtraction below would
  // wrap.
  if (end <= first) return {};
  return {reinterpret_cast<void*>(first), end - first};
}

}  // namespace platform
