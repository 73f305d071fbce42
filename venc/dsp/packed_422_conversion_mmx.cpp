// MMX packed 4:2:2 conversions, plane copy and chroma interleave of CPreprocCoreMMX (slots 2,
// 3 and 25-34), any alignment. The MMX set has no byte average: the paired modes take one
// row's chroma unchanged, the first row's in modes 2 and 3, the second row's in mode 4. The
// plane copy and the interleave move every byte of the width and advance by the full width
// plus the skips, so widths that are not multiples of 16 (854, 1366) keep their rows in place.
// Every body ends with _mm_empty().
#include <cstdint>

#include "venc/dsp/packed_422_rows_mmx.h"
#include "venc/dsp/preproc_core_variants.h"

namespace orx::dsp {
namespace {

// The chroma of one row of each pair, unchanged.
template <bool kSecond>
struct OneRowsChroma {
  static __m64 Chroma(__m64 first, __m64 second) { return kSecond ? second : first; }
  static void Tail(const uint8_t* first, const uint8_t* second, int lumaByte, int from, int to,
                   uint8_t* chroma) {
    const uint8_t* row = kSecond ? second : first;
    for (int i = from; i < to; ++i) chroma[i] = row[2 * i + 1 - lumaByte];
  }
};
using FirstRowsChroma = OneRowsChroma<false>;
using SecondRowsChroma = OneRowsChroma<true>;

}  // namespace

ORX_PACKED_422_MMX_BODIES(CPreprocCoreMMX, false, FirstRowsChroma, FirstRowsChroma,
                          SecondRowsChroma)

}  // namespace orx::dsp
