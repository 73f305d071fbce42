// CPreprocessor: set-up, the whole-picture road (ProcessPicture) and the row road
// (ProcessQueuedPicture), with the noise filter, comb repair, border padding and the macroblock
// analysis they share.
#include "venc/core/preprocessor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "venc/common/frame_store.h"
#include "venc/dsp/core_factories.h"
#include "venc/mbenc/vc1_display_extension.h"
#include "venc/me/motion_estimator.h"

namespace orx::venc {
namespace {

// The tallest band ConvertBand gets is 20 picture lines, 16 plus 4 of look-ahead. With
// verticalMode 2 that is 40 source lines, exactly the height of one store, so a longer look-ahead
// needs a larger value here.
constexpr int kLineStoreRows = 40;
// Bytes of the row-buffer block per column of the conversion width: two stores of 40 lines and
// two filter lines.
constexpr int kBlockBytesPerColumn = 2 * kLineStoreRows + 2;
constexpr uint32_t kChromaBlack = 0x80808080u;

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int RoundToInt(double v) { return static_cast<int>(std::lround(v)); }

// The fifteen motion statistics words, from the intra cost sum to the forward distance.
void CopyMotionStatistics(CPicture* to, const CPicture* from) {
  to->intraCostSum = from->intraCostSum;
  to->interCostSum = from->interCostSum;
  to->intraActivitySum = from->intraActivitySum;
  to->intraMbCount = from->intraMbCount;
  to->minDeviationSum = from->minDeviationSum;
  to->fieldMbCount = from->fieldMbCount;
  to->fieldActivitySum = from->fieldActivitySum;
  to->minRowDeviationSum = from->minRowDeviationSum;
  to->minRowCostTotal = from->minRowCostTotal;
  to->sceneChange = from->sceneChange;
  to->maxForwardX = from->maxForwardX;
  to->maxForwardY = from->maxForwardY;
  to->maxBackwardX = from->maxBackwardX;
  to->maxBackwardY = from->maxBackwardY;
  to->forwardDistance = from->forwardDistance;
}

// A repeated macroblock: the linked picture's measures, its flags reduced to the field bit (kept
// only in a picture that is not progressive) and the intra bit.
void CopyMacroblockMeasures(MBInfo* to, const MBInfo& from, bool progressive) {
  to->intraActivity = from.intraActivity;
  // The inter cost restarts at the linked picture's intra activity, not at its inter cost, so the
  // copy looks like a freshly analysed macroblock without motion results.
  to->interCost = from.intraActivity;
  to->minBlockDeviation = from.minBlockDeviation;
  to->flags = (progressive ? 0u : (from.flags & MBINFO_FIELD)) | MBINFO_INTRA;
}

void ClearMacroblock(MBInfo* mb) {
  *mb = MBInfo{};
  mb->flags = MBINFO_INTRA;
}

// The row sums of one macroblock row into the picture: intra cost and smallest-deviation sums,
// and the smallest row totals (0 counts as unset).
void AddRowSums(CPicture* picture, int activity, int deviation, bool keepMinimum) {
  picture->intraCostSum += activity;
  picture->minDeviationSum += deviation;
  // A row that touches a border still counts in the sums, but its black lines would make its
  // totals too small to stand for the picture, so it may not set the minimums.
  if (!keepMinimum) return;
  if (picture->minRowCostTotal == 0 || activity < picture->minRowCostTotal) picture->minRowCostTotal = activity;
  if (picture->minRowDeviationSum == 0 || deviation < picture->minRowDeviationSum) {
    picture->minRowDeviationSum = deviation;
  }
}

}  // namespace

// Can be called again, since it frees the earlier block and core first. The settings and the
// estimator are kept as pointers and must outlive their use here. When one of the two allocations
// fails the result is false, and the other stays held until Finish or the next Init.
bool CPreprocessor::Init(const EncoderSettings* settings, CMotionEstimator* estimator) {
  Free();
  settings_ = settings;
  estimator_ = estimator;
  // With horizontal halving the source is converted at twice the coded width before it is
  // resampled, so the stores need lines of that length.
  lineWidth_ = settings->codedWidth * (settings->horizontalHalving != 0 ? 2 : 1);
  const size_t line = static_cast<size_t>(lineWidth_);
  // aligned_alloc wants a size that is a multiple of the alignment, and the lower limit of 1
  // avoids a request for zero bytes. A width of 720 needs 720 * 82 = 59040 bytes, rounded up to
  // 59072.
  const size_t bytes = (std::max<size_t>(line * kBlockBytesPerColumn, 1) + 63) & ~size_t{63};
  block_ = static_cast<uint8_t*>(std::aligned_alloc(64, bytes));
  if (block_ != nullptr) {
    std::memset(block_, 0, bytes);
    lumaLines_ = block_;
    chromaLines_ = lumaLines_ + line * kLineStoreRows;
    lumaFilterLine_ = chromaLines_ + line * kLineStoreRows;
    chromaFilterLine_ = lumaFilterLine_ + line;
  }
  // At exactly 100 the level term in PlanNoiseFilter is zero, so the filter starts at its lower
  // bound until UpdateNoiseEstimate has moved the level.
  noiseLevel_ = 100.0;
  measuredNoise_ = 4.0;
  lastNoise_ = 4.0;
  measurementPicture_ = 0;
  // -1 means that no earlier source is known, so the next picture is filtered without a temporal
  // reference.
  previousSource_ = -1;
  // The pointer is reset on failure because Free deletes whatever it holds.
  if (!CreateCore(&core_)) core_ = nullptr;
  return block_ != nullptr && core_ != nullptr;
}

bool CPreprocessor::CreateCore(dsp::CPreprocCore** core) { return dsp::CreatePreprocCore(core); }

bool CPreprocessor::Finish() {
  Free();
  return true;
}

// Every pointer is cleared after its release, so a second call does nothing. The line pointers
// point into block_ and are not freed on their own.
void CPreprocessor::Free() {
  std::free(block_);
  block_ = lumaLines_ = chromaLines_ = lumaFilterLine_ = chromaFilterLine_ = nullptr;
  delete core_;
  core_ = nullptr;
}

// Gives the half-open range of macroblock rows to process. Without the window flag it is the whole
// picture; with it, the low byte of flags_ is the first row and the top byte the row count, both
// cut at mbRows. With 68 rows, a first row of 60 and a count of 20 give rows 60 to 67.
void CPreprocessor::RowWindow(int* first, int* end) const {
  *first = 0;
  *end = settings_->mbRows;
  if ((flags_ & PREPROC_ROW_WINDOW) == 0) return;
  *first = std::min(static_cast<int>(flags_ & 0xFF), settings_->mbRows);
  *end = std::min(*first + static_cast<int>(flags_ >> 24), settings_->mbRows);
}

// True when none of the row's 16 lines shows picture content. With borderY 20 and a coded height
// of 480, rows 0 and 29 qualify, while rows 1 and 28 are cut by the border edge and do not.
bool CPreprocessor::RowWhollyInBorder(int row) const {
  const EncoderSettings& s = *settings_;
  return 16 * (row + 1) <= s.borderY || 16 * row >= s.codedHeight - s.borderY;
}

bool CPreprocessor::RowInsideBorders(int row) const {
  const EncoderSettings& s = *settings_;
  return 16 * row >= s.borderY && 16 * (row + 1) <= s.codedHeight - s.borderY;
}

// Derives the filter parameters of one picture from the running noise estimates, which
// UpdateNoiseEstimate changes after each filtered picture. It must therefore run before that
// update. Modes other than 1 and 2 return the default filter.
CPreprocessor::NoiseFilter CPreprocessor::PlanNoiseFilter(const CPicture* picture) const {
  const EncoderSettings& s = *settings_;
  NoiseFilter f;
  if (s.noiseFilterMode != 1 && s.noiseFilterMode != 2) return f;
  f.mode = s.noiseFilterMode;
  const int base = std::clamp(RoundToInt(1.25 * s.pelRateToBits), 2, 127);
  const double level = s.noiseFilterLevel;
  int strength = RoundToInt((noiseLevel_ - 100.0) * (0.001 * level + 0.0075));
  int t = 0;
  if (f.mode == 2) {
    const int d = picture->displayNumber;
    // Mode 2 measures the noise on picture 0 and then whenever the display number is more than 10
    // past the last measured picture: after picture 0, picture 11 is the next.
    f.measure = d == 0 || d > measurementPicture_ + 10;
    // Picture 0 leaves t at 0, which keeps the bounded filter off and the strength free of the
    // start value of measuredNoise_.
    if (d != 0) {
      strength = std::max(strength, RoundToInt((0.0025 * level + 0.125) * measuredNoise_));
      t = std::clamp(RoundToInt((0.01 * level + 0.25) * measuredNoise_), 0, 127);
    }
  }
  f.strength = std::min(std::max(strength, base), 127);
  if (f.mode == 2) {
    // Worked example: level 100 and a measured noise of 4 give t = 5, hence threshold 0, limit 7,
    // gain 517 * 64 / 7 = 4726, chroma limit 6 and chroma gain 1029 * 32 / 6 = 5488. The gains
    // fall as the limits grow, and their numerators are capped at 49152.
    const int a = std::min((t + 7) >> 4, 15);
    const int b = std::min((t >> 1) + 5, 127 - a);
    const int d = std::min((t >> 2) + 5, 127 - ((a + 1) >> 1));
    f.threshold = a;
    f.limit = b;
    f.gain = b > 0 ? std::min((t + 512) * 64, 49152) / b : 0;
    f.chromaLimit = d;
    f.chromaGain = d > 0 ? std::min((t + 1024) * 32, 49152) / d : 0;
    f.bounded = t >= 1;
  }
  return f;
}

// Here firstRow and rows count picture lines, not macroblock rows. firstRow must be even, because
// the chroma plane has half as many lines and its start is firstRow / 2.
void CPreprocessor::ConvertBand(const InputConversion& in, CPicture* picture, int firstRow, int rows, bool resample,
                                bool continuation) {
  const EncoderSettings& s = *settings_;
  uint8_t* luma = picture->srcLuma + static_cast<ptrdiff_t>(firstRow) * s.stride;
  uint8_t* chroma = picture->srcChroma + static_cast<ptrdiff_t>(firstRow / 2) * s.stride;
  if (!resample) {
    ConvertRow(in, luma, chroma, 0, firstRow, s.codedWidth, rows, s.stride);
    return;
  }
  const int vs = in.verticalMode == 2 ? 2 : 1;
  // The source is first converted at its own size into the line stores, then reduced into the
  // picture. With verticalMode 2 each picture line takes two source lines, so both the start and
  // the count are doubled.
  ConvertRow(in, lumaLines_, chromaLines_, 0, firstRow * vs, lineWidth_, rows * vs, lineWidth_);
  ResampleRows(in, luma, chroma, s.stride, s.codedWidth, rows, continuation, 0);
}

// Filters one macroblock row in place, within the region the settings choose: 1 left half, 2 right
// half, 3 upper half, 4 lower half, any other value the full width. A previous picture is used
// only when the plan is bounded and its planes are given; otherwise the purely spatial filter
// runs.
void CPreprocessor::FilterNoise(CPicture* picture, int row, const NoiseFilter& f, const uint8_t* previousLuma,
                                const uint8_t* previousChroma) {
  const EncoderSettings& s = *settings_;
  // The split lies on a macroblock edge: a width of 720 gives 352, not 360, so the right region is
  // the wider one.
  const int half = (s.codedWidth / 2) & ~15;
  int x0 = 0;
  int x1 = s.codedWidth;
  if (s.noiseFilterRegion == 1) x1 = half;
  if (s.noiseFilterRegion == 2) x0 = half;
  if (s.noiseFilterRegion == 3 && row >= s.mbRows / 2) return;
  if (s.noiseFilterRegion == 4 && row < s.mbRows / 2) return;
  const int width = x1 - x0;
  if (width < 32) return;
  // Field-wise on an interlaced picture: the vertical neighbours of the same field. Rows whose
  // neighbours lie outside the picture are left alone (the frame buffers have no rows there).
  const int reach = picture->framePredFrameDct != 0 ? 1 : 2;
  const int stride = s.stride;
  auto filterRows = [&](uint8_t* plane, const uint8_t* previous, int first, int count, int planeRows, bool chroma) {
    const int y0 = std::max(first, reach);
    const int y1 = std::min(first + count, planeRows - reach);
    if (y1 <= y0) return;
    uint8_t* start = plane + static_cast<ptrdiff_t>(y0) * stride + x0;
    const ptrdiff_t offset = start - plane;
    if (chroma) {
      if (f.bounded && previous != nullptr) {
        // The chroma threshold is half the luma one, rounded up, the same value PlanNoiseFilter
        // allowed for when it capped the chroma limit.
        core_->MedianFilterStep2Alt(start, previous + offset, width, y1 - y0, reach * stride, stride, f.strength,
                                    (f.threshold + 1) >> 1, f.chromaLimit, f.chromaGain);
      } else {
        core_->MedianFilterStep2(start, width, y1 - y0, reach * stride, stride, f.strength);
      }
    } else if (f.bounded && previous != nullptr) {
      core_->MedianFilterBounded(start, previous + offset, width, y1 - y0, reach * stride, stride, f.strength,
                                 f.threshold, f.limit, f.gain);
    } else {
      core_->MedianFilter(start, width, y1 - y0, reach * stride, stride, f.strength);
    }
  };
  filterRows(picture->srcLuma, previousLuma, 16 * row, 16, s.codedHeight, false);
  filterRows(picture->srcChroma, previousChroma, 8 * row, 8, s.codedHeight / 2, true);
}

// Repairs one band of both planes in place. Bands have to run from top to bottom, because orders 2
// and 3 start a later band at the last row of the band before it, and order 3 also passes an
// unfiltered row on in the carry line.
void CPreprocessor::RepairCombs(CPicture* picture, int row, int combOrder) {
  const EncoderSettings& s = *settings_;
  const int stride = s.stride;
  const int width = s.codedWidth;
  const bool firstBand = row == 0;
  const bool lastBand = row == s.mbRows - 1;
  for (int plane = 0; plane < 2; ++plane) {
    uint8_t* base = plane == 0 ? picture->srcLuma : picture->srcChroma;
    uint8_t* carry = plane == 0 ? lumaFilterLine_ : chromaFilterLine_;
    const int band = plane == 0 ? 16 : 8;
    uint8_t* bandStart = base + static_cast<ptrdiff_t>(band * row) * stride;
    switch (combOrder) {
      case 3:
        // Every row softened with its neighbours, the carry holding the unfiltered row above.
        if (firstBand) {
          // Row 0 has no row above it, so the carry starts as a copy of row 0 itself.
          std::memcpy(carry, base, static_cast<size_t>(width));
          core_->FilterCombRowsWithTop(base, width, stride, band - 1, carry);
        } else {
          core_->FilterCombRowsWithTop(bandStart - stride, width, stride, lastBand ? band - 1 : band, carry);
        }
        break;
      case 2:
        // The first field folded between the rows of the second.
        if (firstBand) {
          // Row 0 has a neighbour on one side only, so it is handled with row 1 alone. Order 1 has
          // the same case at the bottom, where the last row is handled with the one before it.
          core_->NoiseGateRow(base + stride, base, width);
          core_->FilterCombRows(base + stride, width, stride, band - 2);
        } else {
          core_->FilterCombRows(bandStart - stride, width, stride, band);
        }
        break;
      case 1:
        // The second field folded between the rows of the first.
        if (lastBand) {
          core_->FilterCombRows(bandStart, width, stride, band - 2);
          uint8_t* last = bandStart + static_cast<ptrdiff_t>(band - 1) * stride;
          core_->NoiseGateRow(last - stride, last, width);
        } else {
          core_->FilterCombRows(bandStart, width, stride, band);
        }
        break;
      default:
        break;
    }
  }
}

void CPreprocessor::ExtendPastDecodedSize(CPicture* picture, int row) {
  const EncoderSettings& s = *settings_;
  // Only a VC-1 stream with both of these profile bits set is extended; for everything else the
  // samples stay as converted.
  if (s.codec != CODEC_VC1 || (s.profileLevel & 0x30) != 0x30) return;
  // An advanced profile decoder predicts from the width and height of the sequence header (for
  // interlaced pictures a height of whole macroblock pairs, or of whole chroma line pairs): its
  // references repeat the last column and line beyond them, inside the last partial macroblocks
  // too. Black source samples there never matched that prediction, so every edge macroblock of a
  // P or B picture paid for unseen samples or was coded intra. The lines between the picture's
  // own height and the header's are coded and shown but not the picture's: they repeat its
  // last line (of their field) as well.
  const int width = std::min(Vc1HeaderSizeOf(s).width, s.codedWidth);
  // Rounded up to an even height so that the chroma plane, with half the lines, ends on a whole
  // line: 1077 becomes 1078.
  const int height = std::min((s.height + 1) & ~1, s.codedHeight);
  const int stride = s.stride;
  uint8_t* luma = picture->srcLuma + static_cast<ptrdiff_t>(16 * row) * stride;
  uint8_t* chroma = picture->srcChroma + static_cast<ptrdiff_t>(8 * row) * stride;
  if (width < s.codedWidth) {
    for (int y = 0; y < 16; ++y) {
      uint8_t* line = luma + static_cast<ptrdiff_t>(y) * stride;
      std::memset(line + width, line[width - 1], static_cast<size_t>(s.codedWidth - width));
    }
    // Chroma samples lie in Cb/Cr pairs: the last pair repeats.
    const int last = 2 * (width / 2) - 2;
    for (int y = 0; y < 8; ++y) {
      uint8_t* line = chroma + static_cast<ptrdiff_t>(y) * stride;
      // With a width of 718 the last visible pair is at bytes 716 and 717, and the copies start at
      // 718. Copying single bytes instead of pairs would mix Cb with Cr.
      for (int x = last + 2; x < s.codedWidth; x += 2) {
        line[x] = line[last];
        line[x + 1] = line[last + 1];
      }
    }
  }
  // Lines below the picture are filled once, on the last row. The columns were extended above, so
  // the copied lines are already complete over the coded width.
  if (row != s.mbRows - 1 || height >= s.codedHeight) return;
  // An interlaced frame repeats the last line of each field: the last visible line of the same
  // parity (the chroma plane may hold an odd count of visible lines).
  const bool fields = s.progressiveSequence == 0 && picture->progressiveFrame == 0;
  const auto extend = [&](uint8_t* plane, int visibleRows, int rows) {
    const int last = visibleRows - 1;
    for (int y = visibleRows; y < rows; ++y) {
      const int from = fields && ((y - last) & 1) != 0 ? last - 1 : last;
      std::memcpy(plane + static_cast<ptrdiff_t>(y) * stride, plane + static_cast<ptrdiff_t>(from) * stride,
                  static_cast<size_t>(s.codedWidth));
    }
  };
  extend(picture->srcLuma, height, s.codedHeight);
  extend(picture->srcChroma, height / 2, s.codedHeight / 2);
}

// Repeats the picture's edges into the margins around the planes. The row's samples must be final
// by now, as later changes at an edge would not reach the margin. Without a padding core or
// margins it does nothing.
void CPreprocessor::PadRow(CPicture* picture, int row) {
  const EncoderSettings& s = *settings_;
  if (paddingCore_ == nullptr || (s.padX <= 0 && s.padY <= 0)) return;
  const int stride = s.stride;
  uint8_t* luma = picture->srcLuma + static_cast<ptrdiff_t>(16 * row) * stride;
  uint8_t* chroma = picture->srcChroma + static_cast<ptrdiff_t>(8 * row) * stride;
  if (s.padX > 0) {
    paddingCore_->PadBordersHorizontal(luma, s.codedWidth, stride, 16);
    paddingCore_->PadChromaBordersHorizontal(chroma, s.codedWidth, stride, 8);
  }
  if (s.padY <= 0) return;
  // The vertical pass copies lines that include the left and right margins, which also fills the
  // corners. This is why the horizontal pass comes first.
  const int length = s.codedWidth + 2 * s.padX;
  auto padPlane = [&](uint8_t* plane, int rows, int padRows) {
    uint8_t* top = plane - s.padX;
    uint8_t* last = top + static_cast<ptrdiff_t>(rows - 1) * stride;
    if (row == 0) paddingCore_->PadBordersVertical(top - static_cast<ptrdiff_t>(padRows) * stride, top, length,
                                                   padRows, stride - length);
    if (row == s.mbRows - 1) paddingCore_->PadBordersVertical(last + stride, last, length, padRows, stride - length);
  };
  padPlane(picture->srcLuma, s.codedHeight, s.padY);
  padPlane(picture->srcChroma, s.codedHeight / 2, s.padY / 2);
}

// Measures one macroblock as frame or field and adds field results straight to the picture. The
// pitch is a parameter because the queued road passes a block-ordered buffer with a pitch of 16,
// the other road the picture plane.
void CPreprocessor::AnalyseMpegMacroblock(MBInfo* mb, const uint8_t* luma, int stride, bool progressive,
                                          CPicture* picture) {
  *mb = MBInfo{};
  int smallest = 0;
  if (!progressive && core_->FieldFrameDifference(luma, stride) >= 8) {
    mb->flags = MBINFO_INTRA | MBINFO_FIELD;
    // The second block row starts one line down and the pitch is doubled, so each half holds the 8
    // lines of one field. In the frame case below it starts 8 lines down instead.
    mb->intraActivity = core_->BlockDeviation(luma, luma + stride, 2 * stride, &smallest, nullptr);
    picture->fieldActivitySum += mb->intraActivity;
    picture->fieldMbCount += 1;
  } else {
    mb->flags = MBINFO_INTRA;
    mb->intraActivity = core_->BlockDeviation(luma, luma + 8 * stride, stride, &smallest, nullptr);
  }
  mb->minBlockDeviation = smallest;
}

// Measures two macroblock rows together, since the frame or field choice is made once for each
// vertical pair. Both rows must be converted and filtered before the call, because a field
// macroblock takes its lines from both.
void CPreprocessor::AnalyseH264Pair(CPicture* picture, int upperRow, RowSums* upperSums, RowSums* lowerSums) {
  const EncoderSettings& s = *settings_;
  const int stride = s.stride;
  for (int col = 0; col < s.mbCols; ++col) {
    MBInfo* upper = picture->mbInfo + static_cast<size_t>(upperRow) * s.mbCols + col;
    MBInfo* lower = upper + s.mbCols;
    const uint8_t* top = picture->srcLuma + static_cast<ptrdiff_t>(16 * upperRow) * stride + 16 * col;
    const uint8_t* bottom = top + static_cast<ptrdiff_t>(16) * stride;
    *upper = MBInfo{};
    *lower = MBInfo{};
    int smallestUpper = 0;
    int smallestLower = 0;
    // The two differences are judged by their sum: 10 and 4 give 14 and stay a frame pair,
    // although 10 alone would exceed half the limit.
    if (core_->FieldFrameDifference(top, stride) + core_->FieldFrameDifference(bottom, stride) < 16) {
      upper->flags = MBINFO_PART_16X16 | MBINFO_INTRA;
      lower->flags = MBINFO_INTRA;
      upper->intraActivity = core_->SubBlockMeans4x4(top, stride, &smallestUpper, nullptr);
      lower->intraActivity = core_->SubBlockMeans4x4(bottom, stride, &smallestLower, nullptr);
    } else {
      // A field pair: the upper macroblock takes the first field's 16 lines, the lower the second's.
      upper->flags = MBINFO_PART_16X16 | MBINFO_INTRA | MBINFO_FIELD;
      lower->flags = MBINFO_INTRA | MBINFO_FIELD;
      upper->intraActivity = core_->SubBlockMeans4x4(top, 2 * stride, &smallestUpper, nullptr);
      lower->intraActivity = core_->SubBlockMeans4x4(top + stride, 2 * stride, &smallestLower, nullptr);
      picture->fieldMbCount += 2;
      picture->fieldActivitySum += upper->intraActivity + lower->intraActivity;
    }
    upper->minBlockDeviation = smallestUpper;
    lower->minBlockDeviation = smallestLower;
    upperSums->activity += upper->intraActivity;
    upperSums->deviation += smallestUpper;
    lowerSums->activity += lower->intraActivity;
    lowerSums->deviation += smallestLower;
  }
}

void CPreprocessor::AnalyseRow(CPicture* picture, int row, RowSums* sums) {
  const EncoderSettings& s = *settings_;
  const int stride = s.stride;
  MBInfo* first = picture->mbInfo + static_cast<size_t>(row) * s.mbCols;
  // Border rows add nothing to the sums, but their MBInfo is still reset so that no measures of an
  // earlier picture remain.
  if (RowWhollyInBorder(row)) {
    for (int col = 0; col < s.mbCols; ++col) ClearMacroblock(first + col);
    return;
  }
  const bool progressive = picture->framePredFrameDct != 0;
  const uint8_t* luma = picture->srcLuma + static_cast<ptrdiff_t>(16 * row) * stride;
  for (int col = 0; col < s.mbCols; ++col) {
    MBInfo* mb = first + col;
    if (s.codec == CODEC_H264) {
      *mb = MBInfo{};
      int smallest = 0;
      mb->flags = MBINFO_PART_16X16 | MBINFO_INTRA;
      mb->intraActivity = core_->SubBlockMeans4x4(luma + 16 * col, stride, &smallest, nullptr);
      mb->minBlockDeviation = smallest;
    } else {
      AnalyseMpegMacroblock(mb, luma + 16 * col, stride, progressive, picture);
    }
    sums->activity += mb->intraActivity;
    sums->deviation += mb->minBlockDeviation;
  }
}

void CPreprocessor::ApplyFewFieldRule(CPicture* picture) {
  const EncoderSettings& s = *settings_;
  if (s.codec != CODEC_MPEG1 && s.codec != CODEC_MPEG2 && s.codec != CODEC_KALDER) return;
  if (picture->framePredFrameDct != 0) return;
  const int macroblocks = s.mbCols * s.mbRows;
  const int limit = picture->pictureType == PICTURE_I ? macroblocks / 16 : macroblocks / 8;
  if (picture->fieldMbCount > limit) return;
  picture->framePredFrameDct = 1;
  for (int i = 0; i < macroblocks; ++i) {
    MBInfo& mb = picture->mbInfo[i];
    if ((mb.flags & MBINFO_FIELD) == 0) continue;
    mb.flags = MBINFO_INTRA;
    // The activity was measured on field lines, which understates the cost of coding the
    // macroblock as a frame, so it is raised to a floor: a smallest deviation of 90 gives at least
    // 3 * 400 = 1200.
    mb.intraActivity = std::max(mb.intraActivity, 3 * (mb.minBlockDeviation + 310));
  }
  picture->fieldMbCount = 0;
}

// The field bit is kept according to this picture's own frame flag, so that flag must be settled
// before the call. Without a linked picture only the flags are set and the other measures stay as
// they were.
void CPreprocessor::CopyLinkedMeasures(CPicture* picture, int firstRow, int rows) const {
  const EncoderSettings& s = *settings_;
  const CPicture* linked = picture->linkedPicture;
  const bool progressive = picture->framePredFrameDct != 0;
  for (int i = firstRow * s.mbCols; i < (firstRow + rows) * s.mbCols; ++i) {
    if (linked != nullptr) {
      CopyMacroblockMeasures(&picture->mbInfo[i], linked->mbInfo[i], progressive);
    } else {
      picture->mbInfo[i].flags = MBINFO_INTRA;
    }
  }
}

// Moves both noise estimates a tenth of the way towards the current picture, ready for the next
// PlanNoiseFilter.
void CPreprocessor::UpdateNoiseEstimate(const CPicture* picture, const NoiseFilter& f) {
  const EncoderSettings& s = *settings_;
  const int64_t deviation = picture->minDeviationSum;
  // borderY / 8 is the number of macroblock rows the upper and lower borders cover together: 16
  // lines each take away 2 rows.
  const int64_t area = static_cast<int64_t>(s.mbCols) * (s.mbRows - s.borderY / 8);
  if (area > 0) {
    // The filter has already lowered the deviation, so a share of strength / 512 is added back. A
    // sum of 135000 at strength 64 becomes 151875; over 1350 macroblocks that is 112.5 and moves
    // the level from 100 to 101.25.
    const double perMacroblock = static_cast<double>(((deviation * f.strength) >> 9) + deviation) / area;
    noiseLevel_ += 0.1 * (perMacroblock - noiseLevel_);
  }
  // When the two values differ tenfold or more, smoothing would lag for many pictures, so the
  // estimate jumps. From 4, a measure of 50 is taken at once, while a measure of 8 gives only 4.4.
  const bool apart = measuredNoise_ <= 0.1 * lastNoise_ || measuredNoise_ >= 10.0 * lastNoise_;
  if (picture->displayNumber == 0 || apart) {
    measuredNoise_ = lastNoise_;
  } else {
    measuredNoise_ += 0.1 * (lastNoise_ - measuredNoise_);
  }
}

void CPreprocessor::ProcessPicture(CPicture* picture) {
  const EncoderSettings& s = *settings_;
  InputConversion in;
  SetupInput(&in, picture, s.cropX, s.cropY);
  // Comb repair or vertical scaling removes the field structure, so the picture is treated as a
  // frame. This has to be set first, as the filters and the analysis below read the flag.
  if (in.combFieldOrder != 0 || in.verticalMode != 0) picture->framePredFrameDct = 1;
  const bool drive = (flags_ & PREPROC_NO_ESTIMATOR) == 0 && estimator_ != nullptr;
  if (drive) estimator_->BeginPicture(picture);

  const NoiseFilter filter = PlanNoiseFilter(picture);
  const CFrameStore* store = picture->store;
  FrameBufferPair previous{nullptr, nullptr};
  // A picture that reuses the previous source buffer would be compared with itself, so it gets no
  // temporal reference.
  if (previousSource_ >= 0 && previousSource_ != picture->sourceBufferIndex && store != nullptr) {
    previous = store->GetFrameBuffer(previousSource_);
  }
  if (previous.luma == nullptr) previousSource_ = -1;

  int first = 0;
  int end = 0;
  RowWindow(&first, &end);
  if (picture->repeatIndex != 0 && picture->linkedPicture != nullptr) {
    // A repeated picture shares its linked picture's source: its measures are copied.
    CopyLinkedMeasures(picture, 0, s.mbRows);
    CopyMotionStatistics(picture, picture->linkedPicture);
  } else {
    // The sums start from zero also when the estimator's picture start does not run.
    picture->intraCostSum = picture->minDeviationSum = picture->fieldMbCount = 0;
    picture->fieldActivitySum = picture->minRowDeviationSum = picture->minRowCostTotal = 0;
    noiseSum_ = 0;
    noiseCount_ = 0;
    const bool lookAhead = filter.mode != 0 || in.combFieldOrder != 0;
    const bool resample = in.horizontalHalving != 0 || in.verticalMode == 2;
    const bool interlaced = picture->framePredFrameDct == 0;
    const int noiseFirstRow = s.borderY < 20 ? 0 : (s.borderY - 4) / 16;
    const int noiseEndRow = s.mbRows - s.borderY / 16;
    // Skips at least one column on each side and keeps the measured area 9 or more samples clear
    // of the border: borderX 0 skips 1 column, borderX 8 skips 2.
    const int skip = (s.borderX + 24) / 16;
    int pendingRow = -1;  // an H.264 upper row waiting for its pair
    RowSums pendingSums;
    for (int row = first; row < end; ++row) {
      // The filters read a few rows below their band: with them, conversion runs four rows ahead.
      int bandStart = 16 * row;
      int bandEnd = 16 * (row + 1);
      if (lookAhead) {
        if (row != first) bandStart += 4;
        if (row != end - 1) bandEnd = std::min(bandEnd + 4, s.codedHeight);
      }
      ConvertBand(in, picture, bandStart, bandEnd - bandStart, resample, row != first);

      // The noise is measured on the converted samples before FilterNoise changes this row;
      // afterwards it would show the filter's result instead of the source.
      if (filter.measure && RowInsideBorders(row) && s.mbCols - 2 * skip >= 1) {
        const uint8_t* band = picture->srcLuma + static_cast<ptrdiff_t>(16 * row) * s.stride + 16 * skip;
        noiseSum_ += core_->NeighbourhoodStats(band, s.mbCols - 2 * skip, interlaced ? 2 * s.stride : s.stride);
        noiseCount_ += 1;
      }
      if (filter.mode != 0 && filter.strength > 0 && row >= noiseFirstRow && row < noiseEndRow) {
        FilterNoise(picture, row, filter, previous.luma, previous.chroma);
      }
      if (in.combFieldOrder != 0 && !RowWhollyInBorder(row)) RepairCombs(picture, row, in.combFieldOrder);
      // Drawn before the row is analysed, so that the macroblock measures include the overlay.
      if (picture->overlay != nullptr) {
        BlendOverlay(picture->srcLuma + static_cast<ptrdiff_t>(16 * row) * s.stride,
                     picture->srcChroma + static_cast<ptrdiff_t>(8 * row) * s.stride, 0, 16 * row, s.codedWidth, 16,
                     s.stride, *picture->overlay);
      }
      // The extension has to come before the padding, which repeats the edge samples that the
      // extension writes.
      ExtendPastDecodedSize(picture, row);
      PadRow(picture, row);

      // Macroblock analysis; H.264 pairs of an interlaced picture are measured on the odd row.
      const bool keep = RowInsideBorders(row);
      if (s.codec == CODEC_H264 && interlaced && !RowWhollyInBorder(row)) {
        // The upper row waits until the next pass has converted and filtered its partner. A last
        // row without a partner is not held back and is measured as frame macroblocks by
        // AnalyseRow.
        if (pendingRow < 0 && row + 1 < end) {
          pendingRow = row;
          pendingSums = RowSums{};
          continue;
        }
        if (pendingRow >= 0) {
          RowSums lower;
          AnalyseH264Pair(picture, pendingRow, &pendingSums, &lower);
          AddRowSums(picture, pendingSums.activity, pendingSums.deviation, RowInsideBorders(pendingRow));
          AddRowSums(picture, lower.activity, lower.deviation, keep);
          pendingRow = -1;
          continue;
        }
      }
      RowSums sums;
      AnalyseRow(picture, row, &sums);
      AddRowSums(picture, sums.activity, sums.deviation, keep);
    }
    // Until motion search has run, each macroblock counts as intra, so the inter sum equals the
    // intra sum and the intra count covers all macroblocks of the row window.
    picture->interCostSum = picture->intraCostSum;
    picture->intraActivitySum = picture->intraCostSum;
    picture->intraMbCount = s.mbCols * (end - first);
    ApplyFewFieldRule(picture);
    // Without a measured row the last noise value stays, which also avoids a division by zero.
    if (noiseCount_ > 0) {
      measurementPicture_ = picture->displayNumber;
      lastNoise_ = static_cast<double>(noiseSum_) / noiseCount_;
    }
  }

  if (drive) estimator_->ProcessPicture(picture);
  // Runs after the analysis because it needs the picture's final minDeviationSum, and with the
  // same plan that filtered the picture.
  if (filter.mode != 0) UpdateNoiseEstimate(picture, filter);
  previousSource_ = picture->sourceBufferIndex;
  if (drive) estimator_->EndPicture(picture);
}

// Converts, repairs and analyses macroblock by macroblock and hands each finished row to the
// estimator. The estimator must be set, as it is called without a test. The noise filter, the edge
// extension and the padding are not part of this road.
void CPreprocessor::ProcessQueuedPicture(CPicture* picture) {
  const EncoderSettings& s = *settings_;
  InputConversion in;
  SetupInput(&in, picture, s.cropX, s.cropY);
  if (picture->copyMode != COPY_NONE && picture->linkedPicture != nullptr) {
    CopyMotionStatistics(picture, picture->linkedPicture);
  }
  if (in.fieldOrder != 0 || in.verticalMode != 0) picture->framePredFrameDct = 1;
  estimator_->BeginPicture(picture);

  const int hs = in.horizontalHalving != 0 ? 2 : 1;
  const int vs = in.verticalMode == 2 ? 2 : 1;
  const bool resample = hs == 2 || vs == 2;
  const bool progressive = picture->framePredFrameDct != 0;
  // The block-ordered row buffer: the row's luma macroblocks (256 bytes each), then its chroma
  // macroblocks (128 bytes each).
  uint8_t* rowLuma = picture->srcLuma;
  // The buffer holds a single macroblock row, with chroma starting at byte 11520 for 45 columns.
  // Each pass of the loop overwrites it, so ProcessRow has to use a row's samples before the next
  // row starts.
  uint8_t* rowChroma = rowLuma + static_cast<size_t>(256) * s.mbCols;
  int first = 0;
  int end = 0;
  RowWindow(&first, &end);
  for (int row = first; row < end; ++row) {
    MBInfo* mbRow = picture->mbInfo + static_cast<size_t>(row) * s.mbCols;
    RowSums sums;
    bool analysed = false;
    if (picture->copyMode != COPY_NONE) {
      CopyLinkedMeasures(picture, row, 1);
    } else {
      for (int col = 0; col < s.mbCols; ++col) {
        uint8_t* luma = rowLuma + 256 * col;
        uint8_t* chroma = rowChroma + 128 * col;
        int outside;
        if (resample) {
          // Position and size are in source samples: with both halvings, column 3 reads 32 x 32
          // samples from x = 96, which ResampleRows reduces to one macroblock.
          outside = ConvertRow(in, lumaLines_, chromaLines_, 16 * col * hs, 16 * row * vs, 16 * hs, 16 * vs, 16 * hs);
          ResampleRows(in, luma, chroma, 16, 16, 16, row != first, 16 * col * hs);
        } else {
          outside = ConvertRow(in, luma, chroma, 16 * col, 16 * row, 16, 16, 16);
        }
        uint8_t* lumaCarry = lumaFilterLine_ + 16 * col;
        // A chroma macroblock is 8 Cb/Cr pairs wide, also 16 bytes, so both carry lines use the
        // same column offset.
        uint8_t* chromaCarry = chromaFilterLine_ + 16 * col;
        if (outside != 0) {
          ClearMacroblock(mbRow + col);
          // The macroblock below reads this column of the carry lines. They are set to black,
          // since otherwise it would be filtered against samples left from an earlier row or
          // picture.
          if (in.fieldOrder != 0) {
            core_->FillRows(lumaCarry, 16, 1, 16, 0);
            core_->FillRows(chromaCarry, 16, 1, 16, kChromaBlack);
          }
          continue;
        }
        if (in.fieldOrder != 0) {
          // The first row of the window has no row above it, so its carry is started from its own
          // samples before the comb filter reads it.
          if (row == first) {
            core_->NoiseGate16(lumaCarry, luma);
            core_->NoiseGate16(chromaCarry, chroma);
          }
          core_->FilterCombBlock16(lumaCarry, luma, 8);
          core_->FilterCombBlock16(chromaCarry, chroma, 4);
        }
        if (picture->overlay != nullptr) {
          BlendOverlay(luma, chroma, 16 * col, 16 * row, 16, 16, 16, *picture->overlay);
        }
        AnalyseMpegMacroblock(mbRow + col, luma, 16, progressive, picture);
        sums.activity += mbRow[col].intraActivity;
        sums.deviation += mbRow[col].minBlockDeviation;
        analysed = true;
      }
    }
    // A copied row, or one wholly outside the picture, passes zero sums and analysed false, so it
    // changes neither the sums nor the minimums.
    AddRowSums(picture, sums.activity, sums.deviation, analysed);
    estimator_->ProcessRow(picture, row);
  }
  estimator_->EndPicture(picture);
}

}  // namespace orx::venc
