// The release builder refuses input it cannot publish faithfully: unsafe names
// in the previous hash list, tree names the version file or the updater
// cannot carry, and files that no longer match their records.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "builder/archive_writer.h"
#include "builder/hash_list.h"
#include "builder/publisher_modes.h"
#include "builder/release_request.h"
#include "support/builder_release_env.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

namespace {

namespace fs = std::filesystem;

std::string narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? char(c) : '?';
  return out;
}

// True when src/data lists an entry of exactly this name ("data/<name>").
bool treeHolds(const std::string& name) {
  for (const auto& entry : fs::directory_iterator("src/data")) {
    if ("data/" + entry.path().filename().string() == name) return true;
  }
  return false;
}

builder::ReleaseRequest requestHere() {
  builder::ReleaseRequest request = testing_support::releaseRequest();
  request.tag = "T1";
  request.url = "http://host/files";
  return request;
}

class BuilderInput : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories("src/data");
    fs::create_directories("out");
    testing_support::writeFileBytes("src/good.txt", "good");
  }
  testing_support::ScopedTempCwd cwd_;
};

TEST_F(BuilderInput, UnsafeNamesInOldHashesAreSyntaxErrorsAndNeverOpened) {
  // A Windows tree cannot hold these names as files (they name devices and
  // streams there); the check itself is the same portable code.
  if (testing_support::kTestsOnWindows) GTEST_SKIP() << "names a Windows tree cannot hold";
  testing_support::writeFileBytes("outside.txt", "outside");
  // Where this system can hold them, the names are files in the tree, so that
  // only the check keeps them out of the list.
  const struct {
    const char* name;
    bool inTree;
  } cases[] = {
      {"../outside.txt", false}, {"data/nul.txt", true}, {"data/COM1", false}, {"a:b", true}, {"x.", true}};
  for (const auto& [name, inTree] : cases) {
    if (inTree) testing_support::writeFileBytes(std::string("src/") + name, "present");
    testing_support::writeFileBytes("old_hashes.txt",
                                    std::string("00 good.txt\r\n00 ") + name + "\r\n00 other\r\n");
    builder::FileList list;
    builder::Reports errors;
    builder::readOldHashes("old_hashes.txt", "src/", list, errors);
    EXPECT_EQ(narrow(builder::reportsText(errors)),
              "Syntax Error: filename '" + std::string(name) +
                  "' is not a safe game path in old_hashes 'old_hashes.txt' at line 2")
        << name;
    ASSERT_EQ(list.records.size(), 1u) << name;
    EXPECT_EQ(list.records[0].name, "good.txt");
  }
}

TEST_F(BuilderInput, TreeNamesTheVersionFileOrTheUpdaterCannotCarryFailTheRelease) {
  // A Windows tree cannot hold these names as files (they name devices and
  // streams there); the check itself is the same portable code.
  if (testing_support::kTestsOnWindows) GTEST_SKIP() << "names a Windows tree cannot hold";
  constexpr const char* kRefused =
      "File Error: file name the updater refuses to install (device name, ':', or a trailing dot or blank)";
  testing_support::writeFileBytes("old_version.txt", "MagicVersionFile\r\n0 http://host/updater.exe\r\n");
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"data/two\nlines.txt",
       "File Error: file name with a line break, it cannot be listed in a version file"},
      {"data/car\rriage.txt",
       "File Error: file name with a line break, it cannot be listed in a version file"},
      {"data/nul.txt", kRefused},
      {"data/a:b", kRefused},
  };
  for (const auto& c : cases) {
    testing_support::writeFileBytes(std::string("src/") + c.name, "content");
    if (!treeHolds(c.name)) {  // not a name this system can give a file
      fs::remove_all("src/data");
      fs::create_directory("src/data");
      continue;
    }
    std::u16string errors;
    builder::runReleaseBuilder(requestHere(), errors);
    EXPECT_EQ(narrow(errors), std::string(c.message) + " '" + c.name + "'\n");
    EXPECT_FALSE(fs::exists("new_hashes.txt")) << c.name;
    EXPECT_FALSE(fs::exists("new_version.txt")) << c.name;
    fs::remove(std::string("src/") + c.name);
  }
}

TEST_F(BuilderInput, AFileThatNoLongerMatchesItsRecordFailsTheArchive) {
  testing_support::writeFileBytes("src/data/grew.dat", "0123456789");
  for (std::uint64_t recorded : {std::uint64_t(4), std::uint64_t(11)}) {
    std::vector<builder::FileRecord> records(2);
    records[0].name = "good.txt";
    records[0].size = 4;
    records[1].name = "data/grew.dat";
    records[1].size = static_cast<decltype(records[1].size)>(recorded);
    builder::Reports errors;
    EXPECT_EQ(builder::writeArchive(requestHere(), "patch.gar", records, errors), 0u) << recorded;
    EXPECT_EQ(narrow(builder::reportsText(errors)),
              "File Error: file changed while the release was built, its size differs from its record "
              "'src/data/grew.dat'")
        << recorded;
  }
}

TEST_F(BuilderInput, APacketOf4GiBOrMoreFailsInsteadOfWrapping) {
  // Recorded sizes only: the refusal comes before any member is read.
  testing_support::writeFileBytes("src/data/big.dat", "big");
  std::vector<builder::FileRecord> records(2);
  records[0].name = "good.txt";
  records[0].size = 3u << 30;
  records[1].name = "data/big.dat";
  records[1].size = 3u << 30;
  builder::Reports errors;
  EXPECT_EQ(builder::writeArchive(requestHere(), "install_1.gar", records, errors), 0u);
  EXPECT_EQ(narrow(builder::reportsText(errors)),
            "File Error: packet of 4 GiB or more, it does not fit an archive 'out/T1_install_1.gar'\nup to "
            "'data/big.dat'");
}

}  // namespace
