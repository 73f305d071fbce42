// Squared and absolute differences of a 16x8 area on the 64-bit multimedia registers (slot 40 of
// CMBCoreXMM), any alignment: byte SADs and multiply-adds of the 16-bit differences, eight
// bytes a step. Ends with _mm_empty().
#include <xmmintrin.h>

#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/mmx_lanes.h"

namespace orx::dsp {

void CMBCoreXMM::SumSseSad16x8(const uint8_t* areaA, const uint8_t* areaB, int strideA, int strideB,
                               uint32_t* sadSum, uint32_t* sseSum) {
  __m64 sad = _mm_setzero_si64(), sse = _mm_setzero_si64();
  for (int r = 0; r < 8; ++r, areaA += strideA, areaB += strideB) {
    for (int half = 0; half < 16; half += 8) {
      const __m64 a = Load64(areaA + half), b = Load64(areaB + half);
      sad = _mm_add_pi32(sad, _mm_sad_pu8(a, b));
      const __m64 low = _mm_sub_pi16(LowBytesToLanes(a), LowBytesToLanes(b));
      const __m64 high = _mm_sub_pi16(HighBytesToLanes(a), HighBytesToLanes(b));
      sse = _mm_add_pi32(sse, _mm_add_pi32(_mm_madd_pi16(low, low), _mm_madd_pi16(high, high)));
    }
  }
  sse = _mm_add_pi32(sse, _mm_srli_si64(sse, 32));
  *sadSum += static_cast<uint32_t>(_mm_cvtsi64_si32(sad));
  *sseSum += static_cast<uint32_t>(_mm_cvtsi64_si32(sse));
  _mm_empty();
}

}  // namespace orx::dsp
