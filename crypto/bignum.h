// Small fixed-size unsigned arithmetic for the RSA public operation: numbers
// are arrays of 32-bit digits, least significant first, with the digit count
// passed beside them. Nothing is allocated; every temporary lives on the stack
// and is zeroed before the routine returns.
#pragma once
#include <cstddef>
#include <cstdint>

namespace crypto {

using Digit = std::uint32_t;

// Largest operand (digits); products and the division use twice that.
inline constexpr int kMaxDigits = 65;

// Writes `len` zero bytes in a way the compiler keeps.
void wipe(void* p, std::size_t len);

// a = the big-endian byte string (low bytes into a[0]); high bytes beyond n
// digits are ignored; unused digits become 0.
void bigDecode(Digit* a, int n, const std::uint8_t* bytes, std::size_t len);
// The n digits of a as 4n little-endian bytes.
void bigEncodeLittleEndian(std::uint8_t* bytes, const Digit* a, int n);

void bigCopy(Digit* a, const Digit* b, int n);
void bigZero(Digit* a, int n);
Digit bigSub(Digit* a, const Digit* b, const Digit* c, int n);  // returns the borrow
int bigCompare(const Digit* a, const Digit* b, int n);          // -1, 0, 1
int bigDigitCount(const Digit* a, int n);
Digit bigShiftLeft(Digit* a, const Digit* b, unsigned k, int n);   // k < 32
Digit bigShiftRight(Digit* a, const Digit* b, unsigned k, int n);  // k < 32
Digit bigAddMulDigit(Digit* a, const Digit* b, Digit c, const Digit* d, int n);
Digit bigSubMulDigit(Digit* a, const Digit* b, Digit c, const Digit* d, int n);
unsigned digitBitCount(Digit x);
std::uint64_t digitMul(Digit x, Digit y);
// Quotient of the two-digit number hi:lo by y (top bit set), the quotient
// known to fit in one digit.
Digit digitDiv(Digit hi, Digit lo, Digit y);

// a (2n digits) = b * c; n at most kMaxDigits.
void bigMul(Digit* a, const Digit* b, const Digit* c, int n);
// q (cn digits) = c div d, r (dn digits) = c mod d; cn at most 2 * kMaxDigits,
// dn at most kMaxDigits. A zero divisor leaves q and r untouched.
void bigDivMod(Digit* q, Digit* r, const Digit* c, int cn, const Digit* d, int dn);
// a (cn digits) = b mod c.
void bigMod(Digit* a, const Digit* b, int bn, const Digit* c, int cn);
// a = b * c mod d, all n digits.
void bigModMul(Digit* a, const Digit* b, const Digit* c, const Digit* d, int n);
// a = b^c mod d; a and b have dn digits, c has cn digits.
void bigModPow(Digit* a, const Digit* b, const Digit* c, int cn, const Digit* d, int dn);

}  // namespace crypto
