// Exporters crossed with containers, audio codecs, sizes, frame rates, audio rates and channel
// counts and processor counts, as orx-export runs them with the real engine and component
// libraries: a combination either exports files that ffprobe reads without a warning and ffmpeg
// decodes strictly, with the frames, size, pictures and audio length asked for, or is refused
// with exit status 5, its reason on the last line and nothing written. Release only: a table of
// whole encodes, some of them in high definition.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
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

class ExportCombination : public orx::test::ExportFolderTest {
 protected:
  ExportCombination() : ExportFolderTest("export_combination") {}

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

  std::string rowDir_;
};

// ffprobe's description of a file's first video and first audio stream (empty when it has
// none), at the warning level when `clean` (then it must print nothing: ffprobe reads the file
// without a word), else at the error level.
struct CombinationProbe {
  std::map<std::string, std::string> video, audio;
};
CombinationProbe DescribeCombinationFile(const std::string& path, bool clean) {
  std::string messages;
  const std::vector<orx::test::ProbeSection> sections =
      orx::test::ProbeSections(path, {"-v", clean ? "warning" : "error", "-show_streams"}, &messages);
  EXPECT_FALSE(sections.empty()) << path << ": " << messages;
  if (clean) {
    EXPECT_EQ(messages, "") << path;
  }
  CombinationProbe d;
  for (const orx::test::ProbeSection& section : sections) {
    const auto type = section.values.find("codec_type");
    if (section.name != "STREAM" || type == section.values.end()) continue;
    if (type->second == "video" && d.video.empty()) d.video = section.values;
    if (type->second == "audio" && d.audio.empty()) d.audio = section.values;
  }
  return d;
}

// A successful row's files, as the shared strict decode reads them back.
struct CombinationReadBack {
  const CombinationRow* row;
  std::string main, audioFile;
  CombinationProbe mainProbe, audioProbe;
  size_t mainDecode = 0, audioDecode = 0;  // their places in the shared decode
};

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
  // Every row is exported first; the files of the rows that export are read back by one start of
  // ffmpeg (strictly, -xerror: every stream into the null muxer, the pictures as YUV4MPEG2, the
  // audio at 48 kHz stereo), which decodes a file again alone when that run reports anything.
  std::vector<CombinationReadBack> readBacks;
  std::vector<orx::test::FileDecode> files;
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
    CombinationReadBack back;
    back.row = &row;
    back.main = main;
    back.audioFile = row.sideFile[0] != '\0' ? rowDir_ + "/" + row.sideFile : main;
    // ffprobe estimates an elementary stream's duration from its bit rate, and names the DVD's
    // navigation packets an unsupported codec: the MP4 forms are read without a word.
    back.mainProbe = DescribeCombinationFile(main, row.videoCodec == std::string("h264") && row.sideFile[0] == '\0');
    const std::vector<std::string> audioOut = {"-map", "0:a:0", "-f", "s16le", "-ac", "2", "-ar", "48000"};
    orx::test::FileDecode mainDecode{main, {}, {"-map", "0", "-f", "null", "-"}};
    const std::vector<std::string> pictures = orx::test::PicturesOutput("0:v:0", main + ".y4m");
    mainDecode.outputArgs.insert(mainDecode.outputArgs.end(), pictures.begin(), pictures.end());
    if (row.audioCodec[0] != '\0' && back.audioFile == main) {
      mainDecode.outputArgs.insert(mainDecode.outputArgs.end(), audioOut.begin(), audioOut.end());
      mainDecode.outputArgs.push_back(main + ".s16");
    }
    back.mainDecode = files.size();
    files.push_back(mainDecode);
    back.audioDecode = back.mainDecode;
    if (back.audioFile != main) {
      back.audioProbe = DescribeCombinationFile(back.audioFile, false);
      orx::test::FileDecode audioDecode{back.audioFile, {}, {"-map", "0", "-f", "null", "-"}};
      audioDecode.outputArgs.insert(audioDecode.outputArgs.end(), audioOut.begin(), audioOut.end());
      audioDecode.outputArgs.push_back(back.audioFile + ".s16");
      back.audioDecode = files.size();
      files.push_back(audioDecode);
    } else {
      back.audioProbe = back.mainProbe;
    }
    readBacks.push_back(back);
  }
  const std::vector<ProcessResult> decodes = orx::test::DecodeFilesStrictly(files);
  for (const CombinationReadBack& back : readBacks) {
    const CombinationRow& row = *back.row;
    SCOPED_TRACE(row.name);
    // ffmpeg's strict decode of every stream succeeds and prints nothing.
    EXPECT_EQ(decodes[back.mainDecode].exitCode, 0) << back.main << ": " << decodes[back.mainDecode].err;
    EXPECT_EQ(decodes[back.mainDecode].err, "") << back.main;
    // ffprobe's codec, size and rate of the video stream, and every decoded picture against the
    // pattern (at least 30 dB PSNR-Y, 35 dB on average).
    orx::test::RawVideo decoded;
    std::string log;
    EXPECT_TRUE(orx::test::ReadDecodedPictures(back.main + ".y4m", decoded, &log)) << log;
    ExpectDescribedPictures(PatternVideo(row.width, row.height, kFrames), back.mainProbe.video, decoded,
                            ProbedRate(row.rate).c_str(), 30.0, row.videoCodec);
    std::map<std::string, std::string> a = back.audioProbe.audio;
    if (row.audioCodec[0] == '\0') {
      EXPECT_TRUE(a.empty());
      continue;
    }
    if (back.audioDecode != back.mainDecode) {
      EXPECT_EQ(decodes[back.audioDecode].exitCode, 0) << back.audioFile << ": " << decodes[back.audioDecode].err;
      EXPECT_EQ(decodes[back.audioDecode].err, "") << back.audioFile;
    }
    EXPECT_EQ(a["codec_name"], row.audioCodec);
    EXPECT_EQ(a["sample_rate"], std::to_string(row.audioRate));
    EXPECT_EQ(a["channels"], std::to_string(row.audioChannels));
    // The audio lasts as long as the video, give or take its last partial frame and the coder's
    // delay.
    std::string samples;
    orx::test::ReadFileBytes(back.audioFile + ".s16", samples);
    const double audioSeconds = static_cast<double>(samples.size() / 2) / 2.0 / 48000.0;
    const double videoSeconds = kFrames / RateValue(row.rate);
    EXPECT_GE(audioSeconds, videoSeconds - row.audioFrameSeconds);
    EXPECT_LE(audioSeconds, videoSeconds + 2.0 * row.audioFrameSeconds);
  }
}

}  // namespace
}  // namespace orx::plugin::test
