#pragma once
// What both GPU estimators share: their MSAPI road, and the read-out of a collected search. Per
// macroblock the estimator reads its result entry (its vector units and limits, its neighbour
// check), then comes the decision of the direction collected (P, B forward or B backward), the
// intra rule, the vector ranges and the picture's row statistics. The estimator base is the MPEG-1/2 block
// matcher or the MPEG-4 style estimator; partition is the flag every inter macroblock of the
// MPEG-4 style carries (its one 16x16 partition), 0 for MPEG-1/2.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "venc/common/picture.h"
#include "venc/core/gpu_msapi_road.h"
#include "venc/me/motion_search.h"

namespace orx::venc {

inline constexpr int32_t kGpuCostNoForward = 66666;  // the backward search ran as a P search

template <class Estimator>
class CGpuReadOut : public Estimator {
 public:
  int GpuMode() const { return this->gpuMode_; }
  const dataflow::MsapiContext& Context() const { return road_.Context(); }
  dataflow::MsapiContext& MutableContext() { return road_.MutableContext(); }

 protected:
  // The cost and vector of macroblock (column, row) from result, after its neighbour check in
  // reference; left is the direction's vector of the left macroblock (zero after an intra one).
  virtual void ReadMacroblock(const uint16_t* result, const uint8_t* reference, const MBInfo* mbInfo, int column,
                              int row, bool backwardPass, PackedMV left, int* cost, PackedMV* vector) const = 0;
  // A macroblock of a B forward pass got its vector.
  virtual void ForwardPassStored(MBInfo* /*mbInfo*/, int /*column*/, int /*row*/) {}

  // The vector penalty term against the left macroblock's vector: -T for a zero vector, else T
  // for each differing component, halved, minus T.
  int PenaltyTerm(PackedMV vector, PackedMV left) const {
    const int t = this->vectorPenalty;
    if (vector.x == 0 && vector.y == 0) return -t;
    return ((vector.x != left.x ? t : 0) + (vector.y != left.y ? t : 0)) / 2 - t;
  }

  void ReadOut(MBInfo* mbInfo, const uint16_t* result, GpuCollect what, uint32_t partition) {
    CPicture* picture = this->currentPicture_;
    const bool backwardPass = what == GpuCollect::kBBackward || what == GpuCollect::kBBackwardAsP;
    const uint8_t* reference = backwardPass ? this->backwardReconPlane_ : this->forwardReconPlane_;
    const int columns = this->mbCols;
    for (int row = 0; row < this->mbRows; ++row) {
      PackedMV leftF{};
      PackedMV leftB{};
      int32_t rowSum = 1;
      int32_t intraSum = 0;
      int32_t intraCount = 0;
      for (int column = 0; column < columns; ++column) {
        MBInfo& mb = mbInfo[row * columns + column];
        const ptrdiff_t stride = this->stride;
        this->core->SetBlock(this->currentSource_ + row * 16 * stride + column * 16, stride);
        int cost = 0;
        PackedMV v{};
        ReadMacroblock(result, reference, mbInfo, column, row, backwardPass, backwardPass ? leftB : leftF, &cost, &v);
        const uint32_t field = mb.flags & MBINFO_FIELD;

        if (what == GpuCollect::kBForward) {
          // Forward vectors only, none intra.
          mb.flags = field | partition | MBINFO_FORWARD;
          mb.interCost = cost;
          mb.mv[0].forward = v;
          ForwardPassStored(mbInfo, column, row);
          rowSum += cost;
          leftF = v;
          WidenForward(v);
          continue;
        }

        int term = 0;
        bool forwardChosen = true;
        if (what == GpuCollect::kP) {
          // The MPEG-1/2 style flags a zero vector as no motion; the MPEG-4 style keeps its partition.
          mb.flags = (partition != 0 || v.x != 0 || v.y != 0) ? partition | MBINFO_FORWARD : 0;
          term = PenaltyTerm(v, leftF);
          mb.mv[0].forward = v;
          mb.interCost = cost;
        } else {
          const int forwardCost = what == GpuCollect::kBBackwardAsP ? kGpuCostNoForward : mb.interCost;
          const int forwardTerm = PenaltyTerm(mb.mv[0].forward, leftF);
          const int backwardTerm = PenaltyTerm(v, leftB);
          term = forwardTerm + backwardTerm;
          mb.mv[0].backward = v;
          forwardChosen = int64_t{forwardCost} + forwardTerm + 9 < int64_t{cost} + backwardTerm;
          mb.flags = field | partition | (forwardChosen ? MBINFO_FORWARD : MBINFO_BACKWARD);
          if (forwardChosen) cost = forwardCost;
          mb.interCost = cost;
        }
        const int activity = mb.intraActivity;
        if (!this->mpeg4BPicture_ && IntraBeatsInter(cost, term, this->intraThreshold, activity)) {
          mb.flags = (mb.flags & MBINFO_FIELD) | MBINFO_INTRA;
          intraSum += activity;
          intraCount += 1;
          leftF = leftB = PackedMV{};
          continue;
        }
        rowSum += cost;
        if (forwardChosen) {
          leftF = mb.mv[0].forward;
          WidenForward(leftF);
        } else {
          leftB = v;
          this->maxBackwardX = std::max(this->maxBackwardX, std::abs(int{v.x}));
          this->maxBackwardY = std::max(this->maxBackwardY, std::abs(int{v.y}));
        }
      }
      picture->AddEstimatedRow(rowSum, intraSum, intraCount);
    }
  }

  GpuMsapiRoad road_{this->gpuMode_};

 private:
  void WidenForward(PackedMV v) {
    this->maxForwardX = std::max(this->maxForwardX, std::abs(int{v.x}));
    this->maxForwardY = std::max(this->maxForwardY, std::abs(int{v.y}));
  }
};

}  // namespace orx::venc
