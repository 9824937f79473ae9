/*
 * Does textbook RSA with a fixed 1024-bit key, on numbers held as 32 limbs of 32 bits, lowest limb
 * first. The signer cuts the text into blocks, and each is raised to the private exponent by
 * powMod, which does its multiplications in Montgomery form to avoid long division. The run time
 * depends on the key bits, which suits test keys only.
 */
#include "support/test_signer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace testing_support {

namespace {

constexpr int kLimbs = 32;  // 1024 bits
using Limb = std::uint32_t;
using Number = Limb[kLimbs];

// The TEST key pair (tests/fixtures/test_key_private.pem), big-endian hex.
const char* const kTestModulusHex =
    "d89876a960f1a82aefca3d5b89d4ce049173c3e68670d683b3804add6d9324d2baa20531736a6d50e47f41e95cf9d6d831cdd77d"
    "92a51730d0f584114f9ad95bd7a3388ffc6e2554fbfa3ab1533d01d65837874361a4c908763eac70f274e9a90caf1bb33a382fd1"
    "eed55df71eab2aa7e7cde1495c6dc2a329a6dbc36195c457";
const char* const kTestPrivateExponentHex =
    "263905e1a7b22cbc486efbc4dc167eb583146ddd6304da8fb643d0f9e629067f8a58d3bd6eb86da4dd0765fc0159440808c9f8d9"
    "ecb3b8cc611c447b8684bcf1c3c413c2be8392e956f4de1872d664483b1ac362f9543adc3121d429339d199c7dff261fad48926e"
    "33da1bb4eb8cb5dd04682cfdaa6a0ec9203d56eed11c5dc9";

void fromHex(Number out, const char* hex) {
  std::memset(out, 0, sizeof(Number));
  std::size_t len = std::strlen(hex);
  // Reads from the last digit, eight digits to a limb; letters must be lowercase.
  for (std::size_t i = 0; i < len; ++i) {
    char c = hex[len - 1 - i];
    Limb v = static_cast<Limb>(c <= '9' ? c - '0' : c - 'a' + 10);
    out[i / 8] |= v << (4 * (i % 8));
  }
}

bool atLeast(const Limb* a, Limb aTop, const Number n) {
  if (aTop != 0) return true;
  for (int i = kLimbs - 1; i >= 0; --i) {
    if (a[i] != n[i]) return a[i] > n[i];
  }
  return true;
}

void subtract(Limb* a, const Number n) {
  std::uint64_t borrow = 0;
  for (int i = 0; i < kLimbs; ++i) {
    std::uint64_t d = static_cast<std::uint64_t>(a[i]) - n[i] - borrow;
    a[i] = static_cast<Limb>(d);
    borrow = (d >> 63) & 1;
  }
}

// Montgomery product a * b / 2^1024 mod n.
void montgomery(Number r, const Number a, const Number b, const Number n, Limb n0inv) {
  // The product is built in t and copied out last, so r may be the same array as a or b, as
  // powMod's squaring needs.
  Limb t[kLimbs + 2] = {};
  for (int i = 0; i < kLimbs; ++i) {
    std::uint64_t c = 0;
    for (int j = 0; j < kLimbs; ++j) {
      std::uint64_t s = t[j] + static_cast<std::uint64_t>(a[j]) * b[i] + c;
      t[j] = static_cast<Limb>(s);
      c = s >> 32;
    }
    std::uint64_t s = t[kLimbs] + c;
    t[kLimbs] = static_cast<Limb>(s);
    t[kLimbs + 1] = static_cast<Limb>(s >> 32);
    // m makes the lowest limb of t + m * n zero, so that limb can be dropped; the loop below
    // shifts the rest down by one.
    Limb m = t[0] * n0inv;
    s = t[0] + static_cast<std::uint64_t>(m) * n[0];
    c = s >> 32;
    for (int j = 1; j < kLimbs; ++j) {
      s = t[j] + static_cast<std::uint64_t>(m) * n[j] + c;
      t[j - 1] = static_cast<Limb>(s);
      c = s >> 32;
    }
    s = t[kLimbs] + c;
    t[kLimbs - 1] = static_cast<Limb>(s);
    t[kLimbs] = t[kLimbs + 1] + static_cast<Limb>(s >> 32);
  }
  // With a and b below n the result is below 2n, so one subtraction is enough. A set top limb is
  // cancelled by the last borrow.
  if (atLeast(t, t[kLimbs], n)) subtract(t, n);
  std::memcpy(r, t, sizeof(Number));
}

// x^e mod n for x < n.
void powMod(Number out, const Number x, const Number e, const Number n) {
  Limb inv = n[0];
  // An odd n[0] is its own inverse modulo 8, so 3 bits are right at the start. Each round doubles
  // them: 6, 12, 24, 48, past the 32 needed.
  for (int i = 0; i < 5; ++i) inv *= 2 - n[0] * inv;
  Limb n0inv = 0u - inv;
  // R^2 mod n by doubling 1 two thousand and forty-eight times.
  Limb r2[kLimbs + 1] = {1};
  for (int bit = 0; bit < 2 * 32 * kLimbs; ++bit) {
    Limb carry = 0;
    for (int i = 0; i < kLimbs; ++i) {
      Limb next = r2[i] >> 31;
      r2[i] = (r2[i] << 1) | carry;
      carry = next;
    }
    // The value stays below n, so after doubling one subtraction brings it back; carry is the bit
    // shifted out of the top limb.
    if (atLeast(r2, carry, n)) subtract(r2, n);
  }
  Number one = {1};
  Number acc;
  Number base;
  montgomery(acc, one, r2, n, n0inv);  // 1 in Montgomery form
  montgomery(base, x, r2, n, n0inv);
  for (int i = kLimbs * 32 - 1; i >= 0; --i) {
    montgomery(acc, acc, acc, n, n0inv);
    // Square for each bit, multiply where it is set: for exponent 5 (binary 101) acc goes x, x^2,
    // x^5.
    if ((e[i / 32] >> (i % 32)) & 1) montgomery(acc, acc, base, n, n0inv);
  }
  // Multiplying by plain 1 takes the factor 2^1024 out again.
  montgomery(out, acc, one, n, n0inv);
}

}  // namespace

std::string signWithTestKey(const std::string& plain) {
  Number n;
  Number d;
  fromHex(n, kTestModulusHex);
  fromHex(d, kTestPrivateExponentHex);
  std::string signedData;
  // The last byte of a block stays zero, which keeps the number below n. A text of 300 bytes makes
  // blocks of 127, 127 and 46 bytes and 384 bytes of output.
  for (std::size_t start = 0; start < plain.size(); start += 127) {
    unsigned char block[128] = {};
    std::memcpy(block, plain.data() + start, std::min<std::size_t>(127, plain.size() - start));
    Number m = {};
    for (int i = 0; i < 128; ++i) m[i / 4] |= static_cast<Limb>(block[i]) << (8 * (i % 4));
    Number c;
    powMod(c, m, d, n);
    for (int i = 0; i < 128; ++i) signedData += static_cast<char>((c[i / 4] >> (8 * (i % 4))) & 0xFF);
  }
  return signedData;
}

}  // namespace testing_support
