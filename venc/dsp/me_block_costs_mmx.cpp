// MMX block costs of CMotionEstimationCoreMMX (slots 5-8), any alignment. The MMX set has no
// byte SAD: absolute differences come from two saturating subtractions, summed in 16-bit lanes.
// The full-pel costs (slots 5, 6, 7 and the full-pel case of slot 8) estimate the SAD from half
// the pixels: of each pair of rows the first contributes columns 0-7 and the second columns
// 8-15, and the sum is doubled. The half-pel cases of slot 8 average with truncation, over all
// 16 columns and all rows. Every body ends with _mm_empty().
#include <cstdint>

#include "venc/dsp/mmx_lanes.h"
#include "venc/dsp/motion_estimation_core_variants.h"

namespace orx::dsp {
namespace {

inline __m64 AbsoluteDifference(__m64 a, __m64 b) {
  return _mm_or_si64(_mm_subs_pu8(a, b), _mm_subs_pu8(b, a));
}
// Adds the eight bytes to the four 16-bit lanes of the sum.
inline __m64 Accumulate(__m64 sum, __m64 bytes) {
  return _mm_add_pi16(sum, _mm_add_pi16(LowBytesToLanes(bytes), HighBytesToLanes(bytes)));
}
inline uint32_t Total(__m64 sum) {
  const __m64 pairs = _mm_madd_pi16(sum, _mm_set1_pi16(1));
  return static_cast<uint32_t>(_mm_cvtsi64_si32(pairs) +
                               _mm_cvtsi64_si32(_mm_srli_si64(pairs, 32)));
}
// a >> 1 of eight bytes.
inline __m64 HalveBytes(__m64 a) { return _mm_and_si64(_mm_srli_pi16(a, 1), _mm_set1_pi8(0x7F)); }
// (a >> 1) + (b >> 1) of eight bytes.
inline __m64 TruncatedMean(__m64 a, __m64 b) { return _mm_add_pi8(HalveBytes(a), HalveBytes(b)); }

// The half-pixel estimate over `rows` rows (pairs of rows).
uint32_t HalfPixelSad(const uint8_t* block, const uint8_t* reference, int stride, int rows) {
  __m64 sum = _mm_setzero_si64();
  for (int y = 0; y + 1 < rows; y += 2) {
    const uint8_t* c = block + y * stride;
    const uint8_t* r = reference + y * stride;
    sum = Accumulate(sum, AbsoluteDifference(Load64(c), Load64(r)));
    sum = Accumulate(sum, AbsoluteDifference(Load64(c + stride + 8), Load64(r + stride + 8)));
  }
  const uint32_t total = 2 * Total(sum);
  _mm_empty();
  return total;
}

}  // namespace

uint32_t CMotionEstimationCoreMMX::Sad16Packed(const uint8_t* packed) {
  return HalfPixelSad(block, packed, stride, rows);
}

uint32_t CMotionEstimationCoreMMX::Sad16(const uint8_t* reference) {
  return HalfPixelSad(block, reference, stride, rows);
}

uint32_t CMotionEstimationCoreMMX::Sad16Prefetch(const uint8_t* reference) {
  return HalfPixelSad(block, reference, stride, rows);
}

uint32_t CMotionEstimationCoreMMX::SadHalfPel16(const uint8_t* reference, int halfX, int halfY) {
  const bool h = halfX != 0, v = halfY != 0;
  if (!h && !v) return HalfPixelSad(block, reference, stride, rows);
  __m64 sum = _mm_setzero_si64();
  for (int y = 0; y < rows; ++y) {
    const uint8_t* r = reference + y * stride;
    for (int half = 0; half < 16; half += 8) {
      const uint8_t* p = r + half;
      __m64 predicted;
      if (h && v) {
        predicted = TruncatedMean(TruncatedMean(Load64(p), Load64(p + 1)),
                                  TruncatedMean(Load64(p + stride), Load64(p + stride + 1)));
      } else {
        predicted = TruncatedMean(Load64(p), Load64(h ? p + 1 : p + stride));
      }
      sum = Accumulate(sum, AbsoluteDifference(Load64(block + y * stride + half), predicted));
    }
  }
  const uint32_t total = Total(sum);
  _mm_empty();
  return total;
}

}  // namespace orx::dsp
