// release_vs_bzip2_bench [directory [MiB [files]]]: a first release of a tree
// (256 MiB in 500 files by default, every other file random bytes, the others
// text) against "tar -c | bzip2 -9" of the same tree, each run as a whole
// process in the same run, one after the other. The tree is made when missing
// (the same bytes every time) and read once before measuring. Prints both
// times and their ratio (release / tar and bzip2).
//
// release_vs_bzip2_bench --release TREE OUT: the release alone (the process
// the comparison times).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "builder/publisher_modes.h"

namespace fs = std::filesystem;

namespace {

std::uint32_t draw(std::mt19937& random) { return static_cast<std::uint32_t>(random()); }

// Sizes: mostly small files, some of a few MiB, a few large ones; scaled so
// that they sum to `total`.
std::vector<std::uint64_t> fileSizes(std::uint64_t total, int count, std::mt19937& random) {
  std::vector<double> weights;
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t kind = draw(random) % 100;
    const std::uint32_t w = kind < 80   ? 1 + draw(random) % 64
                            : kind < 97 ? 256 + draw(random) % 2048
                                        : 8192 + draw(random) % 16384;
    weights.push_back(double(w));
    sum += double(w);
  }
  std::vector<std::uint64_t> sizes;
  for (double w : weights) sizes.push_back(std::uint64_t(double(total) * w / sum));
  return sizes;
}

void writeContent(const std::string& path, std::uint64_t size, bool text, std::mt19937& random) {
  std::ofstream out(path, std::ios::binary);
  static const char* words[] = {"texture", "model", "level", "shader",  "sound", "script", "entity", "player",
                                "weapon",  "map",   "light", "trigger", "door",  "0.5",    "1024"};
  std::string chunk;
  for (std::uint64_t written = 0; written < size;) {
    chunk.clear();
    while (chunk.size() < 65536) {
      if (!text) {
        const auto r = draw(random);
        chunk.append(reinterpret_cast<const char*>(&r), 4);
      } else {
        chunk += words[draw(random) % 15];
        chunk += draw(random) % 9 == 0 ? '\n' : ' ';
      }
    }
    const std::uint64_t take = std::min<std::uint64_t>(chunk.size(), size - written);
    out.write(chunk.data(), std::streamsize(take));
    written += take;
  }
}

void makeTree(const std::string& root, std::uint64_t total, int count) {
  std::mt19937 random(11);
  const std::vector<std::uint64_t> sizes = fileSizes(total, count, random);
  for (int i = 0; i < count; ++i) {
    const std::string dir = root + "/data" + std::to_string(i % 17) + "/sub" + std::to_string(i % 4);
    fs::create_directories(dir);
    writeContent(dir + "/file" + std::to_string(i) + ".dat", sizes[std::size_t(i)], i % 2 == 1, random);
  }
}

int release(const std::string& tree, const std::string& out) {
  fs::remove_all(out);
  fs::create_directories(out);
  std::ofstream(out + "/template.txt", std::ios::binary)
      << "MagicVersionFile\r\n0 127.0.0.1/area/updater.exe\r\n";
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
  builder::runReleaseBuilder(request, errors);
  if (!errors.empty()) {
    std::printf("release failed: %s\n", std::string(errors.begin(), errors.end()).c_str());
    return 1;
  }
  return 0;
}

double secondsOf(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::printf("failed: %s\n", command.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--release") return release(argv[2], argv[3]);
  const std::string root =
      argc > 1 ? argv[1] : (fs::temp_directory_path() / "updater-release-vs-bzip2").string();
  const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
  const int count = argc > 3 ? std::atoi(argv[3]) : 500;
  const std::string tree = root + "/tree";
  if (!fs::exists(tree)) {
    std::printf("making %llu MiB in %d files below %s\n", static_cast<unsigned long long>(mib), count,
                tree.c_str());
    makeTree(tree, mib << 20, count);
  }
  fs::create_directories(root + "/out");
  secondsOf("tar -c -C '" + tree + "' . > /dev/null");
  const double peer = secondsOf("tar -c -C '" + tree + "' . | bzip2 -9 > '" + root + "/out/tree.tar.bz2'");
  const double ours = secondsOf("'" + fs::absolute(argv[0]).string() + "' --release '" + tree + "' '" + root +
                                "/out/release'");
  std::printf("tar -c | bzip2 -9: %.2f s\nrelease:           %.2f s\nratio (release / tar and bzip2): %.3f\n",
              peer, ours, ours / peer);
  return 0;
}
