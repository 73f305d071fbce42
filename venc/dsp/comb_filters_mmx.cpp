// MMX comb filters of CPreprocCoreMMX (slots 7, 8, 11 and 12), any alignment. The MMX set has
// no byte minimum, maximum or average: they come from saturating subtractions. The fold-back
// caps are the MMX class's own: in slot 7 the sample is mirrored no further than
// lo + ((hi - lo) >> 1) below the range and hi - ((hi - lo) >> 1) above it (for an odd range
// the lower cap is one less than the SSE classes'), in slots 8 and 11 no further than lo + half
// and hi - half with half = (hi >> 1) - (lo >> 1). Slot 12 is slot 7 on the same rows; it leaves
// the carry row alone. Every body ends with _mm_empty().
#include "venc/dsp/comb_filters_mmx.h"

#include <cstdint>

#include "venc/dsp/preproc_core_variants.h"

namespace orx::dsp {
namespace {

inline __m64 MinBytes(__m64 a, __m64 b) { return _mm_sub_pi8(a, _mm_subs_pu8(a, b)); }
inline __m64 MaxBytes(__m64 a, __m64 b) { return _mm_add_pi8(b, _mm_subs_pu8(a, b)); }
inline __m64 HalveBytes(__m64 a) { return _mm_and_si64(_mm_srli_pi16(a, 1), _mm_set1_pi8(0x7F)); }

// Below lo the sample becomes lo + min(lo - x, cap), above hi it becomes hi - min(x - hi, cap),
// in range it stays; every term is a non-negative byte.
inline __m64 FoldWithCap(__m64 x, __m64 lo, __m64 hi, __m64 cap) {
  const __m64 under = MinBytes(_mm_subs_pu8(lo, x), cap);
  const __m64 over = MinBytes(_mm_subs_pu8(x, hi), cap);
  const __m64 clamped = MinBytes(MaxBytes(x, lo), hi);
  return _mm_sub_pi8(_mm_add_pi8(clamped, under), over);
}

// Slot 7: the cap (hi - lo) >> 1 on both sides.
struct RangeHalfFold {
  static __m64 Apply(__m64 x, __m64 above, __m64 below) {
    const __m64 lo = MinBytes(above, below), hi = MaxBytes(above, below);
    return FoldWithCap(x, lo, hi, HalveBytes(_mm_sub_pi8(hi, lo)));
  }
};

// Slots 8 and 11: the cap (hi >> 1) - (lo >> 1) on both sides.
struct HalvesFold {
  static __m64 Apply(__m64 x, __m64 above, __m64 below) {
    const __m64 lo = MinBytes(above, below), hi = MaxBytes(above, below);
    return FoldWithCap(x, lo, hi, _mm_sub_pi8(HalveBytes(hi), HalveBytes(lo)));
  }
};

}  // namespace

void CPreprocCoreMMX::FilterCombRows(uint8_t* firstRow, int width, int stride, int rows) {
  comb_mmx::FoldOddRows<RangeHalfFold>(firstRow, width, stride, rows);
  _mm_empty();
}

void CPreprocCoreMMX::FilterCombBlock16(uint8_t* carryRow, uint8_t* macroblock, int rowPairs) {
  comb_mmx::FoldEvenRows<HalvesFold>(carryRow, macroblock, 16, rowPairs);
  _mm_empty();
}

void CPreprocCoreMMX::FilterCombRowsTwoSource(uint8_t* carryRow, uint8_t* band, int width,
                                              int rowPairs) {
  comb_mmx::FoldEvenRows<HalvesFold>(carryRow, band, width, rowPairs);
  _mm_empty();
}

void CPreprocCoreMMX::FilterCombRowsWithTop(uint8_t* firstRow, int width, int stride, int rows,
                                            uint8_t*) {
  FilterCombRows(firstRow, width, stride, rows);
}

}  // namespace orx::dsp
