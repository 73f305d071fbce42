// Row fill of CPreprocCoreMMX (slot 13) on the 64-bit multimedia registers: each row takes the
// fill value's four bytes in memory order, repeated from the row's first byte, eight bytes a
// step. Rows that follow each other without a gap are filled as one run (which keeps every
// row's pattern in step when the width is a multiple of 4, as the callers' widths are). Ends
// with _mm_empty().
#include <cstdint>
#include <cstring>

#include "venc/dsp/mmx_lanes.h"
#include "venc/dsp/preproc_core_variants.h"

namespace orx::dsp {
namespace {

void FillRun(uint8_t* destination, size_t length, uint32_t value) {
  const __m64 pattern = _mm_set1_pi32(static_cast<int>(value));
  size_t i = 0;
  for (; i + 8 <= length; i += 8) Store64(destination + i, pattern);
  uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  for (; i < length; ++i) destination[i] = bytes[i & 3];
}

}  // namespace

void CPreprocCoreMMX::FillRows(uint8_t* destination, int width, int rows, int pitch,
                               uint32_t value) {
  if (width <= 0 || rows <= 0) return;
  if (pitch == width && width % 4 == 0) {
    FillRun(destination, static_cast<size_t>(width) * static_cast<size_t>(rows), value);
  } else {
    for (int r = 0; r < rows; ++r, destination += pitch) FillRun(destination, static_cast<size_t>(width), value);
  }
  _mm_empty();
}

}  // namespace orx::dsp
