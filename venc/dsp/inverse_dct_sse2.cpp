// SSE2 inverse DCT of CMBCoreXMM2: a branch-free separable inverse DCT with 13-bit constants,
// 32-bit products and sums (pmaddwd on interleaved coefficient pairs), each pass rounded,
// shifted and saturated to 16 bits, the output left unclipped.
#include <cassert>
#include <cstdint>

#include "venc/dsp/alignment.h"
#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/transform_passes.h"
#include "venc/dsp/transpose_sse2.h"

namespace orx::dsp {

void CMBCoreXMM2::InverseDct(int16_t* block) {
  assert(IsAligned16(block));
  __m128i r[8];
  LoadBlockRows(block, r);  // register k: horizontal frequency k, lanes: vertical frequency
  IdctPass<11>(r);          // register j: horizontal position j, lanes: vertical frequency
  Transpose8x8(r);          // register k: vertical frequency k, lanes: horizontal position
  IdctPass<18>(r);          // register i: row i of the samples
  StoreBlockRows(block, r);
}

}  // namespace orx::dsp
