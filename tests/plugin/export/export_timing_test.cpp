// The timing of what orx-export writes, read back by ffprobe and ffmpeg: each video stream
// declares the frame rate the user exported at and lasts its frames at that rate, so that its
// audio, which lasts the sequence, stays with it; a flash and a click given together are heard
// when the flash is seen, on the channel they were given on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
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
  const char* fpsTicks;  // null: the default, the sequence's own rate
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
      // Exported at 12 frames per second by default, one picture in 25 dropped (12 of 13 here).
      {.name = "H264 MP4 at the sequence's 12.5", .output = "h125d.mp4", .rate = "12.5", .fpsTicks = nullptr,
       .streamRate = "25/2", .framesPerSecond = 12.5},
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
                                     "--set", "ORXMultiplexerContainer=" + std::to_string(row.container)};
    if (row.fpsTicks != nullptr) args.insert(args.end(), {"--set", std::string("ADBEVideoFPS=") + row.fpsTicks});
    if (row.unregistered) args.insert(args.end(), {"--set", "ADBEAudioRatePerSecond=44100"});
    ProcessResult r = orx::test::RunProcess(args, options_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> v = orx::test::ProbeStream(path, "v:0", true);
    EXPECT_EQ(v["r_frame_rate"], row.streamRate);
    EXPECT_EQ(v["nb_read_frames"], std::to_string(frames));
    if (!row.inContainer) continue;
    const double videoSeconds = frames / row.framesPerSecond;
    EXPECT_NEAR(Number(v, "duration"), videoSeconds, 0.001);
    // The audio lasts the sequence within one picture and two of the AAC coder's frames (the
    // padding of its last frame; a reader that ignores the edit list also plays its priming).
    std::map<std::string, std::string> a = orx::test::ProbeStream(path, "a:0");
    const double audioRate = Number(a, "sample_rate");
    ASSERT_GT(audioRate, 0.0);
    EXPECT_NEAR(Number(a, "duration"), videoSeconds, 1.0 / row.framesPerSecond + 2048.0 / audioRate);
  }
}

// The audio runs to the sequence's end, every sample of it: PCM in a program stream (an
// unlisted choice, kept sample for sample) holds frames / rate seconds of the tone. The pass
// asked the audio up to the record's end time, its last tick, cut to whole milliseconds, so
// the sequence's last millisecond (48 samples) never reached the file.
TEST_F(ExportTiming, TheAudioLastsTheWholeSequence) {
  struct Row {
    const char* name;
    const char* rate;
    const char* fpsTicks;
    int frames;
    size_t samples;  // per channel, at 48 kHz
  };
  const Row rows[] = {
      {.name = "30 frames at 25", .rate = "25", .fpsTicks = "48000000", .frames = 30, .samples = 57600},
      {.name = "12 frames at 25", .rate = "25", .fpsTicks = "48000000", .frames = 12, .samples = 23040},
      {.name = "30 frames at 29.97", .rate = "29.97", .fpsTicks = "40040000", .frames = 30, .samples = 48048},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_ + "/whole-" + row.rate + "-" + std::to_string(row.frames) + ".mpg";
    const ProcessResult r = orx::test::RunProcess(
        {orx::test::ProgramDir() + "/orx-export", "export", "--no-progress", "--output", path, "--pattern",
         std::string("176x144@") + row.rate, "--frames", std::to_string(row.frames), "--tone", "--set",
         std::string("ADBEVideoFPS=") + row.fpsTicks, "--unlisted", "--set", "ADBEAudioCodec=0"},
        options_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(orx::test::ProbeStream(path, "a:0")["codec_name"], "pcm_dvd");
    EXPECT_EQ(DecodeAudio(path).size() / 2, row.samples);
  }
}

// A dark clip with one white frame and a click on the left channel at its time: in each
// container the click is heard at most 30 ms after the flash is seen (the audio coder's delay:
// about 10 ms of Layer II's filter bank; the MP4 files' edit lists leave out AAC's priming
// frame) and never before it, and the right channel stays silent.
TEST_F(ExportTiming, AFlashAndAClickStayTogether) {
  const int frames = 30, flash = 12, rate = 48000;
  orx::test::RawVideo clip;
  clip.width = 176;
  clip.height = 144;
  for (int i = 0; i < frames; ++i) {
    std::vector<uint8_t> frame(clip.FrameBytes(), 128);
    std::fill_n(frame.begin(), clip.width * clip.height, i == flash ? 235 : 16);
    clip.frames.push_back(frame);
  }
  ASSERT_TRUE(orx::test::WriteY4mFile(dir_ + "/flash.y4m", clip, 25, 1));
  std::vector<int16_t> samples(static_cast<size_t>(frames) * rate / 25 * 2, 0);
  const int click = flash * rate / 25;
  for (int n = 0; n < rate / 100; ++n) {
    samples[2 * (click + n)] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * n / rate));
  }
  WriteWav(dir_ + "/click.wav", rate, samples);
  struct Row {
    const char* name;
    const char* type;
    int container;
    const char* output;
  };
  const Row rows[] = {{"MPEG-2 program stream", "MPG2", 1, "sync.mpg"},
                      {"H.264 MP4", "H264", 2, "sync.mp4"},
                      {"H.264 QuickTime", "H264", 3, "sync.mov"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_ + "/" + row.output;
    ProcessResult r = orx::test::RunProcess(
        {orx::test::ProgramDir() + "/orx-export", "export", "--type", row.type, "--no-progress", "--output", path,
         "--input", dir_ + "/flash.y4m", "--audio", dir_ + "/click.wav", "--set", "ADBEVideoFPS=48000000",
         "--set", "ORXMultiplexerContainer=" + std::to_string(row.container)},
        options_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    orx::test::RawVideo decoded;
    std::string log;
    ASSERT_TRUE(orx::test::DecodeVideo(path, decoded, {}, &log)) << log;
    const std::vector<double> times = FrameTimes(path);
    ASSERT_EQ(decoded.frames.size(), static_cast<size_t>(frames));
    ASSERT_EQ(times.size(), static_cast<size_t>(frames));
    int brightest = -1;
    for (int i = 0, best = -1; i < frames; ++i) {
      const int centre = decoded.frames[i][clip.width * (clip.height / 2) + clip.width / 2];
      if (centre > best) best = centre, brightest = i;
    }
    EXPECT_EQ(brightest, flash);
    const std::vector<int16_t> audio = DecodeAudio(path);
    size_t heard = 0;
    while (heard < audio.size() / 2 && std::abs(audio[2 * heard]) < 8000) ++heard;
    ASSERT_LT(heard, audio.size() / 2) << "no click";
    int right = 0;
    for (size_t n = heard; n < std::min(audio.size() / 2, heard + rate / 50); ++n) {
      right = std::max(right, std::abs(static_cast<int>(audio[2 * n + 1])));
    }
    EXPECT_LT(right, 1000) << "the left channel's click is heard on the right";
    const double audioStart = Number(orx::test::ProbeStream(path, "a:0"), "start_time");
    const double offset = audioStart + static_cast<double>(heard) / rate - times[flash];
    EXPECT_GE(offset, 0.0);
    EXPECT_LE(offset, 0.030);
  }
}

}  // namespace
}  // namespace orx::plugin::test
