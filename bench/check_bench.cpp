// check_bench: a check run of an up-to-date installation against one
// "openssl dgst -sha256" process over the same game files, in the same run.
//
// The installation (1 GiB in 2,000 files of mixed sizes by default) is made
// once in the temporary directory and kept for later runs. openssl's digests
// of the files give the packet digests of the version file, which is signed
// with the TEST key and published on the loopback nginx; the updater
// executable then runs with -check, so the figure is the real program's:
// start-up, version download and decryption, its own digest, the digests of
// every game file, shut-down. Its exit code must say "up to date" (0), which
// also shows that its digests agree with openssl's. The engine's check entry
// (parse and decide on the plain text, in this process) is timed too, which
// is the digest work alone, and so is the executable's check run over a
// version file that lists no game file, which is its fixed part.
//
// UPDATER_BENCH_EXECUTABLE names another updater executable to measure (an
// older build, say) in place of the one built beside this benchmark.
//
// Both sides run with the files in the page cache: everything is read once
// before measuring, and the rounds alternate. Each side's best of the rounds
// counts. A ratio below 1 means the check run is faster than openssl.
//
//   python3 scripts/test-servers.py -- check_bench [MiB 1024] [files 2000] [rounds 5]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "app/applog.h"
#include "bench_support.h"
#include "crypto/sha256.h"
#include "engine/update_decision.h"
#include "formats/version_binding.h"
#include "platform/cpu_time.h"
#include "support/engine_sinks.h"
#include "support/file_text.h"
#include "support/hex_xor.h"
#include "support/test_signer.h"

using namespace engine;

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

using bench::Clock;
using bench::secondsSince;

constexpr int kFilesPerPacket = 32;

std::string fileName(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "data/d%02d/f%04d.dat", index / 100, index);
  return name;
}

// Sizes spread over three orders of magnitude (log-uniform), summing to total.
std::vector<std::uint64_t> fileSizes(int files, std::uint64_t total) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> exponent(0.0, std::log(1000.0));
  std::vector<double> weights(files);
  double sum = 0;
  for (double& w : weights) sum += (w = std::exp(exponent(random)));
  std::vector<std::uint64_t> sizes(files);
  std::uint64_t given = 0;
  for (int i = 0; i < files; ++i) given += (sizes[i] = std::uint64_t(double(total) * weights[i] / sum));
  sizes.back() += total - given;
  return sizes;
}

bool makeInstallation(const fs::path& root, int files, std::uint64_t total) {
  const std::vector<std::uint64_t> sizes = fileSizes(files, total);
  std::vector<std::uint64_t> words(1 << 17);
  std::mt19937_64 random(11);
  for (int i = 0; i < files; ++i) {
    const fs::path path = root / fileName(i);
    fs::create_directories(path.parent_path());
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file == nullptr) return false;
    for (std::uint64_t left = sizes[i]; left > 0;) {
      for (auto& w : words) w = random();
      const std::size_t n = std::size_t(std::min<std::uint64_t>(left, words.size() * 8));
      if (std::fwrite(words.data(), 1, n, file) != n) {
        std::fclose(file);
        return false;
      }
      left -= n;
    }
    if (std::fclose(file) != 0) return false;
  }
  return true;
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "openssl dgst -sha256 -r" lines: digest, " *", path.
std::map<std::string, std::string> readOpensslDigests(const std::string& output) {
  std::map<std::string, std::string> digests;
  std::istringstream lines(readFileBytes(output));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() > 66) digests[line.substr(66)] = line.substr(0, 64);
  }
  return digests;
}

struct Timing {
  double best = 1e30;
  std::vector<double> all;
  void add(double s) {
    all.push_back(s);
    best = std::min(best, s);
  }
  double median() const {
    std::vector<double> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
  }
};

}  // namespace

int main(int argc, char** argv) {
  const auto servers = bench::loopbackServers();
  if (!servers) return 2;
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int files = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const int port = servers->httpPort;
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");

  const fs::path root = fs::temp_directory_path() /
                        ("updater-check-bench-" + std::to_string(mib) + "-" + std::to_string(files));
  const fs::path stamp = root / "complete";
  if (!fs::exists(stamp)) {
    std::printf("writing %llu MiB in %d files to %s\n", static_cast<unsigned long long>(mib), files,
                root.string().c_str());
    std::fflush(stdout);
    fs::remove_all(root);
    if (!makeInstallation(root, files, mib << 20)) {
      std::fprintf(stderr, "cannot write the installation\n");
      return 1;
    }
    writeFileBytes(stamp.string(), "");
  }
  fs::current_path(root);
  const char* otherExecutable = std::getenv("UPDATER_BENCH_EXECUTABLE");
  fs::copy_file(otherExecutable != nullptr ? otherExecutable : UPDATER_EXECUTABLE, "updater",
                fs::copy_options::overwrite_existing);
  fs::permissions("updater", fs::perms::owner_all, fs::perm_options::add);

  std::vector<std::string> names;
  std::string fileArguments;
  for (int i = 0; i < files; ++i) {
    names.push_back(fileName(i));
    fileArguments += " " + names.back();
  }

  // Warm-up: every game file and the updater into the page cache; openssl's
  // digests are the oracle for the version file.
  const std::string updaterName = "updater";
  if (run("openssl dgst -sha256 -r updater" + fileArguments + " > ../check-bench-digests.txt") != 0) {
    std::fprintf(stderr, "openssl failed\n");
    return 1;
  }
  const std::map<std::string, std::string> digests = readOpensslDigests("../check-bench-digests.txt");
  if (digests.size() != std::size_t(files) + 1) {
    std::fprintf(stderr, "openssl gave %zu digests\n", digests.size());
    return 1;
  }

  const std::string edition = "cbench";
  const std::string base = "127.0.0.1:" + std::to_string(port) + "/" + edition + "/";
  std::string text =
      "MagicVersionFile\r\n" + digests.at(updaterName) + " " + base + "updater\r\n0\r\n\r\n\r\n";
  text += std::string(64, '0') + " " + base + "T0_patch.gar 0\r\n\r\n";
  for (int first = 0, packet = 1; first < files; first += kFilesPerPacket, ++packet) {
    std::vector<std::string> packetDigests;
    std::string lines;
    for (int i = first; i < std::min(files, first + kFilesPerPacket); ++i) {
      packetDigests.push_back(digests.at(names[i]));
      lines += names[i] + "\r\n";
    }
    text += hexXor(packetDigests) + " " + base + "T0_install_" + std::to_string(packet) + ".gar 1\r\n" +
            lines + "\r\n";
  }
  // Each text gets its binding record for the edition on its empty line 4.
  const auto publish = [&](const std::string& name, const std::string& plain) {
    const fs::path versionFile =
        fs::path(servers->www) / "qm24/versions" / ("version." + name + ".W.txt.bin");
    fs::create_directories(versionFile.parent_path());
    std::string bound = plain;
    std::size_t offset = 0;
    std::string_view line;
    if (formats::binding::findRecordLine(bound, offset, line))
      bound.insert(offset, formats::binding::makeRecordLine(name + ".W", "", ""));
    formats::binding::bindText(bound);
    writeFileBytes(versionFile.string(), signWithTestKey(bound));
  };
  publish(edition, text);
  // The same run over a version file that lists no game file: what the
  // executable spends besides the digests (start-up, stepping, download,
  // shut-down).
  const std::string emptyEdition = "cbenchempty";
  publish(emptyEdition, "MagicVersionFile\r\n" + digests.at(updaterName) + " " + base +
                            "updater\r\n0\r\n\r\n\r\n" + std::string(64, '0') + " " + base +
                            "T0_patch.gar 0\r\n\r\n");

  const auto checkOf = [&](const std::string& name) {
    return "UPDATER_SERVER_PORT=" + std::to_string(port) + " ./updater -language en -edition " + name +
           " -endowment W -check > ../check-bench-out.txt";
  };
  const std::string checkCommand = checkOf(edition);
  const std::string emptyCheckCommand = checkOf(emptyEdition);
  const std::string opensslCommand = "openssl dgst -sha256" + fileArguments + " > /dev/null";
  if (run(checkCommand) != 0) {
    std::fprintf(stderr, "the check run does not find the installation up to date (see %s)\n",
                 (root / "updater.log").string().c_str());
    return 1;
  }

  // The engine's check entry on the plain text: parse, digest, decide.
  // It runs in a directory of its own, so that its log line does not join the
  // executable's updater.log.
  DecisionSettings settings;
  settings.noHash = true;
  settings.fullUpdateMode = false;
  settings.gameDirectory = root.string();
  settings.sinks = testing_support::appSinks();
  const fs::path engineDirectory = root.parent_path() / "check-bench-engine";
  fs::create_directories(engineDirectory);
  auto engineCheck = [&] {
    fs::current_path(engineDirectory);
    UpdateDecision decision;
    const VersionStep step = runUpdateDecision(decision, text, settings, nullptr);
    fs::current_path(root);
    if (step.outcome != VersionOutcome::CheckDone || !decision.downloadList.empty()) {
      std::fprintf(stderr, "the engine's check does not find the installation up to date\n");
      std::exit(1);
    }
  };

  // Wall-clock seconds, and processor seconds (user and system, all threads)
  // beside them: on a machine shared with other work the wall clock varies
  // from round to round far more than the processor time.
  Timing openssl, check, engine, opensslCpu, checkCpu, engineCpu, empty, emptyCpu;
  for (int round = 0; round < rounds; ++round) {
    double cpu = platform::childrenCpuSeconds();
    auto start = Clock::now();
    if (run(emptyCheckCommand) != 0) return 1;
    empty.add(secondsSince(start));
    emptyCpu.add(platform::childrenCpuSeconds() - cpu);
    cpu = platform::childrenCpuSeconds();
    start = Clock::now();
    if (run(opensslCommand) != 0) return 1;
    openssl.add(secondsSince(start));
    opensslCpu.add(platform::childrenCpuSeconds() - cpu);
    cpu = platform::childrenCpuSeconds();
    start = Clock::now();
    if (run(checkCommand) != 0) return 1;
    check.add(secondsSince(start));
    checkCpu.add(platform::childrenCpuSeconds() - cpu);
    cpu = platform::processCpuSeconds();
    start = Clock::now();
    engineCheck();
    engine.add(secondsSince(start));
    engineCpu.add(platform::processCpuSeconds() - cpu);
  }

  std::printf(
      "installation %llu MiB in %d files (%s), page cache warm, %u hardware threads, SHA extensions %s\n",
      static_cast<unsigned long long>(mib), files, root.string().c_str(), std::thread::hardware_concurrency(),
      crypto::sha256ActivePath() == crypto::Sha256Path::ShaExtensions ? "used" : "not used");
  std::printf("%-36s wall best %7.3f s  median %7.3f s  |  CPU best %7.3f s\n",
              "openssl dgst -sha256 (one process)", openssl.best, openssl.median(), opensslCpu.best);
  const auto line = [&](const char* name, const Timing& wall, const Timing& cpu) {
    std::printf(
        "%-36s wall best %7.3f s  median %7.3f s  |  CPU best %7.3f s  |  ratio to openssl: wall best "
        "%.3f, median %.3f, CPU %.3f\n",
        name, wall.best, wall.median(), cpu.best, wall.best / openssl.best, wall.median() / openssl.median(),
        cpu.best / opensslCpu.best);
  };
  line("updater -check (executable)", check, checkCpu);
  line("engine check entry (in process)", engine, engineCpu);
  line("updater -check, no game files", empty, emptyCpu);
  std::printf("updater -check without its fixed part (best minus best): %.3f s, ratio to openssl %.3f\n",
              check.best - empty.best, (check.best - empty.best) / openssl.best);
  return 0;
}
