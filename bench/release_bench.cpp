// release_bench [directory [MiB [files]]]: a first release of a game tree
// (1 GiB in about 2,000 files of mixed sizes and contents by default) made by
// the release builder, against "tar -c | bzip2 -9" over the same tree in the
// same run. The tree is made when missing and read once before measuring.
// Prints both times, their ratio (builder / tar and bzip2) and the builder's
// peak resident memory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "builder/publisher_modes.h"

namespace fs = std::filesystem;

namespace {

// 32-bit draws without conversions.
struct Random {
  explicit Random(std::uint32_t seed) : engine(seed) {}
  std::uint32_t operator()() { return static_cast<std::uint32_t>(engine()); }
  std::mt19937 engine;
};

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sizes: mostly small files, some of a few MiB, a few large ones; scaled so
// that they sum to `total`.
std::vector<std::uint64_t> fileSizes(std::uint64_t total, int count, Random& random) {
  std::vector<double> weights;
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    const int kind = int(random() % 100);
    const std::uint32_t w = kind < 80   ? 1 + random() % 64
                            : kind < 97 ? 256 + random() % 2048
                                        : 8192 + random() % 16384;
    weights.push_back(double(w));
    sum += double(w);
  }
  std::vector<std::uint64_t> sizes;
  for (double w : weights) sizes.push_back(std::uint64_t(double(total) * w / sum));
  return sizes;
}

// Contents: a third random bytes (already compressed assets), a third text
// made of words, a third structured binary records.
void writeContent(const std::string& path, std::uint64_t size, int kind, Random& random) {
  std::ofstream out(path, std::ios::binary);
  static const char* words[] = {"texture", "model", "level", "shader",  "sound", "script", "entity", "player",
                                "weapon",  "map",   "light", "trigger", "door",  "0.5",    "1024"};
  std::string chunk;
  for (std::uint64_t written = 0; written < size;) {
    chunk.clear();
    while (chunk.size() < 65536) {
      if (kind == 0) {
        const std::uint32_t r = random();
        chunk.append(reinterpret_cast<const char*>(&r), 4);
      } else if (kind == 1) {
        chunk += words[random() % 15];
        chunk += random() % 9 == 0 ? '\n' : ' ';
      } else {
        const std::uint32_t record[4] = {std::uint32_t(written / 16), random() % 256, 0x3f800000u,
                                         random() % 7};
        chunk.append(reinterpret_cast<const char*>(record), sizeof record);
      }
    }
    const std::uint64_t take = std::min<std::uint64_t>(chunk.size(), size - written);
    out.write(chunk.data(), std::streamsize(take));
    written += take;
  }
}

void makeTree(const std::string& root, std::uint64_t total, int count) {
  Random random(7);
  const std::vector<std::uint64_t> sizes = fileSizes(total, count, random);
  for (int i = 0; i < count; ++i) {
    const std::string dir = root + "/data" + std::to_string(i % 23) + "/sub" + std::to_string(i % 5);
    fs::create_directories(dir);
    writeContent(dir + "/file" + std::to_string(i) + (i % 11 == 0 ? ".dll" : ".dat"), sizes[std::size_t(i)],
                 i % 3, random);
  }
}

std::string peakMemory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
  }
  return " unknown";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string root =
      argc > 1 ? argv[1] : (fs::temp_directory_path() / "updater-release-bench").string();
  const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  const int count = argc > 3 ? std::atoi(argv[3]) : 2000;
  const std::string tree = root + "/tree";
  const std::string out = root + "/out";
  if (!fs::exists(tree)) {
    std::printf("making %llu MiB in %d files below %s\n", static_cast<unsigned long long>(mib), count,
                tree.c_str());
    makeTree(tree, mib << 20, count);
  }
  fs::remove_all(out);
  fs::create_directories(out);
  std::ofstream(out + "/template.txt", std::ios::binary)
      << "MagicVersionFile\r\n0 127.0.0.1/area/updater.exe\r\n";

  const std::string warm = "tar -c -C '" + tree + "' . > /dev/null";
  if (std::system(warm.c_str()) != 0) return 1;

  const std::string peer = "tar -c -C '" + tree + "' . | bzip2 -9 > '" + out + "/tree.tar.bz2'";
  int peerResult = 0;
  const double peerSeconds = seconds([&] { peerResult = std::system(peer.c_str()); });
  if (peerResult != 0) return 1;

  builder::ReleaseRequest request;
  request.oldVersion = out + "/template.txt";
  request.newVersion = out + "/version.txt";
  request.newHashes = out + "/hashes.txt";
  request.source = tree + "/";
  request.target = out + "/";
  request.tag = "B";
  request.url = "127.0.0.1/area";
  request.forName = "area.W";
  std::u16string errors;
  const std::clock_t cpuStart = std::clock();
  const double builderSeconds = seconds([&] { builder::runReleaseBuilder(request, errors); });
  const double builderCpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  if (!errors.empty()) {
    std::printf("builder failed: %s\n", std::string(errors.begin(), errors.end()).c_str());
    return 1;
  }
  std::printf("tar -c | bzip2 -9: %.2f s\nrelease builder:   %.2f s\nratio (builder / tar and bzip2): %.3f\n",
              peerSeconds, builderSeconds, builderSeconds / peerSeconds);
  std::printf("builder processor time: %.2f s (%.2f cores busy on average)\n", builderCpu,
              builderCpu / builderSeconds);
  std::printf("builder peak resident memory:%s\n", peakMemory().c_str());
  return 0;
}
