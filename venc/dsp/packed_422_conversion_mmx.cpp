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

using packed422_mmx::Chroma;
using packed422_mmx::Convert;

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

const uint8_t* Finish(const uint8_t* end) {
  _mm_empty();
  return end;
}

}  // namespace

const uint8_t* CPreprocCoreMMX::CopyPlane(int rows, int width, int sourceSkip, int destinationSkip,
                                          const uint8_t* source, uint8_t* destination) {
  for (int r = 0; r < rows; ++r) {
    packed422_mmx::CopyRow(source, destination, width);
    source += width + sourceSkip;
    destination += width + destinationSkip;
  }
  return Finish(source);
}

void CPreprocCoreMMX::InterleaveUV(int rows, int width, int sourceSkip, int destinationSkip,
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

const uint8_t* CPreprocCoreMMX::ConvertUYVYMode0(int rows, int width, int sourceSkip, int lumaSkip,
                                                 const uint8_t* source, uint8_t* luma) {
  return Finish(Convert<packed422::kUyvyLumaByte, Chroma::kNone>(rows, width, sourceSkip, lumaSkip,
                                                                 0, source, luma, nullptr));
}
const uint8_t* CPreprocCoreMMX::ConvertUYVYMode1(int rows, int width, int sourceSkip, int lumaSkip,
                                                 int chromaSkip, const uint8_t* source,
                                                 uint8_t* luma, uint8_t* chroma) {
  return Finish(Convert<packed422::kUyvyLumaByte, Chroma::kPerRow>(
      rows, width, sourceSkip, lumaSkip, chromaSkip, source, luma, chroma));
}
const uint8_t* CPreprocCoreMMX::ConvertUYVYMode2(int rows, int width, int sourceSkip, int lumaSkip,
                                                 int chromaSkip, const uint8_t* source,
                                                 uint8_t* luma, uint8_t* chroma) {
  return Finish(Convert<packed422::kUyvyLumaByte, Chroma::kPaired, FirstRowsChroma>(
      rows, width, sourceSkip, lumaSkip, chromaSkip, source, luma, chroma));
}
const uint8_t* CPreprocCoreMMX::ConvertUYVYMode3(int rows, int width, int sourceSkip, int lumaSkip,
                                                 int chromaSkip, const uint8_t* source,
                                                 uint8_t* luma, uint8_t* chroma) {
  return Finish(Convert<packed422::kUyvyLumaByte, Chroma::kPaired, FirstRowsChroma>(
      rows, width, sourceSkip, lumaSkip, chromaSkip, source, luma, chroma));
}
const uint8_t* CPreprocCoreMMX::ConvertUYVYMode4(int rows, int width, int sourceSkip, int lumaSkip,
                                                 int chromaSkip, const uint8_t* source,
                                                 uint8_t* luma, uint8_t* chroma) {
  return Finish(Convert<packed422::kUyvyLumaByte, Chroma::kPaired, SecondRowsChroma>(
      rows, width, sourceSkip, lumaSkip, chromaSkip, source, luma, chroma));
}
const uint8_t* CPreprocCoreMMX::ConvertYUY2Mode0(int rows, int width, int sourceSkip, int lumaSkip,
                                                 const uint8_t* source, uint8_t* luma) {
  return Finish(Convert<packed422::kYuy2LumaByte, Chroma::kNone>(rows, width, sourceSkip, lumaSkip,
                                                                 0, source, luma, nullptr));
}
const uint8_t* CPreprocCoreMMX::ConvertYUY2Mode1(int rows, int width, int sourceSkip, int lumaSkip,
                                                 int chromaSkip, const uint8_t* source,
                                                 uint8_t* luma, uint8_t* chroma) {
  return Finish(Convert<packed422::kYuy2LumaByte, Chroma::kPerRow>(
      rows, width, sourceSkip, lumaSkip, chromaSkip, source, luma, chroma));
}
const uint8_t* CPreprocCoreMMX::ConvertYUY2Mode2(int rows, int width, int sourceSkip, int lumaSkip,
                                                 int chromaSkip, const uint8_t* source,
                                                 uint8_t* luma, uint8_t* chroma) {
  return Finish(Convert<packed422::kYuy2LumaByte, Chroma::kPaired, FirstRowsChroma>(
      rows, width, sourceSkip, lumaSkip, chromaSkip, source, luma, chroma));
}
const uint8_t* CPreprocCoreMMX::ConvertYUY2Mode3(int rows, int width, int sourceSkip, int lumaSkip,
                                                 int chromaSkip, const uint8_t* source,
                                                 uint8_t* luma, uint8_t* chroma) {
  return Finish(Convert<packed422::kYuy2LumaByte, Chroma::kPaired, FirstRowsChroma>(
      rows, width, sourceSkip, lumaSkip, chromaSkip, source, luma, chroma));
}
const uint8_t* CPreprocCoreMMX::ConvertYUY2Mode4(int rows, int width, int sourceSkip, int lumaSkip,
                                                 int chromaSkip, const uint8_t* source,
                                                 uint8_t* luma, uint8_t* chroma) {
  return Finish(Convert<packed422::kYuy2LumaByte, Chroma::kPaired, SecondRowsChroma>(
      rows, width, sourceSkip, lumaSkip, chromaSkip, source, luma, chroma));
}

}  // namespace orx::dsp
