// CCandidateSearch: the candidate lists, their orders and costs, the full-pel and coarse searches
// of one macroblock, the grid search and the neighbour vote.
#include "venc/me/candidate_search.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

#include "venc/me/mpeg4_motion_estimator.h"

namespace orx::venc {

namespace {

// The row offset is widened before the multiplication, so a large plane can't overflow int.
// Negative coordinates address memory in front of plane, so the search limits must stay within its
// readable border.
inline const uint8_t* At(const uint8_t* plane, int pitch, int x, int y) {
  return plane + static_cast<ptrdiff_t>(y) * pitch + x;
}

constexpr int kPredictorReach = 3;  // the full-pel search around a predictor: +-3
// Compared with a quarter-pel predictor but multiplied by a full-pel half size: for a half width
// of 8 the threshold is 48, which is 12 full pels or 1.5 half widths.
constexpr int kFastMotionHalfSizes = 6;

}  // namespace

// Earlier lists are dropped first, even if the new request then fails, so pointers taken from
// operator[] don't survive this call.
bool CCandidateLists::Allocate(int macroblocks, int perMacroblock) {
  Free();
  if (macroblocks <= 0 || perMacroblock <= 0) return false;
  const size_t count = static_cast<size_t>(macroblocks) * static_cast<size_t>(perMacroblock);
  candidates_.reset(new (std::nothrow) MvCandidate[count]);
  lists_.reset(new (std::nothrow) MvCandidate*[static_cast<size_t>(macroblocks)]);
  if (candidates_ == nullptr || lists_ == nullptr) {
    Free();
    return false;
  }
  // new[] leaves these plain records uninitialised, hence the fill.
  std::fill_n(candidates_.get(), count, MvCandidate{kCandidateNoCost, kCandidateNoCost, 0, 0, 0, 0, 0});
  // With 4 candidates per macroblock, list 3 starts at candidate 12. The pointers lead into
  // candidates_, so both arrays have to be replaced together.
  for (int m = 0; m < macroblocks; ++m) lists_[m] = candidates_.get() + static_cast<ptrdiff_t>(m) * perMacroblock;
  perMacroblock_ = perMacroblock;
  return true;
}

void CCandidateLists::Free() {
  lists_.reset();
  candidates_.reset();
  perMacroblock_ = 0;
}

// Only a reference is kept: the estimator must outlive this object, and its limits and windows are
// read afresh at each search.
CCandidateSearch::CCandidateSearch(CMPEG4MotionEstimator& estimator) : e_(estimator) {}

void CCandidateSearch::SortByBlockCost(MvCandidate* candidates, int n) {
  std::stable_sort(candidates, candidates + n,
                   [](const MvCandidate& a, const MvCandidate& b) { return a.blockCost < b.blockCost; });
}

// The sort is stable, so equally voted candidates keep their previous order; sorting by cost first
// makes cost the tie-break.
void CCandidateSearch::SortByVotes(MvCandidate* candidates, int n) {
  std::stable_sort(candidates, candidates + n,
                   [](const MvCandidate& a, const MvCandidate& b) { return a.votes > b.votes; });
}

// Meaningful only after RecomputeCosts, as the searches here fill blockCost and leave cost alone.
void CCandidateSearch::SortByCost(MvCandidate* candidates, int n) {
  std::stable_sort(candidates, candidates + n, [](const MvCandidate& a, const MvCandidate& b) { return a.cost < b.cost; });
}

// Votes of 2, 3, 3, 1 answer 1. The list needs at least one candidate, because 0 is also the
// answer for an empty one.
int CCandidateSearch::MostVoted(const MvCandidate* candidates, int n) {
  int best = 0;
  for (int i = 1; i < n; ++i) {
    if (candidates[i].votes > candidates[best].votes) best = i;
  }
  return best;
}

// Replaces the coarse costs of a grid search with real SADs; cost goes stale until RecomputeCosts
// runs.
void CCandidateSearch::CostAtPositions(MvCandidate* candidates, int n, const uint8_t* plane) const {
  for (int i = 0; i < n; ++i) {
    MvCandidate& c = candidates[i];
    c.blockCost = static_cast<int32_t>(e_.core->Sad16Prefetch(At(plane, e_.stride, c.positionX, c.positionY)));
  }
}

// blockCost stays untouched, so this can be repeated for another predictor without measuring the
// SADs again.
void CCandidateSearch::RecomputeCosts(MvCandidate* candidates, int n, int predictorX, int predictorY) const {
  for (int i = 0; i < n; ++i) {
    MvCandidate& c = candidates[i];
    c.cost = c.blockCost + e_.VectorCost(c.vectorX - predictorX, c.vectorY - predictorY);
  }
}

// Both ends are inclusive. With x = 32, rangeX = 64 and minX = -16 the left end is max(-32, -16) =
// -16.
CCandidateSearch::Window CCandidateSearch::FullWindow(int x, int y) const {
  return {std::max(x - e_.rangeX, e_.minX), std::max(y - e_.rangeY, e_.minY), std::min(e_.maxX, x + e_.rangeX),
          std::min(e_.maxY, y + e_.rangeY)};
}

// When nothing beats the incoming cost, or the window is empty, position stays as it was and the
// incoming cost is returned.
int CCandidateSearch::SearchFullPel(const uint8_t* plane, const Window& window, Position* position,
                                    int cost) const {
  int best = cost;
  for (int y = window.y0; y <= window.y1; ++y) {
    for (int x = window.x0; x <= window.x1; ++x) {
      const int c = static_cast<int>(e_.core->Sad16Prefetch(At(plane, e_.stride, x, y)));
      if (c < best) {
        best = c;
        *position = {x, y};
      }
    }
  }
  return best;
}

// The division truncates toward zero, so predictors of 7 and -7 move the centre by 1 and -1. The
// centre isn't clamped: at cx = 50 with a right limit of 40 the window runs from 47 to 40, is
// empty, and leaves position and cost unchanged.
int CCandidateSearch::SearchAroundPredictor(const uint8_t* plane, int x, int y, int predictorX, int predictorY,
                                            Position* position, int cost) const {
  const Window full = FullWindow(x, y);
  const int cx = x + predictorX / 4;
  const int cy = y + predictorY / 4;
  const Window around{std::max(cx - kPredictorReach, full.x0), std::max(cy - kPredictorReach, full.y0),
                      std::min(cx + kPredictorReach, full.x1), std::min(cy + kPredictorReach, full.y1)};
  return SearchFullPel(plane, around, position, cost);
}

int CCandidateSearch::SearchHierarchical(const Window& window, Position* position) {
  // The coarse levels exist only where the sequence planned the 2:1 and 4:1 planes.
  const int mode = e_.DecimationMode();
  // position is left alone here, so GridSearch records its centre with the no-cost value.
  if ((mode != 4 && mode != 8) || e_.DecimatedBlock() == nullptr) return kCandidateNoCost;
  return e_.SearchHierarchical4to1(window, position);
}

// Writes columns * rows candidates in row order. Their cost and votes fields are not reset, so
// values from earlier use remain.
void CCandidateSearch::GridSearch(const uint8_t* plane, int x, int y, int predictorX, int predictorY,
                                  int columns, int rows, MvCandidate* out, bool fullPel) {
  const Window full = FullWindow(x, y);
  int w = e_.windowHalfWidth;
  int h = e_.windowHalfHeight;
  // Each axis is doubled on its own, so fast horizontal motion doesn't enlarge the vertical
  // search.
  if (e_.pictureType == PICTURE_P) {
    if (std::abs(predictorX) > kFastMotionHalfSizes * w) w *= 2;
    if (std::abs(predictorY) > kFastMotionHalfSizes * h) h *= 2;
  }
  // Clamping keeps the local window from becoming empty when the predictor points outside the
  // limits. std::clamp needs ordered bounds, so the full window itself must not be empty.
  const Position centre{std::clamp(x + predictorX / 4, full.x0, full.x1),
                        std::clamp(y + predictorY / 4, full.y0, full.y1)};
  const Window local{std::max(centre.x - w, full.x0), std::max(centre.y - h, full.y0),
                     std::min(centre.x + w, full.x1), std::min(centre.y + h, full.y1)};
  // Seventeen positions in 2 columns give a width of 8: the first part covers 0 to 7, the last 8
  // to 16. With fewer positions than columns the width is 0 and the parts before the last are
  // empty.
  const int subWidth = (local.x1 - local.x0 + 1) / columns;
  const int subHeight = (local.y1 - local.y0 + 1) / rows;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      // The last column and row reach the window's end.
      const Window sub{local.x0 + c * subWidth, local.y0 + r * subHeight,
                       c == columns - 1 ? local.x1 : local.x0 + (c + 1) * subWidth - 1,
                       r == rows - 1 ? local.y1 : local.y0 + (r + 1) * subHeight - 1};
      // The start may lie outside the sub-window; it remains the result when the search finds
      // nothing cheaper.
      Position found = centre;
      const int cost = fullPel ? SearchFullPel(plane, sub, &found, kCandidateNoCost) : SearchHierarchical(sub, &found);
      MvCandidate& candidate = out[r * columns + c];
      candidate.blockCost = cost;
      candidate.vectorX = 4 * (found.x - x);
      candidate.vectorY = 4 * (found.y - y);
      candidate.positionX = found.x;
      candidate.positionY = found.y;
    }
  }
}

// Votes go to the neighbours' candidates, not to this macroblock's own, so the block costs and
// vectors of the whole picture must be in place before the first vote.
void CCandidateSearch::Vote(const CCandidateLists& lists, int column, int row) const {
  // Left, upper-left, lower-left, above, below, right, upper-right, lower-right.
  static constexpr int kNeighbours[8][2] = {{-1, 0}, {-1, -1}, {-1, 1}, {0, -1}, {0, 1}, {1, 0}, {1, -1}, {1, 1}};
  const int columns = e_.mbCols;
  const int n = lists.PerMacroblock();
  // Index 0 is taken as the best vector, so the caller has to sort the list beforehand.
  const MvCandidate& first = lists[row * columns + column][0];
  for (const auto& offset : kNeighbours) {
    const int c = column + offset[0];
    const int r = row + offset[1];
    // Neighbours outside the picture are skipped: in a picture of at least 2 x 2 macroblocks a
    // corner one casts 3 votes instead of 8.
    if (c < 0 || c >= columns || r < 0 || r >= e_.mbRows) continue;
    MvCandidate* neighbour = lists[r * columns + c];
    int chosen = 0;
    int64_t least = std::numeric_limits<int64_t>::max();
    for (int i = 0; i < n; ++i) {
      // Closeness can outweigh a lower SAD: 500 plus a vector cost of 40 loses to 520 plus 5. The
      // 64-bit sum can't overflow.
      const int64_t cost = int64_t{neighbour[i].blockCost} +
                           e_.VectorCost(neighbour[i].vectorX - first.vectorX, neighbour[i].vectorY - first.vectorY);
      if (cost < least) {
        least = cost;
        chosen = i;
      }
    }
    AddVote(&neighbour[chosen]);
  }
}

}  // namespace orx::venc
