#pragma once
// CCandidateSearch: the steps of the CPU candidate search of the MPEG-4 style GPU estimator. Each
// macroblock keeps four candidate vectors (a 2 x 2 grid of sub-windows of its local window, each
// searched 4:1 then 2:1), costed by their 16x16 SAD and settled by votes: after every macroblock
// each of its eight neighbours gives one vote to the neighbour's candidate that is cheapest
// next to this macroblock's best vector (block cost plus the bits of the difference).
//
// The steps work on the estimator's search state (core, limits, windows, decimated planes, cost
// constants) with the core's current block set to the macroblock by the caller. Positions are
// absolute full-pel (quarter-pel where said); vectors are quarter-pel, relative to the
// macroblock. Every search keeps the first minimum in its scan order.
#include <cstdint>
#include <memory>

#include "venc/me/motion_search.h"

namespace orx::venc {

class CMPEG4MotionEstimator;

struct MvCandidate {
  int32_t cost;       // block cost + vector cost
  int32_t blockCost;  // SAD
  int32_t vectorX;
  int32_t vectorY;
  int32_t positionX;
  int32_t positionY;
  int32_t votes;
};
static_assert(sizeof(MvCandidate) == 28);

// The start of both costs: above any 16x16 SAD a candidate can have.
inline constexpr int32_t kCandidateNoCost = 63353;

// The candidate lists of one picture: `perMacroblock` candidates for every macroblock, all in
// one allocation, reached through one pointer per macroblock.
class CCandidateLists {
 public:
  // Every candidate with both costs kCandidateNoCost, zero vector, position and votes; false
  // (and no lists) when the memory cannot be had.
  bool Allocate(int macroblocks, int perMacroblock);
  void Free();
  bool Empty() const { return lists_ == nullptr; }
  int PerMacroblock() const { return perMacroblock_; }
  MvCandidate* operator[](int macroblock) const { return lists_[macroblock]; }

 private:
  std::unique_ptr<MvCandidate[]> candidates_;
  std::unique_ptr<MvCandidate*[]> lists_;
  int perMacroblock_ = 0;
};

class CCandidateSearch {
 public:
  using Position = CMotionSearch::Position;
  using Window = CMotionSearch::Window;

  explicit CCandidateSearch(CMPEG4MotionEstimator& estimator);

  // ---- the candidate lists of one macroblock (n candidates) ----
  static void SortByBlockCost(MvCandidate* candidates, int n);
  static void SortByVotes(MvCandidate* candidates, int n);  // most votes first
  static void SortByCost(MvCandidate* candidates, int n);   // the combined cost
  static void AddVote(MvCandidate* candidate) { candidate->votes += 1; }
  // The index of the candidate with most votes (the first of equals).
  static int MostVoted(const MvCandidate* candidates, int n);
  // Every block cost: the SAD at the candidate's full-pel position in plane.
  void CostAtPositions(MvCandidate* candidates, int n, const uint8_t* plane) const;
  // Every combined cost: the block cost plus the vector cost of (vector - predictor).
  void RecomputeCosts(MvCandidate* candidates, int n, int predictorX, int predictorY) const;

  // ---- searches of one macroblock at (x, y) ----
  // The macroblock's full window: its position +- the search ranges, inside the search limits.
  Window FullWindow(int x, int y) const;
  // Every full-pel position of window (y outer, x inner) from the given position and cost.
  int SearchFullPel(const uint8_t* plane, const Window& window, Position* position, int cost) const;
  // The full-pel search of +-3 around the predictor (quarter-pel) inside the full window.
  int SearchAroundPredictor(const uint8_t* plane, int x, int y, int predictorX, int predictorY,
                            Position* position, int cost) const;
  // The 4:1 then 2:1 search of window from position; answers the 2:1 cost.
  int SearchHierarchical(const Window& window, Position* position);
  // The local window around the predictor (doubled in P pictures for fast motion) cut into
  // columns x rows sub-windows; sub-window i searched from the predictor position gives
  // candidate i (its coarse cost, vector, position). fullPel searches each sub-window at full
  // resolution instead of 4:1 / 2:1.
  void GridSearch(const uint8_t* plane, int x, int y, int predictorX, int predictorY, int columns,
                  int rows, MvCandidate* out, bool fullPel = false);
  // The vote of macroblock (column, row): each existing neighbour's cheapest candidate next to
  // this macroblock's first vector gets a vote.
  void Vote(const CCandidateLists& lists, int column, int row) const;

  // ---- quarter-pel and weighted searches (position quarter-pel in and out) ----
  // Every quarter-pel position of +-halfWidth, +-halfHeight around position with the core's
  // interpolated cost; a position is taken only when it beats the best by more than margin.
  int SearchQuarterPel(const uint8_t* plane, Position* position, int cost, int halfWidth,
                       int halfHeight, int margin = 0) const;
  // The full-pel search of window around a predictor (quarter-pel) where each SAD is weighted
  // by the distance of the position from the window's centre against the predictor's length
  // (start cost 16384): city-block distance, or the larger component.
  int SearchWeighted(const uint8_t* plane, const Window& window, int predictorX, int predictorY,
                     Position* position, bool largerComponent) const;
  // A 2:1 plane of 2 x 2 means (rounded) of a width x height plane.
  static void Decimate2x2(uint8_t* destination, int destinationPitch, const uint8_t* source,
                          int sourcePitch, int width, int height);

 private:
  CMPEG4MotionEstimator& e_;
};

}  // namespace orx::venc
