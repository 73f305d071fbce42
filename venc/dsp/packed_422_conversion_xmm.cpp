// Integer-SSE packed 4:2:2 conversions, plane copy and chroma interleave of CPreprocCoreXMM
// (slots 2, 3 and 25-34), on the 64-bit multimedia registers with any alignment; they give the
// running class's bytes: the paired modes average the two rows of each pair with rounding-up
// byte averages, modes 3 and 4 in two steps. The source is prefetched a row ahead, without
// polluting the caches. The plane copy and the interleave move every byte of the width and
// advance by the full width plus the skips. Every body ends with _mm_empty().
#include <xmmintrin.h>

#include <cstdint>

#include "venc/dsp/packed_422_rows_mmx.h"
#include "venc/dsp/preproc_core_variants.h"

namespace orx::dsp {
namespace {

// Mode 2 the average, mode 3 weighted towards the first row, mode 4 towards the second.
template <int kMode>
struct AveragedChroma {
  static __m64 Chroma(__m64 first, __m64 second) {
    const __m64 m = _mm_avg_pu8(first, second);
    if (kMode == 2) return m;
    return kMode == 3 ? _mm_avg_pu8(first, m) : _mm_avg_pu8(m, second);
  }
  static void Tail(const uint8_t* first, const uint8_t* second, int lumaByte, int from, int to,
                   uint8_t* chroma) {
    packed422::CombineRowPairChroma(first, second, lumaByte, kMode, from, to, chroma);
  }
};

}  // namespace

ORX_PACKED_422_MMX_BODIES(CPreprocCoreXMM, true, AveragedChroma<2>, AveragedChroma<3>,
                          AveragedChroma<4>)

}  // namespace orx::dsp
