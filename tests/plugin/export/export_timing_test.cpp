// The timing of what orx-export writes, read back by ffprobe and ffmpeg: each video stream
// declares the frame rate the user exported at and lasts its frames at that rate, so that its
// audio, which lasts the sequence, stays with it; a flash and a click given together are heard
// when the flash is seen, on the channel they were given on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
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

class ExportTiming : public orx::test::ExportFolderTest {
 protected:
  ExportTiming() : ExportFolderTest("export_timing", "2") {}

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

// A slide show: one picture a second or a little more, with its sound. The video encoder hands
// on whole batches of pictures, so the multiplexer waits many seconds of audio for its first
// video; the audio that comes meanwhile must find room, or the export stalls and writes nothing
// (it did, from 1 to 2 pictures a second, with 7 s of audio held at most). Each file holds every
// picture at its rate and the sound of the whole sequence.
TEST_F(ExportTiming, ASlowSlideShowKeepsItsSound) {
  struct Row {
    const char* name;
    const char* output;
    const char* fpsTicks;  // ticks per frame; 1200000000 is one second
    double framesPerSecond;
    int frames;  // exported: the pattern gives 20 s at one picture a second
  };
  const Row rows[] = {
      {.name = "MP4 at 1", .output = "slides1.mp4", .fpsTicks = "1200000000", .framesPerSecond = 1.0, .frames = 20},
      {.name = "QuickTime at 1.5", .output = "slides15.mov", .fpsTicks = "800000000", .framesPerSecond = 1.5,
       .frames = 30},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_ + "/" + row.output;
    const ProcessResult r = orx::test::RunProcess(
        {orx::test::ProgramDir() + "/orx-export", "export", "--type", "H264", "--no-progress", "--output", path,
         "--pattern", "176x144@1", "--frames", "20", "--tone", "--unlisted", "--set",
         std::string("ADBEVideoFPS=") + row.fpsTicks},
        options_);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> v = orx::test::ProbeStream(path, "v:0", true);
    EXPECT_EQ(v["nb_read_frames"], std::to_string(row.frames));
    const double seconds = row.frames / row.framesPerSecond;
    EXPECT_NEAR(Number(v, "duration"), seconds, 0.001);
    std::map<std::string, std::string> a = orx::test::ProbeStream(path, "a:0");
    const double audioRate = Number(a, "sample_rate");
    ASSERT_GT(audioRate, 0.0);
    EXPECT_NEAR(Number(a, "duration"), seconds, 1.0 / row.framesPerSecond + 2048.0 / audioRate);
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
      // Sequences that end inside a millisecond: their audio runs to the last whole sample
      // before the video's end (1601.6 and 6406.4 samples), not to the millisecond before it.
      {.name = "1 frame at 29.97", .rate = "29.97", .fpsTicks = "40040000", .frames = 1, .samples = 1601},
      {.name = "4 frames at 29.97", .rate = "29.97", .fpsTicks = "40040000", .frames = 4, .samples = 6406},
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

// One export of a dark clip with one white frame and a click at its time: the exporter and its
// edits, where the audio lands, and how late the decoded audio trails its input.
struct FlashAndClickRow {
  const char* name;
  std::vector<std::string> edits;  // --type or --unregistered-type, then --set and --unlisted
  const char* output;
  const char* sideFile = nullptr;  // the audio side file of an elementary export
  int rateNum = 25, rateDen = 1;    // the clip's frame rate, which the export keeps
  int wavRate = 48000;               // the WAV's sample rate
  int codedRate = 48000;             // the exported audio's
  int clickChannel = 0;              // 0 left, 1 right
  // Samples by which the decoded audio trails its input: Layer II's 481, Layer III's 1057
  // (coder and decoder), AAC's 1024 of priming in an ADTS file; 0 where an edit list leaves the
  // priming out. A WMA decoder hands out nothing for the first block and the reader times the
  // rest from the next block's time stamp, while the decoder's picture delay puts the pictures
  // one frame late: the click is heard up to a block (2048 samples) after the flash.
  int coderDelay = 481;
  bool upToDelay = false;      // the click may come anywhere from the flash to coderDelay after it
  bool timeStamped = true;     // a multiplexed file; an elementary stream has no times
  bool statesDuration = false;  // the file states the video's duration (MP4, QuickTime, F4V)
};

constexpr int kClipFrames = 30, kFlashFrame = 12;

// What ffprobe reads in a file: its first video and audio streams and the time of every
// decoded picture and of the first decoded audio frame (a reader plays the samples from there).
// One ffprobe run: each one costs the best part of a second on a loaded machine.
struct ProbedFrames {
  std::map<std::string, std::string> video, audio;
  std::vector<double> videoTimes;
  double firstAudioTime = -1.0;
};

ProbedFrames ProbeFrames(const std::string& path) {
  const ProcessResult r = orx::test::RunProcess(
      {"ffprobe", "-v", "error", "-show_entries",
       "stream=codec_type,width,height,duration,sample_rate:frame=media_type,best_effort_timestamp_time", "-of",
       "compact", path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ProbedFrames probed;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::map<std::string, std::string> fields;
    std::istringstream items(line);
    std::string section, item;
    std::getline(items, section, '|');
    while (std::getline(items, item, '|')) {
      const size_t equals = item.find('=');
      if (equals != std::string::npos) fields[item.substr(0, equals)] = item.substr(equals + 1);
    }
    if (section == "frame" && fields["media_type"] == "video") {
      probed.videoTimes.push_back(std::atof(fields["best_effort_timestamp_time"].c_str()));
    } else if (section == "frame" && fields["media_type"] == "audio" && probed.firstAudioTime < 0.0) {
      probed.firstAudioTime = std::atof(fields["best_effort_timestamp_time"].c_str());
    } else if (section == "stream" && fields["codec_type"] == "video" && probed.video.empty()) {
      probed.video = fields;
    } else if (section == "stream" && fields["codec_type"] == "audio" && probed.audio.empty()) {
      probed.audio = fields;
    }
  }
  return probed;
}

// Exports the clip as the row says and checks, with ffprobe and ffmpeg: every picture is there
// and the white one is where it was given; the click is heard when it is seen, late by the
// coder's delay and no more, on the channel it was given on and not the other; the audio lasts
// the video.
void ExpectAFlashAndAClickTogether(const std::string& dir, const orx::test::ProcessOptions& options,
                                   const FlashAndClickRow& row) {
  SCOPED_TRACE(row.name);
  const std::string tag = std::to_string(row.rateNum) + "-" + std::to_string(row.wavRate) + "-" +
                          std::to_string(row.clickChannel);
  const std::string y4m = dir + "/flash-" + tag + ".y4m", wav = dir + "/click-" + tag + ".wav";
  orx::test::RawVideo clip;
  clip.width = 176;
  clip.height = 144;
  for (int i = 0; i < kClipFrames; ++i) {
    std::vector<uint8_t> frame(clip.FrameBytes(), 128);
    std::fill_n(frame.begin(), clip.width * clip.height, i == kFlashFrame ? 235 : 16);
    clip.frames.push_back(frame);
  }
  ASSERT_TRUE(orx::test::WriteY4mFile(y4m, clip, row.rateNum, row.rateDen));
  const int64_t wavFrames = int64_t{kClipFrames} * row.wavRate * row.rateDen / row.rateNum;
  std::vector<int16_t> samples(static_cast<size_t>(wavFrames) * 2, 0);
  const int64_t click = int64_t{kFlashFrame} * row.wavRate * row.rateDen / row.rateNum;
  for (int n = 0; n < row.wavRate / 100; ++n) {
    samples[2 * (click + n) + row.clickChannel] =
        static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * n / row.wavRate));
  }
  WriteWav(wav, static_cast<uint32_t>(row.wavRate), samples);

  const std::string path = dir + "/" + row.output;
  std::vector<std::string> args = {orx::test::ProgramDir() + "/orx-export", "export", "--no-progress",
                                   "--output", path, "--input", y4m, "--audio", wav};
  args.insert(args.end(), row.edits.begin(), row.edits.end());
  const ProcessResult r = orx::test::RunProcess(args, options);
  ASSERT_EQ(r.exitCode, 0) << r.err;

  const std::string audioPath = row.sideFile != nullptr ? dir + "/" + row.sideFile : path;
  const ProbedFrames probed = ProbeFrames(path);
  const ProbedFrames probedAudio = row.sideFile != nullptr ? ProbeFrames(audioPath) : probed;
  ASSERT_FALSE(probed.video.empty());
  ASSERT_FALSE(probedAudio.audio.empty()) << "no audio in " << audioPath;
  ASSERT_EQ(probed.videoTimes.size(), static_cast<size_t>(kClipFrames));
  EXPECT_EQ(Number(probedAudio.audio, "sample_rate"), row.codedRate);
  const double frameSeconds = static_cast<double>(row.rateDen) / row.rateNum;
  if (row.statesDuration) {
    EXPECT_NEAR(Number(probed.video, "duration"), kClipFrames * frameSeconds, 0.001);
  }

  // ffmpeg's strict decode of the pictures' luma and of the audio at its own rate, in one run.
  const std::string luma = path + ".gray", pcm = path + ".s16";
  std::vector<std::string> decode;
  if (row.sideFile != nullptr) decode = {"-i", audioPath};
  decode.insert(decode.end(), {"-map", "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                               "gray", "-y", luma, "-map", row.sideFile != nullptr ? "1:a:0" : "0:a:0", "-f",
                               "s16le", "-ac", "2", "-ar", std::to_string(row.codedRate), "-y", pcm});
  const ProcessResult decoded = orx::test::DecodeStrictly(path, {}, decode);
  ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
  std::string pictures, sound;
  ASSERT_TRUE(orx::test::ReadFileBytes(luma, pictures));
  ASSERT_TRUE(orx::test::ReadFileBytes(pcm, sound));
  const size_t width = static_cast<size_t>(Number(probed.video, "width"));
  const size_t pictureBytes = width * static_cast<size_t>(Number(probed.video, "height"));
  ASSERT_GT(pictureBytes, 0u);
  ASSERT_EQ(pictures.size(), pictureBytes * kClipFrames);
  int brightest = -1;
  for (int i = 0, best = -1; i < kClipFrames; ++i) {
    const int centre = static_cast<uint8_t>(pictures[i * pictureBytes + pictureBytes / 2 + width / 2]);
    if (centre > best) best = centre, brightest = i;
  }
  EXPECT_EQ(brightest, kFlashFrame);
  // An elementary stream and its side file both start at 0, picture i showing at i frames.
  const double videoStart = row.timeStamped ? probed.videoTimes.front() : 0.0;
  const double flashSeen = row.timeStamped ? probed.videoTimes[kFlashFrame] : kFlashFrame * frameSeconds;

  std::vector<int16_t> audio(sound.size() / 2);
  std::memcpy(audio.data(), sound.data(), audio.size() * 2);
  const size_t audioFrames = audio.size() / 2;
  const int heardOn = row.clickChannel, otherSide = 1 - row.clickChannel;
  size_t heard = 0;
  while (heard < audioFrames && std::abs(audio[2 * heard + heardOn]) < 8000) ++heard;
  ASSERT_LT(heard, audioFrames) << "no click on the channel it was given on";
  int other = 0;
  for (size_t n = heard; n < std::min(audioFrames, heard + row.codedRate / 50); ++n) {
    other = std::max(other, std::abs(static_cast<int>(audio[2 * n + otherSide])));
  }
  EXPECT_LT(other, 1000) << "the click is heard on the other channel";
  const double audioStart = probedAudio.firstAudioTime;
  const double offset = audioStart + static_cast<double>(heard) / row.codedRate - flashSeen;
  const double delay = static_cast<double>(row.coderDelay) / row.codedRate;
  // Within a millisecond and a half: the click's first loud sample, the files' time stamps.
  if (row.upToDelay) {
    EXPECT_GE(offset, -0.0015);
    EXPECT_LE(offset, delay + 0.0015);
  } else {
    EXPECT_NEAR(offset, delay, 0.0015);
  }
  EXPECT_GE(audioStart + static_cast<double>(audioFrames) / row.codedRate,
            videoStart + kClipFrames * frameSeconds - 0.0005)
      << "the audio ends before the video";
}

// The flash and the click in the MPEG-2 program stream and the H.264 MP4 and QuickTime files: the
// click is heard Layer II's 481 samples after the flash is seen (about 10 ms) and with AAC when
// it is seen (the files' edit lists leave out the priming frame), and the right channel stays
// silent.
TEST_F(ExportTiming, AFlashAndAClickStayTogether) {
  const FlashAndClickRow rows[] = {
      {.name = "MPEG-2 program stream",
       .edits = {"--type", "MPG2", "--set", "ADBEVideoFPS=48000000", "--set", "ORXMultiplexerContainer=1"},
       .output = "sync.mpg"},
      {.name = "H.264 MP4",
       .edits = {"--type", "H264", "--set", "ADBEVideoFPS=48000000", "--set", "ORXMultiplexerContainer=2"},
       .output = "sync.mp4", .coderDelay = 0, .statesDuration = true},
      {.name = "H.264 QuickTime",
       .edits = {"--type", "H264", "--set", "ADBEVideoFPS=48000000", "--set", "ORXMultiplexerContainer=3"},
       .output = "sync.mov", .coderDelay = 0, .statesDuration = true},
  };
  for (const FlashAndClickRow& row : rows) ExpectAFlashAndAClickTogether(dir_, options_, row);
}

// The same through every file type the exporters write: elementary video with its audio side
// file (which starts with the video), the Blu-ray types' elementary streams, F4V, and the
// MPEG-4 Part 2 and ASF (VC-1 with WMA) choices a host holding an old preset hands over; at 25,
// 29.97 and 23.976 frames per second and at 48, 44.1 and 22.05 kHz, a WAV at 44.1 kHz exported at
// 48, and clicks on either channel. Release only: a table of encodes, two of them at SD size.
TEST_F(ExportTiming, EveryFileTypeKeepsAFlashAndAClickTogether) {
  ORX_RELEASE_ONLY();
  const std::string ntsc = "ADBEVideoFPS=40040000", film = "ADBEVideoFPS=50050000", pal = "ADBEVideoFPS=48000000";
  const FlashAndClickRow rows[] = {
      {.name = "MPEG-2 program stream at 29.97",
       .edits = {"--type", "MPG2", "--set", ntsc}, .output = "ps.mpg", .rateNum = 30000, .rateDen = 1001,
       .clickChannel = 1},
      {.name = "MPEG-2 elementary and its .mpa at 23.976, 44.1 kHz",
       .edits = {"--type", "MPG2", "--set", film, "--set", "ORXMultiplexerContainer=0", "--set",
                 "ADBEAudioRatePerSecond=44100"},
       .output = "es.m2v", .sideFile = "es.mpa", .rateNum = 24000, .rateDen = 1001, .wavRate = 44100,
       .codedRate = 44100, .timeStamped = false},
      {.name = "MPEG-2 elementary and its .mp3, a 44.1 kHz WAV at 48 kHz",
       .edits = {"--type", "MPG2", "--set", pal, "--set", "ORXMultiplexerContainer=0", "--set",
                 "ADBEAudioCodec=2", "--set", "ADBEAudioRatePerSecond=48000"},
       .output = "l3.m2v", .sideFile = "l3.mp3", .wavRate = 44100, .clickChannel = 1, .coderDelay = 1057,
       .timeStamped = false},
      {.name = "Blu-ray MPEG-2 Encore-compatible and its .mpa, PAL",
       .edits = {"--type", "MP2B", "--set", "ORXTVStandard=1", "--set", "ORXMultiplexerContainer=7"},
       .output = "bdm2.m2v", .sideFile = "bdm2.mpa", .timeStamped = false},
      {.name = "H.264 MP4 at 23.976, 44.1 kHz",
       .edits = {"--type", "H264", "--set", film, "--set", "ADBEAudioRatePerSecond=44100"}, .output = "h.mp4",
       .rateNum = 24000, .rateDen = 1001, .wavRate = 44100, .codedRate = 44100, .clickChannel = 1,
       .coderDelay = 0, .statesDuration = true},
      {.name = "H.264 QuickTime at 29.97",
       .edits = {"--type", "H264", "--set", ntsc, "--set", "ORXMultiplexerContainer=3"}, .output = "h.mov",
       .rateNum = 30000, .rateDen = 1001, .coderDelay = 0, .statesDuration = true},
      {.name = "H.264 elementary and its .aac at 29.97, 44.1 kHz",
       .edits = {"--type", "H264", "--set", ntsc, "--set", "ORXMultiplexerContainer=0", "--set",
                 "ADBEAudioRatePerSecond=44100"},
       .output = "h.264", .sideFile = "h.aac", .rateNum = 30000, .rateDen = 1001, .wavRate = 44100,
       .codedRate = 44100, .coderDelay = 1024, .timeStamped = false},
      {.name = "Blu-ray H.264 elementary and its .mpa, PAL",
       .edits = {"--type", "264B", "--set", "ORXTVStandard=1"}, .output = "bd.264", .sideFile = "bd.mpa",
       .clickChannel = 1, .timeStamped = false},
      {.name = "F4V at 29.97, 44.1 kHz",
       .edits = {"--unregistered-type", "F4V_", "--set", ntsc, "--set", "ADBEAudioRatePerSecond=44100"},
       .output = "f.f4v", .rateNum = 30000, .rateDen = 1001, .wavRate = 44100, .codedRate = 44100,
       .coderDelay = 0, .statesDuration = true},
      {.name = "F4V elementary and its .aac, 22.05 kHz",
       .edits = {"--unregistered-type", "F4V_", "--set", pal, "--set", "ORXMultiplexerContainer=0", "--set",
                 "ADBEAudioRatePerSecond=22050"},
       .output = "f.264", .sideFile = "f.aac", .codedRate = 22050, .coderDelay = 1024, .timeStamped = false},
      {.name = "MPEG-4 Part 2 elementary and its .mpa at 29.97",
       .edits = {"--type", "MPG2", "--set", ntsc, "--unlisted", "--set", "ORXVideoCodec=1", "--set",
                 "ORXMultiplexerContainer=0"},
       .output = "p2.m4v", .sideFile = "p2.mpa", .rateNum = 30000, .rateDen = 1001, .clickChannel = 1,
       .timeStamped = false},
      {.name = "ASF, VC-1 and WMA at 23.976, 44.1 kHz",
       .edits = {"--type", "MPG2", "--set", film, "--set", "ADBEAudioRatePerSecond=44100", "--unlisted", "--set",
                 "ORXVideoCodec=5", "--set", "ORXMultiplexerContainer=4", "--set", "ADBEAudioCodec=3"},
       .output = "w.asf", .rateNum = 24000, .rateDen = 1001, .wavRate = 44100, .codedRate = 44100,
       .coderDelay = 2048, .upToDelay = true},
  };
  for (const FlashAndClickRow& row : rows) ExpectAFlashAndAClickTogether(dir_, options_, row);
}

}  // namespace
}  // namespace orx::plugin::test
