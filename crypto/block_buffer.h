// The 64-byte block buffering that MD5 and SHA-256 share: input is gathered
// into whole blocks for the compression function, and the end is padded with
// 0x80, zeros and the bit length in the last eight bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace crypto {

struct BlockBuffer {
  std::uint64_t length = 0;  // bytes fed so far
  std::uint8_t block[64] = {};
  std::size_t used = 0;

  // compress(const std::uint8_t* blocks, std::size_t count) runs whole blocks.
  template <class Compress>
  void feed(const void* data, std::size_t size, Compress compress) {
    auto p = static_cast<const std::uint8_t*>(data);
    length += size;
    if (used != 0) {
      std::size_t take = 64 - used < size ? 64 - used : size;
      std::memcpy(block + used, p, take);
      used += take;
      p += take;
      size -= take;
      if (used < 64) return;
      compress(block, std::size_t(1));
      used = 0;
    }
    if (size >= 64) {
      compress(p, size / 64);
      p += size & ~std::size_t(63);
      size &= 63;
    }
    if (size != 0) {
      std::memcpy(block, p, size);
      used = size;
    }
  }

  // Pads and runs the last block(s); the bit length goes little-endian (MD5)
  // or big-endian (SHA-256).
  template <class Compress>
  void finish(bool bigEndianLength, Compress compress) {
    const std::uint64_t bits = length * 8;
    block[used++] = 0x80;
    if (used > 56) {
      std::memset(block + used, 0, 64 - used);
      compress(block, std::size_t(1));
      used = 0;
    }
    std::memset(block + used, 0, 56 - used);
    for (int i = 0; i < 8; ++i) {
      block[56 + i] = std::uint8_t(bits >> (bigEndianLength ? 56 - 8 * i : 8 * i));
    }
    compress(block, std::size_t(1));
  }
};

}  // namespace crypto
