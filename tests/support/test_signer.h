// Signs version files with the TEST key of tests/fixtures (never a release
// key): the publisher's private-key operation, done in the test itself so that
// the same tests run on every platform.
#pragma once
#include <string>

namespace testing_support {

// The signed form of a plain version text: blocks of 127 text bytes and a zero
// top byte, zero-padded, each raised to the private exponent and written as
// 128 little-endian bytes.
std::string signWithTestKey(const std::string& plain);

}  // namespace testing_support
