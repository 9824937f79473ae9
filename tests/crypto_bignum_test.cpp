// Big-number arithmetic: identities on random operands of every size the
// decryption uses, small cases against 64-bit arithmetic, and the edges of
// the long division.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "crypto/bignum.h"

namespace {

using crypto::Digit;
using Number = std::vector<Digit>;

// Digits are stored least significant first: the low `digits` places are random and the rest up to
// `size` stay zero. `digits` must not exceed `size`, and the top random digit may itself come out
// zero.
Number randomNumber(std::mt19937& random, int digits, int size) {
  Number n(std::size_t(size), 0);
  for (int i = 0; i < digits; ++i) n[std::size_t(i)] = Digit(random());
  return n;
}

// a + b over n digits, carry dropped.
Number add(const Number& a, const Number& b) {
  Number sum(a.size(), 0);
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Digits missing from a shorter b count as zero. The 64-bit sum cannot overflow, as two 32-bit
    // digits plus a carry of at most 1 stay far below 2^64.
    carry += std::uint64_t(a[i]) + (i < b.size() ? b[i] : 0);
    sum[i] = Digit(carry);
    carry >>= 32;
  }
  return sum;
}

// Square-and-multiply, low exponent bit first: 3^5 mod 7 takes result 3, squares the base to 2 and
// then 4, and ends with 3 * 4 mod 7 = 5. The modulus must be nonzero and fit in 32 bits, or the
// products could overflow.
std::uint64_t powMod64(std::uint64_t base, std::uint64_t exponent, std::uint64_t modulus) {
  // Gives 0 rather than 1 for modulus 1, even when the exponent is 0.
  std::uint64_t result = 1 % modulus;
  base %= modulus;
  while (exponent != 0) {
    if (exponent & 1) result = result * base % modulus;
    base = base * base % modulus;
    exponent >>= 1;
  }
  return result;
}

TEST(BigNumberTest, DivisionIdentityOnRandomOperands) {
  std::mt19937 random(5);
  for (int round = 0; round < 400; ++round) {
    const int cn = 1 + int(random() % 64);
    const int dn = 1 + int(random() % 32);
    Number c = randomNumber(random, cn, 64);
    Number d = randomNumber(random, dn, 32);
    if (round % 4 == 0) d[std::size_t(dn - 1)] = 0xFFFFFFFFu;  // divisor already normalised
    if (round % 7 == 0) d[std::size_t(dn - 1)] = 1;            // large shift
    // A random top digit can be zero; forcing it to 1 keeps the divisor nonzero and exactly dn
    // digits long.
    if (d[std::size_t(dn - 1)] == 0) d[std::size_t(dn - 1)] = 1;
    // The junk fill makes any high digit that the division fails to write show up in the checks
    // below.
    Number q(64, 0xDEAD), r(32, 0xBEEF);
    crypto::bigDivMod(q.data(), r.data(), c.data(), 64, d.data(), 32);
    // The identity alone does not fix the quotient; a remainder below the divisor makes it unique.
    ASSERT_LT(crypto::bigCompare(r.data(), d.data(), 32), 0) << "round " << round;
    // q * d + r == c, with q split to fit the product routine's width.
    Number qd(130, 0), qPart(65, 0), dPart(65, 0);
    for (int i = 0; i < 64; ++i) qPart[std::size_t(i)] = q[std::size_t(i)];
    for (int i = 0; i < 32; ++i) dPart[std::size_t(i)] = d[std::size_t(i)];
    crypto::bigMul(qd.data(), qPart.data(), dPart.data(), 65);
    Number rWide(130, 0);
    for (int i = 0; i < 32; ++i) rWide[std::size_t(i)] = r[std::size_t(i)];
    const Number back = add(qd, rWide);
    ASSERT_EQ(Number(back.begin(), back.begin() + 64), c) << "round " << round;
    // The comparison above sees only the low 64 digits; equal digit counts prove that the upper 66
    // are zero.
    ASSERT_EQ(crypto::bigDigitCount(back.data(), 130), crypto::bigDigitCount(c.data(), 64));
  }
}

TEST(BigNumberTest, SmallModularPowersMatchPlainArithmetic) {
  std::mt19937 random(9);
  for (int round = 0; round < 500; ++round) {
    // The forced low bit rules out a zero modulus, which powMod64 would divide by.
    const Digit modulus = Digit(random()) | 1u;
    const Digit base = Digit(random());
    // The first five rounds pin exponents 0 to 4, which random draws would hardly ever hit.
    const Digit exponent = round < 5 ? Digit(round) : Digit(random());
    Digit a[1] = {0xFFFF}, b[1] = {base}, c[1] = {exponent}, d[1] = {modulus};
    crypto::bigModPow(a, b, c, 1, d, 1);
    ASSERT_EQ(a[0], powMod64(base, exponent, modulus)) << base << "^" << exponent << " mod " << modulus;
  }
}

TEST(BigNumberTest, ExponentOneReducesTheBase) {
  std::mt19937 random(13);
  Number base = randomNumber(random, 32, 32);
  // One digit shorter than the base, so the base almost surely exceeds the modulus and needs a
  // real reduction.
  Number modulus = randomNumber(random, 31, 32);
  Number expected(32, 0), q(32, 0);
  crypto::bigDivMod(q.data(), expected.data(), base.data(), 32, modulus.data(), 32);
  Number result(32, 0);
  const Digit one[1] = {1};
  crypto::bigModPow(result.data(), base.data(), one, 1, modulus.data(), 32);
  EXPECT_EQ(result, expected);
}

TEST(BigNumberTest, ZeroDivisorLeavesResultsUntouched) {
  Number c(4, 7), d(4, 0), q(4, 1), r(4, 2);
  crypto::bigDivMod(q.data(), r.data(), c.data(), 4, d.data(), 4);
  EXPECT_EQ(q, Number(4, 1));
  EXPECT_EQ(r, Number(4, 2));
}

TEST(BigNumberTest, DigitHelpers) {
  EXPECT_EQ(crypto::digitBitCount(0), 0u);
  EXPECT_EQ(crypto::digitBitCount(1), 1u);
  EXPECT_EQ(crypto::digitBitCount(0x80000000u), 32u);
  EXPECT_EQ(crypto::digitMul(0xFFFFFFFFu, 0xFFFFFFFFu), 0xFFFFFFFE00000001ull);
  // The high half is just below the divisor, so the quotient reaches the largest value that fits
  // one digit.
  EXPECT_EQ(crypto::digitDiv(0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u), 0xFFFFFFFFu);

  const Digit b[2] = {0x80000001u, 0x00000003u};
  Digit a[2];
  // The return value holds the bits pushed out of the top digit: 3 >> 1 = 1.
  EXPECT_EQ(crypto::bigShiftLeft(a, b, 31, 2), 1u);
  EXPECT_EQ(a[0], 0x80000000u);
  EXPECT_EQ(a[1], 0xC0000000u);
  EXPECT_EQ(crypto::bigShiftLeft(a, b, 32, 2), 0u);  // out of range: nothing happens
  // Shifting right returns the lost low bit at the top of a digit, hence 0x80000000.
  EXPECT_EQ(crypto::bigShiftRight(a, b, 1, 2), 0x80000000u);
  EXPECT_EQ(a[0], 0xC0000000u);
  EXPECT_EQ(a[1], 0x00000001u);

  const std::uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};
  Digit decoded[2];
  // Bytes are big-endian: the last four form digit 0, and the leftover 0x01 lands in digit 1.
  crypto::bigDecode(decoded, 2, bytes, sizeof bytes);
  EXPECT_EQ(decoded[0], 0x02030405u);
  EXPECT_EQ(decoded[1], 0x01u);
  crypto::bigDecode(decoded, 1, bytes, sizeof bytes);  // the high byte does not fit
  EXPECT_EQ(decoded[0], 0x02030405u);
}

}  // namespace
