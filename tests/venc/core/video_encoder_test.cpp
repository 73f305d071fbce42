// CVideoEncoder on its own: the factory, configuration (the derived VBV size), the geometry and
// frame buffers Open makes, repeat groups, the small operations, and the picture layout helper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/venc/common/collecting_bit_stream.h"
#include "tests/venc/common/settings_fixture.h"
#include "tests/venc/core/ramp_encode_fixture.h"
#include "tests/support/debug_capture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/test_paths.h"
#include "venc/core/mpeg_video_encoder.h"
#include "venc/core/preprocessor.h"
#include "venc/core/video_encoder.h"

namespace orx::venc {
namespace {

// A CVideoEncoder released at the end of the test.
struct Encoder {
  Encoder() {
    IMPEGVideoEncoder* made = nullptr;
    EXPECT_TRUE(NewMPEGVideoEncoder(&made, 0));
    video = static_cast<CVideoEncoder*>(made);
  }
  ~Encoder() { video->Release(); }
  CVideoEncoder* video = nullptr;
};

TEST(VideoEncoder, FactoryRefusesANullOut) {
  EXPECT_FALSE(NewMPEGVideoEncoder(nullptr, 0));
}

// With no VBV size given, Configure derives one from the peak rate (before the checks bound it).
TEST(VideoEncoder, DerivedVbvSize) {
  struct Case {
    int codec;
    int rate;
    bool variable;
    int expected;
  };
  const Case cases[] = {
      {CODEC_MPEG1, 1150000, false, 20},  // at or below 1.856 Mbit/s
      {CODEC_MPEG1, 3000000, false, 34},  // 23 x b / 1856000 - 3
      {CODEC_MPEG2, 1000000, false, 30},  // the cap: 0.5 x b / 16384
      {CODEC_MPEG2, 1000000, true, 44},   // variable and at most 5 Mbit/s: 0.728 x b / 16384
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codec) + " at " + std::to_string(c.rate));
    Encoder e;
    EncoderSettings s = test::Mpeg2Settings(352, 288, 6, c.rate);
    s.codec = c.codec;
    s.variableBitRate = c.variable ? 1 : 0;
    s.vbvBufferSize = 0;
    s.quietChecks = 1;
    e.video->Configure(&s);
    EXPECT_EQ(e.video->Settings().vbvBufferSize, c.expected);
  }
}

TEST(VideoEncoder, OpenGeometryAndFrameBuffers) {
  struct Case {
    int width, height, progressive, anchorDistance;
    int mbRows, codedHeight, frameBuffers;
  };
  const Case cases[] = {
      {1920, 1080, 0, 3, 68, 1088, 6},  // interlaced: whole macroblock pairs
      {720, 576, 1, 1, 36, 576, 4},     // M + 3, at least 4
      {352, 280, 1, 2, 18, 288, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Encoder e;
    test::CollectingBitStream out;
    EncoderSettings s = test::Mpeg2Settings(c.width, c.height);
    s.bitStream = &out;
    s.progressiveSequence = c.progressive;
    s.anchorDistance = c.anchorDistance;
    s.streamType = c.width == 1920 ? STREAM_TYPE_HD : STREAM_TYPE_MPEG2_SD;
    s.bitRate = s.maxBitRate = c.width == 1920 ? 15000000 : 6000000;
    ASSERT_TRUE(e.video->Configure(&s));
    ASSERT_TRUE(e.video->Open());
    EXPECT_EQ(e.video->Settings().mbRows, c.mbRows);
    EXPECT_EQ(e.video->Settings().codedHeight, c.codedHeight);
    EXPECT_EQ(e.video->FrameBufferCount(), c.frameBuffers);
    int w = 0, h = 0;
    e.video->GetCodedSize(&w, &h);
    EXPECT_EQ(h, c.codedHeight);
    e.video->Close();
  }
}

// The ramp pictures first..first+count-1 (every picture different), from one encoder that
// is opened again, without a close, after `before` pictures, when `before` is not negative.
std::vector<uint8_t> RampAfterOpens(const EncoderSettings& given, int before, int count) {
  Encoder e;
  test::CollectingBitStream out;
  EncoderSettings s = given;
  s.bitStream = &out;
  EXPECT_TRUE(e.video->Configure(&s));
  EXPECT_TRUE(e.video->Open());
  std::vector<uint8_t> frame(static_cast<size_t>(s.width) * s.height * 3 / 2, 128);
  auto encode = [&](int f) {
    for (int i = 0; i < s.width * s.height; ++i) frame[i] = static_cast<uint8_t>((i % s.width + 3 * f) & 255);
    EXPECT_EQ(test::EncodeI420Picture(e.video, frame.data(), s.width, s.height, f), 1) << f;
  };
  size_t mark = 0;
  if (before >= 0) {
    for (int f = 0; f < before; ++f) encode(f);
    mark = out.Collected().size();
    EXPECT_TRUE(e.video->Open());
  }
  for (int f = 0; f < count; ++f) encode(f);
  e.video->Finish();
  e.video->Close();
  const std::vector<uint8_t> stream = out.Collected();
  return std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(std::min(mark, stream.size())),
                              stream.end());
}

// An encoder opened again without a close ends the open sequence first, as one closed in
// between: the picture store it made for that sequence is not freed under the estimator (and
// the accelerator's pool) that the next sequence codes with, and the next sequence is the one
// a fresh encoder codes.
TEST(VideoEncoder, OpenedAgainWithoutACloseCodesAFreshSequence) {
  struct Case {
    const char* name;
    int32_t workerFlags;
    int before;  // pictures coded before the second open
  };
  const Case cases[] = {
      {.name = "on the CPU, opened again at once", .workerFlags = 0, .before = 0},
      {.name = "on the CPU, after pictures", .workerFlags = 0, .before = 5},
      {.name = "with the encode accelerator, after pictures", .workerFlags = WORKER_ACCELERATOR, .before = 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderSettings s = test::Mpeg2Settings(352, 288);
    s.anchorDistance = 3;
    s.workerFlags = c.workerFlags;
    const std::vector<uint8_t> fresh = RampAfterOpens(s, -1, 8);
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(RampAfterOpens(s, c.before, 8), fresh);
  }
}

// A flat 352x288 frame shown three times (a repeat count of 2).
EncodeFrameRequest RepeatedCifFrame(const std::vector<uint8_t>& frame, uint32_t flags) {
  EncodeFrameRequest request{};
  request.data = frame.data();
  request.fourcc = FOURCC_I420;
  request.width = 352;
  request.height = 288;
  request.flags = flags;
  request.repeatCount = 2;
  return request;
}

// A repeat count of 2 with no field flags makes three pictures of one repeat group.
TEST(VideoEncoder, RepeatGroupAndSmallOperations) {
  Encoder e;
  test::CollectingBitStream out;
  EncoderSettings s = test::Mpeg2Settings(352, 288);
  s.bitStream = &out;
  int32_t stats[5] = {};
  e.video->GetStatistics(stats);
  EXPECT_EQ(stats[4], -1);  // no estimator yet
  EXPECT_FALSE(e.video->ForceKeyFrame());
  ASSERT_TRUE(e.video->Configure(&s));
  ASSERT_TRUE(e.video->Open());
  EXPECT_TRUE(e.video->ForceKeyFrame());
  std::vector<uint8_t> frame(352 * 288 * 3 / 2, 100);
  EncodeFrameRequest request = RepeatedCifFrame(frame, 0);
  EXPECT_EQ(e.video->EncodeFrame(&request), 1);
  e.video->GetStatistics(stats);
  EXPECT_EQ(stats[2], 3);  // display counter
  EXPECT_EQ(stats[3], 2);  // repeat counter
  EXPECT_EQ(stats[4], 0);  // on the CPU
  const int32_t aux[3] = {2, 40, -1};
  EXPECT_EQ(e.video->SetAuxParams(aux), 40);
  EXPECT_EQ(e.video->Settings().noiseFilterMode, 2);
  EXPECT_EQ(e.video->SetGopLength(0), 0);
  EXPECT_EQ(e.video->Settings().gopLength, 15);
  EXPECT_EQ(e.video->SetGopLength(12), 12);
  EXPECT_EQ(e.video->Settings().gopLength, 12);
  e.video->SetBitRate(4000000);
  EXPECT_EQ(e.video->Settings().bitRate, 4000000);
  EXPECT_TRUE(e.video->EnableGpu(GPU_MODE_NONE));
  int devices = -1;
  EXPECT_EQ(e.video->QueryGpu(&devices, GPU_MODE_DATAFLOW), 0);
  EXPECT_EQ(devices, 0);  // no GPU runtime: the encoders stay on the CPU
  e.video->Finish();
  e.video->Close();
  int pictures = 0;
  const std::vector<uint8_t> stream = out.Collected();
  for (size_t i = 0; i + 3 < stream.size(); ++i) {
    pictures += stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0 ? 1 : 0;
  }
  EXPECT_EQ(pictures, 3);
}

// Time stamps are milliseconds: in a repeat group a picture that repeats its first field lasts a
// frame and a half (round(1500 / rate)), the others a frame (round(1000 / rate)); a lead picture
// of its own comes first when the group does not start on a repeated field.
TEST(VideoEncoder, RepeatGroupTimeStamps) {
  struct Case {
    const char* what;
    int frameRateIndex;  // 6: 25, 7: 29.97
    uint32_t flags;
    std::vector<int64_t> stamps;
  };
  const Case cases[] = {
      {"25 fps, first field repeated", 6, ENCODE_TOP_FIELD_FIRST | ENCODE_REPEAT_FIRST_FIELD | ENCODE_PROGRESSIVE_FRAME,
       {1000, 1060, 1100}},
      {"29.97 fps, first field repeated", 7,
       ENCODE_TOP_FIELD_FIRST | ENCODE_REPEAT_FIRST_FIELD | ENCODE_PROGRESSIVE_FRAME, {1000, 1050, 1083}},
      {"25 fps, interlaced frames with a lead picture", 6, ENCODE_TOP_FIELD_FIRST, {1000, 1040, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Encoder e;
    test::CollectingBitStream out;
    EncoderSettings s = test::Mpeg2Settings(352, 288, c.frameRateIndex);
    s.progressiveSequence = 0;
    s.bitStream = &out;
    ASSERT_TRUE(e.video->Configure(&s));
    ASSERT_TRUE(e.video->Open());
    std::vector<uint8_t> frame(352 * 288 * 3 / 2, 100);
    EncodeFrameRequest request = RepeatedCifFrame(frame, c.flags);
    request.timeStamp = 1000;
    EXPECT_EQ(e.video->EncodeFrame(&request), 1);
    e.video->Finish();
    e.video->Close();
    EXPECT_EQ(out.stamps, c.stamps);
  }
}

// A frame carries one caption pair a picture (two at 24 frames/s and below, and on a top-first
// picture that repeats its first field; one on the lead picture of its own); pairs beyond that
// are not carried, and the debugger output says how many, since the answer is still a success.
TEST(VideoEncoder, CaptionPairsNotCarriedAreReported) {
  struct Case {
    const char* what;
    int frameRateIndex;  // 4: 23.976, 6: 25
    int progressiveSequence;
    uint32_t flags;
    int repeatCount;
    int pairs;
    bool pointer;
    int notCarried;
  };
  const Case cases[] = {
      {"25 fps, two pairs on one picture", 6, 1, ENCODE_PROGRESSIVE_FRAME, 0, 2, true, 1},
      {"25 fps, three pairs on three pictures", 6, 1, ENCODE_PROGRESSIVE_FRAME, 2, 3, true, 0},
      {"25 fps, five pairs on two pictures", 6, 1, ENCODE_PROGRESSIVE_FRAME, 1, 5, true, 3},
      {"23.976 fps, two pairs on one picture", 4, 1, ENCODE_PROGRESSIVE_FRAME, 0, 2, true, 0},
      {"23.976 fps, a lead picture and one more", 4, 0, ENCODE_TOP_FIELD_FIRST, 1, 4, true, 1},
      {"a count without pairs", 6, 1, ENCODE_PROGRESSIVE_FRAME, 0, 3, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Encoder e;
    test::CollectingBitStream out;
    EncoderSettings s = test::Mpeg2Settings(352, 288, c.frameRateIndex);
    s.progressiveSequence = c.progressiveSequence;
    s.bitStream = &out;
    ASSERT_TRUE(e.video->Configure(&s));
    ASSERT_TRUE(e.video->Open());
    std::vector<uint8_t> frame(352 * 288 * 3 / 2, 100);
    const std::vector<uint16_t> pairs(static_cast<size_t>(c.pairs), 0x9494);
    EncodeFrameRequest request = RepeatedCifFrame(frame, c.flags);
    request.repeatCount = c.repeatCount;
    request.userDataCount = c.pairs;
    request.userData = c.pointer ? pairs.data() : nullptr;
    std::string said;
    {
      orx::test::DebugCapture capture(said);
      EXPECT_EQ(e.video->EncodeFrame(&request), 1);
    }
    if (c.notCarried == 0) {
      EXPECT_EQ(said.find("caption"), std::string::npos) << said;
    } else {
      EXPECT_NE(said.find(": " + std::to_string(c.notCarried) + " caption pair(s) of the frame at 0 ms not carried"),
                std::string::npos)
          << said;
    }
    e.video->Finish();
    e.video->Close();
  }
}

TEST(VideoEncoder, PictureLayout) {
  struct Case {
    const char* name;
    PictureLayoutRequest request;
    PictureLayout expected;
  };
  const Case cases[] = {
      {.name = "progressive 720x576, mode 0: tall and a multiple of 32 rows",
       .request = {.width = 720, .height = 576, .interleave = false, .mode = 0, .overscanX = 0, .overscanY = 0,
                   .alignMode = 0, .interlaced = false},
       .expected = {.xCount = 720, .yCount = 576, .xOffset = 0, .yOffset = 0, .xEnd = 720, .yEnd = 576, .xMargin = 0,
                    .yMargin = 0}},
      // 32-row alignment cuts 6 rows, 3 on each side; both counts halved where asked, margins
      // from the overscan.
      {.name = "interlaced 720x486",
       .request = {.width = 720, .height = 486, .interleave = false, .mode = 1, .overscanX = 10, .overscanY = 10,
                   .alignMode = 0, .interlaced = true},
       .expected = {.xCount = 720, .yCount = 240, .xOffset = 0, .yOffset = 3, .xEnd = 720, .yEnd = 483,
                    .xMargin = 72, .yMargin = 22}},
      {.name = "32-column alignment halves the column count",
       .request = {.width = 704, .height = 480, .interleave = false, .mode = 0, .overscanX = 0, .overscanY = 0,
                   .alignMode = 1, .interlaced = false},
       .expected = {.xCount = 352, .yCount = 480, .xOffset = 0, .yOffset = 0, .xEnd = 704, .yEnd = 480, .xMargin = 0,
                    .yMargin = 0}},
  };
  Encoder e;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PictureLayout got = e.video->ComputePictureLayout(c.request, nullptr);
    EXPECT_EQ(got.xCount, c.expected.xCount);
    EXPECT_EQ(got.yCount, c.expected.yCount);
    EXPECT_EQ(got.xOffset, c.expected.xOffset);
    EXPECT_EQ(got.yOffset, c.expected.yOffset);
    EXPECT_EQ(got.xEnd, c.expected.xEnd);
    EXPECT_EQ(got.yEnd, c.expected.yEnd);
    EXPECT_EQ(got.xMargin, c.expected.xMargin);
    EXPECT_EQ(got.yMargin, c.expected.yMargin);
  }
  // Interleaving two fields of 50 Hz halves the frame rate; at 25 Hz it cannot.
  const PictureLayoutRequest interleaved = {.width = 720, .height = 288, .interleave = true, .mode = 0,
                                            .overscanX = 0, .overscanY = 0, .alignMode = 0, .interlaced = false};
  int index = 9;
  e.video->ComputePictureLayout(interleaved, &index);
  EXPECT_EQ(index, 6);
  index = 6;
  e.video->ComputePictureLayout(interleaved, &index);
  EXPECT_EQ(index, 6);
}

// Open groups (N 15, M 3) with motion search: the B pictures at the end of a stream that belong to
// the next group, whose I picture never comes, are coded with the last of them as that I
// picture. It kept the forward vectors it had been estimated with as a B picture, and the
// macroblock encoder predicted from a reference an I picture does not have (a crash in Finish).
TEST(VideoEncoder, TheLastPictureBecomesTheIPictureThatNeverCame) {
  for (int frames : {14, 15, 30}) {
    SCOPED_TRACE(std::to_string(frames) + " frames");
    EncoderSettings s = test::Mpeg2Settings(352, 288);
    s.anchorDistance = 3;
    s.closedGops = 0;
    ASSERT_EQ(s.searchParams[1].noSearch, 0);
    const std::vector<uint8_t> stream = test::EncodeRamp(s, frames);
    const std::string path = orx::test::MakeTempDir("venc_open_gop") + "/stream.m2v";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(stream.data(), 1, stream.size(), f);
    std::fclose(f);
    std::string errors;
    EXPECT_EQ(test::StrictlyDecodedPictures(path, "mpegvideo", &errors), frames) << errors;
  }
}

// MPEG-4 elementary streams with B pictures, as the GPU and component tests code them: the strict
// decode counts every picture ffmpeg decodes, whatever time stamps its elementary reader gives
// them (they go backwards around the B pictures, which made the count's muxer refuse all but 4
// of 20 pictures, or fail under -xerror). The count agrees with a plain decode's.
TEST(VideoEncoder, TheStrictDecodeCountsEveryPictureOfAnMpeg4Stream) {
  struct Case {
    int width, height, frames, anchorDistance, gopLength;
  };
  const Case cases[] = {{16, 16, 1, 1, 6},   {50, 38, 2, 3, 6},   {176, 144, 20, 3, 6},
                        {50, 38, 17, 5, 15}, {176, 144, 20, 1, 15}, {50, 38, 20, 3, 1}};
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + "_f" +
                             std::to_string(c.frames) + "_m" + std::to_string(c.anchorDistance) + "_n" +
                             std::to_string(c.gopLength);
    SCOPED_TRACE(name);
    EncoderSettings s = test::Mpeg2Settings(c.width, c.height, 3, c.width * c.height * 20);
    s.codec = CODEC_MPEG4;
    s.anchorDistance = c.anchorDistance;
    s.gopLength = c.gopLength;
    const std::vector<uint8_t> stream = test::EncodeRamp(s, c.frames);
    const std::string path = orx::test::MakeTempDir("venc_mpeg4_count") + "/" + name + ".m4v";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(stream.data(), 1, stream.size(), f);
    std::fclose(f);
    std::string errors;
    EXPECT_EQ(test::StrictlyDecodedPictures(path, "m4v", &errors), c.frames) << errors;
    orx::test::RawVideo decoded;
    orx::test::DecodeOptions options;
    options.inputArgs = {"-f", "m4v"};
    std::string log;
    ASSERT_TRUE(orx::test::DecodeVideo(path, decoded, options, &log)) << log;
    EXPECT_EQ(decoded.frames.size(), static_cast<size_t>(c.frames));
  }
}

}  // namespace
}  // namespace orx::venc
