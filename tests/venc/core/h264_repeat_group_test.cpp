// H.264 repeat groups through the video encoder's own planner: one input frame with a repeat
// count makes several pictures, and a repeated anchor is coded as usual (residuals and all). A
// group may start at any position of a GOP, on an anchor, on either B picture of a pair or at a
// GOP start, with later GOPs opening on an I picture or (intra only at the start) on a P
// picture; ffmpeg (-xerror) decodes every picture of the stream byte for byte to the encoder's
// own reconstruction, and as many pictures as went in. A repeated anchor that follows a queued
// B pair (a group starting on the second B before a GOP's P anchor) must not overwrite the
// reference those B pictures predict from.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/ffmpeg.h"
#include "tests/support/test_paths.h"
#include "tests/venc/common/collecting_bit_stream.h"
#include "tests/venc/core/ramp_encode_fixture.h"
#include "tests/venc/mbenc/stream_tools.h"
#include "venc/core/mpeg_video_encoder.h"
#include "venc/core/video_encoder.h"

namespace orx::venc::test {
namespace {

constexpr int kGroupWidth = 352;
constexpr int kGroupHeight = 288;

// The reconstructions the picture callback reports on this thread, by display number.
thread_local std::map<int, std::vector<uint8_t>>* t_groupReconstructions = nullptr;

void KeepGroupReconstruction(int, int displayNumber, PictureStatistics* stats) {
  if (t_groupReconstructions == nullptr) return;
  (*t_groupReconstructions)[displayNumber] = PlanarReconstruction(*stats, kGroupWidth, kGroupHeight);
}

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

  EncoderSettings s = H264Settings(kGroupWidth, kGroupHeight, 6, 5, 1500000);
  s.gopLength = 6;
  s.anchorDistance = c.anchorDistance;
  s.progressiveSequence = c.interlaced ? 0 : 1;
  s.intraOnlyAtStart = c.intraOnlyAtStart ? 1 : 0;
  CollectingBitStream out;
  s.bitStream = &out;
  s.pictureCallback = &KeepGroupReconstruction;
  std::map<int, std::vector<uint8_t>> reconstructions;
  t_groupReconstructions = &reconstructions;

  IMPEGVideoEncoder* video = nullptr;
  ASSERT_TRUE(NewMPEGVideoEncoder(&video, 0));
  ASSERT_TRUE(video->Configure(&s));
  ASSERT_TRUE(video->Open());
  int pictures = 0;
  for (int f = 0; f < kInputFrames; ++f) {
    EncodeFrameRequest request{};
    request.data = clip.frames[static_cast<size_t>(f)].data();
    request.fourcc = FOURCC_I420;
    request.width = kGroupWidth;
    request.height = kGroupHeight;
    request.timeStamp = 40 * pictures;
    // Whole frames: no lead picture of its own before the group.
    request.flags = ENCODE_PROGRESSIVE_FRAME | (c.interlaced ? ENCODE_TOP_FIELD_FIRST : 0);
    request.repeatCount = f == c.groupStart ? c.repeatCount : 0;
    pictures += 1 + request.repeatCount;
    EXPECT_EQ(video->EncodeFrame(&request), 1) << "frame " << f;
  }
  FinishAndRelease(video);
  t_groupReconstructions = nullptr;

  const std::string path = orx::test::MakeTempDir("h264_repeat_groups") + "/" + RepeatGroupName(c) + ".h264";
  ASSERT_TRUE(WriteBytes(path, out.Collected()));
  orx::test::RawVideo decoded;
  ASSERT_TRUE(DecodeStrictH264(path, decoded, &log)) << log.substr(0, 2000);
  ASSERT_EQ(decoded.frames.size(), static_cast<size_t>(pictures));
  ASSERT_EQ(reconstructions.size(), static_cast<size_t>(pictures));
  for (int d = 0; d < pictures; ++d) {
    EXPECT_TRUE(decoded.frames[static_cast<size_t>(d)] == reconstructions[d]) << "picture " << d << " differs";
  }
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
