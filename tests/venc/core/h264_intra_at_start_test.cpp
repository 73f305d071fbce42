// H.264 with intra only at the start: the first picture is the one IDR picture and every later
// GOP opens on a P picture, which must carry the stream's numbering on (frame_num and the
// picture order count restart only at an IDR picture). Long enough to pass several GOP starts
// and the 28-picture restart of open GOPs, with and without a key frame asked for; ffmpeg (-xerror) decodes every picture of the stream
// to the encoder's own reconstruction, and as many pictures as went in.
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

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kFrames = 36;

thread_local std::map<int, std::vector<uint8_t>>* t_reconstructions = nullptr;

void KeepReconstruction(int, int displayNumber, PictureStatistics* stats) {
  if (t_reconstructions != nullptr) (*t_reconstructions)[displayNumber] = PlanarReconstruction(*stats, kWidth, kHeight);
}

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
  orx::test::RawVideo clip;
  std::string log;
  ASSERT_TRUE(orx::test::GenerateLavfiVideo("testsrc2=size=176x144:rate=25", kFrames, clip, &log)) << log;

  EncoderSettings s = H264Settings(kWidth, kHeight, 6, 5, 400000);
  s.gopLength = 6;
  s.anchorDistance = c.anchorDistance;
  s.closedGops = c.closedGops ? 1 : 0;
  s.progressiveSequence = c.interlaced ? 0 : 1;
  s.intraOnlyAtStart = 1;
  CollectingBitStream out;
  s.bitStream = &out;
  s.pictureCallback = &KeepReconstruction;
  std::map<int, std::vector<uint8_t>> reconstructions;
  t_reconstructions = &reconstructions;

  IMPEGVideoEncoder* video = nullptr;
  ASSERT_TRUE(NewMPEGVideoEncoder(&video, 0));
  ASSERT_TRUE(video->Configure(&s));
  ASSERT_TRUE(video->Open());
  for (int f = 0; f < kFrames; ++f) {
    if (f == c.forcedKeyFrame) {
      EXPECT_TRUE(video->ForceKeyFrame());
    }
    EncodeFrameRequest request{};
    request.data = clip.frames[static_cast<size_t>(f)].data();
    request.fourcc = FOURCC_I420;
    request.width = kWidth;
    request.height = kHeight;
    request.timeStamp = 40 * f;
    request.flags = ENCODE_PROGRESSIVE_FRAME | (c.interlaced ? ENCODE_TOP_FIELD_FIRST : 0);
    EXPECT_EQ(video->EncodeFrame(&request), 1) << "frame " << f;
  }
  FinishAndRelease(video);
  t_reconstructions = nullptr;

  const std::string path =
      orx::test::MakeTempDir("h264_intra_at_start") + "/" + IntraAtStartName(c) + ".h264";
  ASSERT_TRUE(WriteBytes(path, out.Collected()));
  orx::test::RawVideo decoded;
  ASSERT_TRUE(DecodeStrictH264(path, decoded, &log)) << log.substr(0, 2000);
  ASSERT_EQ(decoded.frames.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(reconstructions.size(), static_cast<size_t>(kFrames));
  for (int d = 0; d < kFrames; ++d) {
    EXPECT_TRUE(decoded.frames[static_cast<size_t>(d)] == reconstructions[d]) << "picture " << d << " differs";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, H264IntraOnlyAtStart,
                         testing::Values(IntraAtStartCase{1, false, false}, IntraAtStartCase{1, true, false},
                                         IntraAtStartCase{3, true, false}, IntraAtStartCase{2, true, true},
                                         IntraAtStartCase{1, false, false, 20}, IntraAtStartCase{3, true, false, 20}),
                         [](const auto& info) { return IntraAtStartName(info.param); });

}  // namespace
}  // namespace orx::venc::test
