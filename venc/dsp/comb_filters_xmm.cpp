// Integer-SSE comb filters of CPreprocCoreXMM (slots 7, 8, 11 and 12), on the 64-bit multimedia
// registers with any alignment; they give the running class's bytes: with lo and hi the smaller
// and larger neighbour and mid = (lo + hi + 1) >> 1, a sample below lo becomes
// min(2 lo - x, mid), one above hi max(2 hi - x, mid). Slot 12 averages each folded sample with
// its original and keeps the last original row in the carry row. Every body ends with
// _mm_empty().
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "venc/dsp/comb_filters_mmx.h"
#include "venc/dsp/preproc_core_variants.h"

namespace orx::dsp {
namespace {

struct MiddleFold {
  static __m64 Apply(__m64 x, __m64 above, __m64 below) {
    const __m64 lo = _mm_min_pu8(above, below), hi = _mm_max_pu8(above, below);
    const __m64 mid = _mm_avg_pu8(lo, hi);
    const __m64 under = _mm_min_pu8(_mm_subs_pu8(lo, x), _mm_sub_pi8(mid, lo));
    const __m64 over = _mm_min_pu8(_mm_subs_pu8(x, hi), _mm_sub_pi8(hi, mid));
    const __m64 clamped = _mm_min_pu8(_mm_max_pu8(x, lo), hi);
    return _mm_sub_pi8(_mm_add_pi8(clamped, under), over);
  }
};

}  // namespace

void CPreprocCoreXMM::FilterCombRows(uint8_t* firstRow, int width, int stride, int rows) {
  comb_mmx::FoldOddRows<MiddleFold>(firstRow, width, stride, rows);
  _mm_empty();
}

void CPreprocCoreXMM::FilterCombBlock16(uint8_t* carryRow, uint8_t* macroblock, int rowPairs) {
  comb_mmx::FoldEvenRows<MiddleFold>(carryRow, macroblock, 16, rowPairs);
  _mm_empty();
}

void CPreprocCoreXMM::FilterCombRowsTwoSource(uint8_t* carryRow, uint8_t* band, int width,
                                              int rowPairs) {
  comb_mmx::FoldEvenRows<MiddleFold>(carryRow, band, width, rowPairs);
  _mm_empty();
}

void CPreprocCoreXMM::FilterCombRowsWithTop(uint8_t* firstRow, int width, int stride, int rows,
                                            uint8_t* carryRow) {
  if (rows <= 0) return;
  for (int x = 0; x < width; x += 8) {
    __m64 above = Load64(carryRow + x);
    uint8_t* p = firstRow + stride + x;
    __m64 current = Load64(p);
    for (int k = 0; k < rows; ++k, p += stride) {
      const __m64 below = Load64(p + stride);
      Store64(p, _mm_avg_pu8(MiddleFold::Apply(current, above, below), current));
      above = current;
      current = below;
    }
    Store64(carryRow + x, above);
  }
  _mm_empty();
}

}  // namespace orx::dsp
