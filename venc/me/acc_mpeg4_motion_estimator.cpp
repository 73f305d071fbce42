// CAccMPEG4MotionEstimator: band estimation on the accelerator's MPEG-4 style workers.
#include "venc/me/acc_mpeg4_motion_estimator.h"

#include <algorithm>

namespace orx::venc {

bool CAccMPEG4MotionEstimator::BuildAccConfig() {
  if (accelerator_ == nullptr) return false;
  AccConfig config = AccConfigOfPicture();
  config.currentDecimatedOffset = static_cast<uint32_t>(offsetField);
  accelerator_->ConfigureME(&config);
  return true;
}

bool CAccMPEG4MotionEstimator::IsBorderRow(int row) const {
  // Interlaced H.264 pictures code macroblock pairs: the border counts half as many rows.
  const bool fieldMacroblocks = settings_->codec == CODEC_H264 && !progressivePicture_;
  const int border = settings_->borderY >> (fieldMacroblocks ? 5 : 4);
  return row < border || row >= mbRows - border;
}

void CAccMPEG4MotionEstimator::EstimateRowsHere(MBInfo* mbInfo, int firstRow, int rows,
                                                const ITemporalSource* temporal) {
  const bool fieldMacroblocks = settings_->codec == CODEC_H264 && !progressivePicture_;
  BeginRows();
  CPicture* picture = currentPicture_;
  for (int row = firstRow; row < firstRow + rows; ++row) {
    currentRow = currentSource_ + static_cast<ptrdiff_t>(row) * 16 * stride;
    const RowTotals totals =
        search_.EstimateRow(mbInfo + row * mbCols, row, row == firstRow, temporal, fieldMacroblocks);
    picture->AddEstimatedRow(totals.costTotal, totals.intraSum, totals.intraCount);
  }
}

void CAccMPEG4MotionEstimator::EstimatePicture(MBInfo* mbInfo) {
  // Without an accelerator no worker would search: the picture is estimated here.
  if (pictureType == PICTURE_I || accelerator_ == nullptr || exchange_ == nullptr) {
    CMPEG4MotionEstimator::EstimatePicture(mbInfo);
    return;
  }
  const bool temporalActive = BeginPicturePass();
  BeginRows();
  const ArrayTemporalSource source(temporal_);
  BuildAccConfig();

  // In a banded encoder the estimator settles its own band's rows only: the other bands'
  // estimators write the rest of the shared MBInfo array, each on its own thread.
  int firstEstimated = mbRows;
  int estimatedRows = 0;
  for (int row = 0; row < mbRows; ++row) {
    if (!InBand(row)) continue;
    if (IsBorderRow(row)) {
      FillBorderRow4(mbInfo + row * mbCols);
      currentPicture_->interCostSum += 1;
    } else {
      firstEstimated = std::min(firstEstimated, row);
      ++estimatedRows;
    }
  }

  // Exchange records carry temporal predictors only when there are any.
  const ITemporalSource* exchangeTemporal = rowPredictor && temporalActive ? &source : nullptr;
  EstimateBandsOnAccelerator(accelerator_, bandCount_, exchange_.get(), mbInfo, firstEstimated,
                             estimatedRows, exchangeTemporal, [&](int firstRow, int rows) {
                               EstimateRowsHere(mbInfo, firstRow, rows, temporalActive ? &source : nullptr);
                             });
}

}  // namespace orx::venc
