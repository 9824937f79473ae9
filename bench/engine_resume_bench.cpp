// A packet download cut at 90 % and resumed, through the engine's HTTP
// transport into its part file (engine/download.h), from nginx on loopback:
// prints the body bytes of each request, the response total the transport
// logged for the resume, and the times. The resume must fetch at most the
// missing part plus one piece. Needs the servers of scripts/test-servers.py.
//
//   python3 scripts/test-servers.py -- engine_resume_bench [MiB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "crypto/digest.h"
#include "engine/download.h"
#include "engine/http_transport.h"
#include "net/connection_registry.h"
#include "net/transfer.h"

namespace {

using bench::Clock;
using bench::secondsSince;

void writeFile(const std::string& path, std::size_t size) {
  std::vector<char> block(1 << 20);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t done = 0, index = 0; done < size; ++index) {
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 13 + index * 71) & 0xff);
    const std::size_t n = std::min(block.size(), size - done);
    out.write(block.data(), static_cast<std::streamsize>(n));
    done += n;
  }
}

// The part file's writer, cut off (as a lost connection would) once it holds `cutAt` bytes.
class CutWriter final : public engine::BodyWriter {
 public:
  CutWriter(std::shared_ptr<engine::PartFile> part, std::int64_t cutAt)
      : part_(std::move(part)), cutAt_(cutAt) {}
  bool begin(int statusCode, const engine::ByteRange& range) override {
    return part_->begin(statusCode, range);
  }
  bool write(const char* data, std::size_t size) override {
    if (part_->length() >= cutAt_) return false;
    taken_ += static_cast<std::int64_t>(size);
    return part_->write(data, size);
  }
  std::int64_t taken() const { return taken_; }

 private:
  std::shared_ptr<engine::PartFile> part_;
  std::int64_t cutAt_;
  std::int64_t taken_ = 0;
};

// One download through the engine's transport until it is finished.
void download(int port, const std::string& path, std::shared_ptr<engine::BodyWriter> writer,
              std::int64_t from) {
  engine::DownloadRequest request;
  request.host = "127.0.0.1";
  request.port = port;
  request.path = path;
  request.bodyWriter = std::move(writer);
  request.resumeFrom = from;
  std::unique_ptr<engine::Download> d = engine::httpTransport()->get(request);
  while (!d->step()) {
    if (!d->canStepNow()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  const auto servers = bench::loopbackServers();
  if (!servers) return 1;
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const auto size = static_cast<std::int64_t>(mib << 20);
  const std::string name = "bench-resume.bin";
  writeFile(servers->www + "/" + name, static_cast<std::size_t>(size));
  const std::string token = crypto::digestToHex(crypto::sha256OfFile((servers->www + "/" + name).c_str()));
  net::startup();  // and logNet.txt in the working directory
  const std::string partPath = engine::partFileName(token);

  auto first = std::make_shared<engine::PartFile>(partPath, size);
  first->open(0);
  auto cut = std::make_shared<CutWriter>(first, size / 10 * 9);
  Clock::time_point start = Clock::now();
  download(servers->httpPort, "/" + name, cut, 0);
  first->close();
  const double firstSeconds = secondsSince(start);
  const std::int64_t kept = first->length();
  net::releaseSharedConnection();

  auto second = std::make_shared<engine::PartFile>(partPath, size);
  start = Clock::now();
  second->open(kept);  // the kept part through the digest first
  const double rehashSeconds = secondsSince(start);
  auto counted = std::make_shared<CutWriter>(second, size + 1);
  download(servers->httpPort, "/" + name, counted, kept);
  second->close();
  const double resumeSeconds = secondsSince(start);
  net::releaseSharedConnection();
  net::shutdown();

  // The response of the resume as the transport counted it, header included.
  long long wire = -1;
  const std::string log = readText("logNet.txt");
  const std::regex total("\\(received total: ([0-9]+)\\+1\\)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), total); it != std::sregex_iterator(); ++it)
    wire = std::stoll((*it)[1]);
  const bool whole = second->resumed() && second->length() == size && second->sha256Hex() == token;
  const std::int64_t missing = size - kept;
  std::printf(
      "packet %zu MiB cut at %lld bytes (%.1f %%) after %.2f s; resume: %lld body bytes (missing %lld, one "
      "piece %d), %lld bytes on the wire with the header, %.2f s (of which %.2f s digesting the kept part); "
      "joined file %s\n",
      mib, static_cast<long long>(kept), 100.0 * static_cast<double>(kept) / static_cast<double>(size),
      firstSeconds, static_cast<long long>(counted->taken()), static_cast<long long>(missing), 1 << 20, wire,
      resumeSeconds, rehashSeconds, whole ? "is the archive" : "DIFFERS");
  std::remove(partPath.c_str());
  std::remove((servers->www + "/" + name).c_str());
  const bool bounded = counted->taken() <= missing + (1 << 20) && wire <= missing + (1 << 20);
  return whole && bounded ? 0 : 1;
}
