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
