/*
 * Turns Base64 key text into RSA digits and uses them to decrypt data in 128-byte blocks.
 * loadPublicKey decodes the text group by group, walks three length-prefixed fields, and sets the
 * digit counts last, so a zero count marks a key that is not usable yet. decryptSignedData loads
 * the key on first need, then raises each block to the exponent modulo the modulus and lays the
 * results out 127 bytes apart in one buffer ending in a 0 byte.
 */
#include "crypto/signed_data.h"

namespace crypto {
namespace {

// At most 200 characters are decoded, giving at most 150 bytes, so the blob of the same size in
// loadPublicKey cannot overflow.
constexpr std::size_t kKeyTextChars = 200;

// Padding gets its own negative value because decodeBase64Quad accepts it in the last two places,
// while -2 rejects the whole group.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return -1;  // padding
  return -2;
}

std::uint64_t bigEndian32(const std::uint8_t* p) {
  return (std::uint64_t(p[0]) << 24) | (std::uint64_t(p[1]) << 16) | (std::uint64_t(p[2]) << 8) | p[3];
}

// Reads a length field at `offset` of a blob of `total` bytes. False when the
// field itself or the `length` bytes it announces do not fit, or when the
// length would be negative as a signed 32-bit value.
bool readField(const std::uint8_t* blob, std::uint64_t total, std::uint64_t offset, std::uint64_t& length) {
  // The field must fit before its four bytes are read. Lengths are capped below 2^31 and summed in
  // 64 bits, so the offsets built from them cannot wrap.
  if (offset + 4 > total) return false;
  length = bigEndian32(blob + offset);
  if (length > 0x7FFFFFFFu) return false;
  return offset + 4 + length <= total;
}

}  // namespace

int decodeBase64Quad(const char* quad, std::uint8_t* out) {
  int v[4];
  for (int i = 0; i < 4; ++i) {
    v[i] = base64Value(quad[i]);
    if (v[i] == -2) return 0;
  }
  if (v[0] < 0 || v[1] < 0) return 0;
  int count = 3;
  // Padding in third place requires padding in fourth. "QUI=" has the values 16, 20, 8 and
  // padding, which pack to 0x414200; count is 2, so the bytes 0x41 and 0x42 are written.
  if (v[2] < 0) {
    if (v[3] >= 0) return 0;
    count = 1;
  } else if (v[3] < 0) {
    count = 2;
  }
  const std::uint32_t value = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                              (std::uint32_t(v[2] < 0 ? 0 : v[2]) << 6) | std::uint32_t(v[3] < 0 ? 0 : v[3]);
  out[0] = std::uint8_t(value >> 16);
  if (count > 1) out[1] = std::uint8_t(value >> 8);
  if (count > 2) out[2] = std::uint8_t(value);
  return count;
}

int loadPublicKey(PublicKey& key) {
  key.modulusDigits = 0;
  key.exponentDigits = 0;
  std::uint8_t blob[kKeyTextChars] = {};
  std::uint64_t total = 0;
  for (std::size_t g = 0; g + 4 <= key.text.size() && g + 4 <= kKeyTextChars; g += 4) {
    // A group that decodes to 0 bytes adds nothing and the loop goes on; whether the key is usable
    // is settled by the length fields below.
    total += std::uint64_t(decodeBase64Quad(key.text.data() + g, blob + total));
  }
  // Three length-prefixed fields: type name, exponent, modulus.
  int result = 0;
  std::uint64_t nameLength = 0, exponentLength = 0, modulusLength = 0;
  const std::uint64_t exponentField = 0 + 4;
  std::uint64_t exponentStart = 0, modulusStart = 0;
  if (!readField(blob, total, 0, nameLength)) {
    result = 1;
  } else if (!readField(blob, total, exponentField + nameLength, exponentLength) || exponentLength == 0) {
    result = 2;
  } else {
    exponentStart = exponentField + nameLength + 4;
    if (!readField(blob, total, exponentStart + exponentLength, modulusLength) || modulusLength == 0) {
      result = 3;
    } else {
      modulusStart = exponentStart + exponentLength + 4;
    }
  }
  if (result == 0) {
    // Only a number that fits the key's digits is a usable key: the exponent
    // one digit, the modulus 32; surplus leading bytes must be zero.
    for (std::uint64_t i = 0; i + 4 < exponentLength; ++i) {
      if (blob[exponentStart + i] != 0) result = 2;
    }
    for (std::uint64_t i = 0; i + 4 * kModulusDigits < modulusLength; ++i) {
      if (blob[modulusStart + i] != 0) result = 3;
    }
  }
  if (result == 0) {
    bigDecode(key.exponent, 1, blob + exponentStart, std::size_t(exponentLength));
    bigDecode(key.modulus, kModulusDigits, blob + modulusStart, std::size_t(modulusLength));
    // A field can have a valid length and still hold the number zero, which is refused here with
    // the same code as a malformed field.
    if (bigDigitCount(key.exponent, 1) == 0) {
      result = 2;
    } else if (bigDigitCount(key.modulus, kModulusDigits) == 0) {
      result = 3;
    }
  }
  if (result == 0) {
    // Bits rounded up to 32-bit digits: a 3-byte exponent gives (24 + 31) / 32 = 1. A 129-byte
    // modulus gives 33, cut to 32 because its extra byte was checked to be zero.
    const std::uint64_t exponentDigits = (8 * exponentLength + 31) / 32;
    const std::uint64_t modulusDigits = (8 * modulusLength + 31) / 32;
    key.exponentDigits = exponentDigits > 1 ? 1 : int(exponentDigits);
    key.modulusDigits = modulusDigits > kModulusDigits ? kModulusDigits : int(modulusDigits);
  } else {
    wipe(key.exponent, sizeof key.exponent);
    wipe(key.modulus, sizeof key.modulus);
  }
  wipe(blob, sizeof blob);
  return result;
}

std::unique_ptr<char[]> decryptSignedData(std::size_t size, const std::uint8_t* data, PublicKey& key,
                                          std::u16string& statusText) {
  if (data == nullptr || size == 0) {
    statusText = u"no data to decrypt";
    return nullptr;
  }
  // A key that failed to load keeps zero counts, so the next call parses its text again.
  if (key.modulusDigits == 0 || key.exponentDigits == 0) {
    if (loadPublicKey(key) != 0) {
      statusText = u"bad key to decrypt data";
      return nullptr;
    }
  }
  // Rounds up: 300 bytes make 3 blocks and a buffer of 382 bytes. The last block takes the
  // remaining 44 bytes and its upper digits stay zero.
  const std::size_t blocks = (size + kSignedBlockBytes - 1) / kSignedBlockBytes;
  std::unique_ptr<char[]> plain(new char[blocks * kPlainBlockBytes + 1]);
  Digit block[kModulusDigits];
  Digit result[kModulusDigits];
  std::uint8_t bytes[kSignedBlockBytes];
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t offset = b * kSignedBlockBytes;
    const std::size_t take = size - offset < kSignedBlockBytes ? size - offset : kSignedBlockBytes;
    bigZero(block, kModulusDigits);
    for (std::size_t i = 0; i < take; ++i) {
      // Little-endian placement: byte 5 of the block goes to digit 1, shifted left by 8.
      block[i / 4] |= Digit(data[offset + i]) << (8 * (i % 4));
    }
    bigZero(result, kModulusDigits);
    bigModPow(result, block, key.exponent, key.exponentDigits, key.modulus, key.modulusDigits);
    bigEncodeLittleEndian(bytes, result, kModulusDigits);
    char* out = plain.get() + b * kPlainBlockBytes;
    // Copies 128 bytes at a stride of 127, so the top byte of a block is overwritten by the first
    // byte of the next. The last block's top byte lands in the extra byte of the buffer, which is
    // set to 0 after the loop.
    for (std::size_t i = 0; i < kSignedBlockBytes; ++i) out[i] = char(bytes[i]);
  }
  plain[blocks * kPlainBlockBytes] = 0;
  wipe(block, sizeof block);
  wipe(result, sizeof result);
  wipe(bytes, sizeof bytes);
  return plain;
}

}  // namespace crypto
