// CGpuMpeg4ME's mode 8: the CPU candidate search over a picture and the read-out of each
// macroblock's best candidate into its vectors, cost, direction and intra decision.
#include <algorithm>
#include <cstdlib>

#include "venc/core/gpu_mpeg4_me.h"

namespace orx::venc {

namespace {

constexpr int kCandidateGrid = 2;  // columns and rows of sub-windows: four candidates
constexpr int kGridSweeps = 5;
constexpr int kRefinementSweeps = 5;
constexpr uint32_t kForward16x16 = MBINFO_PART_16X16 | MBINFO_FORWARD;
constexpr uint32_t kBackward16x16 = MBINFO_PART_16X16 | MBINFO_BACKWARD;

}  // namespace

void CGpuMpeg4ME::EstimateCandidatesCpu(MBInfo* mbInfo) {
  centreX = centreY = 0;
  forwardPredX = forwardPredY = backwardPredX = backwardPredY = 0;
  const bool forwardPass = pictureType_ == PICTURE_P || (pictureType_ == PICTURE_B && forwardSearch_);
  const bool backwardPass = !forwardPass && pictureType_ == PICTURE_B && backwardSearch_;
  const uint8_t* plane = forwardPass ? forwardSearchPlane_ : backwardPass ? backwardSearchPlane_ : nullptr;
  const int count = mbCols * mbRows;
  gridColumns_ = gridRows_ = kCandidateGrid;
  // A picture to search without its reference, a B picture with neither search (whose backward
  // pass later reads the forward vectors this one writes), or lists that cannot be had: the base
  // estimation.
  if ((pictureType_ != PICTURE_I && plane == nullptr) || !candidates_.Allocate(count, gridColumns_ * gridRows_)) {
    CMPEG4MotionEstimator::EstimatePicture(mbInfo);
    return;
  }
  if (plane != nullptr) {
    RefineCandidates(mbInfo, candidates_, plane);
  } else {
    for (int m = 0; m < count; ++m) candidates_[m][0].blockCost = candidates_[m][1].blockCost = 0;
  }
  for (int m = 0; m < count; ++m) {
    MvCandidate* list = candidates_[m];
    if (list[1].blockCost < list[0].blockCost) list[0] = list[1];
  }
  if (pictureType_ == PICTURE_I) {
    IntraStatistics();
  } else {
    ReadCandidates(mbInfo, backwardPass);
  }
  candidates_.Free();
}

void CGpuMpeg4ME::RefineCandidates(MBInfo* /*mbInfo*/, CCandidateLists& lists, const uint8_t* plane) {
  const int n = lists.PerMacroblock();
  // Runs step(column, row, list) over the macroblocks in raster order, the core aimed at each.
  auto sweep = [&](auto step) {
    for (int row = 0; row < mbRows; ++row) {
      for (int column = 0; column < mbCols; ++column) {
        currentMb = currentSource_ + static_cast<ptrdiff_t>(row) * 16 * stride + column * 16;
        core->SetBlock(currentMb, stride);
        step(column, row, lists[row * mbCols + column]);
      }
    }
  };
  CCandidateSearch& search = candidateSearch_;
  // 1. Grid searches around the zero vector, then around the macroblock's best candidate.
  for (int pass = 0; pass < kGridSweeps; ++pass) {
    sweep([&](int column, int row, MvCandidate* list) {
      const int px = pass == 0 ? 0 : list[0].vectorX;
      const int py = pass == 0 ? 0 : list[0].vectorY;
      search.GridSearch(plane, 16 * column, 16 * row, px, py, gridColumns_, gridRows_, list);
      search.CostAtPositions(list, n, plane);
      CCandidateSearch::SortByBlockCost(list, n);
      if (pass > 0) search.Vote(lists, column, row);
    });
  }
  // 2. Each candidate refined within +-3 of itself.
  for (int pass = 0; pass < kRefinementSweeps; ++pass) {
    sweep([&](int column, int row, MvCandidate* list) {
      const int x = 16 * column;
      const int y = 16 * row;
      for (int i = 0; i < n; ++i) {
        MvCandidate& c = list[i];
        Position p{c.positionX, c.positionY};
        c.blockCost = search.SearchAroundPredictor(plane, x, y, c.vectorX, c.vectorY, &p, c.blockCost);
        c = {c.cost, c.blockCost, 4 * (p.x - x), 4 * (p.y - y), p.x, p.y, c.votes};
      }
      CCandidateSearch::SortByBlockCost(list, n);
      search.Vote(lists, column, row);
    });
  }
  // 3. The most voted first.
  for (int m = 0; m < mbCols * mbRows; ++m) CCandidateSearch::SortByVotes(lists[m], n);
  // 4. The winner to quarter samples.
  sweep([&](int column, int row, MvCandidate* list) {
    MvCandidate& c = list[0];
    const int x4 = 64 * column;
    const int y4 = 64 * row;
    Position p{c.positionX, c.positionY};
    c.blockCost = RefineSubPel(&p, c.blockCost, plane, stride, c.vectorX + x4, c.vectorY + y4);
    c.vectorX = p.x - x4;
    c.vectorY = p.y - y4;
    c.positionX = p.x;
    c.positionY = p.y;
  });
}

void CGpuMpeg4ME::ReadCandidates(MBInfo* mbInfo, bool backwardPass) {
  CPicture* picture = currentPicture_;
  const int t = vectorPenalty;
  // -T, plus T halved for each component that differs from the left macroblock's vector.
  auto penalty = [t](PackedMV v, PackedMV left) { return ((v.x != left.x ? t : 0) + (v.y != left.y ? t : 0)) / 2 - t; };
  auto widen = [](int* maxX, int* maxY, PackedMV v) {
    *maxX = std::max(*maxX, std::abs(int{v.x}));
    *maxY = std::max(*maxY, std::abs(int{v.y}));
  };
  for (int row = 0; row < mbRows; ++row) {
    if (!InBand(row)) continue;
    PackedMV leftF{};
    PackedMV leftB{};
    RowTotals totals{1, 0, 0};
    for (int column = 0; column < mbCols; ++column) {
      MBInfo& mb = mbInfo[row * mbCols + column];
      const MvCandidate& best = candidates_[row * mbCols + column][0];
      const PackedMV v{static_cast<int16_t>(best.vectorX), static_cast<int16_t>(best.vectorY)};
      int cost = best.blockCost;
      if (pictureType_ == PICTURE_B && !backwardPass) {
        // A forward pass: forward vectors only, none intra.
        mb.flags = kForward16x16;
        mb.interCost = cost;
        mb.mv[0] = {v, {}};
        totals.costTotal += cost;
        leftF = v;
        widen(&maxForwardX, &maxForwardY, v);
        continue;
      }
      int term = 0;
      bool forward = true;
      if (pictureType_ == PICTURE_P) {
        mb.flags = v.x != 0 || v.y != 0 ? kForward16x16 : MBINFO_PART_16X16;
        mb.mv[0] = {v, {}};
        term = penalty(v, leftF);
      } else {
        // The backward pass against the forward pass's result.
        const int forwardTerm = penalty(mb.mv[0].forward, leftF);
        const int backwardTerm = penalty(v, leftB);
        forward = int64_t{forwardTerm} + mb.interCost + 9 < int64_t{backwardTerm} + cost;
        if (forward) {
          mb.flags = kForward16x16;
          mb.mv[0].backward = {};
          cost = mb.interCost;
          term = forwardTerm;
        } else {
          mb.flags = kBackward16x16;
          mb.mv[0].backward = v;
          mb.mv[0].forward = {};
          term = backwardTerm;
        }
      }
      mb.interCost = cost;
      const int activity = mb.intraActivity;
      if (!mpeg4BPicture_ && IntraBeatsInter(cost, term, intraThreshold, activity)) {
        mb.flags = MBINFO_INTRA;
        mb.mv[0].forward = mb.mv[0].backward = {};
        totals.intraSum += activity;
        totals.intraCount += 1;
        leftF = leftB = {};
        continue;
      }
      totals.costTotal += cost;
      if (forward) {
        leftF = mb.mv[0].forward;
        widen(&maxForwardX, &maxForwardY, leftF);
      } else {
        leftB = v;
        widen(&maxBackwardX, &maxBackwardY, v);
      }
    }
    picture->AddEstimatedRow(totals.costTotal, totals.intraSum, totals.intraCount);
  }
}

void CGpuMpeg4ME::IntraStatistics() {
  // The statistics of an I picture as the base estimation gives them; its macroblocks are left
  // as they are.
  CPicture* picture = currentPicture_;
  picture->interCostSum = picture->intraActivitySum = picture->intraCostSum;
  picture->intraMbCount = 0;
  for (int row = 0; row < mbRows; ++row) {
    if (InBand(row)) picture->intraMbCount += mbCols;
  }
}

}  // namespace orx::venc
