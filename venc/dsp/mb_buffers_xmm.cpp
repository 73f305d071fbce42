// Integer-SSE macroblock work-buffer copy and average and the last-coefficient search of
// CMBCoreXMM (slots 32-34), on the 64-bit multimedia registers with any alignment: the byte
// average and the byte maximum are single instructions here, and the chroma source is
// prefetched while the luma moves. Every body ends with _mm_empty().
#include <xmmintrin.h>

#include <cstdint>

#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/mmx_lanes.h"

namespace orx::dsp {
namespace {

inline void Prefetch(const uint8_t* p) {
  _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
}

}  // namespace

void CMBCoreXMM::CopyMBBuffer(uint8_t* destination, const uint8_t* luma, const uint8_t* chroma) {
  Prefetch(chroma);
  Prefetch(chroma + 64);
  for (int i = 0; i < 256; i += 8) Store64(destination + i, Load64(luma + i));
  for (int i = 0; i < 128; i += 8) Store64(destination + 256 + i, Load64(chroma + i));
  _mm_empty();
}

void CMBCoreXMM::AverageMBBuffers(uint8_t* destination, const uint8_t* firstLuma,
                                  const uint8_t* firstChroma, const uint8_t* secondLuma,
                                  const uint8_t* secondChroma) {
  Prefetch(firstChroma);
  Prefetch(secondChroma);
  for (int i = 0; i < 256; i += 8) {
    Store64(destination + i, _mm_avg_pu8(Load64(firstLuma + i), Load64(secondLuma + i)));
  }
  for (int i = 0; i < 128; i += 8) {
    Store64(destination + 256 + i, _mm_avg_pu8(Load64(firstChroma + i), Load64(secondChroma + i)));
  }
  _mm_empty();
}

int CMBCoreXMM::FindLastCoefficient(const int16_t* block, const uint8_t* positionToScan) {
  __m64 largest = _mm_setzero_si64();
  for (int i = 0; i < 64; i += 8) {
    const __m64 packed = _mm_packs_pi16(Load64(block + i), Load64(block + i + 4));
    const __m64 zero = _mm_cmpeq_pi8(packed, _mm_setzero_si64());
    largest = _mm_max_pu8(largest, _mm_andnot_si64(zero, Load64(positionToScan + i)));
  }
  largest = _mm_max_pu8(largest, _mm_srli_si64(largest, 32));
  largest = _mm_max_pu8(largest, _mm_srli_si64(largest, 16));
  largest = _mm_max_pu8(largest, _mm_srli_si64(largest, 8));
  const int last = _mm_cvtsi64_si32(largest) & 0xFF;
  _mm_empty();
  return last;
}

}  // namespace orx::dsp
