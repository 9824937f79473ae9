#include "crypto/file_digests.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "crypto/sha256.h"
#include "platform/files.h"

namespace crypto {
namespace {

constexpr std::int64_t kParallelMinimumBytes = 1 << 20;

// Reads the file unbuffered, one system read per piece straight into the
// thread's buffer, and digests it.
FileSha256 digestFile(const char* path, unsigned char* buffer, std::size_t size) {
  FileSha256 result;
  std::FILE* file = platform::openFile(path, "rb");
  if (file == nullptr) return result;
  std::setvbuf(file, nullptr, _IONBF, 0);
  Sha256 sha;
  result.read = FileRead::Complete;
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, size, file);
    if (std::ferror(file)) {
      result.read = FileRead::Failed;
      break;
    }
    if (got != 0) sha.update(buffer, got);
    if (got < size) break;
  }
  std::fclose(file);
  if (result.read == FileRead::Complete) sha.finish(result.digest.data());
  return result;
}

}  // namespace

std::vector<FileSha256> sha256OfFiles(const std::vector<std::string>& paths, unsigned threads,
                                      std::size_t readSize) {
  std::vector<FileSha256> results(paths.size());
  if (paths.empty()) return results;
  if (readSize == 0) readSize = 256 * 1024;
  // Largest first, so that a large file found last does not leave one thread
  // working alone at the end.
  std::vector<std::size_t> order(paths.size());
  std::vector<std::int64_t> sizes(paths.size());
  std::int64_t total = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    order[i] = i;
    sizes[i] = platform::fileSize(paths[i].c_str());
    if (sizes[i] > 0) total += sizes[i];
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });

  std::atomic<std::size_t> next{0};
  const auto work = [&paths, &results, &order, &next, readSize] {
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[readSize]);
    for (std::size_t k = next.fetch_add(1, std::memory_order_relaxed); k < order.size();
         k = next.fetch_add(1, std::memory_order_relaxed)) {
      const std::size_t i = order[k];
      results[i] = digestFile(paths[i].c_str(), buffer.get(), readSize);
    }
  };

  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  // A few small files are done sooner than a thread is started.
  if (total < kParallelMinimumBytes) threads = 1;
  threads = std::min(
      {threads, kMaxDigestThreads, static_cast<unsigned>(std::min<std::size_t>(paths.size(), 1u << 16))});
  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads already running and this one share the rest
    }
  }
  work();
  for (std::thread& worker : workers) worker.join();
  return results;
}

}  // namespace crypto
