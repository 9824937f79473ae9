// engine_install_bench_memory: the peak memory of installing one large packet
// (1 GiB plain by default) above the process at rest, from the stored
// archive in memory (installPacketBody, the archive file read whole) and from
// its file (installPacketFile), each in a process of its own (this program
// started again), against the 64 MiB bound. The members are mostly zeros
// with a counter in each 4 KiB, so the archive is small and quick to make;
// their plain size is what counts. Memory is the resident set on Linux and
// the working set on Windows (under wine, the wine process's resident set).
//
// The file is unpacked on the installing thread, then on several cores.
//
//   engine_install_bench_memory [MiB 1024]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "builder/archive_writer.h"
#include "crypto/digest.h"
#include "engine/packet_install.h"
#include "platform/files.h"
#include "platform/process_memory.h"
#include "platform/program_run.h"
#include "support/digests.h"
#include "support/engine_sinks.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
const char* const kMembers[] = {"data/big.dat", "bin/big.exe"};

// The child: installs the packet into its working directory in the way
// `how` names ("whole", "file", "parallel") and prints its peak resident
// memory above its resident memory at the start, in bytes.
int installInChild(const std::string& how, const std::string& stored, std::uint64_t storedSize,
                   const std::string& digest, const std::string& archiveDigest) {
  engine::PacketContents expected{{kMembers[0], kMembers[1]}, digest};
  expected.size = storedSize;
  expected.archiveDigest = archiveDigest;
  platform::ProcessMemory rest;
  if (!platform::processMemory(rest)) return 2;
  std::u16string status;
  bool ok = false;
  if (how == "whole") {
    std::string body;
    ok = platform::readWholeFile(stored, body) &&
         engine::installPacketBody(testing_support::appSinks(), reinterpret_cast<unsigned char*>(body.data()),
                                   body.size(), "T1_big.gar", expected, status);
  } else {
    engine::parallelUnpackMinBytes = how == "parallel" ? 0 : ~std::uint64_t{0};
    ok = engine::installPacketFile(testing_support::appSinks(), {stored, storedSize}, "T1_big.gar", expected,
                                   status);
  }
  platform::ProcessMemory after;
  if (!ok || !platform::processMemory(after)) return 3;
  std::printf("peak %lld\n",
              static_cast<long long>(after.peakResident) - static_cast<long long>(rest.resident));
  return 0;
}

// Runs one install in a fresh game directory in a child; its figure, -1 on failure.
std::int64_t peakAboveRest(const std::string& self, const std::string& how,
                           const std::vector<std::string>& packet) {
  const std::string game = fs::absolute("game_" + how).string();
  fs::remove_all(game);
  fs::create_directories(game);
  platform::ProgramRequest request;
  request.words = {self, "--child", how};
  request.words.insert(request.words.end(), packet.begin(), packet.end());
  request.directory = game;
  request.timeoutSeconds = 3600;
  const platform::ProgramResult result = platform::runProgram(request);
  long long peak = -1;
  if (!result.started || result.exitCode != 0 || std::sscanf(result.out.c_str(), "peak %lld", &peak) != 1) {
    std::fprintf(stderr, "the %s install failed (exit code %d): %s\n", how.c_str(), result.exitCode,
                 result.err.c_str());
    return -1;
  }
  std::error_code ignored;
  fs::remove_all(game, ignored);
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::strcmp(argv[1], "--child") == 0)
    return installInChild(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10), argv[5], argv[6]);
  const std::string self = fs::absolute(argv[0]).string();
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  testing_support::ScopedTempCwd cwd;
  // Two members: one scrambled (its keystream applied), one plain.
  const std::vector<std::pair<std::string, std::uint64_t>> sizes = {{kMembers[0], mib * 3 / 4 << 20},
                                                                    {kMembers[1], mib / 4 << 20}};
  std::vector<builder::FileRecord> records;
  crypto::DigestArea digest{};
  for (const auto& [name, size] : sizes) {
    std::string content(static_cast<std::size_t>(size), '\0');
    for (std::size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i >> 12);
    fs::create_directories(fs::path("src/" + name).parent_path());
    testing_support::writeFileBytes("src/" + name, content);
    crypto::xorHexDigest(digest, testing_support::installedDigest(name, content).c_str());
    records.push_back({"", name, true, static_cast<std::uint32_t>(size)});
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
  const std::vector<std::string> packet = {stored, std::to_string(storedSize),
                                           crypto::digestToHex(digest.data()),
                                           crypto::digestToHex(crypto::sha256OfFile(stored.c_str()))};
  const std::int64_t whole = peakAboveRest(self, "whole", packet);
  // From the file on the installing thread alone, then on several cores.
  const std::int64_t streamedOn[2] = {peakAboveRest(self, "file", packet),
                                      peakAboveRest(self, "parallel", packet)};
  const std::int64_t streamed = std::max(streamedOn[0], streamedOn[1]);
  std::printf("packet: %.0f MiB plain, stored archive %.2f MiB\n", double(mib), double(storedSize) / kMiB);
  std::printf("installPacketBody (archive read whole): peak %.1f MiB above rest\n", double(whole) / kMiB);
  std::printf("installPacketFile (from the file):      peak %.1f MiB above rest (bound 64 MiB)\n",
              double(streamedOn[0]) / kMiB);
  std::printf("installPacketFile on several cores:     peak %.1f MiB above rest (bound 64 MiB)\n",
              double(streamedOn[1]) / kMiB);
  return whole < 0 || streamedOn[0] < 0 || streamedOn[1] < 0 || streamed > (std::int64_t{64} << 20) ? 1 : 0;
}
