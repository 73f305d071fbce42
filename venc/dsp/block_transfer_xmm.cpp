// Integer-SSE block loads and residuals of CMBCoreXMM (slots 20-23, 41 and 43), on the 64-bit
// multimedia registers with any alignment. They prefetch the source 128 bytes plus three rows
// ahead of the row being read; the luma residual decides its coded flag by the sum of absolute
// differences against the threshold, the chroma pair codes both blocks (3). Every body ends
// with _mm_empty().
#include <xmmintrin.h>

#include <cstdint>

#include "venc/dsp/block_rows_mmx.h"
#include "venc/dsp/mb_core_variants.h"

namespace orx::dsp {

void CMBCoreXMM::LoadBlock(int16_t* block, const uint8_t* source, int stride) {
  LoadBlockRows<true>(block, source, stride, 0);
  _mm_empty();
}

void CMBCoreXMM::LoadBlockOffset(int16_t* block, const uint8_t* source, int stride, int offset) {
  LoadBlockRows<true>(block, source, stride, offset);
  _mm_empty();
}

void CMBCoreXMM::LoadChromaPair(int16_t* blocks, const uint8_t* source, int stride) {
  LoadChromaRows<true>(blocks, source, stride, 0);
  _mm_empty();
}

void CMBCoreXMM::LoadChromaPairOffset(int16_t* blocks, const uint8_t* source, int stride,
                                      int offset) {
  LoadChromaRows<true>(blocks, source, stride, offset);
  _mm_empty();
}

int CMBCoreXMM::SubtractBlock(int16_t* block, const uint8_t* current, const uint8_t* prediction,
                              int currentStride, int predictionStride, int threshold) {
  __m64 sad = _mm_setzero_si64();
  for (int r = 0; r < 8; ++r, current += currentStride, prediction += predictionStride) {
    PrefetchAhead<true>(current, currentStride);
    const __m64 c = Load64(current), p = Load64(prediction);
    sad = _mm_add_pi32(sad, _mm_sad_pu8(c, p));
    StoreResidualRow(block + 8 * r, c, p);
  }
  const int sum = _mm_cvtsi64_si32(sad);
  _mm_empty();
  return sum > threshold ? 1 : 0;
}

int CMBCoreXMM::SubtractChromaPair(int16_t* blocks, const uint8_t* current,
                                   const uint8_t* prediction, int currentStride,
                                   int predictionStride, int) {
  SubtractChromaRows<true>(blocks, current, prediction, currentStride, predictionStride);
  _mm_empty();
  return 3;
}

}  // namespace orx::dsp
