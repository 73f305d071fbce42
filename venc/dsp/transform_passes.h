#pragma once
// The 1-D passes of the 8x8 transforms on 16-bit lanes, written once for the SSE2 registers (eight
// lanes) and the 64-bit multimedia registers (four lanes): the forward DCT's Arai-Agui-Nakajima
// pass with the products of each pass, the VC-1 forward pass, the two stages of the VC-1 inverse
// transform and the 13-bit inverse DCT pass. Every sum and product is taken in the lanes' own
// arithmetic, so the SSE2 and the MMX bodies give the same results. Only MMX instructions are used
// on the 64-bit registers.
#include <emmintrin.h>
#include <mmintrin.h>

#include <cstdint>

namespace orx::dsp {
namespace {
namespace lanes {

inline __m128i Add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m64 Add(__m64 a, __m64 b) { return _mm_add_pi16(a, b); }
inline __m128i Sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
inline __m64 Sub(__m64 a, __m64 b) { return _mm_sub_pi16(a, b); }
inline __m128i ShiftRight(__m128i a, int bits) { return _mm_srai_epi16(a, bits); }
inline __m64 ShiftRight(__m64 a, int bits) { return _mm_srai_pi16(a, bits); }
inline __m128i ShiftLeft(__m128i a, int bits) { return _mm_slli_epi16(a, bits); }
inline __m64 ShiftLeft(__m64 a, int bits) { return _mm_slli_pi16(a, bits); }
// H(a, c): floor(a * c / 65536).
inline __m128i High(__m128i a, int16_t c) { return _mm_mulhi_epi16(a, _mm_set1_epi16(c)); }
inline __m64 High(__m64 a, int16_t c) { return _mm_mulhi_pi16(a, _mm_set1_pi16(c)); }
inline __m128i Mul(__m128i a, int16_t c) { return _mm_mullo_epi16(a, _mm_set1_epi16(c)); }
inline __m64 Mul(__m64 a, int16_t c) { return _mm_mullo_pi16(a, _mm_set1_pi16(c)); }
inline __m128i Plus(__m128i a, int16_t c) { return _mm_add_epi16(a, _mm_set1_epi16(c)); }
inline __m64 Plus(__m64 a, int16_t c) { return _mm_add_pi16(a, _mm_set1_pi16(c)); }

// 32-bit lanes of the inverse DCT: a * first + b * second of the interleaved (a, b) pairs of the
// low or high half of the 16-bit lanes, sums, shifts and the saturating pack.
inline __m128i MulAddLow(__m128i a, __m128i b, int16_t first, int16_t second) {
  return _mm_madd_epi16(_mm_unpacklo_epi16(a, b),
                        _mm_set_epi16(second, first, second, first, second, first, second, first));
}
inline __m64 MulAddLow(__m64 a, __m64 b, int16_t first, int16_t second) {
  return _mm_madd_pi16(_mm_unpacklo_pi16(a, b), _mm_set_pi16(second, first, second, first));
}
inline __m128i MulAddHigh(__m128i a, __m128i b, int16_t first, int16_t second) {
  return _mm_madd_epi16(_mm_unpackhi_epi16(a, b),
                        _mm_set_epi16(second, first, second, first, second, first, second, first));
}
inline __m64 MulAddHigh(__m64 a, __m64 b, int16_t first, int16_t second) {
  return _mm_madd_pi16(_mm_unpackhi_pi16(a, b), _mm_set_pi16(second, first, second, first));
}
// The 16-bit lanes of a and b interleaved (a0 b0 a1 b1 ...), from the low or the high half, and
// the 32-bit lanes first x a + second x b of such interleaved pairs.
inline __m128i InterleaveLow(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
inline __m64 InterleaveLow(__m64 a, __m64 b) { return _mm_unpacklo_pi16(a, b); }
inline __m128i InterleaveHigh(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
inline __m64 InterleaveHigh(__m64 a, __m64 b) { return _mm_unpackhi_pi16(a, b); }
inline __m128i MulAdd(__m128i pairs, int16_t first, int16_t second) {
  return _mm_madd_epi16(pairs,
                        _mm_set_epi16(second, first, second, first, second, first, second, first));
}
inline __m64 MulAdd(__m64 pairs, int16_t first, int16_t second) {
  return _mm_madd_pi16(pairs, _mm_set_pi16(second, first, second, first));
}
inline __m128i Add32(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
inline __m64 Add32(__m64 a, __m64 b) { return _mm_add_pi32(a, b); }
inline __m128i Sub32(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
inline __m64 Sub32(__m64 a, __m64 b) { return _mm_sub_pi32(a, b); }
inline __m128i Plus32(__m128i a, int32_t c) { return _mm_add_epi32(a, _mm_set1_epi32(c)); }
inline __m64 Plus32(__m64 a, int32_t c) { return _mm_add_pi32(a, _mm_set1_pi32(c)); }
inline __m128i ShiftRight32(__m128i a, int bits) { return _mm_srai_epi32(a, bits); }
inline __m64 ShiftRight32(__m64 a, int bits) { return _mm_srai_pi32(a, bits); }
inline __m128i Pack32(__m128i low, __m128i high) { return _mm_packs_epi32(low, high); }
inline __m64 Pack32(__m64 low, __m64 high) { return _mm_packs_pi32(low, high); }

}  // namespace lanes

// The fixed-point products of the forward DCT's first (vertical) pass.
struct ForwardDctVerticalProducts {
  template <typename V>
  static V K1(V a) {
    return lanes::High(lanes::ShiftLeft(a, 2), 11585);
  }
  template <typename V>
  static V K2(V a) {
    return lanes::High(lanes::ShiftLeft(a, 2), 6270);
  }
  template <typename V>
  static V K3(V a) {
    return lanes::High(lanes::ShiftLeft(a, 2), 8867);
  }
  template <typename V>
  static V K4(V a) {
    return lanes::High(lanes::ShiftLeft(a, 2), 21407);
  }
  template <typename V>
  static V K5(V a) {
    return lanes::High(lanes::ShiftLeft(a, 2), 11585);
  }
};

// The products of the second (horizontal) pass.
struct ForwardDctHorizontalProducts {
  template <typename V>
  static V K1(V a) {
    return lanes::ShiftLeft(lanes::High(a, 11585), 2);
  }
  template <typename V>
  static V K2(V a) {
    return lanes::High(a, 25080);
  }
  template <typename V>
  static V K3(V a) {
    return lanes::High(lanes::ShiftLeft(a, 1), 17734);
  }
  template <typename V>
  static V K4(V a) {
    return lanes::ShiftLeft(lanes::High(lanes::ShiftLeft(a, 1), 21407), 1);
  }
  template <typename V>
  static V K5(V a) {
    return lanes::High(lanes::ShiftLeft(a, 1), 23170);
  }
};

template <typename K, typename V>
inline void AanPass(V x[8]) {
  using namespace lanes;
  const V t0 = Add(x[0], x[7]), t7 = Sub(x[0], x[7]);
  const V t1 = Add(x[1], x[6]), t6 = Sub(x[1], x[6]);
  const V t2 = Add(x[2], x[5]), t5 = Sub(x[2], x[5]);
  const V t3 = Add(x[3], x[4]), t4 = Sub(x[3], x[4]);
  const V t10 = Add(t0, t3), t13 = Sub(t0, t3), t11 = Add(t1, t2), t12 = Sub(t1, t2);
  const V z1 = K::K1(Add(t12, t13));
  x[0] = Add(t10, t11);
  x[4] = Sub(t10, t11);
  x[2] = Add(t13, z1);
  x[6] = Sub(t13, z1);
  const V u10 = Add(t4, t5), u11 = Add(t5, t6), u12 = Add(t6, t7);
  const V z5 = K::K2(Sub(u10, u12));
  const V z2 = Add(K::K3(u10), z5);
  const V z4 = Add(K::K4(u12), z5);
  const V z3 = K::K5(u11);
  const V z11 = Add(t7, z3), z13 = Sub(t7, z3);
  x[5] = Add(z13, z2);
  x[3] = Sub(z13, z2);
  x[1] = Add(z11, z4);
  x[7] = Sub(z11, z4);
}

// The VC-1 forward 1-D pass; every shift floors.
template <typename V>
inline void Vc1ForwardPass(V x[8]) {
  using namespace lanes;
  auto half = [](V a) { return ShiftRight(a, 1); };
  auto twice = [](V a) { return Add(a, a); };
  auto quarterUp = [](V a) { return ShiftRight(Plus(a, 1), 2); };  // (a + 1) >> 2
  const V a0 = Add(x[0], x[7]), a7 = Sub(x[0], x[7]);
  const V a1 = Add(x[1], x[6]), a6 = Sub(x[1], x[6]);
  const V a2 = Add(x[2], x[5]), a5 = Sub(x[2], x[5]);
  const V a3 = Add(x[3], x[4]), a4 = Sub(x[3], x[4]);
  const V s03 = Add(a0, a3), s12 = Add(a1, a2);
  const V b1 = Sub(a0, a3), b2 = Sub(a1, a2);
  x[0] = Add(s03, s12);
  x[4] = Sub(s03, s12);
  x[2] = Sub(Add(twice(b1), b2), quarterUp(b2));
  x[6] = Sub(Sub(b1, twice(b2)), quarterUp(b1));
  const V p = Sub(a5, a6), q = Add(a5, a6);
  const V c1 = Add(Add(a4, half(a4)), p);
  const V c2 = Sub(Add(p, half(p)), twice(a4));
  const V c3 = Sub(Add(a7, half(a7)), q);
  const V c4 = Add(Add(q, half(q)), twice(a7));
  x[1] = Sub(c4, quarterUp(c2));
  x[7] = Add(c2, quarterUp(c4));
  x[3] = Add(Sub(c3, c1), quarterUp(Add(c3, c1)));
  x[5] = Sub(Add(c3, c1), quarterUp(Sub(c3, c1)));
}

// The VC-1 inverse horizontal stage: inputs the coefficients of horizontal frequencies 0..7,
// outputs e(0..7) = (sum + 4) >> 3.
template <typename V>
inline void Vc1InverseHorizontalStage(V c[8]) {
  using namespace lanes;
  const V even04 = Plus(Mul(Add(c[0], c[4]), 12), 4);
  const V odd04 = Plus(Mul(Sub(c[0], c[4]), 12), 4);
  const V a26 = Add(Mul(c[2], 16), Mul(c[6], 6));
  const V b26 = Sub(Mul(c[2], 6), Mul(c[6], 16));
  const V e[4] = {Add(even04, a26), Add(odd04, b26), Sub(odd04, b26), Sub(even04, a26)};
  const V d[4] = {Add(Add(Mul(c[1], 16), Mul(c[3], 15)), Add(Mul(c[5], 9), Mul(c[7], 4))),
                  Sub(Sub(Mul(c[1], 15), Mul(c[3], 4)), Add(Mul(c[5], 16), Mul(c[7], 9))),
                  Add(Sub(Mul(c[1], 9), Mul(c[3], 16)), Add(Mul(c[5], 4), Mul(c[7], 15))),
                  Sub(Add(Sub(Mul(c[1], 4), Mul(c[3], 9)), Mul(c[5], 15)), Mul(c[7], 16))};
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const V sum = ShiftRight(Add(e[k], d[k]), 3);
    const V difference = ShiftRight(Sub(e[k], d[k]), 3);
    c[k] = sum;
    c[7 - k] = difference;
  }
}

// The VC-1 inverse vertical stage: inputs e of vertical frequencies 0..7, outputs the rows'
// samples (sum + 64, + 1 more in rows 4..7) >> 7. Its sums are taken in 32-bit lanes: a
// reconstructed residual or sample may reach beyond +-511 (a residual of +-255 at a coarse
// quantiser), where 16-bit sums would wrap and the store would clip the wrong way, while a
// decoder's wide sums clip it as intended.
template <typename V>
inline void Vc1InverseVerticalStage(V c[8]) {
  using namespace lanes;
  V out[2][8];
#pragma GCC unroll 2
  for (int half = 0; half < 2; ++half) {
    const auto mul = [half](V a, V b, int16_t first, int16_t second) {
      return half == 0 ? MulAddLow(a, b, first, second) : MulAddHigh(a, b, first, second);
    };
    const V even04 = Plus32(mul(c[0], c[4], 12, 12), 64);
    const V odd04 = Plus32(mul(c[0], c[4], 12, -12), 64);
    const V a26 = mul(c[2], c[6], 16, 6);
    const V b26 = mul(c[2], c[6], 6, -16);
    const V g[4] = {Add32(even04, a26), Add32(odd04, b26), Sub32(odd04, b26), Sub32(even04, a26)};
    const V d[4] = {Add32(mul(c[1], c[3], 16, 15), mul(c[5], c[7], 9, 4)),
                    Add32(mul(c[1], c[3], 15, -4), mul(c[5], c[7], -16, -9)),
                    Add32(mul(c[1], c[3], 9, -16), mul(c[5], c[7], 4, 15)),
                    Add32(mul(c[1], c[3], 4, -9), mul(c[5], c[7], 15, -16))};
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      out[half][k] = ShiftRight32(Add32(g[k], d[k]), 7);
      out[half][7 - k] = ShiftRight32(Plus32(Sub32(g[k], d[k]), 1), 7);
    }
  }
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) c[i] = Pack32(out[0][i], out[1][i]);
}

// One pass of the 13-bit inverse DCT: inputs x[0..7] (16-bit lanes), outputs y[0..7] = (sum +
// round) >> shift, saturated to 16 bits. The inputs are interleaved in pairs once; the even sums
// of both halves are kept and each output pair (k, 7 - k) is finished and packed as soon as its
// odd sum is known, so that fewer 32-bit values are alive at once (fewer register spills). The
// 32-bit sums are the same whatever their order.
template <int kShift, typename V>
inline void IdctPass(V x[8]) {
  using namespace lanes;
  constexpr int32_t kRound = 1 << (kShift - 1);
  const V p04[2] = {InterleaveLow(x[0], x[4]), InterleaveHigh(x[0], x[4])};
  const V p26[2] = {InterleaveLow(x[2], x[6]), InterleaveHigh(x[2], x[6])};
  const V p13[2] = {InterleaveLow(x[1], x[3]), InterleaveHigh(x[1], x[3])};
  const V p57[2] = {InterleaveLow(x[5], x[7]), InterleaveHigh(x[5], x[7])};
  // Even part: t0 = (x0 + x4) * 8192, t1 = (x0 - x4) * 8192, t3 = 10703 x2 + 4433 x6, t2 = 4433
  // x2 - 10704 x6; e0 = t0 + t3, e1 = t1 + t2, e2 = t1 - t2, e3 = t0 - t3 (rounding included).
  V e[4][2];
#pragma GCC unroll 2
  for (int half = 0; half < 2; ++half) {
    const V t0 = Plus32(MulAdd(p04[half], 8192, 8192), kRound);
    const V t1 = Plus32(MulAdd(p04[half], 8192, -8192), kRound);
    const V t3 = MulAdd(p26[half], 10703, 4433);
    const V t2 = MulAdd(p26[half], 4433, -10704);
    e[0][half] = Add32(t0, t3);
    e[3][half] = Sub32(t0, t3);
    e[1][half] = Add32(t1, t2);
    e[2][half] = Sub32(t1, t2);
  }
  // Odd part with z5 = 9633 (x1 + x3 + x5 + x7) folded into the per-output constants.
  constexpr int16_t kOdd[4][4] = {{11363, 9633, 6437, 2260},
                                  {9633, -2259, -11362, -6436},
                                  {6437, -11362, 2261, 9633},
                                  {2260, -6436, 9633, -11363}};
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    V sum[2], difference[2];
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
      const V o = Add32(MulAdd(p13[half], kOdd[k][0], kOdd[k][1]),
                        MulAdd(p57[half], kOdd[k][2], kOdd[k][3]));
      sum[half] = ShiftRight32(Add32(e[k][half], o), kShift);
      difference[half] = ShiftRight32(Sub32(e[k][half], o), kShift);
    }
    x[k] = Pack32(sum[0], sum[1]);
    x[7 - k] = Pack32(difference[0], difference[1]);
  }
}

}  // namespace
}  // namespace orx::dsp
