// CAccMPEG2MotionEstimator: band and per-row estimation on the accelerator's workers.
#include "venc/me/acc_mpeg2_motion_estimator.h"

#include <algorithm>
#include <vector>

namespace orx::venc {

bool CAccMPEG2MotionEstimator::BuildAccConfig() {
  if (accelerator_ == nullptr) return false;
  AccConfig config = AccConfigOfPicture();
  accelerator_->ConfigureME(&config);
  return true;
}

bool CAccMPEG2MotionEstimator::IsBorderRow(int row) const {
  const int border = settings_->borderY >> 4;
  return row < border || row >= mbRows - border;
}

void CAccMPEG2MotionEstimator::EstimateRowsHere(MBInfo* mbInfo, int firstRow, int rows,
                                                const ITemporalSource* temporal) {
  BeginRows();
  for (int row = firstRow; row < firstRow + rows; ++row) {
    currentRow = currentSource_ + static_cast<ptrdiff_t>(row) * 16 * stride;
    const RowTotals totals = EstimateMacroblockRow(mbInfo + row * mbCols, row, row == firstRow, temporal);
    currentPicture_->AddEstimatedRow(totals.costTotal, totals.intraSum, totals.intraCount);
  }
}

void CAccMPEG2MotionEstimator::EstimatePicture(MBInfo* mbInfo) {
  // Without an accelerator no worker would search: the picture is estimated here.
  if (pictureType == PICTURE_I || accelerator_ == nullptr || exchange_ == nullptr) {
    CMPEG2MotionEstimator::EstimatePicture(mbInfo);
    return;
  }
  if (perRow_) {
    EstimateRowJobs(mbInfo);
    return;
  }
  const bool temporalActive = BeginPicturePass();
  BeginRows();
  const ArrayTemporalSource source(temporal_);
  BuildAccConfig();

  // Border rows are settled here; the rows between them are split into the bands.
  int firstEstimated = mbRows;
  int estimatedRows = 0;
  for (int row = 0; row < mbRows; ++row) {
    if (IsBorderRow(row)) {
      FillBorderRow(mbInfo + row * mbCols, row);
      currentPicture_->interCostSum += 1;
    } else {
      firstEstimated = std::min(firstEstimated, row);
      ++estimatedRows;
    }
  }

  const ITemporalSource* exchangeTemporal = rowPredictor && temporalActive ? &source : nullptr;
  EstimateBandsOnAccelerator(accelerator_, bandCount_, exchange_.get(), mbInfo, firstEstimated,
                             estimatedRows, exchangeTemporal, [&](int firstRow, int rows) {
                               EstimateRowsHere(mbInfo, firstRow, rows, temporalActive ? &source : nullptr);
                             });
}

void CAccMPEG2MotionEstimator::EstimateRowJobs(MBInfo* mbInfo) {
  const bool temporalActive = BeginPicturePass();
  BeginRows();
  const ArrayTemporalSource source(temporal_);
  BuildAccConfig();
  // The encoder thread's searches stop before the refinements; the worker refines.
  searchModeWord |= 16;

  // A B picture searched backward only keeps its forward candidate's cost in the MBInfo; the
  // search here overwrites it with the chosen cost, so it is put back for the worker's
  // decision.
  const bool keepForwardCost = !forwardSearch && backwardSearch;
  std::vector<int32_t> forwardCost(keepForwardCost ? mbCols : 0);
  std::vector<int32_t> chosenCost(forwardCost.size());

  AccBandStats statistics[2] = {};
  EncAccJob jobs[2] = {};
  int outstanding = -1;  // the row whose job is still running
  bool firstOfRun = true;
  for (int row = 0; row < mbRows; ++row) {
    MBInfo* first = mbInfo + row * mbCols;
    if (IsBorderRow(row)) {
      FillBorderRow(first, row);
      currentPicture_->interCostSum += 1;
      continue;
    }
    for (size_t c = 0; c < forwardCost.size(); ++c) forwardCost[c] = first[c].interCost;
    currentRow = currentSource_ + static_cast<ptrdiff_t>(row) * 16 * stride;
    const RowTotals own =
        EstimateMacroblockRow(first, row, firstOfRun, temporalActive ? &source : nullptr);
    firstOfRun = false;
    for (size_t c = 0; c < forwardCost.size(); ++c) {
      chosenCost[c] = first[c].interCost;
      first[c].interCost = forwardCost[c];
    }
    const int parity = row & 1;
    statistics[parity] = AccBandStats{};
    jobs[parity] = MakeAccJob(ACC_JOB_REFINE, row, 1, exchange_.get(), mbInfo, &statistics[parity]);
    const bool posted = accelerator_->PostJob(&jobs[parity]);
    if (!posted) {
      // The full-pel search stands unrefined.
      for (size_t c = 0; c < chosenCost.size(); ++c) first[c].interCost = chosenCost[c];
      currentPicture_->AddEstimatedRow(own.costTotal, own.intraSum, own.intraCount);
    }
    if (outstanding >= 0 && accelerator_->WaitJob(&jobs[outstanding & 1]) != 0) {
      AddAccStatistics(statistics[outstanding & 1]);
    }
    outstanding = posted ? row : -1;
  }
  if (outstanding >= 0 && accelerator_->WaitJob(&jobs[outstanding & 1]) != 0) {
    AddAccStatistics(statistics[outstanding & 1]);
  }
  accelerator_->Reset(currentPicture_->sourceBufferIndex);
}

}  // namespace orx::venc
