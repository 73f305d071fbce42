// Integer-SSE 2:1 downscalers of CPreprocCoreXMM (slots 19, 20 and 23), on the 64-bit
// multimedia registers with any alignment: the byte and word averages give the plain class's
// rounded means. Output widths a positive multiple of 8 bytes (slot 23: 16). Every body ends
// with _mm_empty().
#include <xmmintrin.h>

#include <cassert>
#include <cstdint>

#include "venc/dsp/mmx_lanes.h"
#include "venc/dsp/preproc_core_variants.h"

namespace orx::dsp {
namespace {

// Four outputs from eight source bytes: the rounded means of the byte pairs (0, 1), (2, 3), ...
inline __m64 PairMeans(__m64 v) {
  return _mm_avg_pu16(_mm_and_si64(v, _mm_set1_pi16(0x00FF)), _mm_srli_pi16(v, 8));
}

// Of eight interleaved bytes (four Cb/Cr pairs P0..P3), the byte means of P0 with P1 and of P2
// with P3 in the low four bytes.
inline __m64 ChromaPairMeans(__m64 v) {
  return _mm_avg_pu8(_mm_shuffle_pi16(v, _MM_SHUFFLE(2, 0, 2, 0)),
                     _mm_shuffle_pi16(v, _MM_SHUFFLE(3, 1, 3, 1)));
}

}  // namespace

void CPreprocCoreXMM::DownscaleHorz(uint8_t* destination, const uint8_t* source, int width,
                                    int rows, int destinationSkip) {
  assert(width > 0 && width % 8 == 0);
  for (int r = 0; r < rows; ++r, source += 2 * width, destination += width + destinationSkip) {
    for (int i = 0; i < width; i += 8) {
      Store64(destination + i, _mm_packs_pu16(PairMeans(Load64(source + 2 * i)),
                                              PairMeans(Load64(source + 2 * i + 8))));
    }
  }
  _mm_empty();
}

void CPreprocCoreXMM::DownscaleHorzChroma(uint8_t* destination, const uint8_t* source, int width,
                                          int rows, int destinationSkip) {
  assert(width > 0 && width % 8 == 0);
  for (int r = 0; r < rows; ++r, source += 2 * width, destination += width + destinationSkip) {
    for (int i = 0; i < width; i += 8) {
      Store64(destination + i, _mm_unpacklo_pi32(ChromaPairMeans(Load64(source + 2 * i)),
                                                 ChromaPairMeans(Load64(source + 2 * i + 8))));
    }
  }
  _mm_empty();
}

void CPreprocCoreXMM::DownscaleVert(uint8_t* destination, const uint8_t* source, int width,
                                    int rows, int destinationSkip) {
  assert(width > 0 && width % 16 == 0);
  for (int r = 0; r < rows; ++r, source += 2 * width, destination += width + destinationSkip) {
    for (int i = 0; i < width; i += 8) {
      Store64(destination + i, _mm_avg_pu8(Load64(source + i), Load64(source + width + i)));
    }
  }
  _mm_empty();
}

}  // namespace orx::dsp
