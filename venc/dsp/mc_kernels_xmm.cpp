// The integer-SSE motion-compensation kernel table of CMBCoreXMM and its slot 35: all 40
// entries on the 64-bit multimedia registers, a row in two 8-byte halves, any alignment. The
// byte average serves where it is exact (two samples rounding up, and the final average of the
// bidirectional entries); four-sample means, rounding-down means and the VC-1 taps are formed
// in 16-bit lanes. The copy, the rounding-up vertical and horizontal means and bidirectional
// entries 0, 1 and 4 take two rows a step (even row count); the copy, those means and the VC-1
// filters prefetch the source two rows ahead. Every kernel ends with _mm_empty().
#include <xmmintrin.h>

#include <cassert>
#include <cstdint>
#include <initializer_list>

#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/mc_kernels.h"
#include "venc/dsp/mmx_lanes.h"

namespace orx::dsp {
namespace {

inline void PrefetchRow(const uint8_t* p) {
  _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
}

// Eight bytes as 16-bit lanes: low and high four.
struct Wide {
  __m64 low, high;
};
inline Wide Widen(__m64 bytes) { return {LowBytesToLanes(bytes), HighBytesToLanes(bytes)}; }
inline Wide operator+(Wide a, Wide b) {
  return {_mm_add_pi16(a.low, b.low), _mm_add_pi16(a.high, b.high)};
}
// (sum + bias) >> shift of non-negative lanes, packed to bytes.
inline __m64 Narrow(Wide sum, int bias, int shift) {
  const __m64 b = _mm_set1_pi16(static_cast<int16_t>(bias));
  return _mm_packs_pu16(_mm_srli_pi16(_mm_add_pi16(sum.low, b), shift),
                        _mm_srli_pi16(_mm_add_pi16(sum.high, b), shift));
}

// The mean of eight samples at p with their vertical neighbour (kDown, `stride` on) and their
// horizontal neighbour kRight bytes on, kBias added before the shift.
template <int kDown, int kRight, int kBias>
inline __m64 MeanOfEight(const uint8_t* p, int stride) {
  constexpr int kTaps = (kDown ? 2 : 1) * (kRight ? 2 : 1);
  const __m64 a = Load64(p);
  if constexpr (kTaps == 1) return a;
  if constexpr (kTaps == 2) {
    const __m64 b = Load64(kDown ? p + stride : p + kRight);
    if constexpr (kBias == 1) return _mm_avg_pu8(a, b);
    return Narrow(Widen(a) + Widen(b), kBias, 1);
  }
  const Wide sum = Widen(a) + Widen(Load64(p + kRight)) + Widen(Load64(p + stride)) +
                   Widen(Load64(p + stride + kRight));
  return Narrow(sum, kBias, 2);
}

template <int kDown, int kRight, int kBias>
void Mean(const uint8_t* source, uint8_t* destination, int sourceStride, int destinationStride,
          int rows) {
  constexpr int kTaps = (kDown ? 2 : 1) * (kRight ? 2 : 1);
  constexpr bool kPaired = kTaps == 1 || (kTaps == 2 && kBias == 1);
  constexpr int kRowsPerStep = kPaired ? 2 : 1;
  assert(rows > 0 && rows % kRowsPerStep == 0);
  for (int r = 0; r < rows; r += kRowsPerStep) {
    for (int k = 0; k < kRowsPerStep; ++k) {
      if (kPaired) PrefetchRow(source + 2 * sourceStride);
      for (int half = 0; half < 16; half += 8) {
        Store64(destination + half, MeanOfEight<kDown, kRight, kBias>(source + half, sourceStride));
      }
      source += sourceStride;
      destination += destinationStride;
    }
  }
  _mm_empty();
}

// The (-1, 9, 9, -1) filter of four samples `step` bytes apart around p[0] and p[step], for
// eight positions, as 16-bit lanes.
inline Wide FourTap(const uint8_t* p, int step) {
  const Wide a = Widen(Load64(p - step)), b = Widen(Load64(p)), c = Widen(Load64(p + step)),
             d = Widen(Load64(p + 2 * step));
  const __m64 nine = _mm_set1_pi16(9);
  return {
      _mm_sub_pi16(_mm_mullo_pi16(_mm_add_pi16(b.low, c.low), nine), _mm_add_pi16(a.low, d.low)),
      _mm_sub_pi16(_mm_mullo_pi16(_mm_add_pi16(b.high, c.high), nine),
                   _mm_add_pi16(a.high, d.high))};
}
// (v + bias) >> shift (arithmetic), clipped to bytes.
inline __m64 ShiftClip(Wide v, int bias, int shift) {
  const __m64 b = _mm_set1_pi16(static_cast<int16_t>(bias));
  return _mm_packs_pu16(_mm_srai_pi16(_mm_add_pi16(v.low, b), shift),
                        _mm_srai_pi16(_mm_add_pi16(v.high, b), shift));
}

template <bool kVertical, int kRounding>
void Vc1OneDirection(const uint8_t* source, uint8_t* destination, int sourceStride,
                     int destinationStride, int rows) {
  const int step = kVertical ? sourceStride : 1;
  const int bias = kVertical ? 7 + kRounding : 8 - kRounding;
  for (int r = 0; r < rows; ++r, source += sourceStride, destination += destinationStride) {
    PrefetchRow(source + 3 * sourceStride);
    for (int half = 0; half < 16; half += 8) {
      Store64(destination + half, ShiftClip(FourTap(source + half, step), bias, 4));
    }
  }
  _mm_empty();
}

// Vertical pass over the columns -1..17 into 16-bit intermediates t = (taps + rc) >> 1 (three
// overlapping runs of eight columns, from -1, 7 and 10), then the horizontal pass on them: (9 (t1 +
// t2) - t0 - t3 + 64 - rc) >> 7. That sum lies in -9180..41884, beyond signed 16 bits but within a
// span of 65536: it is taken modulo 2^16 with 16384 added, shifted as an unsigned value, and the
// 128 that the addition contributed taken off.
template <int kRounding>
void Vc1TwoDimensional(const uint8_t* source, uint8_t* destination, int sourceStride,
                       int destinationStride, int rows) {
  const __m64 rc = _mm_set1_pi16(kRounding), nine = _mm_set1_pi16(9);
  const __m64 bias = _mm_set1_pi16(static_cast<int16_t>(16384 + 64 - kRounding));
  const __m64 offset = _mm_set1_pi16(128);
  for (int r = 0; r < rows; ++r, source += sourceStride, destination += destinationStride) {
    PrefetchRow(source + 3 * sourceStride);
    int16_t t[19];  // t[c + 1] for column c
    for (int column : {-1, 7, 10}) {
      const Wide v = FourTap(source + column, sourceStride);
      Store64(t + column + 1, _mm_srai_pi16(_mm_add_pi16(v.low, rc), 1));
      Store64(t + column + 5, _mm_srai_pi16(_mm_add_pi16(v.high, rc), 1));
    }
    for (int half = 0; half < 16; half += 8) {
      __m64 out[2];
      for (int q = 0; q < 2; ++q) {
        const int16_t* p = t + half + 4 * q;
        const __m64 sum =
            _mm_sub_pi16(_mm_mullo_pi16(_mm_add_pi16(Load64(p + 1), Load64(p + 2)), nine),
                         _mm_add_pi16(Load64(p), Load64(p + 3)));
        out[q] = _mm_sub_pi16(_mm_srli_pi16(_mm_add_pi16(sum, bias), 7), offset);
      }
      Store64(destination + half, _mm_packs_pu16(out[0], out[1]));
    }
  }
  _mm_empty();
}

// One prediction of a bidirectional entry for eight samples, rounding up.
template <int kX, int kY>
inline __m64 HalfSample(const uint8_t* p, int stride, int step) {
  if constexpr (kX && kY) {
    const Wide sum = Widen(Load64(p)) + Widen(Load64(p + step)) + Widen(Load64(p + stride)) +
                     Widen(Load64(p + stride + step));
    return Narrow(sum, 2, 2);
  }
  if constexpr (kX) return _mm_avg_pu8(Load64(p), Load64(p + step));
  if constexpr (kY) return _mm_avg_pu8(Load64(p), Load64(p + stride));
  return Load64(p);
}

template <int kIndex>
void Bidir(const uint8_t* first, const uint8_t* second, uint8_t* destination, int sourceStride,
           int destinationStride, int rows, int step) {
  constexpr int x1 = (kIndex >> 3) & 1, y1 = (kIndex >> 2) & 1;
  constexpr int x2 = (kIndex >> 1) & 1, y2 = kIndex & 1;
  constexpr int kRowsPerStep = (kIndex == 0 || kIndex == 1 || kIndex == 4) ? 2 : 1;
  assert(rows > 0 && rows % kRowsPerStep == 0);
  for (int r = 0; r < rows; r += kRowsPerStep) {
    for (int k = 0; k < kRowsPerStep; ++k) {
      for (int half = 0; half < 16; half += 8) {
        const __m64 a = HalfSample<x1, y1>(first + half, sourceStride, step);
        const __m64 b = HalfSample<x2, y2>(second + half, sourceStride, step);
        Store64(destination + half, _mm_avg_pu8(a, b));
      }
      first += sourceStride;
      second += sourceStride;
      destination += destinationStride;
    }
  }
  _mm_empty();
}

const McKernelTable kIntegerSseMcKernels = {
    {Mean<0, 0, 0>, Mean<1, 0, 1>, Mean<0, 1, 1>, Mean<1, 1, 2>,  //
     Mean<0, 0, 0>, Mean<1, 0, 0>, Mean<0, 1, 0>, Mean<1, 1, 1>},
    {Mean<0, 0, 0>, Mean<1, 0, 1>, Mean<0, 2, 1>, Mean<1, 2, 2>,  //
     Mean<0, 0, 0>, Mean<1, 0, 0>, Mean<0, 2, 0>, Mean<1, 2, 1>},
    {Mean<0, 0, 0>, Vc1OneDirection<true, 0>, Vc1OneDirection<false, 0>,
     Vc1TwoDimensional<0>,  //
     Mean<0, 0, 0>, Vc1OneDirection<true, 1>, Vc1OneDirection<false, 1>, Vc1TwoDimensional<1>},
    {Bidir<0>, Bidir<1>, Bidir<2>, Bidir<3>, Bidir<4>, Bidir<5>, Bidir<6>, Bidir<7>,  //
     Bidir<8>, Bidir<9>, Bidir<10>, Bidir<11>, Bidir<12>, Bidir<13>, Bidir<14>, Bidir<15>},
};

}  // namespace

void CMBCoreXMM::InitMcTables() {
  lumaKernels = kIntegerSseMcKernels.luma;
  chromaKernels = kIntegerSseMcKernels.chroma;
  vc1FourTapKernels = kIntegerSseMcKernels.vc1FourTap;
  bidirKernels = kIntegerSseMcKernels.bidir;
}

}  // namespace orx::dsp
