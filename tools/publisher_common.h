// Shared pieces of the publisher tools (OpenSSL based).
#pragma once
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace publisher {

// Modulus size of an updater key, and the one-byte public exponent it uses.
inline constexpr int kModulusBytes = 128;
inline constexpr unsigned kPublicExponent = 17;
// Plain bytes per encrypted block: the top byte of each block stays zero.
inline constexpr std::size_t kPlainBlockBytes = 127;

// Prints the OpenSSL error queue after `what` to standard error.
void reportError(const char* what);

bool readFile(const char* path, std::vector<std::uint8_t>& bytes);
bool writeFile(const char* path, const std::vector<std::uint8_t>& bytes);

// The private key from a PEM file, or null (error reported).
EVP_PKEY* readPrivateKey(const char* path);

// The 200-character Base64 key text of an SSH RSA public-key blob with a
// one-byte exponent and a 128-byte modulus; empty when the key does not fit
// that form.
std::string publicKeyText(EVP_PKEY* key);

// Encrypts a plain version file into 128-byte blocks: each block takes the
// next 127 plain bytes (the last piece zero-padded) as a little-endian number
// with a zero top byte, applies the raw private-key operation and is written
// little-endian. False on an OpenSSL failure (reported).
bool encryptVersionFile(EVP_PKEY* key, const std::vector<std::uint8_t>& plain,
                        std::vector<std::uint8_t>& out);

}  // namespace publisher
