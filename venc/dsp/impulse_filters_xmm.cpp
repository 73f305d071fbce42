// Integer-SSE impulse filters of CPreprocCoreXMM (slots 14, 15 and 16), on the 64-bit
// multimedia registers with any alignment: 8 samples at a time in byte lanes, rows from the top
// down in place, widths a multiple of 8 and at least 16. Working a unit at a time defines the
// neighbours: every sample is filtered, the last taking itself as its right neighbour; inside
// a unit the left neighbour is the unfiltered previous sample, at the start of every further
// 8-byte unit it is the previous sample already filtered (after the spatial step only, in the
// bounded form). The chroma form works the same way on neighbours two bytes apart. The strength
// is used modulo 256, or limited to 0..127 in the bounded form, whose threshold and limit are
// bytes and whose gain is 16 bits; its blend towards the reference is formed in 32 bits. Every
// body ends with _mm_empty().
#include <xmmintrin.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "venc/dsp/mmx_lanes.h"
#include "venc/dsp/preproc_core_variants.h"

namespace orx::dsp {
namespace {

inline __m64 AbsDiffBytes(__m64 a, __m64 b) {
  return _mm_or_si64(_mm_subs_pu8(a, b), _mm_subs_pu8(b, a));
}

// c limited to the range of the three neighbour averages; a correction d above the strength s
// becomes max(2s - d, 0), which s - (d - s) with unsigned saturation gives for every s.
inline __m64 Spatial(__m64 c, __m64 left, __m64 right, __m64 above, __m64 below, __m64 aboveFar,
                     __m64 belowFar, __m64 strength) {
  const __m64 vertical = _mm_avg_pu8(aboveFar, belowFar);
  const __m64 adjacent = _mm_avg_pu8(above, below);
  const __m64 horizontal = _mm_avg_pu8(left, right);
  const __m64 lo = _mm_min_pu8(vertical, _mm_min_pu8(adjacent, horizontal));
  const __m64 hi = _mm_max_pu8(vertical, _mm_max_pu8(adjacent, horizontal));
  const __m64 up = _mm_subs_pu8(lo, c), down = _mm_subs_pu8(c, hi);
  const __m64 correction = _mm_or_si64(up, down);
  const __m64 allowed = _mm_subs_pu8(strength, _mm_subs_pu8(correction, strength));
  return _mm_subs_pu8(_mm_adds_pu8(c, _mm_min_pu8(up, allowed)), _mm_min_pu8(down, allowed));
}

struct Blend {
  __m64 threshold;  // bytes
  __m64 limit;      // bytes
  __m64 gain;       // 16-bit lanes
};

// For 4 samples in 16-bit lanes: with g the weight and a = |r - y|, k = (g x gain) >> 8,
// |m| = k x a and |delta| = (|m| + (|m| >> 8)) >> 8, in 32 bits so that no product wraps
// (saturated to 16 bits on return).
inline __m64 DeltaMagnitude(__m64 weight, __m64 difference, __m64 gain) {
  const __m64 k = _mm_or_si64(_mm_srli_pi16(_mm_mullo_pi16(weight, gain), 8),
                              _mm_slli_pi16(_mm_mulhi_pu16(weight, gain), 8));
  const __m64 low = _mm_mullo_pi16(k, difference), high = _mm_mulhi_pu16(k, difference);
  __m64 m0 = _mm_unpacklo_pi16(low, high), m1 = _mm_unpackhi_pi16(low, high);
  m0 = _mm_srli_pi32(_mm_add_pi32(m0, _mm_srli_pi32(m0, 8)), 8);
  m1 = _mm_srli_pi32(_mm_add_pi32(m1, _mm_srli_pi32(m1, 8)), 8);
  return _mm_packs_pi32(m0, m1);
}

// y moved towards the reference r by the weight g = max(limit - max(|y - r| - threshold, 0),
// 0), saturated to 0..255.
inline __m64 BlendTowards(__m64 y, __m64 r, const Blend& blend) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 difference = AbsDiffBytes(y, r);
  const __m64 weight = _mm_subs_pu8(blend.limit, _mm_subs_pu8(difference, blend.threshold));
  const __m64 delta =
      _mm_packs_pu16(DeltaMagnitude(_mm_unpacklo_pi8(weight, zero),
                                    _mm_unpacklo_pi8(difference, zero), blend.gain),
                     DeltaMagnitude(_mm_unpackhi_pi8(weight, zero),
                                    _mm_unpackhi_pi8(difference, zero), blend.gain));
  const __m64 upwards = _mm_cmpeq_pi8(_mm_subs_pu8(y, r), zero);
  return Select16(upwards, _mm_adds_pu8(y, delta), _mm_subs_pu8(y, delta));
}

// Byte shifts of a whole register.
template <int kBytes>
inline __m64 ShiftUp(__m64 v) {
  return _mm_slli_si64(v, 8 * kBytes);
}
template <int kBytes>
inline __m64 ShiftDown(__m64 v) {
  return _mm_srli_si64(v, 8 * kBytes);
}

// kStep 1: luma; 2: interleaved chroma (each component's neighbours two bytes away).
template <int kStep, bool kBlend>
void FilterRows(uint8_t* firstRow, const uint8_t* referenceRow, int width, int rows, int distance,
                int stride, __m64 strength, const Blend* blend) {
  assert(width >= 16 && width % 8 == 0);
  for (int r = 0; r < rows; ++r) {
    uint8_t* row = firstRow + static_cast<ptrdiff_t>(r) * stride;
    __m64 current = Load64(row);
    // At the row's start a sample is its own left neighbour.
    __m64 previous = ShiftUp<8 - kStep>(current);
    for (int x = 0; x < width; x += 8) {
      uint8_t* p = row + x;
      // At the row's end a sample is its own right neighbour.
      const __m64 next = x + 8 < width ? Load64(p + 8) : ShiftDown<8 - kStep>(current);
      const __m64 left = _mm_or_si64(ShiftUp<kStep>(current), ShiftDown<8 - kStep>(previous));
      const __m64 right = _mm_or_si64(ShiftDown<kStep>(current), ShiftUp<8 - kStep>(next));
      const __m64 spatial = Spatial(current, left, right, Load64(p - stride), Load64(p + stride),
                                    Load64(p - distance), Load64(p + distance), strength);
      if constexpr (kBlend) {
        const uint8_t* reference = referenceRow + static_cast<ptrdiff_t>(r) * stride + x;
        Store64(p, BlendTowards(spatial, Load64(reference), *blend));
      } else {
        Store64(p, spatial);
      }
      previous = spatial;
      current = next;
    }
  }
  _mm_empty();
}

}  // namespace

void CPreprocCoreXMM::MedianFilter(uint8_t* firstRow, int width, int rows, int distance, int stride,
                                   int strength) {
  FilterRows<1, false>(firstRow, nullptr, width, rows, distance, stride,
                       _mm_set1_pi8(static_cast<char>(strength)), nullptr);
}

void CPreprocCoreXMM::MedianFilterStep2(uint8_t* firstRow, int width, int rows, int distance,
                                        int stride, int strength) {
  FilterRows<2, false>(firstRow, nullptr, width, rows, distance, stride,
                       _mm_set1_pi8(static_cast<char>(strength)), nullptr);
}

void CPreprocCoreXMM::MedianFilterBounded(uint8_t* firstRow, const uint8_t* referenceRow, int width,
                                          int rows, int distance, int stride, int strength,
                                          int threshold, int limit, int gain) {
  const Blend blend = {_mm_set1_pi8(static_cast<char>(threshold)),
                       _mm_set1_pi8(static_cast<char>(limit)),
                       _mm_set1_pi16(static_cast<int16_t>(gain))};
  FilterRows<1, true>(firstRow, referenceRow, width, rows, distance, stride,
                      _mm_set1_pi8(static_cast<char>(std::clamp(strength, 0, 127))), &blend);
}

}  // namespace orx::dsp
