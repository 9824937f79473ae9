// archive_bunzip_bench [MiB 256] [rounds 2] [threads: one per core, at most 8]: decoding one bzip2 stream of
// a plain archive (half random bytes, half text, like a game's files) with the sequential decode, the
// parallel decode and the archive reader's choice, in process, against a `bzip2 -d` process over the same
// stream in the same run. Each side runs `rounds` times; the best time counts. Then the same for small
// streams, where the parallel decode's start-up shows: the size from which decompressBzip2 decodes in
// parallel (parallelDecodeThreshold) comes from that table. The large stream is kept in the temporary
// directory for later runs.
#include <bzlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "archive/bunzip.h"
#include "bench_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Half random bytes, half words of a small vocabulary, in stretches of a few
// KiB, so that every block holds some of each.
Bytes gameLikeBytes(std::size_t size) {
  Bytes out;
  out.reserve(size);
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  static const char* const words[] = {"texture ", "mesh_",    "level ", "sound.",
                                      "0x1f ",    "player\n", "{ }",    "; "};
  while (out.size() < size) {
    const std::size_t stretch = 4096;
    if (next() % 2 == 0) {
      for (std::size_t i = 0; i < stretch; i += 8) {
        const std::uint64_t r = next();
        for (int b = 0; b < 8; ++b) out.push_back(static_cast<unsigned char>(r >> (8 * b)));
      }
    } else {
      for (std::size_t start = out.size(); out.size() - start < stretch;) {
        const char* word = words[next() % 8];
        out.insert(out.end(), word, word + std::char_traits<char>::length(word));
      }
    }
  }
  out.resize(size);
  return out;
}

Bytes compress(const Bytes& plain) {
  unsigned int size = static_cast<unsigned int>(plain.size() + plain.size() / 100 + 600);
  Bytes out(size);
  Bytes input = plain;
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                               reinterpret_cast<char*>(input.data()), static_cast<unsigned int>(input.size()),
                               9, 0, 30) != BZ_OK) {
    std::fprintf(stderr, "compression failed\n");
    std::exit(1);
  }
  out.resize(size);
  return out;
}

// The processor time of this process (all its threads) in the last
// bestSeconds, per round: on a shared machine the wall-clock time depends on
// the other load, this does not.
double lastCpuSeconds = 0;

double bestSeconds(int rounds, const std::function<void()>& work) {
  double best = 1e30;
  const std::clock_t cpuStart = std::clock();
  for (int round = 0; round < rounds; ++round) {
    const auto start = bench::Clock::now();
    work();
    best = std::min(best, bench::secondsSince(start));
  }
  lastCpuSeconds = double(std::clock() - cpuStart) / CLOCKS_PER_SEC / rounds;
  return best;
}

// Decodes the stream with `decode`; stops the run when the bytes differ from
// the plain ones.
using Decode = std::function<int(const Bytes&, Bytes&, unsigned int&)>;
void decodeChecked(const Decode& decode, const Bytes& stream, const Bytes* plain, Bytes& out) {
  unsigned int produced = static_cast<unsigned int>(out.size());
  if (decode(stream, out, produced) != 0 ||
      (plain != nullptr &&
       (produced != plain->size() || !std::equal(plain->begin(), plain->end(), out.begin())))) {
    std::fprintf(stderr, "decode gave other bytes\n");
    std::exit(1);
  }
}

unsigned kThreads = std::min(std::thread::hardware_concurrency(), 8u);

const Decode kSequential = [](const Bytes& stream, Bytes& out, unsigned int& produced) {
  return archive::decompressSequential(stream.data(), stream.size(), out.data(), produced, nullptr,
                                       std::size_t{1} << 20);
};
const Decode kParallel = [](const Bytes& stream, Bytes& out, unsigned int& produced) {
  return archive::decompressParallel(stream.data(), stream.size(), out.data(), produced, nullptr, kThreads,
                                     archive::kParallelWindowBytes);
};
const Decode kChosen = [](const Bytes& stream, Bytes& out, unsigned int& produced) {
  return archive::decompressBzip2(stream.data(), stream.size(), out.data(), produced, nullptr,
                                  std::size_t{1} << 20);
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  if (argc > 3) kThreads = static_cast<unsigned>(std::atoi(argv[3]));
  const std::size_t size = mib << 20;
  const std::string path =
      (std::filesystem::temp_directory_path() / ("updater-bunzip-bench-" + std::to_string(mib) + ".bz2"))
          .string();
  const Bytes plain = gameLikeBytes(size);
  Bytes stream;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    stream.resize(std::filesystem::file_size(path));
    if (std::fread(stream.data(), 1, stream.size(), file) != stream.size()) stream.clear();
    std::fclose(file);
  }
  if (stream.empty()) {
    std::printf("compressing %zu MiB into %s\n", mib, path.c_str());
    stream = compress(plain);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(stream.data(), 1, stream.size(), file) != stream.size()) return 1;
    std::fclose(file);
  }
  std::printf("plain %zu MiB, stream %.1f MiB, %u threads\n", mib, double(stream.size()) / (1 << 20),
              kThreads);

  Bytes out(size);
  // Once each, checked, and to fault the output buffer in.
  decodeChecked(kSequential, stream, &plain, out);
  decodeChecked(kParallel, stream, &plain, out);
  const double bzip2 = bestSeconds(rounds, [&] {
    const std::string command = "bzip2 -d -c " + path + " > /dev/null";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "bzip2 -d failed\n");
  });
  auto row = [&](const char* name, double seconds, double cpu) {
    std::printf("%-32s %7.3f s %8.1f MiB/s   ratio to bzip2 -d %.3f", name, seconds, double(mib) / seconds,
                seconds / bzip2);
    if (cpu > 0) std::printf("   processor %.3f s", cpu);
    std::printf("\n");
  };
  row("bzip2 -d (process)", bzip2, 0);
  const double sequential = bestSeconds(rounds, [&] { decodeChecked(kSequential, stream, nullptr, out); });
  row("sequential (in process)", sequential, lastCpuSeconds);
  const double parallel = bestSeconds(rounds, [&] { decodeChecked(kParallel, stream, nullptr, out); });
  row("parallel (in process)", parallel, lastCpuSeconds);
  const double chosen = bestSeconds(rounds, [&] { decodeChecked(kChosen, stream, nullptr, out); });
  row("decompressBzip2 (in process)", chosen, lastCpuSeconds);
  std::printf("parallel / sequential %.3f\n", parallel / sequential);

  // Small streams: whole prefixes of the plain bytes, each compressed alone.
  std::printf("\n%10s %12s %12s %8s   (threshold now %zu KiB)\n", "plain KiB", "sequential", "parallel",
              "ratio", archive::parallelDecodeThreshold >> 10);
  for (std::size_t kib : {256, 512, 1024, 2048, 4096, 8192, 16384}) {
    const Bytes piece(plain.begin(), plain.begin() + std::ptrdiff_t(kib << 10));
    const Bytes small = compress(piece);
    Bytes smallOut(piece.size());
    decodeChecked(kParallel, small, &piece, smallOut);
    const int smallRounds = std::max(rounds, 5);
    const double s = bestSeconds(smallRounds, [&] { decodeChecked(kSequential, small, nullptr, smallOut); });
    const double sCpu = lastCpuSeconds;
    const double p = bestSeconds(smallRounds, [&] { decodeChecked(kParallel, small, nullptr, smallOut); });
    std::printf("%10zu %10.2f ms %10.2f ms %8.3f   stream %zu KiB, processor %.2f / %.2f ms\n", kib, s * 1000,
                p * 1000, p / s, small.size() >> 10, sCpu * 1000, lastCpuSeconds * 1000);
  }
  return 0;
}
