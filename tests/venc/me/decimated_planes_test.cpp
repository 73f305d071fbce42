// The block of decimated planes: each plane an anchor's rows are decimated into keeps its own
// bytes, whichever of the optional H.264 planes the sequence asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/venc/me/me_fixtures.h"
#include "venc/me/mpeg2_motion_estimator.h"

namespace orx::venc::test {
namespace {

struct PlaneCase {
  const char* name;
  int width, height;
  int estimatorFlags;  // bit 1: 4:1-horizontal plane, bit 2: 4:1-vertical plane
};

const PlaneCase kPlaneCases[] = {
    {"OneMacroblockPair_BothSplitPlanes", 16, 32, 6},
    {"Cif_BothSplitPlanes", 352, 288, 6},
    {"Cif_VerticalSplitPlane", 352, 288, 4},
};

// The field-decimated plane of one interlaced H.264 anchor (padding rows and columns
// included), decimated row by row as the macroblock encoder reports them.
std::vector<uint8_t> FieldPlane(int width, int height, int estimatorFlags) {
  EncoderSettings s = MeSettings(width, height, 15, 1);
  s.codec = CODEC_H264;
  s.streamType = STREAM_TYPE_UNSPECIFIED;
  s.progressiveSequence = 0;
  s.padX = 32;
  s.padY = 16;
  s.stride = s.codedWidth + 64;
  s.estimatorFlags = estimatorFlags;
  auto* estimator = new CMPEG2MotionEstimator();
  MeSession session(s, estimator);
  CPicture* picture = session.NewPicture(0);
  session.Estimator().DecidePictureType(picture, false);
  const int tw = s.codedWidth + 2 * kTextureMargin;
  const std::vector<uint8_t> texture = MakeTexture(tw, s.codedHeight + 2 * kTextureMargin, 11);
  SampleTexture(texture, tw, kTextureMargin, kTextureMargin, 0, 0, picture->srcLuma, s.stride,
                s.codedWidth, s.codedHeight);
  for (int row = 0; row < s.mbRows; ++row) estimator->DecimateRow(picture, row);
  const int s2 = estimator->decimatedStride;
  const int rows = (s.codedHeight + 2 * s.padY) >> 1;
  const uint8_t* first = estimator->decimated + estimator->offsetField -
                         (s.padY >> 1) * s2 - (s.padX >> 1);
  std::vector<uint8_t> plane(first, first + static_cast<size_t>(rows) * s2);
  picture->Release();
  return plane;
}

class DecimatedPlanes : public ::testing::TestWithParam<PlaneCase> {};

TEST_P(DecimatedPlanes, TheFieldPlaneIsTheSameWithTheSplitPlanes) {
  const PlaneCase c = GetParam();
  const std::vector<uint8_t> alone = FieldPlane(c.width, c.height, 0);
  const std::vector<uint8_t> withSplits = FieldPlane(c.width, c.height, c.estimatorFlags);
  ASSERT_EQ(alone.size(), withSplits.size());
  size_t differing = 0;
  for (size_t i = 0; i < alone.size(); ++i) differing += alone[i] != withSplits[i];
  EXPECT_EQ(differing, 0u) << "of " << alone.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Table, DecimatedPlanes, ::testing::ValuesIn(kPlaneCases),
                         [](const ::testing::TestParamInfo<PlaneCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orx::venc::test
