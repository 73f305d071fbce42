/*
 * Splits packed video into luma and chroma planes, copies and interleaves planes, and filters or
 * blends pictures, all with scalar loops. ReferencePreprocCore offers the conversion, copy, comb
 * and noise-gate functions through the CPreprocCore interface by forwarding each call; the
 * remaining functions are called directly. Most filters rewrite their picture in place, so which
 * neighbours are still unfiltered depends on row order. No state is held here: the carry row that
 * links one band to the next belongs to the caller.
 */
#include "tests/venc/dsp/model/preproc_models.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orx::dsp::model {
namespace {

int Average(int a, int b) { return (a + b + 1) >> 1; }

// A sample outside the range of its neighbours mirrored back, never past the middle.
int Fold(int x, int above, int below) {
  const int lo = std::min(above, below), hi = std::max(above, below);
  const int mid = Average(lo, hi);
  // With neighbours 10 and 20 the middle is 15: x = 7 mirrors to 13, while x = 2 would mirror to
  // 18 and stops at 15. The result therefore stays between the neighbours.
  if (x < lo) return std::min(2 * lo - x, mid);
  if (x > hi) return std::max(2 * hi - x, mid);
  return x;
}

}  // namespace

const uint8_t* ConvertPacked(bool uyvy, int mode, int rows, int width, int sourceSkip, int lumaSkip,
                             int chromaSkip, const uint8_t* source, uint8_t* luma,
                             uint8_t* chroma) {
  const int lumaByte = uyvy ? 1 : 0, chromaByte = 1 - lumaByte;
  // Skips are the bytes left after a row's samples, so each stride is the row's own bytes plus its
  // skip.
  const int sourceStride = 2 * width + sourceSkip, lumaStride = width + lumaSkip;
  const int chromaStride = width + chromaSkip;
  const int step = mode == 1 ? 1 : 2;  // rows consumed per chroma row (mode 0: per pair)
  // Modes that take two rows at a time leave an odd last row unconverted.
  for (int r = 0; r + step <= rows; r += step) {
    const uint8_t* a = source + r * sourceStride;
    const uint8_t* b = a + sourceStride;
    for (int row = 0; row < step; ++row) {
      for (int i = 0; i < width; ++i) {
        luma[(r + row) * lumaStride + i] = source[(r + row) * sourceStride + 2 * i + lumaByte];
      }
    }
    // Mode 0 passes a null chroma pointer, so it has to leave before the chroma row is addressed.
    if (mode == 0) continue;
    uint8_t* out = chroma + (r / step) * chromaStride;
    for (int i = 0; i < width; ++i) {
      const int ca = a[2 * i + chromaByte];
      // Mode 1 takes one row per step, and the row after the last need not exist, so b is not
      // read.
      const int cb = mode == 1 ? ca : b[2 * i + chromaByte];
      const int m = Average(ca, cb);
      // Modes 3 and 4 lean towards the upper and lower row. With ca = 10 and cb = 20, m is 15;
      // mode 2 gives 15, mode 3 gives 13 and mode 4 gives 18.
      const int value = mode == 1   ? ca
                        : mode == 2 ? m
                        : mode == 3 ? Average(ca, m)
                                    : Average(m, cb);
      out[i] = static_cast<uint8_t>(value);
    }
  }
  // Points just past the rows consumed: 5 rows in mode 2 advance the source by 4.
  return source + (rows / step) * step * sourceStride;
}

const uint8_t* CopyPlane(int rows, int width, int sourceSkip, int destinationSkip,
                         const uint8_t* source, uint8_t* destination) {
  for (int r = 0; r < rows; ++r) {
    for (int i = 0; i < width; ++i) destination[i] = source[i];
    source += width + sourceSkip;
    destination += width + destinationSkip;
  }
  // The returned pointer has also passed the last row's skip, ready for the row that follows.
  return source;
}

void InterleaveUV(int rows, int width, int sourceSkip, int destinationSkip, const uint8_t* first,
                  const uint8_t* second, uint8_t* destination) {
  for (int r = 0; r < rows; ++r) {
    for (int i = 0; i < width; ++i) {
      // Width counts samples of one input plane, so an output row takes twice that many bytes,
      // with `first` in the even ones.
      destination[2 * i] = first[i];
      destination[2 * i + 1] = second[i];
    }
    first += width + sourceSkip;
    second += width + sourceSkip;
    destination += 2 * width + destinationSkip;
  }
}

void FilterCombRows(uint8_t* firstRow, int width, int stride, int rows) {
  for (int k = 0; k < rows / 2; ++k) {
    // Only odd rows change, so both neighbours are always original samples. With rows = 4, rows 1
    // and 3 are filtered and row 4 is read as well.
    uint8_t* middle = firstRow + (2 * k + 1) * stride;
    for (int i = 0; i < width; ++i) {
      middle[i] = static_cast<uint8_t>(Fold(middle[i], middle[i - stride], middle[i + stride]));
    }
  }
}

void FilterCombRowsTwoSource(uint8_t* carryRow, uint8_t* band, int width, int rowPairs) {
  for (int k = 0; k < rowPairs; ++k) {
    uint8_t* row = band + 2 * k * width;
    // Even rows of the packed band are filtered here, between unfiltered odd rows. The first has
    // its upper neighbour in the previous band, which carryRow supplies.
    const uint8_t* above = k == 0 ? carryRow : row - width;
    for (int i = 0; i < width; ++i) {
      row[i] = static_cast<uint8_t>(Fold(row[i], above[i], row[width + i]));
    }
  }
  // The band's last row is odd and so still unfiltered; it is saved as the upper neighbour for the
  // next call. rowPairs must be at least 1, or the copy would start before the band.
  std::memcpy(carryRow, band + (2 * rowPairs - 1) * width, static_cast<size_t>(width));
}

void FilterCombRowsWithTop(uint8_t* firstRow, int width, int stride, int rows, uint8_t* carryRow) {
  for (int k = 0; k < rows; ++k) {
    // Filtering starts one row below firstRow, so carryRow must hold the unfiltered samples of
    // firstRow on entry.
    uint8_t* row = firstRow + (k + 1) * stride;
    for (int i = 0; i < width; ++i) {
      const int x = row[i];
      const int folded = Fold(x, carryRow[i], row[stride + i]);
      // Every row is rewritten here, so the original has to be saved before the write or the next
      // row would fold against filtered samples.
      carryRow[i] = static_cast<uint8_t>(x);
      // The correction is applied at half strength: x = 7 between 10 and 20 folds to 13 and is
      // stored as 10.
      row[i] = static_cast<uint8_t>(Average(folded, x));
    }
  }
}

void NoiseGateRow(const uint8_t* source, uint8_t* gated, int length) {
  // The length is rounded down to a multiple of 8, so a length of 20 handles 16 samples.
  for (int i = 0; i < (length / 8) * 8; ++i) {
    // The mask is non-zero from a difference of 8 upwards; smaller changes keep the old value.
    if ((std::abs(source[i] - gated[i]) & 0xF8) != 0) gated[i] = source[i];
  }
}

void NoiseGate16(uint8_t* destination, const uint8_t* sourcePair) {
  for (int i = 0; i < 16; ++i) {
    // The old samples occupy the first 16 bytes of the pair and the new ones the next 16.
    const int old = sourcePair[i], fresh = sourcePair[16 + i];
    destination[i] = static_cast<uint8_t>((std::abs(fresh - old) & 0xF8) ? fresh : old);
  }
}

void FillRows(uint8_t* destination, int width, int rows, int pitch, uint32_t value) {
  uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  for (int r = 0; r < rows; ++r) {
    // The four bytes repeat in their memory order, and the pattern restarts at column 0 of each
    // row.
    for (int i = 0; i < width; ++i) destination[r * pitch + i] = bytes[i % 4];
  }
}

int BlendTowardsReference(int y, int r, int threshold, int limit, int gain) {
  const int excess = std::max(std::abs(r - y) - (threshold & 0xFF), 0);
  // The pull weakens as the difference grows past the threshold and vanishes once the excess
  // reaches the limit, so strongly differing samples stay unchanged.
  const int g = std::max((limit & 0xFF) - excess, 0);
  const int k = (g * (gain & 0xFFFF)) >> 8;
  const int m = k * (r - y);
  const int magnitude = std::abs(m);
  // Close to a division by 255, done on the magnitude so both signs round towards zero. With y =
  // 100, r = 110, threshold 4, limit 20 and gain 4096, g = 14, k = 224, m = 2240 and delta = 8,
  // giving 108.
  const int delta = (magnitude + (magnitude >> 8)) >> 8;
  // A large gain can push k above 256 and overshoot the reference, hence the clamp.
  return std::clamp(y + (m < 0 ? -delta : delta), 0, 255);
}

void ImpulseFilter(int step, uint8_t* firstRow, int width, int rows, int distance, int stride,
                   int strength, const BoundedBlend& blend, int unit) {
  const bool bounded = blend.reference != nullptr;
  const int s = bounded ? std::clamp(strength, 0, 127) : (strength & 0xFF);
  std::vector<uint8_t> unfiltered(static_cast<size_t>(width));
  std::vector<int> spatial(static_cast<size_t>(width));
  for (int r = 0; r < rows; ++r) {
    uint8_t* row = firstRow + r * stride;
    // The row is overwritten as it is filtered, so the horizontal neighbours come from this copy.
    std::memcpy(unfiltered.data(), row, unfiltered.size());
    for (int x = 0; x < width; ++x) {
      const int c = unfiltered[x];
      int left;
      if (x < step) {
        left = c;
      } else if (x % unit < step) {
        left = spatial[x - step];  // the previous unit's result
      } else {
        left = unfiltered[x - step];
      }
      const int right = x + step < width ? unfiltered[x + step] : c;
      const int vertical = Average(row[x - distance], row[x + distance]);
      // The row above has already been rewritten when r > 0, blending included, while the row
      // below is still original. Both must be readable around the picture.
      const int adjacent = Average(row[x - stride], row[x + stride]);
      const int horizontal = Average(left, right);
      const int lo = std::min({vertical, adjacent, horizontal});
      const int hi = std::max({vertical, adjacent, horizontal});
      const int target = std::clamp(c, lo, hi);
      const int d = std::abs(target - c);
      // Corrections up to s apply in full, then taper to nothing at 2 * s. With s = 10, d = 6
      // gives 6, d = 14 gives 6 and d = 25 gives 0.
      const int f = d <= s ? d : d < 2 * s ? 2 * s - d : 0;
      spatial[x] = target > c ? c + f : c - f;
      row[x] = static_cast<uint8_t>(spatial[x]);
    }
    if (bounded) {
      const uint8_t* reference = blend.reference + r * stride;
      for (int x = 0; x < width; ++x) {
        row[x] = static_cast<uint8_t>(BlendTowardsReference(
            spatial[x], reference[x], blend.threshold, blend.limit, blend.gain));
      }
    }
  }
}

void BlendWeighted(uint8_t* picture, const uint8_t* overlay, const uint8_t* alpha, int strength,
                   int width, int rows, int overlayPitch, int picturePitch) {
  for (int r = 0; r < rows; ++r) {
    for (int i = 0; i < width; ++i) {
      uint8_t& a = picture[r * picturePitch + i];
      const int b = overlay[r * overlayPitch + i];
      // The overlay never fully replaces the picture: strength 255 gives w = alpha, at most 255 of
      // 256. Strength 0 gives w = 0.
      const int w = (alpha[r * overlayPitch + i] * (strength + 1)) >> 8;
      a = static_cast<uint8_t>(((256 - w) * a + w * b) >> 8);
    }
  }
}

namespace {

class ReferencePreprocCore : public CPreprocCore {
 public:
  const uint8_t* CopyPlane(int rows, int width, int sourceSkip, int destinationSkip,
                           const uint8_t* source, uint8_t* destination) override {
    // The namespace must be spelled out, because the member hides the free function of the same
    // name and would call itself.
    return model::CopyPlane(rows, width, sourceSkip, destinationSkip, source, destination);
  }
  void InterleaveUV(int rows, int width, int sourceSkip, int destinationSkip, const uint8_t* first,
                    const uint8_t* second, uint8_t* destination) override {
    model::InterleaveUV(rows, width, sourceSkip, destinationSkip, first, second, destination);
  }
  void FilterCombRows(uint8_t* firstRow, int width, int stride, int rows) override {
    model::FilterCombRows(firstRow, width, stride, rows);
  }
  void FilterCombBlock16(uint8_t* carryRow, uint8_t* macroblock, int rowPairs) override {
    // A macroblock is treated as a packed band 16 samples wide.
    model::FilterCombRowsTwoSource(carryRow, macroblock, 16, rowPairs);
  }
  void NoiseGateRow(const uint8_t* source, uint8_t* gated, int length) override {
    model::NoiseGateRow(source, gated, length);
  }
  void NoiseGate16(uint8_t* destination, const uint8_t* sourcePair) override {
    model::NoiseGate16(destination, sourcePair);
  }
  void FilterCombRowsTwoSource(uint8_t* carryRow, uint8_t* band, int width, int rowPairs) override {
    model::FilterCombRowsTwoSource(carryRow, band, width, rowPairs);
  }
  void FilterCombRowsWithTop(uint8_t* firstRow, int width, int stride, int rows,
                             uint8_t* carryRow) override {
    model::FilterCombRowsWithTop(firstRow, width, stride, rows, carryRow);
  }
#define ORX_MODEL_CONVERT(Name, uyvy, mode)                                                       \
  const uint8_t* Name(int rows, int width, int sourceSkip, int lumaSkip, int chromaSkip,          \
                      const uint8_t* source, uint8_t* luma, uint8_t* chroma) override {           \
    return ConvertPacked(uyvy, mode, rows, width, sourceSkip, lumaSkip, chromaSkip, source, luma, \
                         chroma);                                                                 \
  }
  const uint8_t* ConvertUYVYMode0(int rows, int width, int sourceSkip, int lumaSkip,
                                  const uint8_t* source, uint8_t* luma) override {
    // With no chroma output in this signature, the plane is null and its skip 0.
    return ConvertPacked(true, 0, rows, width, sourceSkip, lumaSkip, 0, source, luma, nullptr);
  }
  const uint8_t* ConvertYUY2Mode0(int rows, int width, int sourceSkip, int lumaSkip,
                                  const uint8_t* source, uint8_t* luma) override {
    return ConvertPacked(false, 0, rows, width, sourceSkip, lumaSkip, 0, source, luma, nullptr);
  }
  ORX_MODEL_CONVERT(ConvertUYVYMode1, true, 1)
  ORX_MODEL_CONVERT(ConvertUYVYMode2, true, 2)
  ORX_MODEL_CONVERT(ConvertUYVYMode3, true, 3)
  ORX_MODEL_CONVERT(ConvertUYVYMode4, true, 4)
  ORX_MODEL_CONVERT(ConvertYUY2Mode1, false, 1)
  ORX_MODEL_CONVERT(ConvertYUY2Mode2, false, 2)
  ORX_MODEL_CONVERT(ConvertYUY2Mode3, false, 3)
  ORX_MODEL_CONVERT(ConvertYUY2Mode4, false, 4)
#undef ORX_MODEL_CONVERT
};

}  // namespace

std::unique_ptr<CPreprocCore> MakeReferencePreprocCore() {
  return std::make_unique<ReferencePreprocCore>();
}

const uint8_t* ConvertPackedOneRowsChroma(bool uyvy, int mode, int rows, int width,
                                          int sourceSkip, int lumaSkip, int chromaSkip,
                                          const uint8_t* source, uint8_t* luma, uint8_t* chroma) {
  const int lumaByte = uyvy ? 1 : 0;
  const int sourceStride = 2 * width + sourceSkip;
  for (int pair = 0; pair < rows / 2; ++pair) {
    for (int k = 0; k < 2; ++k) {
      const uint8_t* row = source + (2 * pair + k) * sourceStride;
      uint8_t* lumaRow = luma + (2 * pair + k) * (width + lumaSkip);
      for (int i = 0; i < width; ++i) lumaRow[i] = row[2 * i + lumaByte];
    }
    // Chroma comes from a single row of each pair without averaging: the lower one in mode 4, the
    // upper one otherwise.
    const uint8_t* chromaSource = source + (2 * pair + (mode == 4 ? 1 : 0)) * sourceStride;
    uint8_t* chromaRow = chroma + pair * (width + chromaSkip);
    for (int i = 0; i < width; ++i) chromaRow[i] = chromaSource[2 * i + 1 - lumaByte];
  }
  return source + rows * sourceStride;
}

namespace {

// Below lo the sample becomes lo + min(lo - x, lowerCap), above hi hi - min(x - hi, upperCap).
int FoldCapped(int x, int above, int below, bool halves) {
  const int lo = std::min(above, below), hi = std::max(above, below);
  // Halving each bound first can raise the cap by one: 11 and 20 give 10 - 5 = 5, against 9 >> 1 =
  // 4. A sample of 3 then becomes 16 instead of 15.
  const int cap = halves ? (hi >> 1) - (lo >> 1) : (hi - lo) >> 1;
  if (x < lo) return lo + std::min(lo - x, cap);
  if (x > hi) return hi - std::min(x - hi, cap);
  return x;
}

}  // namespace

void FilterCombRowsMmx(uint8_t* firstRow, int width, int stride, int rows) {
  for (int k = 0; k < rows / 2; ++k) {
    uint8_t* middle = firstRow + (2 * k + 1) * stride;
    for (int i = 0; i < width; ++i) {
      middle[i] = static_cast<uint8_t>(
          FoldCapped(middle[i], middle[i - stride], middle[i + stride], false));
    }
  }
}

void FilterCombRowsTwoSourceMmx(uint8_t* carryRow, uint8_t* band, int width, int rowPairs) {
  for (int k = 0; k < rowPairs; ++k) {
    uint8_t* row = band + 2 * k * width;
    const uint8_t* above = k == 0 ? carryRow : row - width;
    for (int i = 0; i < width; ++i) {
      row[i] = static_cast<uint8_t>(FoldCapped(row[i], above[i], row[width + i], true));
    }
  }
  // Saved after the loop, since the first pair still needs the previous band's row.
  std::memcpy(carryRow, band + (2 * rowPairs - 1) * width, static_cast<size_t>(width));
}

}  // namespace orx::dsp::model
