// CEncAccCPUME: the rows of one job on the worker's copy of the search state.
#include "venc/me/enc_acc_cpu_me.h"

#include <algorithm>

namespace orx::venc {

CEncAccCPUME::CEncAccCPUME(dsp::CMotionEstimationCore* core) { search_.core = core; }

void CEncAccCPUME::ExchangeTemporalSource::Predict(int mbIndex, int* x, int* y) const {
  // The index is not checked, and entries_ may be null: RunRows builds the source even without
  // exchange records, but hands it on only when they exist.
  const MbExchangeEntry& e = entries_[mbIndex];
  *x = backward_ ? e.backwardPredX : e.forwardPredX;
  *y = backward_ ? e.backwardPredY : e.forwardPredY;
}

void CEncAccCPUME::Configure(const AccContext* context) {
  // The pointer is stored before the null check, so that after a null context RunRows answers
  // false until a real one is configured.
  context_ = context;
  if (context == nullptr) return;
  const AccConfig& c = context->config;
  CMotionSearch& s = search_;
  s.width = static_cast<int>(c.codedWidth);
  s.height = static_cast<int>(c.codedHeight);
  s.stride = static_cast<int>(c.stride);
  s.mbCols = static_cast<int>(c.mbCols);
  s.mbRows = static_cast<int>(c.mbRows);
  s.rangeX = static_cast<int>(c.rangeX);
  s.rangeY = static_cast<int>(c.rangeY);
  s.windowHalfWidth = static_cast<int>(c.windowHalfWidth);
  s.windowHalfHeight = static_cast<int>(c.windowHalfHeight);
  // The limits may lie left of or above the picture: the words carry signed values.
  s.minX = static_cast<int32_t>(c.minX);
  s.minY = static_cast<int32_t>(c.minY);
  s.maxX = static_cast<int32_t>(c.maxX);
  s.maxY = static_cast<int32_t>(c.maxY);
  s.searchMode = static_cast<int>(c.searchMode);
  s.intraThreshold = static_cast<int>(c.intraThreshold);
  s.intraDecisions = c.intraThreshold != 0;
  s.vectorPenalty = static_cast<int>(c.vectorPenalty);
  s.searchModeWord = c.searchModeWord;
  s.subPelWord = c.halfPelRefinement;
  s.noSearch = 0;
  s.pictureType = c.pictureType;
  s.forwardSearch = (c.directions & EXCHANGE_FORWARD) != 0;
  s.backwardSearch = (c.directions & EXCHANGE_BACKWARD) != 0;
  // The row buffers keep one direction's vectors. Backward wins when both directions are set, and
  // the primary plane and the temporal source follow the same choice. The primary plane is a
  // source picture, while forwardPlane and backwardPlane are reconstructions.
  s.storedVector = s.backwardSearch ? 1 : 0;
  s.forwardPlane = context->forwardRecon.luma;
  s.backwardPlane = context->backwardRecon.luma;
  s.primaryPlane = s.backwardSearch ? context->backwardSource.luma : context->forwardSource.luma;
  s.decimated = c.decimated;
  s.decimatedStride = static_cast<int>(c.decimatedStride);
  s.decimatedRows = static_cast<int>(c.decimatedRows);
  s.offset2to1 = static_cast<int>(c.plane2to1Offset);
  s.offset4to1 = static_cast<int>(c.plane4to1Offset);
  temporalPredictors_ = c.temporalPredictors != 0;
  currentSource_ = context->currentSource.luma;
  // The row buffers cover every column of the picture with one zero entry on each side.
  if (s.mbCols != rowBufferColumns_) {
    // Buffers are allocated again only when the column count changes. A failure records -1
    // columns, so the next Configure with a real picture width tries again.
    rowBuffersReady_ = s.mbCols > 0 && s.AllocateRowBuffers(s.mbCols);
    rowBufferColumns_ = rowBuffersReady_ ? s.mbCols : -1;
  }
  if (rowBuffersReady_) s.BeginRows();
}

bool CEncAccCPUME::EstimateRows(const EncAccJob* job) {
  if (job == nullptr) return false;
  return RunRows(job, (job->kind & ACC_JOB_SEARCH) != 0, (job->kind & ACC_JOB_REFINE) != 0, true);
}

bool CEncAccCPUME::RefineRows(const EncAccJob* job) { return RunRows(job, false, true, false); }

bool CEncAccCPUME::RunRows(const EncAccJob* job, bool search, bool refine, bool predictors) {
  if (job == nullptr || job->statistics == nullptr || job->mbInfo == nullptr) return false;
  if (context_ == nullptr || !rowBuffersReady_ || currentSource_ == nullptr) return false;
  CMotionSearch& s = search_;
  const int columns = s.mbCols;
  // Tag and count are in macroblocks. With 45 columns, tag 90 and count 90 give rows 2 and 3
  // (endRow 4), cut at the picture's last row. The division is sound because rowBuffersReady_
  // requires a positive column count.
  const int firstRow = job->tag / columns;
  const int endRow = std::min((job->tag + job->count) / columns, s.mbRows);
  s.searchStep = search;
  s.refineStep = refine;
  s.rowPredictor = predictors;
  s.chainPredictors = predictors;
  // The vector maxima belong to one job: they start from zero here and EstimateJobRows copies them
  // into the job's statistics after the last row.
  s.maxForwardX = s.maxForwardY = s.maxBackwardX = s.maxBackwardY = 0;
  s.BeginRows();
  const ExchangeTemporalSource exchange(job->exchange, s.backwardSearch);
  const ITemporalSource* temporal =
      predictors && temporalPredictors_ && job->exchange != nullptr ? &exchange : nullptr;
  EstimateJobRows(job, firstRow, endRow, [&](MBInfo* first, int row) {
    // The third argument marks the first row of the job, not of the picture, because the row above
    // it may be another worker's and still unfinished.
    return s.EstimateMacroblockRow(first, row, row == firstRow, temporal);
  });
  return true;
}

}  // namespace orx::venc
