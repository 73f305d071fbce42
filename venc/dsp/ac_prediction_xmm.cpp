// Integer-SSE intra AC prediction of CMBCoreXMM (slots 36-39, 45 and 46) on the 64-bit multimedia
// registers with any alignment, the eight edge coefficients in two registers of four lanes. The
// outputs equal the plain class; the bodies also write store[0] (the row forms the block's DC
// times the quantiser, the column forms 0) and measure the gain with coefficients held to
// -128..127, answering -32768 when any difference reaches 127 in magnitude. Every body ends
// with _mm_empty().
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "venc/dsp/ac_prediction_tables.h"
#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/mmx_lanes.h"

namespace orx::dsp {
namespace {

// The edge: lanes 0-3 and 4-7 of the first row (words 0..7) or column (words 0, 8, .., 56).
struct Edge {
  __m64 half[2];
};

Edge LoadEdge(const int16_t* block, bool column) {
  if (!column) return {{Load64(block), Load64(block + 4)}};
  return {{_mm_setr_pi16(block[0], block[8], block[16], block[24]),
           _mm_setr_pi16(block[32], block[40], block[48], block[56])}};
}

// All lanes but lane 0 of the first half.
inline __m64 EdgeMask(int half) { return half == 0 ? _mm_setr_pi16(0, -1, -1, -1) : _mm_set1_pi16(-1); }

void StoreScaled(const Edge& c, int16_t* store, int quantizer, bool column) {
  const __m64 q = _mm_set1_pi16(static_cast<int16_t>(quantizer));
  for (int h = 0; h < 2; ++h) {
    __m64 scaled = _mm_mullo_pi16(c.half[h], q);
    if (column) scaled = _mm_and_si64(scaled, EdgeMask(h));
    Store64(store + 4 * h, scaled);
  }
}

inline __m64 Abs16Of(__m64 v) { return _mm_max_pi16(v, _mm_sub_pi16(_mm_setzero_si64(), v)); }

int Predict(const int16_t* block, int16_t* output, int16_t* store, int available, int quantizer,
            bool column, bool vc1) {
  const AcPredScale scale = vc1 ? kVc1AcPredScale[quantizer] : kAcPredReciprocal[quantizer];
  const Edge c = LoadEdge(block, column);
  const __m64 m = _mm_set1_pi16(static_cast<int16_t>(scale.multiplier));
  const __m64 round = _mm_set1_pi32(1 << (scale.shift - 1));
  const __m64 shift = _mm_cvtsi32_si64(scale.shift);
  __m64 difference[2];
  for (int h = 0; h < 2; ++h) {
    const __m64 p = available ? _mm_and_si64(Load64(store + 4 * h), EdgeMask(h)) : _mm_setzero_si64();
    // t = (p x multiplier + 2^(shift-1) - (MPEG-4 and p < 0)) >> shift, in 32 bits.
    const __m64 lo = _mm_mullo_pi16(p, m), hi = _mm_mulhi_pi16(p, m);
    __m64 productLow = _mm_add_pi32(_mm_unpacklo_pi16(lo, hi), round);
    __m64 productHigh = _mm_add_pi32(_mm_unpackhi_pi16(lo, hi), round);
    if (!vc1) {
      const __m64 negative = _mm_cmpgt_pi16(_mm_setzero_si64(), p);  // -1 where p < 0
      productLow = _mm_add_pi32(productLow, _mm_unpacklo_pi16(negative, negative));
      productHigh = _mm_add_pi32(productHigh, _mm_unpackhi_pi16(negative, negative));
    }
    const __m64 t = _mm_packs_pi32(_mm_sra_pi32(productLow, shift), _mm_sra_pi32(productHigh, shift));
    difference[h] = _mm_and_si64(_mm_sub_pi16(c.half[h], t), EdgeMask(h));
  }

  // Output: the block with its edge replaced.
  int16_t lanes[8];
  Store64(lanes, difference[0]);
  Store64(lanes + 4, difference[1]);
  if (output != block) std::memcpy(output, block, 64 * sizeof(int16_t));
  for (int k = 1; k < 8; ++k) output[column ? 8 * k : k] = lanes[k];

  // Store: this block's edge times its quantiser; lane 0 per the row or column rule.
  StoreScaled(c, store, quantizer, column);

  // Gain with the veto.
  int result = -32768;
  const __m64 limit = _mm_set1_pi16(126);
  const __m64 absLow = Abs16Of(difference[0]), absHigh = Abs16Of(difference[1]);
  if (Bits64(_mm_or_si64(_mm_cmpgt_pi16(absLow, limit), _mm_cmpgt_pi16(absHigh, limit))) == 0) {
    __m64 gain = _mm_setzero_si64();
    for (int h = 0; h < 2; ++h) {
      const __m64 held = _mm_max_pi16(_mm_min_pi16(c.half[h], _mm_set1_pi16(127)), _mm_set1_pi16(-128));
      gain = _mm_add_pi16(gain, _mm_sub_pi16(_mm_and_si64(Abs16Of(held), EdgeMask(h)), h == 0 ? absLow : absHigh));
    }
    gain = _mm_add_pi16(gain, _mm_srli_si64(gain, 32));
    gain = _mm_add_pi16(gain, _mm_srli_si64(gain, 16));
    result = static_cast<int16_t>(_mm_cvtsi64_si32(gain));
  }
  _mm_empty();
  return result;
}

}  // namespace

void CMBCoreXMM::StoreAcPredRow(const int16_t* block, int16_t* store, int quantizer) {
  StoreScaled(LoadEdge(block, false), store, quantizer, false);
  _mm_empty();
}

void CMBCoreXMM::StoreAcPredColumn(const int16_t* block, int16_t* store, int quantizer) {
  StoreScaled(LoadEdge(block, true), store, quantizer, true);
  _mm_empty();
}

int CMBCoreXMM::PredictAcRow(const int16_t* block, int16_t* output, int16_t* store, int available,
                             int quantizer) {
  return Predict(block, output, store, available, quantizer, false, false);
}

int CMBCoreXMM::PredictAcColumn(const int16_t* block, int16_t* output, int16_t* store,
                                int available, int quantizer) {
  return Predict(block, output, store, available, quantizer, true, false);
}

int CMBCoreXMM::PredictAcRowVc1(const int16_t* block, int16_t* output, int16_t* store,
                                int available, int quantizer) {
  return Predict(block, output, store, available, quantizer, false, true);
}

int CMBCoreXMM::PredictAcColumnVc1(const int16_t* block, int16_t* output, int16_t* store,
                                   int available, int quantizer) {
  return Predict(block, output, store, available, quantizer, true, true);
}

}  // namespace orx::dsp
