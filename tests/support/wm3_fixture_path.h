// Paths of the helper programs built next to the test program.
#pragma once
#include <string>

namespace testing_support {

// The full path of a program in the test program's own directory, quoted
// when it holds a blank.
std::string fixtureProgram(const char* fileName);

}  // namespace testing_support
