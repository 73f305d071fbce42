// The integer-SSE block difference: per-sample terms in bytes, summed per row with a sum of
// absolute differences against zero into a 32-bit total.
#include <xmmintrin.h>

#include <cstring>

#include "venc/dsp/inverse_pulldown.h"
#include "venc/dsp/motion_detector.h"

namespace orx::dsp {
namespace {

__m64 Load8(const uint8_t* p) {
  int64_t bytes;
  std::memcpy(&bytes, p, 8);
  return _mm_cvtsi64_m64(bytes);
}

// The eight luma samples of sixteen packed bytes, as bytes.
__m64 PackedLuma(const uint8_t* p, bool lumaHigh) {
  const __m64 low = Load8(p), high = Load8(p + 8);
  if (lumaHigh) return _mm_packs_pu16(_mm_srli_pi16(low, 8), _mm_srli_pi16(high, 8));
  const __m64 mask = _mm_set1_pi16(0x00FF);
  return _mm_packs_pu16(_mm_and_si64(low, mask), _mm_and_si64(high, mask));
}

}  // namespace

uint32_t CInversePulldown_MMXEX::BlockDifference(const uint8_t* a, const uint8_t* b,
                                                 uint32_t fourcc, int rows, int pitchBytes) {
  const bool packed = fourcc == kFourCCYUY2 || fourcc == kFourCCUYVY;
  const bool lumaHigh = fourcc == kFourCCUYVY;
  const __m64 zero = _mm_setzero_si64(), two = _mm_set1_pi8(2);
  uint32_t sum = 0;
  for (int row = 0; row < rows; ++row) {
    const uint8_t* pa = a + static_cast<ptrdiff_t>(row) * pitchBytes;
    const uint8_t* pb = b + static_cast<ptrdiff_t>(row) * pitchBytes;
    for (int half = 0; half < 2; ++half) {
      const __m64 va = packed ? PackedLuma(pa + 16 * half, lumaHigh) : Load8(pa + 8 * half);
      const __m64 vb = packed ? PackedLuma(pb + 16 * half, lumaHigh) : Load8(pb + 8 * half);
      const __m64 d = _mm_subs_pu8(_mm_or_si64(_mm_subs_pu8(va, vb), _mm_subs_pu8(vb, va)), two);
      sum += static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_sad_pu8(d, zero)));
    }
  }
  _mm_empty();
  return sum;
}

}  // namespace orx::dsp
