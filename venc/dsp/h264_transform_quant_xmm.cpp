// Integer-SSE H.264 forward core transform and dead-zone quantiser of CMBCoreXMM: one 4x4 block
// (slot 63), a luma pair from its prediction and current pixels (slot 64), the interleaved
// chroma AC pair (slot 65) and the chroma DC pair (slot 66), on the 64-bit multimedia registers
// with any alignment. One 4-lane
// residual row a register, the vertical pass, a 4x4 transposition, the horizontal pass, then
// (c x M + 2^16) >> 17 in 32-bit lanes where |c| exceeds the threshold: the plain class's levels
// and counts for coefficients of residuals of 8-bit samples. Every body ends with _mm_empty().
#include <xmmintrin.h>

#include <cstdint>

#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/mmx_lanes.h"
#include "venc/dsp/quant_tables.h"

namespace orx::dsp {
namespace {

// (x0 + x1 + x2 + x3, 2 x0 + x1 - x2 - 2 x3, x0 - x1 - x2 + x3, x0 - 2 x1 + 2 x2 - x3).
void CorePass(__m64 x[4]) {
  const __m64 s03 = _mm_add_pi16(x[0], x[3]), d03 = _mm_sub_pi16(x[0], x[3]);
  const __m64 s12 = _mm_add_pi16(x[1], x[2]), d12 = _mm_sub_pi16(x[1], x[2]);
  x[0] = _mm_add_pi16(s03, s12);
  x[2] = _mm_sub_pi16(s03, s12);
  x[1] = _mm_add_pi16(_mm_add_pi16(d03, d03), d12);
  x[3] = _mm_sub_pi16(d03, _mm_add_pi16(d12, d12));
}

__m64 Quantize(__m64 c, __m64 multiplier, __m64 threshold) {
  const __m64 low = _mm_mullo_pi16(c, multiplier), high = _mm_mulhi_pi16(c, multiplier);
  const __m64 round = _mm_set1_pi32(1 << 16);
  const __m64 p0 = _mm_srai_pi32(_mm_add_pi32(_mm_unpacklo_pi16(low, high), round), 17);
  const __m64 p1 = _mm_srai_pi32(_mm_add_pi32(_mm_unpackhi_pi16(low, high), round), 17);
  return _mm_and_si64(_mm_packs_pi32(p0, p1), _mm_cmpgt_pi16(Abs16(c), threshold));
}

// Residual rows x[0..3] (lanes the column) transformed and quantised into x[u] (words 4u + k);
// with keepDc word 0 keeps the unquantised DC and is not counted. Answers the count of levels.
int TransformQuant(__m64 x[4], const H264QuantRecord& record, bool keepDc) {
  CorePass(x);      // vertical frequency k, lanes the column
  Transpose4x4(x);  // column c, lanes k
  CorePass(x);      // horizontal frequency u, lanes k
  const __m64 dcLane = _mm_set_pi16(0, 0, 0, -1);
  const __m64 dc = _mm_and_si64(x[0], dcLane);
  int count = 0;
  for (int u = 0; u < 4; ++u) {
    __m64 levels =
        Quantize(x[u], Load64(record.multiplier + 4 * u), Load64(record.threshold + 4 * u));
    if (u == 0 && keepDc) levels = _mm_andnot_si64(dcLane, levels);
    const __m64 nonZero =
        _mm_andnot_si64(_mm_cmpeq_pi16(levels, _mm_setzero_si64()), _mm_set1_pi16(1));
    const __m64 sums = _mm_madd_pi16(nonZero, _mm_set1_pi16(1));
    count += _mm_cvtsi64_si32(sums) + _mm_cvtsi64_si32(_mm_srli_si64(sums, 32));
    x[u] = u == 0 && keepDc ? _mm_or_si64(levels, dc) : levels;
  }
  return count;
}

// Four current bytes less four prediction bytes, as 16-bit lanes.
inline __m64 ResidualRow(const uint8_t* current, const uint8_t* prediction) {
  return _mm_sub_pi16(LowBytesToLanes(Load32(current)), LowBytesToLanes(Load32(prediction)));
}

}  // namespace

int CMBCoreXMM::TransformQuant4x4(int16_t* block, int start) {
  __m64 x[4];
  for (int y = 0; y < 4; ++y) x[y] = Load64(block + 4 * y);
  const int count = TransformQuant(x, *currentQuantRecord, start != 0);
  for (int u = 0; u < 4; ++u) Store64(block + 4 * u, x[u]);
  _mm_empty();
  return count;
}

// The 8x4 prediction (8-byte rows) holds the left block in bytes 0-3 and the right in 4-7.
void CMBCoreXMM::TransformQuant4x4Pair(int16_t* levels, const uint8_t* prediction,
                                       const uint8_t* current, int stride, uint32_t* counts) {
  for (int half = 0; half < 2; ++half) {
    __m64 x[4];
    for (int y = 0; y < 4; ++y) {
      x[y] = ResidualRow(current + y * stride + 4 * half, prediction + 8 * y + 4 * half);
    }
    counts[half] = static_cast<uint32_t>(TransformQuant(x, *currentQuantRecord, false));
    for (int u = 0; u < 4; ++u) Store64(levels + 16 * half + 4 * u, x[u]);
  }
  _mm_empty();
}

// Cb at even and Cr at odd bytes of 8-byte rows; the levels interleaved (word 2n + p), each DC
// unquantised.
void CMBCoreXMM::TransformQuantChromaAc(int16_t* levels, const uint8_t* prediction,
                                        const uint8_t* current, int stride, uint32_t* counts) {
  __m64 cb[4], cr[4];
  const __m64 evenBytes = _mm_set1_pi16(0x00FF);
  for (int r = 0; r < 4; ++r) {
    const __m64 c = Load64(current + r * stride), p = Load64(prediction + 8 * r);
    cb[r] = _mm_sub_pi16(_mm_and_si64(c, evenBytes), _mm_and_si64(p, evenBytes));
    cr[r] = _mm_sub_pi16(_mm_srli_pi16(c, 8), _mm_srli_pi16(p, 8));
  }
  counts[0] = static_cast<uint32_t>(TransformQuant(cb, *currentQuantRecord, true));
  counts[1] = static_cast<uint32_t>(TransformQuant(cr, *currentQuantRecord, true));
  for (int u = 0; u < 4; ++u) {
    Store64(levels + 8 * u, _mm_unpacklo_pi16(cb[u], cr[u]));
    Store64(levels + 8 * u + 4, _mm_unpackhi_pi16(cb[u], cr[u]));
  }
  _mm_empty();
}

// The 2x2 Hadamard of both components at once: a holds (x0, x1) and b (x2, x3) of Cb and Cr in
// lane pairs (Cb, Cr); the answer (x0 + x1 + x2 + x3, x0 - x1 + x2 - x3) in `first` and
// (x0 + x1 - x2 - x3, x0 - x1 - x2 + x3) in `second`, in 16-bit arithmetic.
static void Hadamard2x2(__m64 a, __m64 b, __m64& first, __m64& second) {
  const __m64 sums = _mm_add_pi16(a, b), differences = _mm_sub_pi16(a, b);
  auto butterfly = [](__m64 v) {
    const __m64 swapped = _mm_shuffle_pi16(v, _MM_SHUFFLE(1, 0, 3, 2));
    return _mm_unpacklo_pi32(_mm_add_pi16(v, swapped), _mm_sub_pi16(v, swapped));
  };
  first = butterfly(sums);
  second = butterfly(differences);
}

void CMBCoreXMM::TransformQuantChromaDc(int16_t* dcRecord, const int16_t* coefficients,
                                        uint32_t* counts) {
  const H264QuantRecord& record = *currentQuantRecord;
  // Lanes (Cb, Cr) of the DCs of blocks 0 and 1, and of blocks 2 and 3.
  const __m64 d01 = _mm_unpacklo_pi32(Load32(coefficients), Load32(coefficients + 32));
  const __m64 d23 = _mm_unpacklo_pi32(Load32(coefficients + 64), Load32(coefficients + 96));
  __m64 f01, f23;
  Hadamard2x2(d01, d23, f01, f23);
  const __m64 multiplier = _mm_set1_pi16(record.multiplier[0]);
  const __m64 round = _mm_set1_pi32(1 << 17);
  auto quantize = [&](__m64 f) {
    const __m64 low = _mm_mullo_pi16(f, multiplier), high = _mm_mulhi_pi16(f, multiplier);
    const __m64 p0 = _mm_srai_pi32(_mm_add_pi32(_mm_unpacklo_pi16(low, high), round), 18);
    const __m64 p1 = _mm_srai_pi32(_mm_add_pi32(_mm_unpackhi_pi16(low, high), round), 18);
    return _mm_packs_pi32(p0, p1);
  };
  const __m64 l01 = quantize(f01), l23 = quantize(f23);
  Store64(dcRecord, l01);
  Store64(dcRecord + 4, l23);
  __m64 e01, e23;
  Hadamard2x2(l01, l23, e01, e23);
  const __m64 scale = _mm_set1_pi16(static_cast<int16_t>(record.levelScale[0] >> 1));
  Store64(dcRecord + 8, _mm_mullo_pi16(e01, scale));
  Store64(dcRecord + 12, _mm_mullo_pi16(e23, scale));
  _mm_empty();
  counts[0] = counts[1] = 0;
  for (int k = 0; k < 8; ++k) counts[k & 1] += dcRecord[k] != 0;
}

}  // namespace orx::dsp
