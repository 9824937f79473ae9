#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <vector>

#include "app/applog.h"
#include "app/options.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

using testing_support::readFileBytes;

namespace {

class AppLog : public ::testing::Test {
 protected:
  void SetUp() override { app::logTruncatePending = true; }
  testing_support::ScopedTempCwd cwd_;
};

const char* kStamp = R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d )";

}  // namespace

TEST_F(AppLog, LineLayoutAndEndings) {
  app::logLine("init");
  app::logLine("");
  app::logLine("offline\n");
  app::logLine(std::string("a\0b", 3));
  std::string text = readFileBytes("updater.log");
  std::string s = kStamp;
  std::regex layout(s + "init\r\n" + s + "\r\n" + s + "offline\n\r\n" + s + "a\\x00b\r\n");
  EXPECT_TRUE(std::regex_match(text, layout)) << text;
}

TEST_F(AppLog, StampIsMonthDayTwoDigitYearThenTime) {
  // A day above 12 tells month/day from day/month; the year keeps two digits.
  app::logClock = [] { return platform::DateTime{2031, 2, 17, 5, 4, 3, 999}; };
  app::logLine("x");
  app::logClock = platform::localTime;
  EXPECT_EQ(readFileBytes("updater.log"), "02/17/31 05:04:03 x\r\n");
}

TEST_F(AppLog, FirstLineOfAProcessEmptiesTheFile) {
  testing_support::writeFileBytes("updater.log", "lines of the previous process\r\n");
  app::logLine("first");
  app::logLine("second");
  std::string text = readFileBytes("updater.log");
  EXPECT_EQ(text.find("previous"), std::string::npos);
  EXPECT_NE(text.find("first\r\n"), std::string::npos);
  EXPECT_NE(text.find("second\r\n"), std::string::npos);
}

TEST_F(AppLog, WideLinesKeepLatin1AndMarkTheRest) {
  app::logLineWide(u"\u00e4\u00ff\u0100\u20ac!");
  std::string text = readFileBytes("updater.log");
  EXPECT_NE(text.find("\xE4\xFF?"
                      "?!\r\n"),
            std::string::npos)
      << text;
}

// A log that cannot be opened (here a directory holds its name) loses its
// lines and nothing else: the program goes on, nothing is written anywhere
// else, and once the file can be written the next line lands there alone. The
// first line of the process, lost or not, was the one that empties the file:
// later lines append to what they find.
TEST_F(AppLog, UnwritableLogLosesItsLinesAndNothingElse) {
  namespace fs = std::filesystem;
  fs::create_directory("updater.log");
  testing_support::writeFileBytes("updater.log/inside", "untouched");
  app::logLine("lost");
  app::logLine("lost too");
  std::vector<fs::path> entries;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(".")) entries.push_back(e.path());
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_TRUE(fs::is_directory("updater.log"));
  EXPECT_EQ(readFileBytes("updater.log/inside"), "untouched");

  ASSERT_TRUE(testing_support::removeTree("updater.log"));
  testing_support::writeFileBytes("updater.log", "written meanwhile\r\n");
  app::logLine("landed");
  app::logLine("next");
  std::string s = kStamp;
  std::regex expected("written meanwhile\r\n" + s + "landed\r\n" + s + "next\r\n");
  std::string text = readFileBytes("updater.log");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST(AppWiden, MapsBytesAndStopsAt511) {
  EXPECT_EQ(app::widen("a\xE9\xFF"), u"a\u00e9\u00ff");
  EXPECT_EQ(app::widen(std::string(511, 'x').c_str()).size(), 511u);
  EXPECT_EQ(app::widen(std::string(600, 'y').c_str()), std::u16string(511, u'y'));
  EXPECT_EQ(app::widen(nullptr), u"");
}
