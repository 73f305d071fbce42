/*
 * Scores how far a frame's luma is from a half-size reference and blends the frame into that
 * reference in the same pass. MeasurePairs reduces each 2x2 luma block to one value, compares it
 * with the reference byte before replacing that byte, and hands the sums to Score. A repeated call
 * therefore measures against an already adapted reference.
 */
#include "tests/venc/dsp/model/detector_models.h"

#include <algorithm>
#include <cstdlib>

namespace orx::dsp::model {
namespace {

// pitch counts pixels, so packed rows take twice as many bytes; luma sits at even bytes in YUY2
// and odd bytes in UYVY.
int Luma(const uint8_t* frame, uint32_t fourcc, int pitch, int column, int row) {
  const bool packed = fourcc == kFourCCYUY2 || fourcc == kFourCCUYVY;
  const int rowBytes = packed ? 2 * pitch : pitch;
  const int byte = packed ? 2 * column + (fourcc == kFourCCUYVY ? 1 : 0) : column;
  return frame[static_cast<ptrdiff_t>(row) * rowBytes + byte];
}

int Score(uint64_t differenceSum, uint64_t lumaSum, uint64_t pixels, int level, int offset) {
  if (pixels == 0) return 0;
  const uint64_t q = (lumaSum >> 2) / pixels;
  const uint64_t factor = ((255 - q) >> 4) + 4;
  const uint64_t s = factor * differenceSum;
  const uint64_t t = static_cast<uint64_t>(level / 4 + 1) * pixels + 1;
  // Ratios below 1 map to 0..9, the rest to 10 and up. With level 8, 100 pixels, factor 17 and a
  // difference sum of 50, s = 850 and t = 301, giving 2 + 9 = 11.
  const int64_t score = static_cast<int64_t>(s < t ? 10 * s / t : s / t + 9);
  return score <= offset ? 0 : static_cast<int>(std::min<int64_t>(score - offset, 100));
}

}  // namespace

int MeasurePairs(PairArithmetic arithmetic, uint8_t* reference, int referenceWidth,
                 const uint8_t* frame, uint32_t fourcc, int pitch, const MotionRegion& region,
                 int level, int scoreOffset) {
  const PairSpan span = PairSpan::Of(region, referenceWidth);
  uint64_t differenceSum = 0, lumaSum = 0;
  for (int y = region.y; y < region.y + region.height && span.count > 0; ++y) {
    uint8_t* ref = reference + static_cast<ptrdiff_t>(y) * referenceWidth;
    for (int x = span.first; x < span.first + span.count; x += 2) {
      int pairDifference = 0;
      for (int i = 0; i < 2; ++i) {
        const int cx = 2 * (x + i);
        const int t0 = Luma(frame, fourcc, pitch, cx, 2 * y), t1 = Luma(frame, fourcc, pitch, cx + 1, 2 * y);
        const int b0 = Luma(frame, fourcc, pitch, cx, 2 * y + 1), b1 = Luma(frame, fourcc, pitch, cx + 1, 2 * y + 1);
        const int r = ref[x + i];
        if (arithmetic == PairArithmetic::kPlain) {
          const int a = (t0 + t1 + b0 + b1 + 2) >> 2;
          lumaSum += a;
          differenceSum += std::max(std::abs(a - r) - 1, 0);
          ref[x + i] = static_cast<uint8_t>((3 * r + a + 2) >> 2);
        } else {
          // Rounding up at both stages matters: t0, t1, b0, b1 of 0, 0, 1, 0 give 1 here but 0 in
          // the plain formula.
          const int a = (((t0 + b0 + 1) >> 1) + ((t1 + b1 + 1) >> 1) + 1) >> 1;
          lumaSum += a;
          pairDifference += std::abs(a - r);
          ref[x + i] = static_cast<uint8_t>(((((a + r + 1) >> 1) + r + 1) >> 1));
        }
      }
      if (arithmetic == PairArithmetic::kAveraged) {
        // Sums of 0 and 256 count in full and others lose one, so 255 adds 254 and 257 adds 256.
        differenceSum += (pairDifference == 0 || pairDifference == 256) ? pairDifference : pairDifference - 1;
      }
    }
  }
  const uint64_t pixels = static_cast<uint64_t>(region.width) * static_cast<uint64_t>(region.height);
  return Score(differenceSum, lumaSum, pixels, level, scoreOffset);
}

}  // namespace orx::dsp::model
