/*
 * Splits packed 4:4:4 rows into planar 4:2:0, with ConvertYuv444PackedRowPair doing the sampling
 * for both picture forms. The frame form pairs neighbouring rows and truncates. The field form
 * pairs rows two apart, so no chroma sample mixes the fields, then copies the luma that the pairs
 * missed in a second pass.
 */
#include "vscaler/convert/yuv444_to_i420.h"

#include <cstddef>

namespace orx::convert {

void ConvertYuv444PackedToI420(const uint8_t* source, int height, uint8_t* destination, int width,
                               int bottomUp) {
  if (source == nullptr || destination == nullptr || width <= 0 || height < 2) return;
  const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
  const intptr_t sourcePitch = 4 * static_cast<intptr_t>(width);
  const uint8_t* first = source;
  intptr_t step = sourcePitch;
  if (bottomUp) {
    // With an odd height the row left over is then the first one in memory.
    first = source + static_cast<intptr_t>(height - 1) * sourcePitch;
    step = -sourcePitch;
  }
  uint8_t* yPlane = destination;
  uint8_t* cbPlane = destination + area;
  uint8_t* crPlane = destination + area + area / 4;
  const int chromaPitch = width / 2;

  for (int k = 0; k < height / 2; ++k) {
    const uint8_t* top = first + (2 * k) * step;
    uint8_t* yTop = yPlane + static_cast<size_t>(2 * k) * width;
    ConvertYuv444PackedRowPair(top, top + step, width / 2, yTop, yTop + width,
                               cbPlane + static_cast<size_t>(k) * chromaPitch,
                               crPlane + static_cast<size_t>(k) * chromaPitch, 0);
  }
}

void ConvertYuv444PackedRowPair(const uint8_t* top, const uint8_t* bottom, int pairs, uint8_t* yTop,
                                uint8_t* yBottom, uint8_t* cb, uint8_t* cr, int rounding) {
  for (int c = 0; c < pairs; ++c) {
    const uint8_t* a = top + 8 * c;
    const uint8_t* b = bottom + 8 * c;
    yTop[2 * c] = a[2];
    yTop[2 * c + 1] = a[6];
    yBottom[2 * c] = b[2];
    yBottom[2 * c + 1] = b[6];
    // Values 1, 2, 2, 2 sum to 7, which gives 1 with rounding 0 and 2 with rounding 2.
    cb[c] = static_cast<uint8_t>((a[1] + a[5] + b[1] + b[5] + rounding) >> 2);
    cr[c] = static_cast<uint8_t>((a[0] + a[4] + b[0] + b[4] + rounding) >> 2);
  }
}

void ConvertYuv444PackedFieldsToI420(const uint8_t* firstRow, intptr_t rowStep, int width, int height,
                                     const I420Planes& d, int rounding) {
  if (firstRow == nullptr || width <= 0 || height <= 0) return;
  auto row = [&](int i) { return firstRow + static_cast<intptr_t>(i) * rowStep; };
  auto lumaRow = [&](int i) { return d.y + static_cast<intptr_t>(i) * d.yStride; };
  for (int k = 0; k < height / 2; ++k) {
    // Chroma rows 0, 1, 2, 3 start at picture rows 0, 1, 4, 5.
    const int first = 4 * (k / 2) + (k & 1);
    // At height 6, chroma row 2 would need row 6, so row 4 is used twice and its luma is written
    // twice with the same bytes.
    const int second = first + 2 < height ? first + 2 : first;
    ConvertYuv444PackedRowPair(row(first), row(second), width / 2, lumaRow(first), lumaRow(second),
                               d.cb + static_cast<intptr_t>(k) * d.cbStride,
                               d.cr + static_cast<intptr_t>(k) * d.crStride, rounding);
  }
  // Rows no chroma row reached (the last ones of a height that is not a multiple of 4) and an
  // odd last column: luma alone.
  const int pairedRows = height / 2 % 2 == 0 ? height / 4 * 4 : height / 4 * 4 + 1;
  // Rows below pairedRows need only an odd last column. Height 6 pairs rows 0 to 4, so row 5 is
  // copied whole.
  for (int i = 0; i < height; ++i) {
    const int from = i < pairedRows ? (width & ~1) : 0;
    const uint8_t* source = row(i);
    uint8_t* luma = lumaRow(i);
    for (int x = from; x < width; ++x) luma[x] = source[4 * x + 2];
  }
}

}  // namespace orx::convert
