// Crash harness: the real updater, against the loopback nginx, on releases
// made by its own release mode, is killed (SIGKILL, TerminateProcess) at
// random moments several times in a row, also inside its self-renewal relay,
// and then run to the end. Whatever the kills hit, the game directory must
// then hold the release byte for byte and nothing half-done beside it, the
// updater's name a whole updater, and a check run must find it up to date.
//
// The moments are drawn from a seed; a run that does not converge names its
// seed. UPDATER_CRASH_RUNS (default 2, under wine 1), UPDATER_CRASH_SEED (default random)
// and UPDATER_CRASH_KILLS (most kills before the last run, default 3) set the
// length; scripts/crash-run.sh makes a long run of it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/built_programs.h"
#include "support/file_text.h"
#include "support/program_control.h"
#include "support/servers.h"
#include "support/temp_dir.h"
#include "support/test_platform.h"
#include "support/test_signer.h"

#include "crypto/digest.h"
#include "engine/game_files.h"
#include "formats/version_binding.h"

using namespace engine;

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string kBuiltUpdater = startablePath(UPDATER_EXECUTABLE);
const std::string kBuiltGame = startablePath(GAME_EXECUTABLE);

// A poll of the running programs costs little on Linux and more under wine.
const int kPollMs = kTestsOnWindows ? 10 : 1;

using Tree = std::map<std::string, std::string>;  // relative name -> plain content

std::uint64_t environmentNumber(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == 0) return fallback;
  return std::strtoull(value, nullptr, 10);
}

std::string randomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

// The installed form of a game file, computed here from the format's own
// description (not with the updater's scrambler): executables and libraries
// as they are; every other file XOR-ed with a multiply-with-carry keystream
// seeded by the djb2 hash of its lowercased path ("\" read as "/").
std::string oracleInstalledForm(const std::string& name, const std::string& plain) {
  std::string extension = name.size() >= 4 ? name.substr(name.size() - 4) : std::string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".exe" || extension == ".dll") return plain;
  std::uint32_t h = 5381;
  for (unsigned char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    if (c == '\\') c = '/';
    h = h * 33u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(c)));
  }
  std::uint32_t x[5];  // x[0] newest ... x[3] oldest, x[4] carry
  std::uint32_t s = h;
  for (std::uint32_t& w : x) w = s = s * 29943829u - 1u;
  auto draw = [&x] {
    const std::uint64_t t = 2111111111ull * x[3] + 1492ull * x[2] + 1776ull * x[1] + 5115ull * x[0] + x[4];
    x[3] = x[2];
    x[2] = x[1];
    x[1] = x[0];
    x[0] = static_cast<std::uint32_t>(t);
    x[4] = static_cast<std::uint32_t>(t >> 32);
    return x[0];
  };
  for (int i = 0; i < 19; ++i) draw();
  std::string out = plain;
  std::uint32_t word = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i % 4 == 0) word = draw();
    out[i] = static_cast<char>(static_cast<unsigned char>(out[i]) ^ ((word >> (8 * (i % 4))) & 0xff));
  }
  return out;
}

std::string hexSha256(const std::string& bytes) {
  return crypto::digestToHex(crypto::sha256OfBuffer(bytes.data(), bytes.size()));
}

std::string sinceStamp(const std::string& line) {
  // "MM/DD/YY hh:mm:ss message"
  return line.size() > 18 && line[2] == '/' && line[8] == ' ' ? line.substr(18) : line;
}

// The last line of updater.log, without its time stamp.
std::string lastLogLine(const fs::path& dir) {
  std::string log = readFileBytes((dir / "updater.log").string());
  while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
  const std::size_t cut = log.rfind('\n');
  return sinceStamp(cut == std::string::npos ? log : log.substr(cut + 1));
}

bool startsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Where a run was when it was killed, told by the last line it logged.
std::string phaseOf(const std::string& line) {
  if (line.empty() || line == "init") return "start-up";
  if (line == "connect" || startsWith(line, "proxy ")) return "connecting";
  if (startsWith(line, "download ")) {
    if (line.find("/qm24/versions/") != std::string::npos) return "version file";
    if (line.find(".gar") != std::string::npos) return "packet download";
    return "updater download";
  }
  if (line == "state 2" || startsWith(line, "version ")) return "version file";
  if (line == "state 3") return "deciding";
  if (line == "state 4") return "updater download";
  if (startsWith(line, "patch file: ") && endsWith(line, "_" + kUpdaterName)) return "updater saving";
  if (line == "state 5" || startsWith(line, "restart ")) return "relay: old updater ending";
  if (line == "renew updater") return "relay: copy";
  if (startsWith(line, "deletefile ")) return "relay: clean-up";
  if (line == "state 6" || line == "state 7") return "packet download";
  if (startsWith(line, "paket ") || startsWith(line, "patch file: ")) return "installing";
  if (line == "state 8" || startsWith(line, "return ")) return "finished";
  if (startsWith(line, "retry ") || line == "offline") return "retrying";
  return "start-up";  // the option line
}

// Where a kill is aimed: at a random moment of the whole run, or shortly
// after a moment of the relay.
enum class Aim { Anywhere, Restart, CopyStarted, Renewed, WritingGameFile, JournalWritten };
const char* const kAimNames[] = {"anywhere",
                                 "after restart",
                                 "after the copy started",
                                 "after renewal",
                                 "while a game file is written",
                                 "after the journal of saved copies was written"};

struct Kill {
  Aim aim;
  int delayMs;
  std::string file;  // WritingGameFile: only this file's write (any when empty)
};

// The game directory before the first kill: the older updater and the game,
// and no release, release 0, or release 0 with some files of release 1.
enum class Start { Empty, Release0, Mixed };
const char* const kStartNames[] = {"empty", "release 0", "release 0 with some files of release 1"};

struct Plan {
  Start start = Start::Empty;
  std::vector<Kill> kills;
  std::set<std::string> newer;  // the files of release 1 a mixed directory has
  std::string leftByKills;      // a file the kills must leave for the run to count (a regression's)
};

struct Harness {
  std::uint64_t runs = 0, kills = 0, endedBeforeKill = 0, notConverged = 0;
  std::map<std::string, int> phases;
};

class CrashHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    oldUpdater_ = readFileBytes(kBuiltUpdater);
    ASSERT_FALSE(oldUpdater_.empty()) << kBuiltUpdater;
    game_ = readFileBytes(kBuiltGame);
    ASSERT_FALSE(game_.empty()) << kBuiltGame;
    // The newer updater is the same program with more bytes at its end, so
    // that its download and its copy take a while.
    newUpdater_ = oldUpdater_ + std::string("\0crash harness updater 2", 24) + randomBytes(1 << 20, 9);
    root_ = fs::current_path();
    // Each run's updaters share this directory's instance lock (POSIX), apart
    // from any other updater on the machine.
    setVariable("XDG_RUNTIME_DIR", root_.string());
    setVariable("TMPDIR", root_.string());
  }

  // Release 0 and release 1 (with the newer updater) made by the updater's
  // release mode from two trees, signed and placed on nginx.
  void publish(const TestServers& servers) {
    setServerPortVariable(std::to_string(servers.httpPort));
    edition_ = "c" + std::to_string(std::random_device{}() % 1000000000u);
    const std::string area = "crash" + edition_;
    const std::string url = "127.0.0.1:" + std::to_string(servers.httpPort) + "/" + area;
    const fs::path target = fs::path(servers.www) / area;
    const fs::path versions = fs::path(servers.www) / "qm24" / "versions";
    fs::create_directories(target);
    fs::create_directories(versions);
    writeFileBytes((target / kUpdaterName).string(), newUpdater_);

    release0_ = {{"bin/game.exe", "MZ game 0" + randomBytes(150000, 1)},
                 {"data/a.dat", randomBytes(200000, 2)},
                 {"data/maps/m1.map", randomBytes(400000, 3)},
                 {"data/b.dat", randomBytes(150000, 4)},
                 {"docs/read me.txt", "read me"},
                 {"data/empty.dat", ""},
                 {"readme", "hello"}};
    release1_ = release0_;
    release1_["bin/game.exe"] = "MZ game 1" + randomBytes(160000, 5);
    release1_["data/a.dat"] = randomBytes(200000, 6);
    release1_["data/c.dat"] = randomBytes(150000, 7);
    release1_["data/new dir/d.dat"] = "new in release 1";
    release1_.erase("readme");

    const fs::path work = root_ / "publish";
    fs::create_directories(work);
    const std::string base = "version." + edition_ + ".W";
    writeFileBytes((work / "template.txt").string(),
                   "MagicVersionFile\r\n" + hexSha256(oldUpdater_) + " " + url + "/" + kUpdaterName + "\r\n");
    buildRelease(work, release0_, "tree0", "template.txt", "", base + ".0.txt", "hashes0.txt", target, "R0",
                 url);
    const std::string plain0 = readFileBytes((work / (base + ".0.txt")).string());
    // Release 1 names the newer updater: its first two lines come from the
    // previous version file, which is published so changed (and bound again),
    // since release 1's record names the digest of exactly that text.
    const std::string rest = plain0.substr(plain0.find("\r\n", plain0.find("\r\n") + 2));
    std::string older =
        "MagicVersionFile\r\n" + hexSha256(newUpdater_) + " " + url + "/" + kUpdaterName + rest;
    ASSERT_TRUE(formats::binding::bindText(older));
    writeFileBytes((work / (base + ".0.txt")).string(), older);
    writeFileBytes((versions / (base + ".0.txt.enc")).string(), signWithTestKey(older));
    buildRelease(work, release1_, "tree1", base + ".0.txt", "hashes0.txt", base + ".1.txt", "hashes1.txt",
                 target, "R1", url);
    const std::string plain1 = readFileBytes((work / (base + ".1.txt")).string());
    ASSERT_NE(plain1.find(base + ".0.txt.enc\r\n"), std::string::npos) << plain1;
    ASSERT_NE(plain1.find("R1_patch.gar"), std::string::npos) << plain1;
    writeFileBytes((versions / (base + ".txt.bin")).string(), signWithTestKey(plain1));
  }

  void buildRelease(const fs::path& work, const Tree& tree, const std::string& source,
                    const std::string& oldVersion, const std::string& oldHashes,
                    const std::string& newVersion, const std::string& newHashes, const fs::path& target,
                    const std::string& tag, const std::string& url) {
    for (const auto& [name, content] : tree) {
      fs::create_directories((work / source / name).parent_path());
      writeFileBytes((work / source / name).string(), content);
    }
    const ProgramId id =
        startProgramIn(work, {kBuiltUpdater,  "-language",  "en",          "-edition",
                              edition_,       "-endowment", "W",           "-release",
                              "-old_version", oldVersion,   "-old_hashes", oldHashes,
                              "-new_version", newVersion,   "-new_hashes", newHashes,
                              "-source",      source + "/", "-target",     target.string() + "/",
                              "-tag",         tag,          "-url",        url},
                       "release.txt");
    ASSERT_NE(id, 0);
    int code = -1;
    ASSERT_TRUE(waitForExit(id, 120000, code));
    EXPECT_EQ(code, 4);  // the publisher's modes end so
    ASSERT_TRUE(fs::exists(work / newVersion)) << readFileBytes((work / "release.txt").string());
    EXPECT_EQ(readFileBytes((work / "release.txt").string()), "");
  }

  // A game directory as a player has it: the older updater and the game,
  // and perhaps release 0 or a mix of both releases.
  void prepare(const fs::path& dir, Start start, const std::set<std::string>& newer = {}) {
    removeDirectory(dir);
    fs::create_directories(dir);
    writeFileBytes((dir / kUpdaterName).string(), oldUpdater_);
    writeFileBytes((dir / kGameName).string(), game_);
    for (const std::string& name : {kUpdaterName, kGameName}) {
      fs::permissions(dir / name, fs::perms::owner_all, fs::perm_options::add);
    }
    if (start == Start::Empty) return;
    Tree files = release0_;
    if (start == Start::Mixed) {
      for (const std::string& name : newer) files[name] = release1_.at(name);
    }
    for (const auto& [name, content] : files) {
      fs::create_directories((dir / name).parent_path());
      writeFileBytes((dir / name).string(), oracleInstalledForm(name, content));
    }
  }

  ProgramId startUpdater(const fs::path& dir, const std::vector<std::string>& extra) {
    std::vector<std::string> words = {
        (dir / kUpdaterName).string(), "-language", "de", "-edition", edition_, "-endowment", "W"};
    words.insert(words.end(), extra.begin(), extra.end());
    return startProgramIn(dir, words, "out.txt");
  }

  // Under wine a directory is not removed at once after the programs that
  // ran in it have ended; a directory left behind is no fault of the run.
  static void removeDirectory(const fs::path& dir) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (removeTree(dir)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }

  // Kills every program started from dir, also one started meanwhile.
  static void killAll(const fs::path& dir) {
    for (int round = 0; round < 100; ++round) {
      const std::vector<RunningProgram> running = programsRunningFrom(dir);
      if (running.empty()) return;
      for (const RunningProgram& p : running) killNow(p.id);
    }
  }

  // Waits until no program started from dir runs; false after timeoutMs.
  static bool waitUntilQuiet(const fs::path& dir, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int quiet = 0;
    while (std::chrono::steady_clock::now() < end) {
      quiet = programsRunningFrom(dir).empty() ? quiet + 1 : 0;
      if (quiet >= 3) return true;  // the relay hands over without a gap, but look twice more
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  static bool logHas(const fs::path& dir, const std::string& message) {
    return readFileBytes((dir / "updater.log").string()).find(" " + message) != std::string::npos;
  }

  // One update run of the updater under its name, killed as the aim says.
  // Returns the phase it was killed in, or "" when it ended first.
  std::string killOnce(const fs::path& dir, const Kill& kill) {
    const Aim aim = kill.aim;
    const ProgramId first = startUpdater(dir, {"-execute", kGameCommand});
    EXPECT_NE(first, 0);
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&start] {
      return static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
              .count());
    };
    int aimedAt = aim == Aim::Anywhere ? 0 : -1;
    std::string phase;
    int quiet = 0;
    for (;;) {
      const std::vector<RunningProgram> running = programsRunningFrom(dir);
      quiet = running.empty() ? quiet + 1 : 0;
      if (quiet >= 3) break;  // ended before the kill
      if (aimedAt < 0) {
        bool reached = elapsed() > 4 * fullRunMs_;  // not reached at all: kill there
        if (aim == Aim::Restart) reached = reached || logHas(dir, "restart ");
        if (aim == Aim::Renewed) reached = reached || logHas(dir, "deletefile ");
        // The journal names the new updater before it is saved.
        if (aim == Aim::JournalWritten) reached = reached || fs::exists(dir / kSavedUpdaterJournal);
        if (aim == Aim::WritingGameFile) {
          const std::string line = lastLogLine(dir);
          reached = reached || (kill.file.empty()
                                    ? startsWith(line, "patch file: ") && !endsWith(line, "_" + kUpdaterName)
                                    : logHas(dir, "patch file: " + kill.file));
        }
        if (aim == Aim::CopyStarted) {
          for (const RunningProgram& p : running) {
            reached = reached || (p.fileName != kUpdaterName && p.fileName != kGameName);
          }
        }
        if (reached) aimedAt = elapsed();
      }
      if (aimedAt >= 0 && elapsed() >= aimedAt + kill.delayMs && !running.empty()) {
        phase = phaseOf(lastLogLine(dir));
        killAll(dir);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    int ignored = 0;
    waitForExit(first, 10000, ignored);
    return phase;
  }

  // The checks after the last run; an empty text when all hold.
  std::string convergenceFaults(const fs::path& dir, const Tree& previous) {
    std::ostringstream faults;
    for (const auto& [name, content] : release1_) {
      const std::string path = (dir / name).string();
      if (!fs::exists(path)) {
        faults << "missing: " << name << "\n";
      } else if (readFileBytes(path) != oracleInstalledForm(name, content)) {
        faults << "differs from the release: " << name << "\n";
      }
    }
    const std::set<std::string> ours = {kUpdaterName,   kGameName,      "updater.log",
                                        "logNet.txt",   "watchdog.log", "game.log",
                                        "game-ran.txt", "out.txt",      "update_mark." + edition_ + ".W"};
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = fs::relative(entry.path(), dir).generic_string();
      if (release1_.count(name) != 0 || previous.count(name) != 0 || ours.count(name) != 0) continue;
      faults << "left behind: " << name << " (" << entry.file_size() << " bytes)\n";
    }
    const std::string updater = readFileBytes((dir / kUpdaterName).string());
    if (updater != oldUpdater_ && updater != newUpdater_) {
      faults << "the updater's name holds " << updater.size() << " bytes, neither updater\n";
    }
    fs::remove(dir / "updater.log");
    const ProgramId check = startUpdater(dir, {"-check"});
    int code = -1;
    if (check == 0 || !waitForExit(check, 120000, code)) {
      faults << "the check run did not end\n";
      killAll(dir);
    } else if (code != 0) {
      faults << "the check run exited with " << code << "\n";
    }
    return faults.str();
  }

  // The plan of one run drawn from its seed.
  Plan planFor(std::uint64_t seed, int maxKills) const {
    std::mt19937 random(static_cast<std::uint32_t>(seed));
    Plan plan;
    plan.start = static_cast<Start>(random() % 3);
    const int kills = 1 + static_cast<int>(random() % static_cast<unsigned>(maxKills));
    for (int k = 0; k < kills; ++k) {
      const auto pick = random() % 11;
      const Aim aim = pick < 4    ? Aim::Anywhere
                      : pick < 6  ? Aim::Restart
                      : pick < 7  ? Aim::CopyStarted
                      : pick < 8  ? Aim::Renewed
                      : pick < 10 ? Aim::WritingGameFile
                                  : Aim::JournalWritten;
      int delay = static_cast<int>(random() % (kTestsOnWindows ? 2000u : 900u));
      if (aim == Aim::Anywhere) delay = static_cast<int>(random() % static_cast<unsigned>(fullRunMs_));
      if (aim == Aim::WritingGameFile || aim == Aim::JournalWritten) {
        delay = static_cast<int>(random() % (kTestsOnWindows ? 60u : 20u));
      }
      plan.kills.push_back({aim, delay, ""});
    }
    for (const auto& [name, content] : release1_) {
      if (random() % 2 == 0 && plan.start == Start::Mixed) plan.newer.insert(name);
    }
    return plan;
  }

  // One run: a player's directory, the planned kills in a row, then a run to
  // the end. Adds a failure naming the seed when it does not converge. False
  // when the kills did not leave plan.leftByKills (the run did not count).
  bool runOnce(std::uint64_t seed, const Plan& plan, Harness& harness) {
    const fs::path dir = root_ / ("run" + std::to_string(seed));
    prepare(dir, plan.start, plan.newer);
    const Tree previous = plan.start == Start::Empty ? Tree() : release0_;
    std::ostringstream story;
    std::string killed;  // the phases, for the run's line
    story << "  directory at the start: " << kStartNames[static_cast<int>(plan.start)];
    for (const std::string& name : plan.newer) story << ", " << name;
    story << "\n";
    for (std::size_t k = 0; k < plan.kills.size(); ++k) {
      const Kill& kill = plan.kills[k];
      const std::string phase = killOnce(dir, kill);
      story << "  kill " << k + 1 << ": " << kAimNames[static_cast<int>(kill.aim)]
            << (kill.file.empty() ? "" : " ") << kill.file << " + " << kill.delayMs
            << " ms: " << (phase.empty() ? "ended first" : phase) << "\n";
      if (phase.empty()) {
        ++harness.endedBeforeKill;
      } else {
        ++harness.kills;
        ++harness.phases[phase];
      }
      killed += (killed.empty() ? "" : ", ") + (phase.empty() ? std::string("ended first") : phase);
    }
    if (!plan.leftByKills.empty() && !fs::exists(dir / plan.leftByKills)) {
      removeDirectory(dir);
      return false;
    }
    ProgramId last = startUpdater(dir, {"-execute", kGameCommand});
    std::string faults;
    if (last == 0 || !waitUntilQuiet(dir, 180000)) {
      faults = "the last run did not end\n";
      killAll(dir);
    }
    int ignored = 0;
    waitForExit(last, 10000, ignored);
    const std::string log = readFileBytes((dir / "updater.log").string());
    faults += convergenceFaults(dir, previous);
    ++harness.runs;
    std::printf("crash harness: run %llu: %s (kills: %s)\n", static_cast<unsigned long long>(seed),
                faults.empty() ? "converged" : "did not converge", killed.c_str());
    std::fflush(stdout);
    if (!faults.empty()) {
      ++harness.notConverged;
      ADD_FAILURE() << "run " << seed << " did not converge (again alone: UPDATER_CRASH_SEED=" << seed
                    << " UPDATER_CRASH_RUNS=1)\n"
                    << story.str() << faults << "updater.log of the last run:\n"
                    << log;
      return true;
    }
    removeDirectory(dir);
    return true;
  }

  std::string oldUpdater_, newUpdater_, game_, edition_;
  Tree release0_, release1_;
  fs::path root_;
  int fullRunMs_ = 3000;
  ScopedTempCwd cwd_;
};

TEST_F(CrashHarness, KilledRunsConvergeToTheRelease) {
  REQUIRE_TEST_SERVERS(servers);
  // The oracle against a keystream computed independently (see the release
  // builder's tests).
  ASSERT_EQ(oracleInstalledForm("data/maps/a.dat", std::string(11, '\0')),
            std::string("\x99\x6a\x55\x5e\xa8\xa7\x14\x9c\x45\x79\x86", 11));
  publish(servers);
  if (HasFatalFailure()) return;

  // Under wine every start of a program is dear: one run there.
  const std::uint64_t runs = environmentNumber("UPDATER_CRASH_RUNS", kTestsOnWindows ? 1 : 2);
  const std::uint64_t seed = environmentNumber("UPDATER_CRASH_SEED", std::random_device{}());
  const int maxKills = static_cast<int>(environmentNumber("UPDATER_CRASH_KILLS", 3));
  std::printf("crash harness: seed %llu\n", static_cast<unsigned long long>(seed));

  // An undisturbed run from an empty directory, through the relay: it must
  // converge, and its length bounds the random moments.
  const fs::path dir = root_ / "undisturbed";
  prepare(dir, Start::Empty);
  const auto start = std::chrono::steady_clock::now();
  const ProgramId first = startUpdater(dir, {"-execute", kGameCommand});
  ASSERT_TRUE(first != 0 && waitUntilQuiet(dir, 180000));
  fullRunMs_ = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
  int ignored = 0;
  waitForExit(first, 10000, ignored);
  ASSERT_EQ(convergenceFaults(dir, Tree()), "") << readFileBytes((dir / "updater.log").string());
  std::printf("crash harness: an undisturbed run takes %d ms\n", fullRunMs_);

  Harness harness;
  for (std::uint64_t i = 0; i < runs; ++i) runOnce(seed + i, planFor(seed + i, maxKills), harness);

  std::printf(
      "crash harness: runs %llu, kills %llu (runs that ended before a kill: %llu), runs that did not "
      "converge %llu\n",
      static_cast<unsigned long long>(harness.runs), static_cast<unsigned long long>(harness.kills),
      static_cast<unsigned long long>(harness.endedBeforeKill),
      static_cast<unsigned long long>(harness.notConverged));
  std::printf("crash harness: kill points:");
  for (const auto& [phase, count] : harness.phases) std::printf(" %s %d;", phase.c_str(), count);
  std::printf("\n");
  std::fflush(stdout);
}

// Runs that once did not converge, as regressions.
// The faults they found were in code both systems share; under wine, where a
// run takes several times as long, the random runs above stand for them
// unless UPDATER_CRASH_REGRESSIONS=1.
TEST_F(CrashHarness, RunsThatOnceDidNotConverge) {
  if (kTestsOnWindows && environmentNumber("UPDATER_CRASH_REGRESSIONS", 0) != 1) {
    GTEST_SKIP() << "run on Linux only, for time (UPDATER_CRASH_REGRESSIONS=1 runs them here)";
  }
  REQUIRE_TEST_SERVERS(servers);
  publish(servers);
  if (HasFatalFailure()) return;
  struct Case {
    const char* what;
    Plan plan;
  };
  const Case cases[] = {
      // The old updater killed after it saved the new one and before it
      // started it: the saved copy was never removed.
      {"saved copy never started", {Start::Empty, {{Aim::Restart, 0, ""}}, {}, ""}},
      {"saved copy never started, twice",
       {Start::Release0, {{Aim::Restart, 50, ""}, {Aim::Restart, 0, ""}}, {}, ""}},
      // Killed while it wrote the last file of a packet, which had that
      // content already: the packet then matched the disk, was not written
      // again, and the temporary file beside it stayed.
      {"write of a file that was right already",
       {Start::Mixed, {{Aim::WritingGameFile, 0, "data/c.dat"}}, {"data/c.dat"}, "data/c.dat.~new"}},
      // Killed once the journal named the new updater, before or while it
      // was saved: the next run must remove the copy (or its temporary) and
      // the journal.
      {"journal written, copy not saved",
       {Start::Release0, {{Aim::JournalWritten, 0, ""}}, {}, kSavedUpdaterJournal}},
  };
  Harness harness;
  std::uint64_t serial = 0;
  std::string leftOut;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The write of one small file lasts a few milliseconds; under qemu-i386
    // the harness's own look at the running programs takes longer than that.
    if (testsUnderEmulator() && c.plan.kills.front().aim == Aim::WritingGameFile) {
      leftOut += std::string(leftOut.empty() ? "" : ", ") + c.what;
      continue;
    }
    // A kill aimed at a short moment may miss it; the case counts only when
    // the kills left what it is about.
    bool counted = false;
    for (int attempt = 0; attempt < 5 && !counted; ++attempt) counted = runOnce(serial++, c.plan, harness);
    EXPECT_TRUE(counted) << "the kills never left " << c.plan.leftByKills;
  }
  if (!leftOut.empty()) {
    GTEST_SKIP() << "not run under qemu-i386, where a kill cannot be aimed at a moment of a few "
                    "milliseconds (the harness polls the running programs through the emulator): "
                 << leftOut << "; it runs natively and in the 64-bit build, the other cases ran here";
  }
}

}  // namespace
