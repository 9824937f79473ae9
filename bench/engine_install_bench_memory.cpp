// engine_install_bench_memory: the peak memory of installing one large packet
// (1 GiB plain by default) above the process at rest, from the stored
// archive in memory (installPacketBody, the archive file read whole) and from
// its file (installPacketFile), each in a child process of its own, against
// the 64 MiB bound. The members are mostly zeros with a counter in each 4 KiB,
// so the archive is small and quick to make; their plain size is what counts.
//
// The file is unpacked on the installing thread, then on several cores.
//
//   engine_install_bench_memory [MiB 1024]
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "builder/archive_writer.h"
#include "crypto/digest.h"
#include "engine/packet_install.h"
#include "platform/files.h"
#include "support/digests.h"
#include "support/engine_sinks.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::int64_t statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0)
      return std::atoll(line.c_str() + field.size() + 1) * 1024;
  }
  return -1;
}

// Runs the install in a child in a fresh game directory; its peak resident
// memory above its resident memory at the start, in bytes (-1 on failure).
template <typename Install>
std::int64_t peakAboveRest(const std::string& game, Install install) {
  fs::remove_all(game);
  fs::create_directories(game);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    if (chdir(game.c_str()) != 0) _exit(2);
    // What the parent freed but kept goes back first, so that the install's
    // own pages are what the peak counts.
    malloc_trim(0);
    const std::int64_t rest = statusBytes("VmRSS");
    const bool ok = install();
    const std::int64_t peak = statusBytes("VmHWM") - rest;
    const std::int64_t result = ok ? peak : -1;
    if (write(pipeEnds[1], &result, sizeof result) != sizeof result) _exit(3);
    _exit(0);
  }
  close(pipeEnds[1]);
  std::int64_t result = -1;
  if (read(pipeEnds[0], &result, sizeof result) != sizeof result) result = -1;
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  testing_support::ScopedTempCwd cwd;
  // Two members: one scrambled (its keystream applied), one plain.
  const std::vector<std::pair<std::string, std::uint64_t>> sizes = {{"data/big.dat", mib * 3 / 4 << 20},
                                                                    {"bin/big.exe", mib / 4 << 20}};
  std::vector<builder::FileRecord> records;
  std::vector<std::string> names;
  crypto::DigestArea digest{};
  for (const auto& [name, size] : sizes) {
    std::string content(static_cast<std::size_t>(size), '\0');
    for (std::size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i >> 12);
    fs::create_directories(fs::path("src/" + name).parent_path());
    testing_support::writeFileBytes("src/" + name, content);
    crypto::xorHexDigest(digest, testing_support::installedDigest(name, content).c_str());
    records.push_back({"", name, true, static_cast<std::uint32_t>(size)});
    names.push_back(name);
  }
  fs::create_directories("out");
  builder::ReleaseRequest place;
  place.source = "src/";
  place.target = "out/";
  place.tag = "T1";
  builder::Reports errors;
  if (builder::writeArchive(place, "big.gar", records, errors) == 0) {
    std::fprintf(stderr, "the archive was not made\n");
    return 1;
  }
  fs::remove_all("src");
  const std::string stored = fs::absolute("out/T1_big.gar").string();
  const std::uint64_t storedSize = fs::file_size(stored);
  engine::PacketContents expected{names, crypto::digestToHex(digest.data())};
  expected.size = storedSize;
  expected.archiveDigest = crypto::digestToHex(crypto::sha256OfFile(stored.c_str()));

  const std::int64_t whole = peakAboveRest("game_whole", [&] {
    std::string body;
    if (!platform::readWholeFile(stored, body)) return false;
    std::u16string status;
    return engine::installPacketBody(testing_support::appSinks(),
                                     reinterpret_cast<unsigned char*>(body.data()), body.size(), "T1_big.gar",
                                     expected, status);
  });
  // From the file on the installing thread alone, then on several cores.
  std::int64_t streamedOn[2] = {};
  for (int parallel = 0; parallel < 2; ++parallel) {
    engine::parallelUnpackMinBytes = parallel != 0 ? 0 : ~std::uint64_t{0};
    streamedOn[parallel] = peakAboveRest("game_file", [&] {
      std::u16string status;
      return engine::installPacketFile(testing_support::appSinks(), {stored, storedSize}, "T1_big.gar",
                                       expected, status);
    });
  }
  const std::int64_t streamed = std::max(streamedOn[0], streamedOn[1]);
  std::printf("packet: %.0f MiB plain, stored archive %.2f MiB\n", double(mib), double(storedSize) / kMiB);
  std::printf("installPacketBody (archive read whole): peak %.1f MiB above rest\n", double(whole) / kMiB);
  std::printf("installPacketFile (from the file):      peak %.1f MiB above rest (bound 64 MiB)\n",
              double(streamedOn[0]) / kMiB);
  std::printf("installPacketFile on several cores:     peak %.1f MiB above rest (bound 64 MiB)\n",
              double(streamedOn[1]) / kMiB);
  return whole < 0 || streamedOn[0] < 0 || streamedOn[1] < 0 || streamed > (std::int64_t{64} << 20) ? 1 : 0;
}
