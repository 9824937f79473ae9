// Python's bz2 as the oracle of bzip2 streams, independent of libbz2's calls
// made by the code under test. Not reachable under wine: tests skip there.
#pragma once
#include <string>

namespace testing_support {

// True when python3 with its bz2 module can be run.
bool pythonBz2Available();

// bz2.compress(plain, level), through in.bin and out.bz2 in the current
// directory; empty when Python fails (the test has failed then).
std::string pythonBz2Compress(const std::string& plain, int level = 9);

}  // namespace testing_support
