// CMotionEstimator: held pictures, the per-picture estimation set-ups (ranges, temporal
// predictors, f_codes) and the drivers that hand pictures to the macroblock encoder.
#include "venc/common/profiling.h"
#include "venc/me/motion_estimator.h"

#include <algorithm>
#include <cstdlib>

#include "venc/me/f_code.h"
#include "venc/common/frame_store.h"
#include "venc/mbenc/mb_encoder.h"

namespace orx::venc {

namespace {

// The f_codes of one direction from its largest vector components: MPEG-1 and MPEG-4 code one
// f_code for both components (MPEG-4 at least 2), the other codecs one a component.
void SetDirectionFCodes(int codec, int32_t maxX, int32_t maxY, int32_t* fCodeX, int32_t* fCodeY) {
  if (codec != CODEC_MPEG1 && codec != CODEC_MPEG4) {
    *fCodeX = GetFCode(maxX);
    *fCodeY = GetFCode(maxY);
    return;
  }
  // One f_code has to cover both components, so the larger maximum decides.
  int f = GetFCode(std::max(maxX, maxY));
  if (codec == CODEC_MPEG4) f = std::max(f, 2);
  *fCodeX = *fCodeY = f;
}

}  // namespace

CMotionEstimator::~CMotionEstimator() { ReleasePictures(); }

// Can be called again on a used object: pictures still held are released before the GOP counters
// and buffer parities start from zero.
bool CMotionEstimator::Init(const EncoderSettings* settings, CMBEncoder* encoder) {
  settings_ = settings;
  encoder_ = encoder;
  ReleasePictures();
  gopStart_ = firstAnchor_ = gopFields_ = promotionDisplay_ = repeatFieldCount_ = 0;
  plannedP_ = plannedB_ = 0;
  h264RestartDisplay_ = 0;
  parity_ = reconParity_ = 0;
  intraRequest_ = false;
  waitingB_ = 0;
  return true;
}

void CMotionEstimator::Close() { ReleasePictures(); }

// Gives back the references held by the queue and both anchor slots. Clearing the pointers and the
// count makes a second call do nothing, so Close and the destructor may both run.
void CMotionEstimator::ReleasePictures() {
  for (int i = 0; i < queueCount_; ++i) {
    queue_[i]->Release();
    queue_[i] = nullptr;
  }
  queueCount_ = 0;
  if (olderAnchor_ != nullptr) olderAnchor_->Release();
  if (newerAnchor_ != nullptr) newerAnchor_->Release();
  olderAnchor_ = newerAnchor_ = nullptr;
}

// Resets a run of macroblocks to a plain copy in one direction: vectorIndex 0 clears the first
// forward vector, another value the first backward one. The flags are replaced as a whole, but the
// vector of the other direction and the vectors of the later partitions stay.
void CMotionEstimator::ClearMBInfo(MBInfo* first, int vectorIndex, int count, uint32_t flags) {
  if (settings_->codec == CODEC_H264) flags |= MBINFO_PART_16X16;
  for (int i = 0; i < count; ++i) {
    MBInfo& mb = first[i];
    mb.flags = flags;
    mb.intraActivity = 0;
    mb.interCost = 0;
    if (vectorIndex == 0) {
      mb.mv[0].forward = {};
    } else {
      mb.mv[0].backward = {};
    }
  }
}

void CMotionEstimator::SetCurrentPicture(CPicture* picture) {
  currentSource_ = picture->srcLuma;
  codedWidth_ = settings_->codedWidth;
  codedHeight_ = settings_->codedHeight;
  codedStride_ = settings_->stride;
  pictureType_ = picture->pictureType;
  progressivePicture_ = picture->framePredFrameDct != 0;
  mpeg4BPicture_ = settings_->codec == CODEC_MPEG4 && picture->pictureType == PICTURE_B;
  currentPicture_ = picture;
  mvCodeLength_ = picture->mvCodeLength;
}

// Needs forwardRef and backwardRef set by the caller. The search planes are the source pictures of
// the references, so B pictures can be searched on arrival, before an anchor is reconstructed; the
// reconstruction planes are passed beside them. A missing reference gives null planes.
void CMotionEstimator::EstimateWholePicture(CPicture* picture) {
  const CPicture* forward = picture->forwardRef;
  const CPicture* backward = picture->backwardRef;
  forwardSearchPlane_ = forward != nullptr ? forward->srcLuma : nullptr;
  forwardReconPlane_ = forward != nullptr ? forward->reconLuma : nullptr;
  backwardSearchPlane_ = backward != nullptr ? backward->srcLuma : nullptr;
  backwardReconPlane_ = backward != nullptr ? backward->reconLuma : nullptr;
  SetCurrentPicture(picture);
  SetupPicture();
  ProfileTimerStart(profileInstance_, kProfileSlotMotionSearch);
  EstimatePicture(picture->mbInfo);
  ProfileTimerStop(profileInstance_, kProfileSlotMotionSearch);
  FinishPicture();
}

// Sets the search range from the distance to the older anchor, clamped to 1 to 3 pictures. Without
// an older anchor the ranges stay at the zero the callers set before.
void CMotionEstimator::ScaleSearchRange(CPicture* picture) {
  if (olderAnchor_ == nullptr) return;
  const int t = std::clamp(picture->displayNumber - olderAnchor_->displayNumber, 1, 3);
  const int rx = settings_->searchRangeX;
  const int ry = settings_->searchRangeY;
  const int m = settings_->anchorDistance;
  int x;
  int y;
  // A P picture gets the full range at distance 3 and half at distance 1: a range of 64 gives 64 *
  // 4 / 4 = 64 and 64 * 2 / 4 = 32.
  if (picture->pictureType == PICTURE_P) {
    x = rx * (t + 1) / 4;
    y = ry * (t + 1) / 4;
  } else {
    // B pictures scale with the anchor distance instead. A range of 64 gives 64, halved to 32, for
    // a distance of 3, and 48, cut by a third to 32, for a distance of 2.
    x = rx * (m + 1) / 4;
    y = ry * (m + 1) / 4;
    if (m >= 3) {
      x >>= 1;
      y >>= 1;
    } else {
      x = 2 * x / 3;
      y = 2 * y / 3;
    }
  }
  const int w = settings_->codedWidth;
  const int h = settings_->codedHeight;
  // The range is also capped at an eighth of the picture size per picture of distance, and at a
  // quarter overall: a width of 720 allows 90 at distance 1 and 180 at distances 2 and 3.
  int cx = (w * t) >> 3;
  if (4 * cx > w) cx = w >> 2;
  int cy = (h * t) >> 3;
  if (4 * cy > h) cy = h >> 2;
  rangeX_ = std::min(x, cx);
  rangeY_ = std::min(y, cy);
}

void CMotionEstimator::SetAnchorFCodes(CPicture* picture) const {
  SetDirectionFCodes(settings_->codec, picture->maxForwardX, picture->maxForwardY, &picture->forwardFCodeX,
                     &picture->forwardFCodeY);
}

// Must follow the backward estimation, since it reads the largest components of both directions.
void CMotionEstimator::SetBFCodes(CPicture* picture) const {
  SetAnchorFCodes(picture);
  SetDirectionFCodes(settings_->codec, picture->maxBackwardX, picture->maxBackwardY, &picture->backwardFCodeX,
                     &picture->backwardFCodeY);
}

void CMotionEstimator::EstimateAnchor(CPicture* picture) {
  searchParams_ = settings_->searchParams[0];
  backwardSearch_ = false;
  rangeX_ = rangeY_ = 0;
  picture->backwardFCodeX = picture->backwardFCodeY = FCODE_NONE;
  ClearTemporalPredictor();
  if (picture->pictureType == PICTURE_P) {
    forwardSearch_ = true;
    picture->forwardFCodeX = picture->forwardFCodeY = 2;
    if (picture->copyMode == COPY_FORWARD) {
      ClearMBInfo(picture->mbInfo, 0, MacroblockCount(), 0);
      // With no intra macroblocks counted, a repeated picture cannot pass the scene change test in
      // ProcessAnchor.
      picture->intraMbCount = 0;
      picture->interCostSum = 1;
      picture->intraActivitySum = 0;
      picture->minRowCostTotal = 0;
      return;
    }
    ScaleSearchRange(picture);
  } else {
    forwardSearch_ = false;
    picture->forwardFCodeX = picture->forwardFCodeY = FCODE_NONE;
  }
  if (searchParams_.noSearch == 0) {
    const int n = queueCount_;
    if (n >= 1 && queue_[n - 1]->repeatGroup == 0) {
      // The last queued B picture lies next to this one: its vectors decide alone.
      const CPicture* last = queue_[n - 1];
      if (last->sceneChange == 0) {
        temporal_.arrayA = temporal_.arrayB = last->mbInfo;
        // Scales are 16.16 fixed point. The forward vectors of the last of n queued pictures span
        // n intervals and this picture lies n + 1 from the older anchor, so they grow by (n + 1) /
        // n: n = 2 gives 98304, or 1.5.
        temporal_.scaleA = static_cast<int32_t>((1.0 + 1.0 / n) * 65536.0);
      } else {
        temporal_.arrayA = temporal_.arrayB = picture->mbInfo;
      }
    } else if (olderAnchor_ != nullptr && olderAnchor_->repeatGroup == 0 &&
               olderAnchor_->sceneChange == 0) {
      temporal_.arrayA = olderAnchor_->mbInfo;
      temporal_.arrayB = picture->mbInfo;
      temporal_.scaleA = 53084;  // 0.81
    } else {
      temporal_.arrayA = temporal_.arrayB = picture->mbInfo;
    }
    if (picture->pictureType == PICTURE_I) {
      temporal_.scaleA = (temporal_.scaleA * 3) >> 2;
      temporal_.scaleB = (temporal_.scaleB * 3) >> 2;
    }
  }
  EstimateWholePicture(picture);
  if (picture->pictureType == PICTURE_P) SetAnchorFCodes(picture);
}

// First of two passes over a B picture: on arrival only the forward direction can be searched,
// since its later anchor is not known yet. EstimateBPicture adds the backward direction. The
// picture must not be counted in queueCount_ yet, as the count serves as its index.
void CMotionEstimator::EstimateQueuedB(CPicture* picture) {
  searchParams_ = settings_->searchParams[1];
  rangeX_ = rangeY_ = 0;
  // With closed GOPs a picture displayed before the first anchor may not refer back into the
  // previous GOP, so its forward search is off.
  forwardSearch_ = !(settings_->closedGops != 0 && picture->displayNumber < firstAnchor_);
  backwardSearch_ = false;
  ClearTemporalPredictor();
  picture->forwardFCodeX = picture->forwardFCodeY = 2;
  picture->backwardFCodeX = picture->backwardFCodeY = 2;
  if (picture->copyMode == COPY_FORWARD) {
    ClearMBInfo(picture->mbInfo, 0, MacroblockCount(), MBINFO_FORWARD);
    picture->interCostSum = picture->intraActivitySum = picture->intraMbCount = 0;
    picture->minRowCostTotal = 0;
    return;
  }
  // A backward copy needs the coming anchor; EstimateBPicture fills in its macroblocks.
  if (picture->copyMode == COPY_BACKWARD) return;
  ScaleSearchRange(picture);
  if (picture->repeatGroup != 0) searchParams_.noSearch = 1;
  if (searchParams_.noSearch == 0) {
    const int i = queueCount_;
    if (i == 0) {
      if (olderAnchor_ != nullptr && olderAnchor_->repeatGroup == 0) {
        temporal_.arrayA = olderAnchor_->mbInfo;
        temporal_.arrayB = picture->mbInfo;
        if (olderAnchor_->sceneChange == 0) {
          // The first queued picture lies one interval from the older anchor, whose own vectors
          // are taken to span the full anchor distance: a distance of 3 gives 21845, about a
          // third.
          temporal_.scaleA = 65536 / settings_->anchorDistance;
        }
      } else {
        temporal_.arrayA = temporal_.arrayB = picture->mbInfo;
      }
    } else {
      const CPicture* previous = queue_[i - 1];
      temporal_.arrayA = temporal_.arrayB = previous->mbInfo;
      if (previous->sceneChange == 0) {
        // The previous picture spans i intervals and this one i + 1, so its vectors are stretched
        // by that ratio: i = 1 gives 131072, or 2.0.
        temporal_.scaleA = static_cast<int32_t>((1.0 + 1.0 / i) * 65536.0);
      }
    }
  }
  EstimateWholePicture(picture);
}

// Second pass, run once the new anchor is known: it searches backward only and keeps the forward
// results of EstimateQueuedB. The caller must have set backwardRef, and queueCount_ must still be
// the full number of queued pictures.
void CMotionEstimator::EstimateBPicture(int queueIndex, CPicture* newAnchor) {
  CPicture* picture = queue_[queueIndex];
  const EncoderSettings& s = *picture->settings;
  searchParams_ = s.searchParams[1];
  rangeX_ = s.searchRangeX;
  rangeY_ = s.searchRangeY;
  forwardSearch_ = false;
  backwardSearch_ = true;
  ClearTemporalPredictor();
  temporal_.storedVector = 1;
  // The forward pass already filled in the macroblocks of a forward copy.
  if (picture->copyMode == COPY_FORWARD) return;
  if (picture->copyMode == COPY_BACKWARD) {
    ClearMBInfo(picture->mbInfo, 1, MacroblockCount(), MBINFO_BACKWARD);
    picture->interCostSum = picture->intraActivitySum = picture->intraMbCount = 0;
    picture->minRowCostTotal = 0;
    return;
  }
  if (searchParams_.noSearch == 0) {
    const int n = queueCount_;
    const int i = queueIndex;
    if (picture->sceneChange != 0) {
      // The old scene ended before the previous queued picture, so its backward vectors are
      // usable. They span k + 1 intervals to the anchor and this picture's span k: with n = 3 and
      // i = 1, k is 2 and the scale 43690, about two thirds.
      if (i >= 1 && queue_[i - 1]->sceneChange != 0 && newAnchor->sceneChange != 0) {
        const int k = n - i;
        temporal_.arrayB = picture->mbInfo;
        temporal_.arrayA = queue_[i - 1]->mbInfo;
        temporal_.vectorA = 1;
        temporal_.scaleA = static_cast<int32_t>(65536.0 / (k + 1) * k);
      } else {
        temporal_.arrayA = temporal_.arrayB = picture->mbInfo;
      }
    } else {
      // Half from the picture's own forward vectors, half from the anchor side, both turned
      // round to point at the new anchor.
      temporal_.arrayA = picture->mbInfo;
      // The forward vectors span i + 1 intervals and the backward ones n - i the other way, hence
      // the negative ratio, at half weight. For n = 2 and i = 0 this is -65536, or -1.0, half of
      // -2.
      temporal_.scaleA = ((i - n) * 32768) / (i + 1);
      if (newAnchor->pictureType == PICTURE_I) {
        temporal_.arrayB = queue_[n - 1]->mbInfo;
        const float nf = static_cast<float>(n);
        temporal_.scaleB = static_cast<int32_t>((1.0f / nf + 1.0f) * -32768.0f *
                                                static_cast<float>(n - i) / (1.0f + nf));
      } else {
        temporal_.arrayB = newAnchor->mbInfo;
        // The P anchor's vectors span n + 1 intervals: n = 2 and i = 0 give -21845, which is half
        // of -2/3.
        temporal_.scaleB = ((i - n) * 32768) / (n + 1);
        // Across a scene change the anchor's vectors and this picture's forward ones say nothing
        // about the motion between the two, so both predictors become zero.
        if (newAnchor->sceneChange != 0) temporal_.scaleA = temporal_.scaleB = 0;
      }
    }
  }
  EstimateWholePicture(picture);
  SetBFCodes(picture);
}

// ---- whole-picture driver ----

void CMotionEstimator::ProcessPicture(CPicture* picture) {
  picture->sceneChange = 0;
  if (picture->pictureType != PICTURE_B) {
    ProcessAnchor(picture);
    return;
  }
  // The queue is full only when M is larger than the checks allow: the B pictures waiting are
  // coded against the last of them as their anchor, so none is lost.
  if (queueCount_ == kMaxQueuedB) FlushQueue();
  queue_[queueCount_] = picture;
  // The queue holds its own reference, given back when the anchor completes, when the queue is
  // flushed or when the pictures are released.
  picture->AddRef();
  picture->forwardRef = olderAnchor_;
  picture->backwardRef = nullptr;
  EstimateQueuedB(picture);
  // Counted only after the estimation, which uses the old count as this picture's index and as the
  // way to its predecessor.
  queueCount_ += 1;
  const EncoderSettings& s = *settings_;
  const int bc = s.borderX >> 4;
  const int br = s.borderY >> 4;
  // The macroblocks inside the borders. For 45 by 36 macroblocks with a border of one on each
  // side, 1620 - 2 * (34 + 45) = 1462, which is 43 * 34.
  const int ma = MacroblockCount() - 2 * ((s.mbRows - 2 * br) * bc + br * s.mbCols);
  // A scene change needs more than seven eighths of the inner macroblocks intra and an inter cost
  // above three quarters of the intra cost. With 1462 macroblocks the count must exceed 1280.
  if (picture->repeatGroup == 0 && picture->intraMbCount > ma - ma / 8 &&
      4 * int64_t{picture->interCostSum} > 3 * int64_t{picture->intraCostSum} &&
      (modeFlags_ & ME_MODE_NO_SCENE_CHANGE) == 0) {
    picture->sceneChange = 1;
  }
}

void CMotionEstimator::MarkAllIntra(CPicture* picture) {
  const int count = MacroblockCount();
  for (int i = 0; i < count; ++i) {
    MBInfo& mb = picture->mbInfo[i];
    // Just the field decision survives; direction and partition flags are dropped with the rest.
    mb.flags = (mb.flags & MBINFO_FIELD) | MBINFO_INTRA;
  }
}

void CMotionEstimator::PromoteToIntra(CPicture* picture) {
  MarkAllIntra(picture);
  picture->interCostSum = picture->intraActivitySum = picture->intraCostSum;
  picture->minRowCostTotal = 4 * picture->minRowDeviationSum;
  picture->forwardFCodeX = picture->forwardFCodeY = FCODE_NONE;
  picture->intraMbCount = MacroblockCount();
  picture->forwardRef = nullptr;
  picture->pictureType = PICTURE_I;
  const int d = picture->displayNumber;
  ReplanAroundIntra(d);
  gopFields_ += picture->repeatFirstField;
  ApplyFieldLimit(d);
  FillGopInfo(picture);
  promotionDisplay_ = d;
}

// The queued B pictures leave the old GOP: each becomes all intra.
void CMotionEstimator::CutQueuedPictures(CPicture* picture) {
  const int count = MacroblockCount();
  for (int q = 0; q < queueCount_; ++q) {
    CPicture* b = queue_[q];
    b->intraMbCount = count;
    b->interCostSum = b->intraCostSum;
    for (int i = 0; i < count; ++i) {
      MBInfo& mb = b->mbInfo[i];
      // Dropping the forward flag and the forward vector leaves no link to the old GOP. The
      // backward pass that follows can still refer to the new anchor.
      mb.flags = (mb.flags & ~MBINFO_FORWARD) | MBINFO_INTRA;
      mb.interCost = COST_NO_FORWARD;
      mb.mv[0].forward = {};
      mb.mv[0].backward = {};
    }
  }
  // The GOP can be marked closed because none of its leading pictures refers to the one before.
  picture->closedGop = 1;
}

// Runs an anchor through all its steps: estimation, scene change test, possible promotion to I,
// coding, then the backward pass and coding of each queued B picture. It ends by making the
// picture the older anchor.
void CMotionEstimator::ProcessAnchor(CPicture* picture) {
  const EncoderSettings& s = *settings_;
  const uint32_t sceneFlag = (modeFlags_ & ME_MODE_NO_SCENE_CHANGE) == 0 ? 1 : 0;
  bool allQueuedCut = true;
  if (olderAnchor_ != nullptr && olderAnchor_->sceneChange != 0) {
    allQueuedCut = false;
  } else {
    for (int i = 0; i < queueCount_; ++i) {
      if (queue_[i]->sceneChange == 0 || queue_[i]->copyMode == COPY_FORWARD) {
        allQueuedCut = false;
      }
    }
  }
  picture->forwardRef = picture->pictureType == PICTURE_P ? olderAnchor_ : nullptr;
  picture->backwardRef = nullptr;
  EstimateAnchor(picture);

  const int bc = s.borderX >> 4;
  const int br = s.borderY >> 4;
  const int ma = MacroblockCount() - 2 * ((s.mbRows - 2 * br) * bc + br * s.mbCols);
  const int d = picture->displayNumber;
  bool promoted = false;
  if (picture->repeatGroup == 0 && picture->intraMbCount > ma - ma / 8 &&
      4 * int64_t{picture->interCostSum} > 3 * int64_t{picture->intraCostSum}) {
    if (picture->pictureType == PICTURE_I && (!allQueuedCut || queueCount_ == 0)) {
      if (olderAnchor_ != nullptr) {
        // A scene change when the intra cost sums differ by 25 %.
        const int64_t a = int64_t{olderAnchor_->intraCostSum} + ma;
        const int64_t b = int64_t{picture->intraCostSum} + ma;
        // The cross products avoid a division: 1000 against 800 or 1250 just counts as a change.
        // Adding the inner macroblock count to both sums damps the ratio for very flat pictures.
        picture->sceneChange = (5 * b <= 4 * a || 5 * a <= 4 * b) ? sceneFlag : 0;
      } else {
        picture->sceneChange = sceneFlag;
      }
    } else {
      picture->sceneChange = sceneFlag;
    }
    const int m = s.anchorDistance;
    const int minDistance = s.sceneChangeMinDistance;
    if (picture->pictureType == PICTURE_P && sceneFlag != 0 && minDistance != 0 &&
        d - firstAnchor_ > minDistance &&
        10 * int64_t{picture->interCostSum} >
            9 * int64_t{picture->intraCostSum} + 64 * int64_t{ma} &&
        (s.closedGops != 0 ? (allQueuedCut && m >= 1) : m > 0)) {
      PromoteToIntra(picture);
      promoted = true;
    }
  }
  if (promoted) {
    if ((allQueuedCut || picture->closedGop != 0) && picture->gopStart != 0) {
      CutQueuedPictures(picture);
    }
  } else if (picture->pictureType == PICTURE_I && picture->gopStart != 0 && queueCount_ > 0 &&
             picture->repeatGroup == 0 &&
             ((picture->closedGop == 0 && allQueuedCut) ||
              (replannedForRequest_ && picture->closedGop != 0))) {
    // A requested I picture of a closed GOP takes the queued pictures with it, as a
    // promotion does.
    if (picture->closedGop == 0) promotionDisplay_ = d;
    CutQueuedPictures(picture);
  }
  // The request applies to one anchor only, whether or not it led to a cut.
  replannedForRequest_ = false;

  // The mode is a mask that may span several bits: coding is skipped only when all of them are
  // set.
  const bool encode = (modeFlags_ & ME_MODE_SKIP_ENCODER) != ME_MODE_SKIP_ENCODER;
  if (!encode && (modeFlags_ & ME_MODE_BAND) != 0) {
    // A band's estimator: the band driver estimates and codes the queued pictures between its
    // merges, then completes the anchor.
    for (int i = 0; i < queueCount_; ++i) {
      // Both references are set here because the loop further down, which would set them, is not
      // reached. The queue stays filled until CompleteAnchor is called.
      queue_[i]->forwardRef = olderAnchor_;
      queue_[i]->backwardRef = picture;
    }
    return;
  }
  if (encode) {
    // The queue is lent to the encoder for this call alone and taken back right after, since
    // CompleteAnchor later releases the pictures in it.
    picture->heldBPictures = queue_;
    picture->heldBCount = queueCount_;
    // The anchor is coded before the B pictures because they refer back to it.
    encoder_->EncodePicture(picture, s.gopLength >= 2 ? this : nullptr);
    picture->heldBPictures = nullptr;
    picture->heldBCount = 0;
  }
  for (int i = 0; i < queueCount_; ++i) {
    CPicture* b = queue_[i];
    // olderAnchor_ is still the previous anchor here, as the queued pictures lie between it and
    // the new one. It may move on only after this loop.
    b->forwardRef = olderAnchor_;
    b->backwardRef = picture;
    EstimateBPicture(i, picture);
    if (encode) encoder_->EncodePicture(b, nullptr);
  }
  CompleteAnchor(picture);
}

// Empties the queue and moves the anchor slot on. The slot takes its own reference to the new
// picture, so the caller keeps the one it came with.
void CMotionEstimator::CompleteAnchor(CPicture* picture) {
  for (int i = 0; i < queueCount_; ++i) {
    queue_[i]->Release();
    queue_[i] = nullptr;
  }
  queueCount_ = 0;
  if (olderAnchor_ != nullptr) olderAnchor_->Release();
  olderAnchor_ = picture;
  picture->AddRef();
}

// Takes the last queued picture out and turns it into an anchor without coding it. The queue's
// reference passes to the caller, who must release it; an empty queue gives null.
CPicture* CMotionEstimator::ReplanLastQueued() {
  if (queueCount_ == 0) return nullptr;
  queueCount_ -= 1;
  CPicture* last = queue_[queueCount_];
  queue_[queueCount_] = nullptr;
  ReplanAsAnchor(last, queue_, queueCount_);
  return last;
}

// The re-planned anchor takes the anchor buffers of the parity rule. Its pixels move from the
// B picture's source buffer into the anchor's, because the next queued B picture takes that
// B buffer again while this anchor is still a reference.
void CMotionEstimator::TakeAnchorBuffers(CPicture* picture) {
  // As in the planning: an H.264 repeated anchor keeps a reconstruction of its own.
  if (picture->copyMode != COPY_NONE) parity_ -= 1;
  // Stepping back makes a repeated anchor share the buffer of the anchor before it. With parity_
  // at 5 the last anchor used 4, so the repeat takes 4 & 1 = 0 again, and the increment below
  // restores 5.
  if (picture->copyMode != COPY_NONE && settings_->codec != CODEC_H264) reconParity_ -= 1;
  const int source = parity_ & 1;
  if (picture->copyMode == COPY_NONE && picture->sourceBufferIndex != source &&
      picture->store != nullptr && picture->srcLuma != nullptr) {
    // The picture switches buffers only after the copy succeeded; otherwise it keeps the B buffer
    // that still holds its pixels.
    if (picture->store->CopyFrameBuffer(picture->sourceBufferIndex, source)) picture->SetSourceBuffer(source);
  }
  // Reconstructions of anchors alternate between buffers 2 and 3.
  picture->SetReconBuffer((reconParity_ & 1) + 2);
  parity_ += 1;
  reconParity_ += 1;
}

void CMotionEstimator::ReplanAsAnchor(CPicture* last, CPicture* const* queued, int queuedCount) {
  const int d = last->displayNumber;
  if (d - firstAnchor_ >= 0) {
    last->pictureType = PICTURE_P;
  } else {
    // The I picture of its GOP never came: this picture becomes it. Its macroblocks carry
    // the vectors it was estimated with as a B picture; an I picture codes them all intra
    // (the estimation of an I picture leaves the flags alone).
    last->pictureType = PICTURE_I;
    MarkAllIntra(last);
    firstAnchor_ = d;
    // firstAnchor_ has moved, so the queued pictures that belong to this GOP need their GOP data
    // filled in again.
    for (int i = 0; i < queuedCount; ++i) {
      if (queued[i]->displayNumber >= gopStart_) FillGopInfo(queued[i]);
    }
  }
  // An anchor has no later picture to copy from, so it is coded normally. This must come before
  // TakeAnchorBuffers, which chooses the buffers by the copy mode.
  if (last->copyMode == COPY_BACKWARD) last->copyMode = COPY_NONE;
  FillGopInfo(last);
  TakeAnchorBuffers(last);
  last->sceneChange = 0;
}

// Codes the waiting B pictures when no anchor follows: the last one becomes the anchor and the
// others refer to it. It leaves the queue first, so that ProcessAnchor does not also treat it as a
// B picture.
void CMotionEstimator::FlushQueue() {
  if (queueCount_ == 0) return;
  queueCount_ -= 1;
  CPicture* last = queue_[queueCount_];
  queue_[queueCount_] = nullptr;
  ReplanAsAnchor(last, queue_, queueCount_);
  ProcessAnchor(last);
  last->Release();  // the queue's reference; the anchor slot holds its own
}

// ---- row driver ----

void CMotionEstimator::BeginPicture(CPicture* picture) {
  picture->intraCostSum = picture->interCostSum = picture->intraActivitySum = 0;
  picture->intraMbCount = picture->minDeviationSum = picture->fieldMbCount = 0;
  picture->fieldActivitySum = picture->minRowDeviationSum = picture->minRowCostTotal = 0;
  picture->sceneChange = 0;
  picture->maxForwardX = picture->maxForwardY = picture->maxBackwardX = 0;
  picture->maxBackwardY = picture->forwardDistance = 0;
  mvCodeLength_ = picture->mvCodeLength;
  const EncoderSettings& s = *settings_;
  // Without reordering just the statistics are reset; the references, search set-up and encoder
  // start below are skipped, and EndPicture returns early in the same way.
  if (s.reorderPictures == 0) return;
  const int f = s.codec == CODEC_MPEG4 ? 2 : 1;
  if (picture->pictureType != PICTURE_B) {
    if (olderAnchor_ != nullptr) olderAnchor_->Release();
    // The reference moves along with the pointer, so only the picture that drops out is released
    // and only the new one is counted.
    olderAnchor_ = newerAnchor_;
    newerAnchor_ = picture;
    picture->AddRef();
  }
  rangeX_ = rangeY_ = 0;
  picture->forwardRef = picture->backwardRef = nullptr;
  switch (picture->pictureType) {
    case PICTURE_I:
      searchParams_ = s.searchParams[0];
      forwardSearch_ = backwardSearch_ = false;
      picture->forwardFCodeX = picture->forwardFCodeY = FCODE_NONE;
      picture->backwardFCodeX = picture->backwardFCodeY = FCODE_NONE;
      break;
    case PICTURE_P:
      searchParams_ = s.searchParams[1];
      // The anchors have just shifted, so olderAnchor_ is the anchor before this picture and
      // newerAnchor_ the picture itself.
      picture->forwardRef = olderAnchor_;
      forwardSearch_ = true;
      backwardSearch_ = false;
      picture->forwardFCodeX = picture->forwardFCodeY = f;
      picture->backwardFCodeX = picture->backwardFCodeY = FCODE_NONE;
      break;
    default:
      searchParams_ = s.searchParams[1];
      picture->forwardRef = olderAnchor_;
      picture->backwardRef = newerAnchor_;
      forwardSearch_ = !(s.closedGops != 0 && picture->displayNumber < firstAnchor_);
      backwardSearch_ = true;
      picture->forwardFCodeX = picture->forwardFCodeY = f;
      picture->backwardFCodeX = picture->backwardFCodeY = f;
      break;
  }
  const CPicture* forward = picture->forwardRef;
  const CPicture* backward = picture->backwardRef;
  // Unlike the whole-picture path, the search runs on the reconstructed pictures: with coding
  // order the references are already coded.
  forwardSearchPlane_ = forwardReconPlane_ = forward != nullptr ? forward->reconLuma : nullptr;
  backwardSearchPlane_ = backwardReconPlane_ = backward != nullptr ? backward->reconLuma : nullptr;
  // The same order as in EstimateWholePicture: planes and picture state first, then the set-up.
  SetCurrentPicture(picture);
  ClearTemporalPredictor();
  SetupPicture();
  encoder_->BeginPicture(picture);
}

// Estimates one macroblock row, or fills it as a copy without a search. Calling NextRow in every
// case keeps the encoder in step with the rows.
void CMotionEstimator::ProcessRow(CPicture* picture, int row) {
  const int columns = settings_->mbCols;
  MBInfo* first = picture->mbInfo + row * columns;
  switch (picture->copyMode) {
    case COPY_NONE:
      currentSource_ = picture->srcLuma;
      EstimateRow(first, row);
      break;
    case COPY_BACKWARD:
      ClearMBInfo(first, 1, columns, MBINFO_BACKWARD);
      break;
    default:
      // A forward copy needs the direction flag only in B pictures, as in the whole-picture path.
      ClearMBInfo(first, 0, columns, picture->pictureType == PICTURE_B ? MBINFO_FORWARD : 0);
      break;
  }
  encoder_->NextRow();
}

// The estimator finishes its picture before the encoder closes it.
void CMotionEstimator::EndPicture(CPicture* picture) {
  if (settings_->reorderPictures == 0) return;
  FinishPicture();
  encoder_->EndPicture(picture);
}

}  // namespace orx::venc
