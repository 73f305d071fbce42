#pragma once
// The macroblock measures that the MMX and the integer-SSE preprocessing classes share (slots
// 4, 5 and 6), on the 64-bit multimedia registers with any alignment, over a byte-SAD policy:
// `Sad::Of(a, b)` answers the sum of the absolute differences of eight byte pairs (the integer
// SSE instruction, or the MMX emulation). They compute the plain class's results. The callers
// end their bodies with _mm_empty().
#include <mmintrin.h>

#include <algorithm>
#include <cstdint>

#include "venc/dsp/mmx_lanes.h"

namespace orx::dsp {
namespace {
namespace statistics_mmx {

// Deviation of an 8x8 block around its mean (sum + 32) >> 6.
template <typename Sad>
int Deviation8x8(const uint8_t* block, int stride) {
  int sum = 0;
  for (int r = 0; r < 8; ++r) sum += Sad::Of(Load64(block + r * stride), _mm_setzero_si64());
  const __m64 mean = _mm_set1_pi8(static_cast<char>((sum + 32) >> 6));
  int deviation = 0;
  for (int r = 0; r < 8; ++r) deviation += Sad::Of(Load64(block + r * stride), mean);
  return deviation;
}

template <typename Sad>
int BlockDeviation(const uint8_t* upper, const uint8_t* lower, int stride, int* smallest) {
  const int deviations[4] = {Deviation8x8<Sad>(upper, stride), Deviation8x8<Sad>(upper + 8, stride),
                             Deviation8x8<Sad>(lower, stride),
                             Deviation8x8<Sad>(lower + 8, stride)};
  *smallest = *std::min_element(deviations, deviations + 4);
  return deviations[0] + deviations[1] + deviations[2] + deviations[3];
}

// The sixteen 4x4 blocks around their means (sum + 8) >> 4, summed per 8x8 quadrant. A 4-byte
// row is loaded into the low half of a register whose high half is zero, against a mean whose
// high half is zero too.
template <typename Sad>
int SubBlockMeans4x4(const uint8_t* macroblock, int stride, int* smallest) {
  int quadrants[4] = {};
  for (int sub = 0; sub < 16; ++sub) {
    const uint8_t* block = macroblock + 4 * (sub >> 2) * stride + 4 * (sub & 3);
    int sum = 0;
    for (int r = 0; r < 4; ++r) sum += Sad::Of(Load32(block + r * stride), _mm_setzero_si64());
    const int mean = (sum + 8) >> 4;
    const __m64 means =
        _mm_cvtsi32_si64(static_cast<int>(0x01010101u * static_cast<uint32_t>(mean)));
    int deviation = 0;
    for (int r = 0; r < 4; ++r) deviation += Sad::Of(Load32(block + r * stride), means);
    quadrants[2 * (sub >> 3) + ((sub & 3) >> 1)] += deviation;
  }
  *smallest = *std::min_element(quadrants, quadrants + 4);
  return quadrants[0] + quadrants[1] + quadrants[2] + quadrants[3];
}

// Differences of neighbouring rows (frame) less those of rows two apart (field).
template <typename Sad>
int FieldFrameDifference(const uint8_t* macroblock, int stride) {
  int frame = 0, field = 0;
  for (int r = 0; r < 15; ++r) {
    const uint8_t* row = macroblock + r * stride;
    for (int half = 0; half < 16; half += 8) {
      const __m64 here = Load64(row + half);
      if (r != 7) frame += Sad::Of(here, Load64(row + stride + half));
      if (r < 14) field += Sad::Of(here, Load64(row + 2 * stride + half));
    }
  }
  return frame - field;
}

}  // namespace statistics_mmx
}  // namespace
}  // namespace orx::dsp
