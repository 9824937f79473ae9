// updater-encrypt: encrypts a plain version file with the publisher's private
// key into the block form the updater downloads and decrypts.
//   updater-encrypt <private-key.pem> <plain version file> <output>
// With only the key file it prints the key's 200-character public key text.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/publisher_common.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 2) {
    std::fprintf(stderr, "usage: %s <private-key.pem> [<plain-version-file> <output>]\n", argv[0]);
    return 2;
  }
  EVP_PKEY* key = publisher::readPrivateKey(argv[1]);
  if (key == nullptr) return 1;
  const std::string text = publisher::publicKeyText(key);
  if (text.size() != 200) {
    std::fprintf(stderr,
                 "the key does not fit the updater's key blob (1024-bit modulus, one-byte exponent)\n");
    EVP_PKEY_free(key);
    return 1;
  }
  if (argc == 2) {
    std::printf("%s\n", text.c_str());
    EVP_PKEY_free(key);
    return 0;
  }
  std::vector<std::uint8_t> plain;
  if (!publisher::readFile(argv[2], plain)) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    EVP_PKEY_free(key);
    return 1;
  }
  std::vector<std::uint8_t> encrypted;
  const bool ok = publisher::encryptVersionFile(key, plain, encrypted);
  EVP_PKEY_free(key);
  if (!ok) return 1;
  if (!publisher::writeFile(argv[3], encrypted)) {
    std::fprintf(stderr, "cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
