// SSE2 H.264 inter prediction of CMBCoreXMM2 (slots 73 and 77; CMBCoreXMM3 inherits them). The
// luma kernel computes the whole 8x8 block for its fraction: the six-tap sums in 16-bit lanes
// from 8-byte loads (never beyond the filter's support), the centre sample from the unrounded
// horizontal sums (kept in the first 208 bytes of the scratch area), also in 16-bit lanes, the
// horizontal half samples beside a centre from those same sums, and the quarter samples as byte
// averages of two of those planes. The chroma kernel weights both components of a row with one
// multiply sequence.
// Fixed-count loops over registers carry `#pragma GCC unroll`: the release build (-O2) keeps
// such a loop as a loop, with its registers in memory, at up to twice the instructions.
#include <emmintrin.h>

#include <cassert>
#include <cstdint>

#include "venc/dsp/alignment.h"
#include "venc/dsp/mb_core_variants.h"

namespace orx::dsp {
namespace {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Widen8(const uint8_t* p) { return _mm_unpacklo_epi8(Load8(p), _mm_setzero_si128()); }

// Eight rows of 8 bytes (the low half of each register).
struct Plane {
  __m128i row[8];
};

// e + j - 5 (f + i) + 20 (g + h) in 16-bit lanes, as e + j + 5 t with t = 4 (g + h) - (f + i).
inline __m128i SixTap(__m128i e, __m128i f, __m128i g, __m128i h, __m128i i, __m128i j) {
  __m128i outer = _mm_add_epi16(e, j);
  __m128i t = _mm_sub_epi16(_mm_slli_epi16(_mm_add_epi16(g, h), 2), _mm_add_epi16(f, i));
  return _mm_add_epi16(_mm_add_epi16(outer, t), _mm_slli_epi16(t, 2));
}

// Unrounded horizontal six-tap sums of one row's 8 outputs.
inline __m128i HorizontalSums(const uint8_t* p) {
  return SixTap(Widen8(p - 2), Widen8(p - 1), Widen8(p), Widen8(p + 1), Widen8(p + 2), Widen8(p + 3));
}

inline __m128i RoundHalf(__m128i sums) {
  __m128i v = _mm_srai_epi16(_mm_add_epi16(sums, _mm_set1_epi16(16)), 5);
  return _mm_packus_epi16(v, v);
}

Plane FullSamples(const uint8_t* source, int stride) {
  Plane out;
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) out.row[y] = Load8(source + y * stride);
  return out;
}

Plane HorizontalHalf(const uint8_t* source, int stride) {
  Plane out;
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) out.row[y] = RoundHalf(HorizontalSums(source + y * stride));
  return out;
}

Plane VerticalHalf(const uint8_t* source, int stride) {
  __m128i rows[13];
#pragma GCC unroll 13
  for (int y = 0; y < 13; ++y) rows[y] = Widen8(source + (y - 2) * stride);
  Plane out;
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) {
    out.row[y] = RoundHalf(SixTap(rows[y], rows[y + 1], rows[y + 2], rows[y + 3], rows[y + 4], rows[y + 5]));
  }
  return out;
}

// The centre samples: the vertical six-tap of the unrounded horizontal sums, (x + 512) >> 10,
// in 16-bit lanes. With A, B, C the sums of the outer, inner and middle row pairs (each in
// -5100..21420), x / 16 = ((A - B) / 4 - B + C) / 4 + C, and floors taken step by step give
// the floor of the whole, so (x + 512) >> 10 = ((((A - B) >> 2) - B + C) >> 2) + C + 32) >> 6.
// Only the sum with C can pass 16 bits; it saturates, and where it does the true result lies
// beyond 0..255 on the same side as the saturated one (C is then near its own bound), so both
// clip to the same byte.
Plane Centre(const uint8_t* source, int stride, __m128i* sums) {
#pragma GCC unroll 13
  for (int y = 0; y < 13; ++y) _mm_store_si128(sums + y, HorizontalSums(source + (y - 2) * stride));
  Plane out;
  __m128i round = _mm_set1_epi16(32);
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) {
    __m128i r0 = _mm_load_si128(sums + y), r1 = _mm_load_si128(sums + y + 1);
    __m128i r2 = _mm_load_si128(sums + y + 2), r3 = _mm_load_si128(sums + y + 3);
    __m128i r4 = _mm_load_si128(sums + y + 4), r5 = _mm_load_si128(sums + y + 5);
    __m128i outer = _mm_add_epi16(r0, r5), inner = _mm_add_epi16(r1, r4), centre = _mm_add_epi16(r2, r3);
    __m128i t = _mm_sub_epi16(_mm_srai_epi16(_mm_sub_epi16(outer, inner), 2), inner);
    t = _mm_adds_epi16(t, centre);
    t = _mm_add_epi16(_mm_srai_epi16(t, 2), centre);
    t = _mm_srai_epi16(_mm_add_epi16(t, round), 6);
    out.row[y] = _mm_packus_epi16(t, t);
  }
  return out;
}

// The horizontal half samples of rows `first` .. first + 7 from the 13 rows of sums Centre left
// (plane row y is sums row y + 2): the values HorizontalHalf computes, without the six taps.
Plane HalfFromSums(const __m128i* sums, int first) {
  Plane out;
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) out.row[y] = RoundHalf(_mm_load_si128(sums + first + y + 2));
  return out;
}

void StoreAverage(uint8_t* destination, const Plane& a, const Plane& b) {
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + 8 * y), _mm_avg_epu8(a.row[y], b.row[y]));
  }
}

void StorePlane(uint8_t* destination, const Plane& a) {
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + 8 * y), a.row[y]);
}

}  // namespace

void CMBCoreXMM2::McChromaEighthPel(uint8_t* destination, const uint8_t* source, int sourceStride,
                                    uint32_t fractions) {
  assert(IsAligned16(destination));
  if (fractions == 0) {
    // A whole-sample vector (still blocks, the most common case): the rows themselves.
    _mm_store_si128(reinterpret_cast<__m128i*>(destination),
                    _mm_unpacklo_epi64(Load8(source), Load8(source + sourceStride)));
    _mm_store_si128(reinterpret_cast<__m128i*>(destination + 16),
                    _mm_unpacklo_epi64(Load8(source + 2 * sourceStride), Load8(source + 3 * sourceStride)));
    return;
  }
  int dx = static_cast<int>(fractions & 0xFFFF), dy = static_cast<int>(fractions >> 16);
  __m128i a = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * (8 - dy)));
  __m128i b = _mm_set1_epi16(static_cast<int16_t>(dx * (8 - dy)));
  __m128i c = _mm_set1_epi16(static_cast<int16_t>((8 - dx) * dy));
  __m128i d = _mm_set1_epi16(static_cast<int16_t>(dx * dy));
  __m128i round = _mm_set1_epi16(32);
  __m128i above = Widen8(source), aboveRight = Widen8(source + 2);
  __m128i rows[4];
#pragma GCC unroll 4
  for (int y = 0; y < 4; ++y) {
    const uint8_t* below = source + (y + 1) * sourceStride;
    __m128i under = Widen8(below), underRight = Widen8(below + 2);
    __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, above), _mm_mullo_epi16(b, aboveRight)),
                                _mm_add_epi16(_mm_mullo_epi16(c, under), _mm_mullo_epi16(d, underRight)));
    rows[y] = _mm_srli_epi16(_mm_add_epi16(sum, round), 6);
    above = under;
    aboveRight = underRight;
  }
  // Two output rows per aligned store.
  _mm_store_si128(reinterpret_cast<__m128i*>(destination), _mm_packus_epi16(rows[0], rows[1]));
  _mm_store_si128(reinterpret_cast<__m128i*>(destination + 16), _mm_packus_epi16(rows[2], rows[3]));
}

void CMBCoreXMM2::InterpolateLumaQpel8x8(uint8_t* destination, const uint8_t* source,
                                         int sourceStride, int mode) {
  assert(IsAligned16(scratch));
  _mm_prefetch(reinterpret_cast<const char*>(source + 8 * sourceStride), _MM_HINT_T0);
  const int s = sourceStride;
  __m128i* sums = reinterpret_cast<__m128i*>(scratch);
  switch (mode & 15) {
    case 0: StorePlane(destination, FullSamples(source, s)); break;
    case 1: StoreAverage(destination, FullSamples(source, s), HorizontalHalf(source, s)); break;
    case 2: StorePlane(destination, HorizontalHalf(source, s)); break;
    case 3: StoreAverage(destination, FullSamples(source + 1, s), HorizontalHalf(source, s)); break;
    case 4: StoreAverage(destination, FullSamples(source, s), VerticalHalf(source, s)); break;
    case 5: StoreAverage(destination, HorizontalHalf(source, s), VerticalHalf(source, s)); break;
    case 6: {
      const Plane centre = Centre(source, s, sums);
      StoreAverage(destination, HalfFromSums(sums, 0), centre);
      break;
    }
    case 7: StoreAverage(destination, HorizontalHalf(source, s), VerticalHalf(source + 1, s)); break;
    case 8: StorePlane(destination, VerticalHalf(source, s)); break;
    case 9: StoreAverage(destination, VerticalHalf(source, s), Centre(source, s, sums)); break;
    case 10: StorePlane(destination, Centre(source, s, sums)); break;
    case 11: StoreAverage(destination, Centre(source, s, sums), VerticalHalf(source + 1, s)); break;
    case 12: StoreAverage(destination, FullSamples(source + s, s), VerticalHalf(source, s)); break;
    case 13: StoreAverage(destination, HorizontalHalf(source + s, s), VerticalHalf(source, s)); break;
    case 14: {
      const Plane centre = Centre(source, s, sums);
      StoreAverage(destination, centre, HalfFromSums(sums, 1));
      break;
    }
    default: StoreAverage(destination, HorizontalHalf(source + s, s), VerticalHalf(source + 1, s)); break;
  }
}

}  // namespace orx::dsp
