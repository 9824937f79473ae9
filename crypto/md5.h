// MD5 (RFC 1321), streaming.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/block_buffer.h"

namespace crypto {

class Md5 {
 public:
  Md5() { reset(); }
  void reset();
  void update(const void* data, std::size_t size);
  // Pads, writes the 16-byte digest and leaves the object to be reset.
  void finish(std::uint8_t out[16]);

 private:
  std::uint32_t state_[4];
  BlockBuffer buffer_;
};

}  // namespace crypto
