// What a listener hears of each exporter's audio, decoded by ffmpeg: every speaker of a source
// of up to six channels (each with a tone of its own) comes out on the side its name says, a
// burst at the very start and one at one second are heard at their times (late by the coder's
// delay where the file cannot state it), and a burst that ends the source is heard to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {

constexpr double kClipSeconds = 2.0;  // 50 pattern frames at 25 frames/s
constexpr double kBurstSeconds = 0.010;
constexpr double kBurstLevel = 16000;  // every channel of a burst, in phase
constexpr double kToneLevel = 8000;    // each channel's own tone
constexpr double kToneFrom = 0.15, kToneTo = 0.85;
constexpr double kLoud = 10000;  // above any tone mix (each output's weights sum to 1), below a burst

// The source's channels: their tones' frequencies in file order, and the speakers they feed.
enum class Layout { kStereo, kLeftOnly, kSurroundByMask, kSurroundByCount };
constexpr double kToneHz[6] = {500, 1000, 1500, 2500, 3500, 4500};

int SourceChannels(Layout layout) {
  return layout == Layout::kStereo || layout == Layout::kLeftOnly ? 2 : 6;
}

// Writes the source: channel tones between kToneFrom and kToneTo, bursts (1 kHz, 10 ms) at 0, at
// 1 s and at the end. The left-only source leaves its right channel silent throughout. The
// surround sources are 5.1, named by an extensible format's channel mask (front left, right,
// centre, low frequency, side left and right) or, in a plain format, by their count alone.
void WriteSource(const std::string& path, Layout layout, int rate) {
  const int channels = SourceChannels(layout);
  const size_t frames = static_cast<size_t>(std::lround(kClipSeconds * rate));
  const size_t burst = static_cast<size_t>(std::lround(kBurstSeconds * rate));
  std::vector<int16_t> samples(frames * static_cast<size_t>(channels), 0);
  for (size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    const bool inBurst = n < burst || (n >= static_cast<size_t>(rate) && n < static_cast<size_t>(rate) + burst) ||
                         n >= frames - burst;
    for (int c = 0; c < channels; ++c) {
      if (layout == Layout::kLeftOnly && c == 1) continue;
      double v = 0;
      if (inBurst) v = kBurstLevel * std::sin(2 * M_PI * 1000.0 * t);
      if (t >= kToneFrom && t < kToneTo) v = kToneLevel * std::sin(2 * M_PI * kToneHz[c] * t);
      samples[n * static_cast<size_t>(channels) + static_cast<size_t>(c)] = static_cast<int16_t>(std::lround(v));
    }
  }
  std::string fmt;
  auto put = [](std::string& to, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  const bool extensible = layout == Layout::kSurroundByMask;
  put(fmt, extensible ? 0xFFFE : 1, 2);
  put(fmt, static_cast<uint32_t>(channels), 2);
  put(fmt, static_cast<uint32_t>(rate), 4);
  put(fmt, static_cast<uint32_t>(rate * channels * 2), 4);
  put(fmt, static_cast<uint32_t>(channels * 2), 2);
  put(fmt, 16, 2);
  if (extensible) {
    put(fmt, 22, 2);
    put(fmt, 16, 2);
    put(fmt, 0x1 | 0x2 | 0x4 | 0x8 | 0x200 | 0x400, 4);
    const uint8_t pcmFormat[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    fmt.append(reinterpret_cast<const char*>(pcmFormat), sizeof pcmFormat);
  }
  std::string body = "WAVEfmt ";
  put(body, static_cast<uint32_t>(fmt.size()), 4);
  body += fmt + "data";
  put(body, static_cast<uint32_t>(samples.size() * 2), 4);
  body.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  std::string file = "RIFF";
  put(file, static_cast<uint32_t>(body.size()), 4);
  std::ofstream(path, std::ios::binary) << file << body;
}

// The weight of each source channel in each output channel: a stereo export folds the left
// speakers to the left, the right ones to the right and the centre to both at -3 dB, leaves the
// low-frequency channel out and scales each side to sum to 1; a mono export hears the average.
std::vector<std::vector<double>> ExpectedWeights(Layout layout, int outputs) {
  const int channels = SourceChannels(layout);
  if (outputs == 1) return {std::vector<double>(static_cast<size_t>(channels), 1.0 / channels)};
  if (channels == 2) return {{1, 0}, {0, 1}};
  const double c = std::sqrt(0.5), sum = 2 + c;
  return {{1 / sum, 0, c / sum, 0, 1 / sum, 0}, {0, 1 / sum, c / sum, 0, 0, 1 / sum}};
}

// The amplitude of `hz` in channel c of interleaved samples over [from, to) frames.
double ToneAmplitude(const std::vector<int16_t>& pcm, int channels, int c, double hz, int rate, size_t from,
                     size_t to) {
  double re = 0, im = 0;
  for (size_t n = from; n < to; ++n) {
    const double w = 2 * M_PI * hz * static_cast<double>(n) / rate;
    const double x = pcm[n * static_cast<size_t>(channels) + static_cast<size_t>(c)];
    re += x * std::cos(w);
    im += x * std::sin(w);
  }
  return 2 * std::hypot(re, im) / static_cast<double>(to - from);
}

// ffprobe's times of the first decoded video and audio frames (-1 when there is none).
void FirstFrameTimes(const std::string& path, double& video, double& audio) {
  const orx::test::ProcessResult r = orx::test::RunProcess(
      {"ffprobe", "-v", "error", "-show_entries", "frame=media_type,best_effort_timestamp_time", "-of", "compact", path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  video = audio = -1;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("best_effort_timestamp_time=");
    if (at == std::string::npos) continue;
    const double time = std::atof(line.c_str() + at + 27);
    if (line.find("media_type=video") != std::string::npos && video < 0) video = time;
    if (line.find("media_type=audio") != std::string::npos && audio < 0) audio = time;
  }
}

struct ListenerRoad {
  const char* name;
  std::vector<std::string> edits;  // --type or --unregistered-type, then --set and --unlisted
  const char* output;
  const char* sideFile = nullptr;  // the audio side file of an elementary export
  Layout layout = Layout::kStereo;
  int rate = 48000;
  int channels = 2;  // the export's
  // Samples by which the decoded audio trails its source in the file's timeline: 0 where the
  // file states the coder's delay (an MP4 edit list), else the coder's own (Layer II's 481 also
  // in a program stream, Layer III's 1057, AAC's 1024 in an ADTS file). A WMA decoder hands out
  // nothing for a stream's first block and puts the rest a block (2048) late against the
  // file's times, as it does with ffmpeg's own WMA files; its burst at 0 is not heard. MPEG
  // audio in ASF trails by its coder's delay too: the payloads carry the input's times.
  int delay = 0;
  bool firstBlockLost = false;
  // Times count from the first picture's (a program stream's and an MP4's clock start there)
  // or from the file's zero (an ASF file's pictures come a frame late; a side file has no times).
  bool fromFirstPicture = true;
};

TEST(ExportListener, EverySpeakerAndEveryBurstIsHeardWhereItBelongs) {
  ORX_RELEASE_ONLY();
  const std::string dir = orx::test::MakeTempDir("export_listener");
  const orx::test::ProcessOptions options = AllExportersProcessOptions(dir);
  const std::string pal = "ADBEVideoFPS=48000000";
  const std::vector<std::string> asf = {"--type", "MPG2", "--set", pal, "--unlisted", "--set", "ORXVideoCodec=5",
                                        "--set", "ORXMultiplexerContainer=4", "--set", "ADBEAudioCodec=3"};
  auto with = [](std::vector<std::string> edits, std::initializer_list<std::string> more) {
    edits.insert(edits.end(), more);
    return edits;
  };
  const ListenerRoad roads[] = {
      {.name = "Layer II in a program stream, stereo",
       .edits = {"--type", "MPG2", "--set", pal}, .output = "l2.mpg", .delay = 481},
      {.name = "Layer II in a program stream, 5.1 by mask",
       .edits = {"--type", "MPG2", "--set", pal}, .output = "l2s.mpg", .layout = Layout::kSurroundByMask,
       .delay = 481},
      {.name = "Layer II mono in a program stream at 44.1 kHz, 5.1 by count",
       .edits = {"--type", "MPG2", "--set", pal, "--set", "ADBEAudioRatePerSecond=44100", "--set",
                 "ADBEAudioNumChannels=1"},
       .output = "l2m.mpg", .layout = Layout::kSurroundByCount, .rate = 44100, .channels = 1, .delay = 481},
      {.name = "PCM in a program stream, 5.1 by mask",
       .edits = {"--type", "MPG2", "--set", pal, "--unlisted", "--set", "ADBEAudioCodec=0"}, .output = "pcm.mpg",
       .layout = Layout::kSurroundByMask},
      {.name = "Layer II .mpa beside MPEG-2, 5.1 by count",
       .edits = {"--type", "MPG2", "--set", pal, "--set", "ORXMultiplexerContainer=0"}, .output = "es.m2v",
       .sideFile = "es.mpa", .layout = Layout::kSurroundByCount, .delay = 481, .fromFirstPicture = false},
      {.name = "Layer III .mp3 at 32 kHz, 5.1 by mask",
       .edits = {"--type", "MPG2", "--set", pal, "--set", "ORXMultiplexerContainer=0", "--set", "ADBEAudioCodec=2",
                 "--set", "ADBEAudioRatePerSecond=32000"},
       .output = "l3.m2v", .sideFile = "l3.mp3", .layout = Layout::kSurroundByMask, .rate = 32000, .delay = 1057,
       .fromFirstPicture = false},
      {.name = "Layer II .mpa of the Blu-ray H.264 type, left only",
       .edits = {"--type", "264B", "--set", "ORXTVStandard=1"}, .output = "bd.264", .sideFile = "bd.mpa",
       .layout = Layout::kLeftOnly, .delay = 481, .fromFirstPicture = false},
      {.name = "AAC in MP4 at 44.1 kHz, 5.1 by count",
       .edits = {"--type", "H264", "--set", pal, "--set", "ADBEAudioRatePerSecond=44100"}, .output = "aac.mp4",
       .layout = Layout::kSurroundByCount, .rate = 44100},
      {.name = "AAC in QuickTime, left only",
       .edits = {"--type", "H264", "--set", pal, "--set", "ORXMultiplexerContainer=3"}, .output = "aac.mov",
       .layout = Layout::kLeftOnly},
      {.name = "AAC mono in MP4, 5.1 by mask",
       .edits = {"--type", "H264", "--set", pal, "--set", "ADBEAudioNumChannels=1"}, .output = "aacm.mp4",
       .layout = Layout::kSurroundByMask, .channels = 1},
      {.name = "AAC .aac (ADTS) beside H.264, 5.1 by mask",
       .edits = {"--type", "H264", "--set", pal, "--set", "ORXMultiplexerContainer=0"}, .output = "aac.264",
       .sideFile = "aac.aac", .layout = Layout::kSurroundByMask, .delay = 1024, .fromFirstPicture = false},
      {.name = "AAC in F4V at 22.05 kHz, stereo",
       .edits = {"--unregistered-type", "F4V_", "--set", pal, "--set", "ADBEAudioRatePerSecond=22050"},
       .output = "f.f4v", .rate = 22050},
      {.name = "Layer II in ASF, 5.1 by mask",
       .edits = {"--type", "MPG2", "--set", pal, "--unlisted", "--set", "ORXVideoCodec=5", "--set",
                 "ORXMultiplexerContainer=4"},
       .output = "l2.asf", .layout = Layout::kSurroundByMask, .delay = 481, .fromFirstPicture = false},
      {.name = "Layer III in ASF at 44.1 kHz, left only",
       .edits = {"--type", "MPG2", "--set", pal, "--set", "ADBEAudioRatePerSecond=44100", "--unlisted", "--set",
                 "ORXVideoCodec=5", "--set", "ORXMultiplexerContainer=4", "--set", "ADBEAudioCodec=2"},
       .output = "l3.asf", .layout = Layout::kLeftOnly, .rate = 44100, .delay = 1057, .fromFirstPicture = false},
      {.name = "WMA in ASF, 5.1 by count", .edits = asf, .output = "w.asf", .layout = Layout::kSurroundByCount,
       .delay = 2048, .firstBlockLost = true, .fromFirstPicture = false},
      {.name = "WMA in ASF at 44.1 kHz, left only",
       .edits = with(asf, {"--set", "ADBEAudioRatePerSecond=44100"}), .output = "w44.asf",
       .layout = Layout::kLeftOnly, .rate = 44100, .delay = 2048, .firstBlockLost = true,
       .fromFirstPicture = false},
  };
  for (const ListenerRoad& road : roads) {
    SCOPED_TRACE(road.name);
    const std::string wav = dir + "/source-" + road.output + ".wav";
    WriteSource(wav, road.layout, road.rate);
    std::vector<std::string> args = {orx::test::ProgramDir() + "/orx-export", "export", "--no-progress", "--pattern",
                                     "352x240@25", "--frames", "50", "--audio", wav, "--output",
                                     dir + "/" + road.output};
    args.insert(args.end(), road.edits.begin(), road.edits.end());
    const orx::test::ProcessResult r = orx::test::RunProcess(args, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string audioPath = dir + "/" + (road.sideFile != nullptr ? road.sideFile : road.output);
    const orx::test::ProcessResult d = orx::test::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i",
                                                              audioPath, "-vn", "-f", "s16le", "-ac",
                                                              std::to_string(road.channels), "-"});
    ASSERT_EQ(d.exitCode, 0) << d.err;
    std::vector<int16_t> pcm(d.out.size() / 2);
    std::memcpy(pcm.data(), d.out.data(), pcm.size() * 2);
    const size_t frames = pcm.size() / static_cast<size_t>(road.channels);

    // Where source time 0 lies among the decoded frames (negative when the decoder's first
    // frame comes after it).
    double zeroSeconds = 0;
    if (road.sideFile == nullptr) {
      double firstVideo = -1, firstAudio = -1;
      FirstFrameTimes(audioPath, firstVideo, firstAudio);
      ASSERT_GE(firstAudio, 0.0);
      zeroSeconds = (road.fromFirstPicture ? firstVideo : 0.0) - firstAudio;
    }
    const double delaySeconds = zeroSeconds + static_cast<double>(road.delay) / road.rate;
    auto frameAt = [&](double sourceSeconds) { return std::lround((sourceSeconds + delaySeconds) * road.rate); };

    // Each speaker's tone on its side, at its level, and nowhere else.
    const std::vector<std::vector<double>> weights = ExpectedWeights(road.layout, road.channels);
    const long from = frameAt(0.3), to = frameAt(0.7);
    ASSERT_GE(from, 0);
    ASSERT_LE(static_cast<size_t>(to), frames);
    for (int out = 0; out < road.channels; ++out) {
      for (int c = 0; c < SourceChannels(road.layout); ++c) {
        SCOPED_TRACE(testing::Message() << "output channel " << out << ", source channel " << c << " ("
                                        << kToneHz[c] << " Hz)");
        const double heard = ToneAmplitude(pcm, road.channels, out, kToneHz[c], road.rate, static_cast<size_t>(from),
                                           static_cast<size_t>(to));
        const bool sounding = !(road.layout == Layout::kLeftOnly && c == 1);
        const double expected = sounding ? kToneLevel * weights[static_cast<size_t>(out)][static_cast<size_t>(c)] : 0;
        if (expected == 0) {
          EXPECT_LT(heard, kToneLevel * 0.01);
        } else {
          EXPECT_NEAR(20 * std::log10(heard / expected), 0.0, 1.0) << heard << " for " << expected;
        }
      }
    }

    // The bursts: the first loud sample within a few milliseconds of where each should start,
    // and the last one's final milliseconds still there.
    auto firstLoud = [&](long begin, long end) -> long {
      for (long n = std::max(begin, 0L); n < std::min<long>(end, static_cast<long>(frames)); ++n) {
        for (int c = 0; c < road.channels; ++c) {
          if (std::abs(pcm[static_cast<size_t>(n) * static_cast<size_t>(road.channels) + static_cast<size_t>(c)]) >
              kLoud)
            return n;
        }
      }
      return -1;
    };
    const long slack = std::lround(0.0015 * road.rate);
    for (double at : {0.0, 1.0}) {
      SCOPED_TRACE(testing::Message() << "burst at " << at << " s");
      if (at == 0.0 && road.firstBlockLost) continue;
      const long expected = frameAt(at);
      ASSERT_GE(expected, 0) << "the decoded audio starts after the source's first sample";
      const long found = firstLoud(expected - 40 * slack, expected + 40 * slack);
      EXPECT_LE(std::abs(found - expected), slack) << "heard at frame " << found << ", expected at " << expected;
    }
    const long endBurst = frameAt(kClipSeconds - 0.003);
    EXPECT_NE(firstLoud(endBurst, frameAt(kClipSeconds)), -1) << "the source's last milliseconds are not heard";
    // The left-only source's right side stays silent, bursts and all.
    if (road.layout == Layout::kLeftOnly && road.channels == 2) {
      int loudest = 0;
      for (size_t n = 0; n < frames; ++n) loudest = std::max(loudest, std::abs(static_cast<int>(pcm[2 * n + 1])));
      EXPECT_LT(loudest, 200);
    }
  }
}

}  // namespace
}  // namespace orx::plugin::test
