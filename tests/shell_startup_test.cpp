#include <gtest/gtest.h>

#include <regex>

#include "app/applog.h"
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

// What the engine is told to trust comes from the options and the build: the
// edition and endowment, the legacy setting, the floor, and a mark file whose
// name is one plain file in the working directory whatever the options hold.
TEST_F(ShellStartup, TrustSettingsOfEditionAndEndowment) {
  app::options.edition = "Gold";
  app::options.endowment = "de-1_x";
  const UpdaterSettings settings = shell::updaterSettings(app::options);
  EXPECT_EQ(settings.forName, "Gold.de-1_x");
  EXPECT_EQ(settings.allowLegacy, settings::allowLegacyVersionFiles);
  EXPECT_EQ(settings.minUpdateNumber, settings::minUpdateNumber);
  EXPECT_EQ(settings.markPath, "update_mark.Gold.de-1_x");
  EXPECT_EQ(shell::markFileName("../x", "a\\b:c"), "update_mark.%2e%2e%2fx.a%5cb%3ac");
  EXPECT_EQ(shell::markFileName("E.", "W "), "update_mark.E%2e.W%20");
  EXPECT_EQ(shell::markFileName("\xe9", ""), "update_mark.%e9.%00");
}

TEST_F(ShellStartup, TestOptionChoosesTheSecondaryHost) {
  app::options.testServer = false;
  EXPECT_STREQ(shell::serverHost(), settings::primaryHost);
  app::options.testServer = true;
  EXPECT_STREQ(shell::serverHost(), settings::secondaryHost);
}

TEST_F(ShellStartup, BadOptionsLeaveTheOptionLineAndTheReason) {
  struct Case {
    const char* options;
    const char* reason;
  } cases[] = {
      {"updater -language de -edition -endowment W -check", "-edition: option requires an argument"},
      {"updater -language de -edition E -endowment W", "-execute: option not found"},
  };
  for (const Case& c : cases) {
    shell::releaseOptions();
    app::logTruncatePending = true;
    EXPECT_FALSE(shell::startUp(c.options));
    std::string log = testing_support::readFileBytes("updater.log");
    std::regex lines(std::string(R"(\S+ \S+ init\r\n\S+ \S+ )") + c.options +
                     R"(\r\n\S+ \S+ options refused: ([^\r\n]*)\r\n)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(log, match, lines)) << log;
    EXPECT_EQ(match[1].str().rfind(c.reason, 0), 0u) << match[1].str();
  }
}

TEST_F(ShellStartup, TooLongVersionPathRefusesTheStart) {
  std::string text = "updater -language de -edition " + std::string(240, 'e') + " -endowment W -check";
  EXPECT_FALSE(shell::startUp(text.c_str()));
  EXPECT_NE(testing_support::readFileBytes("updater.log").find("version path too long"), std::string::npos);
}
