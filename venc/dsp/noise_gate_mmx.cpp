// Noise gates of CPreprocCoreMMX (slots 9 and 10) on the 64-bit multimedia registers with any
// alignment, eight bytes a step: a byte keeps its old value when the new one differs from it by
// less than 8 ((|new - old| & 0xF8) is 0), else takes the new value. Both bodies end with
// _mm_empty().
#include <cstdint>

#include "venc/dsp/mmx_lanes.h"
#include "venc/dsp/preproc_core_variants.h"

namespace orx::dsp {
namespace {

inline __m64 Gate(__m64 fresh, __m64 old) {
  const __m64 difference = _mm_or_si64(_mm_subs_pu8(fresh, old), _mm_subs_pu8(old, fresh));
  const __m64 belowEight = _mm_cmpeq_pi8(_mm_subs_pu8(difference, _mm_set1_pi8(7)), _mm_setzero_si64());
  return _mm_or_si64(_mm_and_si64(belowEight, old), _mm_andnot_si64(belowEight, fresh));
}

}  // namespace

// 8 x (length >> 3) bytes.
void CPreprocCoreMMX::NoiseGateRow(const uint8_t* source, uint8_t* gated, int length) {
  const int bytes = length & ~7;
  for (int i = 0; i < bytes; i += 8) Store64(gated + i, Gate(Load64(source + i), Load64(gated + i)));
  _mm_empty();
}

// The source pair holds the 16 old bytes, then the 16 new ones.
void CPreprocCoreMMX::NoiseGate16(uint8_t* destination, const uint8_t* sourcePair) {
  for (int i = 0; i < 16; i += 8) Store64(destination + i, Gate(Load64(sourcePair + 16 + i), Load64(sourcePair + i)));
  _mm_empty();
}

}  // namespace orx::dsp
