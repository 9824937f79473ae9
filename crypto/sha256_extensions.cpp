// SHA-256 block function on the x86 SHA extensions. This file alone is built
// with -msha -msse4.1; it is only called after CPUID has shown the extensions.
#include <immintrin.h>

#include <utility>

#include "crypto/sha256.h"

namespace crypto {
namespace {

struct Lanes {
  __m128i state0;  // A B E F
  __m128i state1;  // C D G H
  __m128i w[4];    // message words of the last four groups of four rounds
};

// Four rounds of group G (rounds 4G to 4G+3), with the message schedule for
// the groups that follow.
template <int G>
inline void fourRounds(Lanes& s, const std::uint8_t* data, __m128i byteSwap) {
  __m128i& current = s.w[G % 4];
  if constexpr (G < 4) {
    current = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * G)), byteSwap);
  }
  __m128i message =
      _mm_add_epi32(current, _mm_load_si128(reinterpret_cast<const __m128i*>(sha256RoundConstants + 4 * G)));
  s.state1 = _mm_sha256rnds2_epu32(s.state1, s.state0, message);
  if constexpr (G >= 3 && G <= 14) {
    __m128i& next = s.w[(G + 1) % 4];
    next = _mm_add_epi32(next, _mm_alignr_epi8(current, s.w[(G + 3) % 4], 4));
    next = _mm_sha256msg2_epu32(next, current);
  }
  message = _mm_shuffle_epi32(message, 0x0E);
  s.state0 = _mm_sha256rnds2_epu32(s.state0, s.state1, message);
  if constexpr (G >= 1 && G <= 12) {
    __m128i& previous = s.w[(G + 3) % 4];
    previous = _mm_sha256msg1_epu32(previous, current);
  }
}

template <int... G>
inline void allRounds(Lanes& s, const std::uint8_t* data, __m128i byteSwap,
                      std::integer_sequence<int, G...>) {
  (fourRounds<G>(s, data, byteSwap), ...);
}

}  // namespace

void sha256BlocksShaExtensions(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  Lanes s;
  s.state0 = _mm_alignr_epi8(cdab, efgh, 8);     // A B E F
  s.state1 = _mm_blend_epi16(efgh, cdab, 0xF0);  // C D G H
  for (; blocks != 0; --blocks, data += 64) {
    const __m128i abefSaved = s.state0;
    const __m128i cdghSaved = s.state1;
    allRounds(s, data, byteSwap, std::make_integer_sequence<int, 16>{});
    s.state0 = _mm_add_epi32(s.state0, abefSaved);
    s.state1 = _mm_add_epi32(s.state1, cdghSaved);
  }
  __m128i feba = _mm_shuffle_epi32(s.state0, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(s.state1, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

}  // namespace crypto
