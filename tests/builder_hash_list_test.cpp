/*
 * Checks how a release finds out which files changed. An old hash list is read against the source
 * tree, a walk of the tree adds files the list did not name, and the result is written as the new
 * list. The digests are taken over the installed form of a file, scrambled or plain by its name,
 * not over the source bytes. The tests also cover listing a tree by sizes alone, the texts of
 * error reports, the digest printing mode and files larger than 4 GiB.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/scramble.h"
#include "builder/hash_list.h"
#include "builder/source_tree.h"
#include "crypto/digest.h"
#include "platform/directory_search.h"
#include "support/builder_release_env.h"
#include "support/crypto_openssl.h"
#include "support/file_text.h"
#include "support/large_file.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// SHA-256 as hex text, the form a hash list holds.
std::string plainDigest(const std::string& content) {
  return crypto::digestToHex(crypto::sha256OfBuffer(content.data(), content.size()));
}

// The expected digest of a list entry. The content is copied because the installed form is made in
// place, and the name must be the path inside the tree, since it is the scrambling key.
std::string installedDigest(const std::string& name, const std::string& content) {
  std::string bytes = content;
  archive::toInstalledForm(name, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
  return plainDigest(bytes);
}

// Keeps the list's order, which several tests compare.
std::vector<std::string> namesOf(const builder::FileList& list) {
  std::vector<std::string> names;
  for (const builder::FileRecord& r : list.records) names.push_back(r.name);
  return names;
}

class HashList : public ::testing::Test {
 protected:
  // Reads an old list against the tree in src/, reports into errors_.
  void readOld(const std::string& path, builder::FileList& list) {
    builder::readOldHashes(path, "src/", list, errors_);
  }
  // Narrows each code unit to one char, which is right for ASCII; the messages and paths compared
  // here are ASCII.
  std::string errors() const {
    const std::u16string text = builder::reportsText(errors_);
    return std::string(text.begin(), text.end());
  }

  builder::Reports errors_;
  ScopedTempCwd cwd_;
};

}  // namespace

TEST_F(HashList, InstalledDigestScramblesAllButExecutablesAndLibraries) {
  if (!opensslAvailable()) GTEST_SKIP() << "openssl, the digest oracle, cannot be run here";
  const std::string scrambled = oracleInstalledForm("data/maps/a.dat", "aaa");
  // If the oracle left the bytes as they were, the scrambled row would prove nothing.
  ASSERT_NE(scrambled, "aaa");
  const struct {
    const char* name;
    std::string content, installed;
  } cases[] = {
      {"bin/Tool.DLL", "library", "library"},
      {"bin/game.exe", "game", "game"},
      {"data/maps/a.dat", "aaa", scrambled},
      {"empty.bin", "", ""},
  };
  for (const auto& c : cases) writeTree("src/", {{c.name, c.content}});
  for (const auto& c : cases) {
    // A start value no row expects, so a size that is not set is noticed, even for the empty file.
    std::uint64_t size = 99;
    EXPECT_EQ(crypto::digestToHex(builder::installedFileDigest(c.name, std::string("src/") + c.name, &size)),
              oracleSha256(c.installed))
        << c.name;
    EXPECT_EQ(size, c.content.size()) << c.name;
  }
  // A missing file and a directory both give no digest. src/data exists as a directory because
  // a.dat was written below it.
  EXPECT_FALSE(builder::installedFileDigest("missing", "src/missing").has_value());
  EXPECT_FALSE(builder::installedFileDigest("data", "src/data").has_value());
}

// Six lines for four files in the tree. gone.txt has a valid digest but no file, so it gets no
// record, and d.txt is listed twice, first with its true digest and then with that of another
// file.
TEST_F(HashList, OldListDecidesWhatChangedAndDropsWhatIsGone) {
  writeTree("src/", {{"a.txt", "same"}, {"b.txt", "new content"}, {"c.txt", "upper"}, {"d.txt", "twice"}});
  const std::string a = installedDigest("a.txt", "same");
  std::string upper = installedDigest("c.txt", "upper");
  // toupper needs a value in the range of unsigned char; a negative char would be undefined
  // behaviour.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  writeFileBytes("old.txt", a + " a.txt\r\n" + installedDigest("b.txt", "old content") + " b.txt\r\n" +
                                upper + " c.txt\r\n" + a + " gone.txt\r\n" +
                                installedDigest("d.txt", "twice") + " d.txt\r\n" + a + " d.txt\r\n");
  builder::FileList list;
  readOld("old.txt", list);
  EXPECT_EQ(errors(), "");
  EXPECT_FALSE(list.initialBuild);
  ASSERT_EQ(namesOf(list), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}));
  EXPECT_FALSE(list.records[0].changed);
  EXPECT_TRUE(list.records[1].changed);
  EXPECT_TRUE(list.records[2].changed);   // the case of the digest counts
  EXPECT_FALSE(list.records[3].changed);  // the first line of a name wins
  // The record carries the digest of the file as it is now, not the old one, so the list can be
  // written out as the new one.
  EXPECT_EQ(list.records[1].digest, installedDigest("b.txt", "new content"));
  EXPECT_EQ(list.records[1].size, 11u);
}

// Without quotes a name ends at the first blank. The first line therefore names data/file, which
// exists but has another digest, and so counts as changed. In the second line the quotes keep the
// name whole and the text behind them is ignored.
TEST_F(HashList, NamesWithBlanksNeedQuotesAndTheWrittenListReadsBackWhole) {
  writeTree("src/", {{"data/file", "short"}, {"data/file name.txt", "long"}});
  const std::string d = installedDigest("data/file name.txt", "long");
  writeFileBytes("old.txt", d + " data/file name.txt\r\n" + d + " \"data/file name.txt\" extra\r\n");
  builder::FileList list;
  readOld("old.txt", list);
  ASSERT_EQ(namesOf(list), (std::vector<std::string>{"data/file", "data/file name.txt"}));
  EXPECT_TRUE(list.records[0].changed);
  EXPECT_FALSE(list.records[1].changed);

  // Quotes are written only around the name with a blank.
  ASSERT_TRUE(builder::writeNewHashes("new.txt", list, errors_));
  EXPECT_EQ(readFileBytes("new.txt"),
            installedDigest("data/file", "short") + " data/file\r\n" + d + " \"data/file name.txt\"\r\n");
  // Reading back the list just written must find the same names and no change, as the tree has not
  // been touched.
  builder::FileList again;
  readOld("new.txt", again);
  EXPECT_EQ(namesOf(again), namesOf(list));
  EXPECT_FALSE(again.records[0].changed);
  EXPECT_FALSE(again.records[1].changed);
}

// An empty path means a first release, where the files found are not marked as changed. A path
// that cannot be opened is no error, but it is no first release either, so the same walk marks the
// file as changed.
TEST_F(HashList, FirstReleaseAndMissingListMarkNothingChangedOrEverythingNew) {
  writeTree("src/", {{"a.txt", "a"}});
  builder::FileList first;
  readOld("", first);
  EXPECT_TRUE(first.initialBuild);
  // The list must be read before the walk: how reading left it decides how the walk marks new
  // files.
  builder::walkSourceTree("src/", "", first);
  ASSERT_EQ(first.records.size(), 1u);
  EXPECT_FALSE(first.records[0].changed);

  builder::FileList later;
  readOld("no-such-list.txt", later);
  EXPECT_FALSE(later.initialBuild);
  EXPECT_EQ(errors(), "");
  builder::walkSourceTree("src/", "", later);
  ASSERT_EQ(later.records.size(), 1u);
  EXPECT_TRUE(later.records[0].changed);
}

TEST_F(HashList, WalkListsVisibleFilesDepthFirstInDirectorySearchOrder) {
  writeTree("src/", {{"top.txt", "t"},
                     {".config", "dot file"},
                     {"data/maps/a.dat", "aaa"},
                     {"data/b.dat", ""},
                     {".svn/entries", "x"},
                     {"data/.cache/c", "c"}});
  builder::FileList list;
  // A record made beforehand, as if from an old list. The walk must neither replace it nor add
  // data/b.dat a second time.
  builder::addFileRecord(list, "kept", "data/b.dat", false, 7);
  EXPECT_EQ(builder::walkSourceTree("src/", "", list), 0);
  // The system's own order, depth first, nothing sorted.
  std::vector<std::string> expected = {"data/b.dat"};
  // Builds the expected order with the standard library. A directory is entered at the moment it
  // turns up, so its files come before the entries that follow it. The lambda calls itself, which
  // is why it is held in a std::function.
  std::function<void(const std::string&)> visit = [&](const std::string& relative) {
    for (const fs::directory_entry& entry : fs::directory_iterator("src/" + relative)) {
      const std::string name = relative + entry.path().filename().string();
      if (!entry.is_directory()) {
        // This file already stands first through the record made above.
        if (name != "data/b.dat") expected.push_back(name);
      } else if (entry.path().filename().string()[0] != '.') {
        visit(name + "/");
      }
    }
  };
  visit("");
  // A file named .config is listed unless the system itself calls it hidden
  // (wine does so for names beginning with ".").
  std::vector<platform::DirectoryEntry> top;
  // Asks the platform code whether .config counts as hidden, so the expectation follows the system
  // the test runs on.
  platform::listDirectory("src/", top);
  bool configHidden = false;
  for (const platform::DirectoryEntry& entry : top)
    configHidden |= entry.name == ".config" && entry.hiddenOrSystem;
  if (configHidden) std::erase(expected, std::string(".config"));
  EXPECT_EQ(namesOf(list), expected);
  EXPECT_EQ(expected.size(), configHidden ? 3u : 4u);  // .svn and .cache are not walked
  EXPECT_EQ(list.records[0].digest, "kept");           // the old list's record stays
  // Looked up by name, as the record's position depends on the system's order.
  for (const builder::FileRecord& r : list.records) {
    if (r.name == "data/maps/a.dat") {
      EXPECT_EQ(r.size, 3u);
      EXPECT_EQ(r.digest, installedDigest("data/maps/a.dat", "aaa"));
      EXPECT_TRUE(r.changed);
    }
  }
  // A top directory that cannot be read gives -1, unlike the 0 of the walk above.
  EXPECT_EQ(builder::walkSourceTree("no-such-dir/", "", list), -1);
}

TEST_F(HashList, WalkDoesNotFollowLinksBackIntoTheTree) {
  writeTree("src/", {{"data/a.dat", "a"}});
  std::error_code error;
  // A link's target is taken from the directory the link lies in: from src/data, "../../src" is
  // the top of the tree. A walk without a stop would go on to data/loop/data/a.dat,
  // data/loop/data/loop and so forth.
  fs::create_directory_symlink("../../src", "src/data/loop", error);
  fs::create_symlink("nowhere", "src/dangling", error);
  if (error) GTEST_SKIP() << "symbolic links cannot be made here";
  // This directory lies beside src, so the link to it leads out of the tree and not back into it.
  writeTree("shared/", {{"s.dat", "s"}});
  fs::create_directory_symlink("../shared", "src/shared", error);
  builder::FileList list;
  builder::walkSourceTree("src/", "", list);
  // Sorted, because the order of the walk is the system's own.
  std::vector<std::string> names = namesOf(list);
  std::sort(names.begin(), names.end());
  // The loop is entered once (it leads to the top, which the walk is inside);
  // a link to a directory elsewhere is walked; a dangling link is skipped.
  EXPECT_EQ(names, (std::vector<std::string>{"data/a.dat", "shared/s.dat"}));
}

// A game directory is compared whole: its listing enters the folders a
// release leaves out, with the sizes the directory gives.
TEST_F(HashList, TreeListingOfAllEntersDotFoldersTheReleaseListingSkips) {
  writeTree("src/", {{"top.txt", "t"}, {".svn/entries", "xy"}, {"data/.cache/c", "ccc"}});
  // The expected files are in sorted order, to match the sorted result below; the sizes are the
  // lengths of the contents written above.
  const struct {
    builder::TreeEntries entries;
    std::vector<std::pair<std::string, std::uint64_t>> files;
  } cases[] = {
      {builder::TreeEntries::release, {{"top.txt", 1}}},
      {builder::TreeEntries::all, {{".svn/entries", 2}, {"data/.cache/c", 3}, {"top.txt", 1}}},
  };
  // Wine marks names that begin with "." hidden, and no listing takes a hidden
  // entry; Windows itself does not.
  std::vector<platform::DirectoryEntry> top;
  ASSERT_TRUE(platform::listDirectory("src/", top));
  for (const platform::DirectoryEntry& entry : top) {
    if (entry.name == ".svn" && entry.hiddenOrSystem)
      GTEST_SKIP() << "names beginning with a dot are hidden here";
  }
  for (const auto& c : cases) {
    const builder::TreeListing listing = builder::listTree("src/", "", c.entries);
    std::vector<std::pair<std::string, std::uint64_t>> files;
    for (const builder::TreeFile& file : listing.files) files.emplace_back(file.name, file.size);
    std::sort(files.begin(), files.end());
    EXPECT_TRUE(listing.complete);
    EXPECT_EQ(files, c.files) << static_cast<int>(c.entries);
  }
  // A top directory that is missing must show as an incomplete listing, or it would look like an
  // empty tree.
  EXPECT_FALSE(builder::listTree("no-such-dir/", "", builder::TreeEntries::all).complete);
}

TEST_F(HashList, UnwritableNewListIsReported) {
  builder::FileList list;
  // The record needs no file behind it; the write already fails on the missing directory.
  builder::addFileRecord(list, "0", "a", false, 0);
  EXPECT_FALSE(builder::writeNewHashes("missing-dir/new.txt", list, errors_));
  EXPECT_EQ(errors(), "File Error: Could not write to new_hashes 'missing-dir/new.txt'");
}

TEST_F(HashList, OnlyTheArgumentOfAMessageIsCutAt511Bytes) {
  builder::FileList list;
  // 612 characters. The 511 that are kept are the 12 of "missing-dir/" and 499 of the "p"; the
  // message around them, with its closing quote, stays whole.
  const std::string path = "missing-dir/" + std::string(600, 'p');
  EXPECT_FALSE(builder::writeNewHashes(path, list, errors_));
  EXPECT_EQ(errors(), "File Error: Could not write to new_hashes '" + path.substr(0, 511) + "'");

  // A syntax error of the old list, read by formats::readHashList, is cut
  // the same way: its path, not the line number. (Windows opens no relative
  // path of 600 characters.)
  if (kTestsOnWindows) return;
  errors_.clear();
  // Three parts of 200 characters, as common file systems take no single name above 255. The path
  // has 602 characters, and the cut leaves 109 of the last part.
  const std::string directory = std::string(200, 'd') + "/" + std::string(200, 'e') + "/";
  fs::create_directories(directory);
  const std::string old = directory + std::string(200, 'o');
  // One blank line is enough for the syntax error, and the line number behind the cut path must
  // still appear.
  writeFileBytes(old, "\r\n");
  readOld(old, list);
  EXPECT_EQ(errors(), "Syntax Error: no hash found in old_hashes '" + old.substr(0, 511) + "' at line 1");
}

// Two lines for each file. A file that cannot be read does not stop the run: it prints 0 in place
// of the SHA-256 and nothing after the blank in place of the MD5.
TEST_F(HashList, HashModePrintsSha256BeforeMd5ForEachFile) {
  writeFileBytes("one.bin", "abc");
  // Capturing has to begin before the call, since the digests go straight to standard output.
  testing::internal::CaptureStdout();
  builder::printFileDigests({"one.bin", "missing.bin"});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "one.bin ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
            "one.bin 900150983cd24fb0d6963f7d28e17f72\n"
            "missing.bin 0\n"
            "missing.bin \n");
}

// A game file of 4 GiB and more: digested whole, in pieces (a 32-bit build
// cannot hold it at once), with its size in 64 bits; the installed form is
// scrambled across the pieces as if in one go.
TEST_F(HashList, GameFilesOfFourGibibytesAndMoreAreDigestedWholeInPieces) {
  fs::create_directories("src/data");
  // A .dll keeps its plain form, so the known digest of the raw file is also that of the installed
  // one.
  ASSERT_TRUE(writeLargeFile("src/data/big.dll"));
  // 3 MiB and 3 bytes, so the scrambled file ends in a partial group of the keystream.
  std::string level(3 * (1 << 20) + 3, '\0');
  // i * 7 alone repeats every 256 bytes, and pieces of it would look alike. Adding i / 4096 shifts
  // the pattern, so a piece that is swapped or read twice changes the digest.
  for (std::size_t i = 0; i < level.size(); ++i) level[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
  writeFileBytes("src/data/level.dat", level);
  // Scrambled in one go over the whole string; the digest taken from the file has to agree with
  // it.
  const std::string levelDigest = installedDigest("data/level.dat", level);
  writeFileBytes("old.txt",
                 std::string(kLargeFileSha256) + " data/big.dll\r\n" + levelDigest + " data/level.dat\r\n");
  builder::FileList list;
  readOld("old.txt", list);
  EXPECT_EQ(errors(), "");
  ASSERT_EQ(list.records.size(), 2u);
  EXPECT_EQ(list.records[0].digest, kLargeFileSha256);
  EXPECT_FALSE(list.records[0].changed);
  // The size is above what 32 bits can hold, so a cut-off value would differ here.
  EXPECT_EQ(list.records[0].size, kLargeFileSize);
  EXPECT_EQ(list.records[1].digest, levelDigest);
  EXPECT_FALSE(list.records[1].changed);
  EXPECT_EQ(list.records[1].size, level.size());
}
