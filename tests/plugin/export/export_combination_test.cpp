// Exporters crossed with containers, audio codecs, sizes, frame rates, audio rates and channel
// counts and processor counts, as orx-export runs them with the real engine and component
// libraries: a combination either exports files that ffprobe reads without a warning and ffmpeg
// decodes strictly, with the frames, size, pictures and audio length asked for, or is refused
// with exit status 5, its reason on the last line and nothing written. Release only: a table of
// whole encodes, some of them in high definition.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/plugin/export/export_readback.h"
#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {

using orx::test::ProcessResult;

bool CombinationOutputExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

struct CombinationRow {
  const char* name;
  const char* type;                    // --type, or --unregistered-type for "F4V_"
  std::vector<const char*> sets = {};  // --set edits, in order
  bool unlisted = false;               // --unlisted
  int width = 352, height = 240;
  const char* rate = "29.97";          // the pattern's rate, one the exporter offers
  bool audio = true;                   // a 1 kHz tone at 48 kHz
  const char* processors = "1";        // ORX_PROCESSOR_COUNT
  const char* output = "out.mpg";
  // What a successful export writes: the main file and an audio side file ("" for none).
  const char* videoCodec = "mpeg2video";
  const char* sideFile = "";
  const char* audioCodec = "";         // the audio stream's codec, in the main or side file
  int audioRate = 48000;
  int audioChannels = 2;
  double audioFrameSeconds = 1152.0 / 48000.0;
  // A refused combination: the text its last line holds (exit status 5, nothing written).
  const char* refusal = nullptr;
};

constexpr int kFrames = 40;

// ffprobe's rate of a pattern rate, and its value.
std::string ProbedRate(const std::string& rate) {
  if (rate == "23.976") return "24000/1001";
  if (rate == "29.97") return "30000/1001";
  if (rate == "59.94") return "60000/1001";
  return rate + "/1";
}

double RateValue(const std::string& rate) {
  const std::string probed = ProbedRate(rate);
  const size_t slash = probed.find('/');
  return std::stod(probed.substr(0, slash)) / std::stod(probed.substr(slash + 1));
}

class ExportCombination : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = orx::test::MakeTempDir("export_combination");
    options_ = AllExportersProcessOptions(dir_);
  }

  // Each row's files go into a folder of its own (rowDir_).
  ProcessResult Export(const CombinationRow& row) {
    std::vector<std::string> argv = {orx::test::ProgramDir() + "/orx-export", "export", "--no-progress"};
    if (std::string(row.type) == "F4V_") {
      argv.insert(argv.end(), {"--unregistered-type", "F4V_"});
    } else {
      argv.insert(argv.end(), {"--type", row.type});
    }
    argv.insert(argv.end(), {"--pattern", std::to_string(row.width) + "x" + std::to_string(row.height) + "@" + row.rate,
                             "--frames", std::to_string(kFrames), "--output", rowDir_ + "/" + row.output});
    if (row.audio) argv.insert(argv.end(), {"--tone", "1000"});
    if (row.unlisted) argv.push_back("--unlisted");
    for (const char* set : row.sets) argv.insert(argv.end(), {"--set", set});
    orx::test::ProcessOptions options = options_;
    options.setEnv["ORX_PROCESSOR_COUNT"] = row.processors;
    return orx::test::RunProcess(argv, options);
  }

  std::string dir_, rowDir_;
  orx::test::ProcessOptions options_;
};

// ffprobe reads the file and prints nothing at the warning level.
void ExpectCleanProbe(const std::string& path) {
  const ProcessResult r = orx::test::RunProcess({orx::test::RequireProgram("ffprobe"), "-v", "warning", path});
  EXPECT_EQ(r.exitCode, 0) << path;
  EXPECT_EQ(r.err, "") << path;
}

TEST_F(ExportCombination, EachCombinationExportsItsStreamsOrIsRefused) {
  ORX_RELEASE_ONLY();
  const CombinationRow rows[] = {
      {.name = "MPG2 program stream, 3 processors", .type = "MPG2", .processors = "3", .audioCodec = "mp2"},
      {.name = "MPG2 program stream at 25, mono 32 kHz",
       .type = "MPG2",
       .sets = {"ADBEAudioRatePerSecond=32000", "ADBEAudioNumChannels=1"},
       .width = 352, .height = 288, .rate = "25",
       .audioCodec = "mp2", .audioRate = 32000, .audioChannels = 1, .audioFrameSeconds = 1152.0 / 32000.0},
      {.name = "MPG2 elementary with its Layer III side file, 44.1 kHz mono",
       .type = "MPG2",
       .sets = {"ORXMultiplexerContainer=0", "ADBEAudioCodec=2", "ADBEAudioRatePerSecond=44100",
                "ADBEAudioNumChannels=1"},
       .width = 704, .height = 480, .processors = "3", .output = "out.m2v",
       .sideFile = "out.mp3", .audioCodec = "mp3", .audioRate = 44100, .audioChannels = 1,
       .audioFrameSeconds = 1152.0 / 44100.0},
      {.name = "MPG2 without audio, a height off the macroblock grid",
       .type = "MPG2", .width = 640, .height = 360, .rate = "23.976", .audio = false, .processors = "3"},
      {.name = "MP2B elementary with its Layer II side file",
       .type = "MP2B", .width = 720, .height = 480, .processors = "3", .output = "out.m2v",
       .sideFile = "out.mpa", .audioCodec = "mp2"},
      {.name = "H264 MP4 at 25, a height off the macroblock grid, 32 kHz",
       .type = "H264",
       .sets = {"ADBEAudioRatePerSecond=32000"},
       .width = 640, .height = 360, .rate = "25", .processors = "3", .output = "out.mp4",
       .videoCodec = "h264", .audioCodec = "aac", .audioRate = 32000, .audioFrameSeconds = 1024.0 / 32000.0},
      {.name = "H264 QuickTime at 30, 44.1 kHz mono",
       .type = "H264",
       .sets = {"ORXMultiplexerContainer=3", "ADBEAudioRatePerSecond=44100", "ADBEAudioNumChannels=1"},
       .width = 176, .height = 144, .rate = "30", .output = "out.mov",
       .videoCodec = "h264", .audioCodec = "aac", .audioRate = 44100, .audioChannels = 1,
       .audioFrameSeconds = 1024.0 / 44100.0},
      {.name = "H264 elementary with its ADTS side file at 59.94, HD",
       .type = "H264",
       .sets = {"ORXMultiplexerContainer=0"},
       .width = 1280, .height = 720, .rate = "59.94", .processors = "3", .output = "out.264",
       .videoCodec = "h264", .sideFile = "out.aac", .audioCodec = "aac", .audioFrameSeconds = 1024.0 / 48000.0},
      {.name = "F4V at 44.1 kHz, 25 fps",
       .type = "F4V_",
       .sets = {"ADBEAudioRatePerSecond=44100"},
       .width = 200, .height = 120, .rate = "25", .output = "out.f4v",
       .videoCodec = "h264", .audioCodec = "aac", .audioRate = 44100, .audioFrameSeconds = 1024.0 / 44100.0},
      // AAC and WMA went into the program stream's private stream 1 without a header naming
      // them: the export answered success with audio that ffprobe took for AC-3 or TrueHD.
      {.name = "H264 with MPEG-2 video and AAC goes to a program stream: refused",
       .type = "H264", .sets = {"ORXVideoCodec=0"}, .unlisted = true, .output = "out.mp4",
       .refusal = "nothing was written"},
      {.name = "MPG2 program stream with WMA: refused",
       .type = "MPG2", .sets = {"ADBEAudioCodec=3"}, .unlisted = true, .processors = "3",
       .refusal = "nothing was written"},
      // An elementary export wrote its WMA as bare blocks into the .wma side file (ffmpeg:
      // "Invalid data found when processing input") and answered success.
      {.name = "MPG2 elementary with a WMA side file: refused",
       .type = "MPG2", .sets = {"ORXMultiplexerContainer=0", "ADBEAudioCodec=3"}, .unlisted = true,
       .output = "out.m2v", .refusal = "WMA audio is written only into an ASF file"},
      {.name = "H264 elementary with a WMA side file: refused",
       .type = "H264", .sets = {"ORXMultiplexerContainer=0", "ADBEAudioCodec=3"}, .unlisted = true,
       .output = "out.264", .refusal = "WMA audio is written only into an ASF file"},
      // PCM audio finds no graph here (the side file wants a file writer component, the MP4
      // forms an audio encoder that does not code PCM): the engine's set-up failed, and the last
      // line named "Don't copy back", the line after it, as the cause, later only the engine's
      // status. It is refused before, naming the cause.
      {.name = "MPG2 elementary with a PCM side file: refused",
       .type = "MPG2", .sets = {"ORXMultiplexerContainer=0", "ADBEAudioCodec=0"}, .unlisted = true,
       .output = "out.m2v", .refusal = "PCM audio is written only into an MPEG-2 program stream"},
      {.name = "H264 MP4 with PCM: refused",
       .type = "H264", .sets = {"ADBEAudioCodec=0"}, .unlisted = true, .output = "out.mp4",
       .refusal = "PCM audio is written only into an MPEG-2 program stream"},
  };
  for (const CombinationRow& row : rows) {
    SCOPED_TRACE(row.name);
    rowDir_ = orx::test::MakeTempDir("export_combination_row");
    const std::string main = rowDir_ + "/" + row.output;
    const ProcessResult r = Export(row);
    if (row.refusal != nullptr) {
      EXPECT_EQ(r.exitCode, 5) << r.err;
      // The last line names the output and the cause.
      const size_t lastLine = r.err.rfind('\n', r.err.size() >= 2 ? r.err.size() - 2 : 0);
      const std::string last = r.err.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
      EXPECT_NE(last.find("nothing was written to " + main), std::string::npos) << r.err;
      EXPECT_NE(last.find(row.refusal), std::string::npos) << r.err;

      EXPECT_FALSE(CombinationOutputExists(main));
      continue;
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // ffprobe estimates an elementary stream's duration from its bit rate, and names the DVD's
    // navigation packets an unsupported codec: the MP4 forms are read without a word.
    if (row.videoCodec == std::string("h264") && row.sideFile[0] == '\0') ExpectCleanProbe(main);
    ExpectStrictDecode(main);
    ExpectVideoStream(main, PatternVideo(row.width, row.height, kFrames), ProbedRate(row.rate).c_str(), 30.0,
                      row.videoCodec);
    if (row.audioCodec[0] == '\0') {
      EXPECT_TRUE(orx::test::ProbeStream(main, "a:0").empty());
      continue;
    }
    const std::string audioFile = row.sideFile[0] != '\0' ? rowDir_ + "/" + row.sideFile : main;
    ExpectStrictDecode(audioFile);
    std::map<std::string, std::string> a = orx::test::ProbeStream(audioFile, "a:0");
    EXPECT_EQ(a["codec_name"], row.audioCodec);
    EXPECT_EQ(a["sample_rate"], std::to_string(row.audioRate));
    EXPECT_EQ(a["channels"], std::to_string(row.audioChannels));
    // The audio lasts as long as the video, give or take its last partial frame and the coder's
    // delay.
    const double audioSeconds = static_cast<double>(DecodeAudio(audioFile).size()) / 2.0 / 48000.0;
    const double videoSeconds = kFrames / RateValue(row.rate);
    EXPECT_GE(audioSeconds, videoSeconds - row.audioFrameSeconds);
    EXPECT_LE(audioSeconds, videoSeconds + 2.0 * row.audioFrameSeconds);
  }
}

}  // namespace
}  // namespace orx::plugin::test
