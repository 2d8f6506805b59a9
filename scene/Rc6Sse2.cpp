// RC6 decryption of four blocks per SSE2 vector, two vectors at a time. SSE2 has no 32-bit lane multiply
// and no per-lane shifts, so both are built from the 32x32->64 multiply: rotating x left by n is the 64-bit
// product x * 2^n folded onto itself.
#include <emmintrin.h>

#include "scene/Rc6Kernels.h"

namespace kelo::rc6 {

namespace {

constexpr int kGroups = 2;

// The low 32 bits of the lane products, from the even-lane and odd-lane 64-bit products.
inline __m128i JoinLow(__m128i even, __m128i odd) {
  const __m128 low = _mm_shuffle_ps(_mm_castsi128_ps(even), _mm_castsi128_ps(odd), _MM_SHUFFLE(2, 0, 2, 0));
  return _mm_shuffle_epi32(_mm_castps_si128(low), _MM_SHUFFLE(3, 1, 2, 0));
}

inline __m128i Mul32(__m128i a, __m128i b) {
  return JoinLow(_mm_mul_epu32(a, b), _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32)));
}

// x * (2x + 1) rotated left by 5.
inline __m128i F(__m128i x) {
  const __m128i y = Mul32(x, _mm_add_epi32(_mm_add_epi32(x, x), _mm_set1_epi32(1)));
  return _mm_or_si128(_mm_slli_epi32(y, 5), _mm_srli_epi32(y, 27));
}

// x rotated right by the low five bits of each lane of n.
inline __m128i RotrVar(__m128i x, __m128i n) {
  const __m128i left = _mm_and_si128(_mm_sub_epi32(_mm_setzero_si128(), n), _mm_set1_epi32(31));
  // 2^left as a float, truncated to an integer; 2^31 overflows to 0x80000000, which is the right bit pattern.
  const __m128i power =
      _mm_cvttps_epi32(_mm_castsi128_ps(_mm_add_epi32(_mm_slli_epi32(left, 23), _mm_set1_epi32(127 << 23))));
  const __m128 even = _mm_castsi128_ps(_mm_mul_epu32(x, power));
  const __m128 odd = _mm_castsi128_ps(_mm_mul_epu32(_mm_srli_epi64(x, 32), _mm_srli_epi64(power, 32)));
  const __m128 low = _mm_shuffle_ps(even, odd, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 high = _mm_shuffle_ps(even, odd, _MM_SHUFFLE(3, 1, 3, 1));
  return _mm_shuffle_epi32(_mm_castps_si128(_mm_or_ps(low, high)), _MM_SHUFFLE(3, 1, 2, 0));
}

// 4x4 transpose of 32-bit words: four blocks to the A, B, C, D words of the four, and back.
inline void Transpose(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3) {
  const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
  const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t1);
  r1 = _mm_unpackhi_epi64(t0, t1);
  r2 = _mm_unpacklo_epi64(t2, t3);
  r3 = _mm_unpackhi_epi64(t2, t3);
}

}  // namespace

std::size_t DecryptBlocksSse2(const uint32_t* s, uint8_t* data, std::size_t blocks) {
  constexpr std::size_t kStep = 4 * kGroups;
  std::size_t done = 0;
  for (; done + kStep <= blocks; done += kStep) {
    auto* p = reinterpret_cast<__m128i*>(data + 16 * done);
    __m128i a[kGroups], b[kGroups], c[kGroups], d[kGroups];
    for (int g = 0; g < kGroups; ++g) {
      a[g] = _mm_loadu_si128(p + 4 * g);
      b[g] = _mm_loadu_si128(p + 4 * g + 1);
      c[g] = _mm_loadu_si128(p + 4 * g + 2);
      d[g] = _mm_loadu_si128(p + 4 * g + 3);
      Transpose(a[g], b[g], c[g], d[g]);
      c[g] = _mm_sub_epi32(c[g], _mm_set1_epi32(static_cast<int>(s[2 * kRounds + 3])));
      a[g] = _mm_sub_epi32(a[g], _mm_set1_epi32(static_cast<int>(s[2 * kRounds + 2])));
    }
    for (int i = kRounds; i >= 1; --i) {
      const __m128i s0 = _mm_set1_epi32(static_cast<int>(s[2 * i]));
      const __m128i s1 = _mm_set1_epi32(static_cast<int>(s[2 * i + 1]));
      for (int g = 0; g < kGroups; ++g) {
        // (A, B, C, D) = (D, A, B, C), then the round on the renamed words.
        const __m128i na = d[g], nb = a[g], nc = b[g], nd = c[g];
        const __m128i u = F(nd), t = F(nb);
        c[g] = _mm_xor_si128(RotrVar(_mm_sub_epi32(nc, s1), t), u);
        a[g] = _mm_xor_si128(RotrVar(_mm_sub_epi32(na, s0), u), t);
        b[g] = nb;
        d[g] = nd;
      }
    }
    for (int g = 0; g < kGroups; ++g) {
      d[g] = _mm_sub_epi32(d[g], _mm_set1_epi32(static_cast<int>(s[1])));
      b[g] = _mm_sub_epi32(b[g], _mm_set1_epi32(static_cast<int>(s[0])));
      Transpose(a[g], b[g], c[g], d[g]);
      _mm_storeu_si128(p + 4 * g, a[g]);
      _mm_storeu_si128(p + 4 * g + 1, b[g]);
      _mm_storeu_si128(p + 4 * g + 2, c[g]);
      _mm_storeu_si128(p + 4 * g + 3, d[g]);
    }
  }
  return done;
}

}  // namespace kelo::rc6
