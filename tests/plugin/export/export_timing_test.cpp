// The timing of what orx-export writes, read back by ffprobe: each video stream declares the
// frame rate the user exported at and lasts its frames at that rate, so that its audio, which
// lasts the sequence, stays with it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/plugin/export/export_readback.h"
#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {

using orx::test::ProcessResult;

class ExportTiming : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = orx::test::MakeTempDir("export_timing");
    options_ = AllExportersProcessOptions(dir_);
    options_.setEnv["ORX_PROCESSOR_COUNT"] = "2";
  }

  std::string dir_;
  orx::test::ProcessOptions options_;
};

// One export at a frame rate of the exporter's list: the rate as the pattern takes it, the
// parameter's value (ticks per frame) and the rate ffprobe reads from the stream.
struct RateRow {
  const char* name;
  const char* type = "H264";
  bool unregistered = false;
  int container = 2;
  const char* output;
  const char* rate;
  const char* fpsTicks;
  const char* streamRate;
  double framesPerSecond;
  bool inContainer = true;  // an MP4-family file (else an elementary stream)
};

TEST_F(ExportTiming, TheVideoStreamKeepsTheExportedFrameRate) {
  const int frames = 13;
  const RateRow rows[] = {
      {.name = "H264 MP4 at 12.5", .output = "h125.mp4", .rate = "12.5", .fpsTicks = "96000000",
       .streamRate = "25/2", .framesPerSecond = 12.5},
      {.name = "H264 elementary at 12.5", .container = 0, .output = "h125.264", .rate = "12.5",
       .fpsTicks = "96000000", .streamRate = "25/2", .framesPerSecond = 12.5, .inContainer = false},
      {.name = "F4V at 12.5", .type = "F4V_", .unregistered = true, .container = 6, .output = "f125.f4v",
       .rate = "12.5", .fpsTicks = "96000000", .streamRate = "25/2", .framesPerSecond = 12.5},
      {.name = "H264 MP4 at 15", .output = "h15.mp4", .rate = "15", .fpsTicks = "80000000",
       .streamRate = "15/1", .framesPerSecond = 15.0},
      {.name = "H264 MP4 at 23.976", .output = "h23.mp4", .rate = "23.976", .fpsTicks = "50050000",
       .streamRate = "24000/1001", .framesPerSecond = 24000.0 / 1001.0},
  };
  for (const RateRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_ + "/" + row.output;
    std::vector<std::string> args = {orx::test::ProgramDir() + "/orx-export", "export",
                                     row.unregistered ? "--unregistered-type" : "--type", row.type,
                                     "--no-progress", "--output", path,
                                     "--pattern", std::string("176x144@") + row.rate,
                                     "--frames", std::to_string(frames), "--tone",
                                     "--set", std::string("ADBEVideoFPS=") + row.fpsTicks,
                                     "--set", "ORXMultiplexerContainer=" + std::to_string(row.container)};
    if (row.unregistered) args.insert(args.end(), {"--set", "ADBEAudioRatePerSecond=44100"});
    ProcessResult r = orx::test::RunProcess(args, options_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> v = orx::test::ProbeStream(path, "v:0", true);
    EXPECT_EQ(v["r_frame_rate"], row.streamRate);
    EXPECT_EQ(v["nb_read_frames"], std::to_string(frames));
    if (!row.inContainer) continue;
    const double videoSeconds = frames / row.framesPerSecond;
    EXPECT_NEAR(Number(v, "duration"), videoSeconds, 0.001);
    // The audio lasts the sequence, within the AAC coder's priming frame, the padding of its
    // last frame and one picture.
    std::map<std::string, std::string> a = orx::test::ProbeStream(path, "a:0");
    const double audioRate = Number(a, "sample_rate");
    ASSERT_GT(audioRate, 0.0);
    EXPECT_NEAR(Number(a, "duration"), videoSeconds, 1.0 / row.framesPerSecond + 2048.0 / audioRate);
  }
}

}  // namespace
}  // namespace orx::plugin::test
