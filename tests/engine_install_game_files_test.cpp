/*
 * Checks how files are stored in the game directory, by real writes in a temporary one. Each test
 * works in "game" below a temporary root, so whatever escapes through ".." or a link lands in a
 * place the test can inspect. writeGameFile scrambles content with its path as the key unless the
 * file is to stay plain, while storeFileExactly keeps the bytes; both refuse unsuitable paths and
 * write through a ".~new" temporary. Results are judged by return values, the files on disk and
 * updater.log. The last tests cover cleaning up after an interrupted run, driven by a journal of
 * saved updater copies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/applog.h"
#include "app/options.h"
#include "archive/scramble.h"
#include "engine/game_files.h"
#include "formats/game_path.h"
#include "platform/program_run.h"
#include "support/engine_sinks.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

using namespace engine;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Makes a separate buffer for each write, so the text a test later compares with is not the memory
// it handed over.
Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Gives the bytes expected on disk for a scrambled member. The key must be the path exactly as
// passed to the write; the length does not change.
std::string scrambled(const std::string& key, std::string text) {
  archive::scrambleBuffer(key, reinterpret_cast<unsigned char*>(text.data()), text.size());
  return text;
}

// Every regular file below the working directory, relative, "/"-separated.
std::vector<std::string> filesHere() {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(".")) {
    // is_regular_file follows links, so a link to a file is listed too, under the path it resolves
    // to. Linked directories are not entered.
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), ".").generic_string());
  }
  // Directory iteration has no fixed order, so the list is sorted before it is compared.
  std::sort(files.begin(), files.end());
  return files;
}

// Runs each test inside "game", one level below the temporary root. Files a test puts into
// "../outside" are thus beyond the game directory but still removed with the root.
class GameFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Failures are reported to updater.log (no run presents them in message boxes).
    fs::create_directory("game");
    fs::current_path("game");
  }
  // Leaves "game" before cwd_ is destroyed, because Windows does not remove a directory that is
  // the current one of a process.
  void TearDown() override { fs::current_path(cwd_.path()); }
  testing_support::ScopedTempCwd cwd_;
};

// A member the release's patterns name is written plain and, where the
// system has the bit, runnable; Windows writes it alike and ignores the bit.
TEST_F(GameFiles, PatternsMakeMembersPlainAndRunnable) {
  const archive::InstallPatterns patterns{{"bin/*"}, {"bin/*", "*.txt"}};
  const std::string script = "#!/bin/sh\nexit 7\n";
  Bytes data = toBytes(script);
  ASSERT_TRUE(writeGameFile(testing_support::appSinks(), "bin/run", data.data(), data.size(), patterns));
  data = toBytes("notes");
  ASSERT_TRUE(writeGameFile(testing_support::appSinks(), "notes.txt", data.data(), data.size(), patterns));
  data = toBytes("level");
  ASSERT_TRUE(writeGameFile(testing_support::appSinks(), "level.dat", data.data(), data.size(), patterns));
  EXPECT_EQ(testing_support::readFileBytes("bin/run"), script);
  EXPECT_EQ(testing_support::readFileBytes("notes.txt"), scrambled("notes.txt", "notes"));
  EXPECT_EQ(testing_support::readFileBytes("level.dat"), scrambled("level.dat", "level"));
  if (testing_support::kTestsOnWindows) return;
  const auto executable = [](const char* path) {
    return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
  };
  EXPECT_TRUE(executable("notes.txt"));  // executable, yet scrambled: the patterns are apart
  EXPECT_FALSE(executable("level.dat"));
  platform::ProgramRequest request;
  request.words = {(fs::current_path() / "bin" / "run").string()};
  request.directory = fs::current_path().string();
  // Running the file checks both effects at once: a scrambled script would have no readable "#!"
  // line and one without the bit would not start. Exit code 7 can only come from the script.
  const platform::ProgramResult result = platform::runProgram(request);
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 7);
}

TEST_F(GameFiles, MembersAreWrittenInTheirInstalledForm) {
  const struct {
    const char* path;
    // Without patterns the extension decides, in either case of letters: .exe and .DLL stay plain,
    // while other names and a name without extension are scrambled.
    bool plain;
  } cases[] = {{"bin/game.exe", true},
               {"data/a.DLL", true},
               {"data/level.txt", false},
               {"readme", false},
               {"deep/er/still/x.dat", false}};
  for (const auto& c : cases) {
    const std::string content = std::string("content of ") + c.path;
    Bytes data = toBytes(content);
    EXPECT_TRUE(writeGameFile(testing_support::appSinks(), c.path, data.data(), data.size())) << c.path;
    EXPECT_EQ(testing_support::readFileBytes(c.path), c.plain ? content : scrambled(c.path, content))
        << c.path;
  }
  // The log is listed although each write succeeded, so the expected listings in this fixture
  // include it. No ".~new" file may remain.
  EXPECT_EQ(filesHere(), (std::vector<std::string>{"bin/game.exe", "data/a.DLL", "data/level.txt",
                                                   "deep/er/still/x.dat", "readme", "updater.log"}));
}

TEST_F(GameFiles, EmptyMembersBecomeEmptyFiles) {
  // A null pointer is allowed when the size is 0, and the missing parent directory is still
  // created.
  EXPECT_TRUE(writeGameFile(testing_support::appSinks(), "data/empty.txt", nullptr, 0));
  EXPECT_TRUE(fs::exists("data/empty.txt"));
  EXPECT_EQ(fs::file_size("data/empty.txt"), 0u);
}

TEST_F(GameFiles, ExistingFilesAreReplacedWhole) {
  // The old file is much longer than the new content, so a write that did not replace the whole
  // file would leave some of the old bytes behind.
  testing_support::writeFileBytes("notes.exe", std::string(10000, 'o'));
  Bytes data = toBytes("new");
  EXPECT_TRUE(writeGameFile(testing_support::appSinks(), "notes.exe", data.data(), data.size()));
  EXPECT_EQ(testing_support::readFileBytes("notes.exe"), "new");
  EXPECT_EQ(filesHere(), (std::vector<std::string>{"notes.exe", "updater.log"}));
}

TEST_F(GameFiles, PathsLeavingTheGameDirectoryAreRefused) {
  // Backslashes and drive letters count on every system, not just on Windows. "a/.." and
  // "a/../b.exe" would resolve to places inside but are refused as well: a ".." part is enough.
  const char* paths[] = {"../x.txt", "a/../../x.txt", "a\\..\\..\\x.txt", "..",        "a/..", "/abs/x.txt",
                         "\\x.txt",  "C:x.txt",       "c:/x.txt",         "C:\\x.txt", "",     "a/../b.exe"};
  for (const char* path : paths) {
    EXPECT_FALSE(formats::isGamePathInside(path)) << path;
    Bytes data = toBytes("evil");
    EXPECT_FALSE(writeGameFile(testing_support::appSinks(), path, data.data(), data.size())) << path;
  }
  EXPECT_EQ(filesHere(), std::vector<std::string>{"updater.log"});
  EXPECT_FALSE(fs::exists("../x.txt"));
}

TEST_F(GameFiles, NamesThatAreNotTheSameFileEverywhereAreRefused) {
  // Windows treats device names such as CON or COM1 as devices in any letter case and even with an
  // extension, drops dots and spaces at the end of a name, and reads a colon as a stream or drive.
  // Empty and "." parts give one file several names, and control characters could break up log
  // lines.
  const char* refused[] = {"con",      "CON.txt", "data/nul.txt", "Aux",         "aux.tar.gz", "com1",
                           "COM9.dat", "lpt1",    "Lpt9.log",     "prn",         "nul .txt",   "conin$",
                           "data/x:s", "a:b",     "x.",           "data./x.txt", "x ",         "dir /x.txt",
                           "a//b",     "a/./b",   "a/",           "bad\r\nname", "tab\tname"};
  for (const char* path : refused) {
    EXPECT_FALSE(formats::isSafeGamePath(path)) << path;
    Bytes data = toBytes("evil");
    EXPECT_FALSE(writeGameFile(testing_support::appSinks(), path, data.data(), data.size())) << path;
    EXPECT_FALSE(storeFileExactly(testing_support::appSinks(), path, data.data(), data.size())) << path;
  }
  EXPECT_EQ(filesHere(), std::vector<std::string>{"updater.log"});
}

TEST_F(GameFiles, LinksInTheGameDirectoryAreNeverWrittenThrough) {
  fs::create_directory("../outside");
  testing_support::writeFileBytes("../outside/victim.txt", "untouched");
  std::error_code error;
  fs::create_directory_symlink("../outside", "linked", error);
  // "x.txt.~new" is the temporary used when x.txt is written. The second link is tried only if the
  // first worked, so error still tells whether links can be made here.
  if (!error) fs::create_symlink("../outside/victim.txt", "x.txt.~new", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  // The second path would need a new directory behind the link, so creating directories must
  // refuse links too; the end of the test checks that "../outside/new" was not made.
  for (const char* path : {"linked/victim.txt", "linked/new/x.txt"}) {
    Bytes data = toBytes("evil");
    EXPECT_FALSE(writeGameFile(testing_support::appSinks(), path, data.data(), data.size())) << path;
  }
  // The link is named, so that the player can see what is in the way.
  fs::create_directories("data/deep");
  // A relative link target counts from the directory holding the link: three steps up from
  // data/deep reach the temporary root.
  fs::create_directory_symlink("../../../outside", "data/deep/more", error);
  ASSERT_FALSE(error) << error.message();
  std::string linked;
  Bytes evil = toBytes("evil");
  EXPECT_FALSE(storeFileExactly(testing_support::appSinks(), "data/deep/more/x.txt", evil.data(), evil.size(),
                                &linked));
  // The optional last argument receives the path of the link itself, not that of the file to be
  // stored.
  EXPECT_EQ(linked, "data/deep/more");
  const std::string log = testing_support::readFileBytes("updater.log");
  EXPECT_NE(log.find("linked directory refused: linked\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("linked directory refused: data/deep/more\r\n"), std::string::npos) << log;
  // A temporary planted as a link is replaced, not written through.
  Bytes data = toBytes("new");
  EXPECT_TRUE(writeGameFile(testing_support::appSinks(), "x.txt", data.data(), data.size()));
  EXPECT_FALSE(fs::is_symlink("x.txt"));
  EXPECT_FALSE(fs::exists("x.txt.~new", error));
  EXPECT_EQ(testing_support::readFileBytes("x.txt"), scrambled("x.txt", "new"));
  EXPECT_EQ(testing_support::readFileBytes("../outside/victim.txt"), "untouched");
  EXPECT_FALSE(fs::exists("../outside/new"));
  EXPECT_FALSE(fs::exists("../outside/x.txt"));
}

// A directory of the game swapped for a link to elsewhere and back, over and
// over, while its files are written: no write may ever land outside, and
// every write either stores the whole file or fails.
TEST_F(GameFiles, ADirectorySwappedForALinkWhileFilesAreWrittenNeverLeadsOutside) {
  fs::create_directory("../outside");
  fs::create_directories("data/sub");
  std::error_code error;
  // Tried before the thread starts, so that the skip happens while there is nothing to stop or
  // join.
  fs::create_directory_symlink("../outside", "probe", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  fs::remove("probe");
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  // Each phase lasts a little longer or shorter, so that every step of a
  // write meets each state of the directory now and then.
  std::thread swapper([&stop, &swaps] {
    // The writer competes for the same names, so each of these steps may fail at times. The next
    // round begins from whatever state was left.
    std::error_code ignored;
    auto wait = [](int turns) {
      for (int k = 0; k < turns; ++k) std::this_thread::yield();
    };
    for (int round = 0; !stop.load(); ++round) {
      // symlink_status looks at the entry itself without following it. If the last round could not
      // move data.real back, the real directory is still there and must not be overwritten by
      // another "data".
      if (!fs::exists(fs::symlink_status("data.real"))) fs::rename("data", "data.real", ignored);
      fs::create_directory_symlink("../outside", "data", ignored);
      // The two waits have periods of 7 and 13, so the same pair of lengths comes back only after
      // 91 rounds.
      wait(round % 7);
      // The link may not have been made if a write created "data" first. Removing a link leaves
      // its target alone.
      if (fs::is_symlink(fs::symlink_status("data"))) {
        fs::remove("data", ignored);
      } else {
        fs::remove_all("data", ignored);  // a directory a write made while the name was free
      }
      fs::rename("data.real", "data", ignored);
      wait(round % 13);
      ++swaps;
    }
  });
  const std::string content(2000, 'c');
  int stored = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Goes on for at least two seconds and at least 100 swaps, so a slow machine still mixes enough
  // swaps with the writes.
  for (int i = 0; std::chrono::steady_clock::now() < end || swaps.load() < 100; ++i) {
    const std::string path = i % 2 == 0 ? "data/x.txt" : "data/sub/y.txt";
    // A write may fail while the directory is away or is a link, so failures are not reported
    // here, only successes counted.
    if (storeFileExactly(testing_support::appSinks(), path,
                         reinterpret_cast<const unsigned char*>(content.data()), content.size()))
      ++stored;
  }
  // The thread must be told to stop before the join. No ASSERT may stand between its start and the
  // join, as an early return would destroy a joinable std::thread and end the program.
  stop = true;
  swapper.join();
  std::vector<std::string> outside;
  // Counts any entry, so a stray directory or temporary fails the test as much as a finished file.
  for (const auto& entry : fs::recursive_directory_iterator("../outside")) {
    outside.push_back(entry.path().generic_string());
  }
  EXPECT_EQ(outside, std::vector<std::string>{}) << "after " << swaps.load() << " swaps";
  // If no write had ever succeeded, the check for files outside would prove nothing.
  EXPECT_GT(stored, 0);
  // The last move back may have failed, so the real directory can end up under either name. A file
  // may also be gone, but one that exists must be complete.
  for (const char* path : {"data/x.txt", "data/sub/y.txt", "data.real/x.txt", "data.real/sub/y.txt"}) {
    if (fs::is_regular_file(path)) {
      EXPECT_EQ(testing_support::readFileBytes(path), content) << path;
    }
  }
}

TEST_F(GameFiles, AFileThatCannotBeOpenedFailsEvenWhenEmpty) {
  testing_support::writeFileBytes("blocker", "a file where a directory should be");
  // With no bytes to write, the failure to open the file is the only sign of trouble and must
  // still be returned.
  EXPECT_FALSE(writeGameFile(testing_support::appSinks(), "blocker/x.txt", nullptr, 0));
  Bytes data = toBytes("data");
  EXPECT_FALSE(writeGameFile(testing_support::appSinks(), "blocker/x.txt", data.data(), data.size()));
  EXPECT_EQ(filesHere(), (std::vector<std::string>{"blocker", "updater.log"}));
}

TEST_F(GameFiles, AFailedReplaceLeavesTheTargetAndNoTemporary) {
  fs::create_directories("data/sub");
  // The target is a directory with a file in it, so the finished temporary cannot take its place.
  // The listing below shows that "data/sub.~new" was cleaned up afterwards.
  testing_support::writeFileBytes("data/sub/keep.txt", "kept");
  Bytes data = toBytes("would replace a directory");
  EXPECT_FALSE(writeGameFile(testing_support::appSinks(), "data/sub", data.data(), data.size()));
  EXPECT_TRUE(fs::is_directory("data/sub"));
  EXPECT_EQ(filesHere(), (std::vector<std::string>{"data/sub/keep.txt", "updater.log"}));
}

TEST_F(GameFiles, StoringExactlyKeepsTheBytesWhateverTheName) {
  const std::string content = "new updater \x01\x02";
  for (const char* name : {"1a2b_updater", "1a2b_Updater.exe", "1a2b_updater.bin"}) {
    EXPECT_TRUE(storeFileExactly(testing_support::appSinks(), name,
                                 reinterpret_cast<const unsigned char*>(content.data()), content.size()));
    EXPECT_EQ(testing_support::readFileBytes(name), content) << name;
  }
  // Keeping the bytes as they are does not relax the path rules.
  EXPECT_FALSE(storeFileExactly(testing_support::appSinks(), "../up",
                                reinterpret_cast<const unsigned char*>(content.data()), content.size()));
}

TEST_F(GameFiles, DirectoriesThatCannotBeCreatedAreReported) {
  testing_support::writeFileBytes("blocker", "x");
  // Takes the path of a file and creates the directories above it. The last part is not created,
  // so "nodir.txt" further down makes nothing.
  createDirectories(testing_support::appSinks(), "plain/dirs/file.txt");
  EXPECT_TRUE(fs::is_directory("plain/dirs"));
  createDirectories(testing_support::appSinks(), "blocker/sub/file.txt");
  EXPECT_NE(testing_support::readFileBytes("updater.log").find("CreateDirectory blocker/sub"),
            std::string::npos);
  createDirectories(testing_support::appSinks(), "nodir.txt");
  EXPECT_FALSE(fs::exists("nodir.txt"));
}

}  // namespace

// After a self-renewal that was cut off: the copies the updater saved (as
// its journal lists them) go, each logged, and the journal with them;
// nothing else does, whatever its name, and nothing through a link.
// (Every name differs from the others in more than case: Windows file names
// are the same in either case.)
TEST_F(GameFiles, LeftBehindUpdaterCopiesAreRemovedAndNothingElse) {
  fs::create_directory("../outside");
  testing_support::writeFileBytes("../outside/victim", "untouched");
  std::error_code error;
  fs::create_symlink("../outside/victim", "9f9f9f_updater.exe", error);
  const bool links = !error;
  // The names start with lower-case hex digits and an underscore; the program name behind it may
  // vary, and a ".~new" temporary can be listed itself.
  for (const char* name : {"1a2b3c_updater.exe", "6b8f2a90c1d4e5f70a1b2c_updater.exe", "77aa_game.exe",
                           "9f9f9f_updater.exe", "abc123_updater.exe.~new"}) {
    EXPECT_TRUE(recordSavedUpdater(testing_support::appSinks(), name)) << name;
  }
  EXPECT_TRUE(recordSavedUpdater(testing_support::appSinks(), "1a2b3c_updater.exe"));  // listed once
  // Refused are a prefix of just two digits, upper-case digits and names with a directory part.
  // Refused names must not reach the journal, as the comparison below shows.
  for (const char* name :
       {"12_updater.exe", "../x_updater.exe", "dir/1a2b_updater.exe", "ABC123_updater.exe"}) {
    EXPECT_FALSE(recordSavedUpdater(testing_support::appSinks(), name)) << name;
  }
  EXPECT_EQ(testing_support::readFileBytes(kSavedUpdaterJournal),
            "1a2b3c_updater.exe\n6b8f2a90c1d4e5f70a1b2c_updater.exe\n77aa_game.exe\n9f9f9f_updater.exe\n"
            "abc123_updater.exe.~new\n");
  // A journal line the updater would never write is passed over.
  testing_support::writeFileBytes(kSavedUpdaterJournal, testing_support::readFileBytes(kSavedUpdaterJournal) +
                                                            "../outside/victim\ndir/1a2b3c_updater.exe\n");
  // Each name in the journal also stands for its ".~new" temporary. For 6b8f2a90c1d4e5f70a1b2c
  // only the temporary exists, so a missing copy must not stop the cleaning.
  const std::vector<std::string> gone = {"1a2b3c_updater.exe", "1a2b3c_updater.exe.~new",
                                         "6b8f2a90c1d4e5f70a1b2c_updater.exe.~new", "77aa_game.exe",
                                         "abc123_updater.exe.~new"};
  // Near misses: well-formed names that were never recorded, longer names that begin with a
  // recorded one, and abc123_updater.exe, of which only the temporary was recorded. The last is in
  // a journal line added by hand, which has a directory part.
  const std::vector<std::string> kept = {"updater.exe",
                                         "2024_updater.exe",
                                         "cafe_updater.exe.~new",
                                         "cafe_updater.exe",
                                         "abc123_updater.exe",
                                         "1a2b3c_updater.exe.dat",
                                         "1a2b3c-updater.exe",
                                         "1a2b3c_updater.exe.~new.~new",
                                         "DEF123_updater.exe.~new",
                                         "dir/1a2b3c_updater.exe"};
  fs::create_directory("dir");
  for (const std::string& name : gone) testing_support::writeFileBytes(name, "x");
  for (const std::string& name : kept) testing_support::writeFileBytes(name, "x");
  removeLeftBehindUpdaterCopies(testing_support::appSinks());
  std::vector<std::string> expected = kept;
  // The journal is left out of the expected files, so the comparison also shows that it was
  // removed.
  expected.push_back("updater.log");
  if (links) expected.push_back("../outside/victim");  // the link, as the listing resolves it
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(filesHere(), expected);
  if (links) {
    // The link was recorded under a valid name, yet it stays: neither it nor its target is
    // removed, and the log reports no removal for it.
    EXPECT_TRUE(fs::is_symlink("9f9f9f_updater.exe"));
    EXPECT_EQ(testing_support::readFileBytes("../outside/victim"), "untouched");
  }
  const std::string log = testing_support::readFileBytes("updater.log");
  for (const std::string& name : gone) {
    EXPECT_NE(log.find(" removed " + name + "\r\n"), std::string::npos) << name << "\n" << log;
  }
  EXPECT_NE(log.find(std::string(" removed ") + kSavedUpdaterJournal + "\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("removed 9f9f9f"), std::string::npos) << log;
  // Without a journal nothing goes, and nothing is logged.
  testing_support::writeFileBytes("1a2b3c_updater.exe", "x");
  removeLeftBehindUpdaterCopies(testing_support::appSinks());
  EXPECT_TRUE(fs::exists("1a2b3c_updater.exe"));
  // The whole log must be unchanged, since the first call removed the journal and the second has
  // nothing to go by.
  EXPECT_EQ(testing_support::readFileBytes("updater.log"), log);
}

// The temporary of a write cut off goes, but only where storeFileExactly
// would have written it: not through a linked directory.
TEST_F(GameFiles, CutOffTemporariesAreRemovedOnlyInsideTheGameDirectory) {
  fs::create_directory("../outside");
  testing_support::writeFileBytes("../outside/x.txt.~new", "untouched");
  fs::create_directories("data");
  testing_support::writeFileBytes("data/x.txt.~new", "cut off");
  std::error_code error;
  // The error is not checked: where links cannot be made, "linked/x.txt" names nothing and the
  // other checks still hold.
  fs::create_directory_symlink("../outside", "linked", error);
  // The call names the finished file; the temporary's name is made by adding ".~new".
  removeCutOffTemporary(testing_support::appSinks(), "", "data/x.txt");
  removeCutOffTemporary(testing_support::appSinks(), "", "linked/x.txt");
  removeCutOffTemporary(testing_support::appSinks(), "", "../outside/x.txt");
  EXPECT_FALSE(fs::exists("data/x.txt.~new"));
  EXPECT_EQ(testing_support::readFileBytes("../outside/x.txt.~new"), "untouched");
  const std::string log = testing_support::readFileBytes("updater.log");
  EXPECT_NE(log.find(" removed data/x.txt.~new\r\n"), std::string::npos) << log;
  // Neither the linked path nor the one with ".." may lead to a logged removal outside, so the
  // word must not occur in the log at all.
  EXPECT_EQ(log.find("outside"), std::string::npos) << log;
}
