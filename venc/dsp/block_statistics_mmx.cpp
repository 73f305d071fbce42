// MMX macroblock measures of CPreprocCoreMMX (slots 4 and 6), any alignment. The MMX set has no
// byte SAD: absolute differences come from two saturating subtractions and are summed in
// 16-bit lanes. Every body ends with _mm_empty().
#include "venc/dsp/block_statistics_mmx.h"

#include <cstdint>

#include "venc/dsp/preproc_core_variants.h"

namespace orx::dsp {
namespace {

struct MmxSad {
  static int Of(__m64 a, __m64 b) {
    const __m64 difference = _mm_or_si64(_mm_subs_pu8(a, b), _mm_subs_pu8(b, a));
    const __m64 pairs = _mm_madd_pi16(
        _mm_add_pi16(LowBytesToLanes(difference), HighBytesToLanes(difference)), _mm_set1_pi16(1));
    return _mm_cvtsi64_si32(pairs) + _mm_cvtsi64_si32(_mm_srli_si64(pairs, 32));
  }
};

}  // namespace

int CPreprocCoreMMX::BlockDeviation(const uint8_t* upper, const uint8_t* lower, int stride,
                                    int* smallest, const void*) {
  const int total = statistics_mmx::BlockDeviation<MmxSad>(upper, lower, stride, smallest);
  _mm_empty();
  return total;
}

int CPreprocCoreMMX::FieldFrameDifference(const uint8_t* macroblock, int stride) {
  const int difference = statistics_mmx::FieldFrameDifference<MmxSad>(macroblock, stride);
  _mm_empty();
  return difference;
}

}  // namespace orx::dsp
