// SSE2 window searches of CMotionEstimationCoreXMM2 (slots 15, 16, 17, 19, 38; slot 17 with the
// integer-SSE class's results, CMotionEstimationCoreXMM3 inherits them all). Each tries the
// caller's predicted position and accepts it at once when it is good enough; otherwise the
// predictor keeps a head start against the window. The block (or its reduction) is formed once
// and held in a register; every SAD is exact. Slots 16 and 19 are 64-bit-register kernels in
// the original design; here they are SSE2 with the same results, so no MMX state is left behind.
// Fixed-count loops over registers carry `#pragma GCC unroll`: the release build (-O2) keeps
// such a loop as a loop, with its registers in memory, at up to twice the instructions.
#include <emmintrin.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "venc/dsp/me_window_scans.h"
#include "venc/dsp/motion_estimation_core_variants.h"
#include "venc/dsp/simd_loads.h"

namespace orx::dsp {
namespace {


// Four 4-sample rows `step` bytes apart in one register.
inline __m128i Rows4(const uint8_t* p, int step) {
  __m128i upper = _mm_unpacklo_epi32(Load4(p), Load4(p + step));
  __m128i lower = _mm_unpacklo_epi32(Load4(p + 2 * step), Load4(p + 3 * step));
  return _mm_unpacklo_epi64(upper, lower);
}

// The 4x4 block of a packed 8x8 source: vertical means of row pairs first, then the means of
// horizontal pairs.
__m128i ReducedBlock4x4(const uint8_t* block) {
  const __m128i evenBytes = _mm_set1_epi16(0x00FF);
  __m128i rows[2];
#pragma GCC unroll 2
  for (int half = 0; half < 2; ++half) {
    // Rows 4h..4h+3: two vertical pair means of eight samples each.
    __m128i pairs01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32 * half));
    __m128i pairs23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32 * half + 16));
    __m128i v = _mm_unpacklo_epi64(_mm_avg_epu8(pairs01, _mm_srli_si128(pairs01, 8)),
                                   _mm_avg_epu8(pairs23, _mm_srli_si128(pairs23, 8)));
    rows[half] = _mm_avg_epu16(_mm_and_si128(v, evenBytes), _mm_srli_epi16(v, 8));
  }
  return _mm_packus_epi16(rows[0], rows[1]);
}

// The costs of the 4x4 reduction at every column of two consecutive window rows, with their
// lowest. Candidates four columns apart share one register: the 8-sample loads of five
// reference rows interleave into rows 0-1 and 2-3 of candidate c in the low half and of
// candidate c + 4 in the high half, for the upper row and (one reference row lower) the lower
// row. No sample right of the last candidate's own is read.
class Reduced4x4RowPair {
 public:
  static constexpr int kMaxColumns = 256;

  explicit Reduced4x4RowPair(__m128i reduced)
      : top_(_mm_unpacklo_epi64(reduced, reduced)),
        bottom_(_mm_unpackhi_epi64(reduced, reduced)),
        reduced_(reduced) {}

  // Window rows at `p` and p + stride, columns 0 .. nx - 1 (at most kMaxColumns).
  void Compute(const uint8_t* p, int stride, int nx) {
    lowestLanes_ = _mm_set1_epi16(0x7FFF);
    lowestSingle_ = 0x7FFF;
    int base = 0;
    for (; base + 8 <= nx; base += 8) {
#pragma GCC unroll 4
      for (int i = 0; i < 4; ++i) Pair(p, stride, base + i);
    }
    // The last columns: in pairs where a partner four to the right exists, else paired with
    // the column four to the left again, else alone. These loops run at most 3 and 4 times
    // and are unrolled like the one above: most windows are narrower than 8 columns.
    const int rest = nx - base;
#pragma GCC unroll 3
    for (int i = 0; i < rest - 4; ++i) Pair(p, stride, base + i);
#pragma GCC unroll 4
    for (int i = std::max(rest - 4, 0); i < std::min(rest, 4); ++i) {
      if (base + i >= 4) {
        Pair(p, stride, base + i - 4);
      } else {
        Single(p, stride, base + i);
      }
    }
  }
  uint32_t Upper(int column) const { return costs_[column] & 0xFFFF; }
  uint32_t Lower(int column) const { return costs_[column] >> 16; }
  uint32_t Lowest() const {
    __m128i m = _mm_min_epi16(lowestLanes_, _mm_srli_si128(lowestLanes_, 8));
    m = _mm_min_epi16(m, _mm_srli_si128(m, 4));
    m = _mm_min_epi16(m, _mm_srli_si128(m, 2));
    return std::min(static_cast<uint32_t>(_mm_cvtsi128_si32(m) & 0xFFFF), lowestSingle_);
  }

 private:
  // Columns c and c + 4 of both rows.
  void Pair(const uint8_t* p, std::ptrdiff_t stride, int c) {
    const uint8_t* q = p + c;
    const __m128i r0 = Load8(q), r1 = Load8(q + stride), r2 = Load8(q + 2 * stride);
    const __m128i r3 = Load8(q + 3 * stride), r4 = Load8(q + 4 * stride);
    const __m128i upper = _mm_add_epi32(_mm_sad_epu8(_mm_unpacklo_epi32(r0, r1), top_),
                                        _mm_sad_epu8(_mm_unpacklo_epi32(r2, r3), bottom_));
    const __m128i lower = _mm_add_epi32(_mm_sad_epu8(_mm_unpacklo_epi32(r1, r2), top_),
                                        _mm_sad_epu8(_mm_unpacklo_epi32(r3, r4), bottom_));
    // Words 0, 1: upper and lower cost of column c; words 4, 5: those of column c + 4.
    const __m128i both = _mm_or_si128(upper, _mm_slli_epi64(lower, 16));
    costs_[c] = static_cast<uint32_t>(_mm_cvtsi128_si32(both));
    costs_[c + 4] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(both, 8)));
    const __m128i unusedWords = _mm_set_epi16(0x7FFF, 0x7FFF, 0, 0, 0x7FFF, 0x7FFF, 0, 0);
    lowestLanes_ = _mm_min_epi16(lowestLanes_, _mm_or_si128(both, unusedWords));
  }
  // Column c of both rows.
  void Single(const uint8_t* p, std::ptrdiff_t stride, int c) {
    const uint32_t upper = LaneTotal(_mm_sad_epu8(Rows4(p + c, stride), reduced_));
    const uint32_t lower = LaneTotal(_mm_sad_epu8(Rows4(p + stride + c, stride), reduced_));
    costs_[c] = upper | lower << 16;
    lowestSingle_ = std::min({lowestSingle_, upper, lower});
  }

  __m128i top_, bottom_, reduced_;
  __m128i lowestLanes_ = _mm_setzero_si128();
  uint32_t lowestSingle_ = 0;
  uint32_t costs_[kMaxColumns];  // upper row's cost in the low half, lower row's in the high
};

// Rows 0, 2, 4, 6 of a packed 8x8 block, held in two registers, against the candidate rows at
// p, p + step, p + 2 step and p + 3 step.
class EvenRows8x4 {
 public:
  explicit EvenRows8x4(const uint8_t* block)
      : upper_(Rows8(block, block + 16)), lower_(Rows8(block + 32, block + 48)) {}
  uint32_t Sad(const uint8_t* p, std::ptrdiff_t step) const {
    return LaneTotal(_mm_add_epi32(_mm_sad_epu8(Rows8(p, p + step), upper_),
                                   _mm_sad_epu8(Rows8(p + 2 * step, p + 3 * step), lower_)));
  }

 private:
  __m128i upper_, lower_;
};

// The costs of rows 0, 2, 4, 6 of a packed 8x8 block at every column of two consecutive window
// rows (reference rows two strides apart within a candidate). The candidates of one column in
// both window rows share a register, the upper one in the low half: they read interleaved
// reference rows, and the lane sums need no second reduction.
class EvenRows8x4RowPair {
 public:
  static constexpr int kMaxColumns = 64;

  explicit EvenRows8x4RowPair(const uint8_t* block)
      : row0_(Twice(block)), row2_(Twice(block + 16)), row4_(Twice(block + 32)),
        row6_(Twice(block + 48)) {}

  // Window rows at `p` and p + stride, columns 0 .. nx - 1 (at most kMaxColumns).
  void Compute(const uint8_t* p, std::ptrdiff_t stride, int nx) {
    lowestUpper_ = lowestLower_ = 0xFFFF;
    for (int c = 0; c < nx; ++c) {
      const uint8_t* q = p + c;
      __m128i sums = _mm_sad_epu8(Rows8(q, q + stride), row0_);
      sums = _mm_add_epi32(sums, _mm_sad_epu8(Rows8(q + 2 * stride, q + 3 * stride), row2_));
      sums = _mm_add_epi32(sums, _mm_sad_epu8(Rows8(q + 4 * stride, q + 5 * stride), row4_));
      sums = _mm_add_epi32(sums, _mm_sad_epu8(Rows8(q + 6 * stride, q + 7 * stride), row6_));
      upper_[c] = static_cast<uint32_t>(_mm_cvtsi128_si32(sums));
      lower_[c] = static_cast<uint32_t>(_mm_extract_epi16(sums, 4));
      lowestUpper_ = std::min(lowestUpper_, upper_[c]);
      lowestLower_ = std::min(lowestLower_, lower_[c]);
    }
  }
  const uint32_t* Costs(int row) const { return row == 0 ? upper_ : lower_; }
  uint32_t Lowest(int row) const { return row == 0 ? lowestUpper_ : lowestLower_; }

 private:
  static __m128i Twice(const uint8_t* row) {
    const __m128i v = Load8(row);
    return _mm_unpacklo_epi64(v, v);
  }

  __m128i row0_, row2_, row4_, row6_;
  uint32_t lowestUpper_ = 0, lowestLower_ = 0;
  uint32_t upper_[kMaxColumns], lower_[kMaxColumns];
};

}  // namespace

// Block rows 0, 2, 4, 6 against reference rows two strides apart; the predictor is accepted
// at a SAD of 16 or less, with the result 0, and otherwise keeps a head start of 4.
int CMotionEstimationCoreXMM2::SearchWindow8x4Stride2(const uint8_t* window, const uint8_t* block,
                                                      int stride, int nx, int ny, int* x, int* y) {
  assert(nx >= 1 && ny >= 1);
  const EvenRows8x4 rows(block);
  auto cost = [&](int cx, int cy) { return rows.Sad(window + cy * stride + cx, 2 * stride); };
  const int predictor = static_cast<int>(cost(*x, *y));
  if (predictor <= 16) return 0;
  const uint32_t biased = static_cast<uint32_t>(predictor - 4);
  if (nx > EvenRows8x4RowPair::kMaxColumns) return me::PredictorScan(nx, ny, x, y, biased, cost);
  // me::PredictorScan on the batched costs of each pair of rows: a row changes the result only
  // when its lowest cost is below the best, and then its first column of that cost wins. An odd
  // last row is costed alone, so no reference row below the window's own is read.
  EvenRows8x4RowPair pair(block);
  uint32_t best = biased;
  auto scanRow = [&](const uint32_t* costs, uint32_t lowest, int cy) {
    if (lowest >= best) return;
    best = lowest;
    int column = 0;
    while (costs[column] != lowest) ++column;
    *x = column;
    *y = cy;
  };
  int cy = 0;
  for (; cy + 2 <= ny; cy += 2) {
    pair.Compute(window + cy * stride, stride, nx);
    scanRow(pair.Costs(0), pair.Lowest(0), cy);
    scanRow(pair.Costs(1), pair.Lowest(1), cy + 1);
  }
  if (cy < ny) {
    uint32_t costs[EvenRows8x4RowPair::kMaxColumns];
    uint32_t lowest = 0xFFFF;
    for (int cx = 0; cx < nx; ++cx) lowest = std::min(lowest, costs[cx] = cost(cx, cy));
    scanRow(costs, lowest, cy);
  }
  return static_cast<int>(best);
}

// The 4x4 reduction against 4x4 candidates, rows scanned in pairs; ties within a pair go to
// the lower row.
int CMotionEstimationCoreXMM2::SearchWindow4x4Threshold(const uint8_t* window,
                                                        const uint8_t* block, int stride, int nx,
                                                        int ny, int* x, int* y, int threshold) {
  assert(nx >= 1 && ny >= 1);
  const __m128i reduced = ReducedBlock4x4(block);
  auto cost = [&](int cx, int cy) {
    return LaneTotal(_mm_sad_epu8(Rows4(window + cy * stride + cx, stride), reduced));
  };
  const uint32_t limit = static_cast<uint32_t>(threshold);
  const uint32_t predictor = cost(*x, *y);
  if (predictor <= limit) return static_cast<int>(predictor);
  const uint32_t biased = predictor - (limit >> 1);
  if (nx > Reduced4x4RowPair::kMaxColumns) {
    return me::PairScan(nx, ny, stride, x, y, biased, true, cost);
  }
  // me::PairScan with ties to the lower row, on the batched costs of each row pair. A pair
  // changes the result only when its lowest cost m is below the best; then the scan there
  // takes the first candidate of cost m (every earlier one costs more) and afterwards only a
  // lower-row candidate of cost m, so it ends on the last lower-row column of cost m, or, with
  // none, on the first upper-row column of cost m.
  Reduced4x4RowPair pair(reduced);
  uint32_t best = biased;
  for (int cy = 0; cy < ny; cy += 2) {
    pair.Compute(window + cy * stride, stride, nx);
    const uint32_t m = pair.Lowest();
    if (m >= best) continue;
    best = m;
    int column = nx - 1;
    while (column >= 0 && pair.Lower(column) != m) --column;
    if (column >= 0) {
      *x = column;
      *y = cy + 1;
      continue;
    }
    column = 0;
    while (pair.Upper(column) != m) ++column;
    *x = column;
    *y = cy;
  }
  return static_cast<int>(best);
}

// The 8x4 block of rounded means of the packed 8x8 source's row pairs, row-major scan.
int CMotionEstimationCoreXMM2::SearchWindowRowPairs(const uint8_t* window, const uint8_t* block,
                                                    int stride, int nx, int ny, int* x, int* y,
                                                    int threshold) {
  assert(nx >= 1 && ny >= 1);
  __m128i means[4];
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    __m128i pair = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * j));
    means[j] = _mm_avg_epu8(pair, _mm_srli_si128(pair, 8));
  }
  const __m128i upper = _mm_unpacklo_epi64(means[0], means[1]);
  const __m128i lower = _mm_unpacklo_epi64(means[2], means[3]);
  auto cost = [&](int cx, int cy) {
    const uint8_t* p = window + cy * stride + cx;
    __m128i sums = _mm_add_epi32(_mm_sad_epu8(Rows8(p, p + stride), upper),
                                 _mm_sad_epu8(Rows8(p + 2 * stride, p + 3 * stride), lower));
    return LaneTotal(sums);
  };
  return me::ThresholdSearch(nx, ny, stride, x, y, threshold, me::ScanOrder::kRowMajor, cost);
}

// A packed 4x4 block against 4x4 candidates, rows scanned in pairs, strict improvement.
int CMotionEstimationCoreXMM2::SearchWindowThreshold2(const uint8_t* window, const uint8_t* block,
                                                      int stride, int nx, int ny, int* x, int* y,
                                                      int threshold) {
  assert(nx >= 1 && ny >= 1);
  const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  auto cost = [&](int cx, int cy) {
    return LaneTotal(_mm_sad_epu8(Rows4(window + cy * stride + cx, stride), packed));
  };
  return me::ThresholdSearch(nx, ny, stride, x, y, threshold, me::ScanOrder::kPairsStrict,
                             cost);
}

// The integer-SSE class's search on XMM registers: block rows 0, 2, 4, 6 against reference
// rows four strides apart (a field of the 2:1 plane), the predictor accepted at a SAD of 16 or
// less (with that SAD as the result) and otherwise kept with a head start of 4, and a sparse
// scan that skips the next column after every candidate that does not improve.
int CMotionEstimationCoreXMM2::SearchWindow8x4Stride4(const uint8_t* window, const uint8_t* block,
                                                      int stride, int nx, int ny, int* x, int* y) {
  assert(nx >= 1 && ny >= 1);
  const EvenRows8x4 rows(block);
  auto cost = [&](int cx, int cy) { return rows.Sad(window + cy * stride + cx, 4 * stride); };
  const uint32_t predictor = cost(*x, *y);
  if (predictor <= 16) return static_cast<int>(predictor);
  return me::SparseScan(nx, ny, x, y, predictor - 4, cost);
}

}  // namespace orx::dsp
