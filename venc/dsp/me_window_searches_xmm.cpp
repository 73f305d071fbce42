// Integer-SSE refinement and window searches of CMotionEstimationCoreXMM (slots 12, 15, 16, 17
// and 19), on the 64-bit multimedia registers with any alignment; every SAD is exact. Slot 12
// takes both half positions in one pass; slots 15, 17 and 19 give the running class's results;
// slot 16
// forms the 4x4 block with two rounded steps (vertical means first) and scans the window one
// row at a time in row-major order. Every body ends with _mm_empty().
#include <xmmintrin.h>

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "venc/dsp/me_choices.h"
#include "venc/dsp/me_window_scans.h"
#include "venc/dsp/mmx_lanes.h"
#include "venc/dsp/motion_estimation_core_variants.h"

namespace orx::dsp {
namespace {

inline uint32_t SadOf(__m64 a, __m64 b) {
  return static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_sad_pu8(a, b)));
}
// Two 4-sample rows `step` bytes apart in one register.
inline __m64 Rows4(const uint8_t* p, int step) {
  return _mm_unpacklo_pi32(Load32(p), Load32(p + step));
}

// Rows 0, 2, 4, 6 of a packed 8x8 block against the candidate rows at p, p + step, p + 2 step
// and p + 3 step.
class EvenRows8x4 {
 public:
  explicit EvenRows8x4(const uint8_t* block)
      : rows_{Load64(block), Load64(block + 16), Load64(block + 32), Load64(block + 48)} {}
  uint32_t Sad(const uint8_t* p, std::ptrdiff_t step) const {
    uint32_t sum = 0;
    for (int k = 0; k < 4; ++k) sum += SadOf(Load64(p + k * step), rows_[k]);
    return sum;
  }

 private:
  __m64 rows_[4];
};

}  // namespace

int CMotionEstimationCoreXMM::RefineHalfPelHorz(const uint8_t* reference, int* direction,
                                                int predictedDirection, int bias) {
  __m64 left = _mm_setzero_si64(), right = _mm_setzero_si64();
  for (int r = 0; r < rows; ++r) {
    for (int half = 0; half < 16; half += 8) {
      const uint8_t* p = reference + r * stride + half;
      const __m64 middle = Load64(p), current = Load64(block + r * stride + half);
      left = _mm_add_pi32(left, _mm_sad_pu8(_mm_avg_pu8(Load64(p - 1), middle), current));
      right = _mm_add_pi32(right, _mm_sad_pu8(_mm_avg_pu8(middle, Load64(p + 1)), current));
    }
  }
  const int leftSad = _mm_cvtsi64_si32(left), rightSad = _mm_cvtsi64_si32(right);
  _mm_empty();
  return me::ChooseRefinementSide(leftSad, rightSad, direction, predictedDirection, bias);
}

// Block rows 0, 2, 4, 6 against reference rows two strides apart; the predictor is accepted
// at a SAD of 16 or less, with the result 0, and otherwise keeps a head start of 4.
int CMotionEstimationCoreXMM::SearchWindow8x4Stride2(const uint8_t* window, const uint8_t* block,
                                                     int stride, int nx, int ny, int* x, int* y) {
  assert(nx >= 1 && ny >= 1);
  const EvenRows8x4 rows(block);
  auto cost = [&](int cx, int cy) { return rows.Sad(window + cy * stride + cx, 2 * stride); };
  const int predictor = static_cast<int>(cost(*x, *y));
  int result = 0;
  if (predictor > 16) {
    result = me::PredictorScan(nx, ny, x, y, static_cast<uint32_t>(predictor - 4), cost);
  }
  _mm_empty();
  return result;
}

// Block rows 0, 2, 4, 6 against reference rows four strides apart (a field of the 2:1 plane); the
// predictor is accepted at a SAD of 16 or less, with that SAD as the result, and otherwise kept
// with a head start of 4; the sparse scan skips the next column after every candidate that does
// not improve.
int CMotionEstimationCoreXMM::SearchWindow8x4Stride4(const uint8_t* window, const uint8_t* block,
                                                     int stride, int nx, int ny, int* x, int* y) {
  assert(nx >= 1 && ny >= 1);
  const EvenRows8x4 rows(block);
  auto cost = [&](int cx, int cy) { return rows.Sad(window + cy * stride + cx, 4 * stride); };
  const uint32_t predictor = cost(*x, *y);
  int result = static_cast<int>(predictor);
  if (predictor > 16) result = me::SparseScan(nx, ny, x, y, predictor - 4, cost);
  _mm_empty();
  return result;
}

// The 4x4 block of two-step means of the packed 8x8 source against 4x4 candidates, the
// threshold rule, one row at a time.
int CMotionEstimationCoreXMM::SearchWindow4x4Threshold(const uint8_t* window, const uint8_t* block,
                                                       int stride, int nx, int ny, int* x, int* y,
                                                       int threshold) {
  assert(nx >= 1 && ny >= 1);
  const __m64 evenBytes = _mm_set1_pi16(0x00FF);
  __m64 reduced[2];  // rows 0 and 1, rows 2 and 3
  for (int half = 0; half < 2; ++half) {
    __m64 means[2];
    for (int k = 0; k < 2; ++k) {
      const uint8_t* s = block + 32 * half + 16 * k;
      const __m64 vertical = _mm_avg_pu8(Load64(s), Load64(s + 8));
      means[k] = _mm_avg_pu16(_mm_and_si64(vertical, evenBytes), _mm_srli_pi16(vertical, 8));
    }
    reduced[half] = _mm_packs_pu16(means[0], means[1]);
  }
  auto cost = [&](int cx, int cy) {
    const uint8_t* p = window + cy * stride + cx;
    return SadOf(Rows4(p, stride), reduced[0]) + SadOf(Rows4(p + 2 * stride, stride), reduced[1]);
  };
  const int result =
      me::ThresholdSearch(nx, ny, stride, x, y, threshold, me::ScanOrder::kRowMajor, cost);
  _mm_empty();
  return result;
}

// The 8x4 block of rounded means of the packed 8x8 source's row pairs, row-major scan.
int CMotionEstimationCoreXMM::SearchWindowRowPairs(const uint8_t* window, const uint8_t* block,
                                                   int stride, int nx, int ny, int* x, int* y,
                                                   int threshold) {
  assert(nx >= 1 && ny >= 1);
  __m64 means[4];
  for (int j = 0; j < 4; ++j)
    means[j] = _mm_avg_pu8(Load64(block + 16 * j), Load64(block + 16 * j + 8));
  auto cost = [&](int cx, int cy) {
    const uint8_t* p = window + cy * stride + cx;
    uint32_t sum = 0;
    for (int k = 0; k < 4; ++k) sum += SadOf(Load64(p + k * stride), means[k]);
    return sum;
  };
  const int result =
      me::ThresholdSearch(nx, ny, stride, x, y, threshold, me::ScanOrder::kRowMajor, cost);
  _mm_empty();
  return result;
}

}  // namespace orx::dsp
