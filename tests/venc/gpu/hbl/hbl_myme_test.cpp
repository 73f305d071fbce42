// The encoder's frame sets and the two GPU motion searches on the recording software runtime:
// index and count refusals, the vector-cost and code-length tables, the tiled search's merge,
// votes and sort, creations that fail at any runtime step leaving nothing live, searches of a
// picture shifted by known whole and quarter samples, and the MPEG-4 style estimator's one-
// and two-reference search members on the hierarchical search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/orx_test.h"
#include "tests/venc/gpu/hbl/hbl_test_support.h"
#include "venc/core/gpu_mpeg4_me.h"
#include "venc/gpu/hbl/core/hbl.h"
#include "venc/gpu/hbl/myme/myfb.h"
#include "venc/gpu/hbl/myme/myme.h"
#include "venc/gpu/hbl/myme/myme2.h"

namespace orx::hbl::test {
namespace {

constexpr int32_t kW = 128, kH = 96, kPadX = 32, kPadY = 16;

TEST_F(HblOpenDevice, FrameSetCountsAndIndexes) {
  for (int32_t count : {0, 1}) {
    CMYFB fb;
    fb.m_iNumFB = count, fb.m_iWidth = kW, fb.m_iHeight = kH;
    int32_t result = 0;
    EXPECT_EQ(StderrOf([&] { result = MYFB_Create(&fb); }), "ERROR: MYFB_Create: invalid parameters\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(fb.m_pFrameSet, nullptr);
  }
  CMYFB fb;
  EXPECT_EQ(fb.GetFrameAddress(0), nullptr);
  EXPECT_EQ(fb.MarkFrameModified(0), -1);
  fb.m_iNumFB = 3, fb.m_iWidth = kW, fb.m_iHeight = kH, fb.m_iPadX = kPadX, fb.m_iPadY = kPadY;
  ASSERT_EQ(MYFB_Create(&fb), 0);
  EXPECT_GE(fb.m_iPitch, kW + 2 * kPadX);
  struct Row { int32_t index; bool valid; };
  for (Row row : {Row{-1, false}, Row{0, true}, Row{2, true}, Row{3, false}}) {
    EXPECT_EQ(fb.GetFrameAddress(row.index) != nullptr, row.valid) << row.index;
    EXPECT_EQ(fb.MarkFrameModified(row.index), row.valid ? 0 : -1) << row.index;
  }
  EXPECT_EQ(fb.Destroy(), 0);
  EXPECT_EQ(StderrOf([&] { EXPECT_EQ(fb.Destroy(), -1); }), "");

  CMYFB2 fb2;
  ASSERT_EQ(fb2.CreateFB(kW, kH, kPadX, kPadY, 2, 0), 0);
  EXPECT_EQ(fb2.GetWidth(), kW);
  EXPECT_EQ(fb2.GetHeight(), kH);
  EXPECT_GE(fb2.GetPitch(), kW + 2 * kPadX);
  for (Row row : {Row{-1, false}, Row{0, true}, Row{1, true}, Row{2, false}}) {
    EXPECT_EQ(fb2.GetAddress(row.index) != nullptr, row.valid) << row.index;
    EXPECT_EQ(fb2.MarkModified(row.index), row.valid ? 0 : -1) << row.index;
  }
  EXPECT_EQ(fb2.FreeBuffers(), 0);
  EXPECT_EQ(fb2.FreeBuffers(), 0);
  EXPECT_EQ(fb2.GetAddress(0), nullptr);

  char text[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(UVKGetDeviceInfo(0, text, 1), 0);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(UVKGetDeviceCount(), 1);
}

// A frame-set creation failing at a runtime step leaves no resource and no extra device
// reference behind.
TEST_F(HblOpenDevice, FailedFrameSetsReleaseWhatTheyMade) {
  const int32_t before = recorder_->liveResources;
  for (const char* failure : {"gcxResAllocLocal2D=5", "gcxCtxGetMem=5", "gcxResAllocLocal1D=5"}) {
    CMYFB fb;
    fb.m_iNumFB = 3, fb.m_iWidth = kW, fb.m_iHeight = kH, fb.m_iPadX = kPadX, fb.m_iPadY = kPadY;
    setenv("GCXSTANDIN_FAIL", failure, 1);
    int32_t result = 0;
    const std::string text = StderrOf([&] { result = MYFB_Create(&fb); });
    CMYFB2 fb2;
    const std::string text2 = StderrOf([&] { EXPECT_EQ(fb2.CreateFB(kW, kH, kPadX, kPadY, 3, 0), -1) << failure; });
    unsetenv("GCXSTANDIN_FAIL");
    EXPECT_EQ(result, -1) << failure;
    EXPECT_NE(text.find("ERROR: MYFB_Create: HblBufCreate(Y8[0]) failed\n"), std::string::npos) << failure;
    EXPECT_NE(text2.find("ERROR: CMYFB2::CreateFB: HblBufCreate(Y8[0]) failed\n"), std::string::npos) << failure;
    EXPECT_EQ(fb.m_pFrameSet, nullptr);
    EXPECT_EQ(recorder_->liveResources, before) << failure;
    EXPECT_EQ(fb2.FreeBuffers(), 0);
  }
  // The fixture's own reference is the only one left: one close ends it.
  EXPECT_EQ(HblDevClose(0), 0);
  EXPECT_LT(HblDevGetContext(0), 0);
  EXPECT_EQ(HblDevOpen(0), 0);
}

TEST(HblMymeTables, VectorCostAndCodeLengths) {
  struct Ratio { int32_t dx, dy, sx, sy; float value; };
  for (Ratio r : {Ratio{0, 0, 16, 16, 0.0f}, Ratio{15, 15, 16, 16, 450.0f / 512}, Ratio{3, 2, 8, 4, 13.0f / 80},
                  Ratio{7, 3, 8, 4, 58.0f / 80}, Ratio{1, 0, 0, 0, 0.0f}})
    EXPECT_EQ(MvNormRatio(r.dx, r.dy, r.sx, r.sy), r.value) << r.dx << "," << r.dy;
  CMYME2 me2;
  ASSERT_EQ(me2.InitMvBits(15, 7), 0);
  struct Bits { int32_t v, bits; };
  for (Bits b : {Bits{0, 1}, Bits{1, 3}, Bits{-1, 3}, Bits{2, 5}, Bits{3, 5}, Bits{-3, 5}, Bits{4, 7}, Bits{7, 7},
                 Bits{8, 9}, Bits{128, 17}, Bits{255, 17}, Bits{-255, 17}, Bits{256, 17}, Bits{-4000, 17}, Bits{70000, 17}})
    EXPECT_EQ(me2.MvBits(b.v), b.bits) << b.v;
  // Ranges without a table: a negative one, and one whose half-width would not fit 32 bits.
  for (int32_t rx : {-2, -1000, 0x7FFFFFFF}) {
    CMYME2 refused;
    EXPECT_EQ(refused.InitMvBits(rx, 7), -1) << rx;
  }
  CMYME2 zero;
  EXPECT_EQ(zero.InitMvBits(0, 0), 0);
  EXPECT_EQ(zero.MvBits(0), 1);
}

// Three blocks in a row and one below: entries the test owns, lists pointing at them.
struct Grid {
  CMYME2 me2;
  std::vector<MvBufferEntry> entries;
  Grid(int32_t cols, int32_t rows) : entries(static_cast<size_t>(cols * rows * 4)) {
    me2.m_iBlkCols = cols, me2.m_iBlkRows = rows, me2.m_iTileCols = me2.m_iTileRows = 2;
    me2.InitMvBits(15, 7);
    me2.m_pCand.assign(static_cast<size_t>(cols * rows), Myme2CandidateList{});
    for (size_t b = 0; b < me2.m_pCand.size(); ++b)
      for (int32_t c = 0; c < 4; ++c) {
        me2.m_pCand[b].cand[c] = &entries[b * 4 + static_cast<size_t>(c)];
        *me2.m_pCand[b].cand[c] = MvBufferEntry{static_cast<int16_t>(c), 0, static_cast<int16_t>(100 - c), 0};
      }
  }
  const int32_t* Votes(int32_t x, int32_t y) const { return me2.m_pCand[static_cast<size_t>(y * me2.m_iBlkCols + x)].votes; }
};

TEST(HblMyme2Votes, NeighboursInsideTheGridGetOneVoteEach) {
  Grid grid(3, 2);
  grid.me2.SelectVectors(&grid.me2.m_pCand[0], 3, 0, 0, 1);
  // With lambda 1 the smallest distance wins: candidate 3 (dist 97) of each neighbour.
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) {
      const bool neighbour = (x == 1 && y == 0) || (x == 0 && y == 1) || (x == 1 && y == 1);
      EXPECT_EQ(grid.Votes(x, y)[3], neighbour ? 1 : 0) << x << "," << y;
      EXPECT_EQ(grid.Votes(x, y)[0] + grid.Votes(x, y)[1] + grid.Votes(x, y)[2], 0);
    }
  Grid single(1, 1);
  single.me2.SelectVectors(&single.me2.m_pCand[0], 1, 0, 0, 1);
  EXPECT_EQ(single.Votes(0, 0)[3], 0);
  // A heavy lambda weighs the code lengths of the vector differences: candidate 0 (x 0, as the
  // voter's own candidate 0) beats the others' longer codes.
  Grid heavy(2, 1);
  heavy.me2.SelectVectors(&heavy.me2.m_pCand[0], 2, 0, 0, 100 << 16);
  EXPECT_EQ(heavy.Votes(1, 0)[0], 1);
}

TEST(HblMyme2Votes, SortMovesTheMostVotedEntryToTileZero) {
  Grid grid(1, 1);
  Myme2CandidateList& list = grid.me2.m_pCand[0];
  const int32_t votes[4] = {1, 3, 0, 3};
  for (int32_t c = 0; c < 4; ++c) list.votes[c] = votes[c];
  grid.me2.SortCandidates(&list);
  // Most votes first; the two 3s keep their order (candidate 1 before 3).
  const int16_t xs[4] = {1, 3, 0, 2};
  for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(list.cand[c]->x, xs[c]) << c;
  EXPECT_EQ(list.votes[0], 3);
  EXPECT_EQ(list.votes[3], 0);
  // Equal votes (a list right after a merge with lambda 1 voting for tile 0): the order stays.
  Grid tied(1, 1);
  tied.me2.SortCandidates(&tied.me2.m_pCand[0]);
  for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(tied.me2.m_pCand[0].cand[c]->x, c);
}

TEST(HblMyme2Votes, DestroyOfANeverBuiltSearchIsHarmless) {
  CMYME2 me2;
  EXPECT_EQ(me2.Destroy(), 0);
  EXPECT_EQ(me2.Destroy(), 0);
  EXPECT_EQ(me2.GetMvPitch(0), -1);
  EXPECT_EQ(me2.MotionSearchMYME2(0, 1, 0), -1);
  CMYME me;
  EXPECT_EQ(me.CreateMotionSearch(), -1);
}

// Pictures: a smooth random reference; the current picture at p is the reference at p + shift
// plus `quarters` quarter samples to the right: (4 - q) A + q B over 4, rounded.
struct ShiftedPair {
  std::vector<uint8_t> cur, ref;
  int32_t At(int32_t x, int32_t y) const {
    return ref[static_cast<size_t>(std::clamp(y, 0, kH - 1) * kW + std::clamp(x, 0, kW - 1))];
  }
  ShiftedPair(int32_t sx, int32_t sy, int32_t quarters) : cur(kW * kH), ref(kW * kH) {
    std::mt19937 random(17);
    // A smooth texture (random noise under a 9x9 box, stretched to 0 .. 255) whose decimated
    // levels still show the shift.
    std::vector<int32_t> noise(static_cast<size_t>(kW * kH)), box(noise.size());
    for (int32_t& v : noise) v = static_cast<int32_t>(random() % 256);
    int32_t lo = 1 << 30, hi = 0;
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        int32_t sum = 0;
        for (int32_t j = -4; j <= 4; ++j)
          for (int32_t i = -4; i <= 4; ++i)
            sum += noise[static_cast<size_t>(std::clamp(y + j, 0, kH - 1) * kW + std::clamp(x + i, 0, kW - 1))];
        box[static_cast<size_t>(y * kW + x)] = sum;
        lo = std::min(lo, sum), hi = std::max(hi, sum);
      }
    for (size_t i = 0; i < box.size(); ++i) ref[i] = static_cast<uint8_t>((box[i] - lo) * 255 / std::max(1, hi - lo));
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        const int32_t a = At(x + sx, y + sy), b = At(x + sx + 1, y + sy);
        cur[static_cast<size_t>(y * kW + x)] = static_cast<uint8_t>(((4 - quarters) * a + quarters * b + 2) / 4);
      }
  }
  // Into a padded CPU plane at the picture origin.
  static void Write(uint8_t* plane, int32_t pitch, const std::vector<uint8_t>& picture) {
    for (int32_t y = 0; y < kH; ++y) std::memcpy(plane + (y + kPadY) * pitch + kPadX, &picture[static_cast<size_t>(y * kW)], kW);
  }
};

class HblMymeSearch : public HblOpenDevice {
 protected:
  void SetUp() override {
    HblOpenDevice::SetUp();
    fb_.m_iNumFB = 2, fb_.m_iWidth = kW, fb_.m_iHeight = kH, fb_.m_iPadX = kPadX, fb_.m_iPadY = kPadY;
    ASSERT_EQ(MYFB_Create(&fb_), 0);
    me_.m_pFB = &fb_;
  }
  void TearDown() override {
    if (me_.m_pCtx != nullptr) {
      EXPECT_EQ(MYME_DestroyMotionSearch(&me_), 0);
    }
    EXPECT_EQ(fb_.Destroy(), 0);
    HblOpenDevice::TearDown();
  }
  // The encoder's preset for GpuMode 5 (all four levels), with the given sub-pixel mode.
  void Preset(int32_t subMode) {
    me_.m_iIterL4x4 = me_.m_iIterL2x2 = me_.m_iIterL1x1 = me_.m_iIterLSUB = 1;
    me_.m_iRangeL4x4[0] = 9, me_.m_iRangeL4x4[1] = 7;
    me_.m_iRangeL2x2[0] = me_.m_iRangeL1x1[0] = 5, me_.m_iRangeL2x2[1] = me_.m_iRangeL1x1[1] = 3;
    me_.m_iSubMode = subMode;
    me_.m_iIterBidi[0] = me_.m_iIterBidi[1] = me_.m_iIterBidi[2] = 1;
    me_.m_iDmvSize[0] = me_.m_iDmvSize[1] = 16;
    me_.m_iNumMVBuf = 4;
  }
  // A fresh search with the preset of the given sub-pixel mode over the pair (the current picture
  // in frame 0, the reference in frame 1); answers the vectors, every entry cleared before.
  MvBufferEntry* SearchP(const ShiftedPair& pair, int32_t subMode) {
    if (me_.m_pCtx != nullptr) {
      EXPECT_EQ(MYME_DestroyMotionSearch(&me_), 0);
    }
    Preset(subMode);
    EXPECT_EQ(me_.CreateMotionSearch(), 0);
    ShiftedPair::Write(static_cast<uint8_t*>(fb_.GetFrameAddress(0)), fb_.m_iPitch, pair.cur);
    ShiftedPair::Write(static_cast<uint8_t*>(fb_.GetFrameAddress(1)), fb_.m_iPitch, pair.ref);
    MvBufferEntry* mv = MYME_GetMvBuffer(&me_, 0);
    for (int32_t y = 0; y < kH / 16; ++y)
      for (int32_t x = 0; x < me_.m_iMvPitch; ++x) mv[y * me_.m_iMvPitch + x] = {0, 0, 32767, 32767};
    EXPECT_EQ(fb_.MarkFrameModified(0), 0);
    EXPECT_EQ(fb_.MarkFrameModified(1), 0);
    EXPECT_EQ(MYME_StartMotionSearchP(&me_, 0, 1, 0), 0);
    EXPECT_EQ(MYME_WaitForCompletion(&me_), 1);
    return mv;
  }
  CMYFB fb_;
  CMYME me_;
};

TEST_F(HblMymeSearch, ParametersTablesAndRefusals) {
  me_.m_iNumMVBuf = 9;
  std::string text = StderrOf([&] { EXPECT_EQ(me_.CreateMotionSearch(), -1); });
  EXPECT_EQ(text, "ERROR: CMYME::CreateMotionSearch: m_iNumMVBuf is not valid\n");
  EXPECT_EQ(me_.m_pCtx, nullptr);
  EXPECT_EQ(recorder_->loadedModules, 0);
  me_.m_iNumMVBuf = 0;
  ASSERT_EQ(me_.CreateMotionSearch(), 0);
  EXPECT_EQ(me_.m_iNumMVBuf, 1);
  EXPECT_EQ(me_.m_iDmvSize[0], 9);  // the L4x4 window by default
  EXPECT_EQ(me_.m_iDmvSize[1], 7);
  EXPECT_GE(me_.m_iMvPitch, kW / 16);
  EXPECT_EQ(MYME_WaitForCompletion(&me_), 0);  // nothing queued yet
  EXPECT_NE(MYME_GetMvBuffer(&me_, 0), nullptr);
  text = StderrOf([&] { EXPECT_EQ(MYME_GetMvBuffer(&me_, 1), nullptr); });
  EXPECT_EQ(text, "ERROR: MYME_GetMvBuffer: invalid parameters\n");
  text = StderrOf([&] { EXPECT_EQ(MYME_StartMotionSearchP(&me_, 0, 1, 1), -1); });
  EXPECT_EQ(text, "ERROR: MYME_StartMotionSearchP: invalid parameters\n");
  text = StderrOf([&] { EXPECT_EQ(MYME_StartMotionSearchP(&me_, 0, 2, 0), -1); });
  EXPECT_EQ(text, "ERROR: MYME_StartMotionSearchP: invalid parameters\n");
  EXPECT_EQ(MYME_DestroyMotionSearch(&me_), 0);
  text = StderrOf([&] { EXPECT_EQ(MYME_DestroyMotionSearch(&me_), -1); });
  EXPECT_EQ(text, "ERROR: MYME_DestroyMotionSearch: invalid parameters\n");
  text = StderrOf([&] { EXPECT_EQ(MYME_WaitForCompletion(&me_), -1); });
  EXPECT_EQ(text, "ERROR: MYME_WaitForCompletion: invalid parameters\n");
}

// A creation failing at any runtime step releases what it made and leaves no context.
TEST_F(HblMymeSearch, AFailedCreationLeavesNothingLive) {
  const int32_t resources = recorder_->liveResources;
  for (const char* failure : {"gcxModuleLoad=5", "gcxResAllocRemote2D=5", "gcxResAllocLocal2D=5", "gcxCtxGetMem=5",
                              "gcxResMap=5", "gcxModuleGetName=5"}) {
    CMYME me;
    me.m_pFB = &fb_;
    me.m_iNumMVBuf = 4;
    setenv("GCXSTANDIN_FAIL", failure, 1);
    int32_t result = 0;
    const std::string text = StderrOf([&] { result = me.CreateMotionSearch(); });
    unsetenv("GCXSTANDIN_FAIL");
    EXPECT_EQ(result, -1) << failure;
    EXPECT_NE(text.find("ERROR: CMYME::CreateMotionSearch: "), std::string::npos) << failure;
    EXPECT_EQ(me.m_pCtx, nullptr) << failure;
    EXPECT_EQ(recorder_->loadedModules, 0) << failure;
    EXPECT_EQ(recorder_->liveResources, resources) << failure;
  }
  const int32_t before = recorder_->liveResources;
  for (const char* failure : {"gcxModuleLoad=5", "gcxResAllocLocal2D=5", "gcxCtxGetMem=5"}) {
    CMYFB2 fb2;
    ASSERT_EQ(fb2.CreateFB(kW, kH, kPadX, kPadY, 2, 0), 0);
    CMYME2 me2;
    me2.m_pFB = &fb2;
    setenv("GCXSTANDIN_FAIL", failure, 1);
    int32_t result = 0;
    StderrOf([&] { result = me2.CreateMYME2(15, 7, 2); });
    unsetenv("GCXSTANDIN_FAIL");
    EXPECT_EQ(result, -1) << failure;
    EXPECT_EQ(me2.Destroy(), 0) << failure;
    EXPECT_EQ(fb2.FreeBuffers(), 0);
    EXPECT_EQ(recorder_->loadedModules, 0) << failure;
    EXPECT_EQ(recorder_->liveResources, before) << failure;
  }
}

// Every runtime call a creation makes is failed in turn (the n-th call after the recorder's
// count is zeroed): whatever step fails, the creation refuses and leaves no live GCX object
// behind (were a step's failure harmless, the creation's own destroy would have to end
// everything), and the destroy that follows never crashes and releases nothing twice.
TEST_F(HblMymeSearch, ACreationFailingAtAnyStepLeavesNothingLive) {
  struct Live {
    int32_t resources, modules, contexts;
    bool operator==(const Live&) const = default;
  };
  const auto live = [this] {
    return Live{recorder_->liveResources, recorder_->loadedModules, recorder_->liveContexts};
  };
  // Each object: its creation (0 on success) and its destroy, on objects of the test's own.
  struct Object {
    const char* name;
    std::function<int32_t()> create;
    std::function<void()> destroy;
  };
  // Fresh objects for every creation; the tiled search runs on a frame set of its own.
  std::unique_ptr<CMYFB> fb;
  std::unique_ptr<CMYME> me;
  std::unique_ptr<CMYFB2> fb2;
  std::unique_ptr<CMYME2> me2;
  CMYFB2 tiledFrames;
  ASSERT_EQ(tiledFrames.CreateFB(kW, kH, kPadX, kPadY, 2, 0), 0);
  const Object objects[] = {
      {"MYFB_Create",
       [&] {
         fb = std::make_unique<CMYFB>();
         fb->m_iNumFB = 2, fb->m_iWidth = kW, fb->m_iHeight = kH, fb->m_iPadX = kPadX, fb->m_iPadY = kPadY;
         return MYFB_Create(fb.get());
       },
       [&] { fb->Destroy(); }},
      {"CMYME::CreateMotionSearch",
       [&] {
         me = std::make_unique<CMYME>();
         me->m_pFB = &fb_;
         me->m_iIterL4x4 = me->m_iIterL2x2 = me->m_iIterL1x1 = me->m_iIterLSUB = 1;
         me->m_iIterBidi[0] = me->m_iIterBidi[1] = me->m_iIterBidi[2] = 1;
         me->m_iNumMVBuf = 4;
         return me->CreateMotionSearch();
       },
       [&] {
         if (me->m_pCtx != nullptr) MYME_DestroyMotionSearch(me.get());
       }},
      {"CMYFB2::CreateFB",
       [&] {
         fb2 = std::make_unique<CMYFB2>();
         return fb2->CreateFB(kW, kH, kPadX, kPadY, 2, 0);
       },
       [&] { fb2->FreeBuffers(); }},
      {"CMYME2::CreateMYME2",
       [&] {
         me2 = std::make_unique<CMYME2>();
         me2->m_pFB = &tiledFrames;
         return me2->CreateMYME2(15, 7, 2);
       },
       [&] { me2->Destroy(); }},
  };
  for (const Object& object : objects) {
    SCOPED_TRACE(object.name);
    const Live before = live();
    ClearRecordedCalls();
    ASSERT_EQ(object.create(), 0);
    const uint32_t steps = recorder_->callCount;
    object.destroy();
    ASSERT_EQ(live(), before);
    ASSERT_GT(steps, 0u);
    // Every step in the release configuration; under the sanitizers about 40 steps spread over
    // the creation (the last one included), which keeps the run short there.
    const uint32_t stride = kOrxSanitizedBuild ? std::max(1u, steps / 40) : 1;
    int tried = 0, failures = 0;
    for (uint32_t n = 1; n <= steps; n = n < steps && n + stride > steps ? steps : n + stride) {
      ++tried;
      SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(steps));
      ClearRecordedCalls();
      setenv("GCXSTANDIN_FAIL", ("*#" + std::to_string(n) + "=5").c_str(), 1);
      int32_t result = 0;
      StderrOf([&] { result = object.create(); });
      unsetenv("GCXSTANDIN_FAIL");
      const char* failed = n <= std::min<uint32_t>(recorder_->callCount, gcx::standin::kMaxRecordedCalls)
                               ? recorder_->calls[n - 1].entry
                               : "?";
      if (result != 0) {
        ++failures;
        EXPECT_EQ(live(), before) << "after the failed " << failed;
      }
      StderrOf([&] { object.destroy(); });
      EXPECT_EQ(live(), before) << "after the destroy, " << failed << " failed";
    }
    std::printf("%s: %u runtime calls, %d of %d failed in turn refuse the creation\n", object.name, steps, failures,
                tried);
    EXPECT_EQ(failures, tried);
  }
  EXPECT_EQ(tiledFrames.FreeBuffers(), 0);
}

TEST_F(HblMymeSearch, APSearchFindsWholeAndQuarterShifts) {
  struct Row { int32_t sx, sy, quarters, subMode, qx, qy; };
  const Row rows[] = {{8, -4, 0, 0, 32, -16}, {8, -4, 1, 0, 33, -16}, {-4, 4, 2, 0, -14, 16}, {-4, 4, 0, 1, -16, 16},
                      {4, 4, 2, 1, 18, 16}};
  Preset(0);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.sx) + "," + std::to_string(row.sy) + " + " + std::to_string(row.quarters) + "/4");
    const MvBufferEntry* mv = SearchP(ShiftedPair(row.sx, row.sy, row.quarters), row.subMode);
    for (int32_t y = 1; y < kH / 16 - 1; ++y)
      for (int32_t x = 1; x < kW / 16 - 1; ++x) {
        EXPECT_EQ(mv[y * me_.m_iMvPitch + x].x, row.qx) << x << "," << y;
        EXPECT_EQ(mv[y * me_.m_iMvPitch + x].y, row.qy) << x << "," << y;
      }
  }
}

// The distance the search reports with each block's vector is what the CPU estimator costs that
// vector at: the SAD of the 16x16 block the vector points at. The current picture is the smooth
// texture moved by whole samples with random noise on top (so that no distance is 0); every
// interior block whose vector is a whole-sample one inside the picture is checked, for the
// hierarchical search and the tiled one (whose passes merge, vote and sort the entries).
struct NoisyPair : ShiftedPair {
  NoisyPair(int32_t sx, int32_t sy) : ShiftedPair(sx, sy, 0) {
    std::mt19937 random(5);
    for (uint8_t& v : cur) v = static_cast<uint8_t>(std::clamp(v + static_cast<int32_t>(random() % 17) - 8, 0, 255));
  }
  // Checks every interior whole-sample entry; how many it checked.
  int32_t ExpectDistancesAreSads(const MvBufferEntry* mv, int32_t pitch) const {
    int32_t checked = 0;
    for (int32_t by = 1; by < kH / 16 - 1; ++by)
      for (int32_t bx = 1; bx < kW / 16 - 1; ++bx) {
        const MvBufferEntry& e = mv[by * pitch + bx];
        if (e.x % 4 != 0 || e.y % 4 != 0) continue;
        const int32_t px = 16 * bx + e.x / 4, py = 16 * by + e.y / 4;
        if (px < 0 || py < 0 || px > kW - 16 || py > kH - 16) continue;
        int32_t sad = 0;
        for (int32_t j = 0; j < 16; ++j)
          for (int32_t i = 0; i < 16; ++i)
            sad += std::abs(cur[static_cast<size_t>((16 * by + j) * kW + 16 * bx + i)] -
                            ref[static_cast<size_t>((py + j) * kW + px + i)]);
        EXPECT_EQ(e.dist, sad) << "block " << bx << "," << by << " vector " << e.x << "," << e.y;
        ++checked;
      }
    return checked;
  }
};

constexpr int32_t kInteriorBlocks = (kW / 16 - 2) * (kH / 16 - 2);
const std::pair<int32_t, int32_t> kNoisyShifts[] = {{8, -4}, {-4, 4}, {0, 0}};

TEST_F(HblMymeSearch, TheReportedDistanceIsTheSadAtTheVector) {
  for (const auto& [sx, sy] : kNoisyShifts) {
    SCOPED_TRACE(std::to_string(sx) + "," + std::to_string(sy));
    const NoisyPair pair(sx, sy);
    const MvBufferEntry* mv = SearchP(pair, 0);
    EXPECT_GE(pair.ExpectDistancesAreSads(mv, me_.m_iMvPitch), kInteriorBlocks / 2);
  }
}

// The full-size level alone, without vector costs, is a plain full search of its window around
// the zero vector: on unrelated random pictures every block gets a vector of the window's least
// SAD (both pictures read with their edges repeated) and reports that SAD, for a window of one
// tile, one of 2 x 2 tiles with partial ones and the encoder's widest default window, on
// pictures of whole blocks and of partial ones at the right and bottom.
TEST_F(HblOpenDevice, TheFullSizeLevelAloneIsAPlainFullSearch) {
  struct Case { int32_t width, height, w, h; };
  const Case cases[] = {{128, 96, 5, 3}, {128, 96, 9, 7}, {128, 96, 30, 14}, {120, 88, 9, 7}, {72, 40, 30, 14}};
  std::mt19937 random(23);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " window " + std::to_string(c.w) + "x" +
                 std::to_string(c.h));
    std::vector<uint8_t> cur(static_cast<size_t>(c.width * c.height)), ref(cur.size());
    for (uint8_t& v : cur) v = static_cast<uint8_t>(100 + random() % 41);
    for (uint8_t& v : ref) v = static_cast<uint8_t>(100 + random() % 41);
    auto at = [&](const std::vector<uint8_t>& picture, int32_t x, int32_t y) {
      return picture[static_cast<size_t>(std::clamp(y, 0, c.height - 1) * c.width + std::clamp(x, 0, c.width - 1))];
    };
    CMYFB fb;
    fb.m_iNumFB = 2, fb.m_iWidth = c.width, fb.m_iHeight = c.height, fb.m_iPadX = kPadX, fb.m_iPadY = kPadY;
    ASSERT_EQ(MYFB_Create(&fb), 0);
    CMYME me;
    me.m_pFB = &fb;
    me.m_iIterL1x1 = 1;
    me.m_iRangeL1x1[0] = c.w, me.m_iRangeL1x1[1] = c.h;
    ASSERT_EQ(me.CreateMotionSearch(), 0);
    for (int32_t frame = 0; frame < 2; ++frame) {
      auto* plane = static_cast<uint8_t*>(fb.GetFrameAddress(frame));
      for (int32_t y = 0; y < c.height; ++y)
        std::memcpy(plane + (y + kPadY) * fb.m_iPitch + kPadX, &(frame == 0 ? cur : ref)[static_cast<size_t>(y * c.width)],
                    static_cast<size_t>(c.width));
      ASSERT_EQ(fb.MarkFrameModified(frame), 0);
    }
    const int32_t cols = (c.width + 15) / 16, rows = (c.height + 15) / 16;
    MvBufferEntry* mv = MYME_GetMvBuffer(&me, 0);
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < me.m_iMvPitch; ++x) mv[y * me.m_iMvPitch + x] = {0, 0, 32767, 32767};
    ASSERT_EQ(MYME_StartMotionSearchP(&me, 0, 1, 0), 0);
    ASSERT_EQ(MYME_WaitForCompletion(&me), 1);
    for (int32_t by = 0; by < rows; ++by)
      for (int32_t bx = 0; bx < cols; ++bx) {
        auto sad = [&](int32_t dx, int32_t dy) {
          int32_t sum = 0;
          for (int32_t j = 0; j < 16; ++j)
            for (int32_t i = 0; i < 16; ++i)
              sum += std::abs(at(cur, 16 * bx + i, 16 * by + j) - at(ref, 16 * bx + i + dx, 16 * by + j + dy));
          return sum;
        };
        int32_t least = 1 << 30;
        for (int32_t dy = -(c.h >> 1); dy < c.h - (c.h >> 1); ++dy)
          for (int32_t dx = -(c.w >> 1); dx < c.w - (c.w >> 1); ++dx) least = std::min(least, sad(dx, dy));
        const MvBufferEntry& e = mv[by * me.m_iMvPitch + bx];
        EXPECT_GE(e.x, -(c.w >> 1)) << "block " << bx << "," << by;
        EXPECT_LT(e.x, c.w - (c.w >> 1)) << "block " << bx << "," << by;
        EXPECT_GE(e.y, -(c.h >> 1)) << "block " << bx << "," << by;
        EXPECT_LT(e.y, c.h - (c.h >> 1)) << "block " << bx << "," << by;
        EXPECT_EQ(sad(e.x, e.y), least) << "block " << bx << "," << by << " vector " << e.x << "," << e.y;
        EXPECT_EQ(e.dist, least) << "block " << bx << "," << by;
      }
    EXPECT_EQ(MYME_DestroyMotionSearch(&me), 0);
    EXPECT_EQ(fb.Destroy(), 0);
  }
}

TEST_F(HblMymeSearch, TheTiledSearchsDistanceIsTheSadAtTheVector) {
  CMYFB2 fb2;
  ASSERT_EQ(fb2.CreateFB(kW, kH, kPadX, kPadY, 2, 0), 0);
  CMYME2 me2;
  me2.m_pFB = &fb2;
  ASSERT_EQ(me2.CreateMYME2(15, 7, 2), 0);
  for (const auto& [sx, sy] : kNoisyShifts) {
    SCOPED_TRACE(std::to_string(sx) + "," + std::to_string(sy));
    const NoisyPair pair(sx, sy);
    ShiftedPair::Write(static_cast<uint8_t*>(fb2.GetAddress(0)), fb2.GetPitch(), pair.cur);
    ShiftedPair::Write(static_cast<uint8_t*>(fb2.GetAddress(1)), fb2.GetPitch(), pair.ref);
    me2.ResetCandidates(0, 0);
    ASSERT_EQ(fb2.MarkModified(0), 0);
    ASSERT_EQ(fb2.MarkModified(1), 0);
    ASSERT_EQ(me2.MotionSearchMYME2(0, 1, 0), 0);
    EXPECT_GE(pair.ExpectDistancesAreSads(me2.GetMvBuffer(0, 0), me2.GetMvPitch(0)), kInteriorBlocks / 2);
  }
  EXPECT_EQ(me2.Destroy(), 0);
  EXPECT_EQ(fb2.FreeBuffers(), 0);
}

// A start whose runs fail answers -1 (its caller then estimates on the CPU instead of reading
// vectors); a B search runs its bidirectional passes and refuses indexes outside the sets.
TEST_F(HblMymeSearch, StartsAnswerTheirRunsFailures) {
  Preset(0);
  me_.m_iIterBidi[0] = me_.m_iIterBidi[1] = 1;
  ASSERT_EQ(me_.CreateMotionSearch(), 0);
  ASSERT_EQ(fb_.MarkFrameModified(0), 0);
  ASSERT_EQ(fb_.MarkFrameModified(1), 0);
  setenv("GCXSTANDIN_FAIL", "gcxCtxRunProgram=5", 1);
  int32_t result = 0;
  StderrOf([&] { result = MYME_StartMotionSearchP(&me_, 0, 1, 0); });
  unsetenv("GCXSTANDIN_FAIL");
  EXPECT_EQ(result, -1);
  ASSERT_EQ(fb_.MarkFrameModified(0), 0);
  EXPECT_EQ(MYME_StartMotionSearchP(&me_, 0, 1, 0), 0);
  EXPECT_EQ(MYME_WaitForCompletion(&me_), 1);
  const int32_t refs[2] = {1, 1}, buffers[2] = {0, 1}, outside[2] = {0, 4};
  EXPECT_EQ(MYME_StartMotionSearchB(&me_, 0, refs, buffers), 0);
  EXPECT_EQ(MYME_WaitForCompletion(&me_), 1);
  EXPECT_EQ(StderrOf([&] { EXPECT_EQ(MYME_StartMotionSearchB(&me_, 0, refs, outside), -1); }),
            "ERROR: MYME_StartMotionSearchB: invalid parameters\n");
}

// The temporary distance planes serve the bidirectional kernels too: with the one-reference
// levels on small windows (the encoder's preset for GpuMode 4, two temporary planes) and a
// bidirectional window of 9 x 7 (four planes per tile), a B search runs its full-sample pass
// instead of refusing the temporary buffer, for every sub-pixel mode.
TEST_F(HblMymeSearch, BidirectionalWindowsWiderThanTheLevelsStillSearch) {
  for (const int32_t subMode : {0, 1, 2}) {
    SCOPED_TRACE("sub-pixel mode " + std::to_string(subMode));
    if (me_.m_pCtx != nullptr) {
      ASSERT_EQ(MYME_DestroyMotionSearch(&me_), 0);
    }
    Preset(subMode);
    me_.m_iRangeL4x4[0] = 6, me_.m_iRangeL4x4[1] = 2;
    me_.m_iRangeL2x2[0] = me_.m_iRangeL2x2[1] = me_.m_iRangeL1x1[0] = me_.m_iRangeL1x1[1] = 3;
    me_.m_iRangeBidi[0] = 9, me_.m_iRangeBidi[1] = 7;
    ASSERT_EQ(me_.CreateMotionSearch(), 0);
    ASSERT_EQ(fb_.MarkFrameModified(0), 0);
    ASSERT_EQ(fb_.MarkFrameModified(1), 0);
    const int32_t refs[2] = {1, 1}, buffers[2] = {0, 1};
    std::string errors = StderrOf([&] { EXPECT_EQ(MYME_StartMotionSearchB(&me_, 0, refs, buffers), 0); });
    EXPECT_EQ(errors, "");
    EXPECT_EQ(MYME_WaitForCompletion(&me_), 1);
  }
}

// The MPEG-4 style estimator's members on its hierarchical search, with frame 0 the reference
// (frame 1) moved by 8, -4 and a quarter sample: the one-reference search finds the shift from
// reset vectors. The two-reference search (both references frame 1) seeds its output buffers
// with two earlier buffers' vectors in whole samples (shifted right by 2) and both costs
// 32767: with its passes off the buffers come back as seeded; with them on, seeded from two
// one-reference searches, the two vectors of every interior block predict the shifted block
// together: their mean lies within an eighth of a sample of the shift (each direction's
// sub-pixel ring leaves out its centre, whose cost was measured against the other vector
// before that moved, so the pair settles a quarter sample either side). A start refused for a
// frame outside the set answers at once with its line, and nothing is read.
TEST_F(HblMymeSearch, TheEstimatorsOneAndTwoReferenceSearches) {
  const ShiftedPair pair(8, -4, 1);
  ShiftedPair::Write(static_cast<uint8_t*>(fb_.GetFrameAddress(0)), fb_.m_iPitch, pair.cur);
  ShiftedPair::Write(static_cast<uint8_t*>(fb_.GetFrameAddress(1)), fb_.m_iPitch, pair.ref);
  const int32_t blocks = kW / 16, rows = kH / 16;
  const auto interior = [&](int32_t x, int32_t y) { return x > 0 && y > 0 && x < blocks - 1 && y < rows - 1; };
  for (const bool passes : {false, true}) {
    SCOPED_TRACE(passes ? "passes on" : "passes off");
    if (me_.m_pCtx != nullptr) {
      ASSERT_EQ(MYME_DestroyMotionSearch(&me_), 0);
    }
    Preset(0);
    if (!passes) me_.m_iIterBidi[0] = me_.m_iIterBidi[1] = me_.m_iIterBidi[2] = 0;
    ASSERT_EQ(me_.CreateMotionSearch(), 0);
    auto* estimator = new venc::CGpuMpeg4ME(&me_, nullptr, 5, 0);
    ASSERT_EQ(fb_.MarkFrameModified(0), 0);
    for (int32_t buffer = 0; buffer < 2; ++buffer) {
      MvBufferEntry* found = nullptr;
      ASSERT_TRUE(estimator->SearchMYMEP(&found, 0, 1, buffer, true));
      ASSERT_EQ(found, MYME_GetMvBuffer(&me_, buffer));
      for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < blocks; ++x) {
          if (!interior(x, y)) continue;
          ASSERT_EQ(found[y * me_.m_iMvPitch + x].x, 33) << x << "," << y;
          ASSERT_EQ(found[y * me_.m_iMvPitch + x].y, -16) << x << "," << y;
        }
    }
    if (!passes) {
      // Vectors that tell the shift's rounding apart (towards minus infinity).
      MvBufferEntry* planted = MYME_GetMvBuffer(&me_, 1);
      for (int32_t i = 0; i < rows * me_.m_iMvPitch; ++i) planted[i] = {static_cast<int16_t>(29 + i % 7), -17, 5, 6};
    }
    std::vector<MvBufferEntry> seeds[2];
    for (int j = 0; j < 2; ++j) {
      const MvBufferEntry* b = MYME_GetMvBuffer(&me_, j);
      seeds[j].assign(b, b + rows * me_.m_iMvPitch);
    }
    const int references[2] = {1, 1}, outputs[2] = {2, 3}, earlier[2] = {0, 1};
    MvBufferEntry* entries[2] = {};
    ::testing::internal::CaptureStdout();
    const bool searched = estimator->SearchMYMEB(entries, 0, references, outputs, earlier);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(searched);
    ASSERT_EQ(entries[0], MYME_GetMvBuffer(&me_, 2));
    ASSERT_EQ(entries[1], MYME_GetMvBuffer(&me_, 3));
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < blocks; ++x) {
        const int32_t at = y * me_.m_iMvPitch + x;
        if (passes) {
          if (!interior(x, y)) continue;
          EXPECT_LE(std::abs(entries[0][at].x + entries[1][at].x - 2 * 33), 1) << x << "," << y;
          EXPECT_LE(std::abs(entries[0][at].y + entries[1][at].y - 2 * -16), 1) << x << "," << y;
          continue;
        }
        for (int j = 0; j < 2; ++j) {
          const MvBufferEntry& e = entries[j][at];
          const MvBufferEntry& seed = seeds[j][static_cast<size_t>(at)];
          ASSERT_EQ(e.x, seed.x >> 2) << j << ": " << x << "," << y;
          ASSERT_EQ(e.y, seed.y >> 2) << j << ": " << x << "," << y;
          ASSERT_EQ(e.dist, 32767);
          ASSERT_EQ(e.mvcost, 32767);
        }
      }
    const int outside[2] = {1, 2};
    ::testing::internal::CaptureStdout();
    StderrOf([&] { EXPECT_FALSE(estimator->SearchMYMEB(entries, 0, outside, outputs, earlier)); });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "MotionEstimation_MYME: pfnStartMotionSearchB failed\n");
    EXPECT_EQ(entries[0], nullptr);
    MvBufferEntry* none = nullptr;
    ::testing::internal::CaptureStdout();
    StderrOf([&] { EXPECT_FALSE(estimator->SearchMYMEP(&none, 0, 2, 0, true)); });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "MotionEstimation_MYME: pfnStartMotionSearchP failed\n");
    EXPECT_EQ(none, nullptr);
    estimator->Release();
  }
}

// A tiled search before any candidate reset has no lists to merge and vote into: it answers
// -1 and runs nothing, and searches after a reset run as usual.
TEST_F(HblMymeSearch, ATiledSearchBeforeAnyResetIsRefused) {
  CMYFB2 fb2;
  ASSERT_EQ(fb2.CreateFB(kW, kH, kPadX, kPadY, 2, 0), 0);
  CMYME2 me2;
  me2.m_pFB = &fb2;
  ASSERT_EQ(me2.CreateMYME2(15, 7, 2), 0);
  ClearRecordedCalls();
  EXPECT_EQ(me2.MotionSearchMYME2(0, 1, 0), -1);
  EXPECT_EQ(RecordedCalls("gcxCtxRunProgram"), 0);
  me2.ResetCandidates(0, 0);
  EXPECT_EQ(me2.MotionSearchMYME2(0, 1, 0), 0);
  EXPECT_EQ(me2.Destroy(), 0);
  EXPECT_EQ(fb2.FreeBuffers(), 0);
}

TEST_F(HblMymeSearch, TheTiledSearchFindsWholeAndQuarterShifts) {
  // Its sub-pixel level is the half-sample ring.
  struct Row { int32_t sx, sy, quarters, qx, qy; };
  const Row rows[] = {{8, -4, 0, 32, -16}, {-4, 4, 0, -16, 16}, {8, -4, 2, 34, -16}};
  CMYFB2 fb2;
  ASSERT_EQ(fb2.CreateFB(kW, kH, kPadX, kPadY, 2, 0), 0);
  CMYME2 me2;
  me2.m_pFB = &fb2;
  ASSERT_EQ(me2.CreateMYME2(15, 7, 2), 0);
  EXPECT_NE(me2.GetMvBuffer(2, 0), nullptr);  // the temporary
  EXPECT_EQ(StderrOf([&] { EXPECT_EQ(me2.GetMvBuffer(2, 1), nullptr); }), "ERROR: CMYME2::GetMvBuffer: invalid parameters\n");
  EXPECT_EQ(me2.GetMvPitch(2), -1);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.sx) + "," + std::to_string(row.sy) + " + " + std::to_string(row.quarters) + "/4");
    const ShiftedPair pair(row.sx, row.sy, row.quarters);
    ShiftedPair::Write(static_cast<uint8_t*>(fb2.GetAddress(0)), fb2.GetPitch(), pair.cur);
    ShiftedPair::Write(static_cast<uint8_t*>(fb2.GetAddress(1)), fb2.GetPitch(), pair.ref);
    me2.ResetCandidates(0, 0);
    ASSERT_EQ(fb2.MarkModified(0), 0);
    ASSERT_EQ(fb2.MarkModified(1), 0);
    ASSERT_EQ(me2.MotionSearchMYME2(0, 1, 0), 0);
    const MvBufferEntry* mv = me2.GetMvBuffer(0, 0);
    const int32_t pitch = me2.GetMvPitch(0);
    // A vector rescaled between whole units is kept where its distances were measured (the
    // tiles share one running scale, so a later pass can rescale by a fraction): every interior
    // block finds the shift.
    for (int32_t y = 1; y < kH / 16 - 1; ++y)
      for (int32_t x = 1; x < kW / 16 - 1; ++x) {
        EXPECT_EQ(mv[y * pitch + x].x, row.qx) << "block " << x << "," << y;
        EXPECT_EQ(mv[y * pitch + x].y, row.qy) << "block " << x << "," << y;
      }
  }
  EXPECT_EQ(me2.MotionSearchMYME2(0, 2, 0), -1);
  EXPECT_EQ(me2.MotionSearchMYME2(0, 1, 2), -1);
  // A merge keeps tile 0's entry on equal distances and takes a strictly smaller one.
  me2.ResetCandidates(0, 0);
  MvBufferEntry* t0 = me2.GetMvBuffer(0, 0);
  MvBufferEntry* t1 = me2.GetMvBuffer(0, 1);
  MvBufferEntry* t2 = me2.GetMvBuffer(0, 2);
  t0[0] = {1, 1, 50, 0}, t1[0] = {2, 2, 50, 0};
  t0[1] = {1, 1, 50, 0}, t2[1] = {3, 3, 49, 0};
  me2.MergeAndVote(0);
  EXPECT_EQ(t0[0].x, 1);
  EXPECT_EQ(t0[1].x, 3);
  EXPECT_EQ(t2[1].x, 1);
  EXPECT_EQ(me2.Destroy(), 0);
  EXPECT_EQ(fb2.FreeBuffers(), 0);
}

}  // namespace
}  // namespace orx::hbl::test
