#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "app/applog.h"
#include "app/options.h"
#include "platform/system_error.h"
#include "shell/launch.h"
#include "shell/run.h"
#include "shell/startup.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "updater_settings.h"

using namespace engine;

namespace {

class ShellStartup : public ::testing::Test {
 protected:
  void SetUp() override { run_.options.fullUpdateMode = false; }  // no message boxes
  testing_support::ScopedTempCwd cwd_;
  shell::Run run_;
};

}  // namespace

// What the engine is told to trust comes from the options and the build: the
// edition and endowment, the legacy setting, the floor, and a mark file whose
// name is one plain file in the working directory whatever the options hold.
TEST_F(ShellStartup, TrustSettingsOfEditionAndEndowment) {
  app::Options options;
  options.edition = "Gold";
  options.endowment = "de-1_x";
  const UpdaterSettings settings = shell::updaterSettings(options, "/v.bin");
  EXPECT_EQ(settings.versionPath, "/v.bin");
  EXPECT_EQ(settings.forName, "Gold.de-1_x");
  EXPECT_EQ(settings.allowLegacy, settings::allowLegacyVersionFiles);
  EXPECT_EQ(settings.minUpdateNumber, settings::minUpdateNumber);
  EXPECT_EQ(settings.markPath, "update_mark.Gold.de-1_x");
}

TEST_F(ShellStartup, TestOptionChoosesTheSecondaryHost) {
  app::Options options;
  options.testServer = false;
  EXPECT_STREQ(shell::serverHost(options), settings::primaryHost);
  options.testServer = true;
  EXPECT_STREQ(shell::serverHost(options), settings::secondaryHost);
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
    shell::Run run;
    run.options.fullUpdateMode = false;
    app::logTruncatePending = true;
    EXPECT_FALSE(shell::startUp(run, c.options));
    std::string log = testing_support::readFileBytes("updater.log");
    std::regex lines(std::string(R"(\S+ \S+ init\r\n\S+ \S+ )") + c.options +
                     R"(\r\n\S+ \S+ options refused: ([^\r\n]*)\r\n)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(log, match, lines)) << log;
    EXPECT_EQ(match[1].str().rfind(c.reason, 0), 0u) << match[1].str();
  }
}

// A check run has no window: an error is the system's text for the last
// error, a line break and the text, logged.
TEST_F(ShellStartup, AnErrorOfACheckRunGoesToTheLog) {
  platform::setLastSystemError(2);
  const std::u16string system = platform::systemErrorText(2, 0);
  shell::showError(run_, u"could not open \u00fc.txt");
  std::string expected;
  for (char16_t c : system) expected += c < 256 ? static_cast<char>(c) : '?';
  expected += "\ncould not open \xFC.txt\r\n";
  const std::string text = testing_support::readFileBytes("updater.log");
  ASSERT_GE(text.size(), expected.size()) << text;
  EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
  EXPECT_FALSE(system.empty());
}

// The version path of the build's format is never cut: one past 255
// characters refuses the start.
TEST_F(ShellStartup, TooLongVersionPathRefusesTheStart) {
  std::string text = "updater -language de -edition " + std::string(240, 'e') + " -endowment W -check";
  EXPECT_FALSE(shell::startUp(run_, text.c_str()));
  EXPECT_NE(testing_support::readFileBytes("updater.log").find("version path too long"), std::string::npos);
  EXPECT_EQ(run_.versionPath, "");
}

// -delete names the saved copy a renewed updater was started from; it goes
// only when it is that copy: a file of the game directory itself, with the
// name of a saved updater and the running updater's bytes. A player's file,
// a link or a path elsewhere stays, whatever -delete says.
TEST_F(ShellStartup, DeleteOptionRemovesOnlyTheCopyTheUpdaterCameFrom) {
  namespace fs = std::filesystem;
  const std::string own = "the renewed updater";
  testing_support::writeFileBytes("1a2b3c_updater", own);  // outside the game directory below
  fs::create_directories("game/dir");
  fs::current_path("game");
  testing_support::writeFileBytes("updater", own);
  run_.options.programPath = "updater";
  testing_support::writeFileBytes("dir/1a2b3c_updater", own);
  std::error_code error;
  fs::create_symlink("updater", "abc123_updater", error);
  const bool links = !error;
  const struct {
    const char* name;
    const char* content;  // written first when not null
    bool removed;
  } cases[] = {
      {"6b8f2a90c1d4e5f70a1b2c_updater", "the renewed updater", true},
      {"2024_updater", "a player's file", false},
      {"cafe_updater.~new", "the renewed updater", false},
      {"notes.txt", "the renewed updater", false},
      {"77aa_game", "the renewed updater", false},
      {"dir/1a2b3c_updater", nullptr, false},
      {"../1a2b3c_updater", nullptr, false},
      {"abc123_updater", nullptr, false},
  };
  for (const auto& c : cases) {
    if (!links && std::string(c.name) == "abc123_updater") continue;
    if (c.content != nullptr) testing_support::writeFileBytes(c.name, c.content);
    shell::removeLeftBehindFile(run_, c.name);
    EXPECT_EQ(fs::exists(fs::symlink_status(c.name)), !c.removed) << c.name;
    const std::string log = testing_support::readFileBytes("updater.log");
    EXPECT_NE(log.find(std::string(" deletefile ") + c.name + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(std::string(" removed ") + c.name + "\r\n") != std::string::npos, c.removed) << log;
  }
  EXPECT_EQ(testing_support::readFileBytes("../1a2b3c_updater"), own);
  EXPECT_EQ(testing_support::readFileBytes("updater"), own);
  if (links) {
    EXPECT_TRUE(fs::is_symlink("abc123_updater"));
  }

  // The copy a relay cut off beside the updater goes, a link of its name
  // does not.
  testing_support::writeFileBytes("updater.partial", "cut off");
  shell::removeCutOffCopy(run_, "updater");
  EXPECT_FALSE(fs::exists("updater.partial"));
  EXPECT_NE(testing_support::readFileBytes("updater.log").find(" removed updater.partial\r\n"),
            std::string::npos);
  if (links) {
    fs::create_symlink("updater", "updater.partial", error);
    shell::removeCutOffCopy(run_, "updater");
    EXPECT_TRUE(fs::is_symlink("updater.partial"));
    EXPECT_EQ(testing_support::readFileBytes("updater"), own);
  }
  fs::current_path("..");
}
