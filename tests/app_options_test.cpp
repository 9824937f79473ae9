/*
 * Pins down how app::readOptions turns a command line into Options, and which error the parser
 * keeps when it refuses one. Each fixture test passes its text through read and then examines the
 * options member. That member is not cleared between reads, so tests that read more than once
 * assign a fresh Options first. The last test covers the directory ending separately.
 */
#include <gtest/gtest.h>

#include "app/applog.h"
#include "app/options.h"
#include "support/temp_dir.h"

namespace {

class AppOptions : public ::testing::Test {
 protected:
  bool read(const char* text) { return app::readOptions(text, options); }
  app::Options options;
  testing_support::ScopedTempCwd cwd_;  // updater.log goes here
};

}  // namespace

// The quoted first word becomes the program path, blanks included. The options at the end of the
// line, from -res on, have no field checked here; they only must not make the reading fail.
TEST_F(AppOptions, UpdateRunWithQuotedProgramPath) {
  ASSERT_TRUE(
      read("\"C:\\Program Files\\Game\\updater.exe\" -language de -edition E -endowment W -execute game.exe "
           "-delete old.exe -test -nohash -updater up.exe -res 800 -logcategory x -initialmode y"));
  EXPECT_EQ(options.programPath, "C:\\Program Files\\Game\\updater.exe");
  EXPECT_EQ(options.language, "de");
  EXPECT_EQ(options.edition, "E");
  EXPECT_EQ(options.endowment, "W");
  EXPECT_EQ(options.execute, "game.exe");
  EXPECT_EQ(options.deletePath, "old.exe");
  EXPECT_EQ(options.updaterName, "up.exe");
  EXPECT_TRUE(options.testServer);
  EXPECT_TRUE(options.noHash);
  // True because the line has no -check; CheckWinsOverExecute shows the opposite.
  EXPECT_TRUE(options.fullUpdateMode);
  EXPECT_FALSE(options.localMode);
  EXPECT_FALSE(options.releaseMode || options.installMode || options.hashMode);
}

// An option is never taken as another's value, so "-language -edition" lacks an argument, just as
// -language at the very end does. Names are case-sensitive, a line without any mode is refused,
// and the release case fails because -url is missing. With no program path, "de" is taken for it
// and -language is left without a value.
TEST_F(AppOptions, FailuresAndModes) {
  struct Case {
    const char* text;
    bool ok;
    const char* lastError;
  } cases[] = {
      {"u.exe -language -edition E -endowment W -check", false, "option requires an argument"},
      {"u.exe -edition E -endowment W -check -language", false, "option requires an argument"},
      {"u.exe -Language de -edition E -endowment W -check", false, "option not found"},
      {"u.exe -language de -edition E -endowment W", false, "option not found"},
      {"-check -test", false, "filename not found"},
      // Without a program path the first free word stands in for it.
      {"-language de -edition E -endowment W -check", false, "option requires an argument"},
      {"u.exe -language de -edition E -endowment W -check", true, nullptr},
      {"u.exe -language de -edition E -endowment W -install", true, nullptr},
      {"u.exe -language de -edition E -endowment W -release -old_version a -old_hashes b -new_version c "
       "-new_hashes d -source s -target t -tag g",
       false, "option not found"},
  };
  for (const Case& c : cases) {
    // Starts afresh, so that no mode or value from the previous case can carry over.
    options = app::Options();
    EXPECT_EQ(read(c.text), c.ok) << c.text;
    // Accepted lines carry a null here, and their last error is not compared.
    if (c.lastError != nullptr) {
      EXPECT_STREQ(options.parser->lastError(), c.lastError) << c.text;
    }
  }
  EXPECT_FALSE(read(nullptr));
}

TEST_F(AppOptions, CheckWinsOverExecute) {
  ASSERT_TRUE(read("u.exe -execute game.exe -language de -edition E -endowment W -check -local v.txt"));
  EXPECT_FALSE(options.fullUpdateMode);
  EXPECT_EQ(options.execute, "");
  EXPECT_FALSE(options.parser->isUsed(2));  // execute was never read
  EXPECT_TRUE(options.localMode);
  EXPECT_EQ(options.local, "v.txt");
}

// The second -language is no error; its value "fr" is just not used.
TEST_F(AppOptions, RepeatedOptionTakesTheFirst) {
  ASSERT_TRUE(read("u.exe -language de -language fr -edition E -endowment W -check"));
  EXPECT_EQ(options.language, "de");
}

TEST_F(AppOptions, HashModeNeedsNothingElse) {
  ASSERT_TRUE(read("u.exe -hash a.bin b.bin"));
  EXPECT_TRUE(options.hashMode);
  EXPECT_EQ(options.language, "");
  std::string file;
  // Positions count from 1: u.exe is 1, -hash is 2 and a.bin is 3. The program path is already
  // taken, so the first file name is the first word handed out, and the nonzero result is what
  // freeWords in startup.cpp loops on.
  EXPECT_EQ(options.parser->getFilename(file), 3);
  EXPECT_EQ(file, "a.bin");
}

TEST_F(AppOptions, ReleaseModeReadsEightValuesAndNormalizesDirectories) {
  ASSERT_TRUE(read(
      "u.exe -language de -edition E -endowment W -release -old_version v1.txt -old_hashes \"\" "
      "-new_version v2.txt -new_hashes h2.txt -source src -target out/ -tag T1 -url http://x/ -delete d"));
  EXPECT_TRUE(options.releaseMode);
  EXPECT_EQ(options.old_hashes, "");
  // "src" gains a backslash, while "out/" already ends in a separator and stays as given.
  EXPECT_EQ(options.source, "src\\");
  EXPECT_EQ(options.target, "out/");
  EXPECT_EQ(options.url, "http://x/");
  EXPECT_EQ(options.deletePath, "");  // not read in release mode
  EXPECT_EQ(options.expires, "");     // optional
  // The second read repeats the line with -expires added, showing that the value is optional but
  // kept when present.
  options = app::Options();
  ASSERT_TRUE(
      read("u.exe -language de -edition E -endowment W -release -old_version v1.txt -old_hashes \"\" "
           "-new_version v2.txt -new_hashes h2.txt -source src -target out/ -tag T1 -url http://x/ -expires "
           "2031-01-01"));
  EXPECT_EQ(options.expires, "2031-01-01");
}

TEST(ShellNormalizeDirectory, AppendsOneBackslash) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"dir", "dir\\"}, {"dir\\", "dir\\"}, {"dir/", "dir/"}, {"", "\\"}};
  for (const Case& c : cases) {
    // normalizeDirectory changes its argument in place, so each case works on a copy.
    std::string v = c.in;
    app::normalizeDirectory(v);
    EXPECT_EQ(v, c.out);
  }
}
