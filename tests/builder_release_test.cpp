#include <bzlib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "builder/hash_list.h"
#include "builder/publisher_modes.h"
#include "builder/release.h"
#include "builder/scramble.h"
#include "crypto/digest.h"
#include "shell/options.h"
#include "shell/state.h"
#include "support/builder_release_env.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

std::string installedDigest(const std::string& name, const std::string& content) {
  std::string bytes = content;
  builder::toInstalledForm(name, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
  return crypto::digestToHex(crypto::sha256OfBuffer(bytes.data(), bytes.size()));
}

std::string packetDigest(const std::vector<TreeFile>& files) {
  crypto::DigestArea sum{};
  for (const TreeFile& f : files) crypto::xorHexDigest(sum, installedDigest(f.name, f.content).c_str());
  return crypto::digestToHex(sum.data());
}

std::vector<std::string> namesOf(const std::vector<TreeFile>& files) {
  std::vector<std::string> names;
  for (const TreeFile& f : files) names.push_back(f.name);
  return names;
}

// The content of each named file of a tree.
std::vector<TreeFile> pick(const std::vector<TreeFile>& tree, const std::vector<std::string>& names) {
  std::vector<TreeFile> out;
  for (const std::string& n : names) {
    for (const TreeFile& f : tree) {
      if (f.name == n) out.push_back(f);
    }
  }
  return out;
}

class ReleaseBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories("out");
    writeFileBytes("template.txt", versionTemplate());
  }
  void TearDown() override {
    shell::errorText.clear();
    shell::clearOptions();
  }

  // Builds a release and checks that every block's members are in its
  // archive, with the size written into the block and the digest of their
  // installed forms; returns the parsed version file.
  VersionText build(const ReleaseSetup& setup, const std::vector<TreeFile>& tree) {
    setReleaseOptions(setup);
    builder::runReleaseBuilder();
    EXPECT_EQ(narrow(shell::errorText), "");
    VersionText version = splitVersionText(readFileBytes(setup.newVersion));
    for (const VersionBlock& block : version.blocks) {
      const std::string file = block.url.substr(block.url.rfind('/') + 1);
      EXPECT_EQ(block.url, setup.url + "/" + file);
      EXPECT_EQ(block.size, std::to_string(fs::file_size(setup.target + file)));
      const std::vector<TreeFile> members = readStoredArchive(setup.target + file);
      EXPECT_EQ(namesOf(members), block.files) << file;
      for (const TreeFile& m : members) EXPECT_EQ(pick(tree, {m.name}).at(0).content, m.content) << m.name;
      EXPECT_EQ(block.digest, packetDigest(members)) << file;
    }
    return version;
  }

  ScopedTempCwd cwd_;
};

}  // namespace

TEST_F(ReleaseBuilder, FirstThenSecondReleaseWithChangedAndAddedFiles) {
  std::vector<TreeFile> tree = {{"bin/game.exe", "MZ game"},
                                {"data/a.dat", std::string(5000, 'a')},
                                {"data/b.dat", "bee"},
                                {"readme", ""}};
  writeTree("src/", tree);
  ReleaseSetup first;
  first.oldVersion = "template.txt";
  first.tag = "R0";
  VersionText v0 = build(first, tree);
  ASSERT_EQ(v0.header.size(), 5u);
  EXPECT_EQ(v0.header[0], "MagicVersionFile");
  EXPECT_EQ(v0.header[1] + "\r\n", versionTemplate().substr(18));
  EXPECT_EQ(v0.header[2], "0");
  EXPECT_EQ(v0.header[3], "");
  EXPECT_EQ(v0.header[4], "");
  ASSERT_EQ(v0.blocks.size(), 2u);
  EXPECT_EQ(v0.blocks[0].url, "127.0.0.1:80/area/R0_patch.gar");
  EXPECT_EQ(v0.blocks[0].digest, std::string(64, '0'));
  EXPECT_TRUE(v0.blocks[0].files.empty());
  EXPECT_EQ(v0.blocks[0].size, "41");  // plain size, then the bzip2 stream of 5 zero bytes
  EXPECT_EQ(v0.blocks[1].url, "127.0.0.1:80/area/R0_install_1.gar");
  std::vector<std::string> all = v0.blocks[1].files;
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, namesOf(tree));
  // The hash list follows the walk, as the install packet does.
  std::string hashes;
  for (const std::string& n : v0.blocks[1].files)
    hashes += installedDigest(n, pick(tree, {n})[0].content) + " " + n + "\r\n";
  EXPECT_EQ(readFileBytes("new_hashes.txt"), hashes);

  fs::rename("new_version.txt", "version.0.txt");
  fs::rename("new_hashes.txt", "hashes.0.txt");
  tree[2].content = "bee two";                    // changed
  tree.push_back({"data/new dir/c.dat", "see"});  // added
  writeTree("src/", tree);
  ReleaseSetup second;
  second.oldVersion = "version.0.txt";
  second.oldHashes = "hashes.0.txt";
  second.tag = "R1";
  VersionText v1 = build(second, tree);
  ASSERT_EQ(v1.header.size(), 5u);
  EXPECT_EQ(v1.header[0], "MagicVersionFile");
  EXPECT_EQ(v1.header[2], "1");
  EXPECT_EQ(v1.header[3], "version.0.txt.enc");
  EXPECT_EQ(v1.header[4], "");
  ASSERT_EQ(v1.blocks.size(), 2u);
  EXPECT_EQ(v1.blocks[0].files, (std::vector<std::string>{"data/b.dat", "data/new dir/c.dat"}));
  EXPECT_EQ(v1.blocks[0].digest, packetDigest(pick(tree, v1.blocks[0].files)));
  all = v1.blocks[1].files;
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"bin/game.exe", "data/a.dat", "readme"}));
  // The name with a blank is quoted in the new list.
  EXPECT_NE(readFileBytes("new_hashes.txt").find(" \"data/new dir/c.dat\"\r\n"), std::string::npos);
}

TEST_F(ReleaseBuilder, InstallPacketsCloseOnceTheirCompressedSizesReachOneMebibyte) {
  std::vector<TreeFile> tree = {{"a.bin", randomBytes(600000, 1)},
                                {"b.bin", randomBytes(500000, 2)},
                                {"c.bin", randomBytes(100000, 3)}};
  writeTree("src/", tree);
  ReleaseSetup setup;
  setup.oldVersion = "template.txt";
  setReleaseOptions(setup);
  EXPECT_GT(builder::compressedSize("a.bin") + builder::compressedSize("b.bin"),
            builder::kInstallPacketLimit);
  EXPECT_LT(builder::compressedSize("a.bin"), builder::kInstallPacketLimit);
  VersionText version = build(setup, tree);
  ASSERT_EQ(version.blocks.size(), 3u);
  std::vector<std::string> first = version.blocks[1].files, second = version.blocks[2].files;
  ASSERT_EQ(first.size() + second.size(), 3u);
  // Whatever order the walk found them in, the first two close install_1.
  EXPECT_EQ(first.size(), 2u);
  EXPECT_EQ(version.blocks[2].url, "127.0.0.1:80/area/R_install_2.gar");
}

TEST_F(ReleaseBuilder, CompressedSizeIsTheLengthOfTheWholeFileStream) {
  ReleaseSetup setup;
  setReleaseOptions(setup);
  const std::string text = [] {
    std::string t;
    for (int i = 0; i < 40000; ++i) t += "line " + std::to_string(i * 7919 % 1000) + "\n";
    return t;
  }();
  writeTree("src/", {{"tiny", "xy"}, {"text", text}, {"random", randomBytes(1200000, 9)}, {"empty", ""}});
  for (const std::string name : {"tiny", "text", "random"}) {
    std::string input = readFileBytes("src/" + name);
    unsigned int length = static_cast<unsigned int>(input.size() * 2 + 600);
    std::string out(length, '\0');
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, input.data(),
                                       static_cast<unsigned int>(input.size()), 9, 0, 30),
              BZ_OK);
    EXPECT_EQ(builder::compressedSize(name), length) << name;
  }
  EXPECT_GT(builder::compressedSize("tiny"), 4u);  // larger than twice the file, and still measured
  EXPECT_EQ(builder::compressedSize("empty"), 0u);
  EXPECT_EQ(builder::compressedSize("missing"), 0u);
  EXPECT_EQ(narrow(shell::errorText), "");
}

namespace {

struct FailureCase {
  const char* what;
  ReleaseSetup setup;
  std::string oldHashes;  // content written to hashes.txt when setup names it
  std::string message;
  std::vector<std::string> present, absent;
};

}  // namespace

TEST_F(ReleaseBuilder, FailuresLeaveTheirMessageAndOnlyTheFilesWrittenBeforeThem) {
  writeTree("src/", {{"a.txt", "a"}});
  writeFileBytes("version.3.txt", versionTemplate() + "3\r\n\r\n\r\n");
  writeFileBytes("short.txt", versionTemplate());
  auto with = [](auto change) {
    ReleaseSetup s;
    s.oldVersion = "version.3.txt";
    s.oldHashes = "hashes.txt";
    change(s);
    return s;
  };
  const std::string a = installedDigest("a.txt", "a");
  std::vector<FailureCase> cases = {
      {"syntax error",
       with([](ReleaseSetup&) {}),
       a + " a.txt\r\n\r\n",
       "Syntax Error: no hash found in old_hashes 'hashes.txt' at line 2",
       {},
       {"new_hashes.txt", "new_version.txt", "out/R_patch.gar"}},
      {"new_hashes",
       with([](ReleaseSetup& s) { s.newHashes = "nodir/h.txt"; }),
       a + " a.txt\r\n",
       "File Error: Could not write to new_hashes 'nodir/h.txt'",
       {},
       {"new_version.txt", "out/R_patch.gar"}},
      {"new_version",
       with([](ReleaseSetup& s) { s.newVersion = "nodir/v.txt"; }),
       a + " a.txt\r\n",
       "File Error: Could not write to new_version 'nodir/v.txt'",
       {"new_hashes.txt"},
       {"out/R_patch.gar"}},
      {"old_version",
       with([](ReleaseSetup& s) { s.oldVersion = "nodir/old.txt"; }),
       a + " a.txt\r\n",
       "File Error: Could not read old_version 'nodir/old.txt'",
       {"new_hashes.txt", "new_version.txt"},
       {"out/R_patch.gar"}},
      {"no update number",
       with([](ReleaseSetup& s) { s.oldVersion = "short.txt"; }),
       a + " a.txt\r\n",
       "File Error: no update number in old_version 'short.txt'",
       {"new_hashes.txt", "new_version.txt"},
       {"out/R_patch.gar"}},
      {"target",
       with([](ReleaseSetup& s) { s.target = "nodir/"; }),
       a + " a.txt\r\n",
       "File Error: could not write to archive 'nodir/R_patch.gar'",
       {"new_hashes.txt", "new_version.txt"},
       {}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : {"new_hashes.txt", "new_version.txt", "out/R_patch.gar"}) fs::remove(f);
    writeFileBytes("hashes.txt", c.oldHashes);
    setReleaseOptions(c.setup);
    builder::runReleaseBuilder();
    EXPECT_EQ(narrow(shell::errorText), c.message);
    for (const std::string& f : c.present) EXPECT_TRUE(fs::exists(f)) << f;
    for (const std::string& f : c.absent) EXPECT_FALSE(fs::exists(f)) << f;
  }
  // An unreadable or refused old version leaves an empty new version file.
  EXPECT_EQ(readFileBytes("new_version.txt").substr(0, 18), "MagicVersionFile\r\n");
  setReleaseOptions(with([](ReleaseSetup& s) { s.oldVersion = "short.txt"; }));
  builder::runReleaseBuilder();
  EXPECT_EQ(readFileBytes("new_version.txt"), "");
  // An archive that cannot be written: its block says 0 and no install packet follows.
  setReleaseOptions(with([](ReleaseSetup& s) { s.target = "nodir/"; }));
  builder::runReleaseBuilder();
  VersionText version = splitVersionText(readFileBytes("new_version.txt"));
  ASSERT_EQ(version.blocks.size(), 1u);
  EXPECT_EQ(version.blocks[0].size, "0");
}

TEST_F(ReleaseBuilder, NamesTooLongForAnArchiveRefuseTheWholeRelease) {
  const std::string longName = "data/" + std::string(118, 'n');  // 123 bytes
  writeTree("src/", {{"a.txt", "a"}, {longName, "x"}});
  ReleaseSetup setup;
  setup.oldVersion = "template.txt";
  setReleaseOptions(setup);
  builder::runReleaseBuilder();
  EXPECT_EQ(narrow(shell::errorText),
            "File Error: file name longer than 122 bytes, it does not fit an archive '" + longName + "'\n");
  for (const char* f : {"new_hashes.txt", "new_version.txt", "out/R_patch.gar", "out/R_install_1.gar"}) {
    EXPECT_FALSE(fs::exists(f)) << f;
  }
  // 122 bytes still fit.
  fs::remove_all("src");
  writeTree("src/", {{longName.substr(1), "x"}});
  setReleaseOptions(setup);
  builder::runReleaseBuilder();
  EXPECT_EQ(narrow(shell::errorText), "");
  EXPECT_EQ(namesOf(readStoredArchive("out/R_install_1.gar")),
            (std::vector<std::string>{longName.substr(1)}));
}

TEST_F(ReleaseBuilder, InstallModeUnpacksAnArchiveNamedWithoutDirectory) {
  std::vector<TreeFile> tree = {{"bin/game.exe", "MZ"}, {"data/a.dat", "aaa"}};
  writeTree("src/", tree);
  ReleaseSetup setup;
  setup.oldVersion = "template.txt";
  build(setup, tree);

  auto install = [](const std::string& commandLine) {
    shell::errorText.clear();
    shell::clearOptions();
    shell::options.parser = std::make_unique<Wm3::CommandLine>(commandLine.c_str());
    shell::options.parser->getFilename(shell::options.programPath);
    shell::options.parser->hasFlag("install");
    builder::runInstallBuilder();
    return narrow(shell::errorText);
  };
  fs::create_directories("game");
  fs::copy_file("out/R_install_1.gar", "game/R_install_1.gar");
  fs::current_path("game");
  EXPECT_EQ(install("updater -install ../out/R_install_1.gar"),
            "Bad Magic Bytes\nArchive: ../out/R_install_1.gar");
  EXPECT_EQ(install("updater -install"), "");
  EXPECT_EQ(install("updater -install missing.gar"), "\nArchive: missing.gar");
  EXPECT_EQ(install("updater -install R_install_1.gar"), "");
  EXPECT_EQ(readFileBytes("bin/game.exe"), "MZ");
  EXPECT_EQ(readFileBytes("data/a.dat").size(), 3u);
  std::string installed = "aaa";
  builder::toInstalledForm("data/a.dat", reinterpret_cast<unsigned char*>(installed.data()),
                           installed.size());
  EXPECT_EQ(readFileBytes("data/a.dat"), installed);
  fs::current_path(cwd_.path());
}
