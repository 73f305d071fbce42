/*
 * Scores blocks against a reference, shrinks pictures two to one and searches windows, one sample
 * at a time in integer arithmetic. Half-pel costs fetch their prediction from HalfSample, except
 * the truncating one, which forms its own means. A window search prepares the block, wraps
 * Sad4Rows in a cost function and scores the position passed in through x and y. If that predictor
 * is good enough it returns at once; otherwise it scans for a candidate that beats a lowered bar.
 * Nothing is kept between calls, so x and y must hold a valid position on entry.
 */
#include "tests/venc/dsp/model/motion_models.h"

#include <cstdlib>

namespace orx::dsp::model {

// Only the neighbours the flags call for are read, so column x + 1 or row y + 1 must exist just
// when its flag is set. The two-step diagonal can exceed a single rounding: samples 0, 1 over 0, 0
// give Avg(1, 0) = 1, whereas (1 + 2) >> 2 is 0.
int HalfSample(const uint8_t* reference, int stride, int y, int x, int h, int v) {
  const uint8_t* p = reference + y * stride + x;
  if (h && v) return DiagonalTwoStep(p[0], p[1], p[stride], p[stride + 1]);
  if (h) return Avg(p[0], p[1]);
  if (v) return Avg(p[0], p[stride]);
  return p[0];
}

// Block and reference share one stride. With halfX set the reference is read up to column 16, and
// with halfY set up to row `rows`, one past the block.
uint32_t SadHalfPel16(const uint8_t* block, int stride, int rows, const uint8_t* reference,
                      int halfX, int halfY) {
  uint32_t sum = 0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < 16; ++x) {
      sum += std::abs(HalfSample(reference, stride, y, x, halfX != 0, halfY != 0) -
                      block[y * stride + x]);
    }
  }
  return sum;
}

uint32_t SadFromHalfThePixels(const uint8_t* block, const uint8_t* reference, int stride,
                              int rows) {
  uint32_t sum = 0;
  // With an odd row count the last row belongs to no pair and adds nothing.
  for (int pair = 0; pair < rows / 2; ++pair) {
    for (int x = 0; x < 16; ++x) {
      const int y = 2 * pair + (x < 8 ? 0 : 1);
      sum += std::abs(block[y * stride + x] - reference[y * stride + x]);
    }
  }
  return 2 * sum;
}

uint32_t SadHalfPel16Truncating(const uint8_t* block, int stride, int rows,
                                const uint8_t* reference, int halfX, int halfY) {
  const bool h = halfX != 0, v = halfY != 0;
  // The estimate serves the full-pel case alone, so below this line at least one flag is set and a
  // clear h implies v.
  if (!h && !v) return SadFromHalfThePixels(block, reference, stride, rows);
  // Halving before adding loses both low bits: 3 and 5 give 1 + 2 = 3, where Avg gives 4.
  auto truncated = [](int a, int b) { return (a >> 1) + (b >> 1); };
  uint32_t sum = 0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < 16; ++x) {
      const uint8_t* p = reference + y * stride + x;
      int value;
      if (h && v) {
        value = truncated(truncated(p[0], p[1]), truncated(p[stride], p[stride + 1]));
      } else {
        value = truncated(p[0], h ? p[1] : p[stride]);
      }
      sum += std::abs(block[y * stride + x] - value);
    }
  }
  return sum;
}

uint32_t SadBidirHalfPel16(const uint8_t* block, int stride, int rows, const uint8_t* a,
                           const uint8_t* b, int halfXA, int halfYA, int halfXB, int halfYB) {
  uint32_t sum = 0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Each prediction is rounded to a whole sample before the two are averaged, so rounding
      // happens twice.
      int pa = HalfSample(a, stride, y, x, halfXA != 0, halfYA != 0);
      int pb = HalfSample(b, stride, y, x, halfXB != 0, halfYB != 0);
      sum += std::abs(Avg(pa, pb) - block[y * stride + x]);
    }
  }
  return sum;
}

int RefineHalfPelVert(const uint8_t* block, int stride, int rows, const uint8_t* reference,
                      int halfX, int* direction, int predictedDirection, int bias) {
  // Starting one row higher with the vertical flag set gives the half position above the current
  // one; the next call gives the one below.
  int up = static_cast<int>(SadHalfPel16(block, stride, rows, reference - stride, halfX, 1));
  int down = static_cast<int>(SadHalfPel16(block, stride, rows, reference, halfX, 1));
  // The bias stays in the returned cost. With up 100, down 104, predicted direction 1 and bias 8,
  // down becomes 96, wins and is returned as 96. Signed costs let a large bias go below zero, and
  // a tie goes up.
  if (predictedDirection == -1) up -= bias;
  if (predictedDirection == 1) down -= bias;
  *direction = down < up ? 1 : -1;
  return down < up ? down : up;
}

void DecimatePlane(uint8_t* destination, const uint8_t* source, int width, int height,
                   int sourceStride, int sourceSkip) {
  for (int j = 0; j < height; ++j) {
    const uint8_t* s0 = source;
    const uint8_t* s1 = source + sourceStride;
    for (int i = 0; i < width; ++i) {
      *destination++ = static_cast<uint8_t>(
          DecimateTwoStep(s0[2 * i], s0[2 * i + 1], s1[2 * i], s1[2 * i + 1]));
    }
    // One output row uses up two source rows, so sourceSkip must span the rest of both. The
    // destination is packed without gaps.
    source += 2 * width + sourceSkip;
  }
}

void DecimateBlock(uint8_t* destination, const uint8_t* source, int stride) {
  // The skip cancels the 16 samples read per row, making each advance 16 + 2 * stride - 16,
  // exactly two rows.
  DecimatePlane(destination, source, 8, 8, stride, 2 * stride - 16);
}

int DecimateQuadrants(uint8_t* destination, const uint8_t* source, int stride) {
  uint8_t whole[64];
  DecimateBlock(whole, source, stride);
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < 8; ++i) {
      // Quadrants are stored one after another, 16 bytes each. Sample j = 5, i = 2 lies in
      // quadrant 2 and lands at 32 + 4 + 2 = 38.
      int quadrant = 2 * (j / 4) + i / 4;
      destination[16 * quadrant + 4 * (j % 4) + i % 4] = whole[8 * j + i];
    }
  }
  return 4;
}

namespace {

// SAD of 4 rows of `width` samples: block rows blockStep bytes apart, candidate rows
// rowStep strides apart.
uint32_t Sad4Rows(const uint8_t* p, int stride, int rowStep, const uint8_t* block, int blockStep,
                  int width) {
  uint32_t sum = 0;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < width; ++c) {
      sum += std::abs(p[r * rowStep * stride + c] - block[r * blockStep + c]);
    }
  }
  return sum;
}

// A row-by-row scan: each row's running best starts at the overall best and replaces it after
// the row only when strictly lower.
template <typename Cost>
uint32_t RowScan(int nx, int ny, int* x, int* y, uint32_t best, Cost cost) {
  for (int cy = 0; cy < ny; ++cy) {
    uint32_t rowBest = best;
    int rowX = -1;
    for (int cx = 0; cx < nx; ++cx) {
      uint32_t c = cost(cx, cy);
      if (c < rowBest) rowBest = c, rowX = cx;
    }
    // Position and cost change together, and only on a strict gain, so the earliest candidate in
    // raster order keeps a tie.
    if (rowX >= 0 && rowBest < best) best = rowBest, *x = rowX, *y = cy;
  }
  // If no candidate wins, this is the bar passed in, not a measured cost, and x and y are
  // unchanged.
  return best;
}

// Pairs of rows; the lower candidate may also win on equal cost.
template <typename Cost>
uint32_t PairScan(int nx, int ny, int* x, int* y, uint32_t best, bool lowerOnEqual, Cost cost) {
  // Rows are scored two at a time, so an odd ny still reads candidate row ny.
  for (int cy = 0; cy < ny; cy += 2) {
    uint32_t pairBest = best;
    int pairX = -1, pairY = -1;
    for (int cx = 0; cx < nx; ++cx) {
      uint32_t upper = cost(cx, cy);
      if (upper < pairBest) pairBest = upper, pairX = cx, pairY = cy;
      uint32_t lower = cost(cx, cy + 1);
      // Upper and lower are compared column by column, so a lower candidate can also displace an
      // equal one from an earlier column.
      if (lower < pairBest || (lowerOnEqual && lower == pairBest)) {
        pairBest = lower, pairX = cx, pairY = cy + 1;
      }
    }
    // A lower candidate that merely equals the incoming best sets pairX, but this strict test
    // keeps it out.
    if (pairX >= 0 && pairBest < best) best = pairBest, *x = pairX, *y = pairY;
  }
  return best;
}

}  // namespace

int SearchWindow8x4Stride2(const uint8_t* window, const uint8_t* block, int stride, int nx,
                           int ny, int* x, int* y) {
  auto cost = [&](int cx, int cy) {
    return Sad4Rows(window + cy * stride + cx, stride, 2, block, 16, 8);
  };
  int predictor = static_cast<int>(cost(*x, *y));
  // A predictor this close ends the search with 0 rather than its cost, leaving x and y as they
  // were.
  if (predictor <= 16) return 0;
  // A predictor of 40 sets the bar at 36, so a candidate needs 35 or less to win.
  return static_cast<int>(RowScan(nx, ny, x, y, predictor - 4, cost));
}

int SearchWindow8x4Stride4(const uint8_t* window, const uint8_t* block, int stride, int nx,
                           int ny, int* x, int* y) {
  auto cost = [&](int cx, int cy) {
    return Sad4Rows(window + cy * stride + cx, stride, 4, block, 16, 8);
  };
  uint32_t best = cost(*x, *y);
  // Here the early exit returns the predictor's cost itself.
  if (best <= 16) return static_cast<int>(best);
  best -= 4;
  for (int cy = 0; cy < ny; ++cy) {
    int cx = 0;
    while (cx < nx) {
      uint32_t c = cost(cx, cy);
      // An improvement counts at once, even within the row. If only column 2 improves, columns 0,
      // 2, 3 and 5 are scored.
      if (c < best) {
        best = c, *x = cx, *y = cy;
        ++cx;
      } else {
        cx += 2;  // a candidate that does not improve skips its right neighbour
      }
    }
  }
  return static_cast<int>(best);
}

int SearchWindow4x4Threshold(const uint8_t* window, const uint8_t* block, int stride, int nx,
                             int ny, int* x, int* y, int threshold) {
  uint8_t q[16];
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      // The block is packed eight samples wide, so s[8] lies directly below s[0]. For j = 1, i = 2
      // the bytes are 20, 21, 28 and 29.
      const uint8_t* s = block + 16 * j + 2 * i;
      q[4 * j + i] = static_cast<uint8_t>(DecimateTwoStep(s[0], s[1], s[8], s[9]));
    }
  }
  auto cost = [&](int cx, int cy) { return Sad4Rows(window + cy * stride + cx, stride, 1, q, 4, 4); };
  const uint32_t limit = static_cast<uint32_t>(threshold);
  uint32_t predictor = cost(*x, *y);
  if (predictor <= limit) return static_cast<int>(predictor);
  // Threshold 32 and predictor 50 give a bar of 34. The subtraction can't wrap, because the
  // predictor exceeds the limit here.
  return static_cast<int>(PairScan(nx, ny, x, y, predictor - (limit >> 1), true, cost));
}

int SearchWindow4x4ThresholdRowMajor(const uint8_t* window, const uint8_t* block, int stride,
                                     int nx, int ny, int* x, int* y, int threshold) {
  uint8_t q[16];
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      const uint8_t* s = block + 16 * j + 2 * i;
      q[4 * j + i] = static_cast<uint8_t>(DecimateTwoStep(s[0], s[1], s[8], s[9]));
    }
  }
  auto cost = [&](int cx, int cy) { return Sad4Rows(window + cy * stride + cx, stride, 1, q, 4, 4); };
  const uint32_t limit = static_cast<uint32_t>(threshold);
  uint32_t predictor = cost(*x, *y);
  if (predictor <= limit) return static_cast<int>(predictor);
  return static_cast<int>(RowScan(nx, ny, x, y, predictor - (limit >> 1), cost));
}

int SearchWindowRowPairs(const uint8_t* window, const uint8_t* block, int stride, int nx, int ny,
                         int* x, int* y, int threshold) {
  uint8_t q[32];
  for (int j = 0; j < 4; ++j) {
    // Vertical neighbours are averaged, turning eight packed rows into four at full width, which
    // are then matched against four adjacent window rows.
    for (int i = 0; i < 8; ++i) q[8 * j + i] = static_cast<uint8_t>(Avg(block[16 * j + i], block[16 * j + 8 + i]));
  }
  auto cost = [&](int cx, int cy) { return Sad4Rows(window + cy * stride + cx, stride, 1, q, 8, 8); };
  const uint32_t limit = static_cast<uint32_t>(threshold);
  uint32_t predictor = cost(*x, *y);
  if (predictor <= limit) return static_cast<int>(predictor);
  return static_cast<int>(RowScan(nx, ny, x, y, predictor - (limit >> 1), cost));
}

int SearchWindowThreshold2(const uint8_t* window, const uint8_t* block, int stride, int nx,
                           int ny, int* x, int* y, int threshold) {
  auto cost = [&](int cx, int cy) {
    return Sad4Rows(window + cy * stride + cx, stride, 1, block, 4, 4);
  };
  const uint32_t limit = static_cast<uint32_t>(threshold);
  uint32_t predictor = cost(*x, *y);
  if (predictor <= limit) return static_cast<int>(predictor);
  // The 4x4 block is used as given, and with false a lower candidate must be strictly better.
  return static_cast<int>(PairScan(nx, ny, x, y, predictor - (limit >> 1), false, cost));
}

}  // namespace orx::dsp::model
