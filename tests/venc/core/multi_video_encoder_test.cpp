// CMultiVideoEncoder: the factory, the stream it codes with one band (the plain encoder's byte for
// byte, on tree.avi), releasing it (every sub-encoder goes, with its instance number), and the
// band count a configuration sets.
#include "venc/core/multi_video_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/test_paths.h"
#include "tests/venc/common/collecting_bit_stream.h"
#include "tests/venc/common/settings_fixture.h"
#include "venc/core/mpeg_video_encoder.h"
#include "venc/core/preprocessor.h"
#include "venc/core/video_encoder.h"

namespace orx::venc {
namespace {

IMPEGVideoEncoder* Make(int multi) {
  IMPEGVideoEncoder* made = nullptr;
  EXPECT_TRUE(NewMPEGVideoEncoder(&made, multi));
  return made;
}

TEST(MultiVideoEncoder, FactoryChoosesByTheMultiFlag) {
  struct Case {
    const char* name;
    int multi;
    bool banded;
  } cases[] = {
      {.name = "plain", .multi = 0, .banded = false},
      {.name = "multi 1", .multi = 1, .banded = true},
      {.name = "any non-zero multi", .multi = -7, .banded = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IMPEGVideoEncoder* made = Make(c.multi);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(dynamic_cast<CMultiVideoEncoder*>(made) != nullptr, c.banded);
    EXPECT_EQ(dynamic_cast<CVideoEncoder*>(made) != nullptr, !c.banded);
    if (auto* multi = dynamic_cast<CMultiVideoEncoder*>(made)) {
      EXPECT_EQ(multi->SubEncoderCount(), 1);
      EXPECT_EQ(multi->Flags(), 0u);
    }
    made->Release();
  }
  EXPECT_FALSE(NewMPEGVideoEncoder(nullptr, 1));
}

// Releasing the object releases its 16 sub-encoders, open or not: the next encoder takes
// instance number 0 again, as after releasing plain encoders (and nothing leaks under ASan).
TEST(MultiVideoEncoder, ReleaseGivesBackEveryInstanceNumber) {
  IMPEGVideoEncoder* plain = Make(0);
  const int first = static_cast<CVideoEncoder*>(plain)->Instance();
  plain->Release();
  ASSERT_EQ(first, 0) << "another encoder of this process is alive";
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "released while open" : "released unopened");
    auto* multi = static_cast<CMultiVideoEncoder*>(Make(1));
    ASSERT_NE(multi, nullptr);
    for (int i = 0; i < CMultiVideoEncoder::kMaxSubEncoders; ++i) EXPECT_EQ(multi->SubEncoder(i)->Instance(), i);
    if (open) {
      test::CollectingBitStream out;
      EncoderSettings s = test::Mpeg2Settings(352, 288);
      s.bitStream = &out;
      ASSERT_TRUE(multi->Configure(&s));
      ASSERT_TRUE(multi->Open());
    }
    multi->Release();
    IMPEGVideoEncoder* next = Make(0);
    EXPECT_EQ(static_cast<CVideoEncoder*>(next)->Instance(), 0);
    next->Release();
  }
}

// tree.avi at 720x480 as planar 4:2:0.
const orx::test::RawVideo& TreeAt480() {
  static orx::test::RawVideo video;
  if (video.frames.empty()) {
    orx::test::DecodeOptions options;
    options.xerror = false;
    options.outputArgs = {"-vf", "scale=720:480"};
    std::string log;
    EXPECT_TRUE(orx::test::DecodeVideo(orx::test::MediaPath("tree.avi"), video, options, &log)) << log;
  }
  return video;
}

struct StreamCase {
  const char* name;
  int anchorDistance;
  int subEncoderCount;
};

std::vector<uint8_t> EncodeTree(IMPEGVideoEncoder& encoder, const StreamCase& c, int frames) {
  const orx::test::RawVideo& tree = TreeAt480();
  test::CollectingBitStream out;
  EncoderSettings s = test::Mpeg2Settings(720, 480, 4);  // 29.97 frames/s
  s.anchorDistance = c.anchorDistance;
  s.subEncoderCount = c.subEncoderCount;
  // The row road without motion search. (With the search, Finish after the last frame of
  // this clip crashes in the plain encoder's flush of its estimator queue; reported.)
  s.searchParams[0].noSearch = s.searchParams[1].noSearch = 1;
  s.bitStream = &out;
  EXPECT_TRUE(encoder.Configure(&s));
  EXPECT_TRUE(encoder.Open());
  for (int d = 0; d < frames && !tree.frames.empty(); ++d) {
    EncodeFrameRequest request{};
    request.data = tree.frames[d % tree.frames.size()].data();
    request.fourcc = FOURCC_I420;
    request.width = 720;
    request.height = 480;
    request.timeStamp = d * 1001 / 30;
    EXPECT_NE(encoder.EncodeFrame(&request), 0) << "frame " << d;
  }
  EXPECT_TRUE(encoder.Finish());
  EXPECT_TRUE(encoder.Close());
  return out.Collected();
}

// With one band the object is sub-encoder 0: an MPEG-2 stream through it equals the plain
// encoder's byte for byte, whatever sub-encoder count the settings carry.
TEST(MultiVideoEncoder, OneBandCodesThePlainStream) {
  const int frames = kOrxSanitizedBuild ? 12 : 60;
  const StreamCase cases[] = {
      {.name = "I and P pictures", .anchorDistance = 1, .subEncoderCount = 0},
      {.name = "B pictures, sub-encoder count 4", .anchorDistance = 3, .subEncoderCount = 4},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    IMPEGVideoEncoder* plain = Make(0);
    IMPEGVideoEncoder* multi = Make(1);
    const std::vector<uint8_t> expected = EncodeTree(*plain, c, frames);
    const std::vector<uint8_t> got = EncodeTree(*multi, c, frames);
    EXPECT_EQ(static_cast<CMultiVideoEncoder*>(multi)->SubEncoderCount(), 1);
    plain->Release();
    multi->Release();
    ASSERT_GT(expected.size(), 1000u);
    EXPECT_TRUE(got == expected) << "streams of " << got.size() << " and " << expected.size() << " bytes differ";
  }
}

// H.264 takes its band count from the settings (1..16); other codecs keep one band. Bands open
// while each has a row (a pair row when interlaced) to code.
TEST(MultiVideoEncoder, ConfigureSetsTheBandsAndOpenNeedsARowForEach) {
  struct Case {
    const char* name;
    int codec = CODEC_H264;
    int width = 352, height = 288;
    int count;
    int loopFilter = 1;
    int expectedCount;
    uint32_t flags;
    bool opens = true;
  } cases[] = {
      {.name = "one band", .count = 1, .expectedCount = 1, .flags = 0},
      {.name = "four bands", .count = 4, .expectedCount = 4, .flags = MULTI_BAND_FLAGS},
      {.name = "four bands without the loop filter", .count = 4, .loopFilter = 0, .expectedCount = 4,
       .flags = MULTI_BAND_FLAGS & ~MULTI_SECOND_PASS},
      {.name = "a count above 16 is 16", .count = 40, .expectedCount = 16, .flags = MULTI_BAND_FLAGS},
      {.name = "a count below 1 is 1", .count = -3, .expectedCount = 1, .flags = 0},
      {.name = "16 bands for 9 rows", .width = 176, .height = 144, .count = 16, .expectedCount = 16,
       .flags = MULTI_BAND_FLAGS, .opens = false},
      {.name = "MPEG-2 keeps one band", .codec = CODEC_MPEG2, .count = 4, .expectedCount = 1, .flags = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* multi = static_cast<CMultiVideoEncoder*>(Make(1));
    test::CollectingBitStream out;
    EncoderSettings s = test::Mpeg2Settings(c.width, c.height);
    s.codec = c.codec;
    s.subEncoderCount = c.count;
    s.loopFilterMode = c.loopFilter;
    s.bitStream = &out;
    multi->Configure(&s);
    EXPECT_EQ(multi->SubEncoderCount(), c.expectedCount);
    EXPECT_EQ(multi->Flags(), c.flags);
    EXPECT_EQ(multi->Open(), c.opens);
    if (c.opens) multi->Close();
    multi->Release();
  }
}

// A band count is the configuration's, not the object's: configured again for another codec
// (or for H.264 with fewer bands), the object codes as many bands as the new settings ask for.
TEST(MultiVideoEncoder, ConfiguringAgainSetsTheBandsAnew) {
  struct Case {
    const char* name;
    int codec;
    int count;
    int expectedCount;
    uint32_t flags;
  } cases[] = {
      {.name = "MPEG-2 after four H.264 bands", .codec = CODEC_MPEG2, .count = 4, .expectedCount = 1, .flags = 0},
      {.name = "MPEG-1 after four H.264 bands", .codec = CODEC_MPEG1, .count = 0, .expectedCount = 1, .flags = 0},
      {.name = "two H.264 bands after four", .codec = CODEC_H264, .count = 2, .expectedCount = 2,
       .flags = MULTI_BAND_FLAGS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* multi = static_cast<CMultiVideoEncoder*>(Make(1));
    test::CollectingBitStream out;
    EncoderSettings s = test::Mpeg2Settings(352, 288);
    s.codec = CODEC_H264;
    s.subEncoderCount = 4;
    s.loopFilterMode = 1;
    s.bitStream = &out;
    ASSERT_TRUE(multi->Configure(&s));
    ASSERT_TRUE(multi->Open());
    EXPECT_TRUE(multi->Close());
    EncoderSettings next = test::Mpeg2Settings(352, 288);
    next.codec = c.codec;
    next.subEncoderCount = c.count;
    next.loopFilterMode = 1;
    next.bitStream = &out;
    EXPECT_TRUE(multi->Configure(&next));
    EXPECT_EQ(multi->SubEncoderCount(), c.expectedCount);
    EXPECT_EQ(multi->Flags(), c.flags);
    EXPECT_TRUE(multi->Open());
    multi->Close();
    multi->Release();
  }
}

}  // namespace
}  // namespace orx::venc
