/*
 * Computes SHA-256 by passing whole 64-byte blocks to one of two interchangeable block functions,
 * reached through a process-wide pointer. The first use of that pointer picks the function by the
 * processor check; selectSha256Path can replace it later. A Sha256 object keeps eight state words
 * between calls, while its BlockBuffer gathers and pads the input. finish turns the words into
 * bytes and resets the object for another message.
 */
#include "crypto/sha256.h"

#include <cstring>

#include "platform/cpu_features.h"

namespace crypto {

// The extensions path loads four constants at a time with _mm_load_si128, which needs this 16-byte
// alignment.
alignas(16) const std::uint32_t sha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {

// REQUIRES: n from 1 to 31; for 0 the left shift would be by 32, which is undefined.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline std::uint32_t load32be(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

using BlockFunction = void (*)(std::uint32_t*, const std::uint8_t*, std::size_t);

// Returns a reference so that selectSha256Path can assign through it; the static is initialised
// once, even when threads race to the first call.
BlockFunction& activeBlocks() {
  static BlockFunction function =
      sha256ExtensionsAvailable() ? &sha256BlocksShaExtensions : &sha256BlocksPortable;
  return function;
}

}  // namespace

bool sha256ExtensionsAvailable() {
  static const bool available = platform::cpuHasShaExtensions();
  return available;
}

Sha256Path sha256ActivePath() {
  return activeBlocks() == &sha256BlocksShaExtensions ? Sha256Path::ShaExtensions : Sha256Path::Portable;
}

bool selectSha256Path(Sha256Path path) {
  if (path == Sha256Path::ShaExtensions) {
    if (!sha256ExtensionsAvailable()) return false;
    activeBlocks() = &sha256BlocksShaExtensions;
  } else {
    activeBlocks() = &sha256BlocksPortable;
  }
  return true;
}

void sha256BlocksPortable(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
  for (; blocks != 0; --blocks, data += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = load32be(data + 4 * i);
    // Word i builds on those 16, 15, 7 and 2 places back: w[16] takes w[0], w[1], w[9] and w[14].
    // Sums wrap modulo 2^32, as SHA-256 requires.
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
      const std::uint32_t ch = (e & f) ^ (~e & g);
      const std::uint32_t t1 = h + s1 + ch + sha256RoundConstants[i] + w[i];
      const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
      const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      const std::uint32_t t2 = s0 + maj;
      // Shifted from h down to a, so that each old value is read before it is overwritten.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

void Sha256::reset() {
  static const std::uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(state_, initial, sizeof state_);
  buffer_ = BlockBuffer();
}

void Sha256::update(const void* data, std::size_t size) {
  // Read once, so one call stays on one path; both paths keep the state in the same word order.
  const BlockFunction blocks = activeBlocks();
  buffer_.feed(data, size, [this, blocks](const std::uint8_t* p, std::size_t n) { blocks(state_, p, n); });
}

void Sha256::finish(std::uint8_t out[32]) {
  const BlockFunction blocks = activeBlocks();
  buffer_.finish(true, [this, blocks](const std::uint8_t* p, std::size_t n) { blocks(state_, p, n); });
  // Most significant byte first on any processor: 0x6a09e667 becomes 6a 09 e6 67.
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = std::uint8_t(state_[i] >> 24);
    out[4 * i + 1] = std::uint8_t(state_[i] >> 16);
    out[4 * i + 2] = std::uint8_t(state_[i] >> 8);
    out[4 * i + 3] = std::uint8_t(state_[i]);
  }
  reset();
}

}  // namespace crypto
