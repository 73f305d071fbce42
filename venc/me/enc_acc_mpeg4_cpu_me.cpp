// CEncAccMPEG4CPUME: the MPEG-4 style rows of one band job.
#include "venc/me/enc_acc_mpeg4_cpu_me.h"

#include <algorithm>

namespace orx::venc {

void CEncAccMPEG4CPUME::Configure(const AccContext* context) {
  // The base runs first, since it stores the context pointer even when that is null; EstimateRows
  // depends on this to refuse work.
  CEncAccCPUME::Configure(context);
  if (context == nullptr) return;
  fieldMacroblocks_ = context->config.h264Flag != 0;
  search_.offsetField = static_cast<int>(context->config.currentDecimatedOffset);
}

bool CEncAccMPEG4CPUME::EstimateRows(const EncAccJob* job) {
  // These checks repeat those of RunRows, which this override bypasses. The job's kind is not read
  // here, so its search and refine bits have no effect on this worker.
  if (job == nullptr || job->statistics == nullptr || job->mbInfo == nullptr) return false;
  if (context_ == nullptr || !rowBuffersReady_ || currentSource_ == nullptr) return false;
  CMotionSearch& s = search_;
  const int columns = s.mbCols;
  const int firstRow = job->tag / columns;
  const int endRow = std::min((job->tag + job->count) / columns, s.mbRows);
  s.rowPredictor = true;
  s.maxForwardX = s.maxForwardY = s.maxBackwardX = s.maxBackwardY = 0;
  s.BeginRows();
  const ExchangeTemporalSource exchange(job->exchange, s.backwardSearch);
  const ITemporalSource* temporal =
      temporalPredictors_ && job->exchange != nullptr ? &exchange : nullptr;
  EstimateJobRows(job, firstRow, endRow, [&](MBInfo* first, int row) {
    // mpeg4_ holds a reference to search_, so the ranges reset above and the current row set by
    // EstimateJobRows reach it without being passed.
    return mpeg4_.EstimateRow(first, row, row == firstRow, temporal, fieldMacroblocks_);
  });
  return true;
}

}  // namespace orx::venc
