// SSE2 VC-1 forward transform of CMBCoreXMM2: the integer 1-D pass in 16-bit lanes (every sum
// and shift on values taken modulo 2^16), columns first, then rows after a transposition, so
// that output v of vertical-frequency row u lands at index 8v + u.
#include <cassert>
#include <cstdint>

#include "venc/dsp/alignment.h"
#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/transform_passes.h"
#include "venc/dsp/transpose_sse2.h"

namespace orx::dsp {

void CMBCoreXMM2::ForwardTransformVc1(int16_t* block) {
  assert(IsAligned16(block));
  __m128i r[8];
  LoadBlockRows(block, r);
  Vc1ForwardPass(r);  // register u: vertical frequency u of every pixel column
  Transpose8x8(r);
  Vc1ForwardPass(r);  // register v: horizontal frequency v, lanes u
  StoreBlockRows(block, r);
}

}  // namespace orx::dsp
