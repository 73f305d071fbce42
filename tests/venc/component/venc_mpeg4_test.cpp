// MPEG-4 Part 2 streams written by libqvavenc.so (output subtype MPV4) through the test host,
// as an export would write them, read back by ffmpeg and ffprobe: a strict decode of every
// picture pushed, the size, the profile chosen for the picture size and anchor distance, and in
// release runs the bit rate and the quality against the source. The Kalder stream, which no
// output subtype reaches, is coded through CVideoEncoder directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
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

// Pictures whose anchors match while the B pictures between them do not: a decoder skips a
// B-VOP macroblock wherever the co-located P-VOP macroblock is not coded and shows the forward
// reference there, so the P-VOP must code such a macroblock (vector 0, no coefficients) however
// well its own source matches. Each row draws plane 0 luma, 1 Cb, 2 Cr at (x, y) of that plane
// on a still textured grey, anchors at every third picture (I0 B1 B2 P3 ...).
uint8_t StillTexture(int plane, int x, int y) {
  if (plane != 0) return 128;
  return static_cast<uint8_t>(128 + 24 * (((x >> 2) + (y >> 2)) % 3) - 24 + ((x * 7 + y * 13) % 5));
}

struct BetweenAnchorsRow {
  const char* name;
  std::function<uint8_t(int frame, int plane, int x, int y)> pixel;
};

const BetweenAnchorsRow kBetweenAnchorsRows[] = {
    // A white bar at another place in each B picture, in none of the anchors.
    {"bar_in_b_pictures",
     [](int f, int p, int x, int y) -> uint8_t {
       const int left = 16 + 100 * (f / 3) + 48 * (f % 3);
       const bool bar = f % 3 != 0 && x >= left && x < left + 16 && y >= 96 && y < 192;
       return bar && p == 0 ? 235 : StillTexture(p, x, y);
     }},
    // Cb and Cr swing between 0 and 255 in the B pictures under still luma; the anchors are grey.
    {"chroma_flash_under_still_luma",
     [](int f, int p, int x, int y) -> uint8_t {
       if (p == 0 || f % 3 == 0) return StillTexture(p, x, y);
       return ((f + p + (x >> 3) + (y >> 3)) & 1) ? 255 : 0;
     }},
    // Picture 4 alone is 60 levels brighter.
    {"luma_flash_in_one_b_picture",
     [](int f, int p, int x, int y) -> uint8_t {
       const int v = StillTexture(p, x, y);
       return static_cast<uint8_t>(p == 0 && f == 4 ? std::min(255, v + 60) : v);
     }},
    // A red disc of the background's brightness enters after P3 and has left before P6.
    {"red_object_crossing_between_anchors",
     [](int f, int p, int x, int y) -> uint8_t {
       const int s = p ? 2 : 1;
       const int cx = 120 + 90 * (f - 4), cy = 144;
       const int dx = x * s - cx, dy = y * s - cy;
       const bool inside = (f == 4 || f == 5) && dx * dx + dy * dy < 20 * 20;
       if (!inside || p == 0) return StillTexture(p, x, y);
       return p == 1 ? 90 : 240;
     }},
};

TEST(VencMpeg4, WhatPassesBetweenTheAnchorsShowsInTheBPictures) {
  constexpr int kWidth = 352, kHeight = 288, kFrames = 10;  // anchors 0, 3, 6, 9
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  const Mpeg4Row setupRow{.name = "between_anchors", .width = kWidth, .height = kHeight, .bitRate = 6000000,
                          .anchorDistance = 3, .frames = kFrames, .profile = "Advanced Simple Profile"};
  std::vector<RawVideo> sources;
  std::vector<orx::test::VideoDecode> decodes;
  for (const BetweenAnchorsRow& row : kBetweenAnchorsRows) {
    RawVideo source;
    source.width = kWidth;
    source.height = kHeight;
    for (int f = 0; f < kFrames; ++f) {
      std::vector<uint8_t> frame;
      for (int p = 0; p < 3; ++p) {
        const int w = p ? kWidth / 2 : kWidth, h = p ? kHeight / 2 : kHeight;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) frame.push_back(row.pixel(f, p, x, y));
        }
      }
      source.frames.push_back(std::move(frame));
    }
    const HostResult result = EncodeThroughHost(library, Mpeg4Setup(setupRow), source.frames);
    ASSERT_TRUE(result.ended) << row.name << ": no end marker came out";
    const std::string path = WriteStreamFile(result.stream, "venc_mpeg4", std::string(row.name) + ".m4v");
    orx::test::DecodeOptions options;
    options.inputArgs = {"-err_detect", "explode", "-f", "m4v"};
    decodes.push_back({path, options});
    sources.push_back(std::move(source));
  }
  const std::vector<orx::test::DecodedVideo> decoded = orx::test::DecodeVideos(decodes);
  ASSERT_EQ(decoded.size(), sources.size());
  const size_t luma = static_cast<size_t>(kWidth) * kHeight;
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(kBetweenAnchorsRows[i].name);
    ASSERT_TRUE(decoded[i].ok) << decoded[i].log;
    ASSERT_EQ(decoded[i].video.frames.size(), sources[i].frames.size());
    for (size_t f = 0; f < sources[i].frames.size(); ++f) {
      const std::vector<uint8_t>& in = sources[i].frames[f];
      const std::vector<uint8_t>& out = decoded[i].video.frames[f];
      // A macroblock shown from the forward reference is off by the whole flash (60 to 255
      // levels); the coding error at this rate is a few levels.
      int worst = 0;
      for (size_t k = 0; k < in.size(); ++k) worst = std::max(worst, std::abs(in[k] - out[k]));
      EXPECT_LE(worst, 40) << "picture " << f;
      EXPECT_GE(orx::test::PlanePsnr(in.data(), out.data(), luma), 30.0) << "luma of picture " << f;
      EXPECT_GE(orx::test::PlanePsnr(in.data() + luma, out.data() + luma, in.size() - luma), 30.0)
          << "chroma of picture " << f;
    }
  }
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
