// SSE2 H.264 intra prediction of CMBCoreXMM2 (slots 72, 75, 79; CMBCoreXMM3 inherits them).
// The 16x16 and chroma kernels build the prediction a raster row per register, measure it with
// packed sums of absolute differences and reorder it into 4x4 blocks with 32-bit unpacks; their DC
// modes read the 16 bytes left of every row before they look at the availability bits (the
// block must lie inside a padded plane: IntraPositionReadable), the row above only when it is
// available. The 4x4
// decision filters the whole edge at once and forms every candidate from shifted edge vectors.
// Fixed-count loops over registers carry `#pragma GCC unroll`: the release build (-O2) keeps
// such a loop as a loop, with its registers in memory, at up to twice the instructions.
#include <emmintrin.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "venc/dsp/alignment.h"
#include "venc/dsp/h264_blocks.h"
#include "venc/dsp/mb_core_variants.h"

namespace orx::dsp {
namespace {

inline __m128i Load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_store_si128(static_cast<__m128i*>(p), v); }
inline int SadTotal(__m128i sums) {
  return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
}

// Stores four raster rows of 16 bytes as four 4x4 blocks (16 bytes each, in block order).
inline void StoreBlockRows(uint8_t* out, __m128i r0, __m128i r1, __m128i r2, __m128i r3) {
  __m128i a = _mm_unpacklo_epi32(r0, r1), b = _mm_unpacklo_epi32(r2, r3);
  __m128i c = _mm_unpackhi_epi32(r0, r1), d = _mm_unpackhi_epi32(r2, r3);
  Store(out, _mm_unpacklo_epi64(a, b));
  Store(out + 16, _mm_unpackhi_epi64(a, b));
  Store(out + 32, _mm_unpacklo_epi64(c, d));
  Store(out + 48, _mm_unpackhi_epi64(c, d));
}

// The column left of 16 (or 8) rows: byte y of the result is the last byte of the aligned
// 16 bytes ending at row y's left edge.
inline __m128i LeftColumn(const uint8_t* n, int stride, int rows) {
  __m128i column = _mm_setzero_si128();
#pragma GCC unroll 16
  for (int y = rows - 1; y >= 0; --y) {
    column = _mm_or_si128(_mm_slli_si128(column, 1), _mm_srli_si128(Load(n + y * stride - 16), 15));
  }
  return column;
}

// Rows of plane prediction: (sum >> 5) limited to 0..255, where the 16-bit sums of the first row
// are `low` (bytes 0-7) and `high` (bytes 8-15) and each row adds `step`.
inline void PlaneRows(__m128i* rows, int count, __m128i low, __m128i high, __m128i step) {
#pragma GCC unroll 16
  for (int y = 0; y < count; ++y) {
    rows[y] = _mm_packus_epi16(_mm_srai_epi16(low, 5), _mm_srai_epi16(high, 5));
    low = _mm_add_epi16(low, step);
    high = _mm_add_epi16(high, step);
  }
}

// Sum of absolute differences of predicted rows against the current block (0 without one).
inline int RowsSad(const __m128i* rows, int count, const uint8_t* current, int stride) {
  if (current == nullptr) return 0;
  __m128i sums = _mm_setzero_si128();
#pragma GCC unroll 16
  for (int y = 0; y < count; ++y) sums = _mm_add_epi64(sums, _mm_sad_epu8(rows[y], Load(current + y * stride)));
  return SadTotal(sums);
}

// Filter3 (a + 2b + c + 2) >> 2 of byte vectors without widening.
inline __m128i Filter3(__m128i a, __m128i b, __m128i c) {
  __m128i ac = _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
  return _mm_avg_epu8(ac, b);
}

inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
// A 4x4 block of the first four bytes of each of its rows' registers.
inline __m128i RowsOf(__m128i r0, __m128i r1, __m128i r2, __m128i r3) {
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(r0, r1), _mm_unpacklo_epi32(r2, r3));
}

}  // namespace

int CMBCoreXMM2::PredictIntra16x16(const uint8_t* neighbours, const uint8_t* current, int stride,
                                   uint32_t flags, uint8_t* output) {
  assert(IsAligned16(neighbours) && stride % 16 == 0);
  assert(current == nullptr || IsAligned16(current));
  assert(output == nullptr || IsAligned16(output));
  const uint8_t* n = neighbours;
  int mode = static_cast<int>(flags & 3);
  __m128i rows[16];
  if (mode == 0) {
    __m128i top = Load(n - stride);
#pragma GCC unroll 16
    for (__m128i& row : rows) row = top;
  } else if (mode == 1) {
#pragma GCC unroll 16
    for (int y = 0; y < 16; ++y) rows[y] = _mm_set1_epi8(static_cast<char>(n[y * stride - 1]));
  } else if (mode == 2) {
    // The left side is read first, the row above only when it is available (it may belong to
    // another slice that another thread is coding); the availability bits decide what counts.
    __m128i zero = _mm_setzero_si128();
    int sumTop = (flags & kIntraTopAvailable) != 0 ? SadTotal(_mm_sad_epu8(Load(n - stride), zero)) : 0;
    int sumLeft = SadTotal(_mm_sad_epu8(LeftColumn(n, stride, 16), zero));
    bool left = flags & kIntraLeftAvailable, top = flags & kIntraTopAvailable;
    int dc = left && top ? (sumTop + sumLeft + 16) >> 5 : left ? (sumLeft + 8) >> 4
                                                         : top ? (sumTop + 8) >> 4 : 128;
    __m128i value = _mm_set1_epi8(static_cast<char>(dc));
#pragma GCC unroll 16
    for (__m128i& row : rows) row = value;
  } else {
    int h = 0, v = 0;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      h += (i + 1) * (n[8 + i - stride] - n[6 - i - stride]);
      v += (i + 1) * (n[(8 + i) * stride - 1] - n[(6 - i) * stride - 1]);
    }
    int a = 16 * (n[15 * stride - 1] + n[15 - stride]);
    int b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
    int16_t base = static_cast<int16_t>(a - 7 * b - 7 * c + 16);
    __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    __m128i low = _mm_add_epi16(_mm_set1_epi16(base), _mm_mullo_epi16(lane, _mm_set1_epi16(static_cast<int16_t>(b))));
    __m128i high = _mm_add_epi16(low, _mm_set1_epi16(static_cast<int16_t>(8 * b)));
    PlaneRows(rows, 16, low, high, _mm_set1_epi16(static_cast<int16_t>(c)));
  }
  int sad = RowsSad(rows, 16, current, stride);
  if (output != nullptr) {
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
      StoreBlockRows(output + 64 * g, rows[4 * g], rows[4 * g + 1], rows[4 * g + 2], rows[4 * g + 3]);
    }
  }
  return sad;
}

int CMBCoreXMM2::PredictIntraChroma(const uint8_t* neighbours, const uint8_t* current, int stride,
                                    uint32_t flags, uint8_t* output) {
  assert(IsAligned16(neighbours) && stride % 16 == 0);
  assert(current == nullptr || IsAligned16(current));
  assert(output == nullptr || IsAligned16(output));
  const uint8_t* n = neighbours;
  int mode = static_cast<int>(flags & 3);
  __m128i rows[8];
  if (mode == 0) {
    // Read the left side first, the row above only when it is available (another thread may be
    // coding it); each 4x4 block then takes the sums the availability bits allow.
    __m128i top = (flags & kIntraTopAvailable) != 0 ? Load(n - stride) : _mm_setzero_si128();
    __m128i leftPairs = _mm_setzero_si128();  // 16-bit lane y: the Cb, Cr pair left of row y
#pragma GCC unroll 16
    for (int y = 7; y >= 0; --y) {
      leftPairs = _mm_or_si128(_mm_slli_si128(leftPairs, 2), _mm_srli_si128(Load(n + y * stride - 16), 14));
    }
    // The four-sample sums of each half of the row above and of the column left, per
    // component: the byte SAD of the Cb bytes (low byte of each lane) or the Cr bytes (high
    // byte) sums samples 0-3 in the low half of the register and samples 4-7 in the high half.
    __m128i low = _mm_set1_epi16(0x00FF), zero = _mm_setzero_si128();
    __m128i topSums[2] = {_mm_sad_epu8(_mm_and_si128(top, low), zero), _mm_sad_epu8(_mm_srli_epi16(top, 8), zero)};
    __m128i leftSums[2] = {_mm_sad_epu8(_mm_and_si128(leftPairs, low), zero),
                           _mm_sad_epu8(_mm_srli_epi16(leftPairs, 8), zero)};
    bool hasLeft = flags & kIntraLeftAvailable, hasTop = flags & kIntraTopAvailable;
    int dcs[2][2][2];  // [component][block row][block column]
#pragma GCC unroll 2
    for (int p = 0; p < 2; ++p) {
      int st[2] = {_mm_cvtsi128_si32(topSums[p]), _mm_extract_epi16(topSums[p], 4)};
      int sl[2] = {_mm_cvtsi128_si32(leftSums[p]), _mm_extract_epi16(leftSums[p], 4)};
#pragma GCC unroll 2
      for (int by = 0; by < 2; ++by) {
#pragma GCC unroll 2
        for (int bx = 0; bx < 2; ++bx) {
          int dc;
          if (bx == by) {
            dc = hasLeft && hasTop ? (st[bx] + sl[by] + 4) >> 3 : hasLeft ? (sl[by] + 2) >> 2
                                                              : hasTop ? (st[bx] + 2) >> 2 : 128;
          } else if (bx == 1) {
            dc = hasTop ? (st[1] + 2) >> 2 : hasLeft ? (sl[0] + 2) >> 2 : 128;
          } else {
            dc = hasLeft ? (sl[1] + 2) >> 2 : hasTop ? (st[0] + 2) >> 2 : 128;
          }
          dcs[p][by][bx] = dc;
        }
      }
    }
    // Block row by: its left block's (Cb, Cr) pair in the low half, its right block's in the
    // high half.
#pragma GCC unroll 2
    for (int by = 0; by < 2; ++by) {
      __m128i left = _mm_set1_epi16(static_cast<int16_t>(dcs[0][by][0] | dcs[1][by][0] << 8));
      __m128i right = _mm_set1_epi16(static_cast<int16_t>(dcs[0][by][1] | dcs[1][by][1] << 8));
      __m128i row = _mm_unpacklo_epi64(left, right);
#pragma GCC unroll 16
      for (int y = 4 * by; y < 4 * by + 4; ++y) rows[y] = row;
    }
  } else if (mode == 1) {
#pragma GCC unroll 8
    for (int y = 0; y < 8; ++y) {
      int16_t pair;
      std::memcpy(&pair, n + y * stride - 2, 2);
      rows[y] = _mm_set1_epi16(pair);
    }
  } else if (mode == 2) {
    __m128i top = Load(n - stride);
#pragma GCC unroll 16
    for (__m128i& row : rows) row = top;
  } else {
    int16_t base[2], b[2], c[2];
#pragma GCC unroll 2
    for (int p = 0; p < 2; ++p) {
      const uint8_t* q = n + p;
      int h = 0, v = 0;
#pragma GCC unroll 4
      for (int i = 0; i < 4; ++i) {
        h += (i + 1) * (q[2 * (4 + i) - stride] - q[2 * (2 - i) - stride]);
        v += (i + 1) * (q[(4 + i) * stride - 2] - q[(2 - i) * stride - 2]);
      }
      int a = 16 * (q[7 * stride - 2] + q[14 - stride]);
      b[p] = static_cast<int16_t>((34 * h + 32) >> 6);
      c[p] = static_cast<int16_t>((34 * v + 32) >> 6);
      base[p] = static_cast<int16_t>(a - 3 * b[p] - 3 * c[p] + 16);
    }
    // Lanes alternate Cb, Cr; lane 2x + p carries sample x of component p.
    __m128i bases = _mm_setr_epi16(base[0], base[1], base[0], base[1], base[0], base[1], base[0], base[1]);
    __m128i slopes = _mm_setr_epi16(b[0], b[1], b[0], b[1], b[0], b[1], b[0], b[1]);
    __m128i low = _mm_add_epi16(bases, _mm_mullo_epi16(slopes, _mm_setr_epi16(0, 0, 1, 1, 2, 2, 3, 3)));
    __m128i high = _mm_add_epi16(low, _mm_slli_epi16(slopes, 2));
    PlaneRows(rows, 8, low, high, _mm_setr_epi16(c[0], c[1], c[0], c[1], c[0], c[1], c[0], c[1]));
  }
  int sad = RowsSad(rows, 8, current, stride);
  if (output != nullptr) {
#pragma GCC unroll 2
    for (int g = 0; g < 2; ++g) {
      const __m128i* r = rows + 4 * g;
      Store(output + 64 * g, _mm_unpacklo_epi64(r[0], r[1]));
      Store(output + 64 * g + 16, _mm_unpacklo_epi64(r[2], r[3]));
      Store(output + 64 * g + 32, _mm_unpackhi_epi64(r[0], r[1]));
      Store(output + 64 * g + 48, _mm_unpackhi_epi64(r[2], r[3]));
    }
  }
  return sad;
}

int CMBCoreXMM2::PredictIntra4x4Best(int16_t* residual, uint8_t* prediction,
                                     const uint8_t* neighbours, const uint8_t* current,
                                     int stride, uint32_t flags) {
  assert(IsAligned16(residual) && IsAligned16(prediction) && IsAligned16(scratch));
  // A local copy: the stores into the area could otherwise make the compiler read the member
  // again before each one.
  uint8_t* const area = scratch;
  const uint8_t* b = neighbours;
  bool left = flags & kIntraLeftAvailable, top = flags & kIntraTopAvailable;
  bool diagonals = top && (flags & kIntraTopLeftAvailable);
  __m128i zero = _mm_setzero_si128();
  __m128i block = RowsOf(Load4(current), Load4(current + stride), Load4(current + 2 * stride),
                         Load4(current + 3 * stride));
  __m128i winner = _mm_set1_epi8(static_cast<char>(128));
  int chosen = 2;  // DC, 128 without neighbours
  if (!left && !top) {
    Store(area + 32, winner);
  } else {
    // The edge from the bottom-left sample to the last top-right one: L3 L2 L1 L0 corner
    // T0..T7, then T7 repeated; unavailable samples are 0, missing top-right samples T3. It is
    // put together in two 64-bit words rather than stored byte by byte and loaded again.
    uint32_t above = 0;
    uint64_t top8 = 0;  // T0..T7
    if (top) {
      std::memcpy(&above, b - stride, 4);
      uint32_t aboveRight = (above >> 24) * 0x01010101u;
      if (flags & kIntraTopRightAvailable) std::memcpy(&aboveRight, b - stride + 4, 4);
      top8 = above | uint64_t{aboveRight} << 32;
    }
    uint64_t l0 = 0, l1 = 0, l2 = 0, l3 = 0;
    if (left) {
      l0 = b[-1];
      l1 = b[stride - 1];
      l2 = b[2 * stride - 1];
      l3 = b[3 * stride - 1];
    }
    uint64_t corner = diagonals ? b[-1 - stride] : 0;
    uint64_t edgeLow = l3 | l2 << 8 | l1 << 16 | l0 << 24 | corner << 32 | top8 << 40;
    uint64_t edgeHigh = top8 >> 24 | ((top8 >> 56) * 0x010101u) << 40;
    __m128i e = _mm_set_epi64x(static_cast<long long>(edgeHigh), static_cast<long long>(edgeLow));
    __m128i e1 = _mm_srli_si128(e, 1), e2 = _mm_srli_si128(e, 2);
    __m128i filtered = Filter3(e, e1, e2);  // filtered[i] = F(e[i], e[i+1], e[i+2])
    __m128i averaged = _mm_avg_epu8(e, e1);  // averaged[i] = avg(e[i], e[i+1])
    // The left column downwards, L3 repeated: L0 L1 L2 L3 L3 L3 ...
    uint64_t l3Bytes = l3 * 0x0101010101010101u;
    __m128i down = _mm_set_epi64x(static_cast<long long>(l3Bytes),
                                  static_cast<long long>(l0 | l1 << 8 | l2 << 16 | l3Bytes << 24));
    __m128i down1 = _mm_srli_si128(down, 1);
    __m128i upInterleaved = _mm_unpacklo_epi8(_mm_avg_epu8(down, down1),
                                              Filter3(down, down1, _mm_srli_si128(down, 2)));
    int st = static_cast<int>((above & 0xFF) + (above >> 8 & 0xFF) + (above >> 16 & 0xFF) + (above >> 24));
    int sl = static_cast<int>(l0 + l1 + l2 + l3);
    int dc = left && top ? (st + sl + 4) >> 3 : left ? (sl + 2) >> 2 : (st + 2) >> 2;

    __m128i candidates[9];
    candidates[0] = _mm_set1_epi32(static_cast<int>(above));
    __m128i downPairs = _mm_unpacklo_epi8(down, down);  // L0 L0 L1 L1 ...
    candidates[1] = _mm_unpacklo_epi16(downPairs, downPairs);
    candidates[2] = _mm_set1_epi8(static_cast<char>(dc));
    // Diagonal down-left: rows are the filtered top row from T(y) on.
    __m128i ft = _mm_srli_si128(filtered, 5), at = _mm_srli_si128(averaged, 5);
    candidates[3] = RowsOf(ft, _mm_srli_si128(ft, 1), _mm_srli_si128(ft, 2), _mm_srli_si128(ft, 3));
    // Diagonal down-right: row y starts 3 - y samples along the filtered edge.
    candidates[4] = RowsOf(_mm_srli_si128(filtered, 3), _mm_srli_si128(filtered, 2),
                           _mm_srli_si128(filtered, 1), filtered);
    // Vertical-right and horizontal-down mix averaged and filtered edge samples: rows 2 and 3
    // of vertical-right start with one filtered sample and go on along another row.
    __m128i firstByte = _mm_cvtsi32_si128(0xFF);
    __m128i vr2 = _mm_or_si128(_mm_and_si128(_mm_srli_si128(filtered, 2), firstByte),
                               _mm_slli_si128(_mm_srli_si128(averaged, 4), 1));
    __m128i vr3 = _mm_or_si128(_mm_and_si128(_mm_srli_si128(filtered, 1), firstByte),
                               _mm_slli_si128(_mm_srli_si128(filtered, 3), 1));
    candidates[5] = RowsOf(_mm_srli_si128(averaged, 4), _mm_srli_si128(filtered, 3), vr2, vr3);
    __m128i hd = _mm_unpacklo_epi8(averaged, filtered);  // A0 F0 A1 F1 ...
    candidates[6] = RowsOf(_mm_unpacklo_epi16(_mm_srli_si128(hd, 6), _mm_srli_si128(filtered, 4)),
                           _mm_srli_si128(hd, 4), _mm_srli_si128(hd, 2), hd);
    candidates[7] = RowsOf(at, ft, _mm_srli_si128(at, 1), _mm_srli_si128(ft, 1));
    candidates[8] = RowsOf(upInterleaved, _mm_srli_si128(upInterleaved, 2), _mm_srli_si128(upInterleaved, 4),
                           _mm_srli_si128(upInterleaved, 6));
    // Every candidate is left in the scratch area (mode m at 16 m), as the plain class leaves
    // the allowed ones.
#pragma GCC unroll 9
    for (int m = 0; m < 9; ++m) Store(area + 16 * m, candidates[m]);
    // The choice: key 16 x (SAD + penalty unless m is the predicted mode) + m, the smallest of
    // the allowed modes; modes 0-7 are weighed four to a register, a mode that is not allowed
    // keys 0x7FFFFFFF (above every real key).
    uint32_t predicted = flags & 0xF;
    uint32_t penalty = (flags >> kIntraBiasShift) & 0xFFF;
    auto total = [&](__m128i candidate) {
      __m128i sums = _mm_sad_epu8(candidate, block);
      return _mm_add_epi32(sums, _mm_srli_si128(sums, 8));
    };
    // The four candidates' SADs in 32-bit lanes: the two row-pair sums of each are added two
    // candidates at a time (each in a 64-bit lane), then the low words of both pairs gathered.
    auto gather = [&](__m128i a, __m128i b, __m128i c, __m128i d) {
      __m128i sa = _mm_sad_epu8(a, block), sb = _mm_sad_epu8(b, block);
      __m128i sc = _mm_sad_epu8(c, block), sd = _mm_sad_epu8(d, block);
      __m128i ab = _mm_add_epi32(_mm_unpacklo_epi64(sa, sb), _mm_unpackhi_epi64(sa, sb));
      __m128i cd = _mm_add_epi32(_mm_unpacklo_epi64(sc, sd), _mm_unpackhi_epi64(sc, sd));
      return _mm_castps_si128(
          _mm_shuffle_ps(_mm_castsi128_ps(ab), _mm_castsi128_ps(cd), _MM_SHUFFLE(2, 0, 2, 0)));
    };
    const int yesTop = top ? -1 : 0, yesLeft = left ? -1 : 0, yesDiagonals = diagonals ? -1 : 0;
    __m128i predictedLanes = _mm_set1_epi32(static_cast<int>(predicted));
    __m128i penalties = _mm_set1_epi32(static_cast<int>(penalty));
    __m128i notAllowed = _mm_set1_epi32(0x7FFFFFFF);
    auto keys = [&](__m128i costs, __m128i lanes, __m128i allowedLanes) {
      costs = _mm_add_epi32(costs, _mm_andnot_si128(_mm_cmpeq_epi32(lanes, predictedLanes), penalties));
      __m128i key = _mm_or_si128(_mm_slli_epi32(costs, 4), lanes);
      return _mm_or_si128(key, _mm_andnot_si128(allowedLanes, notAllowed));
    };
    auto smaller = [](__m128i a, __m128i b) {
      __m128i greater = _mm_cmpgt_epi32(a, b);
      return _mm_or_si128(_mm_and_si128(greater, b), _mm_andnot_si128(greater, a));
    };
    __m128i keys03 = keys(gather(candidates[0], candidates[1], candidates[2], candidates[3]),
                          _mm_setr_epi32(0, 1, 2, 3), _mm_setr_epi32(yesTop, yesLeft, -1, yesTop));
    __m128i keys47 = keys(gather(candidates[4], candidates[5], candidates[6], candidates[7]),
                          _mm_setr_epi32(4, 5, 6, 7), _mm_setr_epi32(yesDiagonals, yesDiagonals, yesDiagonals, yesTop));
    __m128i least = smaller(keys03, keys47);
    least = smaller(least, _mm_shuffle_epi32(least, _MM_SHUFFLE(1, 0, 3, 2)));
    least = smaller(least, _mm_shuffle_epi32(least, _MM_SHUFFLE(2, 3, 0, 1)));
    uint32_t bestKey = static_cast<uint32_t>(_mm_cvtsi128_si32(least));
    if (left) {
      uint32_t cost8 = static_cast<uint32_t>(_mm_cvtsi128_si32(total(candidates[8]))) + (predicted != 8 ? penalty : 0);
      bestKey = std::min(bestKey, 16 * cost8 + 8);
    }
    chosen = static_cast<int>(bestKey & 15);
    winner = Load(area + 16 * chosen);
  }
  Store(prediction, winner);
  Store(residual, _mm_sub_epi16(_mm_unpacklo_epi8(block, zero), _mm_unpacklo_epi8(winner, zero)));
  Store(residual + 8, _mm_sub_epi16(_mm_unpackhi_epi8(block, zero), _mm_unpackhi_epi8(winner, zero)));
  return chosen;
}

}  // namespace orx::dsp
