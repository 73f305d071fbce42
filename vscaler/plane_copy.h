#pragma once
// The row copier of the scaler's copy mode: the destination takes the source's top-left area,
// cropped to the destination, and the rest of the destination's picture is mid-grey.
#include <cstdint>

namespace orx::vscaler {

// Writes dstRowBytes bytes of each of dstRows destination rows: the first min(dstRowBytes,
// srcRowBytes) bytes of each of the first srcRows rows come from the source, every other byte
// (right of the source and in rows below it) is 128. Source and destination advance by their
// pitches (bytes) after every row; bytes of the pitch beyond dstRowBytes are not written.
void CopyPlaneRows(const uint8_t* src, int srcRows, int srcPitch, uint8_t* dst, int dstRows, int dstPitch,
                   int dstRowBytes, int srcRowBytes);

}  // namespace orx::vscaler
