// What each codec gives back of the sound put in, judged by ffmpeg's decoders, at every rate
// and bit rate the component codes beyond the exporters' choices. The stereo image: a source of
// three stretches (left and right different, left alone with the right silent, right the
// inverse of left) must come back with its channels in place, the silent one silent, the
// inverse still inverse, and each channel at its level. The extremes: a full-scale square wave
// and a 0 dBFS sine come back without wrapping around, a DC offset neither lost nor grown,
// silence silent and a tone at -80 dBFS at its level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "media/media_codes.h"
#include "tests/aenc/aenc_driver.h"
#include "tests/aenc/audio_oracle.h"
#include "tests/aenc/wma_test_support.h"
#include "tests/support/test_paths.h"

namespace orx::test {
namespace {

enum Stretch { kApart = 0, kLeftAlone = 1, kInverse = 2 };

// Noise below about 2 kHz (two one-pole low-pass stages), so that every codec at every rate
// and bit rate of the table keeps all of it: what is judged is where it goes, not its bandwidth.
std::vector<double> LowNoise(size_t frames, int rate, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const double k = 1.0 - std::exp(-2.0 * M_PI * 2000.0 / rate);
  std::vector<double> out(frames);
  double first = 0, second = 0;
  for (double& v : out) {
    first += k * (uniform(random) - first);
    second += k * (first - second);
    v = second;
  }
  double energy = 0;
  for (double v : out) energy += v * v;
  const double scale = 0.125 / std::sqrt(energy / static_cast<double>(frames));  // -18 dBFS rms
  for (double& v : out) v *= scale;
  return out;
}

// Three stretches of `stretch` frames each: (a, b), (a, silence), (a, -a).
Pcm ImageSource(int rate, size_t stretch) {
  const std::vector<double> a = LowNoise(3 * stretch, rate, 11), b = LowNoise(3 * stretch, rate, 29);
  Pcm pcm;
  pcm.rate = rate;
  pcm.channels = 2;
  pcm.samples.resize(6 * stretch);
  for (size_t n = 0; n < 3 * stretch; ++n) {
    const double left = a[n];
    const double right = n < stretch ? b[n] : n < 2 * stretch ? 0.0 : -a[n];
    pcm.samples[2 * n] = static_cast<int16_t>(std::lround(left * 32767.0));
    pcm.samples[2 * n + 1] = static_cast<int16_t>(std::lround(right * 32767.0));
  }
  return pcm;
}

// The lag d (decoded frame n + d holds source frame n), -maxLag..maxLag, by the largest
// cross-correlation of the left channels over the first stretch.
int LagOf(const Pcm& source, const Pcm& decoded, size_t stretch, int maxLag) {
  size_t size = 1;
  while (size < 2 * (stretch + static_cast<size_t>(maxLag))) size <<= 1;
  std::vector<std::complex<double>> x(size), y(size);
  for (size_t n = 0; n < stretch; ++n) x[n] = source.samples[2 * n];
  for (size_t n = 0; n < stretch + static_cast<size_t>(maxLag) && n < decoded.Frames(); ++n) y[n] = decoded.samples[2 * n];
  Fft(x, false);
  Fft(y, false);
  for (size_t i = 0; i < size; ++i) x[i] = std::conj(x[i]) * y[i];
  Fft(x, true);
  int best = 0;
  double bestValue = -1e300;
  for (int d = -maxLag; d <= maxLag; ++d) {
    const double v = x[(static_cast<size_t>(d) + size) % size].real();
    if (v > bestValue) bestValue = v, best = d;
  }
  return best;
}

struct ChannelSums {
  double in[2] = {0, 0}, out[2] = {0, 0}, inOut[2][2] = {{0, 0}, {0, 0}}, outLR = 0;
};

// Sums over the middle of a stretch (a coder frame or two at each border may carry the
// neighbouring stretch's sound).
ChannelSums SumsOver(const Pcm& source, const Pcm& decoded, int lag, size_t first, size_t last) {
  ChannelSums s;
  for (size_t n = first; n < last; ++n) {
    const long at = static_cast<long>(n) + lag;
    if (at < 0 || static_cast<size_t>(at) >= decoded.Frames()) continue;
    double in[2], out[2];
    for (int c = 0; c < 2; ++c) {
      in[c] = source.samples[2 * n + c];
      out[c] = decoded.samples[2 * static_cast<size_t>(at) + c];
      s.in[c] += in[c] * in[c];
      s.out[c] += out[c] * out[c];
    }
    for (int i = 0; i < 2; ++i)
      for (int o = 0; o < 2; ++o) s.inOut[i][o] += in[i] * out[o];
    s.outLR += out[0] * out[1];
  }
  return s;
}

double Correlation(double product, double a, double b) { return a > 0 && b > 0 ? product / std::sqrt(a * b) : 0.0; }
double Db(double ratio) { return 10.0 * std::log10(ratio); }

struct ImageRow {
  const char* name;
  uint32_t subtype;
  int rate;
  uint32_t bitrate;
};

// Codes the source through one component instance and decodes it with ffmpeg (a WMA-style
// stream inside a WAV file of its format tag).
Pcm CodeAndDecode(AencLibrary& library, const Pcm& source, const ImageRow& row, const std::string& dir) {
  StreamRequest request;
  request.rate = row.rate;
  request.subtype = row.subtype;
  request.bitrate = row.bitrate;
  request.adts = row.subtype == QVA_MSUBTYPE_AAC ? 1 : 0;
  std::vector<uint8_t> stream = EncodeThroughComponent(library, source, request);
  EXPECT_FALSE(stream.empty());
  std::string path = dir + "/coded";
  if (row.subtype == QVA_MSUBTYPE_WMA) {
    stream = WmaWavFile(stream, row.rate, 2, static_cast<int>(row.bitrate));
    path += ".wav";
  } else {
    path += row.subtype == QVA_MSUBTYPE_AAC ? ".aac" : row.subtype == QVA_MSUBTYPE_MPA3 ? ".mp3" : ".mp2";
  }
  Pcm decoded;
  std::string log;
  EXPECT_TRUE(WriteBytes(path, stream));
  EXPECT_TRUE(DecodeAudio(path, decoded, &log)) << log;
  EXPECT_EQ(decoded.channels, 2);
  EXPECT_EQ(decoded.rate, row.rate);
  return decoded;
}

// Every codec at rates and bit rates beyond the exporters' choices.
const ImageRow kRows[] = {
    {"Layer II 48 kHz 192k", QVA_MSUBTYPE_MPA2, 48000, 192000},
    {"Layer II 44.1 kHz 128k", QVA_MSUBTYPE_MPA2, 44100, 128000},
    {"Layer II 32 kHz 64k", QVA_MSUBTYPE_MPA2, 32000, 64000},
    {"Layer II 24 kHz 64k", QVA_MSUBTYPE_MPA2, 24000, 64000},
    {"Layer II 22.05 kHz 96k", QVA_MSUBTYPE_MPA2, 22050, 96000},
    {"Layer II 16 kHz 64k", QVA_MSUBTYPE_MPA2, 16000, 64000},
    {"Layer III 48 kHz 128k", QVA_MSUBTYPE_MPA3, 48000, 128000},
    {"Layer III 44.1 kHz 96k", QVA_MSUBTYPE_MPA3, 44100, 96000},
    {"Layer III 32 kHz 64k", QVA_MSUBTYPE_MPA3, 32000, 64000},
    {"AAC 96 kHz 256k", QVA_MSUBTYPE_AAC, 96000, 256000},
    {"AAC 48 kHz 128k", QVA_MSUBTYPE_AAC, 48000, 128000},
    {"AAC 44.1 kHz 96k", QVA_MSUBTYPE_AAC, 44100, 96000},
    {"AAC 32 kHz 96k", QVA_MSUBTYPE_AAC, 32000, 96000},
    {"AAC 22.05 kHz 64k", QVA_MSUBTYPE_AAC, 22050, 64000},
    {"AAC 16 kHz 64k", QVA_MSUBTYPE_AAC, 16000, 64000},
    {"AAC 11.025 kHz 64k", QVA_MSUBTYPE_AAC, 11025, 64000},
    {"AAC 8 kHz 48k", QVA_MSUBTYPE_AAC, 8000, 48000},
    {"WMA 48 kHz 192k", QVA_MSUBTYPE_WMA, 48000, 192000},
    {"WMA 44.1 kHz 128k", QVA_MSUBTYPE_WMA, 44100, 128000},
    {"WMA 22.05 kHz 64k", QVA_MSUBTYPE_WMA, 22050, 64000},
    {"WMA 8 kHz 32k", QVA_MSUBTYPE_WMA, 8000, 32000},
};

TEST(AencStereoImage, EveryCodecKeepsTheChannelsWhereTheyWere) {
  AencLibrary library;
  const std::string dir = MakeTempDir("aenc_stereo_image");
  for (const ImageRow& row : kRows) {
    SCOPED_TRACE(row.name);
    const size_t stretch = std::max<size_t>(static_cast<size_t>(row.rate) / 2, 8192);  // half a second or more
    const Pcm source = ImageSource(row.rate, stretch);
    const Pcm decoded = CodeAndDecode(library, source, row, dir);
    ASSERT_EQ(decoded.channels, 2);
    const int lag = LagOf(source, decoded, stretch, 4096);
    const size_t margin = 3072;  // what one coder frame's window spreads into the next stretch
    const ChannelSums apart = SumsOver(source, decoded, lag, kApart * stretch + margin, stretch - margin);
    const ChannelSums alone = SumsOver(source, decoded, lag, kLeftAlone * stretch + margin, 2 * stretch - margin);
    const ChannelSums inverse = SumsOver(source, decoded, lag, kInverse * stretch + margin, 3 * stretch - margin);
    // In place: each output channel follows its own input, not the other one.
    EXPECT_GT(Correlation(apart.inOut[0][0], apart.in[0], apart.out[0]), 0.85) << "lag " << lag;
    EXPECT_GT(Correlation(apart.inOut[1][1], apart.in[1], apart.out[1]), 0.85);
    EXPECT_LT(std::abs(Correlation(apart.inOut[0][1], apart.in[0], apart.out[1])), 0.1);
    EXPECT_LT(std::abs(Correlation(apart.inOut[1][0], apart.in[1], apart.out[0])), 0.1);
    for (int c = 0; c < 2; ++c) EXPECT_NEAR(Db(apart.out[c] / apart.in[c]), 0.0, 1.5) << "channel " << c;
    // The silent right channel stays silent, the left keeps its level.
    EXPECT_LT(Db(alone.out[1] / alone.out[0]), -40.0);
    EXPECT_NEAR(Db(alone.out[0] / alone.in[0]), 0.0, 1.5);
    // The inverse stays inverse, both sides at the input's level.
    EXPECT_LT(Correlation(inverse.outLR, inverse.out[0], inverse.out[1]), -0.95);
    for (int c = 0; c < 2; ++c) EXPECT_NEAR(Db(inverse.out[c] / inverse.in[c]), 0.0, 1.5) << "channel " << c;
  }
}


// The extremes, one stretch each after a stretch of noise that fixes the coder's delay: a
// full-scale square wave, a 0 dBFS sine, a quarter of full scale of DC under a sine, silence,
// a tone at -80 dBFS and silence again, the same in both channels.
enum Extreme { kLeadIn = 0, kSquare, kFullSine, kOffset, kSilence, kWhisper, kExtremeCount };

Pcm ExtremeSource(int rate, size_t stretch) {
  const std::vector<double> noise = LowNoise(stretch, rate, 5);
  Pcm pcm;
  pcm.rate = rate;
  pcm.channels = 2;
  pcm.samples.resize(2 * (kExtremeCount + 1) * stretch);
  for (size_t n = 0; n < (kExtremeCount + 1) * stretch; ++n) {
    const double t = static_cast<double>(n) / rate;
    double v = 0;
    switch (n / stretch) {
      case kLeadIn: v = noise[n] * 32767.0; break;
      case kSquare: v = std::fmod(t * 440.0, 1.0) < 0.5 ? 32767.0 : -32767.0; break;
      case kFullSine: v = 32767.0 * std::sin(2 * M_PI * 997.0 * t); break;
      case kOffset: v = 8192.0 + 8192.0 * std::sin(2 * M_PI * 440.0 * t); break;
      case kWhisper: v = 32768.0 * 1e-4 * std::sin(2 * M_PI * 1000.0 * t); break;
      default: break;  // silence
    }
    pcm.samples[2 * n] = pcm.samples[2 * n + 1] = static_cast<int16_t>(std::lround(v));
  }
  return pcm;
}

TEST(AencExtremes, FullScaleOffsetAndSilenceComeBackAsTheyWent) {
  AencLibrary library;
  const std::string dir = MakeTempDir("aenc_extremes");
  for (const ImageRow& row : kRows) {
    SCOPED_TRACE(row.name);
    const size_t stretch = std::max<size_t>(static_cast<size_t>(row.rate) / 2, 12288);
    const Pcm source = ExtremeSource(row.rate, stretch);
    const Pcm decoded = CodeAndDecode(library, source, row, dir);
    ASSERT_EQ(decoded.channels, 2);
    const int lag = LagOf(source, decoded, stretch, 4096);
    const size_t margin = 4096;  // the longest block's window and its overlap
    for (int part = kSquare; part < kExtremeCount; ++part) {
      SCOPED_TRACE(testing::Message() << "stretch " << part << ", lag " << lag);
      double in = 0, out = 0, error = 0, sumIn = 0, sumOut = 0;
      size_t count = 0, wraps = 0;
      for (size_t n = part * stretch + margin; n < (part + 1) * stretch - margin; ++n) {
        const long at = static_cast<long>(n) + lag;
        if (at < 0 || static_cast<size_t>(at) >= decoded.Frames()) continue;
        for (int c = 0; c < 2; ++c) {
          const double x = source.samples[2 * n + c], y = decoded.samples[2 * static_cast<size_t>(at) + c];
          in += x * x, out += y * y, error += (y - x) * (y - x), sumIn += x, sumOut += y, ++count;
          // A full-scale sample come back with the other sign and large: wrapped around.
          if (std::abs(x) >= 32767 && x * y < 0 && std::abs(y) > 16384) ++wraps;
        }
      }
      ASSERT_GT(count, 0u);
      const double rmsOutDbfs = Db(out / count / (32768.0 * 32768.0));
      switch (part) {
        case kSquare:
          EXPECT_EQ(wraps, 0u);
          EXPECT_NEAR(Db(out / in), 0.0, 1.0);
          break;
        case kFullSine:
          EXPECT_EQ(wraps, 0u);
          EXPECT_NEAR(Db(out / in), 0.0, 0.5);
          EXPECT_GT(Db(in / error), 20.0);
          break;
        case kOffset:  // the offset kept to 0.5 % of full scale, nothing added or lost
          EXPECT_NEAR(sumOut / count, sumIn / count, 0.005 * 32768.0);
          EXPECT_NEAR(Db(out / in), 0.0, 0.5);
          break;
        case kSilence:
          EXPECT_LT(rmsOutDbfs, -90.0);
          break;
        case kWhisper:  // 3 steps of 16 bits high, kept at its level
          EXPECT_NEAR(Db(out / in), 0.0, 1.0);
          break;
      }
    }
  }
}

}  // namespace
}  // namespace orx::test
