#include "venc/core/gpu_mpeg4_me.h"

#include <algorithm>
#include <cstdlib>

#include "venc/me/mpeg4_search.h"

namespace orx::venc {
namespace {

constexpr int kKernelLibraryMode2Search = 6;
constexpr uint32_t kForward16x16 = MBINFO_PART_16X16 | MBINFO_FORWARD;
constexpr uint32_t kBackward16x16 = MBINFO_PART_16X16 | MBINFO_BACKWARD;

bool SameVector(PackedMV a, PackedMV b) { return a.x == b.x && a.y == b.y; }

// A record whose forward vector is the direction's vector of mb (the median reads forward).
MBInfo AsForward(const MBInfo& mb, bool backward) {
  MBInfo copy = mb;
  if (backward) copy.mv[0].forward = mb.mv[0].backward;
  return copy;
}

}  // namespace

CGpuMpeg4ME::CGpuMpeg4ME(void* hierarchicalObject, const dataflow::FbapiFrameBuffers* frames, int mode,
                         int candidateSearch) {
  gpuMode_ = hierarchicalObject != nullptr ? mode : kGpuModeCandidateSearch * candidateSearch;
  if (mode == kKernelLibraryMode2Search) {
    hierarchical2_ = hierarchicalObject;
  } else {
    hierarchical_ = hierarchicalObject;
  }
  frames_ = frames;
  if (frames != nullptr) road_.Start(frames);
}

CGpuMpeg4ME::~CGpuMpeg4ME() { frames_ = nullptr; }

void CGpuMpeg4ME::EstimatePicture(MBInfo* mbInfo) {
  if (gpuMode_ == kGpuModeMsapi) {
    const GpuCollect what =
        road_.Submit({currentPicture_, pictureType_, forwardSearch_, backwardSearch_, false}, ProfileInstance());
    // A failed wait leaves an unfinished search in the result buffers: the CPU estimates.
    if (what != GpuCollect::kNone && road_.Wait(what, this, ProfileInstance())) {
      CollectMSAPI(mbInfo, what);
      return;
    }
  }
  CMPEG4MotionEstimator::EstimatePicture(mbInfo);
}

PackedMV CGpuMpeg4ME::MedianCandidate(const MBInfo* mbInfo, int column, int row, bool backward) const {
  const MBInfo* here = mbInfo + static_cast<ptrdiff_t>(row) * mbCols;
  if (row == 0) {
    if (column == 0 || (here[column - 1].flags & MBINFO_INTRA) != 0) return {};
    return backward ? here[column - 1].mv[0].backward : here[column - 1].mv[0].forward;
  }
  const MBInfo* above = here - mbCols;
  const MBInfo left = column > 0 ? AsForward(here[column - 1], backward) : MBInfo{};
  const MBInfo up = AsForward(above[column], backward);
  const MBInfo upRight = AsForward(column + 1 < mbCols ? above[column + 1] : above[std::max(column - 1, 0)], backward);
  return MedianForwardPredictor(column > 0 ? &left : nullptr, up, upRight);
}

void CGpuMpeg4ME::CheckNeighbour(const uint8_t* reference, int column, int row, PackedMV candidate, int* cost,
                                 PackedMV* vector) const {
  if (SameVector(*vector, candidate) || reference == nullptr) return;
  // The candidate's block position in quarter samples, inside four times the allowed block
  // positions, costed at its half-sample position.
  const int qx = std::clamp(column * 64 + candidate.x, 4 * minX, 4 * maxX);
  const int qy = std::clamp(row * 64 + candidate.y, 4 * minY, 4 * maxY);
  const uint8_t* at = reference + static_cast<ptrdiff_t>(qy >> 2) * stride + (qx >> 2);
  const int candidateCost = static_cast<int>(core->SadHalfPel16(at, (qx >> 1) & 1, (qy >> 1) & 1));
  if (candidateCost <= *cost + vectorPenalty) {
    *cost = candidateCost;
    *vector = {static_cast<int16_t>(qx - column * 64), static_cast<int16_t>(qy - row * 64)};
  }
}

int CGpuMpeg4ME::PenaltyTerm(PackedMV vector, PackedMV left) const {
  if (vector.x == 0 && vector.y == 0) return -vectorPenalty;
  return ((vector.x != left.x ? vectorPenalty : 0) + (vector.y != left.y ? vectorPenalty : 0)) / 2 - vectorPenalty;
}

void CGpuMpeg4ME::StoreForward(MBInfo* mbInfo, int column, int row) {
  MBInfo& mb = mbInfo[row * mbCols + column];
  Neighbourhood& here = CurrentNeighbourhood();
  const CPicture* backward = currentPicture_->backwardRef;
  const MBInfo* colocated = backward != nullptr && backward->mbInfo != nullptr ? backward->mbInfo : mbInfo;
  here.picture = mbInfo;
  here.field = !progressivePicture_ && (mb.flags & MBINFO_FIELD) != 0;
  here.upperRow = row > 0;
  here.upperRight = row > 0 && column + 1 < mbCols;
  here.upperLeft = row > 0 && column > 0;
  here.colocated = colocated + row * mbCols + column;
  StoreVectors(&mb, column, 0, 5, false);
  for (MBVectorPair& partition : mb.mv) partition.forward = mb.mv[0].forward;
}

void CGpuMpeg4ME::CollectMSAPI(MBInfo* mbInfo, GpuCollect what) {
  CPicture* picture = currentPicture_;
  const bool backwardPass = what == GpuCollect::kBBackward;
  const uint16_t* result = road_.Result(what);
  const uint8_t* reference = backwardPass ? backwardReconPlane_ : forwardReconPlane_;
  const bool h264 = settings_->codec == CODEC_H264;
  for (int row = 0; row < mbRows; ++row) {
    PackedMV leftF{};
    PackedMV leftB{};
    int32_t rowSum = 1;
    int32_t intraSum = 0;
    int32_t intraCount = 0;
    for (int column = 0; column < mbCols; ++column) {
      MBInfo& mb = mbInfo[row * mbCols + column];
      core->SetBlock(currentSource_ + static_cast<ptrdiff_t>(row) * 16 * stride + column * 16, stride);
      const uint16_t* entry = road_.Entry(result, column, row);
      int cost = entry[1];
      PackedMV v{static_cast<int16_t>(2 * static_cast<int16_t>(entry[2])),
                 static_cast<int16_t>(2 * static_cast<int16_t>(entry[3]))};
      CheckNeighbour(reference, column, row, MedianCandidate(mbInfo, column, row, backwardPass), &cost, &v);
      const uint32_t field = mb.flags & MBINFO_FIELD;

      if (what == GpuCollect::kBForward) {
        // Forward vectors only, none intra.
        mb.flags = field | kForward16x16;
        mb.interCost = cost;
        mb.mv[0].forward = v;
        if (h264) StoreForward(mbInfo, column, row);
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
        mb.flags = kForward16x16;
        term = PenaltyTerm(v, leftF);
        mb.mv[0].forward = v;
        mb.interCost = cost;
      } else {
        const int forwardCost = mb.interCost;
        const int forwardTerm = PenaltyTerm(mb.mv[0].forward, leftF);
        const int backwardTerm = PenaltyTerm(v, leftB);
        term = forwardTerm + backwardTerm;
        mb.mv[0].backward = v;
        if (int64_t{forwardCost} + forwardTerm + 9 >= int64_t{cost} + backwardTerm) {
          mb.flags = field | kBackward16x16;
          mb.interCost = cost;
          forwardChosen = false;
          backwardChosen = true;
        } else {
          mb.flags = field | kForward16x16;
          mb.interCost = forwardCost;
          cost = forwardCost;
        }
      }
      const int activity = mb.intraActivity;
      if (!mpeg4BPicture_ && (int64_t{cost} + term > int64_t{intraThreshold} + activity ||
                              (cost >= 7169 && 4 * int64_t{cost} > 3 * int64_t{activity}))) {
        mb.flags = what == GpuCollect::kP ? MBINFO_INTRA : (mb.flags & MBINFO_FIELD) | MBINFO_INTRA;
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
