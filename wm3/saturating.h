// Sums and products of sizes and times that come from outside (a version
// file, a response header, an archive): they stop at the largest value of
// their type instead of wrapping, so that a check against a limit still
// refuses them.
#pragma once
#include <cstdint>
#include <limits>

namespace Wm3 {

// a + b for a, b >= 0, or INT64_MAX when the sum does not fit.
inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::numeric_limits<std::int64_t>::max();
  return sum;
}

// a * b for a, b >= 0, or INT64_MAX when the product does not fit.
inline std::int64_t saturatingMultiply(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::int64_t>::max();
  return product;
}

}  // namespace Wm3
