// MMX quantisers of CMBCoreMMX (slots 2 and 5-10), four coefficients at a time. The 32-bit
// product of a signed coefficient and an unsigned 16-bit reciprocal is taken as its high and
// low halves; levels that can reach a 2047 limit are held there, so no level leaves the range
// MPEG-1/2 escapes carry. Every body ends with _mm_empty().
#include <cstdint>

#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/mmx_lanes.h"

namespace orx::dsp {
namespace {

// c x r as a 32-bit value: high half (signed) and low half (unsigned).
struct Product {
  __m64 high, low;
};
inline Product Multiply(__m64 c, __m64 r) {
  // pmulhw reads r as signed; where r >= 32768 the unsigned product is c x 65536 larger.
  const __m64 high = _mm_add_pi16(_mm_mulhi_pi16(c, r), _mm_and_si64(c, _mm_srai_pi16(r, 15)));
  return {high, _mm_mullo_pi16(c, r)};
}
// (x + 32768) >> 16
inline __m64 Rounded(const Product& x) { return _mm_add_pi16(x.high, _mm_srli_pi16(x.low, 15)); }
// floor(x / 65536) plus 1 when negative.
inline __m64 TowardZero(const Product& x) {
  return _mm_sub_pi16(x.high, _mm_srai_pi16(x.high, 15));
}
// (x + (c < 0 ? 65535 : 0)) >> 16
inline __m64 Truncated(const Product& x, __m64 c) {
  const __m64 lowNonZero =
      _mm_andnot_si64(_mm_cmpeq_pi16(x.low, _mm_setzero_si64()), _mm_set1_pi16(1));
  return _mm_add_pi16(x.high, _mm_and_si64(lowNonZero, _mm_srai_pi16(c, 15)));
}
inline __m64 ReciprocalsAt(const uint16_t* reciprocals, int i) { return Load64(reciprocals + i); }

// Every lane but the DC's.
inline __m64 WithoutDc(__m64 v, int i) {
  return i == 0 ? _mm_and_si64(v, _mm_set_pi16(-1, -1, -1, 0)) : v;
}

int RoundedDc(int c0, const DcQuantPair* dc, int blockIndex) {
  const int level = (c0 * ((blockIndex & 4) ? dc->chroma : dc->luma) + 32768) >> 16;
  return level < -2047 ? -2047 : level > 2047 ? 2047 : level;
}

}  // namespace

void CMBCoreMMX::ApplyDeadZone(int16_t* block) {
  if (currentDeadZone == nullptr) return;
  for (int i = 0; i < 64; i += 4) {
    const __m64 c = Load64(block + i);
    const __m64 magnitude = Max16(c, _mm_subs_pi16(_mm_setzero_si64(), c));
    const __m64 keep = _mm_cmpgt_pi16(magnitude, Load64(currentDeadZone + i));
    Store64(block + i, _mm_and_si64(c, keep));
  }
  _mm_empty();
}

int CMBCoreMMX::QuantizeClip255(const int16_t* source, int16_t* destination) {
  __m64 largest = _mm_setzero_si64();
  for (int i = 0; i < 64; i += 4) {
    const __m64 level = Rounded(Multiply(Load64(source + i), ReciprocalsAt(currentReciprocals, i)));
    largest = Max16(largest, Abs16(level));
    Store64(destination + i, Limit16(level, 255));
  }
  const int most = HorizontalMax16(largest);
  _mm_empty();
  return most > 255 ? most : 0;
}

void CMBCoreMMX::QuantizeClip2047(int16_t* block) {
  for (int i = 0; i < 64; i += 4) {
    const __m64 level = Rounded(Multiply(Load64(block + i), ReciprocalsAt(currentReciprocals, i)));
    Store64(block + i, Limit16(level, 2047));
  }
  _mm_empty();
}

int CMBCoreMMX::QuantizeInterClip255(const int16_t* source, int16_t* destination, int* overflow) {
  __m64 largest = _mm_setzero_si64(), any = _mm_setzero_si64();
  for (int i = 0; i < 64; i += 4) {
    const __m64 level =
        TowardZero(Multiply(Load64(source + i), ReciprocalsAt(currentReciprocals, i)));
    largest = Max16(largest, Abs16(level));
    any = _mm_or_si64(any, level);
    Store64(destination + i, Limit16(level, 255));
  }
  const int most = HorizontalMax16(largest);
  const bool coded = Bits64(any) != 0;
  _mm_empty();
  *overflow = most > 255 ? most : 0;
  return coded;
}

int CMBCoreMMX::QuantizeInterClip2047(int16_t* block) {
  __m64 any = _mm_setzero_si64();
  for (int i = 0; i < 64; i += 4) {
    const __m64 level = Limit16(
        TowardZero(Multiply(Load64(block + i), ReciprocalsAt(currentReciprocals, i))), 2047);
    any = _mm_or_si64(any, level);
    Store64(block + i, level);
  }
  const bool coded = Bits64(any) != 0;
  _mm_empty();
  return coded;
}

int CMBCoreMMX::QuantizeIntra(int16_t* block, int blockIndex) {
  const int dc = RoundedDc(block[0], currentDcQuant, blockIndex);
  __m64 any = _mm_setzero_si64();
  for (int i = 0; i < 64; i += 4) {
    const __m64 level =
        Limit16(Rounded(Multiply(Load64(block + i), ReciprocalsAt(currentReciprocals, i))), 2047);
    any = _mm_or_si64(any, WithoutDc(level, i));
    Store64(block + i, level);
  }
  const bool coded = Bits64(any) != 0;
  _mm_empty();
  block[0] = static_cast<int16_t>(dc);
  return coded;
}

int CMBCoreMMX::QuantizeIntraTrunc(int16_t* block, int blockIndex) {
  const int dc = RoundedDc(block[0], currentDcQuant, blockIndex);
  __m64 any = _mm_setzero_si64();
  for (int i = 0; i < 64; i += 4) {
    const __m64 c = Load64(block + i);
    const __m64 level =
        Limit16(Truncated(Multiply(c, ReciprocalsAt(currentReciprocals, i)), c), 2047);
    any = _mm_or_si64(any, WithoutDc(level, i));
    Store64(block + i, level);
  }
  const bool coded = Bits64(any) != 0;
  _mm_empty();
  block[0] = static_cast<int16_t>(dc);
  return coded;
}

}  // namespace orx::dsp
