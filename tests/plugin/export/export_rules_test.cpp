// The export's rules on their own: passes, targets, frame sizes, sample conversion, side-file
// names and moves, and the frame slots' ceiling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include "engine/multivenc/preproc_convert.h"
#include "media/media_codes.h"
#include "plugin/export/enc_session.h"
#include "plugin/export/enc_session_targets.h"
#include "plugin/export/export_run.h"
#include "plugin/export/host_pixel_formats.h"
#include "plugin/params/exporter_file_type.h"
#include "tests/plugin/export/export_readback.h"
#include "tests/support/test_paths.h"
#include "vscaler/video_scaler.h"

namespace orx::plugin {
namespace {

TEST(ExportRules, PassesByFileTypeContainerAndStreams) {
  struct Row {
    uint32_t fileType;
    uint32_t container;
    bool video;
    bool audio;
    uint32_t videoSubtype;
    bool twoPasses;
  };
  constexpr uint32_t kMpv2 = QVA_MSUBTYPE_MPV2, kH264 = QVA_MSUBTYPE_H264, kMpv4 = QVA_MSUBTYPE_MPV4,
                     kVc1 = QVA_MSUBTYPE_VC1, kWmv9 = QVA_MSUBTYPE_WMV9;
  const Row rows[] = {
      {kFileTypeMpg2, 0, true, true, kMpv2, true},   {kFileTypeMpg2, 0, true, false, kMpv2, false},
      {kFileTypeMpg2, 1, true, true, kMpv2, false},  {kFileTypeMpg2, 0, false, true, kMpv2, false},
      {kFileTypeMp2b, 7, true, true, kMpv2, true},   {kFileTypeMp2b, 1, true, true, kMpv2, false},
      {kFileTypeMp2b, 0, true, true, kMpv2, true},   {kFileType264b, 7, true, true, kH264, true},
      {kFileType264b, 7, true, false, kH264, false}, {kFileType264b, 1, true, true, kH264, false},
      {kFileTypeH264, 0, true, true, kH264, true},   {kFileTypeH264, 2, true, true, kH264, false},
      {kFileTypeH264, 3, true, true, kH264, false},
      // Containers that come out as an elementary video stream give the audio its own pass:
      // in one pass it was silently left out.
      {kFileTypeMpg2, 7, true, true, kMpv2, true},   {kFileTypeMpg2, 3, true, true, kMpv4, true},
      {kFileTypeMpg2, 6, true, true, kMpv4, true},   {kFileTypeMpg2, 7, true, true, kVc1, true},
      {kFileTypeMpg2, 7, true, false, kVc1, false},
      // Those that carry the streams together do not.
      {kFileTypeMpg2, 2, true, true, kMpv4, false},  {kFileTypeMpg2, 4, true, true, kMpv4, false},
      {kFileTypeMpg2, 3, true, true, kWmv9, false},  {kFileTypeMpg2, 3, true, true, kMpv2, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ExportTakesTwoPasses(r.fileType, ChoiceOf<ContainerChoice>(r.container), r.video, r.audio,
                                   r.videoSubtype),
              r.twoPasses)
        << std::hex << r.fileType << " container " << r.container << " video " << r.video
        << " audio " << r.audio << " subtype " << r.videoSubtype;
  }
}

TEST(ExportRules, TargetStreamTypes) {
  struct Row {
    uint32_t container;
    bool video;
    bool audio;
    uint32_t videoSubtype;
    uint32_t audioSubtype;
    uint32_t major;
    uint32_t subtype;
  };
  const Row rows[] = {
      {0, true, true, QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_MPA2, QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2},
      {0, false, true, QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_MPA2, QVA_MTYPE_AUDIO, QVA_MSUBTYPE_MPA2},
      {7, true, false, QVA_MSUBTYPE_H264, 0, QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2},
      {7, false, true, QVA_MSUBTYPE_H264, QVA_MSUBTYPE_PCM, QVA_MTYPE_AUDIO, QVA_MSUBTYPE_PCM},
      {7, false, false, QVA_MSUBTYPE_H264, 0, QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2},
      {1, true, true, QVA_MSUBTYPE_H264, QVA_MSUBTYPE_MPA2, QVA_MTYPE_MPEG2_PS, 0},
      {2, true, true, QVA_MSUBTYPE_MPV2, QVA_MSUBTYPE_MPA2, QVA_MTYPE_MPEG2_PS, 0},
      {2, true, true, QVA_MSUBTYPE_H264, QVA_MSUBTYPE_AAC, QVA_MTYPE_MP4, 0},
      {3, true, true, QVA_MSUBTYPE_H264, QVA_MSUBTYPE_AAC, QVA_MTYPE_MP4, 0},
      {6, true, false, QVA_MSUBTYPE_H264, 0, QVA_MTYPE_MP4, 0},
      {4, true, true, QVA_MSUBTYPE_MPV4, QVA_MSUBTYPE_WMA, QVA_MTYPE_ASF, QVA_MSUBTYPE_MPV4},
      {5, true, true, QVA_MSUBTYPE_VC1, QVA_MSUBTYPE_WMA, QVA_MTYPE_ASF, QVA_MSUBTYPE_VC1},
      {5, true, true, QVA_MSUBTYPE_MPV4, 0, QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV4},
      // The audio pass of a container that comes out as elementary video writes the side file.
      {5, false, true, QVA_MSUBTYPE_MPV4, QVA_MSUBTYPE_MPA2, QVA_MTYPE_AUDIO, QVA_MSUBTYPE_MPA2},
      {3, false, true, QVA_MSUBTYPE_MPV4, QVA_MSUBTYPE_MPA2, QVA_MTYPE_AUDIO, QVA_MSUBTYPE_MPA2},
      {5, false, false, QVA_MSUBTYPE_MPV4, 0, QVA_MTYPE_NONE, QVA_MSUBTYPE_MPV4},
  };
  for (const Row& r : rows) {
    StreamMediaType t =
        TargetStreamType(ChoiceOf<ContainerChoice>(r.container), r.video, r.audio, r.videoSubtype, r.audioSubtype);
    EXPECT_EQ(t.MType, r.major) << "container " << r.container << " video 0x" << std::hex
                                << r.videoSubtype;
    EXPECT_EQ(t.subtype, r.subtype)
        << "container " << r.container << " video 0x" << std::hex << r.videoSubtype;
    EXPECT_EQ(t.size, 0u);
  }
  EXPECT_EQ(VideoSubtypeForChoice(VideoCodecChoice::kWmv9Advanced), QVA_MSUBTYPE_MPV2);
  EXPECT_EQ(AudioSubtypeForChoice(ChoiceOf<AudioCodecChoice>(9)), QVA_MSUBTYPE_MPA2);
}

TEST(ExportRules, FrameBytesAndPixelFormats) {
  EXPECT_EQ(GetFrameBytesForSubtype(720, QVA_MSUBTYPE_YUV420, 480), 518400u);
  EXPECT_EQ(GetFrameBytesForSubtype(721, QVA_MSUBTYPE_YUV420, 3), 3244u);  // rounded down
  EXPECT_EQ(GetFrameBytesForSubtype(720, QVA_MSUBTYPE_YUV422I, 480), 691200u);
  EXPECT_EQ(GetFrameBytesForSubtype(720, QVA_MSUBTYPE_BGRA, 480), 1382400u);
  EXPECT_EQ(GetFrameBytesForSubtype(720, QVA_MSUBTYPE_YUV444I, 480), 1382400u);
  EXPECT_EQ(GetFrameBytesForSubtype(720, QVA_MSUBTYPE_VUYA_FLOAT, 480), 11059200u);
  EXPECT_EQ(GetFrameBytesForSubtype(720, QVA_MSUBTYPE_NV12, 480), 0u);
  EXPECT_EQ(SubtypeForPixelFormat(host_sdk::kPixelFormatYv12), QVA_MSUBTYPE_YUV420);
  EXPECT_EQ(SubtypeForPixelFormat(host_sdk::kPixelFormatYvi2), QVA_MSUBTYPE_YUV420);
  EXPECT_EQ(SubtypeForPixelFormat(host_sdk::kPixelFormatVuya), QVA_MSUBTYPE_YUV444I);
  EXPECT_EQ(SubtypeForPixelFormat(host_sdk::kPixelFormatYuy2), QVA_MSUBTYPE_YUV422I);
  EXPECT_EQ(SubtypeForPixelFormat(host_sdk::kPixelFormatBgra), QVA_MSUBTYPE_BGRA);
  EXPECT_EQ(SubtypeForPixelFormat(host_sdk::kPixelFormatVUya), 0u);
}

// The host's formats against the other pixel-format tables: the first format a render request
// asks for gives frames of the subtype the request was made for (so the first frame needs no new
// source format), every format the engine takes is in the list for its own subtype, and
// MULTIVENC's preprocessing turns each of them into the encoders' planar 4:2:0.
TEST(ExportRules, HostPixelFormatsRoundTrip) {
  for (uint32_t subtype : {QVA_MSUBTYPE_YUV420, QVA_MSUBTYPE_YUV422I, QVA_MSUBTYPE_YUV444I, QVA_MSUBTYPE_BGRA}) {
    SCOPED_TRACE(subtype);
    const std::span<const uint32_t> list = PixelFormatPreferences(subtype);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(SubtypeForPixelFormat(list.front()), subtype);
  }
  for (const HostPixelFormat& format : kHostPixelFormats) {
    SCOPED_TRACE(format.pixelFormat);
    const std::span<const uint32_t> list = PixelFormatPreferences(format.subtype);
    EXPECT_NE(std::find(list.begin(), list.end(), format.pixelFormat), list.end());
    const uint32_t code = PreProc_InputCode(format.subtype);
    EXPECT_TRUE(code == kPPCodeI420 || PreProc_CanConvert(code, kPPCodeI420)) << code;
  }
}

// Frames the engine's scaler resizes come in a format it takes: every format a render request
// lists then, for any source subtype, is one the scaler turns into planar 4:2:0 (or one the
// plug-in never delivers), and only 'yuy2' is left out of the unscaled list. Before, 'yuy2' was
// listed (second in the first request), and a host that picked it failed the export with the
// scaler's "Format not supported".
TEST(ExportRules, ScaledFramesAreAskedForInFormatsTheScalerTakes) {
  for (uint32_t subtype : {QVA_MSUBTYPE_YUV420, QVA_MSUBTYPE_YUV422I, QVA_MSUBTYPE_YUV444I, QVA_MSUBTYPE_BGRA, 0u}) {
    SCOPED_TRACE(subtype);
    const std::span<const uint32_t> scaled = PixelFormatPreferences(subtype, true);
    std::vector<uint32_t> expected;
    for (uint32_t format : PixelFormatPreferences(subtype)) {
      if (format != host_sdk::kPixelFormatYuy2) expected.push_back(format);
    }
    EXPECT_EQ(std::vector<uint32_t>(scaled.begin(), scaled.end()), expected);
    for (uint32_t format : scaled) {
      SCOPED_TRACE(format);
      const uint32_t delivered = SubtypeForPixelFormat(format);
      if (delivered == 0) continue;
      VideoMediaType input{}, output{};
      input.MType = output.MType = QVA_MTYPE_VIDEO;
      input.subtype = delivered;
      input.width = input.secondWidth = 720;
      input.height = input.secondHeight = 480;
      output.subtype = QVA_MSUBTYPE_YUV420;
      output.width = output.secondWidth = 352;
      output.height = output.secondHeight = 240;
      EXPECT_EQ(vscaler::Scaler_CheckFormats(input, &output), vscaler::kScalerOk);
    }
  }
}

TEST(ExportRules, SamplesAreScaledRoundedAndHeldAtFullScale) {
  const float left[] = {1.0f, -1.0f, 0.5f, 1.5f, -2.0f, 0.0f, -0.5f, 1.0e9f};
  const float right[] = {0.25f, -0.25f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0e9f};
  const float* channels[] = {left, right};
  int16_t stereo[16];
  InterleaveSamples(channels, 2, 8, stereo);
  const int16_t expected[] = {32767,  8192, -32768, -8192, 16384,  0, 32767, 0,
                              -32768, 0,    0,      0,     -16384, 0, 32767, -32768};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(stereo[i], expected[i]) << i;
  int16_t mono[3];
  InterleaveSamples(channels, 1, 3, mono);
  EXPECT_EQ(mono[0], 32767);
  EXPECT_EQ(mono[1], -32768);
  EXPECT_EQ(mono[2], 16384);

  // Between two steps the nearer one is taken; NaN is silence.
  const float between[] = {0.4f / 32768, 0.6f / 32768, -0.6f / 32768, 100.4f / 32768, std::nanf("")};
  const float* one[] = {between};
  int16_t rounded[5];
  InterleaveSamples(one, 1, 5, rounded);
  const int16_t nearest[] = {0, 1, -1, 100, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rounded[i], nearest[i]) << i;
}

// A host hands a 16-bit sample s as s / 32768: every one of them comes back as it was (a
// truncating conversion moved each one step toward zero).
TEST(ExportRules, EverySixteenBitSampleComesBackExactly) {
  std::vector<float> all;
  for (int s = -32768; s <= 32767; ++s) all.push_back(static_cast<float>(s) / 32768.0f);
  const float* channels[] = {all.data()};
  std::vector<int16_t> out(all.size());
  InterleaveSamples(channels, 1, static_cast<uint32_t>(all.size()), out.data());
  int wrong = 0;
  for (size_t i = 0; i < out.size(); ++i) wrong += out[i] != static_cast<int>(i) - 32768;
  EXPECT_EQ(wrong, 0);
}

TEST(ExportRules, SideFilesAndMovesIntoPlace) {
  EXPECT_EQ(ReplaceFileExtension("/a/clip.m2v", "tmp"), "/a/clip.tmp");
  EXPECT_EQ(ReplaceFileExtension("/a/clip.m2v", SideFileExtension(AudioCodecChoice::kMpegLayer2)), "/a/clip.mpa");
  EXPECT_EQ(ReplaceFileExtension("/a.b/clip", "mpa"), "/a.b/clip.mpa");
  EXPECT_EQ(ReplaceFileExtension("clip.x.m2v", "tmp"), "clip.x.tmp");
  const char* names[] = {"pcm", "mpa", "mp3", "wma", "aac", "raw"};
  for (int codec = 0; codec < 6; ++codec) {
    EXPECT_STREQ(SideFileExtension(ChoiceOf<AudioCodecChoice>(codec)), names[codec]);
  }
  EXPECT_STREQ(SideFileExtension(ChoiceOf<AudioCodecChoice>(77)), "raw");

  std::string dir = orx::test::MakeTempDir("export_rules");
  std::ofstream(dir + "/from") << "new";
  std::ofstream(dir + "/to") << "old";
  EXPECT_EQ(MoveFileIntoPlace(dir + "/from", dir + "/to"), 0);
  std::stringstream text;
  text << std::ifstream(dir + "/to").rdbuf();
  EXPECT_EQ(text.str(), "new");
  EXPECT_NE(MoveFileIntoPlace(dir + "/missing", dir + "/to"), 0);
}

TEST(ExportRules, FrameSlotsNeverRiseAboveTheirMaximum) {
  FrameSlots slots;
  slots.Reset(3);
  EXPECT_FALSE(slots.Release());
  EXPECT_EQ(slots.available(), 3);
  EXPECT_EQ(slots.refusedReleases(), 1);
  slots.Acquire();
  EXPECT_TRUE(slots.TryAcquireFor(1));
  EXPECT_TRUE(slots.TryAcquireFor(1));
  EXPECT_FALSE(slots.TryAcquireFor(1));
  EXPECT_TRUE(slots.Release());
  EXPECT_EQ(slots.available(), 1);
}

// A value ffprobe could not learn ("N/A") is no number: a comparison of two of them (two start
// times, a duration with its expected length) fails instead of passing as 0 against 0.
TEST(ProbedNumbers, AValueFfprobePrintsAsNotAvailableIsNoNumber) {
  const std::map<std::string, std::string> probed = {
      {"start_time", "N/A"}, {"duration", "1.501500"}, {"width", "720"}, {"empty", ""}};
  EXPECT_TRUE(std::isnan(test::Number(probed, "start_time")));
  EXPECT_TRUE(std::isnan(test::Number(probed, "empty")));
  EXPECT_FALSE(std::abs(test::Number(probed, "start_time") - test::Number(probed, "start_time")) < 1.0);
  EXPECT_DOUBLE_EQ(test::Number(probed, "duration"), 1.5015);
  EXPECT_DOUBLE_EQ(test::Number(probed, "width"), 720.0);
  EXPECT_DOUBLE_EQ(test::Number(probed, "height"), -1.0);
}

}  // namespace
}  // namespace orx::plugin
