// Installs a release of many packets (default 200 packets of about 1 MiB)
// from nginx on loopback with the update engine, and fetches and unpacks the
// same archives with a curl | bzip2 -d | dd shell pipeline in the same run,
// then prints the ratio and where the engine's time goes: the engine run is
// timed step by step, the install work is timed piece by piece on in-memory
// bodies, and a sample of bare transfers shows the transport's own cadence.
// The engine is stepped here by a loop of the benchmark's own; the same
// release is then installed by the built updater executable, whose own
// message loop steps it (hidden from the terminal), from its start to its
// exit, and its ratio to the pipeline is printed too.
// Needs the servers of scripts/test-servers.py, curl, bzip2, dd and bash.
//
//   python3 scripts/test-servers.py -- engine_install_bench
//       [packets 200] [bare transfer sample 20] [step interval ms 5]
//       [members per packet 4] [member KiB 320] [random]
//   "random" makes the members random bytes, which bzip2 cannot shrink.
//   UPDATER_BENCH_EXECUTABLE=<updater> runs that build instead of this one's.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/options.h"
#include "app/ui_texts.h"
#include "archive/scramble.h"
#include "bench_support.h"
#include "crypto/digest.h"
#include "engine/download.h"
#include "engine/game_files.h"
#include "engine/packet_install.h"
#include "engine/updater.h"
#include "formats/archive_reader.h"
#include "net/connection_registry.h"
#include "net/transfer.h"
#include "platform/cpu_time.h"
#include "support/engine_sinks.h"
#include "support/file_text.h"
#include "support/release_fixture.h"
#include "support/temp_dir.h"
#include "updater_settings.h"

using namespace engine;

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

using bench::Clock;
using bench::secondsBetween;
using bench::secondsSince;

// Written as game/updater.exe when no updater executable is known. The release publishes the
// SHA-256 of these same bytes, so the program file the engine finds matches the digest it is told.
const std::string kRunningUpdater = "updater build 1 (benchmark)";

// UPDATER_BENCH_EXECUTABLE names another build of the updater to run (one
// kept from before a change, say).
#if defined(UPDATER_EXECUTABLE)
const char* const kBuiltUpdater = UPDATER_EXECUTABLE;
#else
const char* const kBuiltUpdater = nullptr;
#endif
// The environment wins over the path built in. When neither exists this is null, and main then
// skips the executable run and its lines in the report.
const char* const kUpdaterExecutable = std::getenv("UPDATER_BENCH_EXECUTABLE") != nullptr
                                           ? std::getenv("UPDATER_BENCH_EXECUTABLE")
                                           : kBuiltUpdater;

// Defaults for the command line. main clamps packets and members to at least 1, because the report
// divides by packets, takes medians over the packets, and the layout code reads the first member
// of each archive.
struct Settings {
  int packets = 200;
  int bareSample = 20;
  // Pause between two engine steps. Zero is accepted and makes the loop step without a deliberate
  // pause.
  int stepMs = 5;
  int members = 4;
  std::size_t memberSize = 320 * 1024;
};

// Members of random bytes instead of 64 symbols (set once, from the command line).
bool randomMembers = false;

// Packet numbers count from 0 in the code and from 1 in the archive names: packet 0 is
// install_1.gar, stored as T0_install_1.gar, with its plain stream in T0_install_1.bz2. The stored
// name is also the key passed to scrambleBuffer, so changing it here changes how the bodies are
// descrambled.
std::string archiveName(int packet) { return "install_" + std::to_string(packet + 1) + ".gar"; }
std::string storedName(int packet) { return "T0_" + archiveName(packet); }
std::string streamName(int packet) { return "T0_install_" + std::to_string(packet + 1) + ".bz2"; }
std::string memberDirectory(int packet) {
  char text[32];
  // At least three digits, so packet 7 gives data/p007 and packet 1234 gives data/p1234. The
  // directory keeps the zero-based number, unlike the archive name.
  std::snprintf(text, sizeof text, "data/p%03d", packet);
  return text;
}
std::string memberName(int packet, int member) {
  return memberDirectory(packet) + "/m" + std::to_string(member) + ".dat";
}

// Game-data-like bytes: 64 symbols drawn at random, so bzip2 leaves about
// three quarters of the size.
std::string memberContent(int packet, int member, std::size_t size) {
  // The seed depends on the packet and member alone, so the checks can generate the expected bytes
  // again instead of keeping them. The + 1 keeps it from being zero, a state xorshift never
  // leaves. Seeds differ between packets for up to 64 members each: packet 1, member 0 uses 65,
  // which would also be the value of packet 0, member 64.
  std::uint64_t x = 0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(packet * 64 + member + 1);
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The top bits are taken. x >> 58 leaves 0 to 63, giving the characters 0x30 to 0x6F, six bits
    // of information in each eight-bit byte. The random case takes the top eight bits and so
    // covers the whole byte range.
    content[i] = static_cast<char>(randomMembers ? x >> 56 : 0x30 + (x >> 58));
  }
  return content;
}

// Regenerates the members on each call; main uses it both to publish a packet and to compute the
// digest expected of it.
std::vector<GameFile> packetFiles(const Settings& s, int packet) {
  std::vector<GameFile> files;
  for (int m = 0; m < s.members; ++m)
    files.push_back({memberName(packet, m), memberContent(packet, m, s.memberSize)});
  return files;
}

// Gives a mutable byte buffer, which the in-place descrambling needs.
std::vector<unsigned char> readBytes(const std::string& path) {
  const std::string text = readFileBytes(path);
  return std::vector<unsigned char>(text.begin(), text.end());
}

// Wall-clock and thread CPU seconds, summed over the intervals it timed.
struct Span {
  // start and stop may be called in pairs many times, and each pair adds to the totals. The CPU
  // part covers the calling thread, so time spent waiting for the disk shows up as wall time
  // without CPU time.
  double wall = 0, cpu = 0;
  Clock::time_point wallStart{};
  double cpuStart = 0;
  void start() {
    wallStart = Clock::now();
    cpuStart = platform::threadCpuSeconds();
  }
  void stop() {
    wall += secondsSince(wallStart);
    cpu += platform::threadCpuSeconds() - cpuStart;
  }
};

// The path is relative to the current directory, so main must be back in its work directory before
// calling this. seconds and cpu are filled in even when the script fails; the return value tells
// whether they mean anything.
bool runScript(const std::string& path, double& seconds, double* cpu = nullptr) {
  const std::string command = "bash " + path;
  const double cpuStart = platform::childrenCpuSeconds();
  const auto start = Clock::now();
  const int result = std::system(command.c_str());
  seconds = secondsSince(start);
  // Read after std::system has waited for the shell, since a child's CPU time is added to its
  // parent's account once the child has been waited for.
  if (cpu != nullptr) *cpu = platform::childrenCpuSeconds() - cpuStart;
  if (result != 0) std::fprintf(stderr, "script %s failed (%d)\n", path.c_str(), result);
  return result == 0;
}

// The pipeline's view of one packet: its plain bzip2 stream and its member layout.
struct StreamLayout {
  // Bytes of the decompressed stream that precede the first member, taken from that member's
  // offset.
  std::size_t directorySize = 0;
  // Name and size in stream order. The dd commands take their bytes from one pipe one after
  // another, so a different order would put the wrong content into the files.
  std::vector<std::pair<std::string, std::size_t>> members;
};

// One line per packet: curl the stream, decompress it, skip the directory and
// write each member to its file with dd.
std::string pipelineScript(const std::string& base, const std::vector<StreamLayout>& layouts, bool local,
                           const std::string& localDirectory) {
  std::ostringstream script;
  // With pipefail a failing curl or bzip2 fails its whole line even if the last dd succeeds, and
  // -e then ends the script. Without them a broken transfer could be timed as a good run.
  script << "set -eo pipefail\n";
  for (std::size_t p = 0; p < layouts.size(); ++p) {
    const int packet = static_cast<int>(p);
    // dd does not create directories, so the member directory has to exist before the line that
    // writes into it.
    script << "mkdir -p " << memberDirectory(packet) << "\n";
    if (local) {
      script << "cat " << localDirectory << "/" << streamName(packet);
    } else {
      script << "curl -s -f " << base << "/" << streamName(packet);
    }
    // The commands in braces share one standard input, and each dd must take exactly its own
    // bytes. count_bytes makes count a number of bytes instead of blocks, and fullblock refills a
    // block after a short read from the pipe. A 320 KiB member is thus read as five 64 KiB blocks,
    // and the next dd starts at the following byte.
    script << " | bzip2 -d | { dd bs=64K iflag=fullblock,count_bytes count=" << layouts[p].directorySize
           << " of=/dev/null status=none";
    for (const auto& [name, size] : layouts[p].members) {
      script << "; dd bs=64K iflag=fullblock,count_bytes count=" << size << " of=" << name << " status=none";
    }
    script << "; }\n";
  }
  return script.str();
}

// check, transferWait, installSteps and gaps cover separate stretches of the run, so the report
// can subtract them from total. insideSteps and transferPolls overlap those stretches and must not
// be added to them.
struct EngineRun {
  bool finished = false;
  double total = 0;            // construction to Finished
  double cpu = 0;              // CPU time of the process (caller and worker threads)
  double check = 0;            // until the download list is known
  double transferWait = 0;     // packet download started to the step that finds it done
  double installSteps = 0;     // the steps that install a packet (body copy, install, transfer end)
  double installStepsCpu = 0;  // the caller thread's CPU time in those steps
  double gaps = 0;             // end of an install step to the next download's start
  double insideSteps = 0;      // all time inside step()
  double transferPolls = 0;    // time inside steps that only polled a transfer
  long long steps = 0;
  // The three vectors get one entry each in the same step, when a packet is installed, so equal
  // indexes belong to the same packet.
  std::vector<double> perPacketWait;
  std::vector<double> perPacketInstall;
  std::vector<int> perPacketSteps;
};

// Drives the updater to its end and works out the phases from outside, by comparing state and
// packet count before and after each step. The caller must already be in the game directory, as
// the program path in the settings is relative.
EngineRun runEngine(const UpdaterSettings& settings, int stepMs) {
  EngineRun run;
  const double cpuStart = platform::processCpuSeconds();
  // Started before the updater is constructed, so the constructor's work counts in total and in
  // check.
  const auto start = Clock::now();
  Updater updater(settings);
  Clock::time_point downloadStart{};
  // The default value means that no packet has been installed yet. It is tested below so that the
  // first download adds no gap.
  Clock::time_point lastInstallEnd{};
  bool inDownload = false;
  bool checkDone = false;
  int stepsThisPacket = 0;
  for (;;) {
    // Taken before the step, since a rise of this count during the step is how an install is
    // recognised.
    const int doneBefore = updater.getPacketsDone();
    const UpdaterState before = updater.getState();
    const auto stepStart = Clock::now();
    const double cpuBefore = platform::threadCpuSeconds();
    const bool stop = updater.step();
    const double stepCpu = platform::threadCpuSeconds() - cpuBefore;
    const auto stepEnd = Clock::now();
    ++run.steps;
    run.insideSteps += secondsBetween(stepStart, stepEnd);
    const UpdaterState after = updater.getState();
    // The state is seen only between steps, so a single step may pass through CheckDone unseen.
    // Accepting the later states as well still ends the check phase, and checkDone keeps it from
    // being recorded twice.
    if (!checkDone && (after == UpdaterState::CheckDone || after == UpdaterState::PacketDownload ||
                       after == UpdaterState::Finished)) {
      checkDone = true;
      run.check = secondsBetween(start, stepEnd);
    }
    // Counted before the block below sets inDownload, so the step that starts a download is left
    // out and the one that installs the packet is included.
    if (inDownload) ++stepsThisPacket;
    // This step found the transfer complete and installed the packet. The wait runs up to the
    // start of the step and so includes the last sleep. For a download started at 100 ms and a
    // step from 140 to 155 ms, the wait is 40 ms and the install 15 ms.
    if (before == UpdaterState::PacketDownload && updater.getPacketsDone() > doneBefore) {
      const double wait = secondsBetween(downloadStart, stepStart);
      const double install = secondsBetween(stepStart, stepEnd);
      run.transferWait += wait;
      run.installSteps += install;
      run.installStepsCpu += stepCpu;
      run.perPacketWait.push_back(wait);
      run.perPacketInstall.push_back(install);
      run.perPacketSteps.push_back(stepsThisPacket);
      lastInstallEnd = stepEnd;
      // Cleared so that the next block can open a new download within the same step, when the
      // updater goes straight on to the next packet.
      inDownload = false;
    } else if (before == UpdaterState::PacketDownload && after == UpdaterState::PacketDownload) {
      // A step that began and ended in the download state without finishing a packet. This time
      // also lies within transferWait.
      run.transferPolls += secondsBetween(stepStart, stepEnd);
    }
    // Must come after the install block, which sets lastInstallEnd and clears inDownload. If one
    // step both installs a packet and starts the next download, both times are the same stepEnd
    // and the gap added is 0; steps spent in other states in between make it larger.
    if (after == UpdaterState::PacketDownload && !inDownload) {
      inDownload = true;
      stepsThisPacket = 0;
      downloadStart = stepEnd;
      if (lastInstallEnd != Clock::time_point{}) run.gaps += secondsBetween(lastInstallEnd, stepEnd);
    }
    // A true return from step ends the loop in whatever state the updater is, but the run counts
    // as finished in the Finished state alone.
    if (stop || after == UpdaterState::Finished || after == UpdaterState::Failed ||
        after == UpdaterState::Offline || after == UpdaterState::UpdaterSaved) {
      run.finished = after == UpdaterState::Finished;
      if (!run.finished) {
        const std::u16string& text = updater.getStatusText();
        std::fprintf(stderr, "engine stopped in state %d: %s\n", static_cast<int>(after),
                     std::string(text.begin(), text.end()).c_str());
      }
      break;
    }
    // Not reached after the last step. During a transfer this pause is part of the measured wait,
    // so a packet that arrives just after a poll is noticed up to about stepMs later.
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
  // Both totals are taken while the updater still exists; its destructor runs after them.
  run.total = secondsSince(start);
  run.cpu = platform::processCpuSeconds() - cpuStart;
  return run;
}

// The built updater in a directory of its own, as a player would start it,
// with /bin/true as the game. Its instance mutex lives in that directory
// (TMPDIR), apart from any other updater on this machine; the window is the
// terminal's, with nothing to type on. Timed to the moment it reports the
// update finished on standard output, and to its exit (which adds the
// shut-down, the pause before the game and the game's run).
struct ExecutableRun {
  bool finished = false;
  double untilFinished = 0;
  double total = 0;
  double cpu = 0;  // of the updater and the game
};

// Starts the given bytes as a program in the given directory and reads its output to the end. When
// popen fails, the result keeps finished at false.
ExecutableRun runExecutable(const fs::path& directory, const std::string& updaterBytes, int port,
                            const std::string& edition) {
  ExecutableRun run;
  fs::create_directories(directory);
  writeFileBytes((directory / "updater").string(), updaterBytes);
  // A file just written has no execute permission, so it is added for the owner.
  fs::permissions(directory / "updater", fs::perms::owner_all, fs::perm_options::add);
  // TMPDIR=$PWD is expanded after the cd, so it names the new directory. exec replaces the shell
  // with the updater, which makes the status from pclose the updater's own.
  const std::string command = "cd '" + directory.string() +
                              "' && TMPDIR=$PWD UPDATER_SERVER_PORT=" + std::to_string(port) +
                              " exec ./updater -language de -edition " + edition +
                              " -endowment W -execute /bin/true < /dev/null 2> err.txt";
  const double cpuStart = platform::childrenCpuSeconds();
  const auto start = Clock::now();
  std::FILE* output = popen(command.c_str(), "r");
  if (output == nullptr) return run;
  // The first character returns as soon as the first write arrives.
  std::string printed;
  // Reading on to the end of the output also keeps the program from blocking on a full pipe. The
  // time of the first character counts as the finish only because the output is checked below to
  // begin with the version hash line.
  for (int c; (c = std::fgetc(output)) != EOF;) {
    if (printed.empty()) run.untilFinished = secondsSince(start);
    printed += static_cast<char>(c);
  }
  // pclose waits for the program to exit, so the total time and the children's CPU time must be
  // read after it.
  const int result = pclose(output);
  run.total = secondsSince(start);
  run.cpu = platform::childrenCpuSeconds() - cpuStart;
  const std::string log = readFileBytes((directory / "updater.log").string());
  // The exit code is in bits 8 to 15 of the wait status, so a status of 0x0200 gives 2. The exit
  // code, the beginning of the output and the state line in the log must all agree, or the run is
  // rejected and its log printed.
  run.finished = ((result >> 8) & 0xFF) == 2 && printed.rfind("set versionhash ", 0) == 0 &&
                 log.find(" state 8\r\n") != std::string::npos;
  if (!run.finished) std::fprintf(stderr, "updater executable (status %d):\n%s\n", result, log.c_str());
  return run;
}

struct Pieces {
  // One span for each stage of an install, each summed over the packets, so the report can set
  // their sum beside wholeInstall.
  Span descramble, decompress, installedForm, digest, write;
  Span wholeInstall;  // installPacketBody on the same bodies, in a fresh directory
  std::size_t plainBytes = 0;
};

// Replays the installs without network or engine, first stage by stage and then through
// installPacketBody. Member names are relative, so it changes the current directory for each pass
// and restores it at the end.
Pieces timePieces(const std::vector<std::vector<unsigned char>>& bodies,
                  const std::vector<PacketContents>& expected, const fs::path& directory) {
  Pieces pieces;
  const fs::path previous = fs::current_path();
  fs::create_directories(directory / "pieces");
  fs::current_path(directory / "pieces");
  for (std::size_t p = 0; p < bodies.size(); ++p) {
    // The stages change the buffer in place, so they work on a copy; the second pass needs the
    // bodies as received. The copy is made outside the timed spans.
    std::vector<unsigned char> body = bodies[p];
    const std::string key = storedName(static_cast<int>(p));
    pieces.descramble.start();
    // The key must be the name the archive is stored under. This has to come first, since
    // readArchive reads the descrambled form.
    archive::scrambleBuffer(key, body.data(), body.size());
    pieces.descramble.stop();
    formats::PlainArchive archive;
    std::u16string error;
    pieces.decompress.start();
    if (!formats::readArchive(body.data(), body.size(), error, archive))
      std::fprintf(stderr, "bad archive\n");
    pieces.decompress.stop();
    pieces.plainBytes += archive.size;
    pieces.installedForm.start();
    // Changes the members in place, so the digest and write stages below work on the installed
    // form.
    for (const auto& member : archive.members)
      archive::toInstalledForm(member.name, archive.data(member), member.size);
    pieces.installedForm.stop();
    pieces.digest.start();
    crypto::DigestArea sum{};
    for (const auto& member : archive.members) {
      const crypto::DigestArea d = crypto::sha256OfBuffer(archive.data(member), member.size);
      // Combining the digests with XOR makes the result independent of the order of the members.
      // The value is not checked here; the published digest goes to installPacketBody in the
      // second pass.
      for (std::size_t b = 0; b < sum.size(); ++b) sum[b] ^= d[b];
    }
    pieces.digest.stop();
    pieces.write.start();
    for (const auto& member : archive.members) {
      if (!storeFileExactly(testing_support::appSinks(), member.name, archive.data(member), member.size))
        std::fprintf(stderr, "write failed\n");
    }
    pieces.write.stop();
  }
  // A separate directory, so the second pass does not find the files the first one wrote.
  fs::create_directories(directory / "whole");
  fs::current_path(directory / "whole");
  // Copied before the clock starts, because installPacketBody takes writable bodies and the
  // copying should not count as install work.
  std::vector<std::vector<unsigned char>> copies = bodies;
  pieces.wholeInstall.start();
  for (std::size_t p = 0; p < copies.size(); ++p) {
    std::u16string status;
    if (!installPacketBody(testing_support::appSinks(), copies[p].data(), copies[p].size(),
                           storedName(static_cast<int>(p)), expected[p], status))
      std::fprintf(stderr, "install failed: %s\n", std::string(status.begin(), status.end()).c_str());
  }
  pieces.wholeInstall.stop();
  fs::current_path(previous);
  return pieces;
}

struct BareTransfers {
  int count = 0;
  // Includes the wait for the next poll, at 1 ms intervals, after the transfer has ended.
  double fetch = 0;    // construction until step() reports the end
  double destroy = 0;  // the transfer's destructor
  double bytes = 0;
};

// Runs the transfers one after another, so the figures describe single fetches with no overlap and
// no install work between them.
BareTransfers timeBareTransfers(int port, const std::vector<std::string>& paths) {
  BareTransfers bare;
  for (const std::string& path : paths) {
    const auto start = Clock::now();
    // Held by a pointer so that the destructor runs at the reset below, where it is timed apart
    // from the fetch.
    auto transfer = std::make_unique<net::Transfer>("127.0.0.1", port, path, "", "", 0);
    while (!transfer->step()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bare.fetch += secondsSince(start);
    if (transfer->getStatusCode() != 200)
      std::fprintf(stderr, "bare transfer %s: status %d\n", path.c_str(), transfer->getStatusCode());
    // Read before the reset, which destroys the transfer. A status other than 200 is reported, but
    // the transfer still counts in the sums.
    bare.bytes += static_cast<double>(transfer->getContentLength());
    const auto end = Clock::now();
    transfer.reset();
    bare.destroy += secondsSince(end);
    ++bare.count;
  }
  return bare;
}

// Compares each member with freshly generated content and stops at the first difference. It runs
// after the timed script, so its cost is in no measurement.
bool verifyPipelineOutput(const Settings& s, const fs::path& directory) {
  for (int p = 0; p < s.packets; ++p) {
    for (int m = 0; m < s.members; ++m) {
      if (readFileBytes((directory / memberName(p, m)).string()) != memberContent(p, m, s.memberSize)) {
        std::fprintf(stderr, "pipeline output differs: %s\n", memberName(p, m).c_str());
        return false;
      }
    }
  }
  return true;
}

// The last column is the share of total, or 0 when total is not positive. For example, 3 s over
// 200 packets with a total of 12 s prints 15.0 ms/packet and 25.0 %.
void printLine(const char* label, double seconds, double total, int packets) {
  std::printf("  %-44s %8.2f s  %7.1f ms/packet  %5.1f %%\n", label, seconds, 1000.0 * seconds / packets,
              total > 0 ? 100.0 * seconds / total : 0.0);
}

// As printLine, with the CPU time per packet added. The percentage is based on wall time.
void printSpan(const char* label, const Span& span, double total, int packets) {
  std::printf("  %-44s %8.2f s  %7.1f ms/packet  %5.1f %%   CPU %7.1f ms/packet\n", label, span.wall,
              1000.0 * span.wall / packets, total > 0 ? 100.0 * span.wall / total : 0.0,
              1000.0 * span.cpu / packets);
}

}  // namespace

int main(int argc, char** argv) {
  const auto servers = bench::loopbackServers();
  // Status 2 means the servers are not there; failures later in the run return 1.
  if (!servers) return 2;
  Settings s;
  // atoi gives 0 for text that is not a number, so such an argument becomes 1 here, not the
  // default.
  if (argc > 1) s.packets = std::max(1, std::atoi(argv[1]));
  if (argc > 2) s.bareSample = std::max(0, std::atoi(argv[2]));
  if (argc > 3) s.stepMs = std::max(0, std::atoi(argv[3]));
  if (argc > 4) s.members = std::max(1, std::atoi(argv[4]));
  if (argc > 5) s.memberSize = std::size_t(std::max(1, std::atoi(argv[5]))) * 1024;
  randomMembers = argc > 6 && std::string(argv[6]) == "random";
  // Done after both values are known, since the sample takes the first packets by index and must
  // not go past the last one.
  s.bareSample = std::min(s.bareSample, s.packets);
  const int port = servers->httpPort;
  const std::string www = servers->www;
  // curl takes a proxy from http_proxy, and the scripts inherit this environment. A proxy would
  // put another hop into the loopback transfers.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");

  // From here on the scripts and output directories use paths relative to this temporary
  // directory, so each later change of directory has to be undone before the next script runs.
  ScopedTempCwd work;
  net::startup();
  app::resetUiTexts();

  // ---- publish the release ----
  std::printf("publishing %d packets of %d x %zu KiB...\n", s.packets, s.members, s.memberSize / 1024);
  std::fflush(stdout);
  // Part of the clock goes into the name, which makes it unlikely that a run meets the published
  // files of an earlier one.
  const std::string area =
      "ebench" + std::to_string(bench::Clock::now().time_since_epoch().count() % 1000000007);
  ReleasePublisher pub(www, port, area);
  // The engine's run and the executable's compare the same digest: the
  // executable's own when there is one.
  const std::string runningUpdater =
      kUpdaterExecutable != nullptr ? readFileBytes(kUpdaterExecutable) : kRunningUpdater;
  // An empty result is treated as an unreadable executable, before anything is published with its
  // digest.
  if (runningUpdater.empty()) {
    std::fprintf(stderr, "cannot read %s\n", kUpdaterExecutable);
    return 1;
  }
  // Computed from the same bytes that are later written as game/updater.exe and started by
  // runExecutable.
  pub.updaterDigest =
      crypto::digestToHex(crypto::sha256OfBuffer(runningUpdater.data(), runningUpdater.size()));
  pub.updaterUrl = pub.url("updater.exe");
  auto t = bench::Clock::now();
  {
    // The release begins with a patch.gar without members. It is not among the s.packets packets
    // the report divides by, and the check after the engine run expects exactly that number of
    // installs.
    std::vector<TestPacket> packets = {{"patch.gar", {}}};
    for (int p = 0; p < s.packets; ++p) packets.push_back({archiveName(p), packetFiles(s, p)});
    fs::create_directories("publish");
    fs::current_path("publish");
    pub.publishVersion(0, "", packets);
    fs::current_path(work.path());
  }
  std::printf("published in %.1f s\n", secondsSince(t));

  // The bodies as the engine receives them, what the version file says of
  // them, and the plain bzip2 streams the pipeline fetches.
  std::vector<std::vector<unsigned char>> bodies;
  std::vector<PacketContents> expected;
  std::vector<StreamLayout> layouts;
  double storedBytes = 0, streamBytes = 0;
  for (int p = 0; p < s.packets; ++p) {
    bodies.push_back(readBytes(pub.filePath(storedName(p))));
    storedBytes += double(bodies.back().size());
    PacketContents contents;
    // The names follow the member order, and the digest is computed over the same generated files,
    // so expected[p] describes bodies[p].
    for (int m = 0; m < s.members; ++m) contents.files.push_back(memberName(p, m));
    contents.digest = packetDigestOf(packetFiles(s, p));
    expected.push_back(contents);
    std::vector<unsigned char> plain = bodies.back();
    // Descrambles a copy, since bodies must keep the stored form for the install timing.
    archive::scrambleBuffer(storedName(p), plain.data(), plain.size());
    // The bzip2 stream begins after the first four bytes of the descrambled archive. They are
    // dropped from the file the pipeline fetches, while readArchive below is given the buffer with
    // them.
    writeFileBytes(pub.filePath(streamName(p)), std::string(plain.begin() + 4, plain.end()));
    streamBytes += double(plain.size() - 4);
    formats::PlainArchive archive;
    std::u16string error;
    if (!formats::readArchive(plain.data(), plain.size(), error, archive)) {
      std::fprintf(stderr, "cannot read back %s\n", storedName(p).c_str());
      return 1;
    }
    StreamLayout layout;
    // Safe to read the first member because members is at least 1. The size found here is what the
    // first dd of each line throws away.
    layout.directorySize = archive.members.front().offset;
    for (const auto& member : archive.members) layout.members.push_back({member.name, member.size});
    layouts.push_back(layout);
  }
  std::printf(
      "stored archives: %.1f MiB (%.3f MiB per packet), bzip2 streams %.1f MiB, plain members %.1f MiB\n",
      storedBytes / 1048576, storedBytes / 1048576 / s.packets, streamBytes / 1048576,
      double(s.packets) * s.members * double(s.memberSize) / 1048576);

  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/" + area;
  {
    // Fetches both forms of each packet once, so that neither side of the comparison pays for a
    // first read from disk. The braces close the stream, which writes the script out before bash
    // is asked to run it.
    std::ofstream script("warm.sh");
    script << "set -eo pipefail\n";
    for (int p = 0; p < s.packets; ++p) {
      // curl pairs each -o with one URL, so the option is given once for each of the two
      // downloads.
      script << "curl -s -f -o /dev/null " << base << "/" << storedName(p) << " -o /dev/null " << base << "/"
             << streamName(p) << "\n";
    }
  }
  {
    // One curl process per packet, as in the pipeline, so the result shows the share of process
    // starts and transfers in it.
    std::ofstream script("curl_only.sh");
    script << "set -eo pipefail\n";
    for (int p = 0; p < s.packets; ++p)
      script << "curl -s -f -o /dev/null " << base << "/" << streamName(p) << "\n";
  }
  {
    std::ofstream script("pipeline.sh");
    script << "cd pipeline\n" << pipelineScript(base, layouts, false, "");
  }
  {
    // The leanest peer: one curl for every stream, then one bzip2 -d over them.
    std::ofstream script("batch.sh");
    script << "set -eo pipefail\nrm -rf batch && mkdir batch && cd batch\ncurl -s -f";
    for (int p = 0; p < s.packets; ++p)
      script << " -o " << streamName(p) << " " << base << "/" << streamName(p);
    // Leaves one decompressed file per packet. It does not split out the members, so this script
    // does less work than the pipeline.
    script << "\nbzip2 -d *.bz2\n";
  }
  {
    std::ofstream script("pipeline_local.sh");
    // The same commands with cat reading the streams from the server's own directory, which takes
    // curl and the network out of the time.
    script << "cd pipeline_local\n" << pipelineScript(base, layouts, true, www + "/" + area);
  }
  double seconds = 0;
  if (!runScript("warm.sh", seconds)) return 1;

  // ---- the pipeline, before and after the engine ----
  fs::create_directories("pipeline");
  // One run before the engine and one after it, so that a slow change in the machine's speed
  // affects the mean of the two less than it would a single run.
  double pipelineFirst = 0, pipelineSecond = 0, pipelineCpuFirst = 0, pipelineCpuSecond = 0;
  if (!runScript("pipeline.sh", pipelineFirst, &pipelineCpuFirst)) return 1;
  if (!verifyPipelineOutput(s, work.path() / "pipeline")) return 1;
  // The second run then creates its files anew like the first, and its check cannot pass on output
  // left over from the first.
  fs::remove_all("pipeline");
  fs::create_directories("pipeline");
  std::printf("pipeline: %.2f s\n", pipelineFirst);
  std::fflush(stdout);

  // ---- the engine ----
  fs::create_directories("game");
  // The updater installs relative to the current directory, so this must be set before its program
  // file is written and the run starts.
  fs::current_path("game");
  UpdaterSettings settings;
  settings.host = "127.0.0.1";
  settings.port = port;
  settings.versionPath = pub.versionPath();
  settings.programPath = "updater.exe";
  settings.publicKey = settings::publicKey;
  settings.fullUpdateMode = true;
  settings.forName = pub.forName;
  settings.sinks = testing_support::appSinks();
  writeFileBytes("updater.exe", runningUpdater);
  const EngineRun engine = runEngine(settings, s.stepMs);
  fs::current_path(work.path());
  net::releaseSharedConnection();
  // Requires the full number of installs as well as the final state, so the per-packet figures are
  // never those of a partial run. It also guarantees that the medians below have values to read.
  if (!engine.finished || static_cast<int>(engine.perPacketWait.size()) != s.packets) {
    std::fprintf(stderr, "engine run did not install all packets (%zu)\n", engine.perPacketWait.size());
    return 1;
  }
  // Checks the first member of a sample of packets. 200 packets give a stride of 25 and so packets
  // 0, 25 and on to 175; with fewer than 16 the stride is 1 and each packet is checked.
  for (int p = 0; p < s.packets; p += std::max(1, s.packets / 8)) {
    fs::current_path(work.path() / "game");
    // readGameFile is used because the installed files are in scrambled form; the pipeline's files
    // are plain and are compared byte for byte.
    const bool same = readGameFile(memberName(p, 0)) == memberContent(p, 0, s.memberSize);
    fs::current_path(work.path());
    if (!same) {
      std::fprintf(stderr, "engine output differs: %s\n", memberName(p, 0).c_str());
      return 1;
    }
  }
  std::printf("engine: %.2f s\n", engine.total);
  std::fflush(stdout);

  ExecutableRun executable;
  if (kUpdaterExecutable != nullptr) {
    // Cuts the fixed prefix off by its length, then keeps what stands before the next dot. A path
    // of the prefix followed by 12.x would give 12. The publisher's path must therefore begin with
    // exactly this prefix.
    const std::string edition = pub.versionPath().substr(std::string("/qm24/versions/version.").size());
    executable =
        runExecutable(work.path() / "executable", runningUpdater, port, edition.substr(0, edition.find('.')));
    if (!executable.finished) return 1;
    fs::current_path(work.path() / "executable");
    for (int p = 0; p < s.packets; p += std::max(1, s.packets / 8)) {
      if (readGameFile(memberName(p, 0)) != memberContent(p, 0, s.memberSize)) {
        std::fprintf(stderr, "executable output differs: %s\n", memberName(p, 0).c_str());
        return 1;
      }
    }
    fs::current_path(work.path());
    std::printf("executable: %.2f s (%.2f s to its exit)\n", executable.untilFinished, executable.total);
    std::fflush(stdout);
  }

  if (!runScript("pipeline.sh", pipelineSecond, &pipelineCpuSecond)) return 1;
  if (!verifyPipelineOutput(s, work.path() / "pipeline")) return 1;
  double batch = 0;
  if (!runScript("batch.sh", batch)) return 1;
  fs::remove_all("batch");

  // ---- the pipeline's parts ----
  double curlOnly = 0, localPipeline = 0, curlOnlyCpu = 0, localPipelineCpu = 0;
  if (!runScript("curl_only.sh", curlOnly, &curlOnlyCpu)) return 1;
  fs::create_directories("pipeline_local");
  if (!runScript("pipeline_local.sh", localPipeline, &localPipelineCpu)) return 1;

  // ---- the engine's parts ----
  const Pieces pieces = timePieces(bodies, expected, work.path());
  std::vector<std::string> barePaths;
  for (int p = 0; p < s.bareSample; ++p) barePaths.push_back("/" + area + "/" + storedName(p));
  const BareTransfers bare = timeBareTransfers(port, barePaths);
  net::releaseSharedConnection();

  // ---- report ----
  const int n = s.packets;
  // The ratios use this mean; the figures in brackets use the faster run, which is the stricter
  // comparison for the engine.
  const double pipeline = (pipelineFirst + pipelineSecond) / 2;
  std::printf("\n== %d packets, %.3f MiB stored each, %d members of %zu KiB; engine stepped every %d ms ==\n",
              n, storedBytes / 1048576 / n, s.members, s.memberSize / 1024, s.stepMs);
  std::printf("engine run                 %8.2f s  (%.1f ms/packet, %.1f MiB/s stored)\n", engine.total,
              1000 * engine.total / n, storedBytes / 1048576 / engine.total);
  std::printf("pipeline (curl|bzip2|dd)   %8.2f s  (runs %.2f and %.2f; %.1f ms/packet)\n", pipeline,
              pipelineFirst, pipelineSecond, 1000 * pipeline / n);
  std::printf("ratio engine / pipeline    %8.2f  (against the faster pipeline run %.2f)\n",
              engine.total / pipeline, engine.total / std::min(pipelineFirst, pipelineSecond));
  const double pipelineCpu = (pipelineCpuFirst + pipelineCpuSecond) / 2;
  std::printf("CPU seconds (user+sys): engine process %.2f, pipeline processes %.2f (ratio %.2f)\n",
              engine.cpu, pipelineCpu, pipelineCpu > 0 ? engine.cpu / pipelineCpu : 0.0);
  if (kUpdaterExecutable != nullptr) {
    std::printf(
        "updater executable run     %8.2f s  (%.1f ms/packet; its own message loop, start to "
        "\"set versionhash\"; %.2f s to its exit)\n",
        executable.untilFinished, 1000 * executable.untilFinished / n, executable.total);
    std::printf(
        "ratio executable / pipeline %7.2f  (against the faster pipeline run %.2f; to its exit %.2f); "
        "CPU %.2f s\n",
        executable.untilFinished / pipeline,
        executable.untilFinished / std::min(pipelineFirst, pipelineSecond), executable.total / pipeline,
        executable.cpu);
    std::printf("ratio executable / curl + bzip2 -d (one process each) %.2f (%.2f s; to its exit %.2f)\n",
                executable.untilFinished / batch, batch, executable.total / batch);
  }

  std::printf("\nengine run, by phase (wall clock):\n");
  printLine("version file and decision", engine.check, engine.total, n);
  printLine("download start -> transfer seen done", engine.transferWait, engine.total, n);
  printLine("install steps (copy, install, transfer end)", engine.installSteps, engine.total, n);
  std::printf("    of which CPU on the stepping thread: %.2f s (%.1f ms/packet)\n", engine.installStepsCpu,
              1000 * engine.installStepsCpu / n);
  printLine("install step -> next download start", engine.gaps, engine.total, n);
  // What none of the four phases claimed, such as steps after the last install.
  const double rest = engine.total - engine.check - engine.transferWait - engine.installSteps - engine.gaps;
  printLine("rest (last step, teardown)", rest, engine.total, n);
  std::printf("  time inside step(): %.2f s of which transfer polls %.2f s; %lld steps\n", engine.insideSteps,
              engine.transferPolls, engine.steps);
  std::vector<double> waits = engine.perPacketWait;
  // Sorts a copy. The median is the element at size / 2, which for 200 packets is index 100, the
  // upper of the two middle values.
  std::sort(waits.begin(), waits.end());
  std::vector<double> installs = engine.perPacketInstall;
  std::sort(installs.begin(), installs.end());
  double stepsPerPacket = 0;
  for (int steps : engine.perPacketSteps) stepsPerPacket += steps;
  std::printf(
      "  per packet: transfer wait median %.0f ms (min %.0f, max %.0f), install step median %.0f ms "
      "(min %.0f, max %.0f), %.1f steps\n",
      1000 * waits[waits.size() / 2], 1000 * waits.front(), 1000 * waits.back(),
      1000 * installs[installs.size() / 2], 1000 * installs.front(), 1000 * installs.back(),
      stepsPerPacket / n);

  std::printf("\ninstall work on in-memory bodies (the same %d packets, %.1f MiB plain):\n", n,
              double(pieces.plainBytes) / 1048576);
  // Adds up the separately timed stages. Comparing it with the whole installPacketBody line shows
  // how much of that call the stages account for.
  Span sum;
  for (const Span* part :
       {&pieces.descramble, &pieces.decompress, &pieces.installedForm, &pieces.digest, &pieces.write}) {
    sum.wall += part->wall;
    sum.cpu += part->cpu;
  }
  printSpan("descramble the body", pieces.descramble, engine.total, n);
  printSpan("decompress (libbz2) and read the directory", pieces.decompress, engine.total, n);
  printSpan("members to installed form (scramble)", pieces.installedForm, engine.total, n);
  printSpan("SHA-256 of the members", pieces.digest, engine.total, n);
  printSpan("write members (temporary file, rename)", pieces.write, engine.total, n);
  printSpan("sum of the parts", sum, engine.total, n);
  printSpan("installPacketBody, whole", pieces.wholeInstall, engine.total, n);
  // An estimate of what an install step costs beyond installPacketBody. The two come from
  // different runs, so a small negative value is possible.
  printLine("install steps minus installPacketBody", engine.installSteps - pieces.wholeInstall.wall,
            engine.total, n);

  // The sample may be 0, which would otherwise divide by zero.
  if (bare.count > 0) {
    std::printf("\nbare Transfer, polled every 1 ms (first %d packets):\n", bare.count);
    std::printf("  fetch %.0f ms/packet, destructor %.0f ms/packet, %.3f MiB/packet\n",
                1000 * bare.fetch / bare.count, 1000 * bare.destroy / bare.count,
                bare.bytes / 1048576 / bare.count);
  }
  std::printf("\npipeline parts:\n");
  // The percentages in this part are of the mean pipeline time, not of the engine's.
  printLine("curl only (to /dev/null)", curlOnly, pipeline, n);
  printLine("cat | bzip2 -d | dd, no network", localPipeline, pipeline, n);
  std::printf("  CPU seconds: curl only %.2f, no-network pipeline %.2f\n", curlOnlyCpu, localPipelineCpu);
  // Subtracts the in-memory install time from the engine's total, treating what is left as
  // waiting. It combines two separate measurements, so it is an estimate.
  std::printf("\nmodel: engine - install work = %.2f s of waiting (%.0f ms/packet)\n",
              engine.total - pieces.wholeInstall.wall, 1000 * (engine.total - pieces.wholeInstall.wall) / n);

  net::shutdown();
  return 0;
}
