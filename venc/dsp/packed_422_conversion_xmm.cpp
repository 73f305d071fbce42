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

using packed422_mmx::Chroma;
using packed422_mmx::Convert;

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

const uint8_t* Finish(const uint8_t* end) {
  _mm_empty();
  return end;
}

}  // namespace

const uint8_t* CPreprocCoreXMM::CopyPlane(int rows, int width, int sourceSkip, int destinationSkip,
                                          const uint8_t* source, uint8_t* destination) {
  for (int r = 0; r < rows; ++r) {
    _mm_prefetch(reinterpret_cast<const char*>(source + width + sourceSkip), _MM_HINT_NTA);
    packed422_mmx::CopyRow(source, destination, width);
    source += width + sourceSkip;
    destination += width + destinationSkip;
  }
  return Finish(source);
}

void CPreprocCoreXMM::InterleaveUV(int rows, int width, int sourceSkip, int destinationSkip,
                                   const uint8_t* first, const uint8_t* second,
                                   uint8_t* destination) {
  for (int r = 0; r < rows; ++r) {
    packed422_mmx::InterleaveRow(first, second, destination, width);
    first += width + sourceSkip;
    second += width + sourceSkip;
    destination += 2 * width + destinationSkip;
  }
  _mm_empty();
}

const uint8_t* CPreprocCoreXMM::ConvertUYVYMode0(int rows, int width, int sourceSkip, int lumaSkip,
                                                 const uint8_t* source, uint8_t* luma) {
  return Finish(Convert<packed422::kUyvyLumaByte, Chroma::kNone>(rows, width, sourceSkip, lumaSkip,
                                                                 0, source, luma, nullptr));
}
const uint8_t* CPreprocCoreXMM::ConvertUYVYMode1(int rows, int width, int sourceSkip, int lumaSkip,
                                                 int chromaSkip, const uint8_t* source,
                                                 uint8_t* luma, uint8_t* chroma) {
  return Finish(Convert<packed422::kUyvyLumaByte, Chroma::kPerRow>(
      rows, width, sourceSkip, lumaSkip, chromaSkip, source, luma, chroma));
}
const uint8_t* CPreprocCoreXMM::ConvertUYVYMode2(int rows, int width, int sourceSkip, int lumaSkip,
                                                 int chromaSkip, const uint8_t* source,
                                                 uint8_t* luma, uint8_t* chroma) {
  return Finish(Convert<packed422::kUyvyLumaByte, Chroma::kPaired, AveragedChroma<2>>(
      rows, width, sourceSkip, lumaSkip, chromaSkip, source, luma, chroma));
}
const uint8_t* CPreprocCoreXMM::ConvertUYVYMode3(int rows, int width, int sourceSkip, int lumaSkip,
                                                 int chromaSkip, const uint8_t* source,
                                                 uint8_t* luma, uint8_t* chroma) {
  return Finish(Convert<packed422::kUyvyLumaByte, Chroma::kPaired, AveragedChroma<3>>(
      rows, width, sourceSkip, lumaSkip, chromaSkip, source, luma, chroma));
}
const uint8_t* CPreprocCoreXMM::ConvertUYVYMode4(int rows, int width, int sourceSkip, int lumaSkip,
                                                 int chromaSkip, const uint8_t* source,
                                                 uint8_t* luma, uint8_t* chroma) {
  return Finish(Convert<packed422::kUyvyLumaByte, Chroma::kPaired, AveragedChroma<4>>(
      rows, width, sourceSkip, lumaSkip, chromaSkip, source, luma, chroma));
}
const uint8_t* CPreprocCoreXMM::ConvertYUY2Mode0(int rows, int width, int sourceSkip, int lumaSkip,
                                                 const uint8_t* source, uint8_t* luma) {
  return Finish(Convert<packed422::kYuy2LumaByte, Chroma::kNone>(rows, width, sourceSkip, lumaSkip,
                                                                 0, source, luma, nullptr));
}
const uint8_t* CPreprocCoreXMM::ConvertYUY2Mode1(int rows, int width, int sourceSkip, int lumaSkip,
                                                 int chromaSkip, const uint8_t* source,
                                                 uint8_t* luma, uint8_t* chroma) {
  return Finish(Convert<packed422::kYuy2LumaByte, Chroma::kPerRow>(
      rows, width, sourceSkip, lumaSkip, chromaSkip, source, luma, chroma));
}
const uint8_t* CPreprocCoreXMM::ConvertYUY2Mode2(int rows, int width, int sourceSkip, int lumaSkip,
                                                 int chromaSkip, const uint8_t* source,
                                                 uint8_t* luma, uint8_t* chroma) {
  return Finish(Convert<packed422::kYuy2LumaByte, Chroma::kPaired, AveragedChroma<2>>(
      rows, width, sourceSkip, lumaSkip, chromaSkip, source, luma, chroma));
}
const uint8_t* CPreprocCoreXMM::ConvertYUY2Mode3(int rows, int width, int sourceSkip, int lumaSkip,
                                                 int chromaSkip, const uint8_t* source,
                                                 uint8_t* luma, uint8_t* chroma) {
  return Finish(Convert<packed422::kYuy2LumaByte, Chroma::kPaired, AveragedChroma<3>>(
      rows, width, sourceSkip, lumaSkip, chromaSkip, source, luma, chroma));
}
const uint8_t* CPreprocCoreXMM::ConvertYUY2Mode4(int rows, int width, int sourceSkip, int lumaSkip,
                                                 int chromaSkip, const uint8_t* source,
                                                 uint8_t* luma, uint8_t* chroma) {
  return Finish(Convert<packed422::kYuy2LumaByte, Chroma::kPaired, AveragedChroma<4>>(
      rows, width, sourceSkip, lumaSkip, chromaSkip, source, luma, chroma));
}

}  // namespace orx::dsp
