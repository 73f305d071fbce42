/*
 * Decides whether a source's field order opposes the export's, and if so moves the tightly packed
 * 4:2:0 picture by one line, plane by plane, inside its own buffer.
 */
#include "host/field_order.h"

#include <cstring>

namespace orx::host {
namespace {

void ShiftPlane(uint8_t* plane, int width, int height, int shift) {
  if (height < 3 || width <= 0) return;  // no line of the same field to fill the edge from
  const auto row = [&](int y) { return plane + static_cast<size_t>(y) * width; };
  if (shift > 0) {
    std::memmove(row(1), row(0), static_cast<size_t>(height - 1) * width);
    std::memcpy(row(0), row(2), static_cast<size_t>(width));  // the old line 1: the same field
  } else {
    std::memmove(row(0), row(1), static_cast<size_t>(height - 1) * width);
    std::memcpy(row(height - 1), row(height - 3), static_cast<size_t>(width));  // the old line height-2
  }
}

}  // namespace

int FieldOrderShift(char sourceInterlace, int32_t exportFieldOrder) {
  if (sourceInterlace == 'b' && exportFieldOrder == 1) return 1;
  if (sourceInterlace == 't' && exportFieldOrder == 2) return -1;
  return 0;
}

void ShiftPictureLines(uint8_t* picture, int width, int height, int shift) {
  if (shift == 0) return;
  // Rounded up, so an odd size such as 5x5 has 3x3 chroma planes.
  const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
  ShiftPlane(picture, width, height, shift);
  uint8_t* cb = picture + static_cast<size_t>(width) * height;
  ShiftPlane(cb, chromaWidth, chromaHeight, shift);
  ShiftPlane(cb + static_cast<size_t>(chromaWidth) * chromaHeight, chromaWidth, chromaHeight, shift);
}

}  // namespace orx::host
