#include "support/wm3_fixture_path.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace testing_support {

namespace {
// Taken before any test changes the working directory.
const std::filesystem::path gStartDirectory = std::filesystem::current_path();
}  // namespace

std::string fixtureProgram(const char* fileName) {
  std::vector<std::string> argv = testing::internal::GetArgvs();
  std::filesystem::path self = argv.empty() ? std::filesystem::path() : std::filesystem::path(argv[0]);
  if (self.is_relative()) self = gStartDirectory / self;
  std::string path = (self.parent_path() / fileName).string();
  if (path.find(' ') != std::string::npos) path = "\"" + path + "\"";
  return path;
}

}  // namespace testing_support
