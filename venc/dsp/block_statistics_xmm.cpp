// Integer-SSE macroblock measures of CPreprocCoreXMM (slots 4, 5 and 6), on the 64-bit
// multimedia registers with any alignment, with the byte SAD; the next macroblock is
// prefetched from the caller's hint (only handed to the prefetcher, never read). Every body
// ends with _mm_empty().
#include <xmmintrin.h>

#include <cstdint>

#include "venc/dsp/block_statistics_mmx.h"
#include "venc/dsp/preproc_core_variants.h"

namespace orx::dsp {
namespace {

struct IntegerSseSad {
  static int Of(__m64 a, __m64 b) { return _mm_cvtsi64_si32(_mm_sad_pu8(a, b)); }
};

void PrefetchNext(const void* hint) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(hint);
  for (uintptr_t line = 0; line < 4; ++line) {
    _mm_prefetch(reinterpret_cast<const char*>(address + 128 * line), _MM_HINT_NTA);
  }
}

}  // namespace

int CPreprocCoreXMM::BlockDeviation(const uint8_t* upper, const uint8_t* lower, int stride,
                                    int* smallest, const void* prefetchHint) {
  PrefetchNext(prefetchHint);
  const int total = statistics_mmx::BlockDeviation<IntegerSseSad>(upper, lower, stride, smallest);
  _mm_empty();
  return total;
}

int CPreprocCoreXMM::SubBlockMeans4x4(const uint8_t* macroblock, int stride, int* smallest,
                                      const void* prefetchHint) {
  PrefetchNext(prefetchHint);
  const int total = statistics_mmx::SubBlockMeans4x4<IntegerSseSad>(macroblock, stride, smallest);
  _mm_empty();
  return total;
}

int CPreprocCoreXMM::FieldFrameDifference(const uint8_t* macroblock, int stride) {
  const int difference = statistics_mmx::FieldFrameDifference<IntegerSseSad>(macroblock, stride);
  _mm_empty();
  return difference;
}

}  // namespace orx::dsp
