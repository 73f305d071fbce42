// SSE2 VC-1 inverse transform of CMBCoreXMM2: the SMPTE 421M inverse transform; the horizontal
// stage in 16-bit lanes (each sum taken modulo 2^16 before its shift) on the stored rows
// directly, the vertical stage after a transposition with 32-bit sums, so that samples beyond
// +-511 come out as a decoder makes them. The output is not clipped.
#include <cassert>
#include <cstdint>

#include "venc/dsp/alignment.h"
#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/transform_passes.h"
#include "venc/dsp/transpose_sse2.h"

namespace orx::dsp {

void CMBCoreXMM2::InverseTransformVc1(int16_t* block) {
  assert(IsAligned16(block));
  __m128i c[8];
  LoadBlockRows(block, c);       // register k: horizontal frequency k, lanes: vertical frequency
  Vc1InverseHorizontalStage(c);  // register x holds e(x) of every vertical frequency
  Transpose8x8(c);               // register k: vertical frequency k, lanes: column
  Vc1InverseVerticalStage(c);    // register i: row i of the samples
  StoreBlockRows(block, c);
}

}  // namespace orx::dsp
