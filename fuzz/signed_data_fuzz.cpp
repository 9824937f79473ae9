// Signed version-file blocks as the server delivers them.
#include <cstddef>
#include <cstdint>

#include "crypto/signed_data.h"
#include "updater_settings.h"

// Decrypts the whole input as signed blocks under the settings' public key, ignoring the outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first call; later inputs reuse this same key object.
  static crypto::PublicKey key = [] {
    crypto::PublicKey k;
    k.text = settings::publicKey;
    return k;
  }();
  std::u16string status;
  crypto::decryptSignedData(size, data, key, status);
  return 0;
}
