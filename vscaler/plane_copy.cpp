#include "vscaler/plane_copy.h"

#include <algorithm>
#include <cstring>

namespace orx::vscaler {

void CopyPlaneRows(const uint8_t* src, int srcRows, int srcPitch, uint8_t* dst, int dstRows, int dstPitch,
                   int dstRowBytes, int srcRowBytes) {
  const int n = std::min(dstRowBytes, srcRowBytes);
  if (n <= 0) return;
  for (int i = 0; i < dstRows; ++i) {
    uint8_t* row = dst + static_cast<intptr_t>(i) * dstPitch;
    const int copied = i < srcRows ? n : 0;
    if (copied > 0) std::memcpy(row, src + static_cast<intptr_t>(i) * srcPitch, static_cast<size_t>(copied));
    // A destination wider than the source is padded on the right as it is below: otherwise
    // these bytes keep whatever the downstream buffer held before and show in the picture.
    std::memset(row + copied, 128, static_cast<size_t>(dstRowBytes - copied));
  }
}

}  // namespace orx::vscaler
