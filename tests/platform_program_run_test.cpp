// platform/program_run against a real program: the built updater in hash
// mode, which prints two digests of each file named and ends with exit code 4.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/program_run.h"
#include "support/built_programs.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> namesIn(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

TEST(ProgramRun, RunsInItsDirectoryWithItsOutputAndExitCodeAndLeavesNoCaptureBehind) {
  testing_support::ScopedTempCwd cwd;
  fs::create_directories("game");
  testing_support::writeFileBytes("game/abc.txt", "abc");
  platform::ProgramRequest request;
  request.words = {testing_support::startablePath(UPDATER_EXECUTABLE), "-hash", "abc.txt"};
  request.directory = (fs::current_path() / "game").string();
  int waited = 0;
  request.waiting = [&waited] { ++waited; };
  const platform::ProgramResult result = platform::runProgram(request);
  EXPECT_TRUE(result.started);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 4) << result.err;
  // SHA-256 and MD5 of "abc" (FIPS 180-2 and RFC 1321 test vectors); the
  // updater's standard output ends lines as its system does.
  const std::string end = testing_support::kTestsOnWindows ? "\r\n" : "\n";
  EXPECT_EQ(result.out, "abc.txt ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" + end +
                            "abc.txt 900150983cd24fb0d6963f7d28e17f72" + end);
  for (const std::string& name : namesIn("game"))
    EXPECT_EQ(name.rfind(".publish-", 0), std::string::npos) << name;
}

}  // namespace
