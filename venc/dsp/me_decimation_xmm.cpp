// Integer-SSE decimation of CMotionEstimationCoreXMM (slots 21, 31, 32 and 33), on the 64-bit
// multimedia registers with any alignment. The two-by-two means take the vertical means first,
// avg(avg(a, c), avg(b, d)), as the SSE2 bodies do, which can exceed the plain
// (a + b + c + d + 2) >> 2 by 1. The plane forms take any width from 1 and write exactly width
// samples per output row; slot 32 is exact, (eight samples of four rows + 4) >> 3 in 16-bit
// lanes, four outputs a step; slot 33 writes its runs of eight with stores that bypass the cache.
// Every body ends with _mm_empty().
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "venc/dsp/me_interpolation.h"
#include "venc/dsp/mmx_lanes.h"
#include "venc/dsp/motion_estimation_core_variants.h"

namespace orx::dsp {
namespace {

using me::Avg;

// Eight two-step means from sixteen bytes of an upper and a lower row.
inline __m64 TwoByTwo8(const uint8_t* upper, const uint8_t* lower) {
  const __m64 evenBytes = _mm_set1_pi16(0x00FF);
  __m64 means[2];
  for (int k = 0; k < 2; ++k) {
    const __m64 vertical = _mm_avg_pu8(Load64(upper + 8 * k), Load64(lower + 8 * k));
    means[k] = _mm_avg_pu16(_mm_and_si64(vertical, evenBytes), _mm_srli_pi16(vertical, 8));
  }
  return _mm_packs_pu16(means[0], means[1]);
}

inline int TwoByTwo(const uint8_t* upper, const uint8_t* lower, int x) {
  return Avg(Avg(upper[2 * x], lower[2 * x]), Avg(upper[2 * x + 1], lower[2 * x + 1]));
}

// One output row: runs of eight, then the rest one at a time; nothing beyond width samples is
// read (2 x width source bytes) or written.
template <bool kStream>
void TwoByTwoRow(uint8_t* destination, const uint8_t* upper, const uint8_t* lower, int width) {
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m64 means = TwoByTwo8(upper + 2 * x, lower + 2 * x);
    if (kStream && reinterpret_cast<uintptr_t>(destination + x) % 8 == 0) {
      _mm_stream_pi(reinterpret_cast<__m64*>(destination + x), means);
    } else {
      Store64(destination + x, means);
    }
  }
  for (; x < width; ++x) destination[x] = static_cast<uint8_t>(TwoByTwo(upper, lower, x));
}

template <bool kStream>
void Plane(uint8_t* destination, const uint8_t* source, int width, int height, int sourceStride,
           int sourceSkip) {
  if (width < 1) return;
  for (int y = 0; y < height; ++y) {
    TwoByTwoRow<kStream>(destination, source, source + sourceStride, width);
    destination += width;
    source += 2 * std::ptrdiff_t{width} + sourceSkip;
  }
  if (kStream) _mm_sfence();
  _mm_empty();
}

}  // namespace

void CMotionEstimationCoreXMM::DecimateBlock(uint8_t* destination, const uint8_t* source,
                                             int stride) {
  for (int r = 0; r < 8; ++r) {
    const uint8_t* upper = source + 2 * r * std::ptrdiff_t{stride};
    _mm_prefetch(reinterpret_cast<const char*>(upper + 4 * stride), _MM_HINT_T0);
    Store64(destination + 8 * r, TwoByTwo8(upper, upper + stride));
  }
  _mm_empty();
}

void CMotionEstimationCoreXMM::DecimatePlane(uint8_t* destination, const uint8_t* source, int width,
                                             int height, int sourceStride, int sourceSkip) {
  Plane<false>(destination, source, width, height, sourceStride, sourceSkip);
}

void CMotionEstimationCoreXMM::DecimatePlaneAlt(uint8_t* destination, const uint8_t* source,
                                                int width, int height, int sourceStride,
                                                int sourceSkip) {
  Plane<true>(destination, source, width, height, sourceStride, sourceSkip);
}

void CMotionEstimationCoreXMM::DecimatePlane4x2(uint8_t* destination, const uint8_t* source, int width,
                                                int height, int sourceStride) {
  if (width < 1) return;
  const std::ptrdiff_t s = sourceStride;
  const __m64 evenBytes = _mm_set1_pi16(0x00FF), four = _mm_set1_pi16(4);
  for (int y = 0; y < height; ++y, source += 4 * s, destination += width) {
    int x = 0;
    for (; x + 4 <= width; x += 4) {
      __m64 sum = four;
      for (int r = 0; r < 4; ++r) {
        const __m64 v = Load64(source + r * s + 2 * x);
        sum = _mm_add_pi16(sum, _mm_add_pi16(_mm_and_si64(v, evenBytes), _mm_srli_pi16(v, 8)));
      }
      const __m64 means = _mm_srli_pi16(sum, 3);
      Store32(destination + x, _mm_packs_pu16(means, means));
    }
    for (; x < width; ++x) {
      int sum = 4;
      for (int r = 0; r < 4; ++r) sum += source[r * s + 2 * x] + source[r * s + 2 * x + 1];
      destination[x] = static_cast<uint8_t>(sum >> 3);
    }
  }
  _mm_empty();
}

}  // namespace orx::dsp
