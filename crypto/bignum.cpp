/*
 * Does multi-digit unsigned arithmetic up to modular exponentiation. bigModPow repeats bigModMul,
 * which forms a double-width product with bigMul and reduces it with bigMod, a bigDivMod whose
 * quotient is dropped. The digit routines return the carry or borrow out of the top digit, and the
 * caller has to store or subtract it. Products and remainders are built in local arrays and copied
 * out last, so a result may overwrite an operand.
 */
#include "crypto/bignum.h"

namespace crypto {

void wipe(void* p, std::size_t len) {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(p);
  while (len-- != 0) *bytes++ = 0;
}

void bigDecode(Digit* a, int n, const std::uint8_t* bytes, std::size_t len) {
  bigZero(a, n);
  // Byte j counted from the end is bits 8j.. of the number.
  for (std::size_t j = 0; j < len; ++j) {
    // The bytes 01 02 03 04 05 give a[0] = 0x02030405 and a[1] = 1.
    const std::size_t digit = j / 4;
    if (digit >= std::size_t(n)) break;
    a[digit] |= Digit(bytes[len - 1 - j]) << (8 * (j % 4));
  }
}

void bigEncodeLittleEndian(std::uint8_t* bytes, const Digit* a, int n) {
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 4; ++k) bytes[4 * i + k] = std::uint8_t(a[i] >> (8 * k));
  }
}

void bigCopy(Digit* a, const Digit* b, int n) {
  for (int i = 0; i < n; ++i) a[i] = b[i];
}

void bigZero(Digit* a, int n) {
  for (int i = 0; i < n; ++i) a[i] = 0;
}

Digit bigSub(Digit* a, const Digit* b, const Digit* c, int n) {
  Digit borrow = 0;
  for (int i = 0; i < n; ++i) {
    // A negative difference wraps in 64 bits and sets bit 32, which becomes the next borrow: 0 - 1
    // stores 0xFFFFFFFF and borrows 1.
    const std::uint64_t diff = std::uint64_t(b[i]) - c[i] - borrow;
    a[i] = Digit(diff);
    borrow = Digit((diff >> 32) & 1);
  }
  return borrow;
}

int bigCompare(const Digit* a, const Digit* b, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (a[i] > b[i]) return 1;
    if (a[i] < b[i]) return -1;
  }
  return 0;
}

int bigDigitCount(const Digit* a, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (a[i] != 0) return i + 1;
  }
  return 0;
}

Digit bigShiftLeft(Digit* a, const Digit* b, unsigned k, int n) {
  if (k >= 32) return 0;
  // Handled apart because the loop would shift a 32-bit digit by 32 - 0 = 32, which C++ leaves
  // undefined.
  if (k == 0) {
    bigCopy(a, b, n);
    return 0;
  }
  Digit carry = 0;
  for (int i = 0; i < n; ++i) {
    const Digit value = b[i];
    a[i] = (value << k) | carry;
    carry = value >> (32 - k);
  }
  return carry;
}

Digit bigShiftRight(Digit* a, const Digit* b, unsigned k, int n) {
  if (k >= 32) return 0;
  if (k == 0) {
    bigCopy(a, b, n);
    return 0;
  }
  Digit carry = 0;
  for (int i = n - 1; i >= 0; --i) {
    const Digit value = b[i];
    a[i] = (value >> k) | carry;
    carry = value << (32 - k);
  }
  return carry;
}

Digit bigAddMulDigit(Digit* a, const Digit* b, Digit c, const Digit* d, int n) {
  if (c == 0) {
    if (a != b) bigCopy(a, b, n);
    return 0;
  }
  Digit carry = 0;
  for (int i = 0; i < n; ++i) {
    // Cannot overflow: the largest product plus two largest digits is exactly 2^64 - 1.
    const std::uint64_t sum = std::uint64_t(b[i]) + carry + digitMul(c, d[i]);
    a[i] = Digit(sum);
    carry = Digit(sum >> 32);
  }
  return carry;
}

Digit bigSubMulDigit(Digit* a, const Digit* b, Digit c, const Digit* d, int n) {
  if (c == 0) {
    if (a != b) bigCopy(a, b, n);
    return 0;
  }
  Digit borrow = 0;
  for (int i = 0; i < n; ++i) {
    const std::uint64_t product = digitMul(c, d[i]) + borrow;
    const Digit low = Digit(product);
    borrow = Digit(product >> 32);
    const Digit value = b[i];
    a[i] = value - low;
    // The subtraction wrapped if the result is larger than what it started from.
    if (a[i] > value) ++borrow;
  }
  return borrow;
}

unsigned digitBitCount(Digit x) {
  unsigned bits = 0;
  while (x != 0) {
    ++bits;
    x >>= 1;
  }
  return bits;
}

std::uint64_t digitMul(Digit x, Digit y) { return std::uint64_t(x) * y; }

Digit digitDiv(Digit hi, Digit lo, Digit y) { return Digit(((std::uint64_t(hi) << 32) | lo) / y); }

void bigMul(Digit* a, const Digit* b, const Digit* c, int n) {
  Digit t[2 * kMaxDigits];
  if (n <= 0 || n > kMaxDigits) return;
  bigZero(t, 2 * n);
  const int bn = bigDigitCount(b, n);
  const int cn = bigDigitCount(c, n);
  for (int i = 0; i < bn; ++i) {
    // Row i is the first to reach t[i + cn], so that digit is still zero and takes the carry
    // whole.
    t[i + cn] += bigAddMulDigit(t + i, t + i, b[i], c, cn);
  }
  bigCopy(a, t, 2 * n);
  wipe(t, sizeof t);
}

void bigDivMod(Digit* q, Digit* r, const Digit* c, int cn, const Digit* d, int dn) {
  Digit cc[2 * kMaxDigits + 1];
  Digit dd[kMaxDigits];
  if (cn < 0 || cn > 2 * kMaxDigits || dn < 0 || dn > kMaxDigits) return;
  const int dCount = bigDigitCount(d, dn);
  if (dCount == 0) return;
  // Scaling both numbers by this shift sets the divisor's top bit, which keeps the quotient
  // estimates close, and leaves the quotient unchanged. The remainder comes out scaled too and is
  // shifted back at the end.
  const unsigned shift = 32 - digitBitCount(d[dCount - 1]);
  bigZero(cc, 2 * kMaxDigits + 1);
  bigZero(dd, kMaxDigits);
  cc[cn] = bigShiftLeft(cc, c, shift, cn);
  bigShiftLeft(dd, d, shift, dCount);
  const Digit top = dd[dCount - 1];
  bigZero(q, cn);
  for (int i = cn - dCount; i >= 0; --i) {
    Digit digit;
    // Here top + 1 would wrap to zero; dividing by 2^32 instead just takes the high digit.
    if (top == 0xFFFFFFFFu) {
      digit = cc[i + dCount];
    } else {
      // Rounding the divisor up makes the estimate too small or exact, never too large, so the
      // subtraction cannot go below zero. The loop after it makes up the difference: for 9 div 3
      // the estimate is 2, one more divisor still fits, and the digit becomes 3 with remainder 0.
      digit = digitDiv(cc[i + dCount], cc[i + dCount - 1], top + 1);
    }
    cc[i + dCount] -= bigSubMulDigit(cc + i, cc + i, digit, dd, dCount);
    while (cc[i + dCount] != 0 || bigCompare(cc + i, dd, dCount) >= 0) {
      ++digit;
      cc[i + dCount] -= bigSub(cc + i, cc + i, dd, dCount);
    }
    q[i] = digit;
  }
  bigZero(r, dn);
  bigShiftRight(r, cc, shift, dCount);
  wipe(cc, sizeof cc);
  wipe(dd, sizeof dd);
}

void bigMod(Digit* a, const Digit* b, int bn, const Digit* c, int cn) {
  Digit q[2 * kMaxDigits];
  bigDivMod(q, a, b, bn, c, cn);
  wipe(q, sizeof q);
}

void bigModMul(Digit* a, const Digit* b, const Digit* c, const Digit* d, int n) {
  Digit t[2 * kMaxDigits];
  bigMul(t, b, c, n);
  bigMod(a, t, 2 * n, d, n);
  wipe(t, sizeof t);
}

void bigModPow(Digit* a, const Digit* b, const Digit* c, int cn, const Digit* d, int dn) {
  Digit powers[3][kMaxDigits];  // b, b^2 mod d, b^3 mod d
  Digit t[kMaxDigits];
  if (dn <= 0 || dn > kMaxDigits) return;
  if (bigDigitCount(d, dn) == 0) {
    bigZero(a, dn);
    return;
  }
  bigCopy(powers[0], b, dn);
  bigModMul(powers[1], powers[0], b, d, dn);
  bigModMul(powers[2], powers[1], b, d, dn);
  bigZero(t, dn);
  t[0] = 1;
  const int count = bigDigitCount(c, cn);
  for (int i = count - 1; i >= 0; --i) {
    Digit bits = c[i];
    int pairs = 16;
    // Leading zero pairs are skipped in the top digit only; in lower digits a zero pair still
    // stands for two squarings. The exponent 65537 (0x00010001) skips 7 pairs and runs 9.
    if (i == count - 1) {
      while (pairs > 0 && (bits & 0xC0000000u) == 0) {
        bits <<= 2;
        --pairs;
      }
    }
    for (; pairs > 0; --pairs, bits <<= 2) {
      // Two squarings make room for the next two exponent bits, then the table supplies b to the
      // power of that pair: with 0b1101, b^3 becomes b^12 and then b^13.
      bigModMul(t, t, t, d, dn);
      bigModMul(t, t, t, d, dn);
      const Digit pair = bits >> 30;
      if (pair != 0) bigModMul(t, t, powers[pair - 1], d, dn);
    }
  }
  bigCopy(a, t, dn);
  wipe(powers, sizeof powers);
  wipe(t, sizeof t);
}

}  // namespace crypto
