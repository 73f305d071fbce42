// The part of CMPEG2MotionEstimator that its threaded forms share: the picture's AccConfig,
// the exchange records of a row, a job record, the sum of a job's statistics, and the band
// pass that posts a picture's rows to the accelerator's workers.
#include <algorithm>

#include "venc/me/mpeg2_motion_estimator.h"

namespace orx::venc {

// The record starts zeroed, so a field not set here reaches the workers as 0 unless the caller
// sets it before ConfigureME, as CAccMPEG4MotionEstimator does with currentDecimatedOffset.
AccConfig CMPEG2MotionEstimator::AccConfigOfPicture() const {
  const CPicture* picture = currentPicture_;
  AccConfig config{};
  SetAccBufferIndices(*picture, &config);
  config.codedWidth = static_cast<uint32_t>(settings_->codedWidth);
  config.codedHeight = static_cast<uint32_t>(settings_->codedHeight);
  config.stride = static_cast<uint32_t>(stride);
  config.mbCols = static_cast<uint32_t>(mbCols);
  config.mbRows = static_cast<uint32_t>(mbRows);
  config.rangeX = static_cast<uint32_t>(rangeX);
  config.rangeY = static_cast<uint32_t>(rangeY);
  config.windowHalfWidth = static_cast<uint32_t>(windowHalfWidth);
  config.windowHalfHeight = static_cast<uint32_t>(windowHalfHeight);
  // A negative limit wraps in the unsigned field: -16 is stored as 4294967280 and becomes -16
  // again once read as a signed 32-bit value.
  config.minX = static_cast<uint32_t>(minX);
  config.minY = static_cast<uint32_t>(minY);
  config.maxX = static_cast<uint32_t>(maxX);
  config.maxY = static_cast<uint32_t>(maxY);
  config.searchMode = static_cast<uint32_t>(searchMode);
  // A picture without intra decisions (MPEG-4 Part 2 B) tells the workers by a threshold of 0.
  config.intraThreshold = intraDecisions ? static_cast<uint32_t>(intraThreshold) : 0;
  config.vectorPenalty = static_cast<uint32_t>(vectorPenalty);
  config.searchModeWord = searchModeWord;
  config.halfPelRefinement = subPelWord;
  config.temporalPredictors = rowPredictor && TemporalActive() ? 1 : 0;
  config.pictureType = static_cast<uint8_t>(pictureType);
  // Both bits are set when both searches are on (2 | 1 = 3); FillExchangeRow builds the same mask
  // for the macroblock records, so the two must change together.
  config.directions = static_cast<uint8_t>((backwardSearch ? EXCHANGE_BACKWARD : 0) |
                                           (forwardSearch ? EXCHANGE_FORWARD : 0));
  config.constantOne = 1;
  config.h264Flag = settings_->codec == CODEC_H264 && !progressivePicture_ ? 32 : 0;
  config.decimated = blockAligned_;
  config.decimatedStride = static_cast<uint32_t>(decimatedStride);
  config.decimatedRows = static_cast<uint32_t>(decimatedRows);
  config.plane2to1Offset = static_cast<uint32_t>(offset2to1);
  config.plane4to1Offset = static_cast<uint32_t>(offset4to1);
  return config;
}

// exchange and mbInfo are the picture's first elements, not the row's: with 45 columns, row 2
// fills entries 90 to 134. The intra activity must already be in mbInfo.
void CMPEG2MotionEstimator::FillExchangeRow(MbExchangeEntry* exchange, const MBInfo* mbInfo, int row,
                                               const ITemporalSource* temporal) {
  const uint16_t directions = static_cast<uint16_t>(
      (backwardSearch ? EXCHANGE_BACKWARD : 0) | (forwardSearch ? EXCHANGE_FORWARD : 0));
  for (int c = 0; c < mbCols; ++c) {
    const int i = row * mbCols + c;
    MbExchangeEntry& e = exchange[i];
    // Clears what an earlier picture left in the entry; without a temporal source both predictors
    // therefore stay zero.
    e = MbExchangeEntry{};
    e.index = static_cast<uint16_t>(i);
    e.directions = directions;
    e.intraActivity = static_cast<uint16_t>(mbInfo[i].intraActivity);
    if (temporal == nullptr) continue;
    int x = 0;
    int y = 0;
    temporal->Predict(i, &x, &y);
    // The direction the workers read: backward when the backward search is on.
    if (backwardSearch) {
      e.backwardPredX = static_cast<int16_t>(x);
      e.backwardPredY = static_cast<int16_t>(y);
    } else {
      e.forwardPredX = static_cast<int16_t>(x);
      e.forwardPredY = static_cast<int16_t>(y);
    }
  }
}

// Positions and lengths are counted in macroblocks: 9 rows from row 10 at 45 columns give tag 450
// and count 405. The job keeps plain pointers, so the three arrays must stay alive until the job
// has finished.
EncAccJob CMPEG2MotionEstimator::MakeAccJob(uint16_t kind, int firstRow, int rows,
                                            MbExchangeEntry* exchange, MBInfo* mbInfo,
                                            AccBandStats* statistics) const {
  EncAccJob job{};
  job.pictureId = static_cast<uint16_t>(currentPicture_->sourceBufferIndex);
  job.kind = kind;
  job.tag = static_cast<uint16_t>(firstRow * mbCols);
  job.count = static_cast<uint16_t>(rows * mbCols);
  job.state = ACC_JOB_POSTED;
  job.exchange = exchange;
  job.mbInfo = mbInfo;
  job.statistics = statistics;
  return job;
}

// Sums and extremes are folded in on the calling thread, so the order of the bands doesn't matter.
// A record still zeroed must not come here: its minRowTotal of 0 would pull down the picture's
// minimum.
void CMPEG2MotionEstimator::AddAccStatistics(const AccBandStats& statistics) {
  CPicture* picture = currentPicture_;
  picture->minRowCostTotal = std::min(picture->minRowCostTotal, statistics.minRowTotal);
  picture->intraActivitySum += statistics.intraActivitySum;
  picture->interCostSum += statistics.costSum;
  picture->intraMbCount += statistics.intraMbCount;
  maxForwardX = std::max(maxForwardX, statistics.maxForwardX);
  maxForwardY = std::max(maxForwardY, statistics.maxForwardY);
  maxBackwardX = std::max(maxBackwardX, statistics.maxBackwardX);
  maxBackwardY = std::max(maxBackwardY, statistics.maxBackwardY);
}

// Posts all bands before the first wait, so that they can run side by side. bandCount must be 1 to
// kMaxAccBands, since it divides the rows and indexes the local arrays. Those arrays hold the jobs
// and statistics the workers use, which is why the waits happen before returning.
void CMPEG2MotionEstimator::EstimateBandsOnAccelerator(
    IEncodeAccelerator* accelerator, int bandCount, MbExchangeEntry* exchange, MBInfo* mbInfo,
    int firstRow, int rows, const ITemporalSource* exchangeTemporal,
    const std::function<void(int firstRow, int rows)>& estimateHere) {
  AccBandStats statistics[kMaxAccBands] = {};
  EncAccJob jobs[kMaxAccBands] = {};
  bool posted[kMaxAccBands] = {};
  int row = firstRow;
  for (int band = 0; band < bandCount; ++band) {
    // The remainder goes to the first bands, one row each: 67 rows in 4 bands give 17, 17, 17 and
    // 16.
    const int bandRows = rows / bandCount + (band < rows % bandCount ? 1 : 0);
    // With fewer rows than bands the empty bands post nothing, so that no empty record is
    // summed into the picture.
    if (bandRows == 0) continue;
    // The entries must be complete before PostJob, because a worker may start reading them at
    // once.
    for (int r = row; r < row + bandRows; ++r) FillExchangeRow(exchange, mbInfo, r, exchangeTemporal);
    jobs[band] = MakeAccJob(ACC_JOB_SEARCH | ACC_JOB_REFINE, row, bandRows, exchange, mbInfo, &statistics[band]);
    posted[band] = accelerator->PostJob(&jobs[band]);
    // The fallback runs before the next band is posted and has to add its own totals to the
    // picture; posted stays false, so the loop below doesn't count the band again.
    if (!posted[band]) estimateHere(row, bandRows);
    row += bandRows;
  }
  for (int band = 0; band < bandCount; ++band) {
    // A failed wait leaves its record unfinished: it is not summed.
    if (posted[band] && accelerator->WaitJob(&jobs[band]) != 0) AddAccStatistics(statistics[band]);
  }
  // Comes after the last wait and runs even when no band was posted.
  accelerator->Reset(currentPicture_->sourceBufferIndex);
}

}  // namespace orx::venc
