/*
 * Compares a test's lines with a fixture stored beside the test program, or writes the lines out
 * when the environment variable is set. Recording returns before the comparison, so such a run
 * checks nothing.
 */
#include "support/recorded_sequence.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace testing_support {

namespace {

namespace fs = std::filesystem;

// Taken before any test changes the working directory.
const fs::path gStartDirectory = fs::current_path();

fs::path fixtureDirectory(const std::string& kind) {
  const auto argv = testing::internal::GetArgvs();
  fs::path self = argv.empty() ? fs::path() : fs::path(argv[0]);
  // A relative argv[0] counts from the directory the program was started in, not from the one a
  // test has changed to since.
  if (self.is_relative()) self = gStartDirectory / self;
  return self.parent_path() / "fixtures" / kind;
}

std::vector<std::string> readLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Dropping the carriage return lets a fixture with CRLF line ends match too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

void expectRecordedSequence(const char* recordVariable, const std::string& kind, const std::string& name,
                            const std::vector<std::string>& lines) {
  if (const char* record = std::getenv(recordVariable)) {
    // The directory must exist already: ofstream creates the file but no directories.
    std::ofstream out(fs::path(record) / name, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) out << line << "\n";
    return;
  }
  const fs::path path = fixtureDirectory(kind) / name;
  const std::vector<std::string> expected = readLines(path);
  // A missing fixture reads as no lines. Failing here names its path and keeps it from matching an
  // empty sequence.
  ASSERT_FALSE(expected.empty()) << path.string();
  EXPECT_EQ(lines, expected) << name;
}

}  // namespace testing_support
