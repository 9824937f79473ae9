// engine_update_vs_curl_bench: one update run of the updater executable that
// fetches and installs one large packet (256 MiB of game files by default,
// half random bytes, half text) from the loopback nginx, against
// `curl -s -o file URL && bzip2 -d file` of the same bzip2 stream, both timed
// as whole processes in the same run, taking turns for three rounds; each
// round's ratio updater / curl + bzip2 and their median are printed. With a second executable (built with
// another UPDATER_PARALLEL_UNPACK_MIN_BYTES, e.g. one that unpacks on one core), its update run is timed as
// well, in the same run.
//
// The release is published once and kept in the temporary directory for
// later runs.
//
// With a number of packets, the MiB are spread over that many install packets
// of two files of random bytes each, and the peer is one curl for all their
// streams and one bzip2 -d over them.
//
//   python3 scripts/test-servers.py -- engine_update_vs_curl_bench [MiB 256] [other updater|-] [packets 1]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/scramble.h"
#include "bench_support.h"
#include "support/file_text.h"
#include "support/release_fixture.h"
#include "support/test_signer.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// Random bytes (bzip2 keeps them as they are) for the first half of the
// members, words and numbers for the rest.
std::string memberContent(int member, bool random, std::size_t size) {
  std::uint64_t x = 0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(member + 1);
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  std::string content;
  content.reserve(size + 64);
  if (random) {
    content.resize(size);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      const std::uint64_t value = next();
      for (int b = 0; b < 8; ++b) content[i + std::size_t(b)] = static_cast<char>(value >> (8 * b));
    }
    return content;
  }
  static const char* const words[] = {"texture ", "mesh ",   "level_", "sound.",  "player ", "weapon ",
                                      "quest\n",  "door = ", "light ", "shadow ", "npc_",    "map "};
  while (content.size() < size) {
    const std::uint64_t choice = next();
    content += words[choice % 12];
    if (choice % 5 == 0) content += std::to_string(choice >> 40);
  }
  content.resize(size);
  return content;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

void freshDirectory(const fs::path& directory, const std::string& updater) {
  fs::remove_all(directory);
  fs::create_directories(directory);
  fs::copy_file(updater, directory / "updater");
  fs::permissions(directory / "updater", fs::perms::owner_all, fs::perm_options::add);
}

// Wall-clock seconds of one shell command; negative when it fails.
double timed(const std::string& command) {
  const auto start = bench::Clock::now();
  const int status = std::system(command.c_str());
  const double seconds = bench::secondsSince(start);
  return status == 0 ? seconds : -seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const auto servers = bench::loopbackServers();
  if (!servers) return 2;
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const std::string other =
      argc > 2 && std::string(argv[2]) != "-" ? fs::absolute(argv[2]).string() : std::string();
  const int packets = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  const std::string port = std::to_string(servers->httpPort);
  const std::string www = servers->www;
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");

  const fs::path base = fs::temp_directory_path() /
                        ("updater-vs-curl-bench-" + std::to_string(mib) + "-" + std::to_string(packets));
  const fs::path cache = base / "published";
  const std::string area = "cbench";
  // Archive and stream names, one of each per packet.
  std::vector<std::string> archiveNames, streamNames;
  if (packets == 1) {
    archiveNames = {"T1_patch.gar"};
    streamNames = {"patch.bz2"};
  }
  for (int p = 1; packets > 1 && p <= packets; ++p) {
    archiveNames.push_back("T1_install_" + std::to_string(p) + ".gar");
    streamNames.push_back("install_" + std::to_string(p) + ".bz2");
  }
  const std::string portMark = "@PORT@";
  const std::string updaterDigestMark = std::string(64, 'u');
  const int kFiles = packets == 1 ? 8 : 2 * packets;
  constexpr int kRounds = 3;
  std::vector<std::string> names;
  for (int f = 0; f < kFiles; ++f) names.push_back("data/part" + std::to_string(f) + ".dat");
  const std::size_t memberSize = (mib << 20) / static_cast<std::size_t>(kFiles);
  // Half random, half text in one packet; random bytes in many.
  const auto randomMember = [&](int f) { return packets > 1 || f < kFiles / 2; };
  // The same bytes on every call.
  const auto releasePackets = [&] {
    std::vector<TestPacket> list{{"patch.gar", {}}};
    for (int p = 1; packets > 1 && p <= packets; ++p)
      list.push_back({"install_" + std::to_string(p) + ".gar", {}});
    for (int f = 0; f < kFiles; ++f)
      list[packets == 1 ? 0 : std::size_t(1 + f / 2)].files.push_back(
          {names[f], memberContent(f, randomMember(f), memberSize)});
    return list;
  };

  if (!fs::exists(cache / "version.txt")) {
    std::printf("publishing a patch of %zu MiB (once; kept in %s)\n", mib, base.string().c_str());
    std::fflush(stdout);
    fs::remove_all(base);
    fs::create_directories(cache);
    fs::current_path(base);
    ReleasePublisher publisher(www, servers->httpPort, area);
    publisher.updaterDigest = updaterDigestMark;
    publisher.updaterUrl = publisher.url("updater");
    std::string text = publisher.publishVersion(1, "", releasePackets());
    text = replaceAll(text, "127.0.0.1:" + port + "/", "127.0.0.1:" + portMark + "/");
    writeFileBytes((cache / "version.txt").string(), text);
    for (std::size_t p = 0; p < archiveNames.size(); ++p) {
      const std::string& archiveName = archiveNames[p];
      fs::copy_file(publisher.filePath(archiveName), cache / archiveName);
      // The bzip2 stream inside the stored archive: descrambled, without the
      // plain size before it.
      std::string stored = readFileBytes((cache / archiveName).string());
      archive::scrambleBuffer(archiveName, reinterpret_cast<unsigned char*>(stored.data()), stored.size());
      writeFileBytes((cache / streamNames[p]).string(), stored.substr(4));
    }
  }

  fs::create_directories(fs::path(www) / area);
  fs::create_directories(fs::path(www) / "qm24/versions");
  for (std::size_t p = 0; p < archiveNames.size(); ++p)
    for (const std::string& name : {archiveNames[p], streamNames[p]})
      fs::copy_file(cache / name, fs::path(www) / area / name, fs::copy_options::overwrite_existing);

  // The signed version file names the digest of the executable that runs
  // (and its binding record the file's text): the release is published again
  // for each executable before its run, the packet being the same bytes.
  auto publishFor = [&](const std::string& updater) {
    freshDirectory(base / "digest", updater);
    const std::string command = "openssl dgst -sha256 -r '" + (base / "digest" / "updater").string() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    char digest[65] = {};
    const bool read = pipe != nullptr && std::fread(digest, 1, 64, pipe) == 64;
    if (pipe != nullptr) pclose(pipe);
    if (!read) return false;
    fs::current_path(base / "digest");
    ReleasePublisher publisher(www, servers->httpPort, area);
    publisher.updaterDigest = digest;
    publisher.updaterUrl = publisher.url("updater");
    publisher.publishVersion(1, "", releasePackets());
    fs::current_path(base);
    return true;
  };
  const std::string options = "./updater -language en -edition " + area + " -endowment W";
  std::string published;  // the executable the served version file names
  auto updateRun = [&](const std::string& updater, const std::string& directory) {
    if (published != updater && !publishFor(updater)) return -1.0;
    published = updater;
    freshDirectory(base / directory, updater);
    const double seconds = timed("cd '" + (base / directory).string() + "' && UPDATER_SERVER_PORT=" + port +
                                 " " + options + " -execute /bin/true > out.txt 2>&1");
    fs::current_path(base / directory);
    const bool installed =
        readFileBytes("updater.log").find(" state 8\r\n") != std::string::npos &&
        readGameFile(names.back()) == memberContent(kFiles - 1, randomMember(kFiles - 1), memberSize) &&
        readGameFile(names.front()) == memberContent(0, true, memberSize);
    fs::current_path(base);
    fs::remove_all(base / directory);
    // The exit code is the run's (the stand-in game's start included); the
    // files tell whether it installed.
    return installed ? (seconds < 0 ? -seconds : seconds) : -1.0;
  };

  std::string fetch, streams;
  for (const std::string& name : streamNames) {
    fetch += " -o " + name + " http://127.0.0.1:" + port + "/" + area + "/" + name;
    streams += " " + name;
  }
  auto curlRun = [&] {
    fs::remove_all(base / "curl");
    fs::create_directories(base / "curl");
    const double seconds =
        timed("cd '" + (base / "curl").string() + "' && curl -s" + fetch + " && bzip2 -d" + streams);
    fs::remove_all(base / "curl");
    return seconds;
  };

  double stored = 0;
  for (const std::string& name : archiveNames) stored += double(fs::file_size(cache / name));
  std::printf("%d packet(s): %zu MiB plain in %d files (%s), stored %.1f MiB\n", packets, mib, kFiles,
              packets == 1 ? "half random, half text" : "random", stored / (1024.0 * 1024.0));
  // The machine's speed drifts between runs (a shared host): the peer and the
  // updater take turns, and each round's ratio is of the two runs beside
  // each other.
  std::vector<double> ratios, otherRatios;
  bool failed = false;
  for (int round = 1; round <= kRounds && !failed; ++round) {
    const double curl = curlRun();
    const double update = updateRun(UPDATER_EXECUTABLE, "update");
    const double before = other.empty() ? 1 : updateRun(other, "update-other");
    failed = curl <= 0 || update <= 0 || before <= 0;
    std::printf(
        "round %d: curl -s -o file URL... && bzip2 -d file... %6.2f s, update run %6.2f s, ratio %.2f", round,
        curl, update, update / curl);
    if (!other.empty()) std::printf("; %s %6.2f s, ratio %.2f", other.c_str(), before, before / curl);
    std::printf("\n");
    std::fflush(stdout);
    ratios.push_back(update / curl);
    otherRatios.push_back(before / curl);
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  std::printf("update run against curl + bzip2 -d, median of %zu rounds: ratio %.2f\n", ratios.size(),
              median(ratios));
  if (!other.empty())
    std::printf("%s against curl + bzip2 -d, median: ratio %.2f\n", other.c_str(), median(otherRatios));
  return failed ? 1 : 0;
}
