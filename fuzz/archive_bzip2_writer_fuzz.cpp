// The block-parallel bzip2 writer against libbz2's single-threaded stream.
// Fuzz data: byte 0 picks the block size (1 or 2), the threads (1..3) and
// whether the stream is the one of BZ_RUN then BZ_FINISH; the rest are pairs
// (byte, n): n with its top bit set makes a run of 1..128 of the byte, else
// (n + 1) * 64 bytes counting up from it (no two neighbours equal), so that
// inputs of a few KiB reach several blocks and put runs of every length at
// the cuts.
#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/bzip2_writer.h"

namespace {

constexpr std::size_t kMaxPlain = std::size_t(1) << 21;

void check(bool condition) {
  if (!condition) std::abort();
}

std::vector<unsigned char> libbz2(std::vector<unsigned char> plain, int blockSize, bool runThenFinish) {
  std::vector<unsigned char> out(plain.size() + plain.size() / 100 + 600);
  bz_stream stream{};
  check(BZ2_bzCompressInit(&stream, blockSize, 0, 30) == BZ_OK);
  stream.next_in = reinterpret_cast<char*>(plain.data());
  stream.avail_in = static_cast<unsigned int>(plain.size());
  stream.next_out = reinterpret_cast<char*>(out.data());
  stream.avail_out = static_cast<unsigned int>(out.size());
  while (runThenFinish && stream.avail_in > 0) check(BZ2_bzCompress(&stream, BZ_RUN) == BZ_RUN_OK);
  int result = BZ_FINISH_OK;
  while (result == BZ_FINISH_OK) result = BZ2_bzCompress(&stream, BZ_FINISH);
  check(result == BZ_STREAM_END);
  out.resize(stream.total_out_lo32);
  BZ2_bzCompressEnd(&stream);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const int blockSize = 1 + (data[0] & 1);
  const unsigned threads = 1u + (data[0] >> 1 & 3u) % 3u;
  const bool runThenFinish = (data[0] & 8) != 0;
  std::vector<unsigned char> plain;
  for (std::size_t i = 1; i + 1 < size && plain.size() < kMaxPlain; i += 2) {
    const unsigned char c = data[i], n = data[i + 1];
    if ((n & 0x80) != 0) {
      plain.insert(plain.end(), std::size_t(n & 0x7f) + 1, c);
    } else {
      for (std::size_t k = 0; k < (std::size_t(n) + 1) * 64; ++k)
        plain.push_back(static_cast<unsigned char>(c + k));
    }
  }
  archive::Bzip2Writer::Options options;
  options.blockSize = blockSize;
  options.threads = threads;
  options.lastRunAloneWhenFull = runThenFinish;
  std::vector<unsigned char> ours;
  check(archive::bzip2Compress(plain.data(), plain.size(), ours, options) == BZ_OK);
  check(ours == libbz2(plain, blockSize, runThenFinish));
  return 0;
}
