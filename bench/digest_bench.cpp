// digest_bench [file [MiB]]: throughput of sha256OfFile and md5HexOfFile on a
// large file in the page cache, against "openssl dgst" on the same file in the
// same run. The file (1 GiB by default, in the temporary directory) is made
// when missing and read once before measuring. Each side runs three times; the
// best time counts. A ratio of 1.0 is openssl's throughput.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "crypto/sha256.h"

namespace {

double bestSeconds(const std::function<void()>& work) {
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed.count() < best) best = elapsed.count();
  }
  return best;
}

bool makeFile(const std::string& path, std::uint64_t bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::vector<std::uint32_t> chunk(1 << 18);
  std::mt19937 random(1);
  for (std::uint64_t written = 0; written < bytes;) {
    for (auto& word : chunk) word = std::uint32_t(random());
    const std::size_t size = std::size_t(std::min<std::uint64_t>(bytes - written, chunk.size() * 4));
    if (std::fwrite(chunk.data(), 1, size, file) != size) {
      std::fclose(file);
      return false;
    }
    written += size;
  }
  return std::fclose(file) == 0;
}

// Reads the file in chunks of `chunk` bytes, one system read each (the stream
// unbuffered), without digesting: the ceiling of a digest fed that way.
void readOnly(const std::string& path, std::size_t chunk) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return;
  std::setvbuf(file, nullptr, _IONBF, 0);
  std::vector<char> buffer(chunk);
  while (std::fread(buffer.data(), 1, chunk, file) == chunk) {
  }
  std::fclose(file);
}

void report(const char* name, double ours, double openssl, double mib) {
  std::printf("%-28s %8.1f MiB/s   openssl %8.1f MiB/s   ratio %.3f\n", name, mib / ours, mib / openssl,
              openssl / ours);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path =
      argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "updater-digest-bench.bin").string();
  const std::uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  std::error_code missing;
  if (std::filesystem::file_size(path, missing) != mib << 20) {
    std::printf("writing %llu MiB to %s\n", static_cast<unsigned long long>(mib), path.c_str());
    if (!makeFile(path, mib << 20)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  // Into the page cache.
  crypto::md5HexOfFile(path.c_str());

  const std::string quiet = " > /dev/null";
  auto openssl = [&](const char* algorithm) {
    return bestSeconds([&] {
      const std::string command = std::string("openssl dgst -") + algorithm + " " + path + quiet;
      if (std::system(command.c_str()) != 0) std::fprintf(stderr, "openssl failed\n");
    });
  };

  std::printf("file %s, %llu MiB, SHA extensions %s\n", path.c_str(), static_cast<unsigned long long>(mib),
              crypto::sha256ExtensionsAvailable() ? "available" : "missing");
  const double opensslSha = openssl("sha256");
  const double oursSha = bestSeconds([&] { crypto::sha256OfFile(path.c_str()); });
  report(crypto::sha256ActivePath() == crypto::Sha256Path::ShaExtensions ? "sha256OfFile (SHA extensions)"
                                                                         : "sha256OfFile (portable)",
         oursSha, opensslSha, double(mib));
  if (crypto::sha256ActivePath() == crypto::Sha256Path::ShaExtensions) {
    crypto::selectSha256Path(crypto::Sha256Path::Portable);
    const double portable = bestSeconds([&] { crypto::sha256OfFile(path.c_str()); });
    report("sha256OfFile (portable)", portable, opensslSha, double(mib));
    crypto::selectSha256Path(crypto::Sha256Path::ShaExtensions);
  }
  const double opensslMd5 = openssl("md5");
  const double oursMd5 = bestSeconds([&] { crypto::md5HexOfFile(path.c_str()); });
  report("md5HexOfFile", oursMd5, opensslMd5, double(mib));
  const double read4k = bestSeconds([&] { readOnly(path, 4096); });
  const double read64k = bestSeconds([&] { readOnly(path, 65536); });
  std::printf("reading alone, one system read per 4096 bytes: %8.1f MiB/s; per 64 KiB: %8.1f MiB/s\n",
              double(mib) / read4k, double(mib) / read64k);
  return 0;
}
