// CAccMPEG4MotionEstimator: band estimation on the accelerator's MPEG-4 style workers.
#include "venc/me/acc_mpeg4_motion_estimator.h"

#include <algorithm>
#include <new>

namespace orx::venc {

CAccMPEG4MotionEstimator::CAccMPEG4MotionEstimator(IEncodeAccelerator* accelerator,
                                                   int estimationWorkers, bool perRow)
    : accelerator_(accelerator),
      bandCount_(std::clamp(estimationWorkers, 1, kMaxBands)),
      perRow_(perRow) {}

CAccMPEG4MotionEstimator::CAccMPEG4MotionEstimator(dsp::CMotionEstimationCore* meCore,
                                                   IEncodeAccelerator* accelerator,
                                                   int estimationWorkers, bool perRow)
    : CMPEG4MotionEstimator(meCore),
      accelerator_(accelerator),
      bandCount_(std::clamp(estimationWorkers, 1, kMaxBands)),
      perRow_(perRow) {}

bool CAccMPEG4MotionEstimator::Init(const EncoderSettings* settings, CMBEncoder* encoder) {
  exchange_.reset();
  if (!CMPEG4MotionEstimator::Init(settings, encoder)) return false;
  const size_t count = static_cast<size_t>(settings->mbCols) * settings->mbRows;
  exchange_.reset(new (std::nothrow) MbExchangeEntry[count]());
  return exchange_ != nullptr;
}

void CAccMPEG4MotionEstimator::Close() {
  CMPEG4MotionEstimator::Close();
  exchange_.reset();
}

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
