// A whole MPEG-2 stream whose motion estimation runs on the MMX core, built from the feature
// word of a processor presented with MMX only: the block-matching estimator drives the real
// macroblock encoder over a pan across real footage, and ffmpeg decodes the stream with the
// input's frame count and to the encoder's reconstruction. The MMX core estimates full-pel
// costs from half the pixels, so its vectors may differ from the running core's; the luma
// PSNR of both runs against the source is printed side by side.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cpuid.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/test_paths.h"
#include "tests/venc/mbenc/memory_bit_stream.h"
#include "tests/venc/mbenc/stream_tools.h"
#include "tests/venc/mbenc/test_rate_control.h"
#include "tests/venc/me/me_fixtures.h"
#include "venc/dsp/core_factories.h"
#include "venc/dsp/cpu_features.h"
#include "venc/dsp/motion_estimation_core_variants.h"
#include "venc/mbenc/mb_encoder_mpeg12.h"
#include "venc/me/mpeg2_motion_estimator.h"

namespace orx::venc::test {
namespace {

// The block-matching estimator with its core built from a given feature word.
class CoreWordEstimator : public CMPEG2MotionEstimator {
 public:
  explicit CoreWordEstimator(uint32_t word) : CMPEG2MotionEstimator(CoreOfWord(word)) {}

 private:
  static dsp::CMotionEstimationCore* CoreOfWord(uint32_t word) {
    dsp::CMotionEstimationCore* core = nullptr;
    return dsp::CreateMotionEstimationCore(&core, word) ? core : nullptr;
  }
};

// The reconstructions the encoder reports, planar 4:2:0 by display number. The per-picture
// callback has no context argument; the encode runs on the test's thread.
thread_local std::vector<std::vector<uint8_t>>* g_reconstructions = nullptr;
thread_local int g_width = 0;
thread_local int g_height = 0;

void KeepReconstruction(int, int displayNumber, PictureStatistics* stats) {
  if (g_reconstructions == nullptr || displayNumber < 0) return;
  const int w = g_width, h = g_height, stride = static_cast<int>(stats->stride);
  std::vector<uint8_t> planar(static_cast<size_t>(w) * h * 3 / 2);
  uint8_t* cb = planar.data() + static_cast<size_t>(w) * h;
  uint8_t* cr = cb + static_cast<size_t>(w / 2) * (h / 2);
  for (int y = 0; y < h; ++y) std::memcpy(&planar[static_cast<size_t>(y) * w], stats->reconLuma + y * stride, w);
  for (int y = 0; y < h / 2; ++y) {
    const uint8_t* pair = stats->reconChroma + y * stride;  // Cb and Cr interleaved
    for (int x = 0; x < w / 2; ++x) {
      cb[y * (w / 2) + x] = pair[2 * x];
      cr[y * (w / 2) + x] = pair[2 * x + 1];
    }
  }
  if (g_reconstructions->size() <= static_cast<size_t>(displayNumber)) g_reconstructions->resize(displayNumber + 1);
  (*g_reconstructions)[static_cast<size_t>(displayNumber)] = std::move(planar);
}

struct StreamRun {
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> reconstructions;  // display order
  bool mmxCore = false;
};

// N 15, M 3 at a fixed quantiser: every frame of `video` goes through the estimator (with the
// preprocessor's activity measures of the fixtures) into the MPEG-2 macroblock encoder.
StreamRun Encode(const orx::test::RawVideo& video, CMPEG2MotionEstimator* estimator) {
  StreamRun run;
  MemoryBitStream output;
  EncoderSettings s = MeSettings(video.width, video.height, 15, 3);
  s.bitStream = &output;
  s.streamType = STREAM_TYPE_UNSPECIFIED;
  s.bitRate = s.maxBitRate = 4000000;
  s.vbvBufferSize = 112;
  s.profileLevel = 0x48;  // main profile, main level
  s.aspectCode = 2;
  s.videoFormat = 2;
  s.colourPrimaries = s.transferCharacteristics = s.matrixCoefficients = 1;
  s.pictureCallback = KeepReconstruction;
  CMBEncoder_MPEG2 encoder;
  TestRateControl rateControl;
  rateControl.encoder = &encoder;
  rateControl.quantiser = 6;
  run.mmxCore = dynamic_cast<const dsp::CMotionEstimationCoreMMX*>(estimator->Core()) != nullptr &&
                dynamic_cast<const dsp::CMotionEstimationCoreXMM*>(estimator->Core()) == nullptr;
  g_reconstructions = &run.reconstructions;
  g_width = video.width;
  g_height = video.height;
  {
    MeSession session(s, estimator, nullptr, &encoder);
    EXPECT_TRUE(encoder.Init(&session.Settings(), &rateControl));
    const int w = video.width, h = video.height, stride = session.Settings().stride;
    for (int d = 0; d < static_cast<int>(video.frames.size()); ++d) {
      const std::vector<uint8_t>& frame = video.frames[static_cast<size_t>(d)];
      const uint8_t* cb = frame.data() + static_cast<size_t>(w) * h;
      const uint8_t* cr = cb + static_cast<size_t>(w / 2) * (h / 2);
      CPicture* picture = session.NewPicture(d);
      session.Estimator().DecidePictureType(picture, false);
      for (int y = 0; y < h; ++y) {
        std::memcpy(picture->srcLuma + y * stride, &frame[static_cast<size_t>(y) * w], w);
      }
      for (int y = 0; y < h / 2; ++y) {
        uint8_t* pair = picture->srcChroma + y * stride;  // Cb and Cr interleaved
        for (int x = 0; x < w / 2; ++x) {
          pair[2 * x] = cb[y * (w / 2) + x];
          pair[2 * x + 1] = cr[y * (w / 2) + x];
        }
      }
      // The preprocessor's measures, every macroblock intra until the estimator decides.
      session.MeasureActivity(picture);
      for (int i = 0; i < s.mbCols * s.mbRows; ++i) picture->mbInfo[i].flags = MBINFO_INTRA;
      session.Estimator().ProcessPicture(picture);
      picture->Release();
    }
    session.Estimator().FlushQueue();
    encoder.Finish();
  }
  g_reconstructions = nullptr;
  run.stream = output.AllBytes();
  return run;
}

double MeanLumaPsnr(const orx::test::RawVideo& a, const std::vector<std::vector<uint8_t>>& b) {
  double sum = 0;
  const size_t luma = static_cast<size_t>(a.width) * a.height;
  for (size_t i = 0; i < a.frames.size(); ++i) sum += orx::test::PlanePsnr(a.frames[i].data(), b[i].data(), luma);
  return sum / static_cast<double>(a.frames.size());
}

TEST(OlderCoreStream, MmxEstimationDecodesWithTheInputsFrameCount) {
  // A 3 pels right, 1 pel down pan across real footage, CIF, 15 frames.
  orx::test::RawVideo video;
  orx::test::DecodeOptions options;
  options.inputArgs = {"-loop", "1", "-framerate", "25"};
  options.outputArgs = {"-vf", "crop=352:288:x='40+3*n':y='40+n'", "-frames:v", "15"};
  std::string log;
  ASSERT_TRUE(orx::test::DecodeVideo(orx::test::MediaPath("building.jpg"), video, options, &log)) << log;
  ASSERT_EQ(video.frames.size(), 15u);

  platform::SetCpuidTable({{1, 0, {0x600, 0, 0, 1u << 23}}});
  const uint32_t mmxWord = dsp::DetectCpuFeatures();
  platform::SetCpuidTable({});
  ASSERT_EQ(mmxWord, dsp::kCpuMmx);
  struct Row {
    const char* name;
    CMPEG2MotionEstimator* estimator;
    double psnr = 0;
  } rows[] = {{"MMX", new CoreWordEstimator(mmxWord)}, {"running", new CMPEG2MotionEstimator()}};
  const std::string dir = orx::test::MakeTempDir("older_core_stream");
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool mmx = std::string(row.name) == "MMX";
    const StreamRun run = Encode(video, row.estimator);
    EXPECT_EQ(run.mmxCore, mmx);
    ASSERT_EQ(run.reconstructions.size(), video.frames.size());
    const std::string path = dir + "/" + row.name + ".mpv";
    ASSERT_TRUE(WriteBytes(path, run.stream));
    orx::test::RawVideo decoded;
    ASSERT_TRUE(DecodeStrict(path, decoded, &log)) << log;
    ASSERT_EQ(decoded.frames.size(), video.frames.size());
    for (size_t i = 0; i < decoded.frames.size(); ++i) {
      EXPECT_GE(orx::test::PlanePsnr(decoded.frames[i].data(), run.reconstructions[i].data(), decoded.frames[i].size()),
                45.0)
          << "frame " << i;
    }
    row.psnr = MeanLumaPsnr(video, run.reconstructions);
    std::printf("%s estimation core: %zu bytes, mean luma PSNR against the source %.2f dB\n", row.name,
                run.stream.size(), row.psnr);
  }
}

}  // namespace
}  // namespace orx::venc::test
