#pragma once
// The row loops of the comb filters that the MMX and the integer-SSE preprocessing classes
// share, on the 64-bit multimedia registers with any alignment, eight bytes a step (widths a
// positive multiple of 8): a sample outside the range of its upper and lower neighbours is
// mirrored back into it, no further than the class's caps (a Fold type with
// `static __m64 Apply(__m64 x, __m64 above, __m64 below)`). The callers end their bodies with
// _mm_empty().
#include <mmintrin.h>

#include <cstddef>
#include <cstdint>

#include "venc/dsp/mmx_lanes.h"

namespace orx::dsp {
namespace {
namespace comb_mmx {

// Rows 2k + 1 folded between rows 2k and 2k + 2.
template <typename Fold>
void FoldOddRows(uint8_t* firstRow, int width, int stride, int rows) {
  for (int k = 0; k < rows / 2; ++k) {
    uint8_t* middle = firstRow + (2 * k + 1) * static_cast<ptrdiff_t>(stride);
    for (int x = 0; x < width; x += 8) {
      Store64(middle + x, Fold::Apply(Load64(middle + x), Load64(middle - stride + x),
                                      Load64(middle + stride + x)));
    }
  }
}

// Rows 2k of a contiguous column of `width`-byte rows folded between the row above (the carry
// row for k = 0) and the row below; the carry row then takes the last odd row.
template <typename Fold>
void FoldEvenRows(uint8_t* carryRow, uint8_t* rows, int width, int rowPairs) {
  const ptrdiff_t pitch = width;
  for (int x = 0; x < width; x += 8) {
    __m64 above = Load64(carryRow + x);
    uint8_t* p = rows + x;
    for (int k = 0; k < rowPairs; ++k, p += 2 * pitch) {
      const __m64 below = Load64(p + pitch);
      Store64(p, Fold::Apply(Load64(p), above, below));
      above = below;
    }
    Store64(carryRow + x, above);
  }
}

}  // namespace comb_mmx
}  // namespace
}  // namespace orx::dsp
