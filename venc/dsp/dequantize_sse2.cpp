// SSE2 inverse quantisers of CMBCoreXMM2, eight coefficients at a time with 32-bit products;
// the DC-only reconstructions broadcast one computed value.
#include <emmintrin.h>

#include <cassert>
#include <cstdint>

#include "venc/dsp/alignment.h"
#include "venc/dsp/mb_core_variants.h"

namespace orx::dsp {
namespace {

// Rebuilds coefficients in place from blocks of 64 quantised 16-bit values. The dequantisers run
// eight lanes per step through the shared helpers: widen the product, scale it, then apply the
// sign and limits the format needs. An intra DC follows its own rule, so it is computed from entry
// 0 before the loop overwrites it. The MPEG-2 forms also sum what they store and finish with a
// parity fix on entry 63, while the DC-only forms skip the loop and write final values to the
// whole block. currentDequant and currentDcMultiplier must be set before the methods that read
// them, and blocks must be 16-byte aligned.
inline __m128i Load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }

// Eight 32-bit multipliers (below 32768) as 16-bit lanes.
inline __m128i Multipliers(const int32_t* m) { return _mm_packs_epi32(Load(m), Load(m + 4)); }

// The 32-bit products a x m of eight lanes, low and high four.
struct Wide {
  __m128i low, high;
};
inline Wide MultiplyWide(__m128i a, __m128i m) {
  // Interleaving the low and high halves of the signed 16x16 products yields exact 32-bit values,
  // so nothing overflows before the shift.
  __m128i lo = _mm_mullo_epi16(a, m), hi = _mm_mulhi_epi16(a, m);
  return {_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi)};
}
// Division by 2^shift truncating toward zero, packed back to 16 bits with saturation.
template <int kShift>
inline __m128i DivideTowardZero(const Wide& v) {
  // An arithmetic shift alone rounds down, so negative lanes first gain 2^shift - 1. With shift 4,
  // -17 becomes -2 and then -1; without the bias it would give -2.
  const __m128i bias = _mm_set1_epi32((1 << kShift) - 1);
  __m128i lo =
      _mm_srai_epi32(_mm_add_epi32(v.low, _mm_and_si128(_mm_srai_epi32(v.low, 31), bias)), kShift);
  __m128i hi = _mm_srai_epi32(
      _mm_add_epi32(v.high, _mm_and_si128(_mm_srai_epi32(v.high, 31), bias)), kShift);
  return _mm_packs_epi32(lo, hi);
}
// Has no bias for negative lanes, so it truncates toward zero only for non-negative products;
// callers pass magnitudes and restore the sign afterwards.
template <int kShift>
inline __m128i ShiftPositive(const Wide& v) {
  return _mm_packs_epi32(_mm_srai_epi32(v.low, kShift), _mm_srai_epi32(v.high, kShift));
}

inline __m128i Abs(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
inline __m128i Sign(__m128i v) {
  // Compare masks are -1 where true, so the difference gives 1, 0 or -1.
  return _mm_sub_epi16(_mm_cmpgt_epi16(_mm_setzero_si128(), v),
                       _mm_cmpgt_epi16(v, _mm_setzero_si128()));
}
inline __m128i Limit2048(__m128i v) {
  return _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(2047)), _mm_set1_epi16(-2048));
}
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
// A non-negative magnitude with the limits of each sign applied: +min(m, 2047) for c > 0,
// -min(m, 2048) otherwise.
inline __m128i SignedLimited(__m128i c, __m128i magnitude) {
  __m128i positive = _mm_min_epi16(magnitude, _mm_set1_epi16(2047));
  __m128i negative =
      _mm_sub_epi16(_mm_setzero_si128(), _mm_min_epi16(magnitude, _mm_set1_epi16(2048)));
  // Lanes with c = 0 take the negative branch, which is harmless only if their magnitude is 0;
  // otherwise the caller must mask them with NonZero.
  return Select(_mm_cmpgt_epi16(c, _mm_setzero_si128()), positive, negative);
}
// MPEG-1 oddification: a positive even magnitude moves one step toward zero.
inline __m128i MakeOdd(__m128i y) {
  // 6 becomes 5 and 5 stays 5. 0 would become -1, which the mask on the next line clears.
  __m128i odd = _mm_or_si128(_mm_sub_epi16(y, _mm_set1_epi16(1)), _mm_set1_epi16(1));
  return _mm_and_si128(odd, _mm_cmpgt_epi16(y, _mm_setzero_si128()));
}
inline __m128i NonZero(__m128i c) {
  return _mm_xor_si128(_mm_cmpeq_epi16(c, _mm_setzero_si128()), _mm_set1_epi16(-1));
}

// Toggles bit 0 of entry 63 when the sum of the 64 values is even (only the parity counts,
// so 16-bit sums do).
void MismatchControl(int16_t* block, __m128i sum) {
  // Three folds add the eight lanes into lane 0, whose lowest bit is the parity of the whole
  // block.
  sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 8));
  sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 4));
  sum = _mm_add_epi16(sum, _mm_srli_si128(sum, 2));
  if ((_mm_cvtsi128_si32(sum) & 1) == 0) block[63] = static_cast<int16_t>(block[63] ^ 1);
}

int DcMultiplier(const DcMultiplierPair* pair, int blockIndex) {
  return (blockIndex & 4) ? pair->chroma : pair->luma;
}
int TruncatedDc(int c0, int multiplier) { return static_cast<int>(int64_t{c0} * multiplier / 16); }
int Limited2048(int v) { return v < -2048 ? -2048 : v > 2047 ? 2047 : v; }

// H.263-style magnitude (2|c| + 1) x qp - (qp even), limited by sign; 0 for c = 0.
inline __m128i H263Levels(__m128i c, int qp) {
  __m128i twiceAbsPlusOne = _mm_add_epi16(_mm_add_epi16(Abs(c), Abs(c)), _mm_set1_epi16(1));
  Wide product = MultiplyWide(twiceAbsPlusOne, _mm_set1_epi16(static_cast<int16_t>(qp)));
  // The correction is subtracted in 32 bits, before the saturating pack. For c = -3, qp 4 gives 7
  // x 4 - 1 = 27, hence -27, while qp 5 gives -35.
  __m128i even = _mm_set1_epi32(qp % 2 == 0 ? 1 : 0);
  __m128i magnitude =
      _mm_packs_epi32(_mm_sub_epi32(product.low, even), _mm_sub_epi32(product.high, even));
  return _mm_and_si128(SignedLimited(c, magnitude), NonZero(c));
}

// Computes c x step plus half a step (rounded down) away from zero: c = -3 with step 5 gives -15 -
// 2 = -17. Zero stays zero because its sign is 0. Sums stay in 16 bits with no limiting.
inline __m128i Vc1Levels(__m128i c, int step) {
  __m128i level =
      _mm_add_epi16(_mm_mullo_epi16(c, _mm_set1_epi16(static_cast<int16_t>(step))),
                    _mm_mullo_epi16(Sign(c), _mm_set1_epi16(static_cast<int16_t>(step / 2))));
  return level;
}

void Fill(int16_t* block, int value) {
  __m128i v = _mm_set1_epi16(static_cast<int16_t>(value));
  for (int i = 0; i < 64; i += 8) Store(block + i, v);
}

}  // namespace

void CMBCoreXMM2::DequantizeIntraMpeg1(int16_t* block) {
  assert(IsAligned16(block) && IsAligned16(currentDequant));
  const int16_t dc = static_cast<int16_t>(block[0] * 8);
  for (int i = 0; i < 64; i += 8) {
    __m128i c = Load(block + i);
    __m128i y = ShiftPositive<4>(MultiplyWide(Abs(c), Multipliers(currentDequant + i)));
    // No zero mask is needed: c = 0 has a zero product, and MakeOdd keeps it 0. For c = -5 and
    // multiplier 40, 200 >> 4 = 12 becomes 11, stored as -11.
    Store(block + i, SignedLimited(c, MakeOdd(y)));
  }
  block[0] = dc;
}

void CMBCoreXMM2::DequantizeInterMpeg1(int16_t* block) {
  assert(IsAligned16(block) && IsAligned16(currentDequant));
  for (int i = 0; i < 64; i += 8) {
    __m128i c = Load(block + i);
    __m128i twiceAbsPlusOne = _mm_add_epi16(_mm_add_epi16(Abs(c), Abs(c)), _mm_set1_epi16(1));
    __m128i y = ShiftPositive<5>(MultiplyWide(twiceAbsPlusOne, Multipliers(currentDequant + i)));
    // The + 1 gives zero coefficients a non-zero product, so they must be masked back to 0.
    Store(block + i, _mm_and_si128(SignedLimited(c, MakeOdd(y)), NonZero(c)));
  }
}

void CMBCoreXMM2::DequantizeIntraMpeg2(int16_t* block, int blockIndex) {
  assert(IsAligned16(block) && IsAligned16(currentDequant));
  const int dc = Limited2048(TruncatedDc(block[0], DcMultiplier(currentDcMultiplier, blockIndex)));
  __m128i sum = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int i = 0; i < 64; i += 8) {
    __m128i v = Limit2048(
        DivideTowardZero<4>(MultiplyWide(Load(block + i), Multipliers(currentDequant + i))));
    // The DC replaces lane 0 before the sum is taken, so that the parity covers the value actually
    // stored.
    if (i == 0) v = _mm_insert_epi16(v, dc, 0);
    sum = _mm_add_epi16(sum, v);
    Store(block + i, v);
  }
  MismatchControl(block, sum);
}

void CMBCoreXMM2::DequantizeInterMpeg2(int16_t* block) {
  assert(IsAligned16(block) && IsAligned16(currentDequant));
  __m128i sum = _mm_setzero_si128();
#pragma GCC unroll 8
  for (int i = 0; i < 64; i += 8) {
    __m128i c = Load(block + i);
    // Adding the sign keeps zeros at zero without a mask: c = -3 gives -7, and with multiplier 20,
    // -140 / 32 truncates to -4.
    __m128i twicePlusSign = _mm_add_epi16(_mm_add_epi16(c, c), Sign(c));
    __m128i v = Limit2048(
        DivideTowardZero<5>(MultiplyWide(twicePlusSign, Multipliers(currentDequant + i))));
    sum = _mm_add_epi16(sum, v);
    Store(block + i, v);
  }
  // Must follow the loop, since it edits the stored entry 63. An all-zero block has an even sum
  // and leaves with that entry set to 1.
  MismatchControl(block, sum);
}

void CMBCoreXMM2::DequantizeIntraH263(int16_t* block, int blockIndex, int qp) {
  assert(IsAligned16(block));
  const int dc = Limited2048(TruncatedDc(block[0], DcMultiplier(currentDcMultiplier, blockIndex)));
  for (int i = 0; i < 64; i += 8) Store(block + i, H263Levels(Load(block + i), qp));
  // The loop has treated entry 0 like any other coefficient, so the DC saved beforehand replaces
  // that result.
  block[0] = static_cast<int16_t>(dc);
}

void CMBCoreXMM2::DequantizeInterH263(int16_t* block, int qp) {
  assert(IsAligned16(block));
  for (int i = 0; i < 64; i += 8) Store(block + i, H263Levels(Load(block + i), qp));
}

void CMBCoreXMM2::ReconstructIntraDcOnly(int16_t* block, int blockIndex) {
  assert(IsAligned16(block));
  // No [0, 2047] limit before the rounding, unlike the plain class.
  const int x = TruncatedDc(block[0], DcMultiplier(currentDcMultiplier, blockIndex));
  // Rounds x / 8 to nearest with halves going up: 12 gives 2 and -12 gives -1.
  Fill(block, (x + 4) >> 3);
}

void CMBCoreXMM2::ReconstructInterDcOnly(int16_t* block) {
  assert(IsAligned16(block));
  const int c0 = block[0];
  // A zero would take sign -1 below and produce a negative level instead of 0.
  assert(c0 != 0 && "an inter block reconstructed from its DC alone has a non-zero DC");
  const int sign = c0 > 0 ? 1 : -1;
  const int x = Limited2048(static_cast<int>((2 * int64_t{c0} + sign) * currentDequant[0] / 32));
  const int16_t even = static_cast<int16_t>((x + 4) >> 3);
  // Accounts for the parity fix that an even x would trigger at entry 63. For odd x both values
  // agree and the block is flat. For even x they differ only when x is 4 modulo 8: x = 12 gives 2
  // and 1, laid out as a checkerboard.
  const int16_t odd = static_cast<int16_t>((x + 2 * (x & 1) + 2) >> 3);
  const __m128i evenRow = _mm_setr_epi16(even, odd, even, odd, even, odd, even, odd);
  const __m128i oddRow = _mm_setr_epi16(odd, even, odd, even, odd, even, odd, even);
  for (int row = 0; row < 8; ++row) Store(block + 8 * row, row % 2 == 0 ? evenRow : oddRow);
}

void CMBCoreXMM2::DequantizeIntraVc1(int16_t* block, int dcStep, int acStep) {
  assert(IsAligned16(block));
  // The DC is scaled by its own step without the half-step offset that Vc1Levels adds.
  const int16_t dc = static_cast<int16_t>(block[0] * dcStep);
  for (int i = 0; i < 64; i += 8) Store(block + i, Vc1Levels(Load(block + i), acStep));
  block[0] = dc;
}

void CMBCoreXMM2::DequantizeInterVc1(int16_t* block, int acStep) {
  assert(IsAligned16(block));
  for (int i = 0; i < 64; i += 8) Store(block + i, Vc1Levels(Load(block + i), acStep));
}

void CMBCoreXMM2::ReconstructDcOnlyVc1(int16_t* block, int dcStep) {
  assert(IsAligned16(block));
  const int x = block[0] * dcStep;
  // The two rounding stages must stay separate: x = 53 gives 80 and then 256 >> 5 = 8, whereas a
  // single (9 * x + 32) >> 6 would give 7.
  Fill(block, (3 * ((3 * x + 1) >> 1) + 16) >> 5);
}

}  // namespace orx::dsp
