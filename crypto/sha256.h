// SHA-256 (FIPS 180-2), streaming. The block function runs on the x86 SHA
// extensions where the processor has them, else on portable code; both give
// the same digest for every input.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/block_buffer.h"

namespace crypto {

enum class Sha256Path { Portable, ShaExtensions };

// True when the processor offers the SHA extensions (with SSSE3 and SSE4.1).
bool sha256ExtensionsAvailable();

// The path every Sha256 object uses; chosen once from CPUID.
Sha256Path sha256ActivePath();

// Switches the path for the whole process (tests and benchmarks). Returns
// false, leaving the path unchanged, when the extensions are asked for but
// missing. Not thread-safe against running digests.
bool selectSha256Path(Sha256Path path);

class Sha256 {
 public:
  Sha256() { reset(); }
  void reset();
  void update(const void* data, std::size_t size);
  // Pads, writes the 32-byte digest and leaves the object to be reset.
  void finish(std::uint8_t out[32]);

 private:
  std::uint32_t state_[8];
  BlockBuffer buffer_;
};

// Block functions: state of eight words, `blocks` whole 64-byte blocks.
void sha256BlocksPortable(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks);
void sha256BlocksShaExtensions(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks);

// The 64 round constants.
extern const std::uint32_t sha256RoundConstants[64];

}  // namespace crypto
