// Integer-SSE H.264 interpolation of CMBCoreXMM (slots 73 and 77), on the 64-bit multimedia
// registers with any alignment; both give the plain class's results. The chroma eighth-sample
// prediction forms its bilinear sums in 16-bit lanes (at most 64 x 255 + 32); the luma
// quarter-sample 8x8 block copies the source itself for mode 0 (the full-sample position) and
// uses the plain class's filters for every other mode. Every body ends with _mm_empty().
#include <xmmintrin.h>

#include <cstdint>

#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/mmx_lanes.h"

namespace orx::dsp {

void CMBCoreXMM::McChromaEighthPel(uint8_t* destination, const uint8_t* source, int sourceStride,
                                   uint32_t fractions) {
  const int dx = static_cast<int>(fractions & 0xFFFF), dy = static_cast<int>(fractions >> 16);
  const __m64 a = _mm_set1_pi16(static_cast<int16_t>((8 - dx) * (8 - dy)));
  const __m64 b = _mm_set1_pi16(static_cast<int16_t>(dx * (8 - dy)));
  const __m64 c = _mm_set1_pi16(static_cast<int16_t>((8 - dx) * dy));
  const __m64 d = _mm_set1_pi16(static_cast<int16_t>(dx * dy));
  const __m64 round = _mm_set1_pi16(32);
  for (int y = 0; y < 4; ++y) {
    const uint8_t* s = source + y * sourceStride;
    // The horizontal neighbour of the same component is two bytes on.
    const __m64 p = Load64(s), q = Load64(s + 2), r = Load64(s + sourceStride),
                t = Load64(s + sourceStride + 2);
    __m64 half[2];
    for (int k = 0; k < 2; ++k) {
      auto lanes = [k](__m64 v) { return k == 0 ? LowBytesToLanes(v) : HighBytesToLanes(v); };
      const __m64 sum =
          _mm_add_pi16(_mm_add_pi16(_mm_mullo_pi16(a, lanes(p)), _mm_mullo_pi16(b, lanes(q))),
                       _mm_add_pi16(_mm_mullo_pi16(c, lanes(r)), _mm_mullo_pi16(d, lanes(t))));
      half[k] = _mm_srli_pi16(_mm_add_pi16(sum, round), 6);
    }
    Store64(destination + 8 * y, _mm_packs_pu16(half[0], half[1]));
  }
  _mm_empty();
}

void CMBCoreXMM::InterpolateLumaQpel8x8(uint8_t* destination, const uint8_t* source,
                                        int sourceStride, int mode) {
  if (mode != 0) {
    CMBCore::InterpolateLumaQpel8x8(destination, source, sourceStride, mode);
    return;
  }
  for (int y = 0; y < 8; ++y) Store64(destination + 8 * y, Load64(source + y * sourceStride));
  _mm_empty();
}

}  // namespace orx::dsp
