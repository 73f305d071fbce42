// Integer-SSE block costs of CMotionEstimationCoreXMM (slots 5-8 and 11), on the 64-bit
// multimedia registers with any alignment: the byte SAD and the byte average. Slots 6, 7 and
// the full-pel and one-flag cases of slot 8 are exact; a reference interpolated in both
// directions (slot 8 with both flags, each reference of slot 11 with both of its flags) takes
// avg(avg(a, b), avg(c, d)), the SSE2 rounding. Slot 5 reads both blocks as packed 16x16
// blocks of 16-byte rows and estimates the SAD from half the pixels: even rows contribute
// columns 0-7, odd rows columns 8-15, and the sum is doubled. Every body ends with _mm_empty().
#include <xmmintrin.h>

#include <cstdint>

#include "venc/dsp/mmx_lanes.h"
#include "venc/dsp/motion_estimation_core_variants.h"

namespace orx::dsp {
namespace {

// Eight samples of a reference at p with flags h and v, rounding up in two steps.
inline __m64 Predicted(const uint8_t* p, int stride, bool h, bool v) {
  if (h && v) {
    return _mm_avg_pu8(_mm_avg_pu8(Load64(p), Load64(p + 1)),
                       _mm_avg_pu8(Load64(p + stride), Load64(p + stride + 1)));
  }
  if (h) return _mm_avg_pu8(Load64(p), Load64(p + 1));
  if (v) return _mm_avg_pu8(Load64(p), Load64(p + stride));
  return Load64(p);
}

template <bool kPrefetch>
uint32_t FullPelSad(const uint8_t* block, const uint8_t* reference, int stride, int rows) {
  __m64 sum = _mm_setzero_si64();
  for (int y = 0; y < rows; ++y, block += stride, reference += stride) {
    if (kPrefetch) _mm_prefetch(reinterpret_cast<const char*>(reference + 2 * stride), _MM_HINT_T0);
    sum = _mm_add_pi32(sum, _mm_sad_pu8(Load64(block), Load64(reference)));
    sum = _mm_add_pi32(sum, _mm_sad_pu8(Load64(block + 8), Load64(reference + 8)));
  }
  const uint32_t total = static_cast<uint32_t>(_mm_cvtsi64_si32(sum));
  _mm_empty();
  return total;
}

}  // namespace

uint32_t CMotionEstimationCoreXMM::Sad16Packed(const uint8_t* packed) {
  constexpr int kRowBytes = 16;
  __m64 sum = _mm_setzero_si64();
  for (int y = 0; y < 16; ++y) {
    const int column = (y & 1) * 8;
    const int at = y * kRowBytes + column;
    sum = _mm_add_pi32(sum, _mm_sad_pu8(Load64(block + at), Load64(packed + at)));
  }
  const uint32_t total = 2 * static_cast<uint32_t>(_mm_cvtsi64_si32(sum));
  _mm_empty();
  return total;
}

uint32_t CMotionEstimationCoreXMM::Sad16(const uint8_t* reference) {
  return FullPelSad<false>(block, reference, stride, rows);
}

uint32_t CMotionEstimationCoreXMM::Sad16Prefetch(const uint8_t* reference) {
  return FullPelSad<true>(block, reference, stride, rows);
}

uint32_t CMotionEstimationCoreXMM::SadHalfPel16(const uint8_t* reference, int halfX, int halfY) {
  const bool h = halfX != 0, v = halfY != 0;
  __m64 sum = _mm_setzero_si64();
  for (int y = 0; y < rows; ++y) {
    for (int half = 0; half < 16; half += 8) {
      const __m64 p = Predicted(reference + y * stride + half, stride, h, v);
      sum = _mm_add_pi32(sum, _mm_sad_pu8(Load64(block + y * stride + half), p));
    }
  }
  const uint32_t total = static_cast<uint32_t>(_mm_cvtsi64_si32(sum));
  _mm_empty();
  return total;
}

uint32_t CMotionEstimationCoreXMM::SadBidirHalfPel16(const uint8_t* referenceA,
                                                     const uint8_t* referenceB, int halfXA,
                                                     int halfYA, int halfXB, int halfYB) {
  const bool ha = halfXA != 0, va = halfYA != 0, hb = halfXB != 0, vb = halfYB != 0;
  __m64 sum = _mm_setzero_si64();
  for (int y = 0; y < rows; ++y) {
    for (int half = 0; half < 16; half += 8) {
      const int at = y * stride + half;
      const __m64 p = _mm_avg_pu8(Predicted(referenceA + at, stride, ha, va),
                                  Predicted(referenceB + at, stride, hb, vb));
      sum = _mm_add_pi32(sum, _mm_sad_pu8(Load64(block + at), p));
    }
  }
  const uint32_t total = static_cast<uint32_t>(_mm_cvtsi64_si32(sum));
  _mm_empty();
  return total;
}

}  // namespace orx::dsp
