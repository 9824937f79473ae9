/*
 * Fills a string with the low byte of successive mt19937 outputs, whose sequence the C++ standard
 * fixes for each seed.
 */
#include "support/random_bytes.h"

#include <random>

namespace testing_support {

std::string randomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

}  // namespace testing_support
