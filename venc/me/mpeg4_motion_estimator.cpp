// CMPEG4MotionEstimator: sequence set-up with the neighbour tables, the whole-picture pass with
// the median forward predictor, field macroblocks and the band restriction.
#include "venc/me/mpeg4_motion_estimator.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "venc/common/debug_printf.h"

namespace orx::venc {

CMPEG4MotionEstimator::CMPEG4MotionEstimator() = default;

CMPEG4MotionEstimator::CMPEG4MotionEstimator(dsp::CMotionEstimationCore* meCore)
    : CMPEG2MotionEstimator(meCore) {}

CMPEG4MotionEstimator::~CMPEG4MotionEstimator() { delete[] neighbourTables_; }

// The nothrow form returns null on failure, which Init turns into false. An override must return
// memory that delete[] can release.
CMPEG4MotionEstimator::NeighbourTableSet CMPEG4MotionEstimator::AllocateNeighbourTables() {
  return new (std::nothrow) int16_t[4][16];
}

// The old tables go first, so a failed set-up or a change to another codec leaves the pointer
// null. They must be rebuilt on each Init because their entries contain the picture's macroblock
// column count.
bool CMPEG4MotionEstimator::Init(const EncoderSettings* settings, CMBEncoder* encoder) {
  delete[] neighbourTables_;
  neighbourTables_ = nullptr;
  if (!CMPEG2MotionEstimator::Init(settings, encoder)) return false;
  if (settings->codec == CODEC_H264) {
    neighbourTables_ = AllocateNeighbourTables();
    if (neighbourTables_ == nullptr) {
      DebugPrintf("VIDEOENC: no memory for the H.264 neighbour tables\n");
      return false;
    }
    BuildNeighbourTables(settings->mbCols, neighbourTables_);
  }
  return true;
}

void CMPEG4MotionEstimator::Close() {
  CMPEG2MotionEstimator::Close();
  delete[] neighbourTables_;
  neighbourTables_ = nullptr;
}

// The unsigned subtraction checks both ends at once. With first = 10 and count = 5, rows 10 to 14
// pass, while row 9 wraps to a huge value and fails.
bool CMPEG4MotionEstimator::InBand(int row) const {
  if ((modeFlags_ & ME_MODE_BAND) == 0) return true;
  const uint32_t first = modeFlags_ & 255;
  const uint32_t count = modeFlags_ >> 24;
  return static_cast<uint32_t>(row) - first < count;
}

void CMPEG4MotionEstimator::FillBorderRow4(MBInfo* first) {
  // The row number comes from the record's position, so first must point into the current
  // picture's own mbInfo array, at the start of a row.
  const int row = static_cast<int>(first - currentPicture_->mbInfo) / mbCols;
  FillBorderRow(first, row);
  const uint32_t flags =
      MBINFO_PART_16X16 | (pictureType == PICTURE_P || forwardSearch ? MBINFO_FORWARD
                                                                     : MBINFO_BACKWARD);
  // Written after FillBorderRow, so these flags replace whatever the records held before.
  for (int c = 0; c < mbCols; ++c) first[c].flags = flags;
}

bool CMPEG4MotionEstimator::EnterRowOrSettleBorder(MBInfo* first, int row, int border) {
  currentRow = currentSource_ + static_cast<ptrdiff_t>(row) * 16 * stride;
  if (row >= border && row < mbRows - border) return false;
  FillBorderRow4(first);
  currentPicture_->interCostSum += 1;
  return true;
}

// Interlaced H.264 pictures take the frame path, where field macroblocks are searched; only
// progressive ones reach the partition search.
void CMPEG4MotionEstimator::EstimatePicture(MBInfo* mbInfo) {
  if (pictureType == PICTURE_I) {
    EstimateIntraPicture(mbInfo);
  } else if (settings_->codec == CODEC_H264 && progressivePicture_) {
    EstimatePartitions(mbInfo);
  } else {
    EstimateFramePicture(mbInfo);
  }
}

void CMPEG4MotionEstimator::EstimateIntraPicture(MBInfo* mbInfo) {
  // The vectors of an I picture only predict later pictures.
  const bool searchActive = noSearch == 0 && searchModeWord != 0;
  const bool temporalActive = TemporalActive();
  const ArrayTemporalSource source(temporal_);
  CPicture* picture = currentPicture_;
  picture->interCostSum = picture->intraActivitySum = picture->intraCostSum;
  // Unlike the base class, this counts macroblocks only in the band's rows, and records outside
  // the band are left untouched. The two cost sums still take the whole picture's value.
  picture->intraMbCount = 0;
  for (int row = 0; row < mbRows; ++row) {
    if (!InBand(row)) continue;
    picture->intraMbCount += mbCols;
    for (int c = 0; c < mbCols; ++c) {
      const int i = row * mbCols + c;
      int x = 0;
      int y = 0;
      if (searchActive && temporalActive) source.Predict(i, &x, &y);
      mbInfo[i].mv[0].forward = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
    }
  }
}

void CMPEG4MotionEstimator::EstimateFramePicture(MBInfo* mbInfo) {
  const bool temporalActive = BeginPicturePass();
  const ArrayTemporalSource source(temporal_);
  const ITemporalSource* temporal = temporalActive ? &source : nullptr;
  CPicture* picture = currentPicture_;
  // Field macroblocks of interlaced H.264 pictures; their pairs make the border half as deep.
  const bool fieldMacroblocks = settings_->codec == CODEC_H264 && !progressivePicture_;
  // A borderY of 32 gives two border rows normally and one with field macroblocks.
  const int border = settings_->borderY >> (fieldMacroblocks ? 5 : 4);
  BeginRows();
  bool firstOfRun = true;
  for (int row = 0; row < mbRows; ++row) {
    // Rows outside the band add nothing to the totals and leave firstOfRun set, so the first row
    // searched inside the band starts the run.
    if (!InBand(row)) continue;
    MBInfo* first = mbInfo + row * mbCols;
    if (EnterRowOrSettleBorder(first, row, border)) continue;
    const RowTotals totals = search_.EstimateRow(first, row, firstOfRun, temporal, fieldMacroblocks);
    firstOfRun = false;
    picture->AddEstimatedRow(totals.costTotal, totals.intraSum, totals.intraCount);
  }
}

}  // namespace orx::venc
