// MMX 2:1 downscalers of CPreprocCoreMMX (slots 19-23), any alignment, output
// widths a positive multiple of 8 bytes. The MMX set has no byte average: the rounded means are
// formed in 16-bit lanes, so the results are the plain class's. Every body ends with
// _mm_empty().
#include <cassert>
#include <cstdint>

#include "venc/dsp/mmx_lanes.h"
#include "venc/dsp/preproc_core_variants.h"

namespace orx::dsp {
namespace {

inline __m64 RoundedHalf(__m64 sum) {
  return _mm_srli_pi16(_mm_add_pi16(sum, _mm_set1_pi16(1)), 1);
}

// Four outputs from eight source bytes: the means of the byte pairs (0, 1), (2, 3), ...
inline __m64 PairSums(__m64 v) {
  return _mm_add_pi16(_mm_and_si64(v, _mm_set1_pi16(0x00FF)), _mm_srli_pi16(v, 8));
}
// Four outputs from eight interleaved source bytes Cb0 Cr0 Cb1 Cr1 Cb2 Cr2 Cb3 Cr3: the sums
// (Cb0 + Cb1, Cr0 + Cr1, Cb2 + Cb3, Cr2 + Cr3).
inline __m64 ChromaPairSums(__m64 v) {
  const __m64 low = LowBytesToLanes(v), high = HighBytesToLanes(v);
  return _mm_unpacklo_pi32(_mm_add_pi16(low, _mm_srli_si64(low, 32)),
                           _mm_add_pi16(high, _mm_srli_si64(high, 32)));
}

// `sums` is a lambda, so that it is inlined (a function pointer would pass every register
// through memory).
template <typename Sums>
void Horizontal(uint8_t* destination, const uint8_t* source, int width, int rows,
                int destinationSkip, Sums sums) {
  assert(width > 0 && width % 8 == 0);
  for (int r = 0; r < rows; ++r, source += 2 * width, destination += width + destinationSkip) {
    for (int i = 0; i < width; i += 8) {
      Store64(destination + i, _mm_packs_pu16(RoundedHalf(sums(Load64(source + 2 * i))),
                                              RoundedHalf(sums(Load64(source + 2 * i + 8)))));
    }
  }
  _mm_empty();
}

// (a + b + c + d + 2) >> 2 of the horizontal neighbours that `sums` pairs in two rows.
template <typename Sums>
void TwoByTwo(uint8_t* destination, const uint8_t* source, int width, int rows, int destinationSkip,
              Sums sums) {
  assert(width > 0 && width % 8 == 0);
  const __m64 two = _mm_set1_pi16(2);
  for (int r = 0; r < rows; ++r, source += 4 * width, destination += width + destinationSkip) {
    const uint8_t* next = source + 2 * width;
    for (int i = 0; i < width; i += 8) {
      __m64 half[2];
      for (int k = 0; k < 2; ++k) {
        const int at = 2 * i + 8 * k;
        const __m64 sum = _mm_add_pi16(sums(Load64(source + at)), sums(Load64(next + at)));
        half[k] = _mm_srli_pi16(_mm_add_pi16(sum, two), 2);
      }
      Store64(destination + i, _mm_packs_pu16(half[0], half[1]));
    }
  }
  _mm_empty();
}

}  // namespace

void CPreprocCoreMMX::DownscaleHorz(uint8_t* destination, const uint8_t* source, int width,
                                    int rows, int destinationSkip) {
  Horizontal(destination, source, width, rows, destinationSkip, [](__m64 v) { return PairSums(v); });
}

void CPreprocCoreMMX::DownscaleHorzChroma(uint8_t* destination, const uint8_t* source, int width,
                                          int rows, int destinationSkip) {
  Horizontal(destination, source, width, rows, destinationSkip, [](__m64 v) { return ChromaPairSums(v); });
}

void CPreprocCoreMMX::Downscale2x2(uint8_t* destination, const uint8_t* source, int width, int rows,
                                   int destinationSkip) {
  TwoByTwo(destination, source, width, rows, destinationSkip, [](__m64 v) { return PairSums(v); });
}

void CPreprocCoreMMX::DownscaleVert(uint8_t* destination, const uint8_t* source, int width,
                                    int rows, int destinationSkip) {
  assert(width > 0 && width % 8 == 0);
  for (int r = 0; r < rows; ++r, source += 2 * width, destination += width + destinationSkip) {
    for (int i = 0; i < width; i += 8) {
      const __m64 a = Load64(source + i), b = Load64(source + width + i);
      const __m64 low = RoundedHalf(_mm_add_pi16(LowBytesToLanes(a), LowBytesToLanes(b)));
      const __m64 high = RoundedHalf(_mm_add_pi16(HighBytesToLanes(a), HighBytesToLanes(b)));
      Store64(destination + i, _mm_packs_pu16(low, high));
    }
  }
  _mm_empty();
}

void CPreprocCoreMMX::Downscale2x2Chroma(uint8_t* destination, const uint8_t* source, int width,
                                         int rows, int destinationSkip) {
  TwoByTwo(destination, source, width, rows, destinationSkip, [](__m64 v) { return ChromaPairSums(v); });
}

}  // namespace orx::dsp
