// Integer-SSE H.264 residual of CMBCoreXMM (slot 71), on the 64-bit multimedia registers with
// any alignment: the current 4x4 block less its prediction (4-byte rows), as signed 16-bit
// values in raster order, the plain class's results. Ends with _mm_empty().
#include <cstdint>

#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/mmx_lanes.h"

namespace orx::dsp {

void CMBCoreXMM::Subtract4x4(int16_t* residual, const uint8_t* prediction, const uint8_t* current,
                             int stride) {
  for (int y = 0; y < 4; ++y) {
    Store64(residual + 4 * y, _mm_sub_pi16(LowBytesToLanes(Load32(current + y * stride)),
                                           LowBytesToLanes(Load32(prediction + 4 * y))));
  }
  _mm_empty();
}

}  // namespace orx::dsp
