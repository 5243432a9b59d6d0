#include "modules/zentova-memory/embedding/vector_math.hpp"

#include <immintrin.h>

#include <cstring>

namespace zentova::memory {

namespace {

typedef double F64x4 __attribute__((vector_size(32)));
typedef float F32x4 __attribute__((vector_size(16)));

double lanes_total(const double* lo, const double* hi, double tail) {
  // Lanes 0-3 in `lo`, 4-7 in `hi`; what did not fill a whole step went to `tail`.
  const double l0 = lo[0] + tail;
  return ((l0 + hi[0]) + (lo[1] + hi[1])) + ((lo[2] + hi[2]) + (lo[3] + hi[3]));
}

}  // namespace

// The portable form; dot_f32_avx2 below does the same operations in the same order.
double dot_f32_portable(const float* a, const float* b, std::size_t n) {
  F64x4 s0 = {0, 0, 0, 0};
  F64x4 s1 = s0, s2 = s0, s3 = s0;
  std::size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    F32x4 a0, a1, a2, a3, b0, b1, b2, b3;
    std::memcpy(&a0, a + k, sizeof a0);
    std::memcpy(&a1, a + k + 4, sizeof a1);
    std::memcpy(&a2, a + k + 8, sizeof a2);
    std::memcpy(&a3, a + k + 12, sizeof a3);
    std::memcpy(&b0, b + k, sizeof b0);
    std::memcpy(&b1, b + k + 4, sizeof b1);
    std::memcpy(&b2, b + k + 8, sizeof b2);
    std::memcpy(&b3, b + k + 12, sizeof b3);
    s0 += __builtin_convertvector(a0, F64x4) * __builtin_convertvector(b0, F64x4);
    s1 += __builtin_convertvector(a1, F64x4) * __builtin_convertvector(b1, F64x4);
    s2 += __builtin_convertvector(a2, F64x4) * __builtin_convertvector(b2, F64x4);
    s3 += __builtin_convertvector(a3, F64x4) * __builtin_convertvector(b3, F64x4);
  }
  double tail = 0;
  for (; k < n; ++k) tail += static_cast<double>(a[k]) * b[k];
  double lo[4], hi[4];
  const F64x4 l = s0 + s2;
  const F64x4 h = s1 + s3;
  std::memcpy(lo, &l, sizeof lo);
  std::memcpy(hi, &h, sizeof hi);
  return lanes_total(lo, hi, tail);
}

namespace {

__attribute__((target("avx2"))) double dot_f32_avx2(const float* a, const float* b, std::size_t n) {
  __m256d s0 = _mm256_setzero_pd();
  __m256d s1 = s0, s2 = s0, s3 = s0;
  std::size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(a + k)),
                                         _mm256_cvtps_pd(_mm_loadu_ps(b + k))));
    s1 = _mm256_add_pd(s1, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(a + k + 4)),
                                         _mm256_cvtps_pd(_mm_loadu_ps(b + k + 4))));
    s2 = _mm256_add_pd(s2, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(a + k + 8)),
                                         _mm256_cvtps_pd(_mm_loadu_ps(b + k + 8))));
    s3 = _mm256_add_pd(s3, _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(a + k + 12)),
                                         _mm256_cvtps_pd(_mm_loadu_ps(b + k + 12))));
  }
  double tail = 0;
  for (; k < n; ++k) tail += static_cast<double>(a[k]) * b[k];
  double lo[4], hi[4];
  _mm256_storeu_pd(lo, _mm256_add_pd(s0, s2));
  _mm256_storeu_pd(hi, _mm256_add_pd(s1, s3));
  return lanes_total(lo, hi, tail);
}

using DotF32 = double (*)(const float*, const float*, std::size_t);
// Chosen while static objects are made, so the processor's features are read here first.
const DotF32 kDotF32 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? dot_f32_avx2 : dot_f32_portable;
}();

}  // namespace

// Contraction into fused multiply-adds is off in this build, so both forms give the same bits.
double dot_f32(const float* a, const float* b, std::size_t n) { return kDotF32(a, b, n); }

__attribute__((target_clones("avx2", "default"))) double dot_f64(const double* a, const double* b,
                                                                 std::size_t n) {
  F64x4 lo = {0, 0, 0, 0};
  F64x4 hi = {0, 0, 0, 0};
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    F64x4 a0, a1, b0, b1;
    std::memcpy(&a0, a + k, sizeof a0);
    std::memcpy(&a1, a + k + 4, sizeof a1);
    std::memcpy(&b0, b + k, sizeof b0);
    std::memcpy(&b1, b + k + 4, sizeof b1);
    lo += a0 * b0;
    hi += a1 * b1;
  }
  double tail = 0;
  for (; k < n; ++k) tail += a[k] * b[k];
  double l[4], h[4];
  std::memcpy(l, &lo, sizeof l);
  std::memcpy(h, &hi, sizeof h);
  return lanes_total(l, h, tail);
}

__attribute__((target_clones("avx2", "default"))) void add_scaled(double* w, double c,
                                                                  const double* x, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) w[k] += c * x[k];
}

}  // namespace zentova::memory
