// SSE2 H.264 residual kernels of CMBCoreXMM2 (slots 63-66, 69-71; CMBCoreXMM3 inherits them).
// A block pair, or the Cb and Cr blocks of a chroma pair, is held in registers through residual,
// transform, quantisation and counting; the results equal the plain class for every input the
// encoder produces (8-bit residuals and the levels quantised from them).
// Fixed-count loops over registers carry `#pragma GCC unroll`: the release build (-O2) keeps
// such a loop as a loop, with its registers in memory, at up to twice the instructions.
#include <emmintrin.h>

#include <cassert>
#include <cstdint>

#include "venc/dsp/alignment.h"
#include "venc/dsp/h264_transform_simd.h"
#include "venc/dsp/mb_core_variants.h"

namespace orx::dsp {
namespace {

using namespace h264simd;

// Residual rows of 8 lanes, current minus prediction, of the rows at `current` and
// current + stride; the prediction's two rows are the 16 aligned bytes at `prediction`.
inline void ResidualRows(const uint8_t* current, int stride, const uint8_t* prediction, __m128i& upper,
                         __m128i& lower) {
  __m128i predicted = Load(prediction), zero = _mm_setzero_si128();
  upper = _mm_sub_epi16(Widen(Load8(current)), _mm_unpacklo_epi8(predicted, zero));
  lower = _mm_sub_epi16(Widen(Load8(current + stride)), _mm_unpackhi_epi8(predicted, zero));
}

// The same for interleaved chroma rows, each split into Cb in lanes 0-3 and Cr in lanes 4-7:
// the even bytes are Cb, the odd bytes Cr.
inline void ChromaResidualRows(const uint8_t* current, int stride, const uint8_t* prediction, __m128i& upper,
                               __m128i& lower) {
  __m128i rows = _mm_unpacklo_epi64(Load8(current), Load8(current + stride));
  __m128i predicted = Load(prediction);
  __m128i evenBytes = _mm_set1_epi16(0x00FF);
  __m128i cb = _mm_sub_epi16(_mm_and_si128(rows, evenBytes), _mm_and_si128(predicted, evenBytes));
  __m128i cr = _mm_sub_epi16(_mm_srli_epi16(rows, 8), _mm_srli_epi16(predicted, 8));
  upper = _mm_unpacklo_epi64(cb, cr);
  lower = _mm_unpackhi_epi64(cb, cr);
}

// Lanes c0b c0r c1b c1r ... become c0b..c3b c0r..c3r (Cb in the low half, Cr in the high half).
inline __m128i SplitComponents(__m128i v) {
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
  v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
  return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
}

// The inverse: Cb in the low half and Cr in the high half become interleaved lanes.
inline __m128i JoinComponents(__m128i v) { return _mm_unpacklo_epi16(v, _mm_unpackhi_epi64(v, v)); }

}  // namespace

void CMBCoreXMM2::Subtract4x4(int16_t* residual, const uint8_t* prediction,
                              const uint8_t* current, int stride) {
  assert(IsAligned16(residual) && IsAligned16(prediction));
  if ((reinterpret_cast<uintptr_t>(current) & 0x3C) == 0) {
    _mm_prefetch(reinterpret_cast<const char*>(current + 64), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(current + stride + 64), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(current + 2 * stride + 96), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(current + 3 * stride + 96), _MM_HINT_T0);
  }
  __m128i rows01 = _mm_unpacklo_epi32(Load4(current), Load4(current + stride));
  __m128i rows23 = _mm_unpacklo_epi32(Load4(current + 2 * stride), Load4(current + 3 * stride));
  __m128i predicted = Load(prediction);
  __m128i zero = _mm_setzero_si128();
  Store(residual, _mm_sub_epi16(Widen(rows01), _mm_unpacklo_epi8(predicted, zero)));
  Store(residual + 8, _mm_sub_epi16(Widen(rows23), _mm_unpackhi_epi8(predicted, zero)));
}

int CMBCoreXMM2::TransformQuant4x4(int16_t* block, int start) {
  assert(IsAligned16(block));
  __m128i coefficients01, coefficients23;
  ForwardTransform4x4(Load(block), Load(block + 8), coefficients01, coefficients23);
  const H264QuantRecord& record = *currentQuantRecord;
  bool keepDc = start != 0;
  __m128i levels01 = Quantize(coefficients01, Load(record.multiplier), Load(record.threshold));
  __m128i levels23 = Quantize(coefficients23, Load(record.multiplier + 8), Load(record.threshold + 8));
  if (keepDc) {
    __m128i dcMask = _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0);
    levels01 = _mm_or_si128(_mm_andnot_si128(dcMask, levels01), _mm_and_si128(dcMask, coefficients01));
  }
  Store(block, levels01);
  Store(block + 8, levels23);
  return CountLevels(levels01, levels23, keepDc);
}

void CMBCoreXMM2::TransformQuant4x4Pair(int16_t* levels, const uint8_t* prediction,
                                        const uint8_t* current, int stride, uint32_t* counts) {
  assert(IsAligned16(levels) && IsAligned16(prediction));
  __m128i r0, r1, r2, r3;
  ResidualRows(current, stride, prediction, r0, r1);
  ResidualRows(current + 2 * stride, stride, prediction + 16, r2, r3);
  BlockPair pair = ForwardTransformPair(r0, r1, r2, r3);
  QuantizePair(pair, *currentQuantRecord, false);
  Store(levels, pair.left01);
  Store(levels + 8, pair.left23);
  Store(levels + 16, pair.right01);
  Store(levels + 24, pair.right23);
  CountPair(pair, false, counts);
}

void CMBCoreXMM2::TransformQuantChromaAc(int16_t* levels, const uint8_t* prediction,
                                         const uint8_t* current, int stride, uint32_t* counts) {
  assert(IsAligned16(levels) && IsAligned16(prediction));
  // Cb becomes the left block of a pair and Cr the right one.
  __m128i r0, r1, r2, r3;
  ChromaResidualRows(current, stride, prediction, r0, r1);
  ChromaResidualRows(current + 2 * stride, stride, prediction + 16, r2, r3);
  BlockPair pair = ForwardTransformPair(r0, r1, r2, r3);
  QuantizePair(pair, *currentQuantRecord, true);
  CountPair(pair, true, counts);
  Store(levels, _mm_unpacklo_epi16(pair.left01, pair.right01));
  Store(levels + 8, _mm_unpackhi_epi16(pair.left01, pair.right01));
  Store(levels + 16, _mm_unpacklo_epi16(pair.left23, pair.right23));
  Store(levels + 24, _mm_unpackhi_epi16(pair.left23, pair.right23));
}

void CMBCoreXMM2::TransformQuantChromaDc(int16_t* dcRecord, const int16_t* coefficients,
                                         uint32_t* counts) {
  assert(IsAligned16(dcRecord) && IsAligned16(coefficients));
  const H264QuantRecord& record = *currentQuantRecord;
  // Lanes 2k + p: the DC of pair k, component p; each (Cb, Cr) pair is one 32-bit unit.
  auto dcOf = [&](int k) { return Load4(reinterpret_cast<const uint8_t*>(coefficients + 32 * k)); };
  __m128i dcs = _mm_unpacklo_epi64(_mm_unpacklo_epi32(dcOf(0), dcOf(1)),
                                   _mm_unpacklo_epi32(dcOf(2), dcOf(3)));
  // 2x2 transform over the units: (d0 + d1, d0 - d1, d2 + d3, d2 - d3), then
  // (a0 + a2, a1 + a3, a0 - a2, a1 - a3).
  auto transform = [](__m128i v) {
    __m128i a = _mm_add_epi16(_mm_mullo_epi16(v, _mm_setr_epi16(1, 1, -1, -1, 1, 1, -1, -1)),
                              _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_add_epi16(_mm_mullo_epi16(a, _mm_setr_epi16(1, 1, 1, 1, -1, -1, -1, -1)),
                         _mm_shuffle_epi32(a, _MM_SHUFFLE(1, 0, 3, 2)));
  };
  __m128i f = transform(dcs);
  // (f x M + 2^17) >> 18 as (h + 2) >> 2 from the product's high word h (see Quantize).
  __m128i high = _mm_mulhi_epi16(f, _mm_set1_epi16(record.multiplier[0]));
  __m128i levels = _mm_srai_epi16(_mm_add_epi16(high, _mm_set1_epi16(2)), 2);
  Store(dcRecord, levels);
  Store(dcRecord + 8,
        _mm_mullo_epi16(transform(levels), _mm_set1_epi16(static_cast<int16_t>(record.levelScale[0] >> 1))));
  // Even lanes Cb, odd lanes Cr: a zero level of each component counts one in its low byte.
  __m128i zeros = _mm_cmpeq_epi16(levels, _mm_setzero_si128());
  counts[0] = static_cast<uint32_t>(4 - SumBytes(_mm_and_si128(zeros, _mm_setr_epi16(1, 0, 1, 0, 1, 0, 1, 0))));
  counts[1] = static_cast<uint32_t>(4 - SumBytes(_mm_and_si128(zeros, _mm_setr_epi16(0, 1, 0, 1, 0, 1, 0, 1))));
}

void CMBCoreXMM2::Reconstruct4x4Pair(uint8_t* destination, const uint8_t* prediction,
                                     const int16_t* levels, int stride, int coded) {
  assert(IsAligned16(levels) && IsAligned16(prediction));
  if (coded == 0) {
    __m128i offsets = DcOffsets(levels[0], levels[16]);
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) {
      __m128i sum = _mm_adds_epi16(offsets, Widen(Load8(prediction + 8 * y)));
      Store8(destination + y * stride, _mm_packus_epi16(sum, sum));
    }
    return;
  }
  BlockPair w = Dequantize({Load(levels), Load(levels + 8), Load(levels + 16), Load(levels + 24)},
                           *currentQuantRecord);
  __m128i rows[4];
  InverseTransformPair<true>(w, rows);
#pragma GCC unroll 4
  for (int y = 0; y < 4; ++y) {
    Store8(destination + y * stride, RoundAdd<true>(rows[y], Load8(prediction + 8 * y)));
  }
}

void CMBCoreXMM2::ReconstructChroma(uint8_t* destination, const uint8_t* prediction,
                                    const int16_t* levels, const int16_t* dcPair, int stride,
                                    int coded) {
  assert(IsAligned16(levels) && IsAligned16(prediction));
  // Residual rows with Cb in lanes 0-3 and Cr in lanes 4-7.
  __m128i rows[4];
  if (coded == 0) {
    rows[0] = rows[1] = rows[2] = rows[3] = DcOffsets(dcPair[0], dcPair[1]);
  } else {
    __m128i w0 = SplitComponents(Load(levels)), w1 = SplitComponents(Load(levels + 8));
    __m128i w2 = SplitComponents(Load(levels + 16)), w3 = SplitComponents(Load(levels + 24));
    BlockPair pair = {_mm_unpacklo_epi64(w0, w1), _mm_unpacklo_epi64(w2, w3),
                      _mm_unpackhi_epi64(w0, w1), _mm_unpackhi_epi64(w2, w3)};
    pair = Dequantize(pair, *currentQuantRecord);
    pair.left01 = _mm_insert_epi16(pair.left01, dcPair[0], 0);
    pair.right01 = _mm_insert_epi16(pair.right01, dcPair[1], 0);
    InverseTransformPair<false>(pair, rows);
#pragma GCC unroll 16
    for (__m128i& row : rows) row = _mm_srai_epi16(_mm_add_epi16(row, _mm_set1_epi16(32)), 6);
  }
#pragma GCC unroll 4
  for (int y = 0; y < 4; ++y) {
    __m128i sum = _mm_adds_epi16(JoinComponents(rows[y]), Widen(Load8(prediction + 8 * y)));
    Store8(destination + y * stride, _mm_packus_epi16(sum, sum));
  }
}

}  // namespace orx::dsp
