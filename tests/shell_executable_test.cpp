#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/digest.h"
#include "platform/child_process.h"
#include "platform/time.h"
#include "support/built_programs.h"
#include "support/file_text.h"
#include "support/release_fixture.h"
#include "support/servers.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "support/updater_run_fixture.h"

using namespace testing_support;
namespace fs = std::filesystem;

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#endif

namespace {

const std::string kBuiltGame = startablePath(GAME_EXECUTABLE);

#if defined(_WIN32)
struct BoxSearch {
  DWORD processId;
  std::vector<HWND> boxes;
};

// EnumWindows' callback (the system's calling convention, which a lambda
// does not have on i686): keeps the dialog boxes of the process searched for.
BOOL CALLBACK collectMessageBoxes(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<BoxSearch*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (owner == search->processId && std::wstring(name) == L"#32770") search->boxes.push_back(window);
  return TRUE;
}

// Answers every message box that the process shows (it would wait for a
// person) and keeps its text.
void answerMessageBoxes(std::intptr_t process, std::vector<std::intptr_t>& answered, std::string& texts) {
  BoxSearch search{GetProcessId(reinterpret_cast<HANDLE>(process)), {}};
  EnumWindows(collectMessageBoxes, reinterpret_cast<LPARAM>(&search));
  for (HWND box : search.boxes) {
    const auto handle = reinterpret_cast<std::intptr_t>(box);
    if (std::find(answered.begin(), answered.end(), handle) != answered.end()) continue;
    wchar_t text[4096] = {};
    // The box's message; a box still being set up is left for the next look.
    if (!IsWindowVisible(box) || GetDlgItemTextW(box, 0xFFFF, text, 4096) == 0) continue;
    for (const wchar_t* p = text; *p != 0; ++p) texts += *p < 128 ? static_cast<char>(*p) : '?';
    texts += "\n";
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    answered.push_back(handle);
  }
}

void killProcess(std::intptr_t process) { TerminateProcess(reinterpret_cast<HANDLE>(process), 9); }
// The instance mutex is a named object of the system here.
void keepInstanceMutexIn(const std::string&) {}
void restoreVariable(const char*, const std::optional<std::string>&) {}
#else
// Errors of an update run are written to the terminal here.
void answerMessageBoxes(std::intptr_t, std::vector<std::intptr_t>&, std::string&) {}
void killProcess(std::intptr_t process) { ::kill(static_cast<pid_t>(process), SIGKILL); }
// The instance mutex is a lock file in the runtime or temporary directory: the
// updaters this process starts use one in dir, apart from any other on this
// machine.
void keepInstanceMutexIn(const std::string& dir) {
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", dir.c_str(), 1);
}
void restoreVariable(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}
#endif

std::string hexSha256(const std::string& bytes) {
  return crypto::digestToHex(crypto::sha256OfBuffer(bytes.data(), bytes.size()));
}

class ShellExecutable : public UpdaterRunTest {
 protected:
  ShellExecutable() : UpdaterRunTest(UPDATER_EXECUTABLE, GAME_EXECUTABLE, "x") {}
};

// Waits for a condition that other processes bring about.
template <class Condition>
bool eventually(Condition condition, int seconds = 120) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

}  // namespace

TEST_F(ShellExecutable, CheckRunTellsByExitCodeAndPrintsTheDigest) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publish(servers);
  std::string text = pub.publishVersion(0, "", {{"patch.gar", {}}, {"install_1.gar", {{"a.dat", "a"}}}});
  EXPECT_EQ(run("-check"), 1);  // a.dat is missing

  installDirectly({{"a.dat", "a"}});
  EXPECT_EQ(run("-check"), 0);
  std::uint8_t md5[16];
  crypto::md5OfBuffer(text.data(), text.size(), md5);
  EXPECT_EQ(readFileBytes("out.txt"), crypto::bytesToHex(md5, 16));

  EXPECT_EQ(run("-edition"), 4);  // bad options

  pub.updaterDigest = std::string(64, 'e');
  pub.publishVersion(0, "", {{"patch.gar", {}}});
  EXPECT_EQ(run("-check"), 5);  // another updater is published

  setServerPortVariable("1");  // nothing listens there
  EXPECT_EQ(run("-check"), 3);
}

TEST_F(ShellExecutable, StaysUntilTheWatchedGameHasEndedAndLogsItsExitCode) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publish(servers);
  pub.publishVersion(0, "", {{"patch.gar", {}}, {"install_1.gar", {{"a.dat", "a"}}}});
  EXPECT_EQ(run("-execute " + kGameCommand + " -gameexit 3"), 2);
  // The updater returned only after the game had run and ended.
  EXPECT_TRUE(fs::exists("game-ran.txt"));
  EXPECT_EQ(readGameFile("a.dat"), "a");
  std::string log = readFileBytes("updater.log");
  for (const char* line :
       {"init", "connect", "state 2", "version 0", "state 3", "state 6", "state 7", "state 8", "return 2"}) {
    std::size_t at = log.find(std::string(" ") + line + "\r\n");
    EXPECT_NE(at, std::string::npos) << line << "\n" << log;
    log = at == std::string::npos ? log : log.substr(at);
  }
  std::string watchdog = readFileBytes("watchdog.log");
  std::string expected = "TODO: implement ReportCrash!!!, exitcode was 3";
  std::string wide;
  for (char c : expected) {
    wide += c;
    wide += '\0';
  }
  EXPECT_NE(watchdog.find(wide), std::string::npos);
}

TEST_F(ShellExecutable, RenewsItselfThroughTheRelayThenUpdatesAndStartsTheGame) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publish(servers);
  // The new updater is this same program with other bytes at its end.
  std::string next = updaterBytes_;
  next.append("\0relay build 2", 14);
  pub.updaterUrl = pub.publishFile(kUpdaterName, next);
  pub.updaterDigest = hexSha256(next);
  pub.publishVersion(0, "", {{"patch.gar", {}}, {"install_1.gar", {{"data/a.dat", "content of a"}}}});

  // Renewed: it restarts into the new one.
  EXPECT_EQ(run("-execute " + kGameCommand + " -nothing \"two words\""), 2);

  ASSERT_TRUE(eventually([] { return fs::exists("game-ran.txt"); })) << readFileBytes("updater.log");
  EXPECT_TRUE(eventually([&] { return readFileBytes(kUpdaterName) == next; }));
  EXPECT_EQ(readGameFile("data/a.dat"), "content of a");
  // The temporary copy is gone once the renewed updater has started.
  EXPECT_TRUE(eventually([] {
    for (const auto& entry : fs::directory_iterator(".")) {
      if (entry.path().filename().string().find("_updater") != std::string::npos) return false;
    }
    return true;
  }));
  std::string log = readFileBytes("updater.log");
  EXPECT_NE(log.find("-delete"), std::string::npos) << log;
  EXPECT_NE(log.find("\"two words\""), std::string::npos) << log;
  EXPECT_NE(readFileBytes("game-ran.txt").find("two words"), std::string::npos);
}

// The relay cut off in the middle of its copy: the updater's name must hold
// the old or the new updater, whole, at every moment. These cases use a POSIX
// shell (file size limit, SIGKILL) and are skipped on Windows.
class ShellRelayCutOff : public ShellExecutable {
 protected:
  void SetUp() override {
    if (testing_support::kTestsOnWindows) GTEST_SKIP() << "needs a POSIX shell";
    ShellExecutable::SetUp();
    // A large new updater, so that its copy takes a while; trailing bytes do
    // not stop a program from running.
    next_ = updaterBytes_ + std::string(96 << 20, 'n');
  }

  // Prepares dir with the old updater under its name and the new one under
  // the name it was saved as.
  void prepare(const std::string& dir) {
    fs::create_directory(dir);
    writeFileBytes(dir + "/" + kUpdaterName, updaterBytes_);
    writeFileBytes(dir + "/next_updater", next_);
    writeFileBytes(dir + "/" + kGameName, readFileBytes(kBuiltGame));
    for (const std::string& name : {kUpdaterName, std::string("next_updater"), kGameName}) {
      fs::permissions(dir + "/" + name, fs::perms::owner_all, fs::perm_options::add);
    }
  }

  // Shell words that start the new updater in dir as the running one starts
  // it, the process being the updater itself (exec); nothing listens on the
  // server port, so a renewed updater ends soon. The instance mutex lives in
  // dir (TMPDIR), apart from any other updater on this machine.
  std::string relayCommand(const std::string& dir) {
    return "cd " + dir +
           " || exit 1; TMPDIR=$PWD UPDATER_SERVER_PORT=1 exec ./next_updater -language de -edition x"
           " -endowment W -execute ./" +
           kGameName + " > out.txt 2>&1";
  }

  std::string next_;
};

TEST_F(ShellRelayCutOff, FullDiskDuringTheCopyLeavesTheOldUpdaterWholeAndStartsTheGame) {
  prepare("full");
  // The limit (in blocks of 512 or 1024 bytes) leaves room for the logs but
  // not for the copy; SIGXFSZ ignored turns the limit into a write error.
  std::string command = "sh -c 'trap \"\" XFSZ; ulimit -f 16384; " + relayCommand("full") + "'";
  EXPECT_EQ(runShellCommand(command), 4);
  EXPECT_TRUE(readFileBytes("full/" + kUpdaterName) == updaterBytes_) << "the old updater is not whole";
  EXPECT_FALSE(fs::exists("full/" + kUpdaterName + ".partial"));
  EXPECT_TRUE(eventually([] { return fs::exists("full/game-ran.txt"); }));
  std::string log = readFileBytes("full/updater.log");
  EXPECT_NE(log.find("renew updater"), std::string::npos) << log;
}

TEST_F(ShellRelayCutOff, KilledDuringTheCopyLeavesTheOldOrTheNewUpdaterWholeAndTheNextRunCleansUp) {
  std::mt19937 random(std::random_device{}());
  std::string leftover;
  for (int round = 0; round < 6; ++round) {
    std::string dir = "kill" + std::to_string(round);
    prepare(dir);
    std::string target = dir + "/" + kUpdaterName;
    std::string temporary = target + ".partial";
    std::string start = "sh -c '" + relayCommand(dir) + " & echo $! > pid.txt'";  // in dir
    ASSERT_EQ(std::system(start.c_str()), 0);
    // Once the copy has begun (the name changes, or the copy beside it
    // appears), the kill falls at a random moment within it.
    ASSERT_TRUE(eventually(
        [&] {
          std::error_code error;
          return fs::exists(temporary) || fs::file_size(target, error) != updaterBytes_.size();
        },
        60));
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 80));
    std::string pid = readFileBytes(dir + "/pid.txt");
    pid = pid.substr(0, pid.find('\n'));
    std::string kill = "kill -9 " + pid + "; while kill -0 " + pid + " 2>/dev/null; do sleep 0.01; done";
    std::system(kill.c_str());
    std::string now = fs::exists(target) ? readFileBytes(target) : std::string("(missing)");
    EXPECT_TRUE(now == updaterBytes_ || now == next_)
        << "round " << round << ": the updater's name holds " << now.size() << " bytes";
    if (leftover.empty() && fs::exists(temporary)) {
      leftover = dir;
    } else {
      fs::remove_all(dir);
    }
  }
  if (leftover.empty()) {
    leftover = "rest";
    prepare(leftover);
    writeFileBytes(leftover + "/" + kUpdaterName + ".partial", "cut off");
  }
  // Whichever updater the name holds now, its next run removes the copy a
  // killed relay left behind.
  std::string command = "cd " + leftover + " && TMPDIR=$PWD UPDATER_SERVER_PORT=1 ./" + kUpdaterName +
                        " -language de -edition x -endowment W -execute ./" + kGameName + " > out.txt 2>&1";
  std::system(command.c_str());
  EXPECT_FALSE(fs::exists(leftover + "/" + kUpdaterName + ".partial"))
      << readFileBytes(leftover + "/updater.log");
}

namespace {

// A program running beside the test with its output collected, ended by
// itself or by killProcess (and so at the latest when this goes).
class Started {
 public:
  // On Windows the command line as the system takes it, elsewhere a command
  // for sh -c.
  explicit Started(const std::string& command) {
    const std::u16string line(command.begin(), command.end());
    started_ = platform::startChild(line, {"sh", "-c", command}, child_) == platform::ChildStart::started;
  }
  ~Started() {
    if (started_ && !ended_) {
      killProcess(child_.process);
      wait(30);
    }
    platform::releaseChild(child_);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  bool started() const { return started_; }

  // Waits for its end, answering its message boxes; its exit code, or -1
  // when it did not end within the time.
  int wait(int seconds = 120) {
    std::vector<std::intptr_t> answered;
    for (int i = 0; started_ && !ended_ && i < seconds * 50; ++i) {
      drain();
      answerMessageBoxes(child_.process, answered, output);
      ended_ = platform::childEnded(child_, exitCode_);
      if (!ended_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    drain();
    return ended_ ? exitCode_ : -1;
  }

  std::intptr_t process() const { return child_.process; }

  // What it wrote to its standard output and error, and on Windows the texts
  // of the message boxes it showed.
  std::string output;

 private:
  void drain() {
    char buffer[4096];
    std::size_t waiting = 0;
    std::size_t got = 0;
    while (child_.fromChild != platform::kNoHandle &&
           platform::pipeBytesAvailable(child_.fromChild, waiting) && waiting > 0 &&
           platform::readPipe(child_.fromChild, buffer, waiting < sizeof buffer ? waiting : sizeof buffer,
                              got)) {
      output.append(buffer, got);
    }
  }

  platform::ChildHandles child_;
  bool started_ = false;
  bool ended_ = false;
  int exitCode_ = -1;
};

// What the updater starts at the end of a run: the game stand-in under a name
// of its own, so that it still runs when a release has replaced the game.
const std::string kStartName = kTestsOnWindows ? "play.exe" : "play";

// The command that starts the updater in the working directory with the
// test's edition; on POSIX with a file size limit in blocks when one is given
// (SIGXFSZ ignored, so that a write beyond it fails instead of ending the
// process).
std::string updaterCommand(const std::string& arguments, int fileSizeLimitBlocks = 0) {
  if (kTestsOnWindows) return ".\\" + kUpdaterName + " " + arguments + " -execute " + kStartName;
  std::string limit;
  if (fileSizeLimitBlocks > 0)
    limit = "trap '' XFSZ; ulimit -f " + std::to_string(fileSizeLimitBlocks) + "; ";
  return limit + "exec ./" + kUpdaterName + " " + arguments + " -execute ./" + kStartName + " 2>&1";
}

// Files the test and its programs keep in a game directory beside the game's own.
bool isHarnessFile(const std::string& name) {
  if (name.rfind("update_mark.", 0) == 0) return true;  // the updater's high-water mark
  for (const std::string& own :
       {kUpdaterName, kStartName, std::string("updater.log"), std::string("watchdog.log"),
        std::string("logNet.txt"), std::string("game.log"), std::string("game-ran.txt"),
        std::string("game-stop.txt")}) {
    if (name == own) return true;
  }
  return false;
}

// The game's files in the working directory by name, with their plain content.
std::map<std::string, std::string> gameTree() {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(".")) {
    std::string name = fs::relative(entry.path(), ".").generic_string();
    if (entry.is_regular_file() && !isHarnessFile(name)) tree[name] = readGameFile(name);
  }
  return tree;
}

std::string listing(const std::map<std::string, std::string>& tree) {
  std::string text = "files:";
  for (const auto& [name, content] : tree)
    text += " " + name + " (" + std::to_string(content.size()) + " bytes)";
  return text;
}

// Whatever lies at a path: a file's bytes, or a directory's entries.
std::string snapshotOf(const std::string& path) {
  if (!fs::is_directory(path)) return fs::exists(path) ? "file:" + readFileBytes(path) : "missing";
  std::string listing = "directory:";
  for (const auto& entry : fs::recursive_directory_iterator(path))
    listing += entry.path().generic_string() + ";";
  return listing;
}

// Names of temporary files (a replacement written beside its target) below
// the working directory.
std::vector<std::string> temporariesHere() {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(".")) {
    std::string name = entry.path().filename().string();
    if (name.find(".~new") != std::string::npos || name.find(".partial") != std::string::npos)
      found.push_back(entry.path().generic_string());
  }
  return found;
}

// Whether this process may open the file for writing as it lies.
bool openableForWriting(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  if (file != nullptr) std::fclose(file);
  return file != nullptr;
}

class ShellFaults : public ShellExecutable {
 protected:
  void SetUp() override {
    ShellExecutable::SetUp();
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
      const char* value = std::getenv(name);
      if (value != nullptr) saved_[name] = value;
    }
    keepInstanceMutexIn(cwd_.path().string());
  }
  void TearDown() override {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
      restoreVariable(name, saved_.count(name) ? std::optional<std::string>(saved_[name]) : std::nullopt);
    }
  }
  std::map<std::string, std::string> saved_;

  // Runs the updater here to its end; its exit code, its messages in output.
  int update(const std::string& arguments, std::string& output, int fileSizeLimitBlocks = 0) {
    Started run(updaterCommand("-language de -edition " + edition_ + " -endowment W " + arguments,
                               fileSizeLimitBlocks));
    EXPECT_TRUE(run.started());
    int code = run.wait();
    output += run.output;
    return code;
  }
  int check() {
    std::string output;
    return update("-check", output);
  }
};

// A fault met while a packet replaces game files, and its remedy.
struct Fault {
  const char* name;
  const char* victim;                   // the game file the fault keeps from being replaced
  int fileSizeLimitBlocks;              // POSIX only: the run is made under this limit
  std::function<bool()> stopsTheWrite;  // once the cause is there
  std::function<void()> cause;
  std::function<void()> remedy;
  const char* named = nullptr;  // more the error must say, when given
};

}  // namespace

// Each fault that stops a game file from being written ends the run with an
// error that names the file, leaves that file as it was (never half replaced)
// and no temporary beside it; a run after the cause is gone brings the
// directory to the release exactly, and a check then finds it up to date.
TEST_F(ShellFaults, AFileThatCannotBeReplacedIsNamedKeptWholeAndTheNextRunConverges) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publish(servers);
  std::string big;
  for (int i = 0; big.size() < (600u << 10); ++i) big += std::to_string(i * 7919) + ",";
  const std::string gameBytes = readFileBytes(kBuiltGame);
  const std::vector<GameFile> release = {{"data/big.dat", big},
                                         {"data/b.dat", "new b"},
                                         {kGameName, gameBytes + std::string("\0release 1", 10)},
                                         {"readme.txt", "hello"}};
  pub.publishVersion(0, "", {{"install_1.gar", release}});
  std::map<std::string, std::string> releaseTree;
  for (const GameFile& f : release) releaseTree[f.name] = f.content;

  std::unique_ptr<Started> game;
  // Where a linked directory of the game leads: outside the game directory.
  const fs::path outside = fs::current_path() / "outside";
  const Fault faults[] = {
      // 400 KiB (blocks of 512 bytes): room for the packet's archive, which
      // lies on the disk while it is installed (about 216 KiB), not for the
      // 600 KiB game file.
      {"the disk fills while a file is written", "data/big.dat", 800, [] { return true; }, [] {}, [] {}},
      // Read-only stops everyone on Windows; elsewhere all but the superuser.
      {"a read-only file", "data/b.dat", 0, [] { return !openableForWriting("data/b.dat"); },
       [] { fs::permissions("data/b.dat", fs::perms::all, fs::perm_options::remove); },
       [] {
         fs::permissions("data/b.dat", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
       }},
      {"a directory where a file should be", "data/b.dat", 0, [] { return true; },
       [] {
         fs::remove("data/b.dat");
         fs::create_directories("data/b.dat/inner");
         writeFileBytes("data/b.dat/inner/kept.txt", "kept");
       },
       [] { fs::remove_all("data/b.dat"); }},
      // The system keeps a running program's file from being written, when
      // it started the program itself: not under qemu-i386 (see the end).
      {"the running game's program", kGameName.c_str(), 0, [] { return !testsUnderEmulator(); },
       [&] {
         game = std::make_unique<Started>(kTestsOnWindows ? ".\\" + kGameName + " -gamestay"
                                                          : "exec ./" + kGameName + " -gamestay");
         ASSERT_TRUE(eventually([] { return fs::exists("game-ran.txt"); }, 30));
       },
       [&] {
         writeFileBytes("game-stop.txt", "");
         EXPECT_EQ(game->wait(30), 0);
         game.reset();
       }},
      // Nothing is written through the link, and the error names it, so
      // that the player can put the directory back.
      {"a linked directory", "data/big.dat", 0, [] { return fs::is_symlink("data"); },
       [&] {
         fs::rename("data", outside);
         std::error_code error;
         fs::create_directory_symlink(outside, "data", error);
         if (error) fs::rename(outside, "data");  // no links here: the run just updates
       },
       [&] {
         if (!fs::is_symlink("data")) return;
         fs::remove("data");
         fs::rename(outside, "data");
       },
       "A linked directory in the game directory is not written through: data"},
  };
  const fs::path top = fs::current_path();
  int round = 0;
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    if (fault.fileSizeLimitBlocks > 0 && kTestsOnWindows) continue;
    const fs::path dir = top / ("round" + std::to_string(round++));
    fs::create_directory(dir);
    fs::copy_file(kUpdaterName, dir / kUpdaterName);
    fs::copy_file(kGameName, dir / kGameName);
    fs::copy_file(kGameName, dir / kStartName);
    fs::current_path(dir);
    installDirectly({{"data/big.dat", "old big"}, {"data/b.dat", "old b"}, {"readme.txt", "old"}});
    fault.cause();
    const std::string before = snapshotOf(fault.victim);

    std::string output;
    EXPECT_EQ(update("", output, fault.fileSizeLimitBlocks), 2);
    if (fault.stopsTheWrite()) {
      EXPECT_NE(output.find(fault.victim + std::string("\nArchive: ")), std::string::npos)
          << "the error does not name the file:\n"
          << output;
      if (fault.named != nullptr) {
        EXPECT_NE(output.find(fault.named), std::string::npos) << output;
      }
      EXPECT_EQ(snapshotOf(fault.victim), before) << "the file was changed";
      EXPECT_EQ(temporariesHere(), std::vector<std::string>{});
      EXPECT_FALSE(gameTree() == releaseTree) << listing(gameTree());
      fault.remedy();
      EXPECT_EQ(update("", output), 2);
    } else {
      fault.remedy();
    }
    EXPECT_TRUE(gameTree() == releaseTree) << output << readFileBytes("updater.log") << listing(gameTree());
    EXPECT_EQ(temporariesHere(), std::vector<std::string>{});
    // A check sees what the tree comparison saw; one is enough to show it.
    if (&fault == &faults[std::size(faults) - 1]) {
      EXPECT_EQ(check(), 0) << readFileBytes("updater.log");
    }
    fs::current_path(top);
  }
  if (testsUnderEmulator()) {
    GTEST_SKIP() << "the running game's program was not kept from being replaced: under qemu-i386 the "
                    "emulator maps the program, the kernel does not start it, so its file is not busy "
                    "(ETXTBSY); that case runs natively and in the 64-bit build, the others ran here";
  }
}

// A run killed while its logs are open, and logs whose last line a kill cut
// off (in watchdog.log even in the middle of a character): the next run
// starts, updates, and writes whole lines that begin on lines of their own.
TEST_F(ShellFaults, AKilledRunAndCutOffLogsLeaveTheNextRunClean) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publish(servers);
  pub.publishVersion(0, "", {{"install_1.gar", {{"data/a.dat", "a"}}}});
  fs::copy_file(kGameName, kStartName);
  {
    // The fixture server never answers this version file: the run waits.
    setServerPortVariable(std::to_string(servers.fixturePort));
    Started waiting(updaterCommand("-language de -edition x -endowment silent"));
    ASSERT_TRUE(waiting.started());
    EXPECT_TRUE(
        eventually([] { return readFileBytes("updater.log").find(" state 2\r\n") != std::string::npos; }, 60))
        << readFileBytes("updater.log");
    killProcess(waiting.process());
    EXPECT_NE(waiting.wait(30), -1);
    setServerPortVariable(std::to_string(servers.httpPort));
  }
  auto append = [](const std::string& path, const std::string& bytes) {
    writeFileBytes(path, readFileBytes(path) + bytes);
  };
  append("updater.log", "12/15/26 10:00:00 cut o");
  append("logNet.txt", "(0) cut o");
  std::string wide;
  for (char c : std::string("20261215100000||cut of")) wide += {c, '\0'};
  wide.pop_back();  // half of the last character
  append("watchdog.log", wide);

  std::string output;
  EXPECT_EQ(update("", output), 2);
  EXPECT_EQ(readGameFile("data/a.dat"), "a") << output;

  const std::string log = readFileBytes("updater.log");
  EXPECT_TRUE(std::regex_match(log, std::regex(R"((\d\d/\d\d/\d\d \d\d:\d\d:\d\d [^\r\n]*\r\n)+)"))) << log;
  EXPECT_EQ(log.find("cut o"), std::string::npos) << log;
  const std::string net = readFileBytes("logNet.txt");
  EXPECT_EQ(net.rfind("(0) =====", 0), 0u) << net;
  EXPECT_EQ(net.find("cut o"), std::string::npos) << net;

  const std::string watchdog = readFileBytes("watchdog.log");
  EXPECT_EQ(watchdog.size() % 2, 0u) << "watchdog.log is no longer UTF-16";
  ASSERT_GE(watchdog.size(), 2u);
  EXPECT_EQ(watchdog.substr(0, 2), "\xFF\xFE");
  std::string text;  // ASCII of the UTF-16 text, '#' for anything else
  for (std::size_t i = 2; i + 1 < watchdog.size(); i += 2) {
    const unsigned code =
        static_cast<unsigned char>(watchdog[i]) | static_cast<unsigned char>(watchdog[i + 1]) << 8;
    text += code < 128 ? static_cast<char>(code) : '#';
  }
  // Every entry begins a line with its time stamp, those of this run among them.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"((\d{14}\|\|[^\r\n]*\r\n)+)"))) << text;
  std::size_t lastCut = text.rfind("cut o");
  EXPECT_NE(lastCut, std::string::npos) << text;
  EXPECT_NE(text.find("||command line", lastCut), std::string::npos) << text;
}

// A packet's download cut by a real kill leaves its part file; the next run
// asks only for the rest (the transport logs "resume from byte") and installs
// the packet byte-exact. The release lies under "/slow-...", which the test
// nginx sends at 2 MB/s, so that the kill lands in the body. A full disk
// during the download fails the run with its own text and leaves the game as
// it was. POSIX shell (kill -9, ulimit).
// Bytes bzip2 cannot shrink, so that the archive is about as large.
std::string noise(std::size_t size) {
  std::mt19937 random(20261216);
  std::string bytes(size, 0);
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class ShellPacketStream : public UpdaterRunTest {
 protected:
  ShellPacketStream() : UpdaterRunTest(UPDATER_EXECUTABLE, GAME_EXECUTABLE, "slow-") {}
  void SetUp() override {
    if (testing_support::kTestsOnWindows) GTEST_SKIP() << "needs a POSIX shell";
    UpdaterRunTest::SetUp();
  }

  static std::string partFile() {
    for (const auto& entry : fs::directory_iterator(".")) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("updater-", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".part")
        return name;
    }
    return std::string();
  }
};

TEST_F(ShellPacketStream, KilledMidPacketTheNextRunResumesAndConverges) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publish(servers);
  const std::string content = noise(std::size_t{6} << 20);
  pub.publishVersion(0, "", {{"patch.gar", {}}, {"install_1.gar", {{"data/big.dat", content}}}});
  const std::int64_t archiveSize = static_cast<std::int64_t>(fs::file_size(pub.filePath("T0_install_1.gar")));

  const std::string start = "sh -c '" + kUpdaterCommand + " -language de -edition " + edition_ +
                            " -endowment W -execute " + kGameCommand +
                            " > out1.txt 2>&1 & echo $! > pid.txt'";
  ASSERT_EQ(std::system(start.c_str()), 0);
  std::string part;
  ASSERT_TRUE(eventually(
      [&] {
        part = partFile();
        std::error_code error;
        return !part.empty() && static_cast<std::int64_t>(fs::file_size(part, error)) > archiveSize / 3;
      },
      60))
      << readFileBytes("updater.log");
  std::string pid = readFileBytes("pid.txt");
  pid = pid.substr(0, pid.find('\n'));
  const std::string kill = "kill -9 " + pid + "; while kill -0 " + pid + " 2>/dev/null; do sleep 0.01; done";
  ASSERT_EQ(std::system(kill.c_str()), 0);
  const std::int64_t kept = static_cast<std::int64_t>(fs::file_size(part));
  ASSERT_GT(kept, 0);
  ASSERT_LT(kept, archiveSize) << "the kill came after the download";
  EXPECT_FALSE(fs::exists("game-ran.txt"));

  EXPECT_EQ(run("-execute " + kGameCommand), 2) << readFileBytes("updater.log");
  EXPECT_TRUE(readGameFile("data/big.dat") == content) << "the game file is not the published one";
  EXPECT_FALSE(fs::exists(part));
  const std::string netLog = readFileBytes("logNet.txt");
  // At least what was on disk at the kill; stdio may have flushed a little
  // more before the process went.
  const std::regex resumed("resume from byte ([0-9]+)");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(netLog, match, resumed)) << netLog;
  EXPECT_EQ(std::stoll(match[1]), kept);
}

// A packet whose body ends before its Content-Length, by a clean close or a
// reset (the fixture server cuts the first answer of each release area and
// serves ranges whole), installs within the run's retries or the next run,
// continuing the part file: the server sends at most the packet and one piece.
// A body without Content-Length ends at the close; one longer than announced
// is cut there. Each case in a game directory of its own.
class ShellCutPacket : public UpdaterRunTest {
 protected:
  ShellCutPacket() : UpdaterRunTest(UPDATER_EXECUTABLE, GAME_EXECUTABLE, "unused-") {}
};

TEST_F(ShellCutPacket, APacketCutShortOfItsContentLengthResumesAndInstalls) {
  REQUIRE_TEST_SERVERS(servers);
  struct Case {
    const char* how;
    const char* at;
    bool resumes;  // a range request continues what was kept
  };
  const Case cases[] = {
      {"close", "0", false},    {"close", "500", true}, {"close", "900", true}, {"close", "short1", true},
      {"reset", "0", false},    {"reset", "500", true}, {"reset", "900", true}, {"reset", "short1", true},
      {"nolength", "0", false}, {"longer", "0", false},
  };
  const std::string content = noise(std::size_t{3} << 20);
  const fs::path top = fs::current_path();
  for (const Case& c : cases) {
    const std::string prefix = std::string("body-") + c.how + "-" + c.at + "-";
    SCOPED_TRACE(prefix);
    fs::create_directory(top / prefix);
    fs::current_path(top / prefix);
    SetUp();
    // The version files come from nginx, the packets from the fixture server.
    ReleasePublisher pub =
        freshReleaseArea(servers.www, servers.fixturePort, prefix, updaterBytes_, kUpdaterName);
    edition_ = pub.area();
    setServerPortVariable(std::to_string(servers.httpPort));
    pub.publishVersion(0, "", {{"patch.gar", {}}, {"install_1.gar", {{"data/big.dat", content}}}});
    const std::int64_t archiveSize =
        static_cast<std::int64_t>(fs::file_size(pub.filePath("T0_install_1.gar")));

    int runs = 1;
    run("-execute " + kGameCommand);
    if (readGameFile("data/big.dat") != content) {
      ++runs;
      run("-execute " + kGameCommand);
    }
    EXPECT_TRUE(readGameFile("data/big.dat") == content) << readFileBytes("updater.log");
    EXPECT_EQ(runs, 1) << "installed only by the second run";
    const std::int64_t sent = std::stoll(readFileBytes(pub.filePath("T0_install_1.gar.sent")));
    EXPECT_LE(sent, archiveSize + (std::int64_t{1} << 20));
    const std::string netLog = readFileBytes("logNet.txt");
    const std::regex resumed("resume from byte ([1-9][0-9]*)");
    EXPECT_EQ(std::regex_search(netLog, resumed), c.resumes) << netLog;
    fs::current_path(top);
  }
}

TEST_F(ShellPacketStream, AFullDiskDuringThePacketFailsTheRunAndLeavesTheGameAsItWas) {
  REQUIRE_TEST_SERVERS(servers);
  ReleasePublisher pub = publish(servers);
  installDirectly({{"data/big.dat", "old"}});
  pub.publishVersion(0, "",
                     {{"patch.gar", {}}, {"install_1.gar", {{"data/big.dat", noise(std::size_t{3} << 20)}}}});
  // Files may grow to 512 KiB (blocks of 512 bytes in sh): room for the
  // logs, not for the archive; SIGXFSZ ignored turns the limit into a write error.
  const std::string command = "sh -c 'trap \"\" XFSZ; ulimit -f 1024; " + kUpdaterCommand +
                              " -language de -edition " + edition_ + " -endowment W -execute " +
                              kGameCommand + " > out.txt 2>&1'";
  runShellCommand(command);
  EXPECT_EQ(readGameFile("data/big.dat"), "old");
  const std::string log = readFileBytes("updater.log");
  EXPECT_NE(log.find("not written: updater-"), std::string::npos) << log;
  EXPECT_TRUE(partFile().empty()) << "the part file of a failed write is removed";
}
