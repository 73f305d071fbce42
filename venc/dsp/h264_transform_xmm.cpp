// Integer-SSE H.264 luma DC transform (slot 67) and 4x4 reconstruction (slot 68) of CMBCoreXMM,
// on the 64-bit multimedia registers with any alignment, one 4-lane row a register. The luma
// DC level is the high half of the 16x16-bit product then (x + 2) >> 2, which equals the plain
// rounding; the reconstruction's vertical pass saturates at 16 bits and its DC-only path is
// ((w0 >> 5) + 1) >> 1, which equals (w0 + 32) >> 6. Both bodies end with _mm_empty().
// CMBCoreXMM2 has the same arithmetic on XMM registers (h264_dc_and_4x4_sse2.cpp).
#include <xmmintrin.h>

#include <cstdint>

#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/mmx_lanes.h"
#include "venc/dsp/quant_tables.h"

namespace orx::dsp {
namespace {

// Hadamard over the registers: (a0+a1+a2+a3, a0+a1-a2-a3, a0-a1-a2+a3, a0-a1+a2-a3).
void Hadamard4(__m64 a[4]) {
  const __m64 s01 = _mm_add_pi16(a[0], a[1]), d01 = _mm_sub_pi16(a[0], a[1]);
  const __m64 s23 = _mm_add_pi16(a[2], a[3]), d23 = _mm_sub_pi16(a[2], a[3]);
  a[0] = _mm_add_pi16(s01, s23);
  a[1] = _mm_sub_pi16(s01, s23);
  a[2] = _mm_sub_pi16(d01, d23);
  a[3] = _mm_add_pi16(d01, d23);
}

// The zero words become bytes of 1 and are summed with the byte SAD (no population count
// instruction on the baseline processor, and its library call costs more than the counting).
int CountNonZero(const __m64 v[4]) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 one = _mm_set1_pi8(1);
  const __m64 low = _mm_and_si64(_mm_packs_pi16(_mm_cmpeq_pi16(v[0], zero), _mm_cmpeq_pi16(v[1], zero)), one);
  const __m64 high = _mm_and_si64(_mm_packs_pi16(_mm_cmpeq_pi16(v[2], zero), _mm_cmpeq_pi16(v[3], zero)), one);
  const __m64 sums = _mm_add_pi16(_mm_sad_pu8(low, zero), _mm_sad_pu8(high, zero));
  return 16 - _mm_cvtsi64_si32(sums);
}

}  // namespace

int CMBCoreXMM::TransformQuantLumaDc(int16_t* dcRecord, int16_t* coefficients) {
  const H264QuantRecord& record = *currentQuantRecord;
  // Register x: column x of the macroblock's DC grid, lanes the block row y.
  __m64 c[4];
  for (int x = 0; x < 4; ++x) {
    c[x] = _mm_setr_pi16(coefficients[16 * x], coefficients[16 * (4 + x)], coefficients[16 * (8 + x)],
                         coefficients[16 * (12 + x)]);
  }
  Hadamard4(c);   // registers the horizontal frequency u, lanes y
  Transpose4x4(c);  // registers y, lanes u
  // Vertical pass with each pair sum halved before the pairs are combined.
  const __m64 s = _mm_srai_pi16(_mm_add_pi16(c[0], c[3]), 1), t = _mm_srai_pi16(_mm_add_pi16(c[1], c[2]), 1);
  const __m64 p = _mm_srai_pi16(_mm_sub_pi16(c[0], c[3]), 1), q = _mm_srai_pi16(_mm_sub_pi16(c[1], c[2]), 1);
  const __m64 rows[4] = {_mm_add_pi16(s, t), _mm_add_pi16(p, q), _mm_sub_pi16(s, t), _mm_sub_pi16(p, q)};
  const __m64 multiplier = _mm_set1_pi16(record.multiplier[0]), two = _mm_set1_pi16(2);
  __m64 levels[4];  // registers v, lanes u
  for (int v = 0; v < 4; ++v) {
    levels[v] = _mm_srai_pi16(_mm_add_pi16(_mm_mulhi_pi16(rows[v], multiplier), two), 2);
    Store64(dcRecord + 4 * v, levels[v]);
  }
  const int count = CountNonZero(levels);

  // Inverse: the Hadamard over u, then over v; each value times the scale, >> 2, kept to 16 bits.
  Transpose4x4(levels);  // registers u, lanes v
  Hadamard4(levels);   // registers x, lanes v
  Transpose4x4(levels);  // registers v, lanes x
  Hadamard4(levels);   // registers y, lanes x
  const __m64 scale = _mm_set1_pi16(record.levelScale[0]);
  for (int y = 0; y < 4; ++y) {
    // The low 16 bits of the 32-bit product shifted right by 2: low half >> 2, high half << 14.
    const __m64 low = _mm_mullo_pi16(levels[y], scale), high = _mm_mulhi_pi16(levels[y], scale);
    const int64_t dcs = Bits64(_mm_or_si64(_mm_srli_pi16(low, 2), _mm_slli_pi16(high, 14)));
    for (int x = 0; x < 4; ++x) coefficients[16 * (4 * y + x)] = static_cast<int16_t>(dcs >> (16 * x));
  }
  _mm_empty();
  return count;
}

void CMBCoreXMM::Reconstruct4x4(uint8_t* destination, const uint8_t* prediction, const int16_t* block,
                                int stride, int start, int coded) {
  __m64 rows[4];
  if (coded == 0) {
    const int offset = ((block[0] >> 5) + 1) >> 1;
    rows[0] = rows[1] = rows[2] = rows[3] = _mm_set1_pi16(static_cast<int16_t>(offset));
  } else {
    // Register u: horizontal frequency u, lanes the vertical frequency v (words 4u .. 4u + 3).
    __m64 x[4];
    for (int u = 0; u < 4; ++u) x[u] = _mm_mullo_pi16(Load64(block + 4 * u), Load64(currentQuantRecord->levelScale + 4 * u));
    if (start != 0) x[0] = _mm_insert_pi16(x[0], block[0], 0);
    // Horizontal pass, wrapping at 16 bits: register c is column c.
    const __m64 e = _mm_add_pi16(x[0], x[2]), f = _mm_sub_pi16(x[0], x[2]);
    const __m64 g = _mm_sub_pi16(_mm_srai_pi16(x[1], 1), x[3]), h = _mm_add_pi16(x[1], _mm_srai_pi16(x[3], 1));
    __m64 v[4] = {_mm_add_pi16(e, h), _mm_add_pi16(f, g), _mm_sub_pi16(f, g), _mm_sub_pi16(e, h)};
    Transpose4x4(v);  // register k: vertical frequency k, lanes the column
    // Vertical pass, saturating at 16 bits.
    const __m64 ve = _mm_adds_pi16(v[0], v[2]), vf = _mm_subs_pi16(v[0], v[2]);
    const __m64 vg = _mm_subs_pi16(_mm_srai_pi16(v[1], 1), v[3]), vh = _mm_adds_pi16(v[1], _mm_srai_pi16(v[3], 1));
    rows[0] = _mm_adds_pi16(ve, vh);
    rows[1] = _mm_adds_pi16(vf, vg);
    rows[2] = _mm_subs_pi16(vf, vg);
    rows[3] = _mm_subs_pi16(ve, vh);
    for (__m64& row : rows) row = _mm_srai_pi16(_mm_adds_pi16(row, _mm_set1_pi16(32)), 6);
  }
  for (int y = 0; y < 4; ++y) {
    const __m64 sum = _mm_adds_pi16(rows[y], LowBytesToLanes(Load32(prediction + 4 * y)));
    Store32(destination + y * stride, _mm_packs_pu16(sum, sum));
  }
  _mm_empty();
}

}  // namespace orx::dsp
