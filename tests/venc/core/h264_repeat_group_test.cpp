// H.264 repeat groups through the video encoder's own planner: one input frame with a repeat
// count makes several pictures, and a repeated anchor is coded as usual (residuals and all). A
// group may start at any position of a GOP, on an anchor, on either B picture of a pair or at a
// GOP start, with later GOPs opening on an I picture or (intra only at the start) on a P
// picture; ffmpeg (-xerror) decodes every picture of the stream byte for byte to the encoder's
// own reconstruction, and as many pictures as went in. A repeated anchor that follows a queued
// B pair (a group starting on the second B before a GOP's P anchor) must not overwrite the
// reference those B pictures predict from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ffmpeg.h"
#include "tests/venc/core/planned_h264_check.h"
#include "tests/venc/core/ramp_encode_fixture.h"

namespace orx::venc::test {
namespace {

struct RepeatGroupCase {
  int anchorDistance;  // M
  int groupStart;      // the input frame given the repeat count
  int repeatCount;
  bool interlaced;
  bool intraOnlyAtStart;  // later GOPs open on a P picture
};

std::string RepeatGroupName(const RepeatGroupCase& c) {
  return "M" + std::to_string(c.anchorDistance) + "_frame" + std::to_string(c.groupStart) + "_repeats" +
         std::to_string(c.repeatCount) + (c.interlaced ? "_interlaced" : "") +
         (c.intraOnlyAtStart ? "_intra_at_start" : "");
}

class H264RepeatGroups : public testing::TestWithParam<RepeatGroupCase> {};

TEST_P(H264RepeatGroups, EveryPictureDecodesToTheReconstruction) {
  const RepeatGroupCase& c = GetParam();
  constexpr int kInputFrames = 10;
  orx::test::RawVideo clip;
  std::string log;
  ASSERT_TRUE(orx::test::GenerateLavfiVideo("testsrc2=size=352x288:rate=25", kInputFrames, clip, &log)) << log;

  EncoderSettings s = H264Settings(352, 288, 6, 5, 1500000);
  s.gopLength = 6;
  s.anchorDistance = c.anchorDistance;
  s.progressiveSequence = c.interlaced ? 0 : 1;
  s.intraOnlyAtStart = c.intraOnlyAtStart ? 1 : 0;
  ExpectPlannedH264DecodesToItsReconstruction(
      s, clip,
      [&](int f, EncodeFrameRequest& request, IMPEGVideoEncoder*) {
        request.repeatCount = f == c.groupStart ? c.repeatCount : 0;
      },
      "h264_repeat_groups", RepeatGroupName(c));
}

std::vector<RepeatGroupCase> RepeatGroupCases() {
  std::vector<RepeatGroupCase> cases;
  // Every position of the first two GOPs (N 6): anchors, the first and second B of a pair, the
  // pictures around the GOP start.
  for (bool intraAtStart : {false, true}) {
    for (int m : {2, 3}) {
      for (int start = 1; start <= 7; ++start) cases.push_back({m, start, start % 2 == 0 ? 1 : 3, false, intraAtStart});
    }
    for (int start : {5, 6, 7}) cases.push_back({3, start, 2, true, intraAtStart});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, H264RepeatGroups, testing::ValuesIn(RepeatGroupCases()),
                         [](const auto& info) { return RepeatGroupName(info.param); });

}  // namespace
}  // namespace orx::venc::test
