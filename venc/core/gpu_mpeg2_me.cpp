#include "venc/core/gpu_mpeg2_me.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "venc/common/profiling.h"
#include "venc/core/msapi_calls.h"
#include "venc/gpu/dataflow/dataflow_log.h"

namespace orx::venc {
namespace {

constexpr int kTimerSearch = 2;  // from a successful submit to its collection
constexpr int kTimerWait = 3;
constexpr int32_t kCostNoForward = 66666;  // the backward search ran as a P search
constexpr int kKernelLibraryMode2Search = 6;

bool SameVector(PackedMV a, PackedMV b) { return a.x == b.x && a.y == b.y; }

}  // namespace

CGpuMpeg2ME::CGpuMpeg2ME(void* hierarchicalObject, const dataflow::FbapiFrameBuffers* frames, int mode) {
  gpuMode_ = hierarchicalObject != nullptr ? mode : kGpuModeNone;
  if (mode == kKernelLibraryMode2Search) {
    hierarchical2_ = hierarchicalObject;
  } else {
    hierarchical_ = hierarchicalObject;
  }
  std::memset(&context_, 0, sizeof(context_));
  frames_ = frames;
  if (frames != nullptr) {
    gpuMode_ = kGpuModeMsapi;
    if (ActiveMsapiCalls().initialize(&context_, frames) < 0) {
      dataflow::DataflowLog("CMPEG2ME: MSAPI_Initialize() failed (falling back on CPU)");
      gpuMode_ = kGpuModeNone;
    }
  }
}

CGpuMpeg2ME::~CGpuMpeg2ME() {
  // A search whose mode fell to 0 after a failure still holds its context and buffers: it is
  // shut down whenever the context holds one.
  if (context_.search != nullptr && ActiveMsapiCalls().shutdown(&context_) < 0)
    dataflow::DataflowLog("CMPEG2ME: MSAPI_Shutdown() failed");
  gpuMode_ = kGpuModeNone;
  frames_ = nullptr;
}

void CGpuMpeg2ME::FallBack(const char* message) {
  dataflow::DataflowLog(message);
  gpuMode_ = kGpuModeNone;
}

void CGpuMpeg2ME::EstimatePicture(MBInfo* mbInfo) {
  // Modes 2-6 belong to the kernel library's searches, which this system does not build: they
  // run the base estimation, as every other mode but 1 does.
  if (gpuMode_ == kGpuModeMsapi) {
    const Collect what = SubmitMSAPI();
    if (what != Collect::kNone) {
      CollectMSAPI(mbInfo, what);
      return;
    }
  }
  CMPEG2MotionEstimator::EstimatePicture(mbInfo);
}

CGpuMpeg2ME::Collect CGpuMpeg2ME::SubmitMSAPI() {
  const CPicture* picture = currentPicture_;
  const int current = picture->sourceBufferIndex;
  const int currentRecon = picture->reconBufferIndex;
  const CPicture* forward = picture->forwardRef;
  const CPicture* backward = picture->backwardRef;
  auto submitP = [&](const CPicture* reference, const char* failure, Collect what) {
    if (ActiveMsapiCalls().submitP(&context_, current, currentRecon, reference->sourceBufferIndex,
                                            reference->reconBufferIndex) < 0) {
      FallBack(failure);
      return Collect::kNone;
    }
    ProfileTimerStart(ProfileInstance(), kTimerSearch);
    return what;
  };

  if (pictureType_ == PICTURE_I) {
    if (ActiveMsapiCalls().submitI(&context_, current, currentRecon) < 0)
      FallBack("MSAPI_Submit_MPEG2_IFrame() failed (will continue using CPU as fallback)");
    return Collect::kNone;  // an I picture is estimated on the CPU in any case
  }
  if (pictureType_ == PICTURE_P) {
    if (forward == nullptr) return Collect::kNone;
    return submitP(forward, "MSAPI_Submit_MPEG2_PFrame() failed (will continue using CPU as fallback)", Collect::kP);
  }
  if (forwardSearch_ && forward != nullptr) {
    return submitP(forward, "MSAPI_Submit_MPEG2_PFrame() failed (will continue using CPU as fallback)",
                   Collect::kBForward);
  }
  // A B picture with neither search has nothing to collect: the CPU estimates it.
  if (!backwardSearch_ || backward == nullptr) return Collect::kNone;
  const char* bFailure = "MSAPI_Submit_MPEG2_BFrame() failed (will continue using CPU as fallback)";
  if (settings_->closedGops != 0 && backward->pictureType == PICTURE_I)
    return submitP(backward, bFailure, Collect::kBBackwardAsP);
  const int fs = forward != nullptr ? forward->sourceBufferIndex : -1;
  const int fr = forward != nullptr ? forward->reconBufferIndex : -1;
  if (ActiveMsapiCalls().submitB(&context_, current, currentRecon, fs, fr, backward->sourceBufferIndex,
                                          backward->reconBufferIndex) < 0) {
    FallBack(bFailure);
    return Collect::kNone;
  }
  ProfileTimerStart(ProfileInstance(), kTimerSearch);
  return Collect::kBBackward;
}

void CGpuMpeg2ME::ReadEntry(const uint16_t* result, int column, int row, int* cost, PackedMV* vector) const {
  const uint16_t* entry = result + (static_cast<ptrdiff_t>(row) * context_.resultPitch + column) * 4;
  *cost = entry[1];
  // MPEG-1/2 frame buffers have no border: a vector is limited so that its 16x16 block (half
  // samples included) stays inside the picture.
  const int px = std::clamp(column * 32 + static_cast<int16_t>(entry[2]), 0, 2 * (width - 16));
  const int py = std::clamp(row * 32 + static_cast<int16_t>(entry[3]), 0, 2 * (height - 16));
  *vector = {static_cast<int16_t>(px - column * 32), static_cast<int16_t>(py - row * 32)};
}

void CGpuMpeg2ME::CheckNeighbour(const uint8_t* reference, int column, int row, PackedMV left, int* cost,
                                 PackedMV* vector) const {
  if (SameVector(*vector, left) || reference == nullptr) return;
  // The candidate's block position (half samples), limited like the GPU's vectors, and never
  // beyond twice the largest allowed block position.
  const int px = std::clamp(column * 32 + left.x, 0, std::min(2 * maxX, 2 * (width - 16)));
  const int py = std::clamp(row * 32 + left.y, 0, std::min(2 * maxY, 2 * (height - 16)));
  const uint8_t* at = reference + static_cast<ptrdiff_t>(py >> 1) * stride + (px >> 1);
  const int candidate = static_cast<int>(core->SadHalfPel16(at, px & 1, py & 1));
  if (candidate <= *cost + vectorPenalty) {
    *cost = candidate;
    *vector = {static_cast<int16_t>(px - column * 32), static_cast<int16_t>(py - row * 32)};
  }
}

int CGpuMpeg2ME::PenaltyTerm(PackedMV vector, PackedMV left) const {
  if (vector.x == 0 && vector.y == 0) return -vectorPenalty;
  return ((vector.x != left.x ? vectorPenalty : 0) + (vector.y != left.y ? vectorPenalty : 0)) / 2 - vectorPenalty;
}

void CGpuMpeg2ME::CollectMSAPI(MBInfo* mbInfo, Collect what) {
  ProfileTimerStart(ProfileInstance(), kTimerWait);
  const int waited = ActiveMsapiCalls().wait(&context_, this);
  ProfileTimerStop(ProfileInstance(), kTimerWait);
  ProfileTimerStop(ProfileInstance(), kTimerSearch);
  if (waited < 0) {
    // The result buffers of a failed wait hold an unfinished search: the CPU estimates this
    // picture as well as the later ones.
    FallBack(what == Collect::kP          ? "MSAPI_WaitForCompletion() for P failed (will continue using CPU as fallback next time)"
             : what == Collect::kBForward ? "MSAPI_WaitForCompletion() for B(forward) failed (will continue using CPU as fallback next time)"
                                          : "MSAPI_WaitForCompletion() for B(backward) failed (will continue using CPU as fallback next time)");
    CMPEG2MotionEstimator::EstimatePicture(mbInfo);
    return;
  }

  CPicture* picture = currentPicture_;
  const bool backwardPass = what == Collect::kBBackward || what == Collect::kBBackwardAsP;
  const uint16_t* result = what == Collect::kBBackward ? context_.resultB : context_.resultP;
  const uint8_t* reference = backwardPass ? backwardReconPlane_ : forwardReconPlane_;
  for (int row = 0; row < mbRows; ++row) {
    PackedMV leftF{};
    PackedMV leftB{};
    int32_t rowSum = 1;
    int32_t intraSum = 0;
    int32_t intraCount = 0;
    for (int column = 0; column < mbCols; ++column) {
      MBInfo& mb = mbInfo[row * mbCols + column];
      core->SetBlock(currentSource_ + static_cast<ptrdiff_t>(row) * 16 * stride + column * 16, stride);
      int cost = 0;
      PackedMV v{};
      ReadEntry(result, column, row, &cost, &v);
      CheckNeighbour(reference, column, row, backwardPass ? leftB : leftF, &cost, &v);

      if (what == Collect::kBForward) {
        // Forward vectors only, none intra.
        mb.flags = (mb.flags & MBINFO_FIELD) | MBINFO_FORWARD;
        mb.interCost = cost;
        mb.mv[0].forward = v;
        rowSum += cost;
        leftF = v;
        maxForwardX = std::max(maxForwardX, std::abs(int{v.x}));
        maxForwardY = std::max(maxForwardY, std::abs(int{v.y}));
        continue;
      }

      int term = 0;
      bool forwardChosen = true;
      bool backwardChosen = false;
      if (what == Collect::kP) {
        mb.flags = (v.x != 0 || v.y != 0) ? MBINFO_FORWARD : 0;
        term = PenaltyTerm(v, leftF);
        mb.mv[0].forward = v;
        mb.interCost = cost;
      } else {
        const int forwardCost = what == Collect::kBBackwardAsP ? kCostNoForward : mb.interCost;
        const int forwardTerm = PenaltyTerm(mb.mv[0].forward, leftF);
        const int backwardTerm = PenaltyTerm(v, leftB);
        term = forwardTerm + backwardTerm;
        const uint32_t field = mb.flags & MBINFO_FIELD;
        mb.mv[0].backward = v;
        if (int64_t{forwardCost} + forwardTerm + 9 >= int64_t{cost} + backwardTerm) {
          mb.flags = field | MBINFO_BACKWARD;
          mb.interCost = cost;
          forwardChosen = false;
          backwardChosen = true;
        } else {
          mb.flags = field | MBINFO_FORWARD;
          mb.interCost = forwardCost;
          cost = forwardCost;
        }
      }
      const int activity = mb.intraActivity;
      if (int64_t{cost} + term > int64_t{intraThreshold} + activity ||
          (cost >= 7169 && 4 * int64_t{cost} > 3 * int64_t{activity})) {
        mb.flags = (mb.flags & MBINFO_FIELD) | MBINFO_INTRA;
        intraSum += activity;
        intraCount += 1;
        leftF = leftB = PackedMV{};
        continue;
      }
      rowSum += cost;
      if (forwardChosen) {
        leftF = mb.mv[0].forward;
        maxForwardX = std::max(maxForwardX, std::abs(int{leftF.x}));
        maxForwardY = std::max(maxForwardY, std::abs(int{leftF.y}));
      }
      if (backwardChosen) {
        leftB = v;
        maxBackwardX = std::max(maxBackwardX, std::abs(int{v.x}));
        maxBackwardY = std::max(maxBackwardY, std::abs(int{v.y}));
      }
    }
    picture->minRowCostTotal = std::min(picture->minRowCostTotal, rowSum + intraSum);
    picture->interCostSum += rowSum + intraSum;
    picture->intraActivitySum += intraSum;
    picture->intraMbCount += intraCount;
  }
}

}  // namespace orx::venc
