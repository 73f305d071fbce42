// CMultiVideoEncoder's slots: with one band every call goes to sub-encoder 0, setters reach
// every active sub-encoder so the bands stay alike. With two or more bands the sub-encoders plan
// each picture alike and the band driver below runs its analysis, motion search and coding band
// by band, merging the bands' measures between the steps.
#include "venc/core/multi_video_encoder.h"

#include <algorithm>
#include <new>

#include "venc/common/debug_printf.h"
#include "venc/core/usable_processors.h"
#include "venc/mbenc/h264_encoder.h"
#include "venc/me/f_code.h"
#include "venc/me/motion_estimator.h"
#include "venc/me/mpeg2_motion_estimator.h"

namespace orx::venc {
namespace {

// The processor for thread i: the (i modulo n)-th of the n processors of the usable mask, so a
// thread is never bound outside the processors the process may use (0: leave it unbound).
uint64_t ProcessorFor(int i, uint32_t usableMask, int usableCount) {
  if (usableMask == 0 || usableCount < 1) return 0;
  int k = i % usableCount;
  for (int bit = 0; bit < 32; ++bit) {
    if ((usableMask & (1u << bit)) == 0) continue;
    if (k-- == 0) return uint64_t{1} << bit;
  }
  return 0;
}

}  // namespace

CMultiVideoEncoder* CMultiVideoEncoder::Create() {
  CMultiVideoEncoder* multi = new (std::nothrow) CMultiVideoEncoder();
  if (multi == nullptr) return nullptr;
  for (CVideoEncoder*& sub : multi->sub_) {
    IMPEGVideoEncoder* made = nullptr;
    if (!NewMPEGVideoEncoder(&made, 0)) {
      multi->Release();
      return nullptr;
    }
    sub = static_cast<CVideoEncoder*>(made);
  }
  return multi;
}

void CMultiVideoEncoder::Release() {
  // Every sub-encoder is released, so its components and buffers go, its instance number comes
  // back and the last encoder of the process still shuts the GPU layer down.
  if (open_) Close();
  for (CVideoEncoder*& sub : sub_) {
    if (sub != nullptr) sub->Release();
    sub = nullptr;
  }
  delete this;
}

bool CMultiVideoEncoder::Configure(const EncoderSettings* settings) {
  // The band count belongs to this configuration: one configured before for H.264 bands does
  // not carry over to another codec, which codes one band.
  count_ = settings->codec == CODEC_H264 ? std::clamp(settings->subEncoderCount, 1, kMaxSubEncoders) : 1;
  flags_ = count_ >= 2 ? MULTI_BAND_FLAGS : 0;
  EncoderSettings band = *settings;
  // One slice per band.
  if (count_ >= 2) band.sliceLayout = count_;
  bool result = false;
  for (int i = 0; i < count_; ++i) {
    const bool ok = sub_[i]->Configure(&band);
    if (i == 0) result = ok;
  }
  if (count_ >= 2 && sub_[0]->Settings().loopFilter == 0) flags_ &= ~MULTI_SECOND_PASS;
  return result;
}

bool CMultiVideoEncoder::Open() {
  if (open_) Close();
  if (count_ < 2) {
    sub_[0]->SetFlags(flags_);
    open_ = sub_[0]->Open();
    return open_;
  }
  open_ = OpenBands() && (threadingMode_ != 1 || StartWorkers());
  if (!open_) {
    StopWorkers();
    for (int i = count_ - 1; i >= 0; --i) sub_[i]->Close();
  }
  return open_;
}

bool CMultiVideoEncoder::OpenBands() {
  if (sub_[0]->Settings().codec != CODEC_H264) return false;
  std::fill(&bandComplexity_[0][0], &bandComplexity_[0][0] + 4 * kMaxSubEncoders, 0.0);
  streamBits_ = 0;
  // Each sub-encoder builds its parts itself (sub-encoder 0 first: the others' picture stores
  // take its arrays and frame memory), then the band fields reach the parts before they open.
  for (int i = 0; i < count_; ++i) {
    CVideoEncoder& sub = *sub_[i];
    sub.SetFlags(flags_ | static_cast<uint32_t>(i) << 8);
    sub.storeSource_ = i == 0 ? nullptr : sub_[0]->store_.get();
    if (!sub.CreateME()) {
      DebugPrintf("VIDEOENC: band %d could not be set up\n", i);
      return false;
    }
    if (i == 0) {
      // The rows are dealt in turns of one row (pair rows when interlaced) into contiguous bands.
      const EncoderSettings& s = sub.Settings();
      const int step = s.progressiveSequence != 0 ? 1 : 2;
      const int steps = s.mbRows / step;
      if (steps < count_) {
        DebugPrintf("VIDEOENC: %d bands for %d rows\n", count_, s.mbRows);
        return false;
      }
      int first = 0;
      for (int band = 0; band < count_; ++band) {
        bandFirst_[band] = first;
        bandRows_[band] = step * (steps / count_ + (band < steps % count_ ? 1 : 0));
        first += bandRows_[band];
      }
      bandRows_[count_ - 1] += s.mbRows - first;  // an odd last row of an interlaced picture
    }
    const uint32_t band = static_cast<uint32_t>(bandRows_[i]) << 24 | static_cast<uint32_t>(bandFirst_[i]);
    const uint32_t flags = sub.Flags() | band;
    sub.preprocessor_->SetFlags(flags);
    sub.estimator_->SetModeFlags(flags);
    sub.mbEncoder_->SetModeFlags(flags);
    sub.rateControl_->SetFlags(flags);
  }
  for (int i = 0; i < count_; ++i) {
    // The decimated planes (of the last anchor, which the next picture searches) are one
    // block that every band fills with its own rows: sub-encoder 0's, handed over by name.
    auto* estimator = dynamic_cast<CMPEG2MotionEstimator*>(sub_[i]->estimator_);
    auto* firstEstimator = dynamic_cast<CMPEG2MotionEstimator*>(sub_[0]->estimator_);
    if (i > 0 && estimator != nullptr && firstEstimator != nullptr) {
      estimator->SetSharedDecimatedBlock(firstEstimator->DecimatedBlock());
    }
    if (!sub_[i]->Open()) return false;
  }
  // The bands code their coefficient counts into the first band's grids, which the deblocking
  // reads across the band edges.
  auto& first = static_cast<CMBEncoder_H264&>(*sub_[0]->mbEncoder_);
  for (int i = 1; i < count_; ++i) static_cast<CMBEncoder_H264&>(*sub_[i]->mbEncoder_).ShareCoefficientGrids(first);
  return true;
}

bool CMultiVideoEncoder::StartWorkers() {
  stop_.store(false);
  uint32_t usableMask = 0;
  const int usable = GetUsableCpuMask(&usableMask);
  for (int i = 1; i < count_; ++i) {
    start_[i - 1] = platform::CreateSemaphore(0, 1, "band start");
    done_[i - 1] = platform::CreateSemaphore(0, 1, "band done");
    workers_[i - 1] = {i, this};
    if (start_[i - 1] == nullptr || done_[i - 1] == nullptr) return false;
    threads_[i - 1] = platform::StartNativeThread(&CMultiVideoEncoder::WorkerProcedure, &workers_[i - 1], 0);
    if (threads_[i - 1] == nullptr) {
      DebugPrintf("VIDEOENC: the thread of band %d could not be started\n", i);
      return false;
    }
    workerCount_ = i;
    // Bound inside the usable processors; a refusal leaves the thread where it is.
    const uint64_t processor = ProcessorFor(i, usableMask, usable);
    if (processor != 0) platform::SetThreadAffinity(threads_[i - 1], processor);
  }
  const uint64_t processor = ProcessorFor(0, usableMask, usable);
  if (processor != 0) platform::SetThreadAffinity(nullptr, processor);
  platform::SetThreadPriorityLevel(platform::CurrentThreadId(), 15);
  return true;
}

void CMultiVideoEncoder::StopWorkers() {
  // Every worker is stopped and joined before the sub-encoders it works on close.
  stop_.store(true);
  for (int i = 0; i < workerCount_; ++i) {
    platform::ReleaseSemaphore(start_[i], 1);
    platform::JoinNativeThread(threads_[i]);
    threads_[i] = nullptr;
  }
  workerCount_ = 0;
  for (int i = 0; i < kMaxSubEncoders - 1; ++i) {
    if (start_[i] != nullptr) platform::DestroySemaphore(start_[i]);
    if (done_[i] != nullptr) platform::DestroySemaphore(done_[i]);
    start_[i] = done_[i] = nullptr;
  }
}

void CMultiVideoEncoder::WorkerProcedure(void* argument) {
  const Worker& worker = *static_cast<const Worker*>(argument);
  CMultiVideoEncoder& owner = *worker.owner;
  const int i = worker.index;
  platform::SetThreadPriorityLevel(platform::CurrentThreadId(), 15);
  for (;;) {
    platform::WaitSemaphore(owner.start_[i - 1], platform::kWaitForever);
    if (owner.stop_.load()) return;
    owner.RunBand(i);
    platform::ReleaseSemaphore(owner.done_[i - 1], 1);
  }
}

void CMultiVideoEncoder::RunStep(Step step) {
  step_ = step;
  if (workerCount_ == 0) {
    for (int band = 0; band < count_; ++band) RunBand(band);
    return;
  }
  if (handOffMode_ == 0) {
    for (int i = 1; i < count_; ++i) platform::ReleaseSemaphore(start_[i - 1], 1);
    RunBand(0);
    for (int i = 1; i < count_; ++i) platform::WaitSemaphore(done_[i - 1], platform::kWaitForever);
    return;
  }
  RunBand(0);
  for (int i = 1; i < count_; ++i) {
    platform::ReleaseSemaphore(start_[i - 1], 1);
    platform::WaitSemaphore(done_[i - 1], platform::kWaitForever);
  }
}

void CMultiVideoEncoder::RunBand(int band) {
  CVideoEncoder& sub = *sub_[band];
  CPicture* picture = stepPictures_[band];
  switch (step_) {
    case Step::kAnalyse:
      sub.estimator_->BeginPicture(picture);
      sub.preprocessor_->ProcessPicture(picture);
      break;
    case Step::kMotion:
      sub.estimator_->ProcessPicture(picture);
      break;
    case Step::kEstimateB:
      sub.estimator_->EstimateBPicture(stepQueueIndex_, stepAnchors_[band]);
      break;
    case Step::kCode:
      sub.mbEncoder_->EncodePicture(picture, stepListen_ ? sub.estimator_ : nullptr);
      break;
  }
}

void CMultiVideoEncoder::MergeAnalysis(CPicture* const* pictures) const {
  CPicture& whole = *pictures[0];
  for (int j = 1; j < count_; ++j) {
    const CPicture& p = *pictures[j];
    whole.intraCostSum += p.intraCostSum;
    whole.minDeviationSum += p.minDeviationSum;
    whole.fieldMbCount += p.fieldMbCount;
    whole.fieldActivitySum += p.fieldActivitySum;
    whole.intraActivitySum += p.intraActivitySum;
    whole.interCostSum += p.interCostSum;
    whole.minRowCostTotal = std::min(whole.minRowCostTotal, p.minRowCostTotal);
    whole.minRowDeviationSum = std::min(whole.minRowDeviationSum, p.minRowDeviationSum);
  }
  for (int j = 1; j < count_; ++j) {
    CPicture& p = *pictures[j];
    p.intraCostSum = whole.intraCostSum;
    p.minDeviationSum = whole.minDeviationSum;
    p.fieldMbCount = whole.fieldMbCount;
    p.fieldActivitySum = whole.fieldActivitySum;
    p.intraActivitySum = whole.intraActivitySum;
    p.interCostSum = whole.interCostSum;
    p.minRowCostTotal = whole.minRowCostTotal;
    p.minRowDeviationSum = whole.minRowDeviationSum;
  }
}

void CMultiVideoEncoder::MergeMotion(CPicture* const* pictures, bool allFCodes) const {
  CPicture& whole = *pictures[0];
  if (whole.pictureType == PICTURE_I) return;
  for (int j = 1; j < count_; ++j) {
    const CPicture& p = *pictures[j];
    whole.intraActivitySum += p.intraActivitySum;
    whole.interCostSum += p.interCostSum;
    whole.intraMbCount += p.intraMbCount;
    whole.maxForwardX = std::max(whole.maxForwardX, p.maxForwardX);
    whole.maxForwardY = std::max(whole.maxForwardY, p.maxForwardY);
    whole.maxBackwardX = std::max(whole.maxBackwardX, p.maxBackwardX);
    whole.maxBackwardY = std::max(whole.maxBackwardY, p.maxBackwardY);
  }
  for (int j = 0; j < count_; ++j) {
    CPicture& p = *pictures[j];
    p.intraActivitySum = whole.intraActivitySum;
    p.interCostSum = whole.interCostSum;
    p.intraMbCount = whole.intraMbCount;
    p.maxForwardX = whole.maxForwardX;
    p.maxForwardY = whole.maxForwardY;
    p.maxBackwardX = whole.maxBackwardX;
    p.maxBackwardY = whole.maxBackwardY;
    // The vector ranges of the whole picture decide the f_codes of every band.
    if (p.pictureType == PICTURE_P || allFCodes) {
      p.forwardFCodeX = GetFCode(whole.maxForwardX);
      p.forwardFCodeY = GetFCode(whole.maxForwardY);
    }
    if (allFCodes) {
      p.backwardFCodeX = GetFCode(whole.maxBackwardX);
      p.backwardFCodeY = GetFCode(whole.maxBackwardY);
    }
  }
}

void CMultiVideoEncoder::MergeReconStatistics(CPicture* const* pictures) const {
  PictureStatistics& whole = pictures[0]->stats;
  for (int j = 1; j < count_; ++j) {
    const PictureStatistics& p = pictures[j]->stats;
    whole.lumaSse += p.lumaSse;
    whole.lumaSad += p.lumaSad;
    whole.chromaSse += p.chromaSse;
    whole.chromaSad += p.chromaSad;
  }
}

void CMultiVideoEncoder::WeighBands(int pictureType) {
  const double* spent = bandComplexity_[std::clamp(pictureType, 0, 3)];
  double total = 0;
  for (int j = 0; j < count_; ++j) total += spent[j];
  const int rows = bandFirst_[count_ - 1] + bandRows_[count_ - 1];
  for (int j = 0; j < count_; ++j) {
    // Half the rows' share and half the share of the bits: a band that was calm keeps room
    // for a picture that is busy where it was not.
    const double rowShare = static_cast<double>(bandRows_[j]) / rows;
    const double weight = total > 0 ? 0.5 * rowShare + 0.5 * spent[j] / total : rowShare;
    sub_[j]->rateControl_->SetBandWeight(weight);
  }
}

void CMultiVideoEncoder::TallyBands(int pictureType) {
  RateControlTally whole;
  double* spent = bandComplexity_[std::clamp(pictureType, 0, 3)];
  for (int j = 0; j < count_; ++j) {
    const CRateControl& rc = *sub_[j]->rateControl_;
    RateControlTally band = rc.BandTally();
    // Only what reaches the stream: the bands after the first hold their headers back.
    band.pictureBits -= sub_[j]->mbEncoder_->HeldBackPictureBits();
    band.pictureBits = (band.pictureBits + 7) / 8 * 8;  // each band's slice ends on a byte
    whole.pictureBits += band.pictureBits;
    whole.quantSum += band.quantSum;
    whole.quantCount += band.quantCount;
    whole.quantChanged = whole.quantChanged || band.quantChanged;
    const double quant = band.quantCount > 0 ? band.quantSum / band.quantCount : rc.PictureQuant();
    spent[j] = static_cast<double>(band.pictureBits) * quant;
  }
  whole.streamBits = streamBits_ + whole.pictureBits;
  for (int j = 0; j < count_; ++j) sub_[j]->rateControl_->SetPictureTally(whole);
}

void CMultiVideoEncoder::CodeBands(CPicture* const* pictures, bool listen) {
  // The picture starts and ends band after band: the bands share the output, the first band
  // writes the headers, each band's slice follows the one above.
  WeighBands(pictures[0]->pictureType);
  for (int j = 0; j < count_; ++j) sub_[j]->mbEncoder_->BeginPicture(pictures[j]);
  std::copy(pictures, pictures + count_, stepPictures_);
  stepListen_ = listen;
  RunStep(Step::kCode);
  if ((flags_ & MULTI_SECOND_PASS) != 0) {
    // The deblocking pass filters across the band edges, each band after the one above.
    for (int j = 0; j < count_; ++j) {
      sub_[j]->mbEncoder_->EncodePicture(pictures[j], listen ? sub_[j]->estimator_ : nullptr);
    }
  }
  if (sub_[0]->Settings().pictureCallback != nullptr) MergeReconStatistics(pictures);
  TallyBands(pictures[0]->pictureType);
  int64_t bits = 0;
  for (int j = 0; j < count_; ++j) {
    sub_[j]->mbEncoder_->EndPicture(pictures[j]);
    bits += sub_[j]->mbEncoder_->GetPictureBits() - sub_[j]->mbEncoder_->HeldBackPictureBits();
  }
  streamBits_ += bits;
  for (int j = 0; j < count_; ++j) pictures[j]->stats.codedBits = bits;
}

void CMultiVideoEncoder::EncodeSubPicture(CPicture* const* pictures, bool analyse) {
  std::copy(pictures, pictures + count_, stepPictures_);
  if (analyse) {
    RunStep(Step::kAnalyse);
    MergeAnalysis(pictures);
  }
  RunStep(Step::kMotion);
  MergeMotion(pictures, false);
  // A B picture waits in the estimators' queues for its backward anchor.
  if (pictures[0]->pictureType == PICTURE_B) return;
  CodeBands(pictures, sub_[0]->Settings().gopLength >= 2);
  const int queued = sub_[0]->estimator_->QueuedCount();
  for (int q = 0; q < queued; ++q) {
    CPicture* b[kMaxSubEncoders];
    for (int j = 0; j < count_; ++j) b[j] = sub_[j]->estimator_->QueuedPicture(q);
    std::copy(b, b + count_, stepPictures_);
    std::copy(pictures, pictures + count_, stepAnchors_);
    stepQueueIndex_ = q;
    RunStep(Step::kEstimateB);
    MergeMotion(b, true);
    CodeBands(b, false);
  }
  for (int j = 0; j < count_; ++j) sub_[j]->estimator_->CompleteAnchor(pictures[j]);
}

void CMultiVideoEncoder::EncodeSubPictures() {
  const size_t planned = sub_[0]->pipelined_.size();
  bool alike = true;
  for (int j = 1; j < count_; ++j) alike = alike && sub_[j]->pipelined_.size() == planned;
  if (alike) {
    for (size_t k = 0; k < planned; ++k) {
      CPicture* pictures[kMaxSubEncoders];
      for (int j = 0; j < count_; ++j) pictures[j] = sub_[j]->pipelined_[k];
      EncodeSubPicture(pictures, true);
    }
  }
  for (int j = 0; j < count_; ++j) {
    for (CPicture* picture : sub_[j]->pipelined_) picture->Release();
    sub_[j]->pipelined_.clear();
  }
}

void CMultiVideoEncoder::FlushBands() {
  if (sub_[0]->estimator_ == nullptr || sub_[0]->estimator_->QueuedCount() == 0) return;
  // Re-planned on this thread band after band: each moves the same pixels of the shared frame
  // memory to the anchor's buffer.
  CPicture* last[kMaxSubEncoders];
  for (int j = 0; j < count_; ++j) last[j] = sub_[j]->estimator_->ReplanLastQueued();
  if (std::find(last, last + count_, nullptr) == last + count_) EncodeSubPicture(last, false);
  for (int j = 0; j < count_; ++j) {
    if (last[j] != nullptr) last[j]->Release();
  }
}

int CMultiVideoEncoder::EncodeFrame(const EncodeFrameRequest* request) {
  if (count_ < 2) return sub_[0]->EncodeFrame(request);
  if (!open_) return 0;
  int result = 0;
  for (int j = 0; j < count_; ++j) {
    const int answer = sub_[j]->EncodeFrame(request);
    if (j == 0) result = answer;
  }
  EncodeSubPictures();
  return result;
}

bool CMultiVideoEncoder::Finish() {
  if (count_ < 2) return sub_[0]->Finish();
  if (!open_) return false;
  FlushBands();
  return sub_[0]->Finish();
}

bool CMultiVideoEncoder::Close() {
  // The workers stop and are joined first, then the sub-encoders close, sub-encoder 0 last:
  // the others' stores use its arrays and frame memory.
  StopWorkers();
  bool result = true;
  for (int i = count_ - 1; i >= 0; --i) {
    const bool ok = sub_[i]->Close();
    if (i == 0) result = ok;
  }
  open_ = false;
  return result;
}

PictureLayout CMultiVideoEncoder::ComputePictureLayout(const PictureLayoutRequest& request,
                                                       int* frameRateIndex) {
  PictureLayout layout = sub_[0]->ComputePictureLayout(request, frameRateIndex);
  for (int i = 1; i < kMaxSubEncoders; ++i) sub_[i]->ComputePictureLayout(request, nullptr);
  return layout;
}

// The queries read sub-encoder 0, whose answers the bands share.
void CMultiVideoEncoder::GetCodedSize(int* width, int* height) { sub_[0]->GetCodedSize(width, height); }

void CMultiVideoEncoder::GetStatistics(int32_t out[5]) { sub_[0]->GetStatistics(out); }

int CMultiVideoEncoder::GetSequenceHeader(const EncoderSettings* settings, uint8_t* out) {
  return sub_[0]->GetSequenceHeader(settings, out);
}

int CMultiVideoEncoder::SetAuxParams(const int32_t params[3]) {
  const int result = sub_[0]->SetAuxParams(params);
  for (int i = 1; i < count_; ++i) sub_[i]->SetAuxParams(params);
  return result;
}

void CMultiVideoEncoder::SetAspectRatio(int x, int y) {
  for (int i = 0; i < count_; ++i) sub_[i]->SetAspectRatio(x, y);
}

void CMultiVideoEncoder::SetBitRate(int bitRate) {
  for (int i = 0; i < count_; ++i) sub_[i]->SetBitRate(bitRate);
}

int CMultiVideoEncoder::SetGopLength(int gopLength) {
  const int result = sub_[0]->SetGopLength(gopLength);
  for (int i = 1; i < count_; ++i) sub_[i]->SetGopLength(gopLength);
  return result;
}

bool CMultiVideoEncoder::ForceKeyFrame() {
  const bool result = sub_[0]->ForceKeyFrame();
  for (int i = 1; i < count_; ++i) sub_[i]->ForceKeyFrame();
  return result;
}

bool CMultiVideoEncoder::EnableGpu(int mode) { return sub_[0]->EnableGpu(mode); }

int CMultiVideoEncoder::QueryGpu(int* deviceCount, int mode) { return sub_[0]->QueryGpu(deviceCount, mode); }

int CMultiVideoEncoder::Drain() {
  if (count_ < 2) return sub_[0]->Drain();
  if (!open_ || sub_[0]->estimator_ == nullptr) return 0;
  const int queued = sub_[0]->estimator_->QueuedCount();
  FlushBands();
  return queued;
}

}  // namespace orx::venc
