// Integer-SSE DC-only intra block pairs of CMBCoreXMM (slots 11 and 50), on the 64-bit
// multimedia registers with any alignment: the forward transforms' DC equals the sum of the 64
// inputs, so the DC is quantised straight from the pixel sums (one byte-SAD against zero a row
// half), without a transform. Every body ends with _mm_empty().
#include <xmmintrin.h>

#include <cstdint>

#include "venc/dsp/intra_dc_only_pair.h"
#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/mmx_lanes.h"

namespace orx::dsp {
namespace {

// Sums of the left and right 8x8 halves of a 16x8 area.
void PairSums(const uint8_t* source, int stride, int sums[2]) {
  __m64 left = _mm_setzero_si64(), right = _mm_setzero_si64();
  for (int row = 0; row < 8; ++row, source += stride) {
    _mm_prefetch(reinterpret_cast<const char*>(source + 8 * stride), _MM_HINT_T0);
    left = _mm_add_pi32(left, _mm_sad_pu8(Load64(source), _mm_setzero_si64()));
    right = _mm_add_pi32(right, _mm_sad_pu8(Load64(source + 8), _mm_setzero_si64()));
  }
  sums[0] = _mm_cvtsi64_si32(left);
  sums[1] = _mm_cvtsi64_si32(right);
  SettleBeforeEmpty(sums[0]);
  SettleBeforeEmpty(sums[1]);
  _mm_empty();
}

}  // namespace

void CMBCoreXMM::CodeIntraDcOnlyPair(int16_t* destination, const uint8_t* source, int stride) {
  int sums[2];
  PairSums(source, stride, sums);
  StoreDcPairFromSums(destination, sums, currentDcQuant->luma, 0);
}

void CMBCoreXMM::CodeIntraDcOnlyPairVc1(int16_t* destination, const uint8_t* source, int stride,
                                        int offset) {
  int sums[2];
  PairSums(source, stride, sums);
  StoreDcPairFromSums(destination, sums, currentDcQuant->luma, offset);
}

}  // namespace orx::dsp
