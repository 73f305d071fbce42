// SSE2 quantisers of CMBCoreXMM2, eight coefficients at a time. The 32-bit product of a signed
// coefficient and an unsigned 16-bit reciprocal is taken as its high and low halves; levels
// that can reach a 2047 limit are held there.
#include <emmintrin.h>

#include <cassert>
#include <cstdint>

#include "venc/dsp/alignment.h"
#include "venc/dsp/mb_core_variants.h"

namespace orx::dsp {
namespace {

// Turns blocks of 64 coefficients into quantised levels, by multiplying with reciprocals rather
// than dividing. Each quantiser forms the product with Multiply, brings it to 16 bits with
// Rounded, TowardZero or Truncated, then clamps it with Limit. The tables come from the object's
// current pointers: reciprocals for every quantiser, and DC factors as well for the two intra
// ones, so these must be set before a call. The dead zone is a separate in-place pass over
// coefficients, with its own table. Blocks and tables read through Load must be 16-byte aligned.
inline __m128i Load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }

// c x r as a 32-bit value: high half (signed) and low half (unsigned).
struct Product {
  __m128i high, low;
};
inline Product Multiply(__m128i c, __m128i r) {
  // pmulhw reads r as signed; where r >= 32768 the unsigned product is c x 65536 larger.
  __m128i high = _mm_add_epi16(_mm_mulhi_epi16(c, r), _mm_and_si128(c, _mm_srai_epi16(r, 15)));
  return {high, _mm_mullo_epi16(c, r)};
}

// (x + 32768) >> 16
inline __m128i Rounded(const Product& x) {
  // The low half's top bit is the carry of adding 32768, so exact halves go up: 2.5 becomes 3 and
  // -2.5 becomes -2.
  return _mm_add_epi16(x.high, _mm_srli_epi16(x.low, 15));
}
// floor(x / 65536) plus 1 when negative.
inline __m128i TowardZero(const Product& x) {
  // Exact negative multiples move up too: -131072 has high half -2 and yields -1, where Truncated
  // yields -2.
  return _mm_sub_epi16(x.high, _mm_srai_epi16(x.high, 15));
}
// (x + (c < 0 ? 65535 : 0)) >> 16
inline __m128i Truncated(const Product& x, __m128i c) {
  __m128i lowNonZero =
      _mm_andnot_si128(_mm_cmpeq_epi16(x.low, _mm_setzero_si128()), _mm_set1_epi16(1));
  // Only a negative c with a non-zero low half gets the extra 1, so -2.5 (high half -3) becomes -2
  // while an exact -2 stays.
  return _mm_add_epi16(x.high, _mm_and_si128(lowNonZero, _mm_srai_epi16(c, 15)));
}
inline __m128i Limit(__m128i v, int16_t limit) {
  return _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(limit)),
                       _mm_set1_epi16(static_cast<int16_t>(-limit)));
}
// The subtraction wraps, so -32768 would stay negative; Rounded and TowardZero go no lower than
// -32767 for any c and r.
inline __m128i Abs(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
inline int HorizontalMax(__m128i v) {
  // Each fold halves the distance, so lane 0 ends up holding the maximum of all eight; the cast
  // then drops lane 1.
  v = _mm_max_epi16(v, _mm_srli_si128(v, 8));
  v = _mm_max_epi16(v, _mm_srli_si128(v, 4));
  v = _mm_max_epi16(v, _mm_srli_si128(v, 2));
  return static_cast<int16_t>(_mm_cvtsi128_si32(v));
}
inline bool AnyNonZero(__m128i v) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0xFFFF;
}

int RoundedDc(int c0, const DcQuantPair* dc, int blockIndex) {
  // Bit 2 of the index picks the factor: blocks 0 to 3 use luma, 4 and 5 chroma.
  int level = (c0 * ((blockIndex & 4) ? dc->chroma : dc->luma) + 32768) >> 16;
  return level < -2047 ? -2047 : level > 2047 ? 2047 : level;
}

}  // namespace

void CMBCoreXMM2::ApplyDeadZone(int16_t* block) {
  if (currentDeadZone == nullptr) return;
  assert(IsAligned16(block) && IsAligned16(currentDeadZone));
#pragma GCC unroll 8
  for (int i = 0; i < 64; i += 8) {
    __m128i c = Load(block + i);
    // The saturating negation makes -32768 into 32767, so the largest negative coefficient still
    // compares as large.
    __m128i magnitude = _mm_max_epi16(c, _mm_subs_epi16(_mm_setzero_si128(), c));
    // The comparison is strict: a magnitude equal to its threshold is zeroed, and survivors keep
    // their full value.
    __m128i keep = _mm_cmpgt_epi16(magnitude, Load(currentDeadZone + i));
    Store(block + i, _mm_and_si128(c, keep));
  }
}

int CMBCoreXMM2::QuantizeClip255(const int16_t* source, int16_t* destination) {
  assert(IsAligned16(source) && IsAligned16(destination) && IsAligned16(currentReciprocals));
  __m128i largest = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    __m128i level = Rounded(Multiply(Load(source + i), Load(currentReciprocals + i)));
    // Magnitudes are collected before the clamp, so a level of 300 is stored as 255 but returned
    // as 300; 0 means nothing was clamped.
    largest = _mm_max_epi16(largest, Abs(level));
    Store(destination + i, Limit(level, 255));
  }
  int most = HorizontalMax(largest);
  return most > 255 ? most : 0;
}

void CMBCoreXMM2::QuantizeClip2047(int16_t* block) {
  assert(IsAligned16(block) && IsAligned16(currentReciprocals));
#pragma GCC unroll 8
  for (int i = 0; i < 64; i += 8) {
    __m128i level = Rounded(Multiply(Load(block + i), Load(currentReciprocals + i)));
    Store(block + i, Limit(level, 2047));
  }
}

int CMBCoreXMM2::QuantizeInterClip255(const int16_t* source, int16_t* destination, int* overflow) {
  assert(IsAligned16(source) && IsAligned16(destination) && IsAligned16(currentReciprocals));
  __m128i largest = _mm_setzero_si128(), any = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    __m128i level = TowardZero(Multiply(Load(source + i), Load(currentReciprocals + i)));
    largest = _mm_max_epi16(largest, Abs(level));
    // Gathering unclamped levels is enough, as the clamp cannot turn a non-zero level into zero.
    any = _mm_or_si128(any, level);
    Store(destination + i, Limit(level, 255));
  }
  int most = HorizontalMax(largest);
  *overflow = most > 255 ? most : 0;
  return AnyNonZero(any);
}

int CMBCoreXMM2::QuantizeInterClip2047(int16_t* block) {
  assert(IsAligned16(block) && IsAligned16(currentReciprocals));
  __m128i any = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int i = 0; i < 64; i += 8) {
    __m128i level =
        Limit(TowardZero(Multiply(Load(block + i), Load(currentReciprocals + i))), 2047);
    any = _mm_or_si128(any, level);
    Store(block + i, level);
  }
  return AnyNonZero(any);
}

int CMBCoreXMM2::QuantizeIntra(int16_t* block, int blockIndex) {
  assert(IsAligned16(block) && IsAligned16(currentReciprocals));
  // The DC must be read before the loop, whose first store overwrites block[0].
  const int dc = RoundedDc(block[0], currentDcQuant, blockIndex);
  __m128i any = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    __m128i level = Limit(Rounded(Multiply(Load(block + i), Load(currentReciprocals + i))), 2047);
    // Clearing lane 0 keeps the DC out of the result: a block whose only non-zero level is the DC
    // returns 0.
    if (i == 0) level = _mm_insert_epi16(level, 0, 0);
    any = _mm_or_si128(any, level);
    Store(block + i, level);
  }
  block[0] = static_cast<int16_t>(dc);
  return AnyNonZero(any);
}

int CMBCoreXMM2::QuantizeIntraTrunc(int16_t* block, int blockIndex) {
  assert(IsAligned16(block) && IsAligned16(currentReciprocals));
  const int dc = RoundedDc(block[0], currentDcQuant, blockIndex);
  __m128i any = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    __m128i c = Load(block + i);
    // Only the AC levels are truncated, 1.75 giving 1 where QuantizeIntra gives 2; the DC is still
    // rounded.
    __m128i level = Limit(Truncated(Multiply(c, Load(currentReciprocals + i)), c), 2047);
    if (i == 0) level = _mm_insert_epi16(level, 0, 0);
    any = _mm_or_si128(any, level);
    Store(block + i, level);
  }
  block[0] = static_cast<int16_t>(dc);
  return AnyNonZero(any);
}

}  // namespace orx::dsp
