// Bytes that do not compress, for packets and release trees of the tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

// `size` bytes that bzip2 cannot shrink, the same for the same seed.
std::string randomBytes(std::size_t size, std::uint32_t seed);

}  // namespace testing_support
