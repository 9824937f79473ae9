// Fetches one 1 GiB file and 200 files of 1 MiB from nginx on loopback through
// Transfer, and the same files with curl --http1.0 in the same run, and prints
// the ratios. Needs the servers of scripts/test-servers.py.
//
//   python3 scripts/test-servers.py -- net_transfer_bench [large MiB] [small count]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "net/connection_registry.h"
#include "net/transfer.h"

namespace {

using bench::Clock;
using bench::secondsSince;

// Byte i of block `index` is (i * 7 + index * 131 + seed) mod 256, so neighbouring 1 MiB blocks
// differ, as do files with neighbouring seeds. An existing file is truncated, and size 0 leaves an
// empty one.
void writeFile(const std::string& path, std::size_t size, unsigned seed) {
  std::vector<char> block(1 << 20);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t done = 0, index = 0; done < size; ++index) {
    for (std::size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<char>((i * 7 + index * 131 + seed) & 0xff);
    // Cuts the last block to what is left: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
    const std::size_t n = std::min(block.size(), size - done);
    out.write(block.data(), static_cast<std::streamsize>(n));
    done += n;
  }
}

// One GET through a Transfer, polled every millisecond; the body size, or -1.
long long fetch(int port, const std::string& path) {
  // Each call builds its own Transfer and drives it to the end on this thread; the 1 ms sleeps
  // between steps count in the measured time.
  net::Transfer transfer("127.0.0.1", port, path, "", "", 0);
  while (!transfer.step()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (transfer.getStatusCode() != 200 || transfer.getBody() == nullptr) return -1;
  return transfer.getContentLength();
}

// With -f an HTTP error status gives a non-zero exit code, so it comes back as false instead of
// passing for a fast download.
bool curl(const std::string& arguments) {
  const std::string command = "curl --http1.0 -s -f " + arguments;
  return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto servers = bench::loopbackServers();
  if (!servers) return 2;
  const int port = servers->httpPort;
  const std::string www = servers->www;
  const std::size_t largeMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const int smallCount = argc > 2 ? std::atoi(argv[2]) : 200;
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  const std::size_t largeSize = largeMiB << 20;
  writeFile(std::string(www) + "/bench-large.bin", largeSize, 1);
  for (int i = 0; i < smallCount; ++i)
    writeFile(std::string(www) + "/bench-small-" + std::to_string(i) + ".bin", 1 << 20,
              static_cast<unsigned>(i));
  std::string curlConfig = std::string(www) + "/../bench-curl.cfg";
  {
    // The inner scope closes the stream, so the list is flushed to disk before curl reads it.
    std::ofstream cfg(curlConfig);
    for (int i = 0; i < smallCount; ++i)
      cfg << "url = \"" << base << "/bench-small-" << i << ".bin\"\noutput = \"/dev/null\"\n";
  }

  net::startup();
  // Warm the page cache for both sides.
  curl("-o /dev/null " + base + "/bench-large.bin");

  auto start = Clock::now();
  const long long got = fetch(port, "/bench-large.bin");
  const double transferLarge = secondsSince(start);
  start = Clock::now();
  const bool curlLargeOk = curl("-o /dev/null " + base + "/bench-large.bin");
  const double curlLarge = secondsSince(start);
  // The -1 of a failed fetch never equals the expected size, so this one comparison covers errors
  // and wrong lengths.
  if (got != static_cast<long long>(largeSize) || !curlLargeOk) {
    std::fprintf(stderr, "large fetch failed (%lld bytes)\n", got);
    return 1;
  }

  start = Clock::now();
  for (int i = 0; i < smallCount; ++i) {
    if (fetch(port, "/bench-small-" + std::to_string(i) + ".bin") != (1 << 20)) {
      std::fprintf(stderr, "small fetch %d failed\n", i);
      return 1;
    }
  }
  const double transferSmall = secondsSince(start);
  start = Clock::now();
  // One curl process fetches the whole list, so its start-up cost is spread over the files rather
  // than paid for each.
  const bool curlSmallOk = curl("-K " + curlConfig);
  const double curlSmall = secondsSince(start);
  if (!curlSmallOk) return 1;

  // Teardown waits until after the last timing, so no figure includes it.
  net::releaseSharedConnection();
  net::shutdown();

  const double mib = static_cast<double>(largeSize) / (1 << 20);
  // The ratio is curl's time over Transfer's, so above 1 means Transfer was faster: 2.0 s against
  // curl's 1.5 s gives 0.75.
  std::printf(
      "large file %zu MiB: Transfer %.2f s (%.0f MiB/s), curl --http1.0 %.2f s (%.0f MiB/s), ratio %.2f\n",
      largeMiB, transferLarge, mib / transferLarge, curlLarge, mib / curlLarge, curlLarge / transferLarge);
  // With 200 files, 0.5 s against 0.3 s prints 2.5 ms, 1.5 ms and 1.0 ms overhead.
  std::printf(
      "%d files of 1 MiB: Transfer %.1f ms each, curl --http1.0 %.1f ms each, overhead %.1f ms per request\n",
      smallCount, 1000 * transferSmall / smallCount, 1000 * curlSmall / smallCount,
      1000 * (transferSmall - curlSmall) / smallCount);
  return 0;
}
