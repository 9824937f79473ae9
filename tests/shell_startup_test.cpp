#include <gtest/gtest.h>

#include <regex>

#include "app/options.h"
#include "shell/startup.h"
#include "app/state.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "updater_settings.h"

namespace {

class ShellStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::releaseOptions();
    app::options.fullUpdateMode = false;  // no message boxes
  }
  void TearDown() override {
    shell::releaseOptions();
    app::options.fullUpdateMode = true;
  }
  testing_support::ScopedTempCwd cwd_;
};

}  // namespace

TEST_F(ShellStartup, VersionPathOfEditionAndEndowment) {
  std::string path;
  ASSERT_TRUE(shell::formatVersionPath("A", "B", path));
  EXPECT_EQ(path, "/qm24/versions/version.A.B.txt.bin");
  EXPECT_FALSE(shell::formatVersionPath(std::string(240, 'e'), "W", path));  // never cut
}

TEST_F(ShellStartup, TestOptionChoosesTheSecondaryHost) {
  app::options.testServer = false;
  EXPECT_STREQ(shell::serverHost(), settings::primaryHost);
  app::options.testServer = true;
  EXPECT_STREQ(shell::serverHost(), settings::secondaryHost);
}

TEST_F(ShellStartup, BadOptionsLeaveOnlyTheOptionLine) {
  EXPECT_FALSE(shell::startUp("updater -language de -edition -endowment W -check"));
  std::string log = testing_support::readFileBytes("updater.log");
  std::regex lines(R"(\S+ \S+ init\r\n\S+ \S+ updater -language de -edition -endowment W -check\r\n)");
  EXPECT_TRUE(std::regex_match(log, lines)) << log;
}

TEST_F(ShellStartup, TooLongVersionPathRefusesTheStart) {
  std::string text = "updater -language de -edition " + std::string(240, 'e') + " -endowment W -check";
  EXPECT_FALSE(shell::startUp(text.c_str()));
  EXPECT_NE(testing_support::readFileBytes("updater.log").find("version path too long"), std::string::npos);
}
