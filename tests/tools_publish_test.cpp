// updater-publish against the loopback nginx: releases published by the
// command reach game directories through the real updater executable, every
// served version file is bound (line 4 record, hash chain) as openssl
// computes it, a chain published before the record existed is upgraded in
// place, and a refused publication or upgrade leaves the document root as it
// was.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/scramble.h"
#include "crypto/digest.h"
#include "platform/named_mutex.h"
#include "platform/time.h"
#include "support/builder_release_env.h"
#include "support/crypto_openssl.h"
#include "support/file_text.h"
#include "support/program_control.h"
#include "support/servers.h"
#include "support/temp_dir.h"
#include "support/test_signer.h"
#include "updater_settings.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string kPublish = UPDATER_PUBLISH_TOOL;
const std::string kUpdater = UPDATER_EXECUTABLE;
const std::string kKeygen = UPDATER_KEYGEN_TOOL;
const std::string kTestKey = UPDATER_TEST_KEY;

using Tree = std::map<std::string, std::string>;  // relative name -> plain content

// Every file of a game directory but the updater's logs and marks, as plain content
// (the installed form undone: the scrambler is its own inverse).
Tree gameDirectory(const fs::path& root) {
  Tree files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), root).generic_string();
    if (name == "updater.log" || name == "logNet.txt" || name == "watchdog.log" || name == "game.log")
      continue;
    if (name.rfind("update_mark.", 0) == 0) continue;  // the updater's high-water mark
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
std::map<std::string, std::string> snapshot(const std::vector<fs::path>& directories,
                                            const std::string& mark) {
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

// The plain text of a signed version file by openssl: each 128-byte block
// (little-endian) through the raw public-key operation, 127 bytes kept, the
// text cut at its first 0 byte.
std::string opensslDecrypt(const std::string& signedBytes) {
  std::string plain;
  for (std::size_t at = 0; at + 128 <= signedBytes.size(); at += 128) {
    const std::string little = signedBytes.substr(at, 128);
    writeFileBytes("block.bin", std::string(little.rbegin(), little.rend()));
    std::string ignored;
    if (!runOpenssl("pkeyutl -verifyrecover -inkey " + kTestKey +
                        " -pkeyopt rsa_padding_mode:none -in block.bin -out plain.bin",
                    ignored)) {
      ADD_FAILURE() << "openssl cannot decrypt a block";
      return std::string();
    }
    std::string big = readFileBytes("plain.bin");
    big.insert(0, 128 - std::min<std::size_t>(128, big.size()), '\0');
    plain += std::string(big.rbegin(), big.rend()).substr(0, 127);
  }
  return plain.substr(0, plain.find('\0'));
}

// The text without blanks and line ends around it.
std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \r\n\t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \r\n\t") - first + 1);
}

std::string joinCrlf(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i == 0 ? "" : "\r\n") + lines[i];
  return text;
}

// The server path of a packet URL ("host:port/path").
fs::path archiveOf(const TestServers& servers, const std::string& url) {
  return fs::path(servers.www) / url.substr(url.find('/') + 1);
}

// Checks, with openssl as the oracle, that the served version files of
// releases 0 to `last` form a bound chain for `forName`: line 4 is
// "v2 for=<forName> text=<SHA-256 of the text with these digits zeroed>
// [prev=<SHA-256 of the previous release's served text>] [expires=...]", every packet line
// carries its archive's size and SHA-256, and the newest version file is the
// last release's. Returns the decrypted texts.
std::vector<std::string> expectBoundChain(const TestServers& servers, const std::string& forName, int last) {
  const fs::path versions = fs::path(servers.www) / "qm24" / "versions";
  std::vector<std::string> texts;
  for (int n = 0; n <= last; ++n) {
    SCOPED_TRACE("release " + std::to_string(n));
    const std::string text = opensslDecrypt(
        readFileBytes((versions / ("version." + forName + "." + std::to_string(n) + ".txt.enc")).string()));
    const std::vector<std::string> lines = crlfLines(text);
    if (lines.size() < 6) {
      ADD_FAILURE() << text;
      return texts;
    }
    const std::string head = "v2 for=" + forName + " text=";
    EXPECT_EQ(lines[4].rfind(head, 0), 0u) << lines[4];
    const std::string digest = lines[4].substr(head.size(), 64);
    std::string zeroed = text;
    zeroed.replace(text.find(head) + head.size(), 64, std::string(64, '0'));
    EXPECT_EQ(oracleSha256(zeroed), digest);
    std::string rest = lines[4].size() > head.size() + 64 ? lines[4].substr(head.size() + 64) : "";
    if (rest.find(" expires=") != std::string::npos) rest.erase(rest.find(" expires="));
    EXPECT_EQ(rest, n == 0 ? "" : " prev=" + oracleSha256(texts.back())) << lines[4];
    for (const VersionBlock& block : splitVersionText(text).blocks) {
      const fs::path archive = archiveOf(servers, block.url);
      EXPECT_EQ(block.size, std::to_string(fs::file_size(archive))) << block.url;
      EXPECT_EQ(block.archiveDigest, opensslFileDigest("sha256", archive.string())) << block.url;
    }
    texts.push_back(text);
  }
  EXPECT_EQ(
      readFileBytes((versions / ("version." + forName + ".txt.bin")).string()),
      readFileBytes((versions / ("version." + forName + "." + std::to_string(last) + ".txt.enc")).string()));
  return texts;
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
    return runProgram(publishWords(servers, edition, key, extra));
  }

  std::vector<std::string> publishWords(const TestServers& servers, const std::string& edition,
                                        const std::string& key, std::vector<std::string> extra = {}) const {
    std::vector<std::string> words = {kPublish,
                                      "--tree",
                                      "tree",
                                      "--edition",
                                      edition,
                                      "--endowment",
                                      "W",
                                      "--key",
                                      key,
                                      "--docroot",
                                      servers.www,
                                      "--packet-url",
                                      packetUrl(servers, edition),
                                      "--workspace",
                                      "workspace." + edition,
                                      "--updater",
                                      kUpdater};
    words.insert(words.end(), extra.begin(), extra.end());
    return words;
  }

  // Starts the publication of the next release paused at `step` (the tool's
  // test hook); returns its process once it waits there, 0 when it did not
  // get there.
  ProgramId startPausedAt(const TestServers& servers, const std::string& step) {
    return startPausedAt(publishWords(servers, edition_, kTestKey), step);
  }

  ProgramId startPausedAt(const std::vector<std::string>& words, const std::string& step) {
    const fs::path flag = cwd_.path() / ("paused-at-" + step);
    fs::remove(flag);
    fs::remove(cwd_.path() / "paused.out");
    ::setenv("UPDATER_PUBLISH_PAUSE_AT", step.c_str(), 1);
    ::setenv("UPDATER_PUBLISH_PAUSE_FILE", flag.c_str(), 1);
    const ProgramId id = startProgramIn(cwd_.path(), words, "paused.out");
    ::unsetenv("UPDATER_PUBLISH_PAUSE_AT");
    ::unsetenv("UPDATER_PUBLISH_PAUSE_FILE");
    int exitCode = 0;
    for (int waited = 0; id != 0 && !fs::exists(flag); waited += 10) {
      if (waited > 120000 || waitForExit(id, 10, exitCode)) {
        ADD_FAILURE() << "did not pause at " << step << ":\n" << readFileBytes("paused.out");
        return 0;
      }
    }
    return id;
  }

  // Only the lock file of a run and the staging directories are the tool's
  // own in the workspace; the rest is what it published.
  std::vector<std::string> runLeftovers() const {
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator("workspace." + edition_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("staging.", 0) == 0 || name.rfind("publish.", 0) == 0) left.push_back(name);
    }
    return left;
  }

  ProgramRun upgrade(const TestServers& servers, const std::string& edition) {
    return runProgram({kPublish, "upgrade", "--edition", edition, "--endowment", "W", "--key", kTestKey,
                       "--docroot", servers.www, "--workspace", "workspace." + edition});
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
  EXPECT_NE(run.output.find("files: 1 changed, 1 added, 5 unchanged, 0 no longer in the tree"),
            std::string::npos)
      << run.output;

  tree["data/a.dat"] = randomBytes(300000, 5);
  tree["data/c.dat"] = "changed in two";
  tree["data/new dir/d.dat"] = "new in two";
  tree.erase("readme");
  writeSource(tree);
  run = publish(servers, edition_, kTestKey, {"--expires", "2099-12-31"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("files: 2 changed, 1 added, 4 unchanged, 1 no longer in the tree"),
            std::string::npos)
      << run.output;

  // Where the updater asks for them, and nothing half-done beside them.
  const fs::path versions = fs::path(servers.www) / "qm24" / "versions";
  for (const std::string& name : std::vector<std::string>{
           "version." + edition_ + ".W.txt.bin", "version." + edition_ + ".W.0.txt.enc",
           "version." + edition_ + ".W.1.txt.enc", "version." + edition_ + ".W.2.txt.enc"}) {
    EXPECT_TRUE(fs::exists(versions / name)) << name;
  }
  EXPECT_EQ(readFileBytes((versions / ("version." + edition_ + ".W.txt.bin")).string()),
            readFileBytes((versions / ("version." + edition_ + ".W.2.txt.enc")).string()));
  for (const auto& [path, digest] : snapshot(published(servers), edition_)) {
    EXPECT_EQ(path.find(".publishing"), std::string::npos) << path;
    EXPECT_EQ(path.find(".check-"), std::string::npos) << path;
  }

  // Each served file bound to the edition and to the one before it; the
  // workspace keeps what is served, for the next release's `prev`.
  if (opensslAvailable()) {
    const std::vector<std::string> texts = expectBoundChain(servers, edition_ + ".W", 2);
    ASSERT_EQ(texts.size(), 3u);
    const std::string line4 = crlfLines(texts[2])[4];
    EXPECT_EQ(line4.substr(line4.size() - 19), " expires=2099-12-31") << line4;
    EXPECT_EQ(readFileBytes("workspace." + edition_ + "/version." + edition_ + ".W.2.txt"), texts[2]);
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
    std::string updaterUrl;    // first release: where the updater is served
    std::string expires = {};  // --expires, when not empty
  };
  // The short forms of both keys: the SHA-256 of the public key text.
  const std::string testPublic =
      trimmed(readFileBytes((fs::path(kTestKey).parent_path() / "test_key_public.txt").string()));
  const std::string otherPublic = trimmed(keygen.output.substr(keygen.output.rfind("AAAAB3NzaC1yc2E"), 200));
  const std::string keyMismatch =
      "verification failed: the updater " + kUpdater +
      " was built with the public key SHA256:" + oracleSha256(testPublic).substr(0, 16) +
      ", but --key is the key SHA256:" + oracleSha256(otherPublic).substr(0, 16);
  const std::string fresh = edition_ + "n";
  const std::string freshUrl = packetUrl(servers, fresh) + "/updater";
  fs::create_directories(fs::path(servers.www) / fresh);
  writeFileBytes((fs::path(servers.www) / fresh / "updater").string(), "not the updater the digest names");
  const Case cases[] = {
      // The updater is built with the TEST key: a release signed otherwise decrypts to noise there.
      {"first release, key the updater does not know", fresh, "other.pem", "", keyMismatch, ""},
      {"first release, served updater is not the one named", fresh, kTestKey, "", "does not have the digest",
       freshUrl},
      {"next release, key of another publisher", edition_, "other.pem", "", "check --key", ""},
      {"missing key", edition_, "missing.pem", "", "does not exist", ""},
      {"name with a line break", edition_, kTestKey, "data/two\nlines", "rename them", ""},
      {"name too long", edition_, kTestKey, "data/" + std::string(120, 'n'), "longer than 122 bytes", ""},
      {"expiry that has passed", edition_, kTestKey, "", "--expires 2020-01-01T00:00:00Z has passed", "",
       "2020-01-01T00:00:00Z"},
      {"expiry on no real date", edition_, kTestKey, "", "--expires takes a UTC date", "", "2027-02-29"},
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
    if (!c.expires.empty()) extra.insert(extra.end(), {"--expires", c.expires});
    const ProgramRun run = publish(servers, c.edition, c.key, extra);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(snapshot(published(servers), edition_), before);
    EXPECT_FALSE(
        fs::exists(fs::path(servers.www) / "qm24" / "versions" / ("version." + fresh + ".W.txt.bin")));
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

// A name that Windows cannot hold, or that is one file there with another
// name of the tree, stops the publication before the build: the message names
// the file and why, and nothing is written (no workspace, nothing served).
// Names Windows does hold, however near to a refused one, go through to a
// player's directory.
TEST_F(PublishTest, NamesWindowsCannotHoldAreRefusedBeforeTheBuild) {
  REQUIRE_TEST_SERVERS(servers);
  ::setenv("UPDATER_SERVER_PORT", std::to_string(servers.httpPort).c_str(), 1);
  const Tree base = {{"data/a.dat", "a"}, {"readme", "hello"}};
  // Which of two names that collide is named first is the listing's order.
  const std::string sameFile = "' on Windows, where names that differ only by case are one";
  struct Case {
    std::vector<std::string> names;       // added to the tree
    std::string message;                  // in the refusal
    std::vector<std::string> named = {};  // in the refusal as well, each in quotes
  };
  const Case cases[] = {
      {{"data/Map.dat", "data/map.dat"}, sameFile, {"data/Map.dat", "data/map.dat"}},
      {{"\xC3\x84rger.txt", "\xC3\xA4rger.txt"}, sameFile, {"\xC3\x84rger.txt", "\xC3\xA4rger.txt"}},
      {{"\xCE\xA3\xCE\xA9.txt", "\xCF\x83\xCF\x89.txt"},
       sameFile,
       {"\xCE\xA3\xCE\xA9.txt", "\xCF\x83\xCF\x89.txt"}},
      {{"DATA/b.dat"}, sameFile, {"DATA", "data"}},
      {{"con"}, "'con': 'con' is a Windows device name"},
      {{"sub/Aux.txt"}, "'sub/Aux.txt': 'Aux.txt' is a Windows device name"},
      {{"con.txt.bak"}, "'con.txt.bak': 'con.txt.bak' is a Windows device name"},
      {{"nul .txt"}, "'nul .txt': 'nul .txt' is a Windows device name"},
      {{"LPT9.log"}, "'LPT9.log': 'LPT9.log' is a Windows device name"},
      {{"com0"}, "'com0': 'com0' is a Windows device name"},
      {{"COM\xC2\xB9.dat"}, "'COM\xC2\xB9.dat': 'COM\xC2\xB9.dat' is a Windows device name"},
      {{"lpt\xC2\xB3"}, "'lpt\xC2\xB3': 'lpt\xC2\xB3' is a Windows device name"},
      {{"notes."}, "'notes.': 'notes.' ends in a dot or a blank"},
      {{"dir /x"}, "'dir /x': 'dir ' ends in a dot or a blank"},
      {{"a<b"}, "'a<b': Windows cannot hold"},
      {{"a>b"}, "'a>b': Windows cannot hold"},
      {{"say \"hi\""}, "'say \"hi\"': Windows cannot hold"},
      {{"pipe|d"}, "'pipe|d': Windows cannot hold"},
      {{"what?"}, "'what?': Windows cannot hold"},
      {{"data/*.dat"}, "'data/*.dat': Windows cannot hold"},
      {{"c:d"}, "'c:d': Windows cannot hold"},
      {{"tab\there"}, "'tab\\x09here': a control character"},
      {{"bell\x7F"}, "'bell\\x7F': a control character"},
      {{"latin1-\xE4.txt"}, "'latin1-\\xE4.txt': not UTF-8"},
      {{"overlong-\xC0\xAF"}, "'overlong-\\xC0\\xAF': not UTF-8"},
      {{"surrogate-\xED\xA0\x80"}, "'surrogate-\\xED\\xA0\\x80': not UTF-8"},
      {{"cut-\xE2\x82"}, "'cut-\\xE2\\x82': not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Tree source = base;
    for (const std::string& name : c.names) source[name] = "x";
    writeSource(source);
    const ProgramRun run = publish(servers, edition_, kTestKey, firstRelease(servers));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("the game tree has names a release cannot carry"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    for (const std::string& name : c.named) {
      EXPECT_NE(run.output.find("'" + name + "'"), std::string::npos) << name << "\n" << run.output;
    }
    EXPECT_FALSE(fs::exists("workspace." + edition_));
    EXPECT_TRUE(snapshot({servers.www}, edition_).empty());
  }

  // Near to refused names, and held by Windows: a device name followed by
  // more than a digit or joined to other letters, letters whose upper case
  // is two letters (the simple case mapping leaves them), and a dot or a
  // blank inside a name.
  Tree tree = base;
  for (const std::string& name : std::vector<std::string>{
           "COM10", "LPT", "con_x.txt", "CONSOLE.txt", "annul.txt", "aux-nul/prn-lpt1.txt", "x.con",
           "Stra\xC3\x9F"
           "e.txt",
           "STRASSE.txt", "a.b.c", "two words/e.dat", "data/DATA.dat", "\xC3\xA4rger/\xC3\x84rger.txt",
           "COM\xC2\xB9\xC2\xB9"}) {
    tree[name] = "kept " + name;
  }
  writeSource(tree);
  const ProgramRun run = publish(servers, edition_, kTestKey, firstRelease(servers));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const ProgramRun game = updateGame("game", edition_);
  EXPECT_EQ(gameDirectory("game"), tree) << game.output;
}

// A chain published before line 4 carried the record (release 0 without
// the size and the archive digest on its packet lines, release 1 without the
// digest, release 2 with both) is upgraded in place: every served file is
// bound, players at each old release still walk back to their release and
// update, a second upgrade changes nothing and the next release chains on.
// An archive that is missing or differs from its line stops the upgrade with
// the document root and the workspace as they were.
TEST_F(PublishTest, UpgradeBindsAChainPublishedBeforeTheRecord) {
  REQUIRE_TEST_SERVERS(servers);
  if (!opensslAvailable()) GTEST_SKIP() << "openssl cannot be run here";
  ::setenv("UPDATER_SERVER_PORT", std::to_string(servers.httpPort).c_str(), 1);
  Tree tree = {{"bin/game.exe", "MZ one"}, {"data/a.dat", randomBytes(200000, 11)}, {"readme", "one"}};
  writeSource(tree);
  ASSERT_EQ(publish(servers, edition_, kTestKey, firstRelease(servers)).exitCode, 0);
  updateGame("game0", edition_);
  const Tree release0 = tree;
  tree["bin/game.exe"] = "MZ two";
  writeSource(tree);
  ASSERT_EQ(publish(servers, edition_, kTestKey).exitCode, 0);
  updateGame("game1", edition_);
  tree["data/a.dat"] = randomBytes(200000, 12);
  tree["data/b.dat"] = "new in two";
  writeSource(tree);
  ASSERT_EQ(publish(servers, edition_, kTestKey).exitCode, 0);
  const Tree release2 = tree;

  // Made old: line 4 empty, tokens dropped as described above, signed again.
  const std::string workspace = "workspace." + edition_;
  const fs::path versions = fs::path(servers.www) / "qm24" / "versions";
  auto plainName = [&](int n) { return "version." + edition_ + ".W." + std::to_string(n) + ".txt"; };
  std::map<std::string, std::string> oldTexts;
  for (int n = 0; n <= 2; ++n) {
    std::vector<std::string> lines = crlfLines(readFileBytes(workspace + "/" + plainName(n)));
    lines[4].clear();
    bool open = false;
    for (std::size_t i = 5; i < lines.size(); ++i) {
      if (lines[i].empty()) {
        open = false;
      } else if (!open) {
        open = true;
        const std::size_t keep = n == 0 ? 2 : n == 1 ? 3 : 4;  // tokens
        std::size_t at = 0;
        for (std::size_t token = 0; token < keep && at != std::string::npos; ++token)
          at = lines[i].find(' ', at + 1);
        if (at != std::string::npos) lines[i].erase(at);
      }
    }
    const std::string text = joinCrlf(lines);
    oldTexts[plainName(n)] = text;
    writeFileBytes(workspace + "/" + plainName(n), text);
    writeFileBytes((versions / (plainName(n) + ".enc")).string(), signWithTestKey(text));
  }
  writeFileBytes((versions / ("version." + edition_ + ".W.txt.bin")).string(),
                 readFileBytes((versions / (plainName(2) + ".enc")).string()));
  const std::vector<std::string> blocks0 = crlfLines(oldTexts[plainName(0)]);
  ASSERT_EQ(std::count(blocks0[5].begin(), blocks0[5].end(), ' '), 1) << blocks0[5];
  auto workspaceTexts = [&] {
    std::map<std::string, std::string> texts;
    for (int n = 0; n <= 2; ++n) texts[plainName(n)] = readFileBytes(workspace + "/" + plainName(n));
    return texts;
  };

  // Players are refused the unbound chain and keep their release.
  ProgramRun played = updateGame("game0", edition_);
  EXPECT_NE(played.output.find("not vouched for"), std::string::npos) << played.output;
  EXPECT_EQ(gameDirectory("game0"), release0);

  // The next release waits for the upgrade.
  tree["readme"] = "three";
  writeSource(tree);
  auto before = snapshot(published(servers), edition_);
  ProgramRun run = publish(servers, edition_, kTestKey);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("run 'updater-publish upgrade'"), std::string::npos) << run.output;
  EXPECT_EQ(snapshot(published(servers), edition_), before);

  struct Damage {
    const char* what;
    std::string archive;  // in the packet path of the edition
    std::string message;
  };
  const fs::path packets = fs::path(servers.www) / edition_;
  const Damage damages[] = {
      {"missing archive (release 0 names it without a size)", "R0_install_1.gar", "the document root lacks"},
      {"archive size differs from release 1's line", "R1_patch.gar", "bytes, but release 1"},
      {"archive SHA-256 differs from release 2's line", "R2_patch.gar", "does not have the SHA-256"},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    const fs::path archive = packets / damage.archive;
    const std::string kept = readFileBytes(archive.string());
    if (damage.message == "the document root lacks") {
      fs::remove(archive);
    } else if (damage.message == "bytes, but release 1") {
      writeFileBytes(archive.string(), kept + "x");
    } else {
      std::string changed = kept;
      changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 1);
      writeFileBytes(archive.string(), changed);
    }
    before = snapshot(published(servers), edition_);
    run = upgrade(servers, edition_);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(damage.message), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(damage.archive), std::string::npos) << run.output;
    EXPECT_EQ(snapshot(published(servers), edition_), before);
    EXPECT_EQ(workspaceTexts(), oldTexts);
    for (const fs::directory_entry& entry : fs::directory_iterator(versions)) {
      EXPECT_EQ(entry.path().string().find(".upgrading"), std::string::npos) << entry.path();
    }
    writeFileBytes(archive.string(), kept);
  }

  // A disk that fills while the signed files are written (a file size limit,
  // SIGXFSZ ignored): the temporaries go, nothing is renamed.
  before = snapshot(published(servers), edition_);
  run = runProgram({"/bin/sh", "-c",
                    "trap '' XFSZ; ulimit -f 1; exec " + kPublish + " upgrade --edition " + edition_ +
                        " --endowment W --key " + kTestKey + " --docroot " + servers.www + " --workspace " +
                        workspace});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("cannot write"), std::string::npos) << run.output;
  EXPECT_EQ(snapshot(published(servers), edition_), before);
  EXPECT_EQ(workspaceTexts(), oldTexts);
  for (const fs::directory_entry& entry : fs::directory_iterator(versions)) {
    EXPECT_EQ(entry.path().string().find(".upgrading"), std::string::npos) << entry.path();
  }

  run = upgrade(servers, edition_);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("upgraded the chain of " + edition_ + ".W: releases 0 to 2"), std::string::npos)
      << run.output;
  std::vector<std::string> texts = expectBoundChain(servers, edition_ + ".W", 2);
  ASSERT_EQ(texts.size(), 3u);
  for (int n = 0; n <= 2; ++n)
    EXPECT_EQ(readFileBytes(workspace + "/" + plainName(n)), texts[std::size_t(n)]);
  // Only line 4 and the tokens changed.
  for (int n = 0; n <= 2; ++n) {
    std::vector<std::string> upgraded = crlfLines(texts[std::size_t(n)]),
                             old = crlfLines(oldTexts[plainName(n)]);
    ASSERT_EQ(upgraded.size(), old.size());
    for (std::size_t i = 0; i < old.size(); ++i) {
      if (i != 4) {
        EXPECT_EQ(upgraded[i].rfind(old[i], 0), 0u) << n << ": " << upgraded[i];
      }
    }
  }

  before = snapshot(published(servers), edition_);
  const auto upgradedTexts = workspaceTexts();
  run = upgrade(servers, edition_);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("upgraded already: nothing changed"), std::string::npos) << run.output;
  EXPECT_EQ(snapshot(published(servers), edition_), before);
  EXPECT_EQ(workspaceTexts(), upgradedTexts);

  // Players at release 0 and 1 walk back through the upgraded files.
  for (const std::string game : {"game0", "game1"}) {
    SCOPED_TRACE(game);
    played = updateGame(game, edition_);
    EXPECT_NE(played.output.find("set versionhash"), std::string::npos) << played.output;
    EXPECT_EQ(gameDirectory(game), release2) << played.output;
  }

  // The next release chains on to the upgraded newest text.
  writeSource(tree);
  run = publish(servers, edition_, kTestKey);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  texts = expectBoundChain(servers, edition_ + ".W", 3);
  played = updateGame("game0", edition_);
  EXPECT_EQ(gameDirectory("game0"), tree) << played.output;
}

// Ctrl-C (a real SIGINT to the tool) at each step of a publication: the
// tool ends with 130 and takes away what it put in the document root and
// its staging directory, so that the next publication goes through.
TEST_F(PublishTest, AnInterruptionAtEachStepLeavesTheDocumentRootAsItWas) {
  REQUIRE_TEST_SERVERS(servers);
  ::setenv("UPDATER_SERVER_PORT", std::to_string(servers.httpPort).c_str(), 1);
  Tree tree = {{"bin/game.exe", "MZ one"}, {"data/a.dat", randomBytes(400000, 21)}, {"readme", "one"}};
  writeSource(tree);
  ASSERT_EQ(publish(servers, edition_, kTestKey, firstRelease(servers)).exitCode, 0);
  updateGame("game0", edition_);
  tree["data/a.dat"] = randomBytes(400000, 22);
  writeSource(tree);

  struct Step {
    std::string name;
    bool placedYet;  // the document root holds files of the run when it pauses
  };
  for (const Step& step : {Step{"tree", false}, Step{"build", false}, Step{"sign", false},
                           Step{"place", true}, Step{"verify", true}}) {
    SCOPED_TRACE(step.name);
    const auto before = snapshot(published(servers), edition_);
    const ProgramId id = startPausedAt(servers, step.name);
    ASSERT_NE(id, 0);
    EXPECT_EQ(snapshot(published(servers), edition_) != before, step.placedYet);
    ASSERT_EQ(::kill(pid_t(id), SIGINT), 0);
    int exitCode = -1;
    ASSERT_TRUE(waitForExit(id, 60000, exitCode));
    const std::string output = readFileBytes("paused.out");
    EXPECT_EQ(exitCode, 130) << output;
    EXPECT_NE(output.find("interrupted while"), std::string::npos) << output;
    EXPECT_EQ(snapshot(published(servers), edition_), before);
    EXPECT_EQ(runLeftovers(), std::vector<std::string>{});
  }

  const ProgramRun run = publish(servers, edition_, kTestKey);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("published release 1"), std::string::npos) << run.output;
  EXPECT_EQ(runLeftovers(), std::vector<std::string>{});
  updateGame("game0", edition_);
  EXPECT_EQ(gameDirectory("game0"), tree);
}

// The lock of a publication that was killed (SIGKILL, no chance to tidy up)
// is recognised by its process being gone: the next publication removes
// what it left and publishes. A lock whose process runs refuses, naming it.
TEST_F(PublishTest, TheLockOfAKilledPublishIsClearedAndALiveOneRefuses) {
  REQUIRE_TEST_SERVERS(servers);
  ::setenv("UPDATER_SERVER_PORT", std::to_string(servers.httpPort).c_str(), 1);
  Tree tree = {{"bin/game.exe", "MZ one"}, {"readme", "one"}};
  writeSource(tree);
  ASSERT_EQ(publish(servers, edition_, kTestKey, firstRelease(servers)).exitCode, 0);
  tree["readme"] = "two";
  writeSource(tree);
  const auto before = snapshot(published(servers), edition_);

  const fs::path lock = "workspace." + edition_ + "/publish." + edition_ + ".W.lock";
  writeFileBytes(lock.string(), "pid " + std::to_string(::getpid()) + "\n");
  ProgramRun run = publish(servers, edition_, kTestKey);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(
      run.output.find("another publish of " + edition_ + ".W runs (process " + std::to_string(::getpid())),
      std::string::npos)
      << run.output;
  EXPECT_EQ(snapshot(published(servers), edition_), before);
  fs::remove(lock);

  const ProgramId id = startPausedAt(servers, "place");
  ASSERT_NE(id, 0);
  killNow(id);
  ASSERT_NE(snapshot(published(servers), edition_), before);  // what the killed run left
  ASSERT_TRUE(fs::exists(lock));

  run = publish(servers, edition_, kTestKey);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("did not finish and is gone: removed the"), std::string::npos) << run.output;
  EXPECT_EQ(runLeftovers(), std::vector<std::string>{});
  for (const auto& [path, digest] : snapshot(published(servers), edition_)) {
    EXPECT_EQ(path.find(".publishing"), std::string::npos) << path;
    EXPECT_EQ(path.find(".check-"), std::string::npos) << path;
  }
  updateGame("game", edition_);
  EXPECT_EQ(gameDirectory("game"), tree);
}

// A tree that is the last release unchanged is refused with exit code 3
// unless --allow-empty; options that would have no effect, or a document
// root that cannot be written, are refused before anything is built. A dry
// run publishes nothing.
TEST_F(PublishTest, UnchangedTreesAndOptionsWithoutEffectAreRefusedAndADryRunPublishesNothing) {
  REQUIRE_TEST_SERVERS(servers);
  ::setenv("UPDATER_SERVER_PORT", std::to_string(servers.httpPort).c_str(), 1);
  const Tree tree = {{"bin/game.exe", "MZ one"}, {"readme", "one"}};
  writeSource(tree);
  const std::vector<std::string> first = firstRelease(servers);
  ASSERT_EQ(publish(servers, edition_, kTestKey, first).exitCode, 0);

  struct Case {
    const char* what;
    std::vector<std::string> extra;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {"unchanged tree", {}, 3, "the tree is release 0 unchanged: nothing to publish"},
      // The updater is renewed with both options only.
      {"updater digest without its url", {first[0], first[1]}, 1, "to renew the updater with release 1 give"},
      {"updater url without its digest", {first[2], first[3]}, 1, "to renew the updater with release 1 give"},
      {"updater digest not hex",
       {first[0], std::string(64, 'X'), first[2], first[3]},
       1,
       "to renew the updater with release 1 give"},
      {"verify limit without seconds",
       {"--verify-limit", "soon", "--allow-empty"},
       1,
       "--verify-limit takes"},
      // /proc is a directory that not even root can write into.
      {"document root not writable",
       {"--docroot", "/proc", "--allow-empty"},
       1,
       "cannot write into the document root /proc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = snapshot(published(servers), edition_);
    const ProgramRun run = publish(servers, edition_, kTestKey, c.extra);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(snapshot(published(servers), edition_), before);
    EXPECT_FALSE(fs::exists("workspace." + edition_ + "/staging." + edition_ + ".W.R1"));
  }

  ProgramRun run = publish(servers, edition_, kTestKey, {"--allow-empty"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("published release 1"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("files: 0 changed, 0 added, 2 unchanged"), std::string::npos) << run.output;

  // A dry run builds and verifies release 2 and leaves the document root
  // byte for byte and the workspace's releases as they were.
  Tree changed = tree;
  changed["readme"] = "two";
  writeSource(changed);
  const auto before = snapshot(published(servers), edition_);
  run = publish(servers, edition_, kTestKey, {"--dry-run"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("dry run: release 2 (tag R2)"), std::string::npos) << run.output;
  EXPECT_EQ(snapshot(published(servers), edition_), before);
  EXPECT_FALSE(fs::exists("workspace." + edition_ + "/version." + edition_ + ".W.2.txt"));
  EXPECT_EQ(runLeftovers(), std::vector<std::string>{});
  updateGame("game", edition_);
  EXPECT_EQ(gameDirectory("game"), tree);
}

// A later release given --updater-digest and --updater-url renews the
// updater: a player at release 0 fetches the new updater, restarts into it and
// ends at release 1; the chain stays bound to the texts as published.
TEST_F(PublishTest, ALaterReleaseRenewsTheUpdater) {
  REQUIRE_TEST_SERVERS(servers);
  ::setenv("UPDATER_SERVER_PORT", std::to_string(servers.httpPort).c_str(), 1);
  Tree tree = {{"bin/game.exe", "MZ one"}, {"data/a.dat", randomBytes(40000, 11)}};
  writeSource(tree);
  const std::vector<std::string> first = firstRelease(servers);
  ProgramRun run = publish(servers, edition_, kTestKey, first);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("renews the updater"), std::string::npos) << run.output;

  // The player runs the updater A from the game directory.
  const std::string updaterA = readFileBytes(kUpdater);
  const fs::path game = cwd_.path() / "game";
  fs::create_directories(game);
  writeFileBytes((game / settings::defaultUpdaterName).string(), updaterA);
  fs::permissions(game / settings::defaultUpdaterName, fs::perms::owner_all, fs::perm_options::add);
  auto playerRun = [&] {
    fs::current_path(game);
    const ProgramRun ran = runProgram({(game / settings::defaultUpdaterName).string(), "-language", "en",
                                       "-edition", edition_, "-endowment", "W", "-execute", "/bin/true"});
    fs::current_path(cwd_.path());
    return ran;
  };
  // One file of the game as the tree holds it (the installed form undone).
  auto gameFile = [&](const std::string& name) {
    std::string bytes = readFileBytes((game / name).string());
    archive::toInstalledForm(name, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    return bytes;
  };
  run = playerRun();
  ASSERT_EQ(gameFile("data/a.dat"), tree.at("data/a.dat")) << run.output;

  // Updater B: A with bytes at its end, served where the updater line points.
  const std::string updaterB = updaterA + std::string("\0renewed updater", 16);
  const std::string digestB = crypto::digestToHex(crypto::sha256OfBuffer(updaterB.data(), updaterB.size()));
  const fs::path served = archiveOf(servers, first[3]);
  const std::vector<std::string> renew = {first[0], digestB, first[2], first[3]};
  tree["data/a.dat"] = randomBytes(40000, 12);
  writeSource(tree);

  // Another file at the updater's URL: refused before anything is placed.
  writeFileBytes(served.string(), updaterA);
  auto before = snapshot(published(servers), edition_);
  run = publish(servers, edition_, kTestKey, renew);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("does not have the digest " + digestB), std::string::npos) << run.output;
  EXPECT_EQ(snapshot(published(servers), edition_), before);

  writeFileBytes(served.string(), updaterB);
  run = publish(servers, edition_, kTestKey, renew);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("the release renews the updater: " + digestB + " " + first[3]), std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("note: the updater"), std::string::npos) << run.output;
  if (opensslAvailable()) {
    const std::vector<std::string> texts = expectBoundChain(servers, edition_ + ".W", 1);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(crlfLines(texts[0])[1], first[1] + " " + first[3]);
    EXPECT_EQ(crlfLines(texts[1])[1], digestB + " " + first[3]);
  }

  // The player's updater A fetches B, restarts into it, and B brings the
  // game to release 1.
  fs::remove(game / "updater.log");
  run = playerRun();
  const auto renewedAndUpdated = [&] {
    const std::string log = readFileBytes((game / "updater.log").string());
    return readFileBytes((game / settings::defaultUpdaterName).string()) == updaterB &&
           gameFile("data/a.dat") == tree.at("data/a.dat") &&
           log.find("return", log.find("-delete")) != std::string::npos;
  };
  for (int waited = 0; waited < 60000 && !renewedAndUpdated(); waited += 100) platform::sleepMs(100);
  EXPECT_TRUE(renewedAndUpdated()) << run.output << readFileBytes((game / "updater.log").string());
  const std::string log = readFileBytes((game / "updater.log").string());
  // The renewed updater's run (each run starts the log anew): started by
  // the relay, it removes the copy it was started from.
  EXPECT_NE(log.find("./" + std::string(settings::defaultUpdaterName) + " -delete "), std::string::npos)
      << log;
  EXPECT_NE(log.find("_updater\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("R1_patch.gar"), std::string::npos) << log;

  // A third release without the options keeps B.
  tree["readme"] = "three";
  writeSource(tree);
  run = publish(servers, edition_, kTestKey);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("renews the updater"), std::string::npos) << run.output;
  if (opensslAvailable()) {
    const std::vector<std::string> texts = expectBoundChain(servers, edition_ + ".W", 2);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(crlfLines(texts[2])[1], digestB + " " + first[3]);
  }

  // The tree unchanged: the same updater line is no renewal and is refused
  // as unchanged; a new updater alone is a release.
  run = publish(servers, edition_, kTestKey, renew);
  EXPECT_EQ(run.exitCode, 3) << run.output;
  const std::string updaterC = updaterB + "C";
  const std::string digestC = crypto::digestToHex(crypto::sha256OfBuffer(updaterC.data(), updaterC.size()));
  writeFileBytes(served.string(), updaterC);
  run = publish(servers, edition_, kTestKey, {first[0], digestC, first[2], first[3]});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("files: 0 changed, 0 added, 3 unchanged"), std::string::npos) << run.output;
  if (opensslAvailable()) {
    const std::vector<std::string> texts = expectBoundChain(servers, edition_ + ".W", 3);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(crlfLines(texts[3])[1], digestC + " " + first[3]);
  }
}

// prune --keep 2 after three releases removes release 0's archives only;
// players at both kept releases and a new installation still update, also
// to the release published after the pruning.
TEST_F(PublishTest, PruneKeepsWhatTheKeptReleasesNeed) {
  REQUIRE_TEST_SERVERS(servers);
  ::setenv("UPDATER_SERVER_PORT", std::to_string(servers.httpPort).c_str(), 1);
  Tree tree = {{"bin/game.exe", "MZ one"}, {"data/a.dat", randomBytes(100000, 31)}, {"readme", "zero"}};
  writeSource(tree);
  ASSERT_EQ(publish(servers, edition_, kTestKey, firstRelease(servers)).exitCode, 0);
  for (const std::string release : {"one", "two"}) {
    tree["readme"] = release;
    tree["data/" + release + ".dat"] = randomBytes(50000, int(release.size()) + 40);
    writeSource(tree);
    ASSERT_EQ(publish(servers, edition_, kTestKey).exitCode, 0);
    updateGame("game-" + release, edition_);  // at release 1, then at release 2
  }
  const fs::path packets = fs::path(servers.www) / edition_;
  const auto pruneWords = [&](const std::string& keep) {
    return std::vector<std::string>{
        kPublish,    "prune", "--keep", keep,        "--edition", edition_,      "--endowment",
        "W",         "--key", kTestKey, "--docroot", servers.www, "--workspace", "workspace." + edition_,
        "--updater", kUpdater};
  };
  const auto prune = [&](const std::string& keep) { return runProgram(pruneWords(keep)); };
  ProgramRun run = prune("0");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(fs::exists(packets / "R0_patch.gar"));

  // A prune killed while it verifies with the archives set aside: the next
  // run puts them back before it prunes.
  auto before = snapshot(published(servers), edition_);
  const ProgramId id = startPausedAt(pruneWords("2"), "verify");
  ASSERT_NE(id, 0);
  killNow(id);
  ASSERT_FALSE(fs::exists(packets / "R0_patch.gar"));
  run = prune("2");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("put back the 2 archives it had set aside"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("pruned " + edition_ + ".W to releases 1 to 2"), std::string::npos) << run.output;
  auto after = snapshot(published(servers), edition_);
  for (const auto& [path, digest] : before) {
    const bool releaseZeroArchive =
        fs::path(path).parent_path() == packets && fs::path(path).filename().string().rfind("R0_", 0) == 0;
    EXPECT_EQ(after.count(path), releaseZeroArchive ? 0u : 1u) << path;
  }
  EXPECT_EQ(after.size(), before.size() - 2);  // R0_install_1.gar, R0_patch.gar
  for (const fs::directory_entry& entry : fs::directory_iterator(servers.www)) {
    EXPECT_EQ(entry.path().filename().string().find(".updater-publish"), std::string::npos) << entry.path();
  }
  run = prune("2");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("nothing to prune"), std::string::npos) << run.output;

  tree["readme"] = "three";
  writeSource(tree);
  run = publish(servers, edition_, kTestKey);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  for (const std::string game : {"game-one", "game-two", "fresh"}) {
    SCOPED_TRACE(game);
    const ProgramRun played = updateGame(game, edition_);
    EXPECT_NE(played.output.find("set versionhash"), std::string::npos) << played.output;
    EXPECT_EQ(gameDirectory(game), tree) << played.output;
  }
}

// The verification's updater cannot start while another updater on the
// machine holds the updater's instance lock: the message says so (not
// "missing: <files>") and nothing is published.
TEST_F(PublishTest, AVerificationBlockedByTheInstanceLockSaysSo) {
  REQUIRE_TEST_SERVERS(servers);
  ::setenv("UPDATER_SERVER_PORT", std::to_string(servers.httpPort).c_str(), 1);
  writeSource({{"bin/game.exe", "MZ one"}, {"readme", "one"}});
  // A directory of its own for the lock, so that no other updater meets it.
  fs::create_directories("runtime");
  const std::string kept = std::getenv("XDG_RUNTIME_DIR") == nullptr ? "" : std::getenv("XDG_RUNTIME_DIR");
  ::setenv("XDG_RUNTIME_DIR", (cwd_.path() / "runtime").c_str(), 1);
  platform::NamedMutex held;
  ASSERT_TRUE(held.tryAcquire(settings::mutexName));
  const ProgramRun run = publish(servers, edition_, kTestKey, firstRelease(servers));
  held.release();
  if (kept.empty()) {
    ::unsetenv("XDG_RUNTIME_DIR");
  } else {
    ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
  }
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(
      run.output.find("because another updater runs on this machine and holds the updater's instance lock"),
      std::string::npos)
      << run.output;
  EXPECT_TRUE(snapshot(published(servers), edition_).empty());
}

// A Linux game: its shell script and its program arrive plain and runnable
// when --plain and --exec name them, a file they do not name stays
// scrambled, and --verify-run runs the program from the tree the
// verification installed. The patterns hold for the releases after.
TEST_F(PublishTest, PlainAndExecutableFilesOfALinuxGame) {
  REQUIRE_TEST_SERVERS(servers);
  ::setenv("UPDATER_SERVER_PORT", std::to_string(servers.httpPort).c_str(), 1);
  const std::string program = readFileBytes("/bin/true");
  ASSERT_FALSE(program.empty());
  Tree tree = {{"bin/game", program},
               {"play.sh", "#!/bin/sh\nexec \"$(dirname \"$0\")/bin/game\" \"$@\"\n"},
               {"data/a.dat", "#!/bin/sh\nexit 0\n"}};
  writeSource(tree);
  std::vector<std::string> options = firstRelease(servers);
  options.insert(options.end(),
                 {"--plain", "*.sh;bin/*", "--exec", "bin/*;*.sh", "--verify-run", "bin/game --version"});
  ProgramRun run = publish(servers, edition_, kTestKey, options);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string workspace = "workspace." + edition_ + "/version." + edition_ + ".W.";
  EXPECT_NE(crlfLines(readFileBytes(workspace + "0.txt"))[4].find(" plain=*.sh;bin/* exec=bin/*;*.sh"),
            std::string::npos);

  const auto expectInstalled = [&](const fs::path& game, const std::vector<std::string>& programs) {
    SCOPED_TRACE(game.string());
    for (const std::string& name : programs) {
      EXPECT_EQ(readFileBytes((game / name).string()), tree[name]) << name;
      EXPECT_EQ(::access((game / name).c_str(), X_OK), 0) << name;
    }
    std::string data = readFileBytes((game / "data/a.dat").string());
    EXPECT_NE(data, tree["data/a.dat"]);
    archive::toInstalledForm("data/a.dat", reinterpret_cast<unsigned char*>(data.data()), data.size());
    EXPECT_EQ(data, tree["data/a.dat"]);
    EXPECT_NE(::access((game / "data/a.dat").c_str(), X_OK), 0);
    const ProgramRun played = runProgram({fs::absolute(game / "play.sh").string(), "--version"});
    EXPECT_EQ(played.exitCode, 0) << played.output;
  };
  ProgramRun game = updateGame("game", edition_);
  EXPECT_NE(game.output.find("set versionhash"), std::string::npos) << game.output;
  expectInstalled("game", {"bin/game", "play.sh"});

  // The next release names no patterns: they stay.
  tree["play.sh"] += "# two\n";
  tree["bin/tool"] = "#!/bin/sh\nexit 0\n";
  writeSource(tree);
  run = publish(servers, edition_, kTestKey, {"--verify-run", "bin/tool"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(crlfLines(readFileBytes(workspace + "1.txt"))[4].find(" plain=*.sh;bin/* exec=bin/*;*.sh"),
            std::string::npos);
  game = updateGame("game", edition_);
  expectInstalled("game", {"bin/game", "bin/tool", "play.sh"});
  game = updateGame("fresh", edition_);
  expectInstalled("fresh", {"bin/game", "bin/tool", "play.sh"});

  // Refusals name the command, how it ended and its first lines; nothing is served.
  tree["bin/fails"] = "#!/bin/sh\necho broken here\nexit 3\n";
  writeSource(tree);
  const struct {
    std::vector<std::string> options;
    std::string message;
  } refusals[] = {
      {{"--verify-run", "bin/fails now"}, "'bin/fails now' in the installed tree"},
      {{"--verify-run", "bin/fails now"}, "exited with 3; its first lines:\nbroken here\n"},
      {{"--exec", "", "--verify-run", "bin/game"}, "'bin/game' in the installed tree"},
      {{"--verify-run", "../bin/game"}, "--verify-run takes a program inside the tree"},
      {{"--plain", "bin//x"}, "--plain takes ';'-separated patterns"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.message);
    const auto before = snapshot(published(servers), edition_);
    run = publish(servers, edition_, kTestKey, refusal.options);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(refusal.message), std::string::npos) << run.output;
    EXPECT_EQ(snapshot(published(servers), edition_), before);
  }

  // Patterns that change the form of a file an older patch holds: that
  // patch cannot be installed by the new patterns, and the publisher is told.
  run = publish(servers, edition_, kTestKey, {"--plain", "bin/*", "--exec", "bin/*"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("note: the executable patterns changed"), std::string::npos) << run.output;
  EXPECT_NE(
      run.output.find("note: the install patterns changed: the patches of release 1 hold files (play.sh)"),
      std::string::npos)
      << run.output;
  game = updateGame("game", edition_);
  std::string script = readFileBytes("game/play.sh");
  archive::toInstalledForm("play.sh", reinterpret_cast<unsigned char*>(script.data()), script.size());
  EXPECT_EQ(script, tree["play.sh"]) << game.output;
  EXPECT_NE(::access("game/play.sh", X_OK), 0);
}

}  // namespace
