#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/scramble.h"
#include "engine/game_files.h"
#include "app/applog.h"
#include "app/options.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string scrambled(const std::string& key, std::string text) {
  archive::scrambleBuffer(key, reinterpret_cast<unsigned char*>(text.data()), text.size());
  return text;
}

// Every regular file below the working directory, relative, "/"-separated.
std::vector<std::string> filesHere() {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(".")) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), ".").generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class GameFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Failures are reported to updater.log, not in message boxes.
    app::options.fullUpdateMode = false;
    fs::create_directory("game");
    fs::current_path("game");
  }
  void TearDown() override {
    fs::current_path(cwd_.path());
    app::options.fullUpdateMode = true;
  }
  testing_support::ScopedTempCwd cwd_;
};

TEST_F(GameFiles, MembersAreWrittenInTheirInstalledForm) {
  const struct {
    const char* path;
    bool plain;
  } cases[] = {{"bin/game.exe", true},
               {"data/a.DLL", true},
               {"data/level.txt", false},
               {"readme", false},
               {"deep/er/still/x.dat", false}};
  for (const auto& c : cases) {
    const std::string content = std::string("content of ") + c.path;
    Bytes data = toBytes(content);
    EXPECT_TRUE(writeGameFile(c.path, data.data(), data.size())) << c.path;
    EXPECT_EQ(testing_support::readFileBytes(c.path), c.plain ? content : scrambled(c.path, content))
        << c.path;
  }
  EXPECT_EQ(filesHere(), (std::vector<std::string>{"bin/game.exe", "data/a.DLL", "data/level.txt",
                                                   "deep/er/still/x.dat", "readme", "updater.log"}));
}

TEST_F(GameFiles, EmptyMembersBecomeEmptyFiles) {
  EXPECT_TRUE(writeGameFile("data/empty.txt", nullptr, 0));
  EXPECT_TRUE(fs::exists("data/empty.txt"));
  EXPECT_EQ(fs::file_size("data/empty.txt"), 0u);
}

TEST_F(GameFiles, ExistingFilesAreReplacedWhole) {
  testing_support::writeFileBytes("notes.exe", std::string(10000, 'o'));
  Bytes data = toBytes("new");
  EXPECT_TRUE(writeGameFile("notes.exe", data.data(), data.size()));
  EXPECT_EQ(testing_support::readFileBytes("notes.exe"), "new");
  EXPECT_EQ(filesHere(), (std::vector<std::string>{"notes.exe", "updater.log"}));
}

TEST_F(GameFiles, PathsLeavingTheGameDirectoryAreRefused) {
  const char* paths[] = {"../x.txt", "a/../../x.txt", "a\\..\\..\\x.txt", "..",        "a/..", "/abs/x.txt",
                         "\\x.txt",  "C:x.txt",       "c:/x.txt",         "C:\\x.txt", "",     "a/../b.exe"};
  for (const char* path : paths) {
    EXPECT_FALSE(isGamePathInside(path)) << path;
    Bytes data = toBytes("evil");
    EXPECT_FALSE(writeGameFile(path, data.data(), data.size())) << path;
  }
  EXPECT_EQ(filesHere(), std::vector<std::string>{"updater.log"});
  EXPECT_FALSE(fs::exists("../x.txt"));
  for (const char* path : {"a/b.txt", "a..b/c", "..a/b", "a/b..", "x"})
    EXPECT_TRUE(isGamePathInside(path)) << path;
}

TEST_F(GameFiles, NamesThatAreNotTheSameFileEverywhereAreRefused) {
  const char* refused[] = {"con",          "CON.txt",      "data/nul.txt", "Aux",        "aux.tar.gz", "com1",
                           "COM9.dat",     "lpt1",         "Lpt9.log",     "prn",        "nul .txt",   "conin$",
                           "data/x:s",     "a:b",          "x.",           "data./x.txt", "x ",        "dir /x.txt",
                           "a//b",         "a/./b",        "a/",           "bad\r\nname", "tab\tname"};
  for (const char* path : refused) {
    EXPECT_FALSE(isSafeGamePath(path)) << path;
    Bytes data = toBytes("evil");
    EXPECT_FALSE(writeGameFile(path, data.data(), data.size())) << path;
    EXPECT_FALSE(storeFileExactly(path, data.data(), data.size())) << path;
  }
  EXPECT_EQ(filesHere(), std::vector<std::string>{"updater.log"});
  EXPECT_FALSE(isSafeGamePath("../x.txt"));
  for (const char* path : {"console.txt", "com10", "lpt", "nully/x.txt", "data/con_x.txt", ".hidden",
                           "a.b.c", "a\\b.txt", "x"})
    EXPECT_TRUE(isSafeGamePath(path)) << path;
}

TEST_F(GameFiles, ComAndLptWithDigitZeroOrASuperscriptDigitAreDevices) {
  const struct {
    const char* path;
    bool device;
  } cases[] = {
      {"COM0", true},
      {"lpt0.txt", true},
      {"data/Com0 .log", true},
      {"com\xC2\xB9", true},                 // superscript one
      {"LPT\xC2\xB2.dat", true},             // superscript two
      {"x/lPt\xC2\xB3  .tar.gz", true},      // superscript three, blanks before the dot
      {"COM\xC2\xB2\xC2\xB3", false},        // two digits
      {"com\xC2\xB4", false},                // an acute accent, no digit
      {"lpt\xE2\x81\xB4", false},            // superscript four: no device
      {"com\xC2\xB9x", false},
      {"\xC2\xB9" "com", false},
      {"com00", false},
      {"lpt10", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSafeGamePath(c.path), !c.device) << c.path;
}

TEST_F(GameFiles, LinksInTheGameDirectoryAreNeverWrittenThrough) {
  fs::create_directory("../outside");
  testing_support::writeFileBytes("../outside/victim.txt", "untouched");
  std::error_code error;
  fs::create_directory_symlink("../outside", "linked", error);
  if (!error) fs::create_symlink("../outside/victim.txt", "x.txt.~new", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  for (const char* path : {"linked/victim.txt", "linked/new/x.txt"}) {
    Bytes data = toBytes("evil");
    EXPECT_FALSE(writeGameFile(path, data.data(), data.size())) << path;
  }
  // A temporary planted as a link is replaced, not written through.
  Bytes data = toBytes("new");
  EXPECT_TRUE(writeGameFile("x.txt", data.data(), data.size()));
  EXPECT_FALSE(fs::is_symlink("x.txt"));
  EXPECT_FALSE(fs::exists("x.txt.~new", error));
  EXPECT_EQ(testing_support::readFileBytes("x.txt"), scrambled("x.txt", "new"));
  EXPECT_EQ(testing_support::readFileBytes("../outside/victim.txt"), "untouched");
  EXPECT_FALSE(fs::exists("../outside/new"));
}

TEST_F(GameFiles, AFileThatCannotBeOpenedFailsEvenWhenEmpty) {
  testing_support::writeFileBytes("blocker", "a file where a directory should be");
  EXPECT_FALSE(writeGameFile("blocker/x.txt", nullptr, 0));
  Bytes data = toBytes("data");
  EXPECT_FALSE(writeGameFile("blocker/x.txt", data.data(), data.size()));
  EXPECT_EQ(filesHere(), (std::vector<std::string>{"blocker", "updater.log"}));
}

TEST_F(GameFiles, AFailedReplaceLeavesTheTargetAndNoTemporary) {
  fs::create_directories("data/sub");
  testing_support::writeFileBytes("data/sub/keep.txt", "kept");
  Bytes data = toBytes("would replace a directory");
  EXPECT_FALSE(writeGameFile("data/sub", data.data(), data.size()));
  EXPECT_TRUE(fs::is_directory("data/sub"));
  EXPECT_EQ(filesHere(), (std::vector<std::string>{"data/sub/keep.txt", "updater.log"}));
}

TEST_F(GameFiles, StoringExactlyKeepsTheBytesWhateverTheName) {
  const std::string content = "new updater \x01\x02";
  for (const char* name : {"1a2b_updater", "1a2b_Updater.exe", "1a2b_updater.bin"}) {
    EXPECT_TRUE(
        storeFileExactly(name, reinterpret_cast<const unsigned char*>(content.data()), content.size()));
    EXPECT_EQ(testing_support::readFileBytes(name), content) << name;
  }
  EXPECT_FALSE(
      storeFileExactly("../up", reinterpret_cast<const unsigned char*>(content.data()), content.size()));
}

TEST_F(GameFiles, DirectoriesThatCannotBeCreatedAreReported) {
  testing_support::writeFileBytes("blocker", "x");
  createDirectories("plain/dirs/file.txt");
  EXPECT_TRUE(fs::is_directory("plain/dirs"));
  createDirectories("blocker/sub/file.txt");
  EXPECT_NE(testing_support::readFileBytes("updater.log").find("CreateDirectory blocker/sub"),
            std::string::npos);
  createDirectories("nodir.txt");
  EXPECT_FALSE(fs::exists("nodir.txt"));
}

}  // namespace

// After a self-renewal that was cut off: the saved copies of the updater go,
// nothing else does. (Every name differs from the others in more than case:
// Windows file names are the same in either case.)
TEST_F(GameFiles, LeftBehindUpdaterCopiesAreRemovedAndNothingElse) {
  const std::vector<std::string> gone = {"1a2b3c_updater.exe", "6b8f2a90c1d4e5f70a1b2c_updater.exe",
                                         "1a2b3c_updater.exe.~new"};
  const std::vector<std::string> kept = {"updater.exe",         "12_updater.exe",       "ABC123_updater.exe",
                                         "xyz123_updater.exe",  "1a2b3c_updater.exe.dat", "1a2b3c_other.exe",
                                         "1a2b3c-updater.exe",  "1a2b3c_updater.exe.~new.~new",
                                         "0123456789abcdef0123456789_updater.exe"};
  for (const std::string& name : gone) testing_support::writeFileBytes(name, "x");
  for (const std::string& name : kept) testing_support::writeFileBytes(name, "x");
  fs::create_directory("dir");
  testing_support::writeFileBytes("dir/1a2b3c_updater.exe", "x");
  removeLeftBehindUpdaterCopies("updater.exe");
  std::vector<std::string> expected = kept;
  expected.push_back("dir/1a2b3c_updater.exe");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(filesHere(), expected);
}
