#pragma once
// The row loops that the MMX and the integer-SSE block loads and residuals share, on the 64-bit
// multimedia registers with any alignment. The integer-SSE class prefetches the source 128
// bytes plus three rows ahead of the row being read (kPrefetch); the MMX set has no prefetch.
// The callers end their bodies with _mm_empty().
#include <xmmintrin.h>

#include <cstdint>

#include "venc/dsp/mmx_lanes.h"

namespace orx::dsp {
namespace {

template <bool kPrefetch>
inline void PrefetchAhead(const uint8_t* row, int stride) {
  if (kPrefetch) _mm_prefetch(reinterpret_cast<const char*>(row + 128 + 3 * stride), _MM_HINT_T0);
}

// Interleaved chroma: the even (Cb) and odd (Cr) bytes of eight as four 16-bit lanes each.
inline void SplitChroma(__m64 bytes, __m64& cb, __m64& cr) {
  cb = _mm_and_si64(bytes, _mm_set1_pi16(0x00FF));
  cr = _mm_srli_pi16(bytes, 8);
}

// Eight rows of eight pixels minus the offset's low 16 bits.
template <bool kPrefetch>
void LoadBlockRows(int16_t* block, const uint8_t* source, int stride, int offset) {
  const __m64 level = _mm_set1_pi16(static_cast<int16_t>(offset));
  for (int r = 0; r < 8; ++r, source += stride) {
    PrefetchAhead<kPrefetch>(source, stride);
    const __m64 bytes = Load64(source);
    Store64(block + 8 * r, _mm_sub_pi16(LowBytesToLanes(bytes), level));
    Store64(block + 8 * r + 4, _mm_sub_pi16(HighBytesToLanes(bytes), level));
  }
}

// Eight interleaved rows split into the Cb and the Cr block, minus the offset's low 16 bits.
template <bool kPrefetch>
void LoadChromaRows(int16_t* blocks, const uint8_t* source, int stride, int offset) {
  const __m64 level = _mm_set1_pi16(static_cast<int16_t>(offset));
  for (int r = 0; r < 8; ++r, source += stride) {
    PrefetchAhead<kPrefetch>(source, stride);
    for (int half = 0; half < 2; ++half) {
      __m64 cb, cr;
      SplitChroma(Load64(source + 8 * half), cb, cr);
      Store64(blocks + 8 * r + 4 * half, _mm_sub_pi16(cb, level));
      Store64(blocks + 64 + 8 * r + 4 * half, _mm_sub_pi16(cr, level));
    }
  }
}

// The Cb and Cr residuals of eight interleaved rows.
template <bool kPrefetch>
void SubtractChromaRows(int16_t* blocks, const uint8_t* current, const uint8_t* prediction,
                        int currentStride, int predictionStride) {
  for (int r = 0; r < 8; ++r, current += currentStride, prediction += predictionStride) {
    PrefetchAhead<kPrefetch>(current, currentStride);
    for (int half = 0; half < 2; ++half) {
      __m64 cCb, cCr, pCb, pCr;
      SplitChroma(Load64(current + 8 * half), cCb, cCr);
      SplitChroma(Load64(prediction + 8 * half), pCb, pCr);
      Store64(blocks + 8 * r + 4 * half, _mm_sub_pi16(cCb, pCb));
      Store64(blocks + 64 + 8 * r + 4 * half, _mm_sub_pi16(cCr, pCr));
    }
  }
}

// The residual of one row of eight current and prediction bytes.
inline void StoreResidualRow(int16_t* out, __m64 current, __m64 prediction) {
  Store64(out, _mm_sub_pi16(LowBytesToLanes(current), LowBytesToLanes(prediction)));
  Store64(out + 4, _mm_sub_pi16(HighBytesToLanes(current), HighBytesToLanes(prediction)));
}

}  // namespace
}  // namespace orx::dsp
