// updater-publish against the loopback nginx: releases published by the
// command reach game directories through the real updater executable, and a
// refused publication leaves the document root as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/scramble.h"
#include "crypto/digest.h"
#include "support/builder_release_env.h"
#include "support/file_text.h"
#include "support/servers.h"
#include "support/temp_dir.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string kPublish = UPDATER_PUBLISH_TOOL;
const std::string kUpdater = UPDATER_EXECUTABLE;
const std::string kKeygen = UPDATER_KEYGEN_TOOL;
const std::string kTestKey = UPDATER_TEST_KEY;

using Tree = std::map<std::string, std::string>;  // relative name -> plain content

// Every file of a game directory but the updater's logs, as plain content
// (the installed form undone: the scrambler is its own inverse).
Tree gameDirectory(const fs::path& root) {
  Tree files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), root).generic_string();
    if (name == "updater.log" || name == "logNet.txt" || name == "watchdog.log" || name == "game.log") continue;
    std::string bytes = readFileBytes(entry.path().string());
    archive::toInstalledForm(name, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    files[name] = bytes;
  }
  return files;
}

// The published part of the document root: name -> content digest.
// The files below the directories whose names contain `mark`, with their
// digests. The document root is shared with tests that run at the same time:
// each test looks only at the files of its own editions.
std::map<std::string, std::string> snapshot(const std::vector<fs::path>& directories, const std::string& mark) {
  std::map<std::string, std::string> files;
  for (const fs::path& directory : directories) {
    if (!fs::exists(directory)) continue;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
      if (!entry.is_regular_file() || entry.path().string().find(mark) == std::string::npos) continue;
      const std::string bytes = readFileBytes(entry.path().string());
      files[entry.path().string()] = crypto::digestToHex(crypto::sha256OfBuffer(bytes.data(), bytes.size()));
    }
  }
  return files;
}

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    edition_ = "p" + std::to_string(::getpid()) + "x" + std::to_string(serial++);
  }

  void writeSource(const Tree& tree) {
    fs::remove_all("tree");
    std::vector<TreeFile> files;
    for (const auto& [name, content] : tree) files.push_back({name, content});
    writeTree((cwd_.path() / "tree").string() + "/", files);
  }

  // Each edition has its own packet path: the tags R<n> repeat across editions.
  std::string packetUrl(const TestServers& servers, const std::string& edition) const {
    return "127.0.0.1:" + std::to_string(servers.httpPort) + "/" + edition;
  }

  ProgramRun publish(const TestServers& servers, const std::string& edition, const std::string& key,
                     std::vector<std::string> extra = {}) {
    std::vector<std::string> words = {kPublish,   "--tree",      "tree",         "--edition",  edition,
                                      "--endowment", "W",        "--key",        key,          "--docroot",
                                      servers.www, "--packet-url", packetUrl(servers, edition), "--workspace",
                                      "workspace." + edition,      "--updater",    kUpdater};
    words.insert(words.end(), extra.begin(), extra.end());
    return runProgram(words);
  }

  std::vector<std::string> firstRelease(const TestServers& servers) const {
    const std::string url = packetUrl(servers, edition_) + "/updater";
    const std::string own = readFileBytes(kUpdater);
    return {"--updater-digest", crypto::digestToHex(crypto::sha256OfBuffer(own.data(), own.size())),
            "--updater-url", url};
  }

  // Runs the real updater in `game` until it has updated and started a
  // harmless game.
  ProgramRun updateGame(const fs::path& game, const std::string& edition) {
    fs::create_directories(game);
    fs::current_path(game);
    ProgramRun run = runProgram(
        {kUpdater, "-language", "en", "-edition", edition, "-endowment", "W", "-execute", "/bin/true"});
    fs::current_path(cwd_.path());
    return run;
  }

  std::vector<fs::path> published(const TestServers& servers) const {
    return {fs::path(servers.www) / "qm24" / "versions", fs::path(servers.www) / edition_,
            fs::path(servers.www) / (edition_ + "n")};
  }

  std::string edition_;
  ScopedTempCwd cwd_;
};

TEST_F(PublishTest, ThreeReleasesReachAnEmptyDirectoryAndOneAtReleaseZero) {
  REQUIRE_TEST_SERVERS(servers);
  ::setenv("UPDATER_SERVER_PORT", std::to_string(servers.httpPort).c_str(), 1);
  Tree tree = {{"bin/game.exe", "MZ game one"},
               {"data/a.dat", randomBytes(300000, 2)},
               {"data/maps/m1.map", randomBytes(1500000, 3)},
               {"docs/read me.txt", "read me"},
               {"data/empty.dat", ""},
               {"readme", "hello"}};
  writeSource(tree);
  ProgramRun run = publish(servers, edition_, kTestKey, firstRelease(servers));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("published release 0 (tag R0)"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("R0_install_2.gar"), std::string::npos) << run.output;  // over 1 MiB compressed
  const Tree release0 = tree;

  ProgramRun game = updateGame("game0", edition_);
  EXPECT_NE(game.output.find("set versionhash"), std::string::npos) << game.output;
  EXPECT_EQ(gameDirectory("game0"), release0);

  tree["bin/game.exe"] = "MZ game two";
  tree["data/c.dat"] = "new in one";
  writeSource(tree);
  run = publish(servers, edition_, kTestKey);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("published release 1 (tag R1)"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("files: 1 changed, 1 added, 5 unchanged, 0 no longer in the tree"), std::string::npos)
      << run.output;

  tree["data/a.dat"] = randomBytes(300000, 5);
  tree["data/c.dat"] = "changed in two";
  tree["data/new dir/d.dat"] = "new in two";
  tree.erase("readme");
  writeSource(tree);
  run = publish(servers, edition_, kTestKey);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("files: 2 changed, 1 added, 4 unchanged, 1 no longer in the tree"), std::string::npos)
      << run.output;

  // Where the updater asks for them, and nothing half-done beside them.
  const fs::path versions = fs::path(servers.www) / "qm24" / "versions";
  for (const std::string& name : std::vector<std::string>{"version." + edition_ + ".W.txt.bin","version." + edition_ + ".W.0.txt.enc",
                                 "version." + edition_ + ".W.1.txt.enc", "version." + edition_ + ".W.2.txt.enc"}) {
    EXPECT_TRUE(fs::exists(versions / name)) << name;
  }
  EXPECT_EQ(readFileBytes((versions / ("version." + edition_ + ".W.txt.bin")).string()),
            readFileBytes((versions / ("version." + edition_ + ".W.2.txt.enc")).string()));
  for (const auto& [path, digest] : snapshot(published(servers), edition_)) {
    EXPECT_EQ(path.find(".publishing"), std::string::npos) << path;
    EXPECT_EQ(path.find(".check-"), std::string::npos) << path;
  }

  // Release 0 to 2 patch by patch; an empty directory through the install archives.
  // The old updater.log goes first so that the log shows this run only.
  fs::remove("game0/updater.log");
  game = updateGame("game0", edition_);
  Tree leftBehind = tree;
  leftBehind["readme"] = "hello";  // the updater removes no files
  EXPECT_EQ(gameDirectory("game0"), leftBehind) << game.output;
  const std::string log = readFileBytes("game0/updater.log");
  EXPECT_LT(log.find("R1_patch.gar"), log.find("R2_patch.gar")) << log;
  EXPECT_EQ(log.find("_install_"), std::string::npos) << log;
  game = updateGame("fresh", edition_);
  EXPECT_EQ(gameDirectory("fresh"), tree) << game.output;
}

// Each refusal stops with a message that says what to do and leaves what
// the server serves as it was.
TEST_F(PublishTest, RefusalsLeaveTheDocumentRootAsItWas) {
  REQUIRE_TEST_SERVERS(servers);
  ::setenv("UPDATER_SERVER_PORT", std::to_string(servers.httpPort).c_str(), 1);
  const ProgramRun keygen = runProgram({kKeygen, "other.pem"});
  ASSERT_EQ(keygen.exitCode, 0) << keygen.output;
  const Tree tree = {{"data/a.dat", randomBytes(50000, 7)}, {"readme", "hello"}};
  writeSource(tree);
  ASSERT_EQ(publish(servers, edition_, kTestKey, firstRelease(servers)).exitCode, 0);

  struct Case {
    const char* what;
    std::string edition;  // a new one starts at release 0
    std::string key;
    std::string badName;  // added to the tree when not empty
    std::string message;
    std::string updaterUrl;  // first release: where the updater is served
  };
  const std::string fresh = edition_ + "n";
  const std::string freshUrl = packetUrl(servers, fresh) + "/updater";
  fs::create_directories(fs::path(servers.www) / fresh);
  writeFileBytes((fs::path(servers.www) / fresh / "updater").string(), "not the updater the digest names");
  const Case cases[] = {
      // The updater is built with the TEST key: a release signed otherwise decrypts to noise there.
      {"first release, key the updater does not know", fresh, "other.pem", "", "verification failed", ""},
      {"first release, served updater is not the one named", fresh, kTestKey, "", "does not have the digest",
       freshUrl},
      {"next release, key of another publisher", edition_, "other.pem", "", "check --key", ""},
      {"missing key", edition_, "missing.pem", "", "does not exist", ""},
      {"name with a line break", edition_, kTestKey, "data/two\nlines", "rename them", ""},
      {"name too long", edition_, kTestKey, "data/" + std::string(120, 'n'), "longer than 122 bytes", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree source = tree;
    source["readme"] = "changed";
    if (!c.badName.empty()) source[c.badName] = "x";
    writeSource(source);
    const auto before = snapshot(published(servers), edition_);
    std::vector<std::string> extra;
    if (c.edition == fresh) extra = firstRelease(servers);
    if (!c.updaterUrl.empty()) extra.back() = c.updaterUrl;
    const ProgramRun run = publish(servers, c.edition, c.key, extra);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(snapshot(published(servers), edition_), before);
    EXPECT_FALSE(fs::exists(fs::path(servers.www) / "qm24" / "versions" / ("version." + fresh + ".W.txt.bin")));
  }

  // A workspace that did not publish what the document root serves.
  writeSource(tree);
  const auto before = snapshot(published(servers), edition_);
  fs::rename("workspace." + edition_, "elsewhere");
  const ProgramRun run = publish(servers, edition_, kTestKey, firstRelease(servers));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("give the workspace that published it"), std::string::npos) << run.output;
  EXPECT_EQ(snapshot(published(servers), edition_), before);
}

}  // namespace
