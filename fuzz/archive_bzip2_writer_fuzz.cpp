// The block-parallel bzip2 writer against libbz2's single-threaded stream.
// Fuzz data: byte 0 picks the block size (1 or 2), the threads (1..3) and
// whether the stream is the one of BZ_RUN then BZ_FINISH; the rest are pairs
// (byte, n): n with its top bit set makes a run of 1..128 of the byte, else
// (n + 1) * 64 bytes counting up from it (no two neighbours equal), so that
// inputs of a few KiB reach several blocks and put runs of every length at
// the cuts. With bit 4 of byte 0 set, the input is also cut into pieces (a
// pair whose byte is odd ends one), each compressed to its blocks alone and
// spliced into one stream, which must decode to the whole input; each piece's
// blocks make a stream as long as libbz2's for the piece.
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
  std::vector<std::size_t> cuts;  // piece ends
  for (std::size_t i = 1; i + 1 < size && plain.size() < kMaxPlain; i += 2) {
    const unsigned char c = data[i], n = data[i + 1];
    if ((c & 1) != 0 && (data[0] & 0x10) != 0) cuts.push_back(plain.size());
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
  if ((data[0] & 0x10) == 0) return 0;

  cuts.push_back(plain.size());
  std::vector<unsigned char> spliced;
  archive::Bzip2Splicer splicer(spliced, blockSize);
  std::size_t start = 0;
  for (std::size_t end : cuts) {
    const std::vector<unsigned char> piece(plain.begin() + std::ptrdiff_t(start),
                                           plain.begin() + std::ptrdiff_t(end));
    archive::Bzip2Blocks blocks;
    check(archive::bzip2CompressBlocks(piece.data(), piece.size(), blocks, options) == BZ_OK);
    check(blocks.plainSize == piece.size());
    check(blocks.streamSize() == libbz2(piece, blockSize, runThenFinish).size());
    splicer.add(blocks);
    start = end;
  }
  splicer.finish();
  std::vector<unsigned char> decoded(plain.size() + 1);
  unsigned int produced = static_cast<unsigned int>(decoded.size());
  check(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(decoded.data()), &produced,
                                   reinterpret_cast<char*>(spliced.data()),
                                   static_cast<unsigned int>(spliced.size()), 0, 0) == BZ_OK);
  decoded.resize(produced);
  check(decoded == plain);
  return 0;
}
