// Integer-SSE prediction averaging of CMBCoreXMM (slots 80 and 82) on the 64-bit multimedia
// registers with any alignment: the byte average, rounding up at halves as the plain class
// does, eight bytes a step. Both bodies end with _mm_empty().
#include <xmmintrin.h>

#include <cstdint>

#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/mmx_lanes.h"

namespace orx::dsp {
namespace {

void AverageInPlace(uint8_t* destination, const uint8_t* source, int bytes) {
  for (int i = 0; i < bytes; i += 8) Store64(destination + i, _mm_avg_pu8(Load64(destination + i), Load64(source + i)));
  _mm_empty();
}

}  // namespace

void CMBCoreXMM::AverageInPlace32(uint8_t* destination, const uint8_t* source) {
  AverageInPlace(destination, source, 32);
}

void CMBCoreXMM::AverageInPlace64(uint8_t* destination, const uint8_t* source) {
  AverageInPlace(destination, source, 64);
}

}  // namespace orx::dsp
