#pragma once
// The luma loads the motion detector's MMX and integer-SSE measures share.
#include <mmintrin.h>

#include <cstring>

#include "venc/dsp/motion_detector.h"

namespace orx::dsp {

// The four luma samples of a row from `p` (a pair's first luma sample) in 16-bit lanes.
inline __m64 LoadLuma4(const uint8_t* p, const LumaLayout& layout) {
  if (layout.step == 1) {
    int32_t bytes;
    std::memcpy(&bytes, p, 4);
    return _mm_unpacklo_pi8(_mm_cvtsi32_si64(bytes), _mm_setzero_si64());
  }
  // Packed 4:2:2: eight bytes, luma in the low (YUY2) or high (UYVY) byte of every word.
  int64_t bytes;
  std::memcpy(&bytes, p - layout.offset, 8);
  const __m64 words = _mm_cvtsi64_m64(bytes);
  if (layout.offset == 0) return _mm_and_si64(words, _mm_set1_pi16(0x00FF));
  return _mm_srli_pi16(words, 8);
}

}  // namespace orx::dsp
