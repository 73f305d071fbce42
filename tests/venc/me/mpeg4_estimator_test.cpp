// The MPEG-4 style estimator and the H.264 partition search: the neighbour tables against the
// standard's derivation of neighbouring 4x4 blocks, the forward predictors, the decision rules
// with set costs, the band restriction, and quarter-sample shifts of a pan made by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ffmpeg.h"
#include "tests/venc/me/me_fixtures.h"
#include "venc/dsp/motion_estimation_core.h"
#include "venc/dsp/motion_estimation_core_variants.h"
#include "venc/me/mpeg4_motion_estimator.h"
#include "venc/me/mpeg4_search.h"

namespace orx::venc::test {
namespace {

EncoderSettings H264Settings(int width, int height, int n, int m) {
  EncoderSettings s = MeSettings(width, height, n, m);
  s.codec = CODEC_H264;
  s.streamType = STREAM_TYPE_UNSPECIFIED;
  s.padX = 32;
  s.padY = 16;
  s.stride = s.codedWidth + 64;
  return s;
}

// ---- neighbour tables ----

// The neighbouring 4x4 luma block of block blkIdx at the offset (xD, yD), derived as the
// standard does: the block's upper-left sample (inverse 4x4 and 8x8 scans), the neighbouring
// luma location and the macroblock that holds it (left, upper, upper-right, upper-left or the
// current one; the macroblock to the right, and anything below, is not available), and the
// block index of the location inside that macroblock. Answers the table entry, 0 when not
// available.
int16_t StandardNeighbour(int blkIdx, int xD, int yD, int mbCols) {
  const int x = (blkIdx / 4) % 2 * 8 + (blkIdx % 4) % 2 * 4;
  const int y = (blkIdx / 4) / 2 * 8 + (blkIdx % 4) / 2 * 4;
  const int xN = x + xD;
  const int yN = y + yD;
  int dx;
  int dy;
  if (yN > 15) return 0;
  if (xN < 0) {
    dx = -1;
    dy = yN < 0 ? -1 : 0;
  } else if (xN <= 15) {
    dx = 0;
    dy = yN < 0 ? -1 : 0;
  } else {
    if (yN >= 0) return 0;
    dx = 1;
    dy = -1;
  }
  const int xW = (xN + 16) % 16;
  const int yW = (yN + 16) % 16;
  const int index = 8 * (yW / 8) + 4 * (xW / 8) + 2 * ((yW % 8) / 4) + ((xW % 8) / 4);
  return static_cast<int16_t>((dy * mbCols + dx) * 16 + index);
}

TEST(H264NeighbourTables, EqualTheStandardsDerivation) {
  struct Offset {
    const char* name;
    NeighbourTableIndex table;
    int xD, yD;
  };
  // A and B of neighbouring 4x4 blocks; C and D as for a 4x4 partition (width 4).
  const Offset offsets[] = {{"A", kNeighbourA, -1, 0},
                            {"B", kNeighbourB, 0, -1},
                            {"C", kNeighbourC, 4, -1},
                            {"D", kNeighbourD, -1, -1}};
  for (int mbCols : {1, 45, 120}) {
    EncoderSettings s = H264Settings(16 * mbCols, 64, 15, 1);
    CMPEG4MotionEstimator estimator;
    ASSERT_TRUE(estimator.Init(&s, nullptr));
    for (const Offset& o : offsets) {
      const int16_t* table = estimator.NeighbourTable(o.table);
      ASSERT_NE(table, nullptr);
      for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(table[k], StandardNeighbour(k, o.xD, o.yD, mbCols))
            << o.name << " block " << k << " columns " << mbCols;
      }
    }
    estimator.Close();
  }
}

class FailingTables : public CMPEG4MotionEstimator {
 protected:
  NeighbourTableSet AllocateNeighbourTables() override { return nullptr; }
};

TEST(H264NeighbourTables, AFailedAllocationFailsInit) {
  EncoderSettings s = H264Settings(64, 64, 15, 1);
  FailingTables estimator;
  EXPECT_FALSE(estimator.Init(&s, nullptr));
  // Other codecs need no tables.
  s.codec = CODEC_VC1;
  EXPECT_TRUE(estimator.Init(&s, nullptr));
}

// ---- the forward predictor of the whole-picture pass ----

MBInfo Mb(bool intra, int x, int y) {
  MBInfo mb{};
  mb.flags = intra ? MBINFO_INTRA : MBINFO_FORWARD;
  mb.mv[0].forward = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
  return mb;
}

TEST(MedianForwardPredictor, FollowsTheNeighbourRules) {
  struct Case {
    const char* name;
    bool firstColumn;
    MBInfo a, b, c;
    PackedMV expected;
  };
  const Case cases[] = {
      {"first column takes B", true, {}, Mb(false, 4, 8), Mb(false, 9, 9), {4, 8}},
      {"first column, B intra", true, {}, Mb(true, 4, 8), Mb(false, 9, 9), {0, 0}},
      {"A and B intra take C", false, Mb(true, 1, 1), Mb(true, 2, 2), Mb(false, 7, -3), {7, -3}},
      {"all intra", false, Mb(true, 1, 1), Mb(true, 2, 2), Mb(true, 7, -3), {0, 0}},
      {"A intra, B zero", false, Mb(true, 5, 5), Mb(false, 0, 0), Mb(false, 8, 8), {0, 0}},
      {"A intra, C intra take B", false, Mb(true, 5, 5), Mb(false, 3, 4), Mb(true, 8, 8), {3, 4}},
      {"A intra: median of 0, B, C", false, Mb(true, 5, 5), Mb(false, 3, -4), Mb(false, 8, -8),
       {3, -4}},
      {"B intra, A zero", false, Mb(false, 0, 0), Mb(true, 3, 3), Mb(false, 8, 8), {0, 0}},
      {"B and C intra take A", false, Mb(false, 6, 2), Mb(true, 3, 3), Mb(true, 8, 8), {6, 2}},
      {"B intra: median of A, 0, C", false, Mb(false, 6, 2), Mb(true, 3, 3), Mb(false, 8, -8),
       {6, 0}},
      {"C intra: median of A, B, 0", false, Mb(false, 6, 2), Mb(false, -3, 3), Mb(true, 8, 8),
       {0, 2}},
      {"median of A, B, C", false, Mb(false, 6, 2), Mb(false, -3, 3), Mb(false, 1, 9), {1, 3}},
      {"A zero, B non-zero", false, Mb(false, 0, 0), Mb(false, -3, 3), Mb(false, 1, 9), {0, 0}},
  };
  for (const Case& c : cases) {
    const PackedMV p = MedianForwardPredictor(c.firstColumn ? nullptr : &c.a, c.b, c.c);
    EXPECT_EQ(p, c.expected) << c.name << ": (" << p.x << "," << p.y << ")";
  }
}

// ---- decisions with set costs ----

class SetCostCore : public dsp::CMotionEstimationCore {
 public:
  const uint8_t* forward = nullptr;
  const uint8_t* backward = nullptr;
  int pitch = 64;
  std::map<std::pair<int, int>, uint32_t> forwardCosts;
  std::map<std::pair<int, int>, uint32_t> backwardCosts;
  uint32_t Cost(const uint8_t* p) const {
    const bool isForward = p >= forward && p < forward + 64 * pitch;
    const ptrdiff_t offset = p - (isForward ? forward : backward);
    const std::pair<int, int> xy{static_cast<int>(offset % pitch), static_cast<int>(offset / pitch)};
    const auto& costs = isForward ? forwardCosts : backwardCosts;
    const auto it = costs.find(xy);
    return it != costs.end() ? it->second : 5000;
  }
  uint32_t Sad16(const uint8_t* p) override { return Cost(p); }
  uint32_t Sad16Prefetch(const uint8_t* p) override { return Cost(p); }
};

TEST(Mpeg4Candidates, BackwardPassMarginsOfFrameAndFieldMacroblocks) {
  struct Case {
    const char* name;
    bool field;
    uint32_t backwardCost;
    uint32_t flags;
  };
  // F = 1000 from the forward pass, no biases: a frame macroblock goes backward while
  // F + 9 >= Bc, a field macroblock only when F > Bc.
  const Case cases[] = {{"frame, Bc 995", false, 995, MBINFO_BACKWARD},
                        {"field, Bc 995", true, 995, MBINFO_BACKWARD},
                        {"field, Bc 1000", true, 1000, MBINFO_FORWARD},
                        {"frame, Bc 1000", false, 1000, MBINFO_BACKWARD},
                        {"frame, Bc 1010", false, 1010, MBINFO_FORWARD}};
  for (const Case& c : cases) {
    std::vector<uint8_t> forward(64 * 64);
    std::vector<uint8_t> backward(64 * 64);
    std::vector<uint8_t> current(64 * 64);
    SetCostCore core;
    core.forward = forward.data();
    core.backward = backward.data();
    CMotionSearch state;
    state.core = &core;
    state.width = state.height = state.stride = 64;
    state.mbCols = state.mbRows = 4;
    state.maxX = state.maxY = 48;
    state.forwardPlane = forward.data();
    state.backwardPlane = backward.data();
    state.intraThreshold = 2048;
    state.vectorPenalty = 10;
    state.noSearch = 1;
    state.pictureType = PICTURE_B;
    state.backwardSearch = true;
    // Macroblock row 1: a field macroblock searches the pair's bottom field from frame row 1.
    core.backwardCosts[{16, c.field ? 1 : 16}] = c.backwardCost;
    MBInfo mb{};
    mb.interCost = 1000;
    CMPEG4Search search(state);
    if (c.field) {
      core.SetBlock(current.data() + 64, 128);
      search.SearchMBCandidatesField(16, 16, &mb);
    } else {
      core.SetBlock(current.data() + 16 * 64, 64);
      search.SearchMBCandidates(16, 16, &mb);
    }
    EXPECT_EQ(mb.flags, c.flags) << c.name;
  }
}

// ---- the H.264 predictors of StoreVectors ----

struct PredictorFixture {
  EncoderSettings settings = H264Settings(64, 48, 15, 3);
  CMPEG4MotionEstimator estimator;
  std::vector<MBInfo> mbs = std::vector<MBInfo>(12);  // 4 columns, 3 rows

  PredictorFixture() { EXPECT_TRUE(estimator.Init(&settings, nullptr)); }
  ~PredictorFixture() { estimator.Close(); }
  MBInfo& At(int col, int row) { return mbs[static_cast<size_t>(row * 4 + col)]; }
  void Set(int col, int row, uint32_t flags, PackedMV forward, PackedMV backward = {}) {
    MBInfo& mb = At(col, row);
    mb.flags = flags | MBINFO_PART_16X16;
    for (MBVectorPair& pair : mb.mv) pair = {forward, backward};
  }
  void Store(int col, int row, bool bidirectional, const MBInfo* colocated = nullptr) {
    auto& here = estimator.CurrentNeighbourhood();
    here.upperRow = row > 0;
    here.upperRight = row > 0 && col < 3;
    here.upperLeft = row > 0 && col > 0;
    here.field = false;
    here.picture = mbs.data();
    here.colocated = colocated;
    estimator.StoreVectors(&At(col, row), col, 0, 5, bidirectional);
  }
};

TEST(H264StoreVectors, EdgeCases) {
  {
    SCOPED_TRACE("first row: the predictor is A and the P-skip word 0");
    PredictorFixture f;
    f.Set(1, 0, MBINFO_FORWARD, {12, -4});
    f.Store(2, 0, false);
    EXPECT_EQ(f.estimator.ForwardPrediction().predictor, (PackedMV{12, -4}));
    EXPECT_FALSE(f.estimator.SkipUsesPredictor());
    f.Store(0, 0, false);
    EXPECT_EQ(f.estimator.ForwardPrediction().predictor, (PackedMV{0, 0}));
  }
  {
    // The right 8x16 half (blocks 4 and 5) in the first row: no C above, and its upper-left
    // neighbour D lies in the row above too, which does not exist: only A, the left half.
    SCOPED_TRACE("first row, right 8x16 half: no D from the row above, the predictor is A");
    PredictorFixture f;
    f.Set(0, 0, MBINFO_FORWARD, {40, 40});
    MBInfo& here = f.At(1, 0);
    here.flags = MBINFO_FORWARD | MBINFO_PART_8X16;
    here.mv[0].forward = here.mv[2].forward = {12, 0};
    auto& neighbourhood = f.estimator.CurrentNeighbourhood();
    neighbourhood = {};
    neighbourhood.picture = f.mbs.data();
    f.estimator.StoreVectors(&here, 1, 4, 5, false);
    EXPECT_EQ(f.estimator.ForwardPrediction().refC, -1);
    EXPECT_EQ(f.estimator.ForwardPrediction().predictor, (PackedMV{12, 0}));
  }
  {
    SCOPED_TRACE("last column: C is the upper-left macroblock");
    PredictorFixture f;
    f.Set(2, 1, MBINFO_FORWARD, {4, 4});    // A
    f.Set(3, 0, MBINFO_FORWARD, {40, 40});  // B
    f.Set(2, 0, MBINFO_FORWARD, {8, 0});    // D
    f.Store(3, 1, false);
    EXPECT_EQ(f.estimator.ForwardPrediction().c, (PackedMV{8, 0}));
    EXPECT_EQ(f.estimator.ForwardPrediction().predictor, (PackedMV{8, 4}));
    EXPECT_TRUE(f.estimator.SkipUsesPredictor());
  }
  {
    SCOPED_TRACE("a neighbour with reference 0 and a zero vector: the skip vector is zero");
    PredictorFixture f;
    f.Set(0, 1, MBINFO_FORWARD, {0, 0});
    f.Set(1, 0, MBINFO_FORWARD, {40, 40});
    f.Set(2, 0, MBINFO_FORWARD, {40, 40});
    f.Store(1, 1, false);
    EXPECT_EQ(f.estimator.ForwardPrediction().predictor, (PackedMV{40, 40}));
    EXPECT_FALSE(f.estimator.SkipUsesPredictor());
  }
  {
    SCOPED_TRACE("B macroblock whose neighbours use neither list: direct indices 0, zero vectors");
    PredictorFixture f;
    f.Set(0, 1, MBINFO_INTRA, {9, 9}, {9, 9});
    f.Set(1, 0, MBINFO_INTRA, {9, 9}, {9, 9});
    f.Set(2, 0, MBINFO_INTRA, {9, 9}, {9, 9});
    f.Store(1, 1, true);
    EXPECT_EQ(f.estimator.DirectIndex(0), 0);
    EXPECT_EQ(f.estimator.DirectIndex(1), 0);
    EXPECT_EQ(f.estimator.DirectVector(0), (PackedMV{0, 0}));
    EXPECT_EQ(f.estimator.DirectVector(1), (PackedMV{0, 0}));
  }
  {
    SCOPED_TRACE("direct: the list predictors, zeroed by a still co-located macroblock");
    PredictorFixture f;
    f.Set(0, 1, MBINFO_FORWARD, {8, 4});
    f.Set(1, 0, MBINFO_BIDIRECTIONAL, {12, 4}, {-6, 2});
    f.Set(2, 0, MBINFO_BACKWARD, {0, 0}, {-10, 0});
    f.Store(1, 1, true);
    EXPECT_EQ(f.estimator.DirectIndex(0), 0);
    EXPECT_EQ(f.estimator.DirectIndex(1), 0);
    // List 0: A and B have reference 0, C none: the median of (8,4), (12,4), (0,0).
    EXPECT_EQ(f.estimator.DirectVector(0), (PackedMV{8, 4}));
    // List 1: only B and C; A's list-1 vector is absent (0).
    EXPECT_EQ(f.estimator.DirectVector(1), (PackedMV{-6, 0}));
    MBInfo still = Mb(false, 1, -1);
    f.Store(1, 1, true, &still);
    EXPECT_EQ(f.estimator.DirectVector(0), (PackedMV{0, 0}));
    EXPECT_EQ(f.estimator.DirectVector(1), (PackedMV{0, 0}));
    MBInfo moving = Mb(false, 2, 0);
    f.Store(1, 1, true, &moving);
    EXPECT_EQ(f.estimator.DirectVector(0), (PackedMV{8, 4}));
  }
}

// ---- the partition decision with set costs ----

// Costs of the partition shapes by their position in the reference: the 16x16 block, the 16x8
// halves (Sad16Prefetch on 8 rows) and the 8x16 halves (Sad8); `missing` where none is set.
// The sub-pel cost sets never move a position, and the coarse step of the halves only puts
// it on its grid: a 16x8 half starts 2 samples right of the 16x16 result.
class PartitionCostCore : public dsp::CMotionEstimationCore {
 public:
  static constexpr int kPitch = 96;
  const uint8_t* reference = nullptr;
  const uint8_t* macroblock = nullptr;  // the current macroblock's top-left sample
  std::map<std::pair<int, int>, uint32_t> whole, top, bottom, left, right;
  uint32_t missing = 5000;

  uint32_t Sad16(const uint8_t* p) override { return Rows16(p); }
  uint32_t Sad16Prefetch(const uint8_t* p) override {
    if (rows == 16) return Rows16(p);
    return Look(block == macroblock ? top : bottom, p);
  }
  uint32_t Sad8(const uint8_t* p) override { return Look(block == macroblock ? left : right, p); }
  uint32_t SadHalfPel16(const uint8_t* p, int, int) override { return Rows16(p); }
  int SubPelSadsX16x16(const uint8_t*, uint16_t*, int*, int, int) override { return kNever; }
  int SubPelSadsY16x16(const uint8_t*, int, uint16_t*, int*, int, int) override { return kNever; }
  int SubPelSadsX16x8(const uint8_t*, uint16_t*, int*, int, int) override { return kNever; }
  int SubPelSadsY16x8(const uint8_t*, int, uint16_t*, int*, int, int) override { return kNever; }
  int SubPelSadsXHalves(const uint8_t*, uint16_t*, int*, int, int) override { return kNever; }
  int SubPelSadsYHalves(const uint8_t*, int, uint16_t*, int*, int, int) override { return kNever; }
  int SearchWindowThreshold2(const uint8_t*, const uint8_t*, int, int, int, int*, int*, int) override {
    return kNever;
  }

 private:
  static constexpr int kNever = 1 << 30;
  uint32_t Rows16(const uint8_t* p) const { return Look(whole, p); }
  uint32_t Look(const std::map<std::pair<int, int>, uint32_t>& costs, const uint8_t* p) const {
    const ptrdiff_t offset = p - reference;
    const auto it = costs.find({static_cast<int>(offset % kPitch), static_cast<int>(offset / kPitch)});
    return it != costs.end() ? it->second : missing;
  }
};

// One macroblock at (32, 32) of a 96x96 picture decided by DecideMBPartition with the costs
// set in the core; no neighbours, so every predictor is zero.
struct PartitionDecision {
  PartitionCostCore* core = new PartitionCostCore();  // owned by the estimator
  EncoderSettings settings = H264Settings(96, 96, 15, 3);
  CMPEG4MotionEstimator estimator{core};
  std::vector<uint8_t> reference = std::vector<uint8_t>(PartitionCostCore::kPitch * 96);
  std::vector<uint8_t> current = std::vector<uint8_t>(PartitionCostCore::kPitch * 96);
  std::vector<MBInfo> mbs = std::vector<MBInfo>(36);

  explicit PartitionDecision(uint32_t estimatorFlags, int pictureType) {
    settings.estimatorFlags = static_cast<int32_t>(estimatorFlags);
    EXPECT_TRUE(estimator.Init(&settings, nullptr));
    core->reference = reference.data();
    core->macroblock = current.data() + 32 * PartitionCostCore::kPitch + 32;
    CMPEG4MotionEstimator& e = estimator;
    e.stride = PartitionCostCore::kPitch;
    e.width = e.height = 96;
    e.mbCols = e.mbRows = 6;
    e.minX = e.minY = 0;
    e.maxX = e.maxY = 80;
    e.rangeX = e.rangeY = 16;
    e.windowHalfWidth = e.windowHalfHeight = 4;
    e.searchMode = 0;
    e.searchModeWord = 1;  // the window pass only
    e.subPelWord = 1;
    e.intraThreshold = 200;
    e.vectorPenalty = 20;
    e.pictureType = pictureType;
    e.forwardSearch = true;
    e.forwardPlane = reference.data();
    e.currentMb = core->macroblock;
    auto& here = e.CurrentNeighbourhood();
    here.picture = mbs.data();
    here.colocated = &mbs[14];
  }
  ~PartitionDecision() { estimator.Close(); }

  MBInfo Decide() {
    MBInfo& mb = mbs[14];  // column 2, row 2
    mb.intraActivity = 60000;
    estimator.StoreVectors(&mb, 2, 0, 5, false);
    estimator.DecideMBPartition(32, 32, &mb);
    return mb;
  }
};

TEST(H264PartitionDecision, EdgeCases) {
  constexpr uint32_t kBothSplits = kEstimatorSearch16x8 | kEstimatorSearch8x16;
  {
    SCOPED_TRACE("16x8 halves that find the same vector: one 16x16 partition, the summed costs");
    PartitionDecision d(kBothSplits, PICTURE_P);
    d.core->whole[{32, 32}] = 1000;
    d.core->top[{34, 32}] = 100;
    d.core->bottom[{34, 40}] = 120;
    const MBInfo mb = d.Decide();
    EXPECT_EQ(mb.flags, MBINFO_PART_16X16 | MBINFO_FORWARD);
    EXPECT_EQ(mb.interCost, 220);
    for (const MBVectorPair& pair : mb.mv) EXPECT_EQ(pair.forward, (PackedMV{8, 0}));
  }
  {
    SCOPED_TRACE("16x8 halves with their own vectors");
    PartitionDecision d(kBothSplits, PICTURE_P);
    d.core->whole[{32, 32}] = 1000;
    d.core->top[{34, 32}] = 100;
    d.core->bottom[{33, 41}] = 120;
    const MBInfo mb = d.Decide();
    EXPECT_EQ(mb.flags, MBINFO_PART_16X8 | MBINFO_FORWARD);
    EXPECT_EQ(mb.interCost, 220);
    EXPECT_EQ(mb.mv[0].forward, (PackedMV{8, 0}));
    EXPECT_EQ(mb.mv[1].forward, (PackedMV{8, 0}));
    EXPECT_EQ(mb.mv[2].forward, (PackedMV{4, 4}));
    EXPECT_EQ(mb.mv[3].forward, (PackedMV{4, 4}));
  }
  {
    // A split that is not searched never wins, not even over a 16x16 cost above the 65536
    // that marks it, and no 8x8 partition is taken without a search of its quadrants.
    SCOPED_TRACE("16x16 cost above 65536 with only the 16x8 search on");
    PartitionDecision d(kEstimatorSearch16x8, PICTURE_P);
    d.core->missing = 70000;
    d.core->top[{34, 32}] = 40000;
    d.core->bottom[{33, 41}] = 40000;
    const MBInfo mb = d.Decide();
    EXPECT_EQ(mb.flags, MBINFO_PART_16X16 | MBINFO_FORWARD);
    EXPECT_EQ(mb.interCost, 70000);
  }
  {
    SCOPED_TRACE("no split searched: 16x16 whatever its cost");
    PartitionDecision d(0, PICTURE_P);
    d.core->whole[{32, 32}] = 70000;
    d.core->top[{34, 32}] = 10;
    d.core->bottom[{33, 41}] = 10;
    EXPECT_EQ(d.Decide().flags, MBINFO_PART_16X16 | MBINFO_FORWARD);
  }
  {
    SCOPED_TRACE("a B macroblock keeps the 16x16 partition with the splits on");
    PartitionDecision d(kBothSplits, PICTURE_B);
    d.core->whole[{32, 32}] = 1000;
    d.core->top[{34, 32}] = 100;
    d.core->bottom[{33, 41}] = 120;
    const MBInfo mb = d.Decide();
    EXPECT_EQ(mb.flags, MBINFO_PART_16X16 | MBINFO_FORWARD);
    EXPECT_EQ(mb.interCost, 1000);
  }
  {
    // Before the first anchor of a closed group neither search runs: no direct candidate, so
    // the macroblock is backward (66014 + 9 >= 66010), never direct.
    SCOPED_TRACE("a B macroblock without searches is not direct");
    PartitionDecision d(0, PICTURE_B);
    d.estimator.forwardSearch = false;
    d.estimator.backwardSearch = false;
    const MBInfo mb = d.Decide();
    EXPECT_EQ(mb.flags, MBINFO_PART_16X16 | MBINFO_BACKWARD);
    EXPECT_EQ(mb.interCost, COST_NO_BACKWARD);
  }
}

// ---- whole pictures ----

std::map<int, CodedPicture> ByDisplay(std::vector<CodedPicture> coded) {
  std::map<int, CodedPicture> out;
  for (CodedPicture& c : coded) out[c.display] = std::move(c);
  return out;
}

EncoderSettings Vc1AdvancedSettings(int width, int height, int n, int m) {
  EncoderSettings s = H264Settings(width, height, n, m);
  s.codec = CODEC_VC1;
  s.profileLevel = 48 + 2;
  return s;
}

TEST(Mpeg4Estimator, StillPMacroblocksAreForwardWithTheWholePartition) {
  struct Case {
    const char* name;
    EncoderSettings settings;
  };
  const Case cases[] = {{"VC-1 advanced", Vc1AdvancedSettings(256, 128, 15, 1)},
                        {"H.264", H264Settings(256, 128, 15, 1)}};
  for (const Case& c : cases) {
    const int tw = c.settings.codedWidth + 2 * kTextureMargin;
    const std::vector<uint8_t> texture = MakeTexture(tw, c.settings.codedHeight + 2 * kTextureMargin, 5);
    const auto coded = ByDisplay(CodeTextureSequence(c.settings, 2, texture, tw,
                                                     [](int) { return std::make_pair(0, 0); },
                                                     new CMPEG4MotionEstimator()));
    const CodedPicture& p = coded.at(1);
    ASSERT_EQ(p.type, PICTURE_P) << c.name;
    for (const MBInfo& mb : p.mbs) {
      EXPECT_EQ(mb.flags, MBINFO_PART_16X16 | MBINFO_FORWARD) << c.name;
      EXPECT_EQ(mb.mv[0].forward, (PackedMV{0, 0})) << c.name;
    }
  }
}

TEST(Mpeg4Estimator, ABandLeavesTheOtherRowsAlone) {
  struct Case {
    const char* name;
    EncoderSettings settings;
  };
  const Case cases[] = {{"frame pass (VC-1 advanced)", Vc1AdvancedSettings(128, 160, 15, 1)},
                        {"partition search (H.264)", H264Settings(128, 160, 15, 1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EncoderSettings& s = c.settings;
    auto* estimator = new CMPEG4MotionEstimator();
    estimator->SetModeFlags(ME_MODE_BAND | 4 | (4u << 24));  // rows 4..7
    MeSession session(s, estimator);
    const int tw = s.codedWidth + 2 * kTextureMargin;
    const std::vector<uint8_t> texture = MakeTexture(tw, s.codedHeight + 2 * kTextureMargin, 9);
    // The preprocessor's measure leaves every record cleared but for its activity; every
    // macroblock the estimator touches carries the 16x16 partition bit at least.
    for (int d = 0; d < 2; ++d) {
      session.Feed(session.NewPicture(d), false, [&](uint8_t* luma, int stride) {
        SampleTexture(texture, tw, kTextureMargin, kTextureMargin, 6 * d, 2 * d, luma, stride,
                      s.codedWidth, s.codedHeight);
      });
    }
    session.Estimator().FlushQueue();
    const CodedPicture& p = session.Encoder().coded.back();
    ASSERT_EQ(p.type, PICTURE_P);
    int32_t expectedSum = 0;
    for (int row = 0; row < s.mbRows; ++row) {
      const bool inBand = row >= 4 && row <= 7;
      if (inBand) expectedSum += 1;
      for (int col = 0; col < s.mbCols; ++col) {
        const MBInfo& mb = p.mbs[row * s.mbCols + col];
        if (!inBand) {
          EXPECT_EQ(mb.flags, 0u) << row << "," << col;
          EXPECT_EQ(mb.interCost, 0) << row << "," << col;
          EXPECT_EQ(mb.mv[0].forward, (PackedMV{0, 0})) << row << "," << col;
        } else {
          EXPECT_NE(mb.flags & MBINFO_PART_16X16, 0u) << row << "," << col;
          expectedSum += (mb.flags & MBINFO_INTRA) != 0 ? mb.intraActivity : mb.interCost;
        }
      }
    }
    EXPECT_EQ(p.interCostSum, expectedSum);
  }
}

// ---- field macroblocks of interlaced H.264 pictures ----

// Interlaced pictures whose every macroblock the preprocessor marked as a field macroblock:
// moving whole pels sideways and an even number of rows up or down, each field finds the
// field of its own parity (no 0x1000) at the shift.
TEST(Mpeg4Estimator, FieldMacroblocksFindTheFieldShift) {
  struct Case {
    const char* name;
    int vx, vy;  // the window's motion per picture, half-pel
    PackedMV top, bottom;
    uint32_t topParity, bottomParity;
  };
  // Vertical vectors of field macroblocks count quarter field rows twice (frame units): moving
  // an even number of rows, each field finds its own parity that many field rows further.
  const Case cases[] = {
      {"two pels right", 4, 0, {8, 0}, {8, 0}, 0, 0},
      {"two rows down", 0, 4, {0, 8}, {0, 8}, 0, 0},
      {"four rows up, one pel left", -2, -8, {-4, -16}, {-4, -16}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderSettings s = H264Settings(352, 288, 15, 1);
    s.progressiveSequence = 0;
    MeSession session(s, new CMPEG4MotionEstimator());
    const int tw = s.codedWidth + 2 * kTextureMargin;
    const std::vector<uint8_t> texture = MakeTexture(tw, s.codedHeight + 2 * kTextureMargin, 31);
    for (int d = 0; d < 2; ++d) {
      CPicture* picture = session.NewPicture(d);
      picture->progressiveFrame = 0;
      session.Estimator().DecidePictureType(picture, false);
      SampleTexture(texture, tw, kTextureMargin, kTextureMargin, c.vx * d, c.vy * d,
                    picture->srcLuma, s.stride, s.codedWidth, s.codedHeight);
      session.MeasureActivity(picture);
      for (int i = 0; i < s.mbCols * s.mbRows; ++i) picture->mbInfo[i].flags |= MBINFO_FIELD;
      session.Estimator().ProcessPicture(picture);
      picture->Release();
    }
    session.Estimator().FlushQueue();
    const CodedPicture& p = session.Encoder().coded.back();
    ASSERT_EQ(p.type, PICTURE_P);
    int wrong = 0;
    for (int row = 2; row < s.mbRows - 2; ++row) {
      for (int col = 2; col < s.mbCols - 2; ++col) {
        const MBInfo& mb = p.mbs[row * s.mbCols + col];
        const bool bottom = (row & 1) != 0;
        const PackedMV expected = bottom ? c.bottom : c.top;
        const uint32_t parity = bottom ? c.bottomParity : c.topParity;
        if (!(mb.mv[0].forward == expected) ||
            mb.flags != (MBINFO_PART_16X16 | MBINFO_FORWARD | MBINFO_FIELD | parity)) {
          if (++wrong < 4) {
            ADD_FAILURE() << col << "," << row << ": (" << mb.mv[0].forward.x << ","
                          << mb.mv[0].forward.y << ") flags " << std::hex << mb.flags;
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// ---- quarter-sample shifts of a pan made by ffmpeg ----

// A still testsrc2 picture upscaled 4 times, cropped (dx, dy) upscaled samples further per
// frame and scaled back (in 4:4:4, so that the crop may start at odd samples): the true
// motion is (dx, dy) quarter samples per frame.
bool MakePan(int dx, int dy, int frames, orx::test::RawVideo& video) {
  const std::string source =
      "testsrc2=size=192x160:rate=25,trim=end_frame=1,loop=loop=-1:size=1,format=yuv444p,"
      "scale=768:640:flags=bicubic,crop=704:576:x=n*" +
      std::to_string(dx) + ":y=n*" + std::to_string(dy) +
      ",scale=176:144:flags=area,format=yuv420p";
  return orx::test::GenerateLavfiVideo(source, frames, video);
}

TEST(Mpeg4Estimator, PanGivesTheTrueQuarterSampleShift) {
  // The share of inner macroblocks with the true vector is 90 % as the goal; what the
  // estimator reaches now is held as the floor (testsrc2 has wide flat areas where the full-pel
  // cost stays below the refinement's threshold of 128, and the refinement takes one
  // horizontal and one vertical step).
  struct Case {
    const char* name;
    int dx, dy;
    int floorPercent;
  };
  const Case cases[] = {{"one quarter right", 1, 0, 55},
                        {"half right, quarter down", 2, 1, 27},
                        {"three quarters right, half down", 3, 2, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orx::test::RawVideo video;
    ASSERT_TRUE(MakePan(c.dx, c.dy, 3, video));
    const EncoderSettings s = H264Settings(176, 144, 15, 1);
    MeSession session(s, new CMPEG4MotionEstimator());
    for (int d = 0; d < 3; ++d) {
      session.Feed(session.NewPicture(d), false, [&](uint8_t* luma, int stride) {
        for (int y = 0; y < 144; ++y) std::copy_n(&video.frames[d][y * 176], 176, luma + y * stride);
      });
    }
    session.Estimator().FlushQueue();
    int right = 0;
    int inner = 0;
    for (const CodedPicture& p : session.Encoder().coded) {
      if (p.type != PICTURE_P) continue;
      for (int row = 1; row < s.mbRows - 1; ++row) {
        for (int col = 1; col < s.mbCols - 1; ++col) {
          const MBInfo& mb = p.mbs[row * s.mbCols + col];
          ++inner;
          if (mb.mv[0].forward == PackedMV{static_cast<int16_t>(c.dx), static_cast<int16_t>(c.dy)}) {
            ++right;
          }
        }
      }
    }
    ASSERT_GT(inner, 0);
    EXPECT_GE(100 * right, c.floorPercent * inner) << right << " of " << inner;
    std::cout << c.name << ": " << right << " of " << inner << " inner macroblocks\n";
  }
}

// ---- the pan's misses against the refinement's rules ----

// The estimator with the picture it is estimating in view.
class WatchedEstimator : public CMPEG4MotionEstimator {
 public:
  using CMPEG4MotionEstimator::CMPEG4MotionEstimator;
  const CPicture* Estimating() const { return currentPicture_; }
};

// The XMM2 core (the one the encoder runs on every x86-64 processor) recording each search of
// one macroblock in one direction: the predictors and the search window the estimator holds
// when it starts, the position its coarse step found (the first 16x16 cost taken), and, when
// the 16x16 vector is refined to quarter samples, the full-pel position the refinement starts
// from.
class RefinementRecorder : public dsp::CMotionEstimationCoreXMM2 {
 public:
  struct Search {
    PackedMV predictor{};       // the searched direction's (quarter-pel)
    PackedMV otherPredictor{};  // the forward one, held by a backward search
    int intraThreshold = 0;
    int penalty = 0;
    CMotionSearch::Window window{};  // the positions the search may take (full-pel)
    int coarseX = 0, coarseY = 0;    // full-pel result of the coarse step
    int refinements = 0;
    int startX = 0, startY = 0;  // full-pel start of the refinement
  };
  struct Key {
    int display, direction, macroblock;
    auto operator<=>(const Key&) const = default;
  };
  WatchedEstimator* estimator = nullptr;
  std::map<Key, Search> searches;

  uint32_t Sad16Prefetch(const uint8_t* reference) override {
    if (rows == 16 && estimator->currentMbInfo != nullptr) {
      bool fresh = false;
      Search& s = Note(&fresh);
      if (fresh) Locate(reference, &s.coarseX, &s.coarseY);
    }
    return CMotionEstimationCoreXMM2::Sad16Prefetch(reference);
  }
  int SubPelSadsX16x16(const uint8_t* reference, uint16_t* sums, int* component, int predicted,
                       int bias) override {
    const int result =
        CMotionEstimationCoreXMM2::SubPelSadsX16x16(reference, sums, component, predicted, bias);
    Search& s = Note();
    Locate(reference, &s.startX, &s.startY);
    s.refinements += 1;
    return result;
  }

 private:
  // The full-pel position of a reference pointer in the searched plane.
  void Locate(const uint8_t* reference, int* x, int* y) const {
    const ptrdiff_t offset =
        reference - (Backward() ? estimator->backwardPlane : estimator->forwardPlane);
    const int pitch = estimator->stride;
    *y = static_cast<int>((offset + 64 * pitch) / pitch) - 64;
    *x = static_cast<int>(offset - ptrdiff_t{*y} * pitch);
  }
  bool Backward() const {
    return estimator->pictureType == PICTURE_B && !estimator->forwardSearch;
  }
  Search& Note(bool* created = nullptr) {
    const MBInfo* first = estimator->CurrentNeighbourhood().picture;
    const Key key{estimator->Estimating()->displayNumber, Backward() ? 1 : 0,
                  static_cast<int>(estimator->currentMbInfo - first)};
    const auto [it, fresh] = searches.try_emplace(key);
    if (created != nullptr) *created = fresh;
    if (fresh) {
      Search& s = it->second;
      const CMotionSearch& e = *estimator;
      const PackedMV forward{static_cast<int16_t>(e.forwardPredX),
                             static_cast<int16_t>(e.forwardPredY)};
      s.predictor = key.direction == 0 ? forward
                                       : PackedMV{static_cast<int16_t>(e.backwardPredX),
                                                  static_cast<int16_t>(e.backwardPredY)};
      s.otherPredictor = forward;
      s.intraThreshold = e.intraThreshold;
      s.penalty = e.vectorPenalty;
      const int x = 16 * (key.macroblock % e.mbCols);
      const int y = 16 * (key.macroblock / e.mbCols);
      s.window = {std::max(x - e.rangeX, e.minX), std::max(y - e.rangeY, e.minY),
                  std::min(e.maxX, x + e.rangeX), std::min(e.maxY, y + e.rangeY)};
    }
    return it->second;
  }
};

// The luma sample of the two-step bilinear interpolation the refinement compares with, at
// quarter-sample position (qx, qy) of a width x height picture: horizontal averages at the
// fraction first, then rows averaged toward the next row (edges replicated).
int BilinearQuarterSample(const std::vector<uint8_t>& picture, int width, int height, int qx,
                          int qy) {
  auto at = [&](int x, int y) {
    return int{picture[std::clamp(y, 0, height - 1) * width + std::clamp(x, 0, width - 1)]};
  };
  auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
  const int x = qx >> 2;
  const int y = qy >> 2;
  const int fx = qx & 3;
  const int fy = qy & 3;
  auto row = [&](int r) {
    const int a = at(x, r);
    const int b = at(x + 1, r);
    return avg(avg(a, (fx & 1) != 0 ? b : a), (fx & 2) != 0 ? b : a);
  };
  const int top = row(y);
  const int bottom = row(y + 1);
  switch (fy) {
    case 0: return top;
    case 1: return avg(top, avg(top, bottom));
    case 2: return avg(top, bottom);
    default: return avg(bottom, avg(top, bottom));
  }
}

// The length of the signed Exp-Golomb code of a vector difference d (quarter-pel).
int SignedGolombBits(int d) {
  const uint32_t codeNum = d > 0 ? 2 * static_cast<uint32_t>(d) - 1 : 2 * static_cast<uint32_t>(-d);
  return 2 * (std::bit_width(codeNum + 1) - 1) + 1;
}

TEST(Mpeg4Estimator, PanMissesFollowTheRefinementRules) {
  // Every inner macroblock of the pan, in every direction searched (P pictures; the forward and
  // the backward pass of B pictures), is checked from its coarse step's result on against an
  // independent replay of the rules with the bilinear interpolation above: the full-pel cross
  // with vector costs and the predictor's position give the position and its cost; the
  // refinement runs exactly when that cost is above 128 and three quarters of it below the
  // intra activity plus I; without it the vector is the full-pel position, with it the vector
  // is where a horizontal step (-2, -1, +1, +2 quarter samples at the full-pel row) and then
  // a vertical step at the chosen column lead, each taken only when strictly cheaper, with
  // T / 4 off every component equal to the prediction. A B macroblock may instead take the
  // spatial direct vectors (each the direction's predictor or zero). Vectors that miss the
  // true shift are counted by their reason.
  struct Case {
    const char* name;
    int dx, dy;  // quarter samples a picture
    int m;       // anchor distance
  };
  const Case cases[] = {{"one quarter right", 1, 0, 1},
                        {"half right, quarter down", 2, 1, 1},
                        {"three quarters right, half down", 3, 2, 1},
                        {"one quarter right, IBP", 1, 0, 2},
                        {"half right, quarter down, IBP", 2, 1, 2},
                        {"three quarters right, half down, IBP", 3, 2, 2}};
  constexpr int kWidth = 176;
  constexpr int kHeight = 144;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int length = 2 * c.m + 1;
    orx::test::RawVideo video;
    ASSERT_TRUE(MakePan(c.dx, c.dy, length, video));
    const EncoderSettings s = H264Settings(kWidth, kHeight, 15, c.m);
    auto* recorder = new RefinementRecorder();
    auto* estimator = new WatchedEstimator(recorder);
    recorder->estimator = estimator;
    MeSession session(s, estimator);
    for (int d = 0; d < length; ++d) {
      session.Feed(session.NewPicture(d), false, [&](uint8_t* luma, int stride) {
        for (int y = 0; y < kHeight; ++y) {
          std::copy_n(&video.frames[d][y * kWidth], kWidth, luma + y * stride);
        }
      });
    }
    session.Estimator().FlushQueue();
    std::map<std::string, int> misses;
    int searched = 0;
    for (const CodedPicture& p : session.Encoder().coded) {
      if (p.type == PICTURE_I) continue;
      // The vector costs' lambda: the references carry no quantiser, so q = 2, QP 1.
      const double weight = (p.type == PICTURE_B ? 0.73 : 0.72675) * std::cbrt(2.0);
      const int lambda = static_cast<int>(std::sqrt(weight) * 65536 + 0.5);
      const int directions = p.type == PICTURE_B ? 2 : 1;
      for (int direction = 0; direction < directions; ++direction) {
        const int referenceDisplay = direction == 0 ? p.forwardDisplay : p.backwardDisplay;
        ASSERT_GE(referenceDisplay, 0);
        const std::vector<uint8_t>& current = video.frames[p.display];
        const std::vector<uint8_t>& reference = video.frames[referenceDisplay];
        const int distance = p.display - referenceDisplay;
        const PackedMV truth{static_cast<int16_t>(distance * c.dx),
                             static_cast<int16_t>(distance * c.dy)};
        for (int row = 1; row < s.mbRows - 1; ++row) {
          for (int col = 1; col < s.mbCols - 1; ++col) {
            const int index = row * s.mbCols + col;
            const MBInfo& mb = p.mbs[index];
            SCOPED_TRACE("picture " + std::to_string(p.display) + " direction " +
                         std::to_string(direction) + " macroblock " + std::to_string(col) + "," +
                         std::to_string(row));
            const auto found = recorder->searches.find({p.display, direction, index});
            ASSERT_NE(found, recorder->searches.end());
            const RefinementRecorder::Search& search = found->second;
            ++searched;
            const PackedMV v = direction == 0 ? mb.mv[0].forward : mb.mv[0].backward;
            if ((mb.flags & MBINFO_INTRA) != 0) {
              ++misses["intra"];
              continue;
            }
            // The spatial direct candidate: the backward pass's predictors, or zero vectors.
            bool direct = false;
            if (p.type == PICTURE_B) {
              const auto backward = recorder->searches.find({p.display, 1, index});
              ASSERT_NE(backward, recorder->searches.end());
              const PackedMV zero{};
              direct = (mb.mv[0].forward == zero ||
                        mb.mv[0].forward == backward->second.otherPredictor) &&
                       (mb.mv[0].backward == zero ||
                        mb.mv[0].backward == backward->second.predictor);
            }
            const int x4 = 64 * col;
            const int y4 = 64 * row;
            const PackedMV predictor = search.predictor;
            // T is the cost of a one-sample difference, twice: the lambda holds.
            ASSERT_EQ((int64_t{SignedGolombBits(4)} * lambda * 2) >> 16, search.penalty);
            const int bonus = search.penalty >> 2;
            // SAD of the macroblock against the reference at absolute quarter-pel (qx, qy).
            auto sad = [&](int qx, int qy) {
              int total = 0;
              for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                  const int predicted =
                      BilinearQuarterSample(reference, kWidth, kHeight, qx + 4 * x, qy + 4 * y);
                  total += std::abs(predicted - current[(16 * row + y) * kWidth + 16 * col + x]);
                }
              }
              return total;
            };
            auto vectorCost = [&](int fx, int fy) {
              const int bits = SignedGolombBits(4 * fx - x4 - predictor.x) +
                               SignedGolombBits(4 * fy - y4 - predictor.y);
              return static_cast<int>((int64_t{bits} * lambda) >> 16);
            };
            // The full-pel path from the coarse step's result: the cross (one column either
            // side, then one row either way at the column kept), each candidate weighed with
            // its vector cost, as the search-mode word's bit 0 asks once four times the cost
            // exceeds I; then the predictor's own position, whose SAD less 16 wins when at
            // most the cost plus the vector cost of the position found.
            const CMotionSearch::Window& window = search.window;
            auto inside = [&](int fx, int fy) {
              return fx >= window.x0 && fx <= window.x1 && fy >= window.y0 && fy <= window.y1;
            };
            int fx = search.coarseX;
            int fy = search.coarseY;
            int cost = sad(4 * fx, 4 * fy);
            if (4 * cost > search.intraThreshold) {
              const int ox = fx;
              const int oy = fy;
              int best = cost + vectorCost(fx, fy);
              auto consider = [&](int x, int y) {
                if (!inside(x, y)) return;
                const int candidate = sad(4 * x, 4 * y);
                if (candidate + vectorCost(x, y) < best) {
                  best = candidate + vectorCost(x, y);
                  cost = candidate;
                  fx = x;
                  fy = y;
                }
              };
              consider(ox - 1, oy);
              consider(ox + 1, oy);
              const int column = fx;
              consider(column, oy - 1);
              consider(column, oy + 1);
            }
            const int argumentX = 16 * col + predictor.x / 4;
            const int argumentY = 16 * row + predictor.y / 4;
            if (inside(argumentX, argumentY) && !(argumentX == fx && argumentY == fy)) {
              const int atPredictor = sad(4 * argumentX, 4 * argumentY) - 16;
              if (atPredictor <= cost + vectorCost(fx, fy)) {
                cost = std::max(atPredictor, 0);
                fx = argumentX;
                fy = argumentY;
              }
            }
            const bool refine =
                cost > 128 && cost - cost / 4 < mb.intraActivity + search.intraThreshold;
            ASSERT_LE(search.refinements, 1);
            EXPECT_EQ(search.refinements == 1, refine) << "cost " << cost;
            if (search.refinements == 1) {
              EXPECT_EQ(search.startX, fx);
              EXPECT_EQ(search.startY, fy);
            }
            const bool right = v == truth;
            if (!refine) {
              const bool followed = v.x == 4 * fx - x4 && v.y == 4 * fy - y4;
              EXPECT_TRUE(followed || direct) << "not refined at (" << v.x << "," << v.y
                                              << "), the rules give (" << fx << "," << fy << ")";
              if (!right) {
                ++misses[!followed ? "direct"
                                   : (cost <= 128 ? "(a) cost at most 128" : "(b) intra activity")];
              }
              continue;
            }
            // The two steps, each candidate less T / 4 for every component equal to the
            // prediction.
            auto biased = [&](int qx, int qy) {
              return sad(qx, qy) - (qx == x4 + predictor.x ? bonus : 0) -
                     (qy == y4 + predictor.y ? bonus : 0);
            };
            const int startX = 4 * fx;
            const int startY = 4 * fy;
            int running = cost - (startX == x4 + predictor.x ? bonus : 0) -
                           (startY == y4 + predictor.y ? bonus : 0);
            int qx = startX;
            int qy = startY;
            int best = 0;
            int bestCost = 0;
            for (int k : {-2, -1, 1, 2}) {
              const int candidate = biased(startX + k, startY);
              if (best == 0 || candidate < bestCost) {
                best = k;
                bestCost = candidate;
              }
            }
            if (bestCost < running) {
              running = bestCost;
              qx = startX + best;
            }
            best = 0;
            for (int k : {-2, -1, 1, 2}) {
              const int candidate = biased(qx, startY + k);
              if (best == 0 || candidate < bestCost) {
                best = k;
                bestCost = candidate;
              }
            }
            if (bestCost < running) qy = startY + best;
            const bool followed = v.x == qx - x4 && v.y == qy - y4;
            EXPECT_TRUE(followed || direct) << "refined from (" << startX - x4 << ","
                                            << startY - y4 << ") to (" << v.x << "," << v.y
                                            << "), the rules give (" << qx - x4 << ","
                                            << qy - y4 << ")";
            if (right) continue;
            const bool reachable = std::abs(truth.x - (startX - x4)) <= 2 &&
                                   std::abs(truth.y - (startY - y4)) <= 2;
            ++misses[!followed  ? "direct"
                     : reachable ? "(c) refined, the steps chose another vector"
                                 : "(d) full-pel start out of the steps' reach"];
          }
        }
      }
    }
    EXPECT_GT(searched, 0);
    std::cout << c.name << ", " << searched << " searches:";
    for (const auto& [reason, count] : misses) std::cout << " " << reason << " " << count << ";";
    std::cout << "\n";
  }
}

}  // namespace
}  // namespace orx::venc::test
