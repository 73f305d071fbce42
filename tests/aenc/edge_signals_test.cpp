// Signals at the edges of what 16-bit samples hold, coded by every coder (Layer II, Layer III, AAC
// and the WMA-style coder) at every rate it takes, mono and stereo, and decoded strictly by
// ffmpeg: full-scale white noise, a full-scale sine near half the rate, alternating +max/-max,
// a constant -32768 (the value whose negation does not fit), a lone -32768 in silence, a
// full-scale square wave, and digital silence. An overflow in the analysis, the quantisation or
// the bit reservoir shows as decoded samples of the opposite sign where the input is loud, as
// energy the input does not have, or as a stream of another size or length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "aenc/component/audio_encoder_setup.h"
#include "aenc/core/mpeg_audio_tables.h"
#include "aenc/wma/wma_coder.h"
#include "tests/aenc/aac_test_support.h"
#include "tests/aenc/audio_oracle.h"
#include "tests/aenc/layer3_test_support.h"
#include "tests/aenc/memory_bitstream.h"
#include "tests/aenc/wma_test_support.h"
#include "tests/support/orx_test.h"
#include "tests/support/test_paths.h"

namespace orx::test {
namespace {

enum EdgeSignal { kEdgeNoise, kEdgeNearNyquist, kEdgeAlternating, kEdgeLowestDc, kEdgeLowestImpulse, kEdgeSquare,
                  kEdgeSilence, kEdgeSignalCount };
const char* const kEdgeNames[] = {"full-scale white noise", "full-scale sine at 0.45 x rate", "+max/-max alternating",
                                  "constant -32768", "a lone -32768", "full-scale square", "silence"};

Pcm EdgePcm(EdgeSignal signal, int rate, int channels, size_t frames) {
  Pcm pcm;
  pcm.rate = rate;
  pcm.channels = channels;
  pcm.samples.resize(frames * static_cast<size_t>(channels));
  std::mt19937 random(11);
  std::uniform_int_distribution<int> full(-32768, 32767);
  for (size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    for (int c = 0; c < channels; ++c) {
      double v = 0;
      switch (signal) {
        case kEdgeNoise: v = full(random); break;
        case kEdgeNearNyquist: v = 32767 * std::sin(2 * M_PI * 0.45 * rate * t); break;
        case kEdgeAlternating: v = (n & 1) ? -32768 : 32767; break;
        case kEdgeLowestDc: v = -32768; break;
        case kEdgeLowestImpulse: v = n == frames / 2 ? -32768 : 0; break;
        case kEdgeSquare: v = std::fmod(t * 440.0, 1.0) < 0.5 ? 32767 : -32768; break;
        default: break;
      }
      pcm.samples[n * static_cast<size_t>(channels) + static_cast<size_t>(c)] = static_cast<int16_t>(std::lround(v));
    }
  }
  return pcm;
}

// Frames of any size the coders write (WMA-style blocks up to 65535 bytes), counted.
class CountingBitstream : public aenc::IAudioBitstream {
 public:
  uint8_t* GetBuffer() override {
    buffer_.assign(65536, 0xA5);  // garbage the writer must clear
    return buffer_.data();
  }
  void Commit(uint32_t bytes) override {
    all.insert(all.end(), buffer_.begin(), buffer_.begin() + bytes);
    ++frames;
  }
  std::vector<uint8_t> all;
  size_t frames = 0;

 private:
  std::vector<uint8_t> buffer_;
};

enum Codec { kLayer2, kLayer3, kAac, kWma };

struct EdgeCoding {
  Codec codec;
  aenc::AudioEncoderConfig config;
  int rate, channels, bitrate;
};

const char* CodecName(Codec codec) {
  static const char* const kNames[] = {"Layer II", "Layer III", "AAC", "WMA style"};
  return kNames[codec];
}

// Every rate of each coder, mono and stereo, at a bit rate of ordinary use.
std::vector<EdgeCoding> EdgeCodings() {
  std::vector<EdgeCoding> codings;
  for (int channels : {1, 2}) {
    for (int rate : {16000, 22050, 24000, 32000, 44100, 48000}) {
      const int bitrate = channels == 1 ? (rate >= 32000 ? 64000 : 48000) : (rate >= 32000 ? 192000 : 96000);
      codings.push_back({kLayer2, Layer2Config(rate, channels, bitrate), rate, channels, bitrate});
    }
    for (int rate : {32000, 44100, 48000})
      codings.push_back({kLayer3, Layer3Config(rate, channels, 128000), rate, channels, 128000});
    for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000}) {
      const int bitrate = channels * std::min(64000, rate * 3);
      codings.push_back({kAac, AacConfig(rate, channels, bitrate), rate, channels, bitrate});
    }
    for (int rate : {8000, 11025, 16000, 22050, 32000, 44100, 48000}) {
      for (int bitrate : {32000 * channels, 64000 * channels, 128000}) {
        if (!aenc::IsWmaCodable(static_cast<uint32_t>(rate), channels, static_cast<uint32_t>(bitrate))) continue;
        codings.push_back({kWma, WmaConfig(rate, channels, bitrate), rate, channels, bitrate});
        break;
      }
    }
  }
  return codings;
}

double Db(double ratio) { return 10 * std::log10(ratio); }

TEST(AencEdges, EdgeSignalsComeBackWithoutOverflowAtEveryRate) {
  ORX_RELEASE_ONLY();
  const std::string dir = MakeTempDir("aenc_edges");
  struct Coded {
    const EdgeCoding* coding;
    EdgeSignal signal;
    Pcm source;
    size_t frames, frameSamples, bytes;
    std::ptrdiff_t lag;  // decoded frame n + lag is source frame n
  };
  const std::vector<EdgeCoding> codings = EdgeCodings();
  std::vector<Coded> coded;
  std::vector<std::string> paths;
  for (const EdgeCoding& c : codings) {
    SCOPED_TRACE(testing::Message() << CodecName(c.codec) << " " << c.rate << " Hz " << c.channels << " ch "
                                    << c.bitrate);
    ASSERT_EQ(aenc::CheckCodableConfig(c.config), 0u);
    for (int s = 0; s < kEdgeSignalCount; ++s) {
      aenc::AudioEncoderConfig config = c.config;
      EncoderPtr encoder = MakeEncoder(config);
      ASSERT_TRUE(encoder);
      const size_t frameSamples = static_cast<size_t>(encoder->frameSamples);
      Pcm source = EdgePcm(static_cast<EdgeSignal>(s), c.rate, c.channels,
                           std::max<size_t>(static_cast<size_t>(c.rate) / 2, 16384));
      CountingBitstream out;
      encoder->Init(&out);
      const size_t perFrame = frameSamples * static_cast<size_t>(c.channels);
      std::vector<int16_t> padded = source.samples;
      padded.resize((padded.size() / perFrame + 3) * perFrame, 0);  // three frames of tail
      for (size_t at = 0; at < padded.size(); at += perFrame) encoder->EncodeFrame(&padded[at]);
      encoder->EndOfStream();
      const std::ptrdiff_t lag = c.codec == kLayer2   ? 481
                                 : c.codec == kLayer3 ? 1057
                                 : c.codec == kAac    ? 1024
                                                      : -static_cast<std::ptrdiff_t>(frameSamples);
      paths.push_back(dir + "/" + std::to_string(coded.size()) +
                      (c.codec == kLayer2 ? ".mp2" : c.codec == kLayer3 ? ".mp3" : c.codec == kAac ? ".aac" : ".wav"));
      ASSERT_TRUE(WriteBytes(paths.back(), c.codec == kWma ? WmaWavFile(out.all, c.rate, c.channels, c.bitrate)
                                                            : out.all));
      coded.push_back({&c, static_cast<EdgeSignal>(s), std::move(source), out.frames, frameSamples, out.all.size(), lag});
    }
  }
  const std::vector<AudioDecode> decodes = DecodeAudioFiles(paths);
  for (size_t i = 0; i < coded.size(); ++i) {
    const Coded& one = coded[i];
    const EdgeCoding& c = *one.coding;
    SCOPED_TRACE(testing::Message() << CodecName(c.codec) << " " << c.rate << " Hz " << c.channels << " ch "
                                    << c.bitrate << ": " << kEdgeNames[one.signal]);
    // The stream's size holds the bit rate: Layer II and III exactly (padding slots aside), AAC
    // no more than it and its reservoir, the WMA-style coder's blocks all of one size.
    EXPECT_EQ(one.frames, one.source.Frames() / one.frameSamples + 3);
    const double seconds = static_cast<double>(one.frames * one.frameSamples) / c.rate;
    const double bits = 8.0 * static_cast<double>(one.bytes);
    if (c.codec == kLayer2 || c.codec == kLayer3) {
      EXPECT_NEAR(bits, c.bitrate * seconds, 8.0 * static_cast<double>(one.frames));
    } else if (c.codec == kAac) {
      EXPECT_LE(bits, c.bitrate * seconds + 6144.0 * c.channels);
    } else {
      EXPECT_EQ(one.bytes, one.frames * static_cast<size_t>(aenc::WmaFrameLayout(c.rate, c.bitrate).bytes));
    }
    ASSERT_TRUE(decodes[i].clean) << decodes[i].log.substr(0, 400);
    const Pcm& decoded = decodes[i].decoded;
    ASSERT_EQ(decoded.channels, c.channels);
    // The WMA-style decoder hands out every block but the first.
    EXPECT_EQ(decoded.Frames(), (one.frames - (c.codec == kWma ? 1 : 0)) * one.frameSamples);
    if (one.signal == kEdgeSilence) {
      EXPECT_TRUE(std::all_of(decoded.samples.begin(), decoded.samples.end(), [](int16_t v) { return v == 0; }))
          << "silence came back with sound";
      continue;
    }
    // The steady middle: the onset and the end of each signal are steps with wide spectra.
    const size_t margin = 3072;
    double in = 0, out = 0;
    size_t opposite = 0, samples = 0;
    int peak = 0;
    std::ptrdiff_t peakAt = -1;
    for (size_t n = margin; n + margin < one.source.Frames(); ++n) {
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(n) + one.lag;
      ASSERT_GE(at, 0);
      ASSERT_LT(static_cast<size_t>(at), decoded.Frames());
      for (int ch = 0; ch < c.channels; ++ch) {
        const int x = one.source.samples[n * static_cast<size_t>(c.channels) + static_cast<size_t>(ch)];
        const int y = decoded.samples[static_cast<size_t>(at) * static_cast<size_t>(c.channels) + static_cast<size_t>(ch)];
        in += static_cast<double>(x) * x;
        out += static_cast<double>(y) * y;
        ++samples;
        if (std::abs(x) > 16384 && std::abs(y) > 16384 && (x < 0) != (y < 0)) ++opposite;
        if (ch == 0 && std::abs(y) > peak) peak = std::abs(y), peakAt = static_cast<std::ptrdiff_t>(n);
      }
    }
    // Noise coded at a few dB of SNR has loud samples of either sign by chance; every other
    // signal is either kept (with its sign) or left out (quiet).
    if (one.signal != kEdgeNoise) {
      EXPECT_EQ(opposite, 0u) << "loud samples came back with the opposite sign";
    }
    if (one.signal == kEdgeLowestImpulse) {
      // The lone sample comes back where it was, with its sign, at no less than -18 dB.
      const std::ptrdiff_t where = static_cast<std::ptrdiff_t>(one.source.Frames() / 2);
      EXPECT_NEAR(static_cast<double>(peakAt), static_cast<double>(where), 2.0);
      const int y = decoded.samples[static_cast<size_t>(peakAt + one.lag) * static_cast<size_t>(c.channels)];
      EXPECT_LT(y, -4096);
      continue;
    }
    // No more energy than the input's: wrapped samples add it.
    const double gain = Db((out + 1) / in);
    EXPECT_LT(gain, 1.0);
    switch (one.signal) {
      case kEdgeLowestDc:
      case kEdgeSquare: EXPECT_GT(gain, -3.0); break;
      case kEdgeNoise: EXPECT_GT(gain, -12.0) << "most of the noise is lost"; break;
      default: break;  // above some coders' band: kept or left out, both sound
    }
  }
  std::printf("%zu streams\n", coded.size());
  EXPECT_GT(coded.size(), 350u);
}

}  // namespace
}  // namespace orx::test
