#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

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
