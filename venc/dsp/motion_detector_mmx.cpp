// The MMX region measure: the plain class's arithmetic on pairs of reduced pixels in 16-bit
// lanes. It covers the pair span of the region (PairSpan) and scores by the region's own size.
#include <mmintrin.h>

#include <cstring>

#include "venc/dsp/motion_detector.h"
#include "venc/dsp/motion_detector_simd.h"

namespace orx::dsp {

int CMotionDetector_MMX::MeasureRegion(const uint8_t* frame, uint32_t fourcc, int pitch,
                                       const MotionRegion& region, int level) {
  const LumaLayout layout = LumaLayout::Of(fourcc, pitch);
  const PairSpan span = PairSpan::Of(region, static_cast<int>(referenceWidth()));
  const __m64 ones = _mm_set1_pi16(1), two = _mm_set1_pi32(2), zero = _mm_setzero_si64();
  uint64_t differenceSum = 0, lumaSum = 0;
  for (int y = region.y; y < region.y + region.height && span.count > 0; ++y) {
    const uint8_t* top = frame + static_cast<ptrdiff_t>(2 * y) * layout.pitchBytes + layout.offset;
    const uint8_t* bottom = top + layout.pitchBytes;
    uint8_t* ref = ReferenceRow(y);
    __m64 rowDifference = zero, rowLuma = zero;
    for (int x = span.first; x < span.first + span.count; x += 2) {
      const int column = 2 * x * layout.step;
      const __m64 sums = _mm_add_pi16(LoadLuma4(top + column, layout),
                                      LoadLuma4(bottom + column, layout));
      // (four samples + 2) >> 2 for both pixels, then back to 16-bit lanes a0 a1 0 0.
      const __m64 a32 = _mm_srli_pi32(_mm_add_pi32(_mm_madd_pi16(sums, ones), two), 2);
      const __m64 a = _mm_packs_pi32(a32, zero);
      uint16_t refPair;
      std::memcpy(&refPair, ref + x, 2);
      const __m64 r = _mm_unpacklo_pi8(_mm_cvtsi32_si64(refPair), zero);
      const __m64 d = _mm_or_si64(_mm_subs_pu16(a, r), _mm_subs_pu16(r, a));
      rowDifference = _mm_add_pi32(rowDifference, _mm_madd_pi16(_mm_subs_pu16(d, ones), ones));
      rowLuma = _mm_add_pi32(rowLuma, _mm_madd_pi16(a, ones));
      // (3r + a + 2) >> 2
      const __m64 updated = _mm_srli_pi16(
          _mm_add_pi16(_mm_add_pi16(_mm_add_pi16(r, r), _mm_add_pi16(r, a)), _mm_set1_pi16(2)), 2);
      refPair = static_cast<uint16_t>(_mm_cvtsi64_si32(_mm_packs_pu16(updated, zero)));
      std::memcpy(ref + x, &refPair, 2);
    }
    differenceSum += static_cast<uint32_t>(_mm_cvtsi64_si32(rowDifference));
    lumaSum += static_cast<uint32_t>(_mm_cvtsi64_si32(rowLuma));
  }
  _mm_empty();
  const uint64_t pixels = static_cast<uint64_t>(region.width) * static_cast<uint64_t>(region.height);
  return ComputeScore(differenceSum, lumaSum >> 2, pixels, level);
}

}  // namespace orx::dsp
