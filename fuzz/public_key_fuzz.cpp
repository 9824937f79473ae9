// The publisher's key text as the updater loads it, then signed data
// decrypted with whatever key it gave. Input: the key text up to the first
// LF, the signed blocks after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/signed_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  crypto::PublicKey key;
  key.text = input.substr(0, newline);
  const int loaded = crypto::loadPublicKey(key);
  if (loaded < 0 || loaded > 3) std::abort();
  if (loaded != 0 && (key.modulusDigits != 0 || key.exponentDigits != 0)) std::abort();
  if (newline == std::string::npos) return 0;
  const std::size_t signedSize = size - newline - 1;
  std::u16string status;
  crypto::decryptSignedData(signedSize, data + newline + 1, key, status);

  std::uint8_t out[3];
  for (std::size_t i = 0; i + 4 <= key.text.size() && i < 64; i += 4) {
    const int n = crypto::decodeBase64Quad(key.text.data() + i, out);
    if (n < 0 || n > 3) std::abort();
  }
  return 0;
}
