// The XOR of digests given as hex text, computed here digit by digit (not
// with the digest code under test), for expected packet digests.
#pragma once
#include <string>
#include <vector>

namespace testing_support {

// The XOR of 64-digit hex digests (either case), 64 lowercase digits; all
// zeros for none. A shorter digest counts for the digits it has.
std::string hexXor(const std::vector<std::string>& digests);

}  // namespace testing_support
