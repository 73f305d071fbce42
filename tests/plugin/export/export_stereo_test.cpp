// What a listener gets of a stereo WAV through each exporter's audio: orx-export exports a
// source of three stretches (left and right different, left alone with the right silent, right
// the inverse of left), ffmpeg decodes the audio, and each stretch must come back with its
// channels in place, the silent channel silent, the inverse still inverse, every channel at its
// level, the mono exports hearing the average, and the audio as long as the video.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/plugin/export/export_readback.h"
#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {

// Noise below about 2 kHz (two one-pole low-pass stages) at -18 dBFS rms: every codec at
// every rate of the table keeps it whole, so what is judged is where it goes.
std::vector<double> LowNoise(size_t frames, int rate, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const double k = 1.0 - std::exp(-2.0 * M_PI * 2000.0 / rate);
  std::vector<double> out(frames);
  double first = 0, second = 0, energy = 0;
  for (double& v : out) {
    first += k * (uniform(random) - first);
    second += k * (first - second);
    v = second;
    energy += v * v;
  }
  for (double& v : out) v *= 0.125 / std::sqrt(energy / static_cast<double>(frames));
  return out;
}

// Interleaved stereo: (a, b), (a, silence), (a, -a), `stretch` frames each.
std::vector<int16_t> ImageSource(int rate, size_t stretch) {
  const std::vector<double> a = LowNoise(3 * stretch, rate, 11), b = LowNoise(3 * stretch, rate, 29);
  std::vector<int16_t> samples(6 * stretch);
  for (size_t n = 0; n < 3 * stretch; ++n) {
    const double right = n < stretch ? b[n] : n < 2 * stretch ? 0.0 : -a[n];
    samples[2 * n] = static_cast<int16_t>(std::lround(a[n] * 32767.0));
    samples[2 * n + 1] = static_cast<int16_t>(std::lround(right * 32767.0));
  }
  return samples;
}

// The export's audio at its own rate and channel count, decoded by ffmpeg -xerror.
std::vector<int16_t> DecodeNative(const std::string& path, int channels) {
  orx::test::ProcessResult r = orx::test::RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path,
                                                      "-vn", "-f", "s16le", "-ac", std::to_string(channels), "-"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<int16_t> samples(r.out.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), r.out.data(), samples.size() * 2);
  return samples;
}

// The coder's delay, 0..maxLag frames, by the largest cross-correlation of the first output
// channel with what it should hold over the first stretch.
int LagOf(const std::vector<double>& expected, const std::vector<int16_t>& decoded, int channels, size_t stretch,
          int maxLag) {
  int best = 0;
  double bestValue = -1e300;
  for (int d = 0; d <= maxLag; ++d) {
    double sum = 0;
    for (size_t n = 0; n < stretch; ++n) {
      const size_t at = (n + static_cast<size_t>(d)) * static_cast<size_t>(channels);
      if (at < decoded.size()) sum += expected[n * static_cast<size_t>(channels)] * decoded[at];
    }
    if (sum > bestValue) bestValue = sum, best = d;
  }
  return best;
}

double Db(double ratio) { return 10.0 * std::log10(ratio); }

struct StereoRoad {
  const char* name;
  const char* type;
  std::vector<std::string> sets;
  const char* output;
  const char* audio;  // the file holding the audio: the side file or the output itself
  int rate;
  int channels;
  size_t frameSamples;  // one coder frame
};

TEST(ExportStereo, EveryExporterKeepsTheStereoImageAndLevel) {
  ORX_RELEASE_ONLY();
  const std::string dir = orx::test::MakeTempDir("export_stereo");
  orx::test::ProcessOptions options = AllExportersProcessOptions(dir);
  const StereoRoad roads[] = {
      {"Layer II 48 kHz", "MPG2", {"ORXMultiplexerContainer=0"}, "l2.m2v", "l2.mpa", 48000, 2, 1152},
      {"Layer II 44.1 kHz in a program stream", "MPG2", {"ADBEAudioRatePerSecond=44100", "ORXAudioBitRate=96000"},
       "l2.mpg", "l2.mpg", 44100, 2, 1152},
      {"Layer II 32 kHz mono", "MPG2",
       {"ORXMultiplexerContainer=0", "ADBEAudioRatePerSecond=32000", "ADBEAudioNumChannels=1"}, "l2m.m2v", "l2m.mpa",
       32000, 1, 1152},
      {"Layer III 48 kHz", "MPG2", {"ORXMultiplexerContainer=0", "ADBEAudioCodec=2"}, "l3.m2v", "l3.mp3", 48000, 2,
       1152},
      {"Layer III 32 kHz", "MPG2",
       {"ORXMultiplexerContainer=0", "ADBEAudioCodec=2", "ADBEAudioRatePerSecond=32000", "ORXAudioBitRate=96000"},
       "l332.m2v", "l332.mp3", 32000, 2, 1152},
      {"Layer III 44.1 kHz mono", "MPG2",
       {"ORXMultiplexerContainer=0", "ADBEAudioCodec=2", "ADBEAudioRatePerSecond=44100", "ADBEAudioNumChannels=1"},
       "l3m.m2v", "l3m.mp3", 44100, 1, 1152},
      {"AAC 44.1 kHz in MP4", "H264", {"ADBEAudioRatePerSecond=44100"}, "aac.mp4", "aac.mp4", 44100, 2, 1024},
      {"AAC 32 kHz in QuickTime", "H264", {"ORXMultiplexerContainer=3", "ADBEAudioRatePerSecond=32000"}, "aac.mov",
       "aac.mov", 32000, 2, 1024},
      {"AAC 48 kHz ADTS", "H264", {"ORXMultiplexerContainer=0", "ORXAudioBitRate=96000"}, "aac.264", "aac.aac", 48000,
       2, 1024},
      {"AAC 48 kHz mono", "H264", {"ADBEAudioNumChannels=1"}, "aacm.mp4", "aacm.mp4", 48000, 1, 1024},
      {"Layer II of the Blu-ray H.264 type", "264B", {}, "bd.264", "bd.mpa", 48000, 2, 1152},
  };
  const int videoFrames = 48;  // 1.6 s at 29.97
  for (const StereoRoad& road : roads) {
    SCOPED_TRACE(road.name);
    const size_t stretch = static_cast<size_t>(road.rate) / 2;
    const std::vector<int16_t> source = ImageSource(road.rate, stretch);
    WriteWav(dir + "/image.wav", static_cast<uint32_t>(road.rate), source);
    std::vector<std::string> args = {orx::test::ProgramDir() + "/orx-export", "export", "--type", road.type,
                                     "--pattern", "352x240@29.97", "--frames", std::to_string(videoFrames),
                                     "--audio", "image.wav", "--no-progress", "--output", dir + "/" + road.output};
    for (const std::string& set : road.sets) args.insert(args.end(), {"--set", set});
    orx::test::ProcessResult r = orx::test::RunProcess(args, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const int channels = road.channels;
    const std::vector<int16_t> decoded = DecodeNative(dir + "/" + road.audio, channels);
    // What each output channel should hold: the source's own channels, or their average.
    std::vector<double> expected(3 * stretch * static_cast<size_t>(channels));
    for (size_t n = 0; n < 3 * stretch; ++n) {
      if (channels == 2) {
        expected[2 * n] = source[2 * n];
        expected[2 * n + 1] = source[2 * n + 1];
      } else {
        expected[n] = (source[2 * n] + source[2 * n + 1]) / 2.0;
      }
    }
    const int lag = LagOf(expected, decoded, channels, stretch, 3000);
    // As long as the video, to within a coder frame.
    const double videoSamples = videoFrames * kNtscFrameSeconds * road.rate;
    const double decodedFrames = static_cast<double>(decoded.size() / static_cast<size_t>(channels)) - lag;
    EXPECT_NEAR(decodedFrames, videoSamples, static_cast<double>(road.frameSamples)) << "lag " << lag;
    // Each stretch, away from its borders, where a coder frame carries the neighbour's sound.
    const size_t margin = 3 * road.frameSamples;
    for (size_t part = 0; part < 3; ++part) {
      SCOPED_TRACE(part == 0 ? "left and right apart" : part == 1 ? "left alone" : "right the inverse of left");
      double in[2] = {0, 0}, out[2] = {0, 0}, inOut[2][2] = {{0, 0}, {0, 0}}, outLr = 0, sourceLeft = 0;
      for (size_t n = part * stretch + margin; n < (part + 1) * stretch - margin; ++n) {
        const size_t at = n + static_cast<size_t>(lag);
        if (at * static_cast<size_t>(channels) + static_cast<size_t>(channels) > decoded.size()) break;
        sourceLeft += static_cast<double>(source[2 * n]) * source[2 * n];
        for (int c = 0; c < channels; ++c) {
          const double e = expected[n * static_cast<size_t>(channels) + static_cast<size_t>(c)];
          const double o = decoded[at * static_cast<size_t>(channels) + static_cast<size_t>(c)];
          in[c] += e * e;
          out[c] += o * o;
          for (int i = 0; i < channels; ++i) {
            inOut[i][c] += expected[n * static_cast<size_t>(channels) + static_cast<size_t>(i)] * o;
          }
        }
        if (channels == 2) outLr += static_cast<double>(decoded[2 * at]) * decoded[2 * at + 1];
      }
      ASSERT_GT(sourceLeft, 0.0);
      for (int c = 0; c < channels; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        if (in[c] < sourceLeft * 1e-6) {
          // A channel that should be silent (the right beside the left alone, the mono average
          // of a channel and its inverse) stays 40 dB below the source.
          EXPECT_LT(Db(out[c] / sourceLeft), -40.0);
          continue;
        }
        EXPECT_GT(inOut[c][c] / std::sqrt(in[c] * out[c]), 0.9);
        EXPECT_NEAR(Db(out[c] / in[c]), 0.0, 1.0);
        const int other = 1 - c;
        if (channels == 2 && part == 0) {
          // Not the other channel's sound: no swap.
          EXPECT_LT(std::abs(inOut[other][c] / std::sqrt(in[other] * out[c])), 0.1);
        }
      }
      if (channels == 2 && part == 2) {
        EXPECT_LT(outLr / std::sqrt(out[0] * out[1]), -0.95);
      }
    }
  }
}

// The uncompressed road: a program stream with PCM audio (the unlisted codec choice 0) gives
// back every sample of a 16-bit WAV as it was, full scale and the smallest steps included, and
// silence after the source's end (the conversion from the host's floats once moved every
// non-zero sample one step toward zero).
TEST(ExportStereo, APcmExportGivesBackEverySampleOfASixteenBitWav) {
  ORX_RELEASE_ONLY();
  const std::string dir = orx::test::MakeTempDir("export_pcm");
  std::mt19937 random(7);
  std::uniform_int_distribution<int> any(-32768, 32767);
  std::vector<int16_t> source(2 * 48000);
  for (int16_t& v : source) v = static_cast<int16_t>(any(random));
  const int16_t edges[] = {-32768, 32767, -1, 1, 0, 2, -2, 100, -32767, 32766};
  std::copy(std::begin(edges), std::end(edges), source.begin());
  WriteWav(dir + "/random.wav", 48000, source);
  orx::test::ProcessResult r = orx::test::RunProcess(
      {orx::test::ProgramDir() + "/orx-export", "export", "--type", "MPG2", "--pattern", "352x240@29.97", "--frames",
       "30", "--audio", "random.wav", "--unlisted", "--set", "ADBEAudioCodec=0", "--no-progress", "--output",
       dir + "/pcm.mpg"},
      AllExportersProcessOptions(dir));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<int16_t> decoded = DecodeNative(dir + "/pcm.mpg", 2);
  ASSERT_GE(decoded.size(), source.size());
  size_t wrong = 0;
  for (size_t i = 0; i < source.size(); ++i) wrong += decoded[i] != source[i];
  EXPECT_EQ(wrong, 0u) << "first samples " << decoded[0] << " " << decoded[1] << " " << decoded[2] << " "
                       << decoded[3];
  for (size_t i = source.size(); i < decoded.size(); ++i) ASSERT_EQ(decoded[i], 0) << i;
}

}  // namespace
}  // namespace orx::plugin::test
