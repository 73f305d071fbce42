// MMX inverse quantisers of CMBCoreMMX (slots 12-19 and 47-49), four coefficients at a time
// with 32-bit products; the DC-only reconstructions broadcast one computed value. They give the
// running class's results. Every body ends with _mm_empty().
#include <cassert>
#include <cstdint>

#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/mmx_lanes.h"

namespace orx::dsp {
namespace {

// Four 32-bit multipliers (below 32768) as 16-bit lanes.
inline __m64 Multipliers(const int32_t* m) { return _mm_packs_pi32(Load64(m), Load64(m + 2)); }

// The 32-bit products a x m of four lanes, low and high two.
struct Wide {
  __m64 low, high;
};
inline Wide MultiplyWide(__m64 a, __m64 m) {
  const __m64 lo = _mm_mullo_pi16(a, m), hi = _mm_mulhi_pi16(a, m);
  return {_mm_unpacklo_pi16(lo, hi), _mm_unpackhi_pi16(lo, hi)};
}
// Division by 2^shift truncating toward zero, packed back to 16 bits with saturation.
template <int kShift>
inline __m64 DivideTowardZero(const Wide& v) {
  const __m64 bias = _mm_set1_pi32((1 << kShift) - 1);
  const __m64 lo =
      _mm_srai_pi32(_mm_add_pi32(v.low, _mm_and_si64(_mm_srai_pi32(v.low, 31), bias)), kShift);
  const __m64 hi =
      _mm_srai_pi32(_mm_add_pi32(v.high, _mm_and_si64(_mm_srai_pi32(v.high, 31), bias)), kShift);
  return _mm_packs_pi32(lo, hi);
}
template <int kShift>
inline __m64 ShiftPositive(const Wide& v) {
  return _mm_packs_pi32(_mm_srai_pi32(v.low, kShift), _mm_srai_pi32(v.high, kShift));
}

inline __m64 Sign(__m64 v) {
  return _mm_sub_pi16(_mm_cmpgt_pi16(_mm_setzero_si64(), v), _mm_cmpgt_pi16(v, _mm_setzero_si64()));
}
inline __m64 Limit2048(__m64 v) {
  return Max16(Min16(v, _mm_set1_pi16(2047)), _mm_set1_pi16(-2048));
}
// A non-negative magnitude with the limits of each sign applied: +min(m, 2047) for c > 0,
// -min(m, 2048) otherwise.
inline __m64 SignedLimited(__m64 c, __m64 magnitude) {
  const __m64 positive = Min16(magnitude, _mm_set1_pi16(2047));
  const __m64 negative = _mm_sub_pi16(_mm_setzero_si64(), Min16(magnitude, _mm_set1_pi16(2048)));
  return Select16(_mm_cmpgt_pi16(c, _mm_setzero_si64()), positive, negative);
}
// MPEG-1 oddification: a positive even magnitude moves one step toward zero.
inline __m64 MakeOdd(__m64 y) {
  const __m64 odd = _mm_or_si64(_mm_sub_pi16(y, _mm_set1_pi16(1)), _mm_set1_pi16(1));
  return _mm_and_si64(odd, _mm_cmpgt_pi16(y, _mm_setzero_si64()));
}
inline __m64 NonZero(__m64 c) {
  return _mm_xor_si64(_mm_cmpeq_pi16(c, _mm_setzero_si64()), _mm_set1_pi16(-1));
}
inline __m64 TwiceAbsPlusOne(__m64 c) {
  const __m64 magnitude = Abs16(c);
  return _mm_add_pi16(_mm_add_pi16(magnitude, magnitude), _mm_set1_pi16(1));
}

// Toggles bit 0 of entry 63 when the sum of the 64 values is even (only the parity counts,
// so 16-bit sums do).
void MismatchControl(int16_t* block, __m64 sum) {
  sum = _mm_add_pi16(sum, _mm_srli_si64(sum, 32));
  sum = _mm_add_pi16(sum, _mm_srli_si64(sum, 16));
  int low = _mm_cvtsi64_si32(sum);
  SettleBeforeEmpty(low);
  _mm_empty();
  if ((low & 1) == 0) block[63] = static_cast<int16_t>(block[63] ^ 1);
}

int DcMultiplier(const DcMultiplierPair* pair, int blockIndex) {
  return (blockIndex & 4) ? pair->chroma : pair->luma;
}
int TruncatedDc(int c0, int multiplier) { return static_cast<int>(int64_t{c0} * multiplier / 16); }
int Limited2048(int v) { return v < -2048 ? -2048 : v > 2047 ? 2047 : v; }

// H.263-style magnitude (2|c| + 1) x qp - (qp even), limited by sign; 0 for c = 0.
inline __m64 H263Levels(__m64 c, int qp) {
  const Wide product = MultiplyWide(TwiceAbsPlusOne(c), _mm_set1_pi16(static_cast<int16_t>(qp)));
  const __m64 even = _mm_set1_pi32(qp % 2 == 0 ? 1 : 0);
  const __m64 magnitude =
      _mm_packs_pi32(_mm_sub_pi32(product.low, even), _mm_sub_pi32(product.high, even));
  return _mm_and_si64(SignedLimited(c, magnitude), NonZero(c));
}

inline __m64 Vc1Levels(__m64 c, int step) {
  return _mm_add_pi16(_mm_mullo_pi16(c, _mm_set1_pi16(static_cast<int16_t>(step))),
                      _mm_mullo_pi16(Sign(c), _mm_set1_pi16(static_cast<int16_t>(step / 2))));
}

void H263Block(int16_t* block, int qp) {
  for (int i = 0; i < 64; i += 4) Store64(block + i, H263Levels(Load64(block + i), qp));
  _mm_empty();
}
void Vc1Block(int16_t* block, int step) {
  for (int i = 0; i < 64; i += 4) Store64(block + i, Vc1Levels(Load64(block + i), step));
  _mm_empty();
}
// Rows of (first, second, first, second), the second row starting with `second`.
void FillAlternating(int16_t* block, int16_t first, int16_t second) {
  const __m64 evenRow = _mm_setr_pi16(first, second, first, second);
  const __m64 oddRow = _mm_setr_pi16(second, first, second, first);
  for (int row = 0; row < 8; ++row) {
    const __m64 v = row % 2 == 0 ? evenRow : oddRow;
    Store64(block + 8 * row, v);
    Store64(block + 8 * row + 4, v);
  }
  _mm_empty();
}

}  // namespace

void CMBCoreMMX::DequantizeIntraMpeg1(int16_t* block) {
  const int16_t dc = static_cast<int16_t>(block[0] * 8);
  for (int i = 0; i < 64; i += 4) {
    const __m64 c = Load64(block + i);
    const __m64 y = ShiftPositive<4>(MultiplyWide(Abs16(c), Multipliers(currentDequant + i)));
    Store64(block + i, SignedLimited(c, MakeOdd(y)));
  }
  _mm_empty();
  block[0] = dc;
}

void CMBCoreMMX::DequantizeInterMpeg1(int16_t* block) {
  for (int i = 0; i < 64; i += 4) {
    const __m64 c = Load64(block + i);
    const __m64 y =
        ShiftPositive<5>(MultiplyWide(TwiceAbsPlusOne(c), Multipliers(currentDequant + i)));
    Store64(block + i, _mm_and_si64(SignedLimited(c, MakeOdd(y)), NonZero(c)));
  }
  _mm_empty();
}

void CMBCoreMMX::DequantizeIntraMpeg2(int16_t* block, int blockIndex) {
  const int dc = Limited2048(TruncatedDc(block[0], DcMultiplier(currentDcMultiplier, blockIndex)));
  __m64 sum = _mm_setzero_si64();
  for (int i = 0; i < 64; i += 4) {
    __m64 v = Limit2048(
        DivideTowardZero<4>(MultiplyWide(Load64(block + i), Multipliers(currentDequant + i))));
    if (i == 0) {
      const __m64 dcLane =
          _mm_and_si64(_mm_set1_pi16(static_cast<int16_t>(dc)), _mm_set_pi16(0, 0, 0, -1));
      v = _mm_or_si64(_mm_and_si64(v, _mm_set_pi16(-1, -1, -1, 0)), dcLane);
    }
    sum = _mm_add_pi16(sum, v);
    Store64(block + i, v);
  }
  MismatchControl(block, sum);
}

void CMBCoreMMX::DequantizeInterMpeg2(int16_t* block) {
  __m64 sum = _mm_setzero_si64();
  for (int i = 0; i < 64; i += 4) {
    const __m64 c = Load64(block + i);
    const __m64 twicePlusSign = _mm_add_pi16(_mm_add_pi16(c, c), Sign(c));
    const __m64 v = Limit2048(
        DivideTowardZero<5>(MultiplyWide(twicePlusSign, Multipliers(currentDequant + i))));
    sum = _mm_add_pi16(sum, v);
    Store64(block + i, v);
  }
  MismatchControl(block, sum);
}

void CMBCoreMMX::DequantizeIntraH263(int16_t* block, int blockIndex, int qp) {
  const int dc = Limited2048(TruncatedDc(block[0], DcMultiplier(currentDcMultiplier, blockIndex)));
  H263Block(block, qp);
  block[0] = static_cast<int16_t>(dc);
}

void CMBCoreMMX::DequantizeInterH263(int16_t* block, int qp) { H263Block(block, qp); }

void CMBCoreMMX::ReconstructIntraDcOnly(int16_t* block, int blockIndex) {
  // No [0, 2047] limit before the rounding, unlike the plain class.
  const int x = TruncatedDc(block[0], DcMultiplier(currentDcMultiplier, blockIndex));
  const int16_t value = static_cast<int16_t>((x + 4) >> 3);
  FillAlternating(block, value, value);
}

void CMBCoreMMX::ReconstructInterDcOnly(int16_t* block) {
  const int c0 = block[0];
  assert(c0 != 0 && "an inter block reconstructed from its DC alone has a non-zero DC");
  const int sign = c0 > 0 ? 1 : -1;
  const int x = Limited2048(static_cast<int>((2 * int64_t{c0} + sign) * currentDequant[0] / 32));
  FillAlternating(block, static_cast<int16_t>((x + 4) >> 3),
                  static_cast<int16_t>((x + 2 * (x & 1) + 2) >> 3));
}

void CMBCoreMMX::DequantizeIntraVc1(int16_t* block, int dcStep, int acStep) {
  const int16_t dc = static_cast<int16_t>(block[0] * dcStep);
  Vc1Block(block, acStep);
  block[0] = dc;
}

void CMBCoreMMX::DequantizeInterVc1(int16_t* block, int acStep) { Vc1Block(block, acStep); }

void CMBCoreMMX::ReconstructDcOnlyVc1(int16_t* block, int dcStep) {
  const int x = block[0] * dcStep;
  const int16_t value = static_cast<int16_t>((3 * ((3 * x + 1) >> 1) + 16) >> 5);
  FillAlternating(block, value, value);
}

}  // namespace orx::dsp
