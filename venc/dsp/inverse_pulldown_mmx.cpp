// The MMX block difference: per-sample terms in bytes or 16-bit lanes, four 16-bit partial
// sums per row (at most 4 x 253 each), widened into 32-bit totals after every row so that
// tall frames do not wrap them.
#include <mmintrin.h>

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

// max(|a - b| - 2, 0) of four 16-bit lanes.
__m64 Term16(__m64 a, __m64 b) {
  const __m64 d = _mm_or_si64(_mm_subs_pu16(a, b), _mm_subs_pu16(b, a));
  return _mm_subs_pu16(d, _mm_set1_pi16(2));
}

// The four luma samples of eight packed bytes, in 16-bit lanes.
__m64 PackedLuma(const uint8_t* p, bool lumaHigh) {
  const __m64 words = Load8(p);
  return lumaHigh ? _mm_srli_pi16(words, 8) : _mm_and_si64(words, _mm_set1_pi16(0x00FF));
}

}  // namespace

uint32_t CInversePulldown_MMX::BlockDifference(const uint8_t* a, const uint8_t* b, uint32_t fourcc,
                                               int rows, int pitchBytes) {
  const bool packed = fourcc == kFourCCYUY2 || fourcc == kFourCCUYVY;
  const bool lumaHigh = fourcc == kFourCCUYVY;
  const __m64 zero = _mm_setzero_si64(), ones = _mm_set1_pi16(1), two = _mm_set1_pi8(2);
  __m64 total = zero;  // two 32-bit lanes
  for (int row = 0; row < rows; ++row) {
    const uint8_t* pa = a + static_cast<ptrdiff_t>(row) * pitchBytes;
    const uint8_t* pb = b + static_cast<ptrdiff_t>(row) * pitchBytes;
    __m64 partial = zero;  // four 16-bit lanes
    if (packed) {
      for (int i = 0; i < 32; i += 8) {
        partial = _mm_add_pi16(partial, Term16(PackedLuma(pa + i, lumaHigh), PackedLuma(pb + i, lumaHigh)));
      }
    } else {
      for (int i = 0; i < 16; i += 8) {
        const __m64 va = Load8(pa + i), vb = Load8(pb + i);
        const __m64 d = _mm_subs_pu8(_mm_or_si64(_mm_subs_pu8(va, vb), _mm_subs_pu8(vb, va)), two);
        partial = _mm_add_pi16(partial, _mm_add_pi16(_mm_unpacklo_pi8(d, zero), _mm_unpackhi_pi8(d, zero)));
      }
    }
    total = _mm_add_pi32(total, _mm_madd_pi16(partial, ones));
  }
  const uint32_t sum = static_cast<uint32_t>(_mm_cvtsi64_si32(total)) +
                       static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_srli_si64(total, 32)));
  _mm_empty();
  return sum;
}

}  // namespace orx::dsp
