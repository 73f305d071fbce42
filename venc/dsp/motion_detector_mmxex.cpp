// The integer-SSE region measure: pairs of reduced pixels made with byte averages, which round
// up at every step, so its scores differ from the plain class's by design. The source is
// prefetched 128 bytes ahead without polluting the cache.
#include <xmmintrin.h>

#include <cstring>

#include "venc/dsp/motion_detector.h"
#include "venc/dsp/motion_detector_simd.h"

namespace orx::dsp {

int CMotionDetector_MMXEX::MeasureRegion(const uint8_t* frame, uint32_t fourcc, int pitch,
                                         const MotionRegion& region, int level) {
  const LumaLayout layout = LumaLayout::Of(fourcc, pitch);
  const PairSpan span = PairSpan::Of(region, static_cast<int>(referenceWidth()));
  const __m64 zero = _mm_setzero_si64(), lowWords = _mm_set1_pi32(0xFFFF);
  uint64_t differenceSum = 0, lumaSum = 0;
  for (int y = region.y; y < region.y + region.height && span.count > 0; ++y) {
    const uint8_t* top = frame + static_cast<ptrdiff_t>(2 * y) * layout.pitchBytes + layout.offset;
    const uint8_t* bottom = top + layout.pitchBytes;
    uint8_t* ref = ReferenceRow(y);
    for (int x = span.first; x < span.first + span.count; x += 2) {
      const int column = 2 * x * layout.step;
      _mm_prefetch(reinterpret_cast<const char*>(top + column + 128), _MM_HINT_NTA);
      // Rounded-up vertical averages of the four columns, then of each column pair.
      const __m64 vertical = _mm_avg_pu16(LoadLuma4(top + column, layout),
                                          LoadLuma4(bottom + column, layout));
      const __m64 a32 = _mm_avg_pu16(_mm_and_si64(vertical, lowWords),
                                     _mm_srli_pi32(vertical, 16));  // a0 0 a1 0
      const __m64 a = _mm_packs_pu16(_mm_packs_pi32(a32, zero), zero);  // bytes a0 a1
      uint16_t refPair;
      std::memcpy(&refPair, ref + x, 2);
      const __m64 r = _mm_cvtsi32_si64(refPair);
      const int pairSum = _mm_cvtsi64_si32(_mm_sad_pu8(a, r));
      differenceSum += (pairSum == 0 || pairSum == 256) ? pairSum : pairSum - 1;
      lumaSum += static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_sad_pu8(a, zero)));
      refPair = static_cast<uint16_t>(_mm_cvtsi64_si32(_mm_avg_pu8(_mm_avg_pu8(a, r), r)));
      std::memcpy(ref + x, &refPair, 2);
    }
  }
  _mm_empty();
  const uint64_t pixels = static_cast<uint64_t>(region.width) * static_cast<uint64_t>(region.height);
  return ComputeScore(differenceSum, lumaSum >> 2, pixels, level);
}

}  // namespace orx::dsp
