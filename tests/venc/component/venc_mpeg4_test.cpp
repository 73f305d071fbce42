// MPEG-4 Part 2 streams written by libqvavenc.so (output subtype MPV4) through the test host,
// as an export would write them, read back by ffmpeg and ffprobe: a strict decode of every
// picture pushed, the size, the profile chosen for the picture size and anchor distance, and in
// release runs the bit rate and the quality against the source. The Kalder stream, which no
// output subtype reaches, is coded through CVideoEncoder directly.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/venc/component/source_video.h"
#include "tests/venc/core/mpeg2_stream_reader.h"
#include "tests/venc/common/collecting_bit_stream.h"
#include "tests/venc/component/venc_host.h"
#include "tests/venc/core/gop_plan.h"
#include "tests/venc/core/ramp_encode_fixture.h"
#include "venc/core/mpeg_video_encoder.h"
#include "venc/core/video_encoder.h"

namespace orx::venc::test {
namespace {

using orx::test::RawVideo;

struct Mpeg4Row {
  const char* name;
  int width, height;
  uint32_t bitRate;
  uint32_t anchorDistance;
  int frames;
  const char* profile;  // ffprobe's profile
  bool releaseOnly = false;
  double minimumPsnr = 0;  // against the source (release runs)
  bool checkRate = false;  // the bit rate within 5 % of the target (release runs)
};

HostEncode Mpeg4Setup(const Mpeg4Row& row) {
  HostEncode setup;
  setup.input = PlanarFormat(QVA_MSUBTYPE_YUV420, row.width, row.height, 25000);
  setup.output = Mpeg2Format(row.width, row.height, 25000, row.bitRate);
  setup.output.subtype = QVA_MSUBTYPE_MPV4;
  setup.params = ExportParams(15, row.anchorDistance, row.bitRate, 1);
  return setup;
}

void RunMpeg4Row(const Mpeg4Row& row) {
  SCOPED_TRACE(row.name);
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
  const SourceVideo source = LavfiSource("testsrc2=size=" + size + ":rate=25", row.width, row.height, row.frames);
  ASSERT_GE(source.frames, row.frames);
  const HostResult result = EncodeThroughHost(library, Mpeg4Setup(row), row.frames, source.FrameBytes(),
                                              [&](int i, uint8_t* out) { source.Read(i, out); });
  ASSERT_TRUE(result.ended) << "no end marker came out";
  EXPECT_TRUE(result.errors.empty());
  ASSERT_FALSE(result.stream.empty());
  const std::string path = WriteStreamFile(result.stream, "venc_mpeg4", std::string(row.name) + ".m4v");

  const orx::test::ProcessResult decode = orx::test::DecodeStrictly(path, {"-err_detect", "explode", "-f", "m4v"});
  EXPECT_EQ(decode.exitCode, 0) << decode.err;
  const auto probe = orx::test::ProbeStream(path, "v:0", true);
  const auto field = [&](const char* key) { return probe.count(key) ? probe.at(key) : std::string(); };
  EXPECT_EQ(field("codec_name"), "mpeg4");
  EXPECT_EQ(field("profile"), row.profile);
  EXPECT_EQ(field("width"), std::to_string(row.width));
  EXPECT_EQ(field("height"), std::to_string(row.height));
  EXPECT_EQ(field("nb_read_frames"), std::to_string(row.frames));

  if (kOrxSanitizedBuild) return;
  const double seconds = row.frames / 25.0;
  const double achieved = static_cast<double>(result.stream.size()) * 8.0 / seconds;
  const double psnr = StreamLumaPsnr(path, source, row.frames);
  std::printf("%s: %.0f bit/s (%.3f of the target), Y-PSNR %.2f dB\n", row.name, achieved, achieved / row.bitRate,
              psnr);
  if (row.checkRate) {
    EXPECT_NEAR(achieved / row.bitRate, 1.0, 0.05) << achieved;
  }
  EXPECT_GE(psnr, row.minimumPsnr);
}

void PrintTo(const Mpeg4Row& row, std::ostream* out) { *out << row.name; }

class VencMpeg4 : public testing::TestWithParam<Mpeg4Row> {};

TEST_P(VencMpeg4, DecodesWithItsProfileAndRate) {
  const Mpeg4Row& row = GetParam();
  if (row.releaseOnly) ORX_RELEASE_ONLY();
  RunMpeg4Row(row);
}

// Simple profile carries no B-VOPs: with M >= 2 even a small picture is Advanced Simple.
const Mpeg4Row kRows[] = {
    {.name = "cif_384k_m1", .width = 352, .height = 288, .bitRate = 384000, .anchorDistance = 1, .frames = 30,
     .profile = "Simple Profile"},
    {.name = "cif_384k_m3", .width = 352, .height = 288, .bitRate = 384000, .anchorDistance = 3, .frames = 30,
     .profile = "Advanced Simple Profile"},
    {.name = "cif_1500k_m3", .width = 352, .height = 288, .bitRate = 1500000, .anchorDistance = 3, .frames = 60,
     .profile = "Advanced Simple Profile", .releaseOnly = true, .checkRate = true},
    // Rates printed but not checked. CIF testsrc2 at 4 Mbit/s is coded at the smallest
    // quantiser with room to spare: the rate controller tops such pictures up with stuffing,
    // which MPEG-1/2 streams carry as zero bytes (0.95 of the rate) and MPEG-4 Part 2 streams,
    // which have no place for them, only count (0.87). 720x576 at 1.5 Mbit/s with M 1 spends
    // the decoder buffer's start-up fullness in its first 60 frames (1.075; MPEG-2 1.084 with
    // the same settings); over 240 frames it comes within 5 % (the next row).
    {.name = "cif_4M_m1", .width = 352, .height = 288, .bitRate = 4000000, .anchorDistance = 1, .frames = 60,
     .profile = "Advanced Simple Profile", .releaseOnly = true},
    {.name = "pal_1500k_m1", .width = 720, .height = 576, .bitRate = 1500000, .anchorDistance = 1, .frames = 60,
     .profile = "Advanced Simple Profile", .releaseOnly = true},
    {.name = "pal_1500k_m1_240_frames", .width = 720, .height = 576, .bitRate = 1500000, .anchorDistance = 1,
     .frames = 240, .profile = "Advanced Simple Profile", .releaseOnly = true, .checkRate = true},
    {.name = "pal_4M_m3", .width = 720, .height = 576, .bitRate = 4000000, .anchorDistance = 3, .frames = 60,
     .profile = "Advanced Simple Profile", .releaseOnly = true, .minimumPsnr = 32, .checkRate = true},
};

INSTANTIATE_TEST_SUITE_P(Mpeg4, VencMpeg4, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Mpeg4Row>& info) { return std::string(info.param.name); });

// A bar that shows only in the B pictures, on a still background that the anchors share: the
// P-VOP's macroblocks there match its forward reference, and a decoder skips the B-VOPs'
// co-located macroblocks wherever the P-VOP's are not coded. Every B picture must still show
// the bar: it once vanished from them.
TEST(VencMpeg4, WhatPassesBetweenTheAnchorsShowsInTheBPictures) {
  constexpr int kFrames = 7;  // I0 B1 B2 P3 B4 B5 P6
  RawVideo source;
  std::string graph = "color=c=gray:size=352x288:rate=25";
  for (const int frame : {1, 2, 4, 5}) {
    graph += ",drawbox=x=" + std::to_string(16 + 48 * frame) +
             ":y=96:w=16:h=96:color=white:t=fill:enable='eq(n," + std::to_string(frame) + ")'";
  }
  ASSERT_TRUE(orx::test::GenerateLavfiVideo(graph,
      kFrames, source));
  ASSERT_EQ(source.frames.size(), static_cast<size_t>(kFrames));
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  const Mpeg4Row row{.name = "bar_between_anchors", .width = 352, .height = 288, .bitRate = 1500000,
                     .anchorDistance = 3, .frames = kFrames, .profile = "Advanced Simple Profile"};
  const HostResult result = EncodeThroughHost(library, Mpeg4Setup(row), source.frames);
  ASSERT_TRUE(result.ended) << "no end marker came out";
  const std::string path = WriteStreamFile(result.stream, "venc_mpeg4", std::string(row.name) + ".m4v");
  RawVideo decoded;
  std::string log;
  orx::test::DecodeOptions options;
  options.inputArgs = {"-f", "m4v"};
  ASSERT_TRUE(orx::test::DecodeVideo(path, decoded, options, &log)) << log;
  ASSERT_EQ(decoded.frames.size(), source.frames.size());
  const orx::test::PsnrReport psnr = orx::test::ComparePsnr(source, decoded);
  for (size_t i = 0; i < psnr.lumaPerFrame.size(); ++i) EXPECT_GE(psnr.lumaPerFrame[i], 40.0) << "frame " << i;
}

// The Kalder stream (codec 2), which no output subtype reaches, through CVideoEncoder with the
// settings the component derives for a CIF MPEG-4 export: 30 frames open, code and close
// without an error, one MPEG-2 picture header for every frame.
TEST(VencKalder, CodesThirtyFramesThroughTheVideoEncoder) {
  constexpr int kFrames = 30;
  const SourceVideo source = LavfiSource("testsrc2=size=352x288:rate=25", 352, 288, kFrames);
  ASSERT_GE(source.frames, kFrames);
  Mpeg4Row row{.name = "kalder", .width = 352, .height = 288, .bitRate = 1500000, .anchorDistance = 3,
               .frames = kFrames, .profile = ""};
  const HostEncode setup = Mpeg4Setup(row);
  EncoderSettings s = ComponentSettings(setup.params, setup.input, setup.output);
  s.codec = CODEC_KALDER;
  CollectingBitStream out;
  s.bitStream = &out;
  IMPEGVideoEncoder* made = nullptr;
  ASSERT_TRUE(NewMPEGVideoEncoder(&made, 0));
  auto* video = static_cast<CVideoEncoder*>(made);
  ASSERT_TRUE(video->Configure(&s));
  ASSERT_TRUE(video->Open());
  std::vector<uint8_t> frame(source.FrameBytes());
  for (int i = 0; i < kFrames; ++i) {
    source.Read(i, frame.data());
    EXPECT_TRUE(EncodeI420Picture(video, frame.data(), source.width, source.height, i, ENCODE_PROGRESSIVE_FRAME))
        << "frame " << i;
  }
  video->Drain();
  video->Finish();
  video->Close();
  video->Release();
  const std::vector<uint8_t> stream = out.Collected();
  ASSERT_FALSE(stream.empty());
  EXPECT_EQ(ReadPictureHeaders(stream).size(), static_cast<size_t>(kFrames));
}

}  // namespace
}  // namespace orx::venc::test
