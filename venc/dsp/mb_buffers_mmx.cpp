// MMX macroblock work-buffer copy and average and the last-coefficient search of CMBCoreMMX
// (slots 32-34), any alignment. The MMX set has no byte average and no byte maximum: the
// average is taken in 16-bit lanes, the maximum through unsigned saturating subtraction. Every
// body ends with _mm_empty().
#include <cstdint>

#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/mmx_lanes.h"

namespace orx::dsp {
namespace {

void Copy(uint8_t* destination, const uint8_t* source, int bytes) {
  for (int i = 0; i < bytes; i += 8) Store64(destination + i, Load64(source + i));
}

// (a + b + 1) >> 1 of eight bytes.
__m64 Average(__m64 a, __m64 b) {
  const __m64 one = _mm_set1_pi16(1);
  const __m64 low =
      _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(LowBytesToLanes(a), LowBytesToLanes(b)), one), 1);
  const __m64 high =
      _mm_srli_pi16(_mm_add_pi16(_mm_add_pi16(HighBytesToLanes(a), HighBytesToLanes(b)), one), 1);
  return _mm_packs_pu16(low, high);
}

void AverageInto(uint8_t* destination, const uint8_t* first, const uint8_t* second, int bytes) {
  for (int i = 0; i < bytes; i += 8) {
    Store64(destination + i, Average(Load64(first + i), Load64(second + i)));
  }
}

// The larger of each byte pair: b + (a - b saturated at 0).
__m64 MaxBytes(__m64 a, __m64 b) { return _mm_add_pi8(b, _mm_subs_pu8(a, b)); }

}  // namespace

void CMBCoreMMX::CopyMBBuffer(uint8_t* destination, const uint8_t* luma, const uint8_t* chroma) {
  Copy(destination, luma, 256);
  Copy(destination + 256, chroma, 128);
  _mm_empty();
}

void CMBCoreMMX::AverageMBBuffers(uint8_t* destination, const uint8_t* firstLuma,
                                  const uint8_t* firstChroma, const uint8_t* secondLuma,
                                  const uint8_t* secondChroma) {
  AverageInto(destination, firstLuma, secondLuma, 256);
  AverageInto(destination + 256, firstChroma, secondChroma, 128);
  _mm_empty();
}

int CMBCoreMMX::FindLastCoefficient(const int16_t* block, const uint8_t* positionToScan) {
  // Coefficients packed to bytes with saturation keep their non-zero positions; the table
  // entries there are kept and their maximum taken.
  __m64 largest = _mm_setzero_si64();
  for (int i = 0; i < 64; i += 8) {
    const __m64 packed = _mm_packs_pi16(Load64(block + i), Load64(block + i + 4));
    const __m64 zero = _mm_cmpeq_pi8(packed, _mm_setzero_si64());
    largest = MaxBytes(largest, _mm_andnot_si64(zero, Load64(positionToScan + i)));
  }
  largest = MaxBytes(largest, _mm_srli_si64(largest, 32));
  largest = MaxBytes(largest, _mm_srli_si64(largest, 16));
  largest = MaxBytes(largest, _mm_srli_si64(largest, 8));
  const int last = _mm_cvtsi64_si32(largest) & 0xFF;
  _mm_empty();
  return last;
}

}  // namespace orx::dsp
