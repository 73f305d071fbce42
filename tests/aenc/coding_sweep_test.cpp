// Every coding the encoder takes (Layer II at the six MPEG rates and every bit rate of their
// rows, Layer III at 32, 44.1 and 48 kHz and every bit rate, AAC at its twelve rates from the
// lowest bit rate it takes to its largest frames; mono and stereo) codes the hard signals: a
// full-scale square wave, a sine clipped at full scale, silence, and one channel silent beside
// a tone. ffmpeg decodes each stream strictly, to every frame coded, and each stretch comes back
// at its level (AAC at its lowest bit rate only decodes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "aenc/component/audio_encoder_setup.h"
#include "aenc/core/mpeg_audio_tables.h"
#include "tests/aenc/aac_test_support.h"
#include "tests/aenc/audio_oracle.h"
#include "tests/aenc/hard_signals.h"
#include "tests/aenc/layer3_test_support.h"
#include "tests/aenc/memory_bitstream.h"
#include "tests/support/orx_test.h"
#include "tests/support/test_paths.h"

namespace orx::test {
namespace {

// The square, the clipped sine, silence and one side silent: no opposite-phase stretch here.
constexpr int kStretchCount = 4;

struct Coding {
  const char* codec;
  aenc::AudioEncoderConfig config;
  int rate, channels, bitrate;
  const char* extension;
  int lag;  // samples ffmpeg's decoder puts out before the first input sample
  bool levels = true;  // AAC at its floor keeps a tone (AacLowRates) but not a square wave's level
};

std::vector<Coding> OfferedCodings() {
  std::vector<Coding> codings;
  for (int rate : {16000, 22050, 24000, 32000, 44100, 48000}) {
    const int* row = aenc::kMpegBitrateKbps[(rate >= 32000 ? 3 : 0) + 2];
    for (int channels : {1, 2}) {
      for (int i = 1; i <= 14; ++i)
        codings.push_back({"Layer II", Layer2Config(rate, channels, row[i] * 1000), rate, channels, row[i] * 1000, ".mp2", 481});
    }
  }
  for (int rate : {32000, 44100, 48000}) {
    for (int channels : {1, 2}) {
      for (int i = 1; i <= 14; ++i) {
        const int bitrate = aenc::kMpegBitrateKbps[6][i] * 1000;
        codings.push_back({"Layer III", Layer3Config(rate, channels, bitrate), rate, channels, bitrate, ".mp3", 529});
      }
    }
  }
  for (int rate : {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000}) {
    for (int channels : {1, 2}) {
      const int lowest = static_cast<int>(aenc::AacLowestBitrate(static_cast<uint32_t>(rate), channels, true));
      // From the lowest bit rate to frames of the largest size, doubling.
      for (int bitrate = lowest; bitrate <= 6144 * channels * rate / 1024 * 2; bitrate *= 2)
        codings.push_back({"AAC", AacConfig(rate, channels, bitrate), rate, channels, bitrate, ".aac", 1024,
                           bitrate > lowest});
    }
  }
  return codings;
}

TEST(AencSweep, EveryOfferedCodingCodesTheHardSignals) {
  ORX_RELEASE_ONLY();
  const std::string dir = MakeTempDir("aenc_sweep");
  std::vector<Coding> codings;
  for (Coding& c : OfferedCodings()) {
    if (aenc::CheckCodableConfig(c.config) == 0) codings.push_back(c);  // else a pairing the encoder refuses
  }
  constexpr size_t kBatch = 32;  // codings decoded by one ffmpeg run (see DecodeAudioFiles)
  int coded = 0;
  for (size_t first = 0; first < codings.size(); first += kBatch) {
    struct Coded {
      size_t stretch, frames, frameSamples;
      Pcm source;
    };
    std::vector<Coded> batch;
    std::vector<std::string> paths;
    const size_t end = std::min(codings.size(), first + kBatch);
    for (size_t i = first; i < end; ++i) {
      Coding& c = codings[i];
      SCOPED_TRACE(testing::Message() << c.codec << " " << c.rate << " Hz " << c.channels << " ch " << c.bitrate);
      EncoderPtr encoder = MakeEncoder(c.config);
      ASSERT_TRUE(encoder);
      const size_t stretch = std::max<size_t>(static_cast<size_t>(c.rate) / 4, 8192);
      Pcm source = HardSignal(c.rate, c.channels, stretch, kStretchCount);
      const size_t frameSamples = static_cast<size_t>(encoder->frameSamples);
      const size_t frames = source.Frames() / frameSamples + 2;  // EncodePcm's two frames of tail
      paths.push_back(dir + "/stream" + std::to_string(i) + c.extension);
      ASSERT_TRUE(WriteBytes(paths.back(), EncodePcm(*encoder, source)));
      batch.push_back({stretch, frames, frameSamples, std::move(source)});
    }
    const std::vector<AudioDecode> decodes = DecodeAudioFiles(paths);
    for (size_t i = first; i < end; ++i) {
      const Coding& c = codings[i];
      const Coded& one = batch[i - first];
      SCOPED_TRACE(testing::Message() << c.codec << " " << c.rate << " Hz " << c.channels << " ch " << c.bitrate);
      ASSERT_TRUE(decodes[i - first].clean) << decodes[i - first].log;
      const Pcm& decoded = decodes[i - first].decoded;
      ASSERT_EQ(decoded.channels, c.channels);
      EXPECT_EQ(decoded.Frames(), one.frames * one.frameSamples);
      ++coded;
      if (!c.levels) continue;
      const size_t margin = 3072;  // a frame's window and the longest transition
      ExpectHardStretchLevels(one.source, decoded, one.stretch, kStretchCount, margin, c.lag);
    }
  }
  std::printf("%d codings\n", coded);
  EXPECT_GT(coded, 300);
}

}  // namespace
}  // namespace orx::test
