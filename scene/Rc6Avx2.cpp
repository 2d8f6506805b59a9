// RC6 decryption of eight blocks per AVX2 vector, several vectors at a time. Only the functions marked for
// AVX2 use it, so this file needs no special compiler flags and the rest of the program runs everywhere.
#include <immintrin.h>

#include "scene/Rc6Kernels.h"

#if defined(__GNUC__) || defined(__clang__)
#define KELO_AVX2 __attribute__((target("avx2")))
#else
#define KELO_AVX2
#endif

namespace kelo::rc6 {

namespace {

constexpr int kGroups = 3;

// x * (2x + 1) rotated left by 5.
KELO_AVX2 inline __m256i F(__m256i x) {
  const __m256i y = _mm256_mullo_epi32(x, _mm256_add_epi32(_mm256_add_epi32(x, x), _mm256_set1_epi32(1)));
  return _mm256_or_si256(_mm256_slli_epi32(y, 5), _mm256_srli_epi32(y, 27));
}

// x rotated right by the low five bits of each lane of n; a shift by 32 gives 0, so n = 0 needs no care.
KELO_AVX2 inline __m256i RotrVar(__m256i x, __m256i n) {
  n = _mm256_and_si256(n, _mm256_set1_epi32(31));
  return _mm256_or_si256(_mm256_srlv_epi32(x, n),
                         _mm256_sllv_epi32(x, _mm256_sub_epi32(_mm256_set1_epi32(32), n)));
}

// 4x4 transpose of 32-bit words within each 128-bit half: eight blocks to their A, B, C, D words and back.
KELO_AVX2 inline void Transpose(__m256i& r0, __m256i& r1, __m256i& r2, __m256i& r3) {
  const __m256i t0 = _mm256_unpacklo_epi32(r0, r1), t1 = _mm256_unpacklo_epi32(r2, r3);
  const __m256i t2 = _mm256_unpackhi_epi32(r0, r1), t3 = _mm256_unpackhi_epi32(r2, r3);
  r0 = _mm256_unpacklo_epi64(t0, t1);
  r1 = _mm256_unpackhi_epi64(t0, t1);
  r2 = _mm256_unpacklo_epi64(t2, t3);
  r3 = _mm256_unpackhi_epi64(t2, t3);
}

}  // namespace

KELO_AVX2 std::size_t DecryptBlocksAvx2(const uint32_t* s, uint8_t* data, std::size_t blocks) {
  constexpr std::size_t kStep = 8 * kGroups;
  std::size_t done = 0;
  for (; done + kStep <= blocks; done += kStep) {
    auto* p = reinterpret_cast<__m256i*>(data + 16 * done);
    __m256i a[kGroups], b[kGroups], c[kGroups], d[kGroups];
    for (int g = 0; g < kGroups; ++g) {
      a[g] = _mm256_loadu_si256(p + 4 * g);
      b[g] = _mm256_loadu_si256(p + 4 * g + 1);
      c[g] = _mm256_loadu_si256(p + 4 * g + 2);
      d[g] = _mm256_loadu_si256(p + 4 * g + 3);
      Transpose(a[g], b[g], c[g], d[g]);
      c[g] = _mm256_sub_epi32(c[g], _mm256_set1_epi32(static_cast<int>(s[2 * kRounds + 3])));
      a[g] = _mm256_sub_epi32(a[g], _mm256_set1_epi32(static_cast<int>(s[2 * kRounds + 2])));
    }
    for (int i = kRounds; i >= 1; --i) {
      const __m256i s0 = _mm256_set1_epi32(static_cast<int>(s[2 * i]));
      const __m256i s1 = _mm256_set1_epi32(static_cast<int>(s[2 * i + 1]));
      for (int g = 0; g < kGroups; ++g) {
        // (A, B, C, D) = (D, A, B, C), then the round on the renamed words.
        const __m256i na = d[g], nb = a[g], nc = b[g], nd = c[g];
        const __m256i u = F(nd), t = F(nb);
        c[g] = _mm256_xor_si256(RotrVar(_mm256_sub_epi32(nc, s1), t), u);
        a[g] = _mm256_xor_si256(RotrVar(_mm256_sub_epi32(na, s0), u), t);
        b[g] = nb;
        d[g] = nd;
      }
    }
    for (int g = 0; g < kGroups; ++g) {
      d[g] = _mm256_sub_epi32(d[g], _mm256_set1_epi32(static_cast<int>(s[1])));
      b[g] = _mm256_sub_epi32(b[g], _mm256_set1_epi32(static_cast<int>(s[0])));
      Transpose(a[g], b[g], c[g], d[g]);
      _mm256_storeu_si256(p + 4 * g, a[g]);
      _mm256_storeu_si256(p + 4 * g + 1, b[g]);
      _mm256_storeu_si256(p + 4 * g + 2, c[g]);
      _mm256_storeu_si256(p + 4 * g + 3, d[g]);
    }
  }
  return done;
}

bool CpuHasAvx2() {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace kelo::rc6
