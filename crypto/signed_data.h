// The publisher's RSA public key and the decryption of signed (encrypted)
// version files: 128-byte blocks, each a little-endian number c whose plain
// block c^e mod n carries 127 bytes of text and a zero top byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "crypto/bignum.h"

namespace crypto {

inline constexpr int kModulusDigits = 32;
inline constexpr std::size_t kSignedBlockBytes = 128;
inline constexpr std::size_t kPlainBlockBytes = 127;

// The key as the updater holds it; loaded lazily from its Base64 text (an SSH
// RSA public-key blob of 148 bytes, or 149 when the modulus carries the usual
// leading zero byte).
struct PublicKey {
  std::string text;
  Digit modulus[kModulusDigits] = {};
  int modulusDigits = 0;  // 0: not loaded
  Digit exponent[1] = {};
  int exponentDigits = 0;  // 0: not loaded
};

// Decodes one group of four Base64 characters into `out`; returns the number
// of bytes written (0 to 3). Any character outside the alphabet, or padding in
// a place where it cannot stand, yields 0 bytes.
int decodeBase64Quad(const char* quad, std::uint8_t* out);

// Parses key.text into the key. 0 on success; 1, 2 or 3 when the length field
// of the type name, the exponent or the modulus is malformed (the key then
// stays unloaded).
int loadPublicKey(PublicKey& key);

// Decrypts `size` bytes of signed data. Returns a buffer of 127 bytes per
// block (a trailing partial block counts) plus a final 0 byte, or null with
// the reason in statusText ("no data to decrypt", "bad key to decrypt data").
// Data not made with the matching private key decrypts to noise.
std::unique_ptr<char[]> decryptSignedData(std::size_t size, const std::uint8_t* data, PublicKey& key,
                                          std::u16string& statusText);

}  // namespace crypto
