// SSE2 forward DCT of CMBCoreXMM2: the Arai-Agui-Nakajima fast DCT entirely in 16-bit lanes
// (every sum wraps modulo 2^16, every product is the high half of a 16x16-bit product), the
// vertical pass first, then the horizontal pass after a transposition, so that output v of
// vertical-frequency row u lands at index 8v + u; finally index 63 is doubled.
#include <cassert>
#include <cstdint>

#include "venc/dsp/alignment.h"
#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/transform_passes.h"
#include "venc/dsp/transpose_sse2.h"

namespace orx::dsp {

void CMBCoreXMM2::ForwardDct(int16_t* block) {
  assert(IsAligned16(block));
  __m128i r[8];
  LoadBlockRows(block, r);
  AanPass<ForwardDctVerticalProducts>(r);    // register u: vertical frequency u of every column
  Transpose8x8(r);                           // register x: pixel column x, lanes u
  AanPass<ForwardDctHorizontalProducts>(r);  // register v: horizontal frequency v, lanes u
  r[7] = _mm_add_epi16(r[7], _mm_and_si128(r[7], _mm_set_epi16(-1, 0, 0, 0, 0, 0, 0, 0)));
  StoreBlockRows(block, r);
}

}  // namespace orx::dsp
