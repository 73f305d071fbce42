// The steps of the candidate search on small candidate lists and on a core whose costs are set
// per position: the orders, the vector costs, the full-pel searches and their scan order, the
// grid of sub-windows, the neighbour vote, the quarter-pel window with its margin, the searches
// weighted by distance, and the 2 x 2 decimator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "venc/dsp/motion_estimation_core.h"
#include "venc/me/candidate_search.h"
#include "venc/me/mpeg4_motion_estimator.h"

namespace orx::venc::test {
namespace {

using Position = CMotionSearch::Position;
using Window = CMotionSearch::Window;

constexpr int kPlaneStride = 256;
constexpr int kPlaneMargin = 64;  // rows and columns before the plane's origin

// A core whose 16x16 cost at a full-pel position (and at a quarter-pel one) is a function of the
// position in the plane.
class CandidateCostCore : public dsp::CMotionEstimationCore {
 public:
  explicit CandidateCostCore(const uint8_t* origin) : origin_(origin) {}
  std::function<int(int, int)> fullPel = [](int, int) { return 1000; };
  std::function<int(int, int)> quarterPel = [](int, int) { return 1000; };
  int calls = 0;

  uint32_t Sad16Prefetch(const uint8_t* p) override {
    ++calls;
    const Position at = Where(p);
    return static_cast<uint32_t>(fullPel(at.x, at.y));
  }
  uint32_t QuarterPelSads16(const uint8_t* p, int fractionX, int fractionY) override {
    const Position at = Where(p);
    return static_cast<uint32_t>(quarterPel(4 * at.x + fractionX, 4 * at.y + fractionY));
  }

 private:
  Position Where(const uint8_t* p) const {
    const ptrdiff_t offset = p - origin_ + kPlaneMargin * kPlaneStride + kPlaneMargin;
    return {static_cast<int>(offset % kPlaneStride) - kPlaneMargin, static_cast<int>(offset / kPlaneStride) - kPlaneMargin};
  }
  const uint8_t* origin_;
};

// An MPEG-4 style estimator on the position-cost core, 128 x 128 (8 x 8 macroblocks), limits
// -16 .. 112, ranges 32, local window +-8 x +-4, a P picture.
class CandidateEstimator : public CMPEG4MotionEstimator {
 public:
  explicit CandidateEstimator(CandidateCostCore* c) : CMPEG4MotionEstimator(c) {
    stride = kPlaneStride;
    width = height = 128;
    mbCols = mbRows = 8;
    minX = minY = -16;
    maxX = maxY = 112;
    rangeX = rangeY = 32;
    windowHalfWidth = 8;
    windowHalfHeight = 4;
    pictureType = PICTURE_P;
  }
  void SetLambda(int lambda) { lambda_ = lambda; }
};

struct CandidateFixture {
  std::vector<uint8_t> memory = std::vector<uint8_t>(static_cast<size_t>(kPlaneStride) * kPlaneStride);
  const uint8_t* plane = memory.data() + kPlaneMargin * kPlaneStride + kPlaneMargin;
  CandidateCostCore* core = new CandidateCostCore(plane);  // owned by the estimator
  CandidateEstimator estimator{core};
  CCandidateSearch search{estimator};
};

MvCandidate MakeCandidate(int blockCost, int votes = 0, int vx = 0, int vy = 0, int cost = 0) {
  return {cost, blockCost, vx, vy, 0, 0, votes};
}

std::vector<int> CandidateBlockCosts(const std::vector<MvCandidate>& list) {
  std::vector<int> out;
  for (const MvCandidate& c : list) out.push_back(c.blockCost);
  return out;
}

TEST(CandidateLists, StartWithBothCostsAtTheLimitAndNoVotes) {
  CCandidateLists lists;
  ASSERT_TRUE(lists.Allocate(6, 4));
  EXPECT_EQ(lists.PerMacroblock(), 4);
  for (int m = 0; m < 6; ++m) {
    EXPECT_EQ(lists[m], lists[0] + 4 * m);
    for (int i = 0; i < 4; ++i) {
      const MvCandidate& c = lists[m][i];
      EXPECT_EQ(c.cost, 63353);
      EXPECT_EQ(c.blockCost, 63353);
      EXPECT_EQ(c.votes, 0);
      EXPECT_EQ(c.vectorX | c.vectorY | c.positionX | c.positionY, 0);
    }
  }
  lists.Free();
  EXPECT_TRUE(lists.Empty());
  EXPECT_FALSE(lists.Allocate(0, 4));
  EXPECT_TRUE(lists.Empty());
}

TEST(CandidateOrders, SortAndPickKeepTheFirstOfEquals) {
  // Votes mark the original order of the candidates of equal keys.
  std::vector<MvCandidate> list = {MakeCandidate(300, 0), MakeCandidate(100, 1), MakeCandidate(200, 2), MakeCandidate(100, 3)};
  CCandidateSearch::SortByBlockCost(list.data(), 4);
  EXPECT_EQ(CandidateBlockCosts(list), (std::vector<int>{100, 100, 200, 300}));
  EXPECT_EQ(list[0].votes, 1);
  EXPECT_EQ(list[1].votes, 3);

  list = {MakeCandidate(1, 2), MakeCandidate(2, 5), MakeCandidate(3, 2), MakeCandidate(4, 5)};
  CCandidateSearch::SortByVotes(list.data(), 4);
  EXPECT_EQ(CandidateBlockCosts(list), (std::vector<int>{2, 4, 1, 3}));

  list = {MakeCandidate(0, 0, 0, 0, 9), MakeCandidate(1, 0, 0, 0, 4), MakeCandidate(2, 0, 0, 0, 4), MakeCandidate(3, 0, 0, 0, 1)};
  CCandidateSearch::SortByCost(list.data(), 4);
  EXPECT_EQ(CandidateBlockCosts(list), (std::vector<int>{3, 1, 2, 0}));

  struct Case {
    std::vector<int> votes;
    int most;
  };
  for (const Case& c : {Case{{0, 0, 0, 0}, 0}, Case{{1, 3, 3, 2}, 1}, Case{{0, 0, 0, 1}, 3}}) {
    std::vector<MvCandidate> voted;
    for (int v : c.votes) voted.push_back(MakeCandidate(0, v));
    EXPECT_EQ(CCandidateSearch::MostVoted(voted.data(), 4), c.most);
  }
  MvCandidate one = MakeCandidate(0, 6);
  CCandidateSearch::AddVote(&one);
  EXPECT_EQ(one.votes, 7);
}

// The combined cost is the block cost plus the bits of (vector - predictor) times lambda: 8
// costs 9 bits, -4 costs 7 and 0 one.
TEST(CandidateCosts, CombinedCostAddsTheVectorBitsTimesLambda) {
  CandidateFixture f;
  f.estimator.SetLambda(2 << 16);
  struct Case {
    int vx, vy, px, py, expected;
  };
  const Case cases[] = {{0, 0, 0, 0, 100 + 2 * 2}, {8, -4, 0, 0, 100 + 2 * 16}, {8, -4, 8, -4, 100 + 2 * 2},
                        {12, 0, 4, 4, 100 + 2 * (9 + 7)}};
  for (const Case& c : cases) {
    MvCandidate candidate = MakeCandidate(100, 0, c.vx, c.vy);
    f.search.RecomputeCosts(&candidate, 1, c.px, c.py);
    EXPECT_EQ(candidate.cost, c.expected) << c.vx << "," << c.vy << " - " << c.px << "," << c.py;
  }
  // Block costs: the SAD at each candidate's full-pel position.
  f.core->fullPel = [](int x, int y) { return 10 * x + y; };
  std::vector<MvCandidate> list = {{0, 0, 0, 0, 3, 4, 0}, {0, 0, 0, 0, -2, 7, 0}};
  f.search.CostAtPositions(list.data(), 2, f.plane);
  EXPECT_EQ(list[0].blockCost, 34);
  EXPECT_EQ(list[1].blockCost, -13);
}

TEST(CandidateSearches, FullPelWindowScansRowsAndTakesOnlyStrictlySmaller) {
  struct Case {
    const char* name;
    std::function<int(int, int)> cost;
    int startCost;
    Position expected;
    int expectedCost;
  };
  const Window window{10, 20, 13, 22};
  const Case cases[] = {
      {"flat below the start: the first position", [](int, int) { return 5; }, 10, {10, 20}, 5},
      {"flat at the start: no move", [](int, int) { return 5; }, 5, {0, 0}, 5},
      {"two minima: the first row's", [](int x, int y) { return (x == 11 && y == 21) || (x == 13 && y == 20) ? 1 : 9; },
       100, {13, 20}, 1},
      {"a minimum outside the window is not seen", [](int x, int) { return x == 14 ? 0 : 7; }, 100, {10, 20}, 7},
  };
  for (const Case& c : cases) {
    CandidateFixture f;
    f.core->fullPel = c.cost;
    Position p{0, 0};
    EXPECT_EQ(f.search.SearchFullPel(f.plane, window, &p, c.startCost), c.expectedCost) << c.name;
    EXPECT_EQ(p, c.expected) << c.name;
  }
}

// +-3 around the predictor, inside the macroblock's full window.
TEST(CandidateSearches, AroundThePredictorReachesThreeInsideTheFullWindow) {
  struct Case {
    const char* name;
    int x, y;        // the macroblock
    int px, py;      // predictor, quarter-pel
    Position target;  // where the cost falls to its least
    Position expected;
  };
  const Case cases[] = {
      {"three away", 32, 32, 0, 0, {35, 29}, {35, 29}},
      {"four away: the nearest of the reach", 32, 32, 0, 0, {36, 32}, {35, 32}},
      {"around a predictor", 32, 32, 40, -8, {45, 27}, {45, 27}},
      {"a predictor off a quarter rounds toward zero", 32, 32, -7, 0, {34, 32}, {34, 32}},
      {"clipped at the search limit", 0, 0, -64, 0, {-30, 0}, {-16, 0}},
      {"clipped at the range", 32, 32, 136, 0, {80, 32}, {64, 32}},
  };
  for (const Case& c : cases) {
    CandidateFixture f;
    f.core->fullPel = [&](int x, int y) { return 1 + std::abs(x - c.target.x) + std::abs(y - c.target.y); };
    Position p{c.x + c.px / 4, c.y + c.py / 4};
    f.search.SearchAroundPredictor(f.plane, c.x, c.y, c.px, c.py, &p, 100000);
    EXPECT_EQ(p, c.expected) << c.name;
  }
}

// The local window around the predictor cut into 2 x 2 sub-windows of half its size (the last
// column and row to its end); each sub-window's search (full-pel here) makes one candidate. The
// cost falls toward a far target, so each candidate lands on its sub-window's nearest corner.
TEST(CandidateSearches, GridCutsTheLocalWindowIntoHalves) {
  struct Case {
    const char* name;
    int pictureType;
    int x, y, px, py;
    Position target;
    Position expected[4];
  };
  const Case cases[] = {
      // Local window 24..40 x 28..36: columns 24..31 and 32..40, rows 28..31 and 32..36.
      {"around the zero vector", PICTURE_P, 32, 32, 0, 0, {200, 200}, {{31, 31}, {40, 31}, {31, 36}, {40, 36}}},
      {"toward the top left", PICTURE_P, 32, 32, 0, 0, {-200, -200}, {{24, 28}, {32, 28}, {24, 32}, {32, 32}}},
      // Centre (34, 30): 26..42 x 26..34.
      {"around a predictor", PICTURE_B, 32, 32, 8, -8, {-200, -200}, {{26, 26}, {34, 26}, {26, 30}, {34, 30}}},
      // |52| > 6 x 8 in a P picture: +-16 around 45, 29..61, columns 29..44 and 45..61.
      {"fast motion doubles the width", PICTURE_P, 32, 32, 52, 0, {-200, 32}, {{29, 31}, {45, 31}, {29, 32}, {45, 32}}},
      // Not in a B picture: 37..53, columns 37..44 and 45..53.
      {"not in B pictures", PICTURE_B, 32, 32, 52, 0, {-200, 32}, {{37, 31}, {45, 31}, {37, 32}, {45, 32}}},
      // At the picture's corner with limits 0: 0..8 x 0..4, columns 0..3 and 4..8, rows 0..1 and 2..4.
      {"inside the limits", PICTURE_P, 0, 0, 0, 0, {200, 200}, {{3, 1}, {8, 1}, {3, 4}, {8, 4}}},
  };
  for (const Case& c : cases) {
    CandidateFixture f;
    if (c.x == 0) f.estimator.minX = f.estimator.minY = 0;
    f.estimator.pictureType = c.pictureType;
    f.core->fullPel = [&](int x, int y) { return 1 + std::abs(x - c.target.x) + std::abs(y - c.target.y); };
    MvCandidate list[4];
    f.search.GridSearch(f.plane, c.x, c.y, c.px, c.py, 2, 2, list, true);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ((Position{list[i].positionX, list[i].positionY}), c.expected[i]) << c.name << " candidate " << i;
      EXPECT_EQ(list[i].vectorX, 4 * (c.expected[i].x - c.x)) << c.name;
      EXPECT_EQ(list[i].vectorY, 4 * (c.expected[i].y - c.y)) << c.name;
      EXPECT_EQ(list[i].blockCost, f.core->fullPel(c.expected[i].x, c.expected[i].y)) << c.name;
    }
  }
}

// Without decimated planes (a sequence that planned none) the coarse search leaves the
// predictor position: each candidate starts there, and no plane is read.
TEST(CandidateSearches, WithoutDecimatedPlanesTheGridKeepsThePredictor) {
  CandidateFixture f;
  MvCandidate list[4];
  f.search.GridSearch(f.plane, 32, 32, 8, 4, 2, 2, list);
  for (const MvCandidate& c : list) {
    EXPECT_EQ((Position{c.positionX, c.positionY}), (Position{34, 33}));
    EXPECT_EQ(c.blockCost, 63353);
  }
  EXPECT_EQ(f.core->calls, 0);
}

// A macroblock's vote: each existing neighbour gives one vote to its candidate with the least
// block cost + vector cost next to the voter's first vector.
TEST(CandidateVote, EachNeighbourVotesForItsCheapestCandidateNearTheFirstVector) {
  CandidateFixture f;
  f.estimator.mbCols = 3;
  f.estimator.mbRows = 3;
  struct Case {
    const char* name;
    int lambda;
    int column, row;
    int votedCandidate;  // in every neighbour
    int neighbours;
  };
  // Every macroblock: candidate 0 cost 100 at vector (40, 0), candidate 1 cost 110 at the
  // voter's vector (0, 0), candidates 2 and 3 cost 200. The bits of (40, 0) (14) against those
  // of (0, 0) (2) cost 12 x lambda: the vector decides from lambda 1 on.
  const Case cases[] = {
      {"centre, no vector cost", 0, 1, 1, 0, 8},
      {"centre, lambda 2", 2, 1, 1, 1, 8},
      {"corner", 0, 0, 0, 0, 3},
      {"edge", 2, 2, 1, 1, 5},
  };
  for (const Case& c : cases) {
    f.estimator.SetLambda(c.lambda << 16);
    CCandidateLists lists;
    ASSERT_TRUE(lists.Allocate(9, 4));
    for (int m = 0; m < 9; ++m) {
      lists[m][0] = MakeCandidate(100, 0, 40, 0);
      lists[m][1] = MakeCandidate(110, 0, 0, 0);
      lists[m][2] = MakeCandidate(200, 0, 0, 0);
      lists[m][3] = MakeCandidate(200, 0, 0, 0);
    }
    // The voter's first vector is (0, 0).
    lists[c.row * 3 + c.column][0] = MakeCandidate(100, 0, 0, 0);
    f.search.Vote(lists, c.column, c.row);
    int voted = 0;
    for (int m = 0; m < 9; ++m) {
      const bool neighbour = m != c.row * 3 + c.column && std::abs(m % 3 - c.column) <= 1 && std::abs(m / 3 - c.row) <= 1;
      for (int i = 0; i < 4; ++i) {
        const int expected = neighbour && i == c.votedCandidate ? 1 : 0;
        EXPECT_EQ(lists[m][i].votes, expected) << c.name << " macroblock " << m << " candidate " << i;
        voted += lists[m][i].votes;
      }
    }
    EXPECT_EQ(voted, c.neighbours) << c.name;
  }
}

// The quarter-pel window takes a position only when it beats the best by more than the margin.
TEST(CandidateSearches, QuarterPelWindowNeedsToBeatTheMargin) {
  struct Case {
    const char* name;
    int margin;
    int better;  // how much cheaper the position (start + (1, 2)) is than the start
    Position start;
    Position expected;
  };
  const Case cases[] = {
      {"exhaustive: one less", 0, 1, {40, 40}, {41, 42}},
      {"exhaustive: equal", 0, 0, {40, 40}, {40, 40}},
      {"margin 50: by 50", 50, 50, {40, 40}, {40, 40}},
      {"margin 50: by 51", 50, 51, {40, 40}, {41, 42}},
      // The allowed positions end at 4 x 112.
      {"beyond the limit", 0, 30, {448, 40}, {448, 40}},
  };
  for (const Case& c : cases) {
    CandidateFixture f;
    const Position cheap{c.start.x + 1, c.start.y + 2};
    f.core->quarterPel = [&](int qx, int qy) { return qx == cheap.x && qy == cheap.y ? 500 - c.better : 500; };
    Position p = c.start;
    const int cost = f.search.SearchQuarterPel(f.plane, &p, 500, 3, 3, c.margin);
    EXPECT_EQ(p, c.expected) << c.name;
    EXPECT_EQ(cost, p == c.start ? 500 : 500 - c.better) << c.name;
  }
}

// Window 0..8 x 0..8 (centre (4, 4)): the SAD at the centre is 100, at (8, 4) 60 and at (8, 8)
// 40; elsewhere 1000. A far position pays its distance over the predictor's length + 1.
TEST(CandidateSearches, WeightedSearchesTrustFarPositionsWithLongPredictors) {
  struct Case {
    const char* name;
    int px, py;
    bool largerComponent;
    Position expected;
    int expectedCost;
  };
  const Case cases[] = {
      {"no predictor: the centre", 0, 0, false, {4, 4}, 100},
      // Length 40: (8, 4) costs 60 + 240 / 41 = 65, (8, 8) 40 + 320 / 41 = 47.
      {"long predictor: the far corner", 160, 0, false, {8, 8}, 47},
      // Length 3: (8, 4) costs 60 + 60 = 120; (8, 8) city-block 40 + 80 = 120, larger component 40 + 40 = 80.
      {"short predictor, city-block", 8, 4, false, {4, 4}, 100},
      {"short predictor, larger component", 8, 4, true, {8, 8}, 80},
  };
  for (const Case& c : cases) {
    CandidateFixture f;
    f.core->fullPel = [](int x, int y) {
      if (x == 4 && y == 4) return 100;
      if (x == 8 && y == 4) return 60;
      if (x == 8 && y == 8) return 40;
      return 1000;
    };
    Position p{-1, -1};
    EXPECT_EQ(f.search.SearchWeighted(f.plane, {0, 0, 8, 8}, c.px, c.py, &p, c.largerComponent), c.expectedCost)
        << c.name;
    EXPECT_EQ(p, c.expected) << c.name;
  }
  // Nothing under the start cost: no move.
  CandidateFixture f;
  f.core->fullPel = [](int, int) { return 20000; };
  Position p{-1, -1};
  EXPECT_EQ(f.search.SearchWeighted(f.plane, {0, 0, 2, 2}, 0, 0, &p, false), 16384);
  EXPECT_EQ(p, (Position{-1, -1}));
}

TEST(CandidateDecimator, AveragesTwoByTwoRounded) {
  // 5 x 3: the last column and row have no pair and are left out.
  const uint8_t source[3][5] = {{1, 2, 10, 10, 99}, {3, 4, 11, 10, 99}, {99, 99, 99, 99, 99}};
  uint8_t out[2][4];
  std::fill(&out[0][0], &out[0][0] + 8, uint8_t{7});
  CCandidateSearch::Decimate2x2(&out[0][0], 4, &source[0][0], 5, 5, 3);
  EXPECT_EQ(out[0][0], 3);   // (1 + 2 + 3 + 4 + 2) / 4
  EXPECT_EQ(out[0][1], 10);  // (10 + 10 + 11 + 10 + 2) / 4 = 10.75 down
  EXPECT_EQ(out[0][2], 7);   // untouched
  EXPECT_EQ(out[1][0], 7);
}

}  // namespace
}  // namespace orx::venc::test
