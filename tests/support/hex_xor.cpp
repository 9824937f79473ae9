/*
 * XORs hex digests digit by digit into a string that starts as 64 zeros; for example 'a' and '3'
 * give '9'.
 */
#include "support/hex_xor.h"

namespace testing_support {

namespace {

int hexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  // Any other character counts as 0 and leaves the sum's digit unchanged.
  return 0;
}

}  // namespace

std::string hexXor(const std::vector<std::string>& digests) {
  std::string sum(64, '0');
  static const char digits[] = "0123456789abcdef";
  for (const std::string& digest : digests) {
    for (std::size_t i = 0; i < sum.size() && i < digest.size(); ++i)
      sum[i] = digits[hexValue(sum[i]) ^ hexValue(digest[i])];
  }
  return sum;
}

}  // namespace testing_support
