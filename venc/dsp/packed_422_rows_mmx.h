#pragma once
// The row loops of the packed 4:2:2 conversions, the plane copy and the chroma interleave that
// the MMX and the integer-SSE preprocessing classes share, on the 64-bit multimedia registers
// with any alignment: 16 source bytes (8 pixels) a step split into 8 luma and 8 chroma bytes,
// the pixels after the last whole step one by one, so any even width converts exactly and
// nothing is written past the width. How the paired modes combine the chroma of two rows is the
// class's own (a Combine type with `static __m64 Chroma(__m64 first, __m64 second)` and
// `static void Tail(first, second, lumaByte, from, to, chroma)`). The callers end their bodies
// with _mm_empty().
#include <mmintrin.h>
#include <xmmintrin.h>

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "venc/dsp/mmx_lanes.h"
#include "venc/dsp/packed_422_samples.h"

namespace orx::dsp {
namespace {
namespace packed422_mmx {

// UYVY holds luma in the odd bytes, YUY2 in the even ones.
template <int kLumaByte>
inline void Split(const uint8_t* packed, __m64& luma, __m64& chroma) {
  const __m64 first = Load64(packed), second = Load64(packed + 8);
  const __m64 lowBytes = _mm_set1_pi16(0x00FF);
  const __m64 even = _mm_packs_pu16(_mm_and_si64(first, lowBytes), _mm_and_si64(second, lowBytes));
  const __m64 odd = _mm_packs_pu16(_mm_srli_pi16(first, 8), _mm_srli_pi16(second, 8));
  luma = kLumaByte == 1 ? odd : even;
  chroma = kLumaByte == 1 ? even : odd;
}

// One source row: its luma, and its own chroma when `chroma` is not null.
template <int kLumaByte>
void ConvertRow(const uint8_t* source, int width, uint8_t* luma, uint8_t* chroma) {
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    __m64 y, c;
    Split<kLumaByte>(source + 2 * i, y, c);
    Store64(luma + i, y);
    if (chroma) Store64(chroma + i, c);
  }
  packed422::ConvertRowSamples(source, kLumaByte, i, width, luma, chroma);
}

// A pair of source rows: both luma rows, and one chroma row combined from the two.
template <int kLumaByte, typename Combine>
void ConvertRowPair(const uint8_t* first, const uint8_t* second, int width, uint8_t* firstLuma,
                    uint8_t* secondLuma, uint8_t* chroma) {
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    __m64 y0, c0, y1, c1;
    Split<kLumaByte>(first + 2 * i, y0, c0);
    Split<kLumaByte>(second + 2 * i, y1, c1);
    Store64(firstLuma + i, y0);
    Store64(secondLuma + i, y1);
    Store64(chroma + i, Combine::Chroma(c0, c1));
  }
  packed422::ConvertRowSamples(first, kLumaByte, i, width, firstLuma, nullptr);
  packed422::ConvertRowSamples(second, kLumaByte, i, width, secondLuma, nullptr);
  Combine::Tail(first, second, kLumaByte, i, width, chroma);
}

// What a conversion writes to the chroma plane: nothing (mode 0), each row's own chroma
// (mode 1), or one row per pair combined by the Combine type (modes 2 to 4).
enum class Chroma { kNone, kPerRow, kPaired };

// Answers the source pointer after the last row read.
template <int kLumaByte, Chroma kChroma, typename Combine = void>
const uint8_t* Convert(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                       const uint8_t* source, uint8_t* luma, uint8_t* chroma) {
  assert(width >= 2 && width % 2 == 0);
  const ptrdiff_t sourceStride = 2 * width + sourceSkip;
  const ptrdiff_t lumaStride = width + lumaSkip;
  const ptrdiff_t chromaStride = width + chromaSkip;
  if constexpr (kChroma != Chroma::kPaired) {
    for (int r = 0; r < rows; ++r) {
      ConvertRow<kLumaByte>(source, width, luma, kChroma == Chroma::kPerRow ? chroma : nullptr);
      source += sourceStride;
      luma += lumaStride;
      chroma += chromaStride;
    }
    return source;
  } else {
    assert(rows % 2 == 0);
    for (int pair = 0; pair < rows / 2; ++pair) {
      ConvertRowPair<kLumaByte, Combine>(source, source + sourceStride, width, luma,
                                         luma + lumaStride, chroma);
      chroma += chromaStride;
      source += 2 * sourceStride;
      luma += 2 * lumaStride;
    }
    return source;
  }
}

// Rows of `width` bytes copied whole (the last bytes one by one).
inline void CopyRow(const uint8_t* source, uint8_t* destination, int width) {
  int i = 0;
  for (; i + 16 <= width; i += 16) {
    const __m64 a = Load64(source + i), b = Load64(source + i + 8);
    Store64(destination + i, a);
    Store64(destination + i + 8, b);
  }
  for (; i < width; ++i) destination[i] = source[i];
}

// first[i], second[i] pairs for the whole width (the last ones one by one).
inline void InterleaveRow(const uint8_t* first, const uint8_t* second, uint8_t* destination,
                          int width) {
  int i = 0;
  for (; i + 8 <= width; i += 8) {
    const __m64 u = Load64(first + i), v = Load64(second + i);
    Store64(destination + 2 * i, _mm_unpacklo_pi8(u, v));
    Store64(destination + 2 * i + 8, _mm_unpackhi_pi8(u, v));
  }
  for (; i < width; ++i) {
    destination[2 * i] = first[i];
    destination[2 * i + 1] = second[i];
  }
}

// The class bodies on the loops above; each ends with _mm_empty(). The integer-SSE class
// prefetches the next source row without polluting the caches (kPrefetch).
template <bool kPrefetch>
const uint8_t* CopyPlane(int rows, int width, int sourceSkip, int destinationSkip,
                         const uint8_t* source, uint8_t* destination) {
  for (int r = 0; r < rows; ++r) {
    if constexpr (kPrefetch) {
      _mm_prefetch(reinterpret_cast<const char*>(source + width + sourceSkip), _MM_HINT_NTA);
    }
    CopyRow(source, destination, width);
    source += width + sourceSkip;
    destination += width + destinationSkip;
  }
  _mm_empty();
  return source;
}

inline void InterleaveUV(int rows, int width, int sourceSkip, int destinationSkip,
                         const uint8_t* first, const uint8_t* second, uint8_t* destination) {
  for (int r = 0; r < rows; ++r) {
    InterleaveRow(first, second, destination, width);
    first += width + sourceSkip;
    second += width + sourceSkip;
    destination += 2 * width + destinationSkip;
  }
  _mm_empty();
}

template <int kLumaByte, Chroma kChroma, typename Combine = void>
const uint8_t* ConvertRows(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,
                           const uint8_t* source, uint8_t* luma, uint8_t* chroma) {
  const uint8_t* end = Convert<kLumaByte, kChroma, Combine>(rows, width, sourceSkip, lumaSkip,
                                                            chromaSkip, source, luma, chroma);
  _mm_empty();
  return end;
}

}  // namespace packed422_mmx
}  // namespace
}  // namespace orx::dsp

// Defines the plane copy, the chroma interleave and the ten packed 4:2:2 conversions of a
// preprocessing class on the bodies above, with the Combine types of its modes 2, 3 and 4.
#define ORX_PACKED_422_MMX_BODIES(Class, kPrefetch, Mode2, Mode3, Mode4)                        \
  const uint8_t* Class::CopyPlane(int rows, int width, int sourceSkip, int destinationSkip,     \
                                  const uint8_t* source, uint8_t* destination) {                \
    return packed422_mmx::CopyPlane<kPrefetch>(rows, width, sourceSkip, destinationSkip,        \
                                               source, destination);                            \
  }                                                                                             \
  void Class::InterleaveUV(int rows, int width, int sourceSkip, int destinationSkip,            \
                           const uint8_t* first, const uint8_t* second, uint8_t* destination) { \
    packed422_mmx::InterleaveUV(rows, width, sourceSkip, destinationSkip, first, second,        \
                                destination);                                                   \
  }                                                                                             \
  ORX_PACKED_422_MMX_FORMAT(Class, UYVY, packed422::kUyvyLumaByte, Mode2, Mode3, Mode4)         \
  ORX_PACKED_422_MMX_FORMAT(Class, YUY2, packed422::kYuy2LumaByte, Mode2, Mode3, Mode4)

#define ORX_PACKED_422_MMX_FORMAT(Class, Format, kLumaByte, Mode2, Mode3, Mode4)                \
  const uint8_t* Class::Convert##Format##Mode0(int rows, int width, int sourceSkip,             \
                                               int lumaSkip, const uint8_t* source,             \
                                               uint8_t* luma) {                                 \
    return packed422_mmx::ConvertRows<kLumaByte, packed422_mmx::Chroma::kNone>(                 \
        rows, width, sourceSkip, lumaSkip, 0, source, luma, nullptr);                           \
  }                                                                                             \
  ORX_PACKED_422_MMX_MODE(Class, Format, 1, kLumaByte, kPerRow, void)                           \
  ORX_PACKED_422_MMX_MODE(Class, Format, 2, kLumaByte, kPaired, Mode2)                          \
  ORX_PACKED_422_MMX_MODE(Class, Format, 3, kLumaByte, kPaired, Mode3)                          \
  ORX_PACKED_422_MMX_MODE(Class, Format, 4, kLumaByte, kPaired, Mode4)

#define ORX_PACKED_422_MMX_MODE(Class, Format, mode, kLumaByte, kChroma, Combine)               \
  const uint8_t* Class::Convert##Format##Mode##mode(int rows, int width, int sourceSkip,        \
                                                    int lumaSkip, int chromaSkip,               \
                                                    const uint8_t* source, uint8_t* luma,       \
                                                    uint8_t* chroma) {                          \
    return packed422_mmx::ConvertRows<kLumaByte, packed422_mmx::Chroma::kChroma, Combine>(      \
        rows, width, sourceSkip, lumaSkip, chromaSkip, source, luma, chroma);                   \
  }
