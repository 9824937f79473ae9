// Three releases made by the real executable, published on the loopback
// nginx with version files signed by the TEST key, then brought onto game
// directories by the engine.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/ui_texts.h"
#include "archive/scramble.h"
#include "crypto/digest.h"
#include "engine/download.h"
#include "engine/updater.h"
#include "net/connection_registry.h"
#include "net/transfer.h"
#include "platform/time.h"
#include "support/builder_release_env.h"
#include "support/engine_sinks.h"
#include "support/file_text.h"
#include "support/servers.h"
#include "support/temp_dir.h"
#include "support/test_signer.h"
#include "updater_settings.h"

using namespace engine;

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

#ifdef UPDATER_EXECUTABLE
const std::string kExecutable = UPDATER_EXECUTABLE;
#else
// Left empty when the build has no updater executable; both tests then skip instead of failing.
const std::string kExecutable;
#endif
#ifdef UPDATER_ENCRYPT_TOOL
const std::string kEncryptTool = UPDATER_ENCRYPT_TOOL;
const std::string kTestKey = UPDATER_TEST_KEY;
#else
// Without the encrypt tool only the byte comparison at the end of release() drops out, the round
// trip itself still runs.
const std::string kEncryptTool;
const std::string kTestKey;
#endif

// Content of self.exe, the file the engine is told is its own program. The version template
// carries the SHA-256 of these same bytes, so both have to come from this one constant.
const std::string kRunningUpdater = "updater build 7";
// Compared with the whole relative name, so only logs directly in the game directory are passed
// over; "data/updater.log" would still count as a game file.
const std::vector<std::string> kLogFiles = {"updater.log", "logNet.txt", "watchdog.log"};

using Tree = std::map<std::string, std::string>;

// Every file below the directory but the logs, as plain content (the
// installed form undone), keyed by relative name.
Tree gameDirectory(const fs::path& root) {
  Tree files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // Forward slashes on every system, so that the names equal the keys of the expected tree.
    std::string name = fs::relative(entry.path(), root).generic_string();
    if (std::find(kLogFiles.begin(), kLogFiles.end(), name) != kLogFiles.end()) continue;
    std::string bytes = readFileBytes(entry.path().string());
    archive::toInstalledForm(name, reinterpret_cast<unsigned char*>(bytes.data()),
                             bytes.size());  // its own inverse
    files[name] = bytes;
  }
  return files;
}

std::vector<TreeFile> asFiles(const Tree& tree) {
  std::vector<TreeFile> files;
  for (const auto& [name, content] : tree) files.push_back({name, content});
  return files;
}

// Runs publisher and game directories side by side below one temporary working directory. Releases
// have to be made in ascending number, since each one reads the version file and hash list that
// the one before it left in publisher/.
class ReleaseRoundTrip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { net::startup(); }
  static void TearDownTestSuite() {
    // The shared connection goes before the network layer it lives on is shut down.
    net::releaseSharedConnection();
    net::shutdown();
  }
  void SetUp() override {
    app::resetUiTexts();
    // The tick count sets this run apart from what earlier runs left under the server's root, the
    // serial sets apart tests that start within the same tick: "r5000x0", then "r5000x1".
    static std::atomic<int> serial{0};
    area_ = "r" + std::to_string(platform::tickCount()) + "x" + std::to_string(serial++);
  }

  std::vector<std::string> modeCommand(std::vector<std::string> rest) const {
    // Edition and endowment together make the "<area>.W" that runEngine passes as forName; the two
    // have to stay equal.
    std::vector<std::string> words = {
        startablePath(kExecutable), "-language", "de", "-edition", area_, "-endowment", "W"};
    words.insert(words.end(), rest.begin(), rest.end());
    return words;
  }

  // Makes release `number` of the tree in publisher/ with the executable and
  // publishes it as the newest version file and under its ".enc" name.
  void release(int number, const Tree& tree, const TestServers& servers) {
    const fs::path publisher = cwd_.path() / "publisher";
    // Starts from no source at all, so the release holds this tree and nothing left over from the
    // previous one.
    fs::remove_all(publisher / "src");
    writeTree((publisher / "src").string() + "/", asFiles(tree));
    const std::string name = "version." + area_ + ".W." + std::to_string(number) + ".txt";
    const std::string previous = "version." + area_ + ".W." + std::to_string(number - 1) + ".txt";
    const std::string target = servers.www + "/" + area_ + "/";
    fs::create_directories(target);
    fs::create_directories(servers.www + "/qm24/versions");
    // The version and hash names below are relative, so the executable has to start in publisher/.
    // The old version's bare name also ends up, with ".enc" added, in the new file's header.
    fs::current_path(publisher);
    // Number 0 has no predecessor: it starts from the template with an empty old hash list. Number
    // 2 reads version 1 and hashes.1.txt.
    const ProgramRun run = runProgram(
        modeCommand({"-release", "-old_version", number == 0 ? "template.txt" : previous, "-old_hashes",
                     number == 0 ? "" : "hashes." + std::to_string(number - 1) + ".txt", "-new_version", name,
                     "-new_hashes", "hashes." + std::to_string(number) + ".txt", "-source", "src/", "-target",
                     target, "-tag", "T" + std::to_string(number), "-url",
                     "127.0.0.1:" + std::to_string(servers.httpPort) + "/" + area_}));
    // Restored before the first ASSERT, which would leave this function early and strand the test
    // in publisher/.
    fs::current_path(cwd_.path());
    ASSERT_TRUE(run.ended) << run.output;
    // The modes end with 4 on failure too, so it is the empty output that shows the release went
    // through.
    EXPECT_EQ(run.exitCode, 4) << run.output;
    EXPECT_EQ(run.output, "");
    const std::string plain = readFileBytes((publisher / name).string());
    // 16 letters and CR LF make the 18 bytes compared.
    ASSERT_EQ(plain.substr(0, 18), "MagicVersionFile\r\n");
    const std::string signedText = signWithTestKey(plain);
    // The header of the next release refers to this one by exactly this name: release 2 names
    // "version.<area>.W.1.txt.enc".
    writeFileBytes(servers.www + "/qm24/versions/" + name + ".enc", signedText);
    // The fixed name that runEngine asks for. Each release overwrites it, so it stands for the
    // newest one.
    writeFileBytes(servers.www + "/qm24/versions/version." + area_ + ".W.txt.bin", signedText);
    if (!kEncryptTool.empty()) {  // the publisher tool gives the same bytes
      const fs::path out = publisher / (name + ".enc");
      const ProgramRun tool = runProgram({kEncryptTool, kTestKey, (publisher / name).string(), out.string()});
      EXPECT_EQ(tool.exitCode, 0) << tool.output;
      EXPECT_TRUE(readFileBytes(out.string()) == signedText);
    }
  }

  // Steps an engine in the game directory until it rests.
  UpdaterState runEngine(const fs::path& game, int port, bool checkOnly, bool* upToDate = nullptr) {
    // The settings name no game directory; the engine works in the current one.
    fs::current_path(game);
    UpdaterSettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.versionPath = "/qm24/versions/version." + area_ + ".W.txt.bin";
    // Absolute, because the working directory is now the game's and self.exe lies one level above
    // it.
    settings.programPath = (cwd_.path() / "self.exe").string();
    settings.publicKey = settings::publicKey;
    settings.fullUpdateMode = true;
    settings.forName = area_ + ".W";
    settings.sinks = testing_support::appSinks();
    Updater engine(settings);
    // A bound against hanging: 20000 rounds of 2 ms give the engine at least 40 seconds. After
    // that the state it is stuck in is returned, and the caller's comparison fails.
    for (int i = 0; i < 20000; ++i) {
      if (engine.step()) break;
      const UpdaterState s = engine.getState();
      // States in which the engine rests although step() has not reported an end. CheckDone counts
      // only for a check; a full run steps on from there to the download.
      if (s == UpdaterState::Offline || s == UpdaterState::UpdaterSaved || s == UpdaterState::Finished ||
          (checkOnly && s == UpdaterState::CheckDone)) {
        break;
      }
      platform::sleepMs(2);
    }
    // Puts the engine's own message into the test output when it failed with one. The verdict is
    // the returned state, which callers compare.
    const std::u16string& status = engine.getStatusText();
    EXPECT_TRUE(status.empty() || engine.getState() != UpdaterState::Failed)
        << std::string(status.begin(), status.end());
    if (upToDate != nullptr) *upToDate = engine.isUpToDate();
    fs::current_path(cwd_.path());
    return engine.getState();
  }

  // Names the edition, the web directory and the version files of one test, which keeps tests
  // apart on the shared server.
  std::string area_;
  ScopedTempCwd cwd_;
};

}  // namespace

TEST_F(ReleaseRoundTrip, ThreeReleasesFromTheExecutableReachGameDirectoriesThroughTheEngine) {
  REQUIRE_TEST_SERVERS(servers);
  if (kExecutable.empty()) GTEST_SKIP() << "the updater executable is not part of this build";
  writeFileBytes("self.exe", kRunningUpdater);
  fs::create_directories("publisher");
  const std::string url = "127.0.0.1:" + std::to_string(servers.httpPort) + "/" + area_;
  // The template's second line is the updater's digest, a blank and its URL.
  writeFileBytes("publisher/template.txt", "MagicVersionFile\r\n" +
                                               crypto::digestToHex(crypto::sha256OfBuffer(
                                                   kRunningUpdater.data(), kRunningUpdater.size())) +
                                               " " + url + "/updater.exe\r\n");

  // The random files hardly compress: their 1,620,000 bytes exceed the 1 MiB at which an install
  // packet closes, which the check for T0_install_2.gar relies on. The rest covers an empty file,
  // a name with a blank and names without a directory.
  Tree tree = {{"bin/game.exe", "MZ game one"},
               {"bin/sys.dll", randomBytes(20000, 1)},
               {"data/a.dat", randomBytes(300000, 2)},
               {"data/b.dat", std::string(90000, 'b')},
               {"data/maps/m1.map", randomBytes(700000, 3)},
               {"data/maps/m2.map", randomBytes(600000, 4)},
               {"docs/read me.txt", "read me"},
               {"data/empty.dat", ""},
               {"readme", "hello"}};
  release(0, tree, servers);
  // An ASSERT inside release() ends only that function, so the test has to stop itself here.
  if (HasFatalFailure()) return;
  const Tree release0 = tree;

  // A copy of release 0, unpacked by install mode from its install packets.
  fs::create_directories("game0");
  for (int packet = 1;
       fs::exists(servers.www + "/" + area_ + "/T0_install_" + std::to_string(packet) + ".gar"); ++packet) {
    // The name without a directory is part of the key that descrambles the archive, so the packet
    // is copied into the game directory and named from there.
    const std::string archive = "T0_install_" + std::to_string(packet) + ".gar";
    fs::copy_file(servers.www + "/" + area_ + "/" + archive, "game0/" + archive);
    fs::current_path("game0");
    const ProgramRun run = runProgram(modeCommand({"-install", archive}));
    fs::current_path(cwd_.path());
    EXPECT_EQ(run.exitCode, 4) << run.output;
    // Otherwise the packet would show up as a game file in the comparison below.
    fs::remove("game0/" + archive);
  }
  EXPECT_TRUE(fs::exists(servers.www + "/" + area_ + "/T0_install_2.gar"));  // more than 1 MiB compressed
  EXPECT_EQ(gameDirectory("game0"), release0);

  tree["bin/game.exe"] = "MZ game two";
  // Same length as before, so only the content tells that the file changed.
  tree["data/b.dat"] = std::string(90000, 'B');
  tree["data/c.dat"] = "new in one";
  release(1, tree, servers);
  if (HasFatalFailure()) return;
  tree["data/a.dat"] = randomBytes(300000, 5);
  // In both patches: game0 ends with the right content only if patch 2 is applied after patch 1.
  tree["data/c.dat"] = "changed in two";
  tree["data/new dir/d.dat"] = "new in two";
  release(2, tree, servers);
  if (HasFatalFailure()) return;
  const std::string hashes2 = readFileBytes("publisher/hashes.2.txt");
  EXPECT_NE(hashes2.find(" \"data/new dir/d.dat\"\r\n"), std::string::npos);
  const VersionText version2 = splitVersionText(readFileBytes("publisher/version." + area_ + ".W.2.txt"));
  ASSERT_EQ(version2.header.size(), 5u);
  // Counted from 0 for the first release, so the third carries 2.
  EXPECT_EQ(version2.header[2], "2");
  EXPECT_EQ(version2.header[3], "version." + area_ + ".W.1.txt.enc");

  // Release 0 to 2 through the patches of 1 and 2. The install-mode runs
  // left their own log; the engine's lines are read alone (in a test program
  // that ran other tests first its log is appended to, not begun).
  fs::remove("game0/updater.log");
  EXPECT_EQ(runEngine("game0", servers.httpPort, false), UpdaterState::Finished);
  EXPECT_EQ(gameDirectory("game0"), tree);
  const std::string log = readFileBytes("game0/updater.log");
  EXPECT_NE(log.find("T1_patch.gar"), std::string::npos) << log;
  // The patches are taken oldest first, and the next check shows that no install packet was
  // fetched along the way.
  EXPECT_LT(log.find("T1_patch.gar"), log.find("T2_patch.gar")) << log;
  EXPECT_EQ(log.find("install_"), std::string::npos) << log;

  // An empty directory to release 2 through its install packets.
  fs::create_directories("fresh");
  EXPECT_EQ(runEngine("fresh", servers.httpPort, false), UpdaterState::Finished);
  EXPECT_EQ(gameDirectory("fresh"), tree);

  // Both are found up to date.
  for (const char* game : {"game0", "fresh"}) {
    bool upToDate = false;
    EXPECT_EQ(runEngine(game, servers.httpPort, true, &upToDate), UpdaterState::CheckDone) << game;
    EXPECT_TRUE(upToDate) << game;
  }
}

TEST_F(ReleaseRoundTrip, ExecutableModesEndWithExitCodeFour) {
  if (kExecutable.empty()) GTEST_SKIP() << "the updater executable is not part of this build";
  writeFileBytes("one.bin", "abc");
  ProgramRun hash = runProgram({startablePath(kExecutable), "-hash", "one.bin", "missing.bin"});
  EXPECT_EQ(hash.exitCode, 4);
  // Standard output is a text stream: lines end in CR LF on Windows.
  if (kTestsOnWindows) std::erase(hash.output, '\r');
  // Two lines for each file, SHA-256 and then MD5, here the well-known digests of "abc". A missing
  // file gives "0" and an empty value, and does not change the exit code.
  EXPECT_EQ(hash.output,
            "one.bin ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n"
            "one.bin 900150983cd24fb0d6963f7d28e17f72\n"
            "missing.bin 0\n"
            "missing.bin \n");

  // Release mode without one of its values does not run the builder.
  ProgramRun incomplete = runProgram(modeCommand({"-release", "-old_version", "x", "-old_hashes", "y"}));
  EXPECT_EQ(incomplete.exitCode, 4);
  EXPECT_EQ(incomplete.output, "");

  if (kTestsOnWindows) return;  // the error report is a message box there
  fs::create_directories("sub");
  writeFileBytes("sub/T_patch.gar", "not an archive at all");
  // The message has to repeat the archive path as it was given, directory included.
  ProgramRun install = runProgram(modeCommand({"-install", "sub/T_patch.gar"}));
  EXPECT_EQ(install.exitCode, 4);
  EXPECT_NE(install.output.find("Bad Magic Bytes\nArchive: sub/T_patch.gar"), std::string::npos)
      << install.output;
}
