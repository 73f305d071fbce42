// MMX 8x8 transforms of CMBCoreMMX (slots 0, 1, 3 and 4): the running class's 1-D passes on four
// 16-bit lanes, so the results are the SSE2 bodies' bit for bit. Each pass runs on the block's left
// and right four columns; between the passes the block is transposed in 4x4 tiles. Any alignment.
// Every body ends with _mm_empty().
#include <cstdint>

#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/mmx_lanes.h"
#include "venc/dsp/transform_passes.h"

namespace orx::dsp {
namespace {

// Rows a[0..3] of four lanes become the columns.
void Transpose4x4(const __m64 a[4], __m64 out[4]) {
  const __m64 b0 = _mm_unpacklo_pi16(a[0], a[1]), b1 = _mm_unpackhi_pi16(a[0], a[1]);
  const __m64 b2 = _mm_unpacklo_pi16(a[2], a[3]), b3 = _mm_unpackhi_pi16(a[2], a[3]);
  out[0] = _mm_unpacklo_pi32(b0, b2);
  out[1] = _mm_unpackhi_pi32(b0, b2);
  out[2] = _mm_unpacklo_pi32(b1, b3);
  out[3] = _mm_unpackhi_pi32(b1, b3);
}

// The first pass on the stored rows (register i of half h: row i, columns 4h..4h+3), the
// transposition, the second pass (register k of half g: output k, lanes 4g..4g+3 of the first
// pass's outputs), and the store of output k of lane j at index 8k + j.
template <typename FirstPass, typename SecondPass>
void TwoPasses(int16_t* block, FirstPass first, SecondPass second) {
  __m64 rows[2][8];
  for (int h = 0; h < 2; ++h) {
    for (int i = 0; i < 8; ++i) rows[h][i] = Load64(block + 8 * i + 4 * h);
    first(rows[h]);
  }
  __m64 columns[2][8];
  for (int g = 0; g < 2; ++g) {
    for (int h = 0; h < 2; ++h) Transpose4x4(&rows[h][4 * g], &columns[g][4 * h]);
  }
  for (int g = 0; g < 2; ++g) {
    second(columns[g]);
    for (int k = 0; k < 8; ++k) Store64(block + 8 * k + 4 * g, columns[g][k]);
  }
  _mm_empty();
}

}  // namespace

void CMBCoreMMX::ForwardDct(int16_t* block) {
  TwoPasses(
      block, [](__m64* x) { AanPass<ForwardDctVerticalProducts>(x); },
      [](__m64* x) { AanPass<ForwardDctHorizontalProducts>(x); });
  block[63] = static_cast<int16_t>(block[63] * 2);
}

void CMBCoreMMX::ForwardTransformVc1(int16_t* block) {
  TwoPasses(
      block, [](__m64* x) { Vc1ForwardPass(x); }, [](__m64* x) { Vc1ForwardPass(x); });
}

void CMBCoreMMX::InverseDct(int16_t* block) {
  TwoPasses(
      block, [](__m64* x) { IdctPass<11>(x); }, [](__m64* x) { IdctPass<18>(x); });
}

void CMBCoreMMX::InverseTransformVc1(int16_t* block) {
  TwoPasses(
      block, [](__m64* x) { Vc1InverseHorizontalStage(x); },
      [](__m64* x) { Vc1InverseVerticalStage(x); });
}

}  // namespace orx::dsp
