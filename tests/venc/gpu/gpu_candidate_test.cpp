// The MPEG-4 style GPU estimator's CPU candidate search (mode 8, the estimator option) in a
// motion-estimation session on H.264 pictures: known whole- and half-sample shifts give their
// quarter-sample vectors, B pictures get a forward and a backward pass and no intra
// macroblocks, closed-GOP B pictures never predict forward, I pictures keep their records, and
// nothing a record held before its picture's search reaches the result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/venc/me/me_fixtures.h"
#include "venc/core/gpu_mpeg4_me.h"

namespace orx::venc::test {
namespace {

// H.264, or the MPEG-2 GOP plan (whose closed GOPs start with B pictures) with the same pads.
EncoderSettings CandidateSettings(int n, int m, int closedGops = 0, int codec = CODEC_H264) {
  EncoderSettings s = MeSettings(176, 144, n, m);
  s.codec = codec;
  s.streamType = STREAM_TYPE_UNSPECIFIED;
  s.padX = 32;
  s.padY = 16;
  s.stride = s.codedWidth + 64;
  s.closedGops = closedGops;
  return s;
}

// Mode 8; with staleRecords every record of a picture's first pass is overwritten with what an
// earlier use of the picture could have left (cost 0, a far vector, bidirectional) just before
// the search; with noSearchPlane a P picture's reference comes without its search plane.
class CandidateEstimator : public CGpuMpeg4ME {
 public:
  explicit CandidateEstimator(bool staleRecords, bool noSearchPlane = false)
      : CGpuMpeg4ME(nullptr, nullptr, 0, 1), stale_(staleRecords), noSearchPlane_(noSearchPlane) {}
  void EstimatePicture(MBInfo* mbInfo) override {
    if (noSearchPlane_ && pictureType_ == PICTURE_P) forwardSearchPlane_ = nullptr;
    const bool backwardPass = pictureType_ == PICTURE_B && !forwardSearch_ && backwardSearch_;
    if (stale_ && pictureType_ != PICTURE_I && !backwardPass) {
      for (int m = 0; m < mbCols * mbRows; ++m) {
        mbInfo[m].flags = MBINFO_BIDIRECTIONAL;
        mbInfo[m].interCost = 0;
        mbInfo[m].mv[0] = {{64, 64}, {-64, 64}};
      }
    }
    CGpuMpeg4ME::EstimatePicture(mbInfo);
  }

 private:
  bool stale_;
  bool noSearchPlane_;
};

std::vector<CodedPicture> CodePan(const EncoderSettings& s, int pictures, std::pair<int, int> pan,
                                  bool staleRecords = false) {
  const int textureWidth = s.codedWidth + 2 * kTextureMargin + std::abs(pan.first) * pictures;
  const std::vector<uint8_t> texture =
      MakeTexture(textureWidth, s.codedHeight + 2 * kTextureMargin + std::abs(pan.second) * pictures, 5);
  auto* estimator = new CandidateEstimator(staleRecords);
  EXPECT_EQ(estimator->GpuMode(), kGpuModeCandidateSearch);
  // Negative pans start from the far side of the margin.
  const int startX = pan.first < 0 ? -pan.first * (pictures - 1) : 0;
  const int startY = pan.second < 0 ? -pan.second * (pictures - 1) : 0;
  return CodeTextureSequence(s, pictures, texture, textureWidth, [&](int d) {
    return std::pair<int, int>{startX + pan.first * d, startY + pan.second * d};
  }, estimator);
}

// Interior macroblocks: one macroblock in from every edge.
template <typename Check>
void ForInterior(const EncoderSettings& s, const CodedPicture& p, Check check) {
  for (int r = 1; r + 1 < s.mbRows; ++r) {
    for (int c = 1; c + 1 < s.mbCols; ++c) check(p.mbs[static_cast<size_t>(r) * s.mbCols + c]);
  }
}

// A pan of (x, y) samples from the I picture to the P picture: the P picture's interior
// macroblocks get one 16x16 forward partition (a zero vector no forward flag) with the vector
// (4x, 4y) and a cost far below the block's; the quarter-sample refinement, one horizontal step
// then one vertical, may stop a quarter off beside a half-sample shift in the other component.
TEST(GpuCandidateSearch, KnownShiftsGiveTheirQuarterSampleVectors) {
  struct Case {
    const char* name;
    std::pair<int, int> halfSamples;
    int exactPercent;
  };
  const Case cases[] = {
      {"(0, 0)", {0, 0}, 100}, {"(3, -2)", {6, -4}, 100}, {"(-5.5, 1)", {-11, 2}, 100}, {"(7, 4.5)", {14, 9}, 80}};
  const EncoderSettings s = CandidateSettings(15, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<CodedPicture> coded = CodePan(s, 2, c.halfSamples);
    ASSERT_EQ(coded.size(), 2u);
    const CodedPicture& p = coded[1];
    ASSERT_EQ(p.type, PICTURE_P);
    const PackedMV truth{static_cast<int16_t>(2 * c.halfSamples.first), static_cast<int16_t>(2 * c.halfSamples.second)};
    const uint32_t flags = truth.x != 0 || truth.y != 0 ? MBINFO_PART_16X16 | MBINFO_FORWARD : MBINFO_PART_16X16;
    int exact = 0, near = 0, interior = 0;
    ForInterior(s, p, [&](const MBInfo& mb) {
      ++interior;
      const PackedMV v = mb.mv[0].forward;
      if (mb.flags != flags || mb.interCost >= 1024) return;
      exact += v == truth ? 1 : 0;
      near += std::abs(v.x - truth.x) <= 1 && std::abs(v.y - truth.y) <= 1 ? 1 : 0;
    });
    EXPECT_EQ(near, interior);
    EXPECT_GE(100 * exact, c.exactPercent * interior) << exact << " of " << interior;
  }
}

// M 3: each B picture's forward pass, then its backward pass, which keeps one direction per
// macroblock (the other vector zeroed) or makes it intra (both zeroed); the interior vectors
// are the pan times the distance to each reference.
TEST(GpuCandidateSearch, BPicturesChooseOneDirection) {
  const EncoderSettings s = CandidateSettings(15, 3);
  const std::pair<int, int> pan{6, -4};
  const std::vector<CodedPicture> coded = CodePan(s, 10, pan);
  int bPictures = 0;
  for (const CodedPicture& p : coded) {
    if (p.type != PICTURE_B) continue;
    ++bPictures;
    SCOPED_TRACE("picture " + std::to_string(p.display));
    const int forwardDistance = p.display - p.forwardDisplay;
    const int backwardDistance = p.backwardDisplay - p.display;
    const PackedMV forwardTruth{static_cast<int16_t>(2 * pan.first * forwardDistance),
                                static_cast<int16_t>(2 * pan.second * forwardDistance)};
    const PackedMV backwardTruth{static_cast<int16_t>(-2 * pan.first * backwardDistance),
                                 static_cast<int16_t>(-2 * pan.second * backwardDistance)};
    for (const MBInfo& mb : p.mbs) {
      ASSERT_TRUE(mb.flags == (MBINFO_PART_16X16 | MBINFO_FORWARD) ||
                  mb.flags == (MBINFO_PART_16X16 | MBINFO_BACKWARD) || mb.flags == MBINFO_INTRA)
          << mb.flags;
      if (mb.flags == MBINFO_INTRA) {
        EXPECT_TRUE(mb.mv[0].forward == PackedMV{} && mb.mv[0].backward == PackedMV{});
      } else if (mb.flags & MBINFO_FORWARD) {
        EXPECT_TRUE(mb.mv[0].backward == PackedMV{});
      } else {
        EXPECT_TRUE(mb.mv[0].forward == PackedMV{});
      }
    }
    int right = 0, interior = 0;
    ForInterior(s, p, [&](const MBInfo& mb) {
      ++interior;
      if (mb.flags == MBINFO_INTRA) return;
      const bool forward = (mb.flags & MBINFO_FORWARD) != 0;
      right += (forward ? mb.mv[0].forward == forwardTruth : mb.mv[0].backward == backwardTruth) ? 1 : 0;
    });
    EXPECT_GE(100 * right, 95 * interior) << right << " of " << interior;
  }
  EXPECT_GT(bPictures, 0);
}

// The B pictures of a closed GOP before its I picture have no forward search: their first pass
// is the base estimation's, and their backward pass never chooses forward. What the records held
// before each first pass (cost 0, far vectors) changes nothing anywhere in the sequence.
TEST(GpuCandidateSearch, ClosedGopBPicturesNeverPredictForwardWhateverTheRecordsHeld) {
  const EncoderSettings s = CandidateSettings(6, 3, 1, CODEC_MPEG2);
  const std::vector<CodedPicture> clean = CodePan(s, 14, {5, 2});
  const std::vector<CodedPicture> stale = CodePan(s, 14, {5, 2}, true);
  ExpectSameCoding(clean, stale, "stale records");
  std::map<int, int> types;
  for (const CodedPicture& p : stale) types[p.display] = p.type;
  int closedB = 0;
  for (const CodedPicture& p : stale) {
    if (p.type != PICTURE_B || types[p.backwardDisplay] != PICTURE_I) continue;
    ++closedB;
    for (const MBInfo& mb : p.mbs) EXPECT_EQ(mb.flags & MBINFO_FORWARD, 0u) << p.display;
  }
  EXPECT_GT(closedB, 0);
}

// A P picture whose reference has no search plane is estimated as the MPEG-4 style estimator
// does it, on the reconstruction.
TEST(GpuCandidateSearch, APictureWithoutItsSearchPlaneGetsTheBaseEstimation) {
  const EncoderSettings s = CandidateSettings(15, 1);
  const int textureWidth = s.codedWidth + 2 * kTextureMargin + 20;
  const std::vector<uint8_t> texture = MakeTexture(textureWidth, s.codedHeight + 2 * kTextureMargin + 20, 5);
  const TextureOffset pan = [](int d) { return std::pair<int, int>{5 * d, 3 * d}; };
  const std::vector<CodedPicture> plain =
      CodeTextureSequence(s, 4, texture, textureWidth, pan, new CMPEG4MotionEstimator());
  const std::vector<CodedPicture> withoutPlane =
      CodeTextureSequence(s, 4, texture, textureWidth, pan, new CandidateEstimator(false, true));
  ExpectSameCoding(plain, withoutPlane, "without the search plane");
}

// An I picture: the candidates are made and freed, the records are not written (the vectors
// the base estimation would give as predictors stay as they were), the statistics are those of
// an I picture.
TEST(GpuCandidateSearch, IPicturesKeepTheirRecords) {
  EncoderSettings s = CandidateSettings(15, 1);
  MeSession session(s, new CandidateEstimator(false));
  const std::vector<uint8_t> texture = MakeTexture(s.codedWidth + 2 * kTextureMargin, s.codedHeight + 2 * kTextureMargin, 9);
  CPicture* picture = session.NewPicture(0);
  session.Estimator().DecidePictureType(picture, false);
  SampleTexture(texture, s.codedWidth + 2 * kTextureMargin, kTextureMargin, kTextureMargin, 0, 0, picture->srcLuma,
                s.stride, s.codedWidth, s.codedHeight);
  session.MeasureActivity(picture);
  const int count = s.mbCols * s.mbRows;
  for (int m = 0; m < count; ++m) {
    picture->mbInfo[m].interCost = 4321;
    picture->mbInfo[m].mv[0] = {{7, -3}, {-2, 5}};
  }
  session.Estimator().ProcessPicture(picture);
  picture->Release();
  session.Estimator().FlushQueue();
  const std::vector<CodedPicture>& coded = session.Encoder().coded;
  ASSERT_EQ(coded.size(), 1u);
  ASSERT_EQ(coded[0].type, PICTURE_I);
  for (const MBInfo& mb : coded[0].mbs) {
    EXPECT_EQ(mb.interCost, 4321);
    EXPECT_TRUE(mb.mv[0].forward == (PackedMV{7, -3}));
    EXPECT_TRUE(mb.mv[0].backward == (PackedMV{-2, 5}));
  }
  EXPECT_EQ(coded[0].intraMbCount, count);
  EXPECT_EQ(coded[0].interCostSum, coded[0].intraActivitySum);
  EXPECT_GT(coded[0].interCostSum, 0);
}

}  // namespace
}  // namespace orx::venc::test
