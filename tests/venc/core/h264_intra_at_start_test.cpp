// H.264 with intra only at the start: the first picture is the one IDR picture and every later
// GOP opens on a P picture, which must carry the stream's numbering on (frame_num and the
// picture order count restart only at an IDR picture). Long enough to pass several GOP starts
// and the 28-picture restart of open GOPs, with and without a key frame asked for; ffmpeg
// (-xerror) decodes every picture of the stream to the encoder's own reconstruction, and as many
// pictures as went in.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/ffmpeg.h"
#include "tests/venc/core/planned_h264_check.h"
#include "tests/venc/core/ramp_encode_fixture.h"

namespace orx::venc::test {
namespace {

struct IntraAtStartCase {
  int anchorDistance;  // M
  bool closedGops;
  bool interlaced;
  int forcedKeyFrame = -1;  // the input frame a key frame is asked for before; -1 none
};

std::string IntraAtStartName(const IntraAtStartCase& c) {
  return "M" + std::to_string(c.anchorDistance) + (c.closedGops ? "_closed" : "_open") +
         (c.interlaced ? "_interlaced" : "") +
         (c.forcedKeyFrame >= 0 ? "_key_at_" + std::to_string(c.forcedKeyFrame) : "");
}

class H264IntraOnlyAtStart : public testing::TestWithParam<IntraAtStartCase> {};

TEST_P(H264IntraOnlyAtStart, EveryPictureDecodesToTheReconstruction) {
  const IntraAtStartCase& c = GetParam();
  constexpr int kFrames = 36;
  orx::test::RawVideo clip;
  std::string log;
  ASSERT_TRUE(orx::test::GenerateLavfiVideo("testsrc2=size=176x144:rate=25", kFrames, clip, &log)) << log;

  EncoderSettings s = H264Settings(176, 144, 6, 5, 400000);
  s.gopLength = 6;
  s.anchorDistance = c.anchorDistance;
  s.closedGops = c.closedGops ? 1 : 0;
  s.progressiveSequence = c.interlaced ? 0 : 1;
  s.intraOnlyAtStart = 1;
  ExpectPlannedH264DecodesToItsReconstruction(
      s, clip,
      [&](int f, EncodeFrameRequest&, IMPEGVideoEncoder* video) {
        if (f == c.forcedKeyFrame) {
          EXPECT_TRUE(video->ForceKeyFrame());
        }
      },
      "h264_intra_at_start", IntraAtStartName(c));
}

INSTANTIATE_TEST_SUITE_P(Table, H264IntraOnlyAtStart,
                         testing::Values(IntraAtStartCase{1, false, false}, IntraAtStartCase{1, true, false},
                                         IntraAtStartCase{3, true, false}, IntraAtStartCase{2, true, true},
                                         IntraAtStartCase{1, false, false, 20}, IntraAtStartCase{3, true, false, 20}),
                         [](const auto& info) { return IntraAtStartName(info.param); });

}  // namespace
}  // namespace orx::venc::test
