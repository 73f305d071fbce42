#include "venc/core/gpu_mpeg2_me.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace orx::venc {
namespace {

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
  frames_ = frames;
  if (frames != nullptr) road_.Start(frames);
}

CGpuMpeg2ME::~CGpuMpeg2ME() {
  frames_ = nullptr;
}

void CGpuMpeg2ME::EstimatePicture(MBInfo* mbInfo) {
  // Modes 2-6 belong to the kernel library's searches, which this system does not build: they
  // run the base estimation, as every other mode but 1 does.
  if (gpuMode_ == kGpuModeMsapi) {
    const GpuCollect what = road_.Submit(
        {currentPicture_, pictureType_, forwardSearch_, backwardSearch_, settings_->closedGops != 0}, ProfileInstance());
    // The result buffers of a failed wait hold an unfinished search: the CPU estimates this
    // picture as well as the later ones.
    if (what != GpuCollect::kNone && road_.Wait(what, this, ProfileInstance())) {
      CollectMSAPI(mbInfo, what);
      return;
    }
  }
  CMPEG2MotionEstimator::EstimatePicture(mbInfo);
}

void CGpuMpeg2ME::ReadEntry(const uint16_t* result, int column, int row, int* cost, PackedMV* vector) const {
  const uint16_t* entry = road_.Entry(result, column, row);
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

void CGpuMpeg2ME::CollectMSAPI(MBInfo* mbInfo, GpuCollect what) {
  CPicture* picture = currentPicture_;
  const bool backwardPass = what == GpuCollect::kBBackward || what == GpuCollect::kBBackwardAsP;
  const uint16_t* result = road_.Result(what);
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

      if (what == GpuCollect::kBForward) {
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
      if (what == GpuCollect::kP) {
        mb.flags = (v.x != 0 || v.y != 0) ? MBINFO_FORWARD : 0;
        term = PenaltyTerm(v, leftF);
        mb.mv[0].forward = v;
        mb.interCost = cost;
      } else {
        const int forwardCost = what == GpuCollect::kBBackwardAsP ? kCostNoForward : mb.interCost;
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
