// Integer-SSE H.264 forward core transform and dead-zone quantiser of one 4x4 block of
// CMBCoreXMM (slot 63), on the 64-bit multimedia registers with any alignment: one 4-lane row a
// register, the vertical pass, a 4x4 transposition, the horizontal pass, then
// (c x M + 2^16) >> 17 in 32-bit lanes where |c| exceeds the threshold. The plain class's
// levels and count for coefficients of residuals of 8-bit samples. Ends with _mm_empty().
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

void Transpose4x4(__m64 x[4]) {
  const __m64 b0 = _mm_unpacklo_pi16(x[0], x[1]), b1 = _mm_unpackhi_pi16(x[0], x[1]);
  const __m64 b2 = _mm_unpacklo_pi16(x[2], x[3]), b3 = _mm_unpackhi_pi16(x[2], x[3]);
  x[0] = _mm_unpacklo_pi32(b0, b2);
  x[1] = _mm_unpackhi_pi32(b0, b2);
  x[2] = _mm_unpacklo_pi32(b1, b3);
  x[3] = _mm_unpackhi_pi32(b1, b3);
}

__m64 Quantize(__m64 c, __m64 multiplier, __m64 threshold) {
  const __m64 low = _mm_mullo_pi16(c, multiplier), high = _mm_mulhi_pi16(c, multiplier);
  const __m64 round = _mm_set1_pi32(1 << 16);
  const __m64 p0 = _mm_srai_pi32(_mm_add_pi32(_mm_unpacklo_pi16(low, high), round), 17);
  const __m64 p1 = _mm_srai_pi32(_mm_add_pi32(_mm_unpackhi_pi16(low, high), round), 17);
  return _mm_and_si64(_mm_packs_pi32(p0, p1), _mm_cmpgt_pi16(Abs16(c), threshold));
}

}  // namespace

int CMBCoreXMM::TransformQuant4x4(int16_t* block, int start) {
  const H264QuantRecord& record = *currentQuantRecord;
  __m64 x[4];
  for (int y = 0; y < 4; ++y) x[y] = Load64(block + 4 * y);  // rows, lanes the column
  CorePass(x);      // vertical frequency k, lanes the column
  Transpose4x4(x);  // column c, lanes k
  CorePass(x);      // horizontal frequency u, lanes k: words 4u + k
  const int16_t dc = static_cast<int16_t>(_mm_cvtsi64_si32(x[0]));
  int count = 0;
  for (int u = 0; u < 4; ++u) {
    __m64 levels =
        Quantize(x[u], Load64(record.multiplier + 4 * u), Load64(record.threshold + 4 * u));
    Store64(block + 4 * u, levels);
    if (u == 0 && start != 0) levels = _mm_and_si64(levels, _mm_set_pi16(-1, -1, -1, 0));
    const __m64 nonZero =
        _mm_andnot_si64(_mm_cmpeq_pi16(levels, _mm_setzero_si64()), _mm_set1_pi16(1));
    const __m64 sums = _mm_madd_pi16(nonZero, _mm_set1_pi16(1));
    count += _mm_cvtsi64_si32(sums) + _mm_cvtsi64_si32(_mm_srli_si64(sums, 32));
  }
  _mm_empty();
  if (start != 0) block[0] = dc;  // the DC stays unquantised
  return count;
}

}  // namespace orx::dsp
