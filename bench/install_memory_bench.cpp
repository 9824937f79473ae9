// install_memory_bench: peak resident memory of the updater executable while
// it installs one large patch (256 MiB of game files by default), against
// what a packet may cost: the stored packet, its plain size and 16 MiB.
//
// A release whose patch packet holds the files is published on the loopback
// nginx (the archive is written once and kept in the temporary directory for
// later runs). Then, each in a fresh game directory:
//   - an update run of the executable fetches and installs the patch;
//   - install mode unpacks the same stored archive from the disk;
//   - a check run over the installed files (their digests) is measured too.
// Each process's peak resident set comes from wait4 (ru_maxrss).
//
//   python3 scripts/test-servers.py -- install_memory_bench [MiB 256] [files 16]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"
#include "support/file_text.h"
#include "support/release_fixture.h"
#include "support/test_signer.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// Game-data-like bytes: 64 symbols drawn at random, so bzip2 leaves about
// three quarters of the size.
std::string memberContent(int member, std::size_t size) {
  std::uint64_t x = 0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(member + 1);
  std::string content(size, '\0');
  for (char& c : content) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(0x30 + (x >> 58));
  }
  return content;
}

struct Outcome {
  int exitCode = -1;
  double peakMiB = 0;
};

// The peak resident set that wait4 reports carries over from the process that
// forked the child (its pages count until exec). So the commands are started
// by a launcher forked first thing, while this process is still small: it
// reads one command a line, runs it through the shell (which replaces itself
// with it), and answers with the exit code and ru_maxrss in KiB.
struct Launcher {
  std::FILE* commands = nullptr;
  std::FILE* answers = nullptr;
};

[[noreturn]] void serveCommands(int in, int out) {
  std::FILE* commands = fdopen(in, "r");
  std::FILE* answers = fdopen(out, "w");
  char line[8192];
  while (commands != nullptr && answers != nullptr && std::fgets(line, sizeof line, commands) != nullptr) {
    std::string command = line;
    if (!command.empty() && command.back() == '\n') command.pop_back();
    const pid_t child = fork();
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    const bool waited = child > 0 && wait4(child, &status, 0, &usage) == child;
    std::fprintf(answers, "%d %ld\n", waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                 waited ? long(usage.ru_maxrss) : 0L);
    std::fflush(answers);
  }
  _exit(0);
}

Launcher startLauncher() {
  int toLauncher[2], fromLauncher[2];
  Launcher launcher;
  if (pipe(toLauncher) != 0 || pipe(fromLauncher) != 0) return launcher;
  const pid_t pid = fork();
  if (pid == 0) {
    close(toLauncher[1]);
    close(fromLauncher[0]);
    serveCommands(toLauncher[0], fromLauncher[1]);
  }
  close(toLauncher[0]);
  close(fromLauncher[1]);
  launcher.commands = fdopen(toLauncher[1], "w");
  launcher.answers = fdopen(fromLauncher[0], "r");
  return launcher;
}

// Runs "cd directory && command" through the launcher; the command begins with
// exec (after any variable assignments, which exec exports).
Outcome measure(const Launcher& launcher, const fs::path& directory, const std::string& command) {
  Outcome outcome;
  std::fprintf(launcher.commands, "cd '%s' && %s\n", directory.string().c_str(), command.c_str());
  std::fflush(launcher.commands);
  long kib = 0;
  if (std::fscanf(launcher.answers, "%d %ld", &outcome.exitCode, &kib) != 2) outcome.exitCode = -1;
  outcome.peakMiB = double(kib) / 1024.0;  // ru_maxrss is in KiB on Linux
  return outcome;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

void freshDirectory(const fs::path& directory) {
  fs::remove_all(directory);
  fs::create_directories(directory);
  fs::copy_file(UPDATER_EXECUTABLE, directory / "updater");
  fs::permissions(directory / "updater", fs::perms::owner_all, fs::perm_options::add);
}

}  // namespace

int main(int argc, char** argv) {
  const Launcher launcher = startLauncher();
  if (launcher.commands == nullptr || launcher.answers == nullptr) {
    std::fprintf(stderr, "cannot start the launcher\n");
    return 1;
  }
  const auto servers = bench::loopbackServers();
  if (!servers) return 2;
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int files = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;
  const std::string port = std::to_string(servers->httpPort);
  const std::string www = servers->www;
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");

  const fs::path base = fs::temp_directory_path() /
                        ("updater-memory-bench-" + std::to_string(mib) + "-" + std::to_string(files));
  const fs::path cache = base / "published";
  const std::string area = "mbench";
  const std::string archiveName = "T1_patch.gar";
  const std::string portMark = "@PORT@";
  const std::string updaterDigestMark = std::string(64, 'u');
  std::vector<std::string> names;
  for (int f = 0; f < files; ++f) names.push_back("data/big" + std::to_string(f) + ".dat");
  const std::size_t memberSize = (mib << 20) / std::size_t(files);

  if (!fs::exists(cache / "version.txt")) {
    std::printf("publishing a patch of %zu MiB in %d files (once; kept in %s)\n", mib, files,
                base.string().c_str());
    std::fflush(stdout);
    fs::remove_all(base);
    fs::create_directories(cache);
    fs::current_path(base);
    ReleasePublisher publisher(www, servers->httpPort, area);
    publisher.updaterDigest = updaterDigestMark;
    publisher.updaterUrl = publisher.url("updater");
    TestPacket patch{"patch.gar", {}};
    for (int f = 0; f < files; ++f) patch.files.push_back({names[f], memberContent(f, memberSize)});
    std::string text = publisher.publishVersion(1, "", {patch});
    text = replaceAll(text, "127.0.0.1:" + port + "/", "127.0.0.1:" + portMark + "/");
    fs::copy_file(publisher.filePath(archiveName), cache / archiveName);
    writeFileBytes((cache / "version.txt").string(), text);
  }

  // The release on this run's server, naming this executable's digest.
  const std::string updaterBytes = readFileBytes(UPDATER_EXECUTABLE);
  fs::create_directories(fs::path(www) / area);
  fs::create_directories(fs::path(www) / "qm24/versions");
  fs::copy_file(cache / archiveName, fs::path(www) / area / archiveName,
                fs::copy_options::overwrite_existing);
  freshDirectory(base / "digest");
  fs::current_path(base / "digest");
  std::FILE* pipe = popen("openssl dgst -sha256 -r updater", "r");
  char digest[65] = {};
  if (pipe == nullptr || std::fread(digest, 1, 64, pipe) != 64) {
    std::fprintf(stderr, "openssl failed\n");
    return 1;
  }
  pclose(pipe);
  std::string text = readFileBytes((cache / "version.txt").string());
  text = replaceAll(replaceAll(text, portMark, port), updaterDigestMark, digest);
  writeFileBytes((fs::path(www) / "qm24/versions" / ("version." + area + ".W.txt.bin")).string(),
                 signWithTestKey(text));

  const double stored = double(fs::file_size(cache / archiveName)) / kMiB;
  const double plain = double(memberSize) * files / kMiB;
  const double bound = stored + plain + 16;
  const std::string options = "exec ./updater -language en -edition " + area + " -endowment W";
  const std::string env = "UPDATER_SERVER_PORT=" + port + " ";

  // Update run: fetch and install the patch, then start a stand-in game.
  freshDirectory(base / "update");
  fs::current_path(base / "update");
  const Outcome update = measure(launcher, base / "update", env + options + " -execute /bin/true > out.txt");
  const bool installed = readFileBytes("updater.log").find(" state 8\r\n") != std::string::npos &&
                         readGameFile(names.back()) == memberContent(files - 1, memberSize);
  // Check run over the installed files.
  const Outcome check = measure(launcher, base / "update", env + options + " -check > out.txt");

  // Install mode on the stored archive.
  freshDirectory(base / "install");
  fs::current_path(base / "install");
  fs::copy_file(cache / archiveName, archiveName);
  const Outcome install =
      measure(launcher, base / "install", options + " -install " + archiveName + " > out.txt");
  const bool unpacked = readGameFile(names.front()) == memberContent(0, memberSize);

  std::printf(
      "patch: %d files, plain %.1f MiB, stored packet %.1f MiB; bound = stored + plain + 16 MiB = %.1f MiB\n",
      files, plain, stored, bound);
  const auto line = [&](const char* name, const Outcome& o, bool ok) {
    std::printf("%-40s peak RSS %8.1f MiB  ratio to bound %.3f  %s  (exit code %d%s)\n", name, o.peakMiB,
                o.peakMiB / bound, o.peakMiB <= bound ? "within" : "OVER", o.exitCode, ok ? "" : ", FAILED");
  };
  line("update run installing the patch", update, installed);
  line("install mode unpacking the stored archive", install, unpacked);
  line("check run over the installed files", check, check.exitCode == 0);
  return installed && unpacked && check.exitCode == 0 ? 0 : 1;
}
