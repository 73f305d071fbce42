// The WMA-style coder's streams read by the standard decoder: ffmpeg's wmav2 decodes the blocks
// from a WAV file of format tag 0x161 without a message, and the decoded audio matches the input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "aenc/component/audio_encoder_setup.h"
#include "aenc/wma/wma_coder.h"
#include "tests/aenc/memory_bitstream.h"
#include "tests/aenc/wma_test_support.h"
#include "tests/support/orx_test.h"
#include "tests/support/test_paths.h"

namespace orx::test {
namespace {

constexpr int kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
constexpr int kBitrates[] = {32000, 48000, 64000, 96000, 128000, 160000, 192000};

// A tone at the centre of the exponent band around 1 kHz.
Pcm BandCentreTone(int rate, int channels, double seconds) {
  Pcm tone;
  const int n = aenc::WmaFrameLayout(rate, 1).samples;
  const double lineHz = rate / (2.0 * n);
  MakeTone((static_cast<int>(1000.0 / lineHz) + 0.5) * lineHz, rate, channels, seconds, tone);
  return tone;
}

std::vector<uint8_t> Encode(const Pcm& pcm, int rate, int channels, int bitrate) {
  aenc::AudioEncoderConfig config = WmaConfig(rate, channels, bitrate);
  EncoderPtr e = MakeEncoder(config);
  if (!e) return {};
  return EncodePcm(*e, pcm);
}

// Every accepted rate, mono and stereo, at seven bit rates: the configurations the component
// takes decode cleanly (the tone at every bit rate, sweep and speech at 64 and 192 kbit/s) and
// the tone well (25 dB at 128 kbit/s stereo
// and above); the component refuses the others, and ffmpeg misreads exactly those.
TEST(WmaStream, StandardDecoderTable) {
  ORX_RELEASE_ONLY();
  const std::string dir = MakeTempDir("wma_table");
  int refused = 0;
  for (int rate : kRates) {
    for (int channels : {1, 2}) {
      const Pcm tone = BandCentreTone(rate, channels, 0.5);
      Pcm sweep, speech;
      ASSERT_TRUE(MakeSweep(rate, channels, 0.5, sweep));
      ASSERT_TRUE(MakeSpeech(rate, channels, 0.5, speech));
      for (int bitrate : kBitrates) {
        const std::string row = std::to_string(rate) + " Hz " + std::to_string(channels) + " ch " +
                                std::to_string(bitrate / 1000) + " kbit/s";
        const bool accepted = aenc::IsWmaCodable(rate, channels, bitrate);
        const std::string name = "r" + std::to_string(rate) + "c" + std::to_string(channels) + "b" + std::to_string(bitrate);
        WmaVerdict toneVerdict = DecodeWmaBlocks(Encode(tone, rate, channels, bitrate), rate, channels, bitrate, dir, name + "t");
        const double snr = toneVerdict.clean ? AlignedSnrDb(tone, toneVerdict.decoded) : 0;
        const bool toneGood = toneVerdict.clean && snr >= 15.0;
        std::printf("%-26s %s ffmpeg %s, tone SNR %.1f dB\n", row.c_str(), accepted ? "accepted" : "refused ",
                    toneVerdict.clean ? "clean" : "fails", snr);
        if (!accepted) {
          ++refused;
          EXPECT_FALSE(toneGood) << row << ": decodes well, so the floor refuses too much";
          continue;
        }
        EXPECT_TRUE(toneGood) << row << ": SNR " << snr << " " << toneVerdict.log.substr(0, 300);
        if (channels == 2 && bitrate >= 128000) {
          EXPECT_GE(snr, 25.0) << row;
        }
        if (bitrate != 64000 && bitrate != 192000) continue;  // the other inputs at two bit rates
        WmaVerdict sweepVerdict = DecodeWmaBlocks(Encode(sweep, rate, channels, bitrate), rate, channels, bitrate, dir, name + "s");
        WmaVerdict speechVerdict = DecodeWmaBlocks(Encode(speech, rate, channels, bitrate), rate, channels, bitrate, dir, name + "p");
        EXPECT_TRUE(sweepVerdict.clean) << row << ": " << sweepVerdict.log.substr(0, 300);
        EXPECT_TRUE(speechVerdict.clean) << row << ": " << speechVerdict.log.substr(0, 300);
      }
    }
  }
  std::printf("%d rows below the floor\n", refused);
}

}  // namespace
}  // namespace orx::test
