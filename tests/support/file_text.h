// Whole-file reads and writes for tests.
#pragma once
#include <string>

namespace testing_support {

std::string readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::string& bytes);

}  // namespace testing_support
