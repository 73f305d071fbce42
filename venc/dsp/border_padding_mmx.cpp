// MMX border padding and the uncoded 16x8 copy of CMBCoreMMX (slots 28-31), any alignment:
// the edge pixel (or Cb/Cr pair) spread over a register and stored four times on each side of
// a row; rows of at least 8 bytes, copies of a positive multiple of 16 bytes. Every body ends
// with _mm_empty().
#include <cassert>
#include <cstdint>

#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/mmx_lanes.h"

namespace orx::dsp {
namespace {

void Fill32(uint8_t* p, __m64 v) {
  for (int i = 0; i < 32; i += 8) Store64(p + i, v);
}

}  // namespace

void CMBCoreMMX::PadBordersHorizontal(uint8_t* row, int width, int stride, int rows) {
  assert(width >= 8 && rows >= 1);
  for (int r = 0; r < rows; ++r, row += stride) {
    Fill32(row - 32, _mm_set1_pi8(static_cast<char>(row[0])));
    Fill32(row + width, _mm_set1_pi8(static_cast<char>(row[width - 1])));
  }
  _mm_empty();
}

void CMBCoreMMX::PadChromaBordersHorizontal(uint8_t* row, int width, int stride, int rows) {
  assert(width >= 8 && rows >= 1);
  for (int r = 0; r < rows; ++r, row += stride) {
    Fill32(row - 32, _mm_set1_pi16(static_cast<int16_t>(row[0] | row[1] << 8)));
    Fill32(row + width, _mm_set1_pi16(static_cast<int16_t>(row[width - 2] | row[width - 1] << 8)));
  }
  _mm_empty();
}

void CMBCoreMMX::PadBordersVertical(uint8_t* destination, const uint8_t* source, int length,
                                    int count, int extraStep) {
  assert(length > 0 && length % 16 == 0 && count >= 1);
  for (int i = 0; i < count; ++i, destination += length + extraStep) {
    for (int b = 0; b < length; b += 16) {
      const __m64 first = Load64(source + b), second = Load64(source + b + 8);
      Store64(destination + b, first);
      Store64(destination + b + 8, second);
    }
  }
  _mm_empty();
}

void CMBCoreMMX::Copy16x16(uint8_t* destination, const uint8_t* source, int destinationStride,
                           int sourceStride) {
  for (int r = 0; r < 8; ++r, destination += destinationStride, source += sourceStride) {
    const __m64 first = Load64(source), second = Load64(source + 8);
    Store64(destination, first);
    Store64(destination + 8, second);
  }
  _mm_empty();
}

}  // namespace orx::dsp
