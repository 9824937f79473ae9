// Processors without the x86 SHA extensions: the extensions path is never
// chosen there (sha256ExtensionsAvailable() is false); should anything call it
// directly, it gives the same digest on the portable code.
#include "crypto/sha256.h"

namespace crypto {

void sha256BlocksShaExtensions(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
  sha256BlocksPortable(state, data, blocks);
}

}  // namespace crypto
