#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/test_platform.h"

TEST(PlatformProcess, JoinArgumentsQuotesWhatTheTokenizerWouldSplit) {
  EXPECT_EQ(platform::joinArguments({"updater", "-language", "de"}), "updater -language de");
  EXPECT_EQ(platform::joinArguments({"/opt/My Game/updater", "-old_hashes", "", "-x", "\"q"}),
            "\"/opt/My Game/updater\" -old_hashes \"\" -x \"\"q\"");
  EXPECT_EQ(platform::joinArguments({"a\tb"}), "\"a\tb\"");
  EXPECT_EQ(platform::joinArguments({}), "");
}

TEST(PlatformProcess, CommandLineIsOneText) {
  // Where the system hands over an argument vector, the line is that vector
  // joined; where it keeps the line itself (Windows), the vector is ignored
  // and the line is the one this test program was started with.
  std::string arg0 = "dir with blank/platform_tests";
  std::string arg1 = "-old_hashes";
  std::string arg2;
  char* argv[] = {arg0.data(), arg1.data(), arg2.data()};
  platform::setProcessArguments(3, argv);
  std::string line = platform::processCommandLine();
  if (testing_support::kTestsOnWindows) {
    EXPECT_NE(line.find("platform_tests"), std::string::npos) << line;
  } else {
    EXPECT_EQ(line, "\"dir with blank/platform_tests\" -old_hashes \"\"");
  }
}
