#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/contained_files.h"
#include "platform/files.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

TEST(PlatformFiles, StatusOfFileDirectoryAndNothing) {
  testing_support::ScopedTempCwd cwd;
  testing_support::writeFileBytes("five.bin", "12345");
  std::filesystem::create_directory("sub");
  platform::FileStatus file = platform::fileStatus("five.bin");
  EXPECT_TRUE(file.exists);
  EXPECT_FALSE(file.isDirectory);
  EXPECT_EQ(file.size, 5);
  EXPECT_TRUE(platform::fileStatus("sub").isDirectory);
  EXPECT_FALSE(platform::fileExists("missing"));
  EXPECT_EQ(platform::fileSize("missing"), -1);
  EXPECT_FALSE(platform::fileExists(nullptr));

  std::FILE* f = platform::openFile("five.bin", "ab");
  ASSERT_NE(f, nullptr);
  std::fputs("67", f);
  std::fclose(f);
  EXPECT_EQ(platform::fileSize("five.bin"), 7);
}

TEST(PlatformFiles, NewFilesAreCreatedOnlyWhereNothingIs) {
  testing_support::ScopedTempCwd cwd;
  std::FILE* f = platform::createNewFile("new.bin");
  ASSERT_NE(f, nullptr);
  std::fputs("new", f);
  EXPECT_EQ(std::fclose(f), 0);
  EXPECT_EQ(testing_support::readFileBytes("new.bin"), "new");
  // A second creation neither opens nor empties what is there.
  EXPECT_EQ(platform::createNewFile("new.bin"), nullptr);
  EXPECT_EQ(testing_support::readFileBytes("new.bin"), "new");
  std::filesystem::create_directory("sub");
  EXPECT_EQ(platform::createNewFile("sub"), nullptr);
  EXPECT_FALSE(platform::linkStatus("new.bin").isLink);
  EXPECT_TRUE(platform::linkStatus("sub").isDirectory);
  EXPECT_FALSE(platform::linkStatus("missing").exists);
}

TEST(PlatformFiles, LinksAreSeenAndNeverCreatedThrough) {
  testing_support::ScopedTempCwd cwd;
  std::filesystem::create_directory("real");
  std::error_code error;
  std::filesystem::create_directory_symlink("real", "dirlink", error);
  if (!error) std::filesystem::create_symlink("real/target.bin", "dangling", error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  EXPECT_TRUE(platform::linkStatus("dirlink").isLink);
  EXPECT_TRUE(platform::linkStatus("dangling").isLink);
  EXPECT_FALSE(platform::fileStatus("dirlink").isLink);
  EXPECT_TRUE(platform::fileStatus("dirlink").isDirectory);
  EXPECT_EQ(platform::createNewFile("dangling"), nullptr);
  EXPECT_FALSE(std::filesystem::exists("real/target.bin"));
}

// The wait for a program to end probes its file: the probe must never change
// it, and a missing file is free.
TEST(PlatformFiles, ProbeForWritingLeavesTheFileAsItIs) {
  testing_support::ScopedTempCwd cwd;
  testing_support::writeFileBytes("old.exe", "the old program");
  EXPECT_TRUE(platform::fileFreeForWriting("old.exe"));
  EXPECT_EQ(testing_support::readFileBytes("old.exe"), "the old program");
  EXPECT_TRUE(platform::fileFreeForWriting("missing.exe"));
  EXPECT_FALSE(platform::fileExists("missing.exe"));
}

// Writable as a game file is written in place: the oracle is this process's
// own attempt to open the file for update (read-only stops everyone on
// Windows, everyone but the superuser elsewhere).
TEST(PlatformFiles, WritableTellsWhetherTheFileOpensForWritingAndLeavesItAsItIs) {
  testing_support::ScopedTempCwd cwd;
  namespace fs = std::filesystem;
  testing_support::writeFileBytes("plain.dat", "plain");
  testing_support::writeFileBytes("locked.dat", "read-only");
  fs::permissions("locked.dat", fs::perms::all, fs::perm_options::remove);
  fs::create_directory("dir.dat");
  auto opensForUpdate = [](const char* path) {
    std::FILE* file = std::fopen(path, "r+b");
    if (file != nullptr) std::fclose(file);
    return file != nullptr;
  };
  EXPECT_TRUE(platform::fileWritable("plain.dat"));
  EXPECT_TRUE(platform::fileWritable("missing.dat"));
  EXPECT_FALSE(platform::fileExists("missing.dat"));
  EXPECT_FALSE(platform::fileWritable("dir.dat"));
  EXPECT_EQ(platform::fileWritable("locked.dat"), opensForUpdate("locked.dat"));
  EXPECT_EQ(testing_support::readFileBytes("plain.dat"), "plain");
  EXPECT_EQ(testing_support::readFileBytes("locked.dat"), "read-only");
  fs::permissions("locked.dat", fs::perms::owner_write, fs::perm_options::add);
}

TEST(PlatformFiles, DurableCopyReplacesTheTargetOrLeavesItWhole) {
  testing_support::ScopedTempCwd cwd;
  std::string big(3 << 20, 'n');
  testing_support::writeFileBytes("new.exe", big);
  testing_support::writeFileBytes("updater.exe", "old");
  // A copy cut off earlier is in the way of this one.
  testing_support::writeFileBytes(platform::durableCopyName("updater.exe"), "cut off");
  ASSERT_TRUE(platform::copyFileDurably("new.exe", "updater.exe"));
  EXPECT_TRUE(testing_support::readFileBytes("updater.exe") == big);
  EXPECT_FALSE(platform::fileExists(platform::durableCopyName("updater.exe").c_str()));

  // A source that cannot be read changes nothing.
  EXPECT_FALSE(platform::copyFileDurably("missing.exe", "updater.exe"));
  EXPECT_TRUE(testing_support::readFileBytes("updater.exe") == big);
  EXPECT_FALSE(platform::fileExists(platform::durableCopyName("updater.exe").c_str()));
}

// Files of a directory tree reached component by component: stored whole,
// never through a linked directory (named in the answer), deleted only when
// they are regular files themselves.
TEST(PlatformContainedFiles, StoresDeletesAndNamesALinkedDirectory) {
  testing_support::ScopedTempCwd cwd;
  namespace fs = std::filesystem;
  fs::create_directories("game");
  fs::create_directories("outside");
  const std::string content = "whole content";
  const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
  platform::ContainedStoreResult stored =
      platform::storeContainedFile("game", "a/b/c.txt", bytes, content.size(), ".~t");
  EXPECT_EQ(stored.outcome, platform::ContainedStore::Stored);
  EXPECT_EQ(testing_support::readFileBytes("game/a/b/c.txt"), content);
  EXPECT_FALSE(fs::exists("game/a/b/c.txt.~t"));
  EXPECT_TRUE(platform::isContainedRegularFile("game", "a/b/c.txt"));
  EXPECT_FALSE(platform::isContainedRegularFile("game", "a/b"));
  // A file where a directory should be.
  EXPECT_EQ(platform::storeContainedFile("game", "a/b/c.txt/d", bytes, content.size(), ".~t").outcome,
            platform::ContainedStore::Failed);
  // A directory is no file to delete; a regular file is.
  EXPECT_FALSE(platform::deleteContainedFile("game", "a/b"));
  EXPECT_TRUE(platform::deleteContainedFile("game", "a/b/c.txt"));
  EXPECT_FALSE(fs::exists("game/a/b/c.txt"));
  EXPECT_FALSE(platform::deleteContainedFile("game", "a/b/c.txt"));

  std::error_code error;
  fs::create_directory_symlink(fs::absolute("outside"), "game/a/linked", error);
  if (error) GTEST_SKIP() << "no directory links here: " << error.message();
  testing_support::writeFileBytes("outside/victim.txt", "untouched");
  stored = platform::storeContainedFile("game", "a/linked/new/x.txt", bytes, content.size(), ".~t");
  EXPECT_EQ(stored.outcome, platform::ContainedStore::LinkedDirectory);
  EXPECT_EQ(stored.directory, "a/linked");
  EXPECT_EQ(platform::storeContainedFile("game", "a/linked/victim.txt", bytes, content.size(), ".~t").outcome,
            platform::ContainedStore::LinkedDirectory);
  EXPECT_FALSE(platform::deleteContainedFile("game", "a/linked/victim.txt"));
  EXPECT_FALSE(platform::isContainedRegularFile("game", "a/linked/victim.txt"));
  EXPECT_EQ(testing_support::readFileBytes("outside/victim.txt"), "untouched");
  EXPECT_FALSE(fs::exists("outside/new"));
  // A link at a file's own name is replaced by the store, and never deleted
  // by a clean-up (nor what it leads to).
  fs::create_symlink(fs::absolute("outside/victim.txt"), "game/a/file-link", error);
  if (!error) {
    EXPECT_FALSE(platform::deleteContainedFile("game", "a/file-link"));
    EXPECT_TRUE(fs::is_symlink("game/a/file-link"));
    EXPECT_EQ(platform::storeContainedFile("game", "a/file-link", bytes, content.size(), ".~t").outcome,
              platform::ContainedStore::Stored);
    EXPECT_FALSE(fs::is_symlink("game/a/file-link"));
    EXPECT_EQ(testing_support::readFileBytes("game/a/file-link"), content);
  }
  EXPECT_EQ(testing_support::readFileBytes("outside/victim.txt"), "untouched");
}

namespace {

// What the hook below did to the directory that holds the file being stored.
bool holdingDirectoryMoved = false;

// Moves the directory that holds the file away and, where the system lets
// a test make links, puts a link to outside/ in its place.
void swapHoldingDirectoryForALink(const std::string& directory) {
  namespace fs = std::filesystem;
  const fs::path held = fs::path("game") / directory;
  std::error_code error;
  fs::rename(held, fs::path("game") / (directory + ".moved"), error);
  holdingDirectoryMoved = !error;
  if (holdingDirectoryMoved) fs::create_directory_symlink(fs::absolute("outside"), held, error);
}

}  // namespace

// The directory that holds a file is swapped for a link between the walk
// and the write: POSIX writes on inside the directory it opened (now under
// its new name); Windows holds the directory, so that it cannot be moved at
// all until the file is in place. Nothing reaches outside/ either way.
TEST(PlatformContainedFiles, ADirectorySwappedAfterTheWalkLeadsNowhereElse) {
  testing_support::ScopedTempCwd cwd;
  namespace fs = std::filesystem;
  fs::create_directories("game/a/b");
  fs::create_directories("outside");
  const std::string content = "whole content";
  platform::setContainedStoreHook(swapHoldingDirectoryForALink);
  const platform::ContainedStoreResult stored = platform::storeContainedFile(
      "game", "a/b/x.txt", reinterpret_cast<const unsigned char*>(content.data()), content.size(), ".~t");
  platform::setContainedStoreHook(nullptr);
  EXPECT_EQ(stored.outcome, platform::ContainedStore::Stored);
  EXPECT_TRUE(fs::is_empty("outside"));
  EXPECT_EQ(holdingDirectoryMoved, !testing_support::kTestsOnWindows);
  EXPECT_EQ(testing_support::readFileBytes(holdingDirectoryMoved ? "game/a/b.moved/x.txt" : "game/a/b/x.txt"),
            content);
}
