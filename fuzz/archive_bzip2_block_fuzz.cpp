// The decode of one bzip2 block without libbz2, on any bits, against libbz2.
// Fuzz data: byte 0 picks the level (1 + byte % 9), byte 1 the count of bits
// (byte % 8) dropped from the end of the rest, which is the block after its
// magic and CRC (the randomised bit first). The block's CRC is set to the CRC
// of what libbz2 decodes from it, so that a block libbz2 reads whole passes
// both checks. Checks: no crash; a block decoded here is one libbz2 decodes
// to the same bytes (or, kept beyond, to as many bytes).
#include <bzlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/bzip2_block.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

class BitOut {
 public:
  void put(std::uint64_t value, int bits) {
    for (int b = bits - 1; b >= 0; --b) {
      if (count_ % 8 == 0) bytes.push_back(0);
      if ((value >> b & 1) != 0) bytes.back() |= static_cast<unsigned char>(0x80 >> (count_ % 8));
      ++count_;
    }
  }
  std::uint64_t count() const { return count_; }
  std::vector<unsigned char> bytes;

 private:
  std::uint64_t count_ = 0;
};

// The stream of one block: header, block (magic, CRC, bits), end magic and
// the stream CRC; the block's bits begin at bit 32 and end at `end`.
std::vector<unsigned char> oneBlockStream(int level, std::uint32_t crc, const std::uint8_t* bits,
                                          std::uint64_t count, std::uint64_t& end) {
  BitOut out;
  out.put(0x425a68, 24);
  out.put(static_cast<std::uint64_t>('0' + level), 8);
  out.put(0x314159265359ull, 48);
  out.put(crc, 32);
  for (std::uint64_t b = 0; b < count; ++b) out.put(bits[b / 8] >> (7 - b % 8) & 1, 1);
  end = out.count();
  out.put(0x177245385090ull, 48);
  out.put(crc, 32);
  return out.bytes;
}

// libbz2's decode of the stream: its result and bytes.
int libbz2Decode(std::vector<unsigned char>& stream, std::vector<unsigned char>& plain) {
  bz_stream bz{};
  if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return BZ_MEM_ERROR;
  bz.next_in = reinterpret_cast<char*>(stream.data());
  bz.avail_in = static_cast<unsigned int>(stream.size());
  std::vector<unsigned char> piece(1 << 16);
  int result = BZ_OK;
  // A block gives at most about 46 MB; stop well past that.
  while (result == BZ_OK && plain.size() < (std::size_t{64} << 20)) {
    bz.next_out = reinterpret_cast<char*>(piece.data());
    bz.avail_out = static_cast<unsigned int>(piece.size());
    result = BZ2_bzDecompress(&bz);
    plain.insert(plain.end(), piece.data(), piece.data() + (piece.size() - bz.avail_out));
    if (result == BZ_OK && bz.avail_in == 0 && bz.avail_out > 0) result = BZ_UNEXPECTED_EOF;
  }
  BZ2_bzDecompressEnd(&bz);
  return result;
}

std::uint32_t crcOf(const std::vector<unsigned char>& plain) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : plain) {
    crc ^= std::uint32_t(c) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
  }
  return ~crc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || size > 4096) return 0;
  const int level = 1 + data[0] % 9;
  const std::uint64_t count = std::uint64_t{size - 2} * 8 - data[1] % 8;
  std::uint64_t end = 0;
  // What libbz2 makes of the block, whatever its CRC; then the block with
  // that CRC.
  std::vector<unsigned char> stream = oneBlockStream(level, 0, data + 2, count, end);
  std::vector<unsigned char> plain;
  libbz2Decode(stream, plain);
  stream = oneBlockStream(level, crcOf(plain), data + 2, count, end);
  plain.clear();
  const int result = libbz2Decode(stream, plain);

  for (const std::size_t keep : {std::size_t{2} << 20, std::size_t{16}}) {
    archive::Bzip2Block block;
    archive::BlockOutcome outcome = archive::BlockOutcome::Declined;
    if (block.read(stream.data(), stream.size(), 32, end, level)) {
      archive::Bzip2Block* blocks[] = {&block};
      archive::finishBlocks(blocks, 1, keep, &outcome);
    }
    if (outcome == archive::BlockOutcome::Declined) continue;
    check(result == BZ_STREAM_END);
    check(block.size == plain.size());
    if (outcome == archive::BlockOutcome::Kept) {
      check(block.size <= keep);
      check(std::equal(plain.begin(), plain.end(), block.plain.get()));
    } else {
      check(block.size > keep);
    }
  }
  return 0;
}
