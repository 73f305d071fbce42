// The WMA-style coder's streams read by the standard decoder: ffmpeg's wmav2 decodes the blocks
// from a WAV file of format tag 0x161 without a message, and the decoded audio matches the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "aenc/component/audio_encoder_setup.h"
#include "aenc/wma/wma_coder.h"
#include "media/media_codes.h"
#include "tests/aenc/aenc_driver.h"
#include "tests/aenc/memory_bitstream.h"
#include "tests/aenc/wma_test_support.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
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
// and above); the component refuses the others, and ffmpeg misreads exactly those. One test a
// sample rate, so that the table's many decodes run side by side.
class WmaStandardDecoder : public ::testing::TestWithParam<int> {};

TEST_P(WmaStandardDecoder, Table) {
  ORX_RELEASE_ONLY();
  const std::string dir = MakeTempDir("wma_table");
  int refused = 0;
  const int rate = GetParam();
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
  std::printf("%d rows below the floor\n", refused);
}

INSTANTIATE_TEST_SUITE_P(Rates, WmaStandardDecoder, ::testing::ValuesIn(kRates),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Hz"; });

// Where a standard decoder puts our samples. The format's decoders hand out nothing for a stream's
// first block, so the first N input samples are not heard and the rest come out N samples early;
// ffmpeg's own wmav2 encoder gives streams that decode the same way. Our streams must keep that
// timing: a stream that decoded later or earlier than the format's other streams would sit off
// its video in every container by a block. Clicks at known places (one inside the first block)
// are looked for in both decodes.
TEST(WmaStream, DecodesOnTheTimingOfFfmpegsOwnWmav2) {
  constexpr int kRate = 44100, kBitrate = 128000, kFrame = 2048;
  constexpr int kClicks[] = {100, 5000, 30000, 40001};
  Pcm clicks;
  clicks.rate = kRate;
  clicks.channels = 2;
  clicks.samples.assign(static_cast<size_t>(kRate) * 2, 0);
  for (int at : kClicks) {
    clicks.samples[static_cast<size_t>(at) * 2] = 20000;
    clicks.samples[static_cast<size_t>(at) * 2 + 1] = -20000;
  }
  const std::string dir = MakeTempDir("wma_timing");
  WmaVerdict ours = DecodeWmaBlocks(Encode(clicks, kRate, 2, kBitrate), kRate, 2, kBitrate, dir, "ours");
  ASSERT_TRUE(ours.clean) << ours.log;
  ASSERT_TRUE(WritePcm(dir + "/clicks.raw", clicks));
  ProcessResult r = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "s16le", "-ar", std::to_string(kRate),
                                "-ac", "2", "-i", dir + "/clicks.raw", "-c:a", "wmav2", "-b:a", std::to_string(kBitrate),
                                dir + "/ffmpeg.wma"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Pcm theirs;
  std::string log;
  ASSERT_TRUE(DecodeAudio(dir + "/ffmpeg.wma", theirs, &log)) << log;
  // The loudest left sample within half a block of where a click is expected, or -1 when that
  // stretch is quiet.
  auto loudestNear = [](const Pcm& pcm, int expected) {
    int best = -1, bestLevel = 4000;
    for (int i = std::max(0, expected - kFrame / 2); i < expected + kFrame / 2; ++i) {
      if (static_cast<size_t>(i) * 2 >= pcm.samples.size()) break;
      const int level = std::abs(pcm.samples[static_cast<size_t>(i) * 2]);
      if (level > bestLevel) best = i, bestLevel = level;
    }
    return best;
  };
  for (int at : kClicks) {
    SCOPED_TRACE(testing::Message() << "click at " << at);
    if (at < kFrame) {  // not heard: neither where it was nor anywhere in the first half block
      EXPECT_EQ(loudestNear(theirs, at), -1) << "ffmpeg's own stream now keeps its first block";
      EXPECT_EQ(loudestNear(ours.decoded, at), -1);
      continue;
    }
    EXPECT_EQ(loudestNear(theirs, at - kFrame), at - kFrame);
    EXPECT_EQ(loudestNear(ours.decoded, at - kFrame), at - kFrame);
  }
}

// A stream of one block: the standard decoder hands out nothing for a stream's first block, so
// the decode answers no samples, which the oracle reports as a failed decode. It copied the empty
// output from a null pointer before, which stopped the whole test program in the sanitizer build.
TEST(WmaStream, ASingleBlockDecodesToNothing) {
  aenc::AudioEncoderConfig config = WmaConfig(44100, 2, 128000);
  EncoderPtr e = MakeEncoder(config);
  ASSERT_TRUE(e);
  MemoryBitstream out;
  e->Init(&out);
  std::vector<int16_t> silence(config.frameSamples, 0);
  e->EncodeFrame(silence.data());
  e->EndOfStream();
  ASSERT_EQ(out.frames.size(), 1u);
  WmaVerdict v = DecodeWmaBlocks(out.Joined(), 44100, 2, 128000, MakeTempDir("wma_one"), "one");
  EXPECT_FALSE(v.clean);
  EXPECT_EQ(v.decoded.Frames(), 0u);
}

// The decoded stream aligned with the input when the decoder's output runs ahead of it (a coder
// that loses its first block): `ahead` silent frames go in front, then the lag is searched over
// 0..2 x ahead. The lag answered is that of the padded stream.
Pcm PadFront(const Pcm& decoded, int ahead) {
  Pcm padded = decoded;
  padded.samples.insert(padded.samples.begin(), static_cast<size_t>(ahead) * decoded.channels, int16_t{0});
  return padded;
}

// 60 s of speech, ours against ffmpeg's own wmav2 encoder on the same samples, both decoded by
// ffmpeg and aligned. Quality measure: segmental SNR (20 ms segments, clamped to 0..60 dB, silent
// ones skipped); ours must reach 0.8 of ffmpeg's. The 99th-percentile bandwidth of each decoded
// output is printed beside it.
TEST(WmaStream, SpeechAgainstFfmpegWmav2) {
  ORX_RELEASE_ONLY();
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  struct Choice {
    int rate, bitrate, channels;
  };
  for (const Choice& c : {Choice{44100, 128000, 2}, Choice{48000, 96000, 2}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.bitrate / 1000 << " kbit/s");
    Pcm speech;
    ASSERT_TRUE(MakeSpeech(c.rate, c.channels, 60.0, speech));
    const std::string dir = MakeTempDir("wma_speech");
    StreamRequest request;
    request.rate = c.rate;
    request.channels = c.channels;
    request.subtype = QVA_MSUBTYPE_WMA;
    request.bitrate = static_cast<uint32_t>(c.bitrate);
    const std::vector<uint8_t> stream = EncodeThroughComponent(library, speech, request);
    WmaVerdict ours = DecodeWmaBlocks(stream, c.rate, c.channels, c.bitrate, dir, "ours");
    ASSERT_TRUE(ours.clean) << ours.log;
    ASSERT_TRUE(WritePcm(dir + "/speech.raw", speech));
    ProcessResult r = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "s16le", "-ar", std::to_string(c.rate),
                                  "-ac", std::to_string(c.channels), "-i", dir + "/speech.raw", "-c:a", "wmav2", "-b:a",
                                  std::to_string(c.bitrate), dir + "/ffmpeg.wma"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Pcm theirs;
    std::string log;
    ASSERT_TRUE(DecodeAudio(dir + "/ffmpeg.wma", theirs, &log)) << log;
    const int ahead = 2048;
    const Pcm oursPadded = PadFront(ours.decoded, ahead), theirsPadded = PadFront(theirs, ahead);
    const double oursSnr = SegmentalSnrDb(speech, oursPadded, AlignmentLag(speech, oursPadded, 2 * ahead));
    const double theirSnr = SegmentalSnrDb(speech, theirsPadded, AlignmentLag(speech, theirsPadded, 2 * ahead));
    std::printf("%5d Hz %3d kbit/s speech, 60 s: segmental SNR ours %.2f dB, ffmpeg wmav2 %.2f dB, ratio %.3f; "
                "99th-percentile bandwidth ours %.0f Hz, ffmpeg %.0f Hz, input %.0f Hz\n",
                c.rate, c.bitrate / 1000, oursSnr, theirSnr, oursSnr / theirSnr, SpectralBandwidthHz(ours.decoded, 0.01),
                SpectralBandwidthHz(theirs, 0.01), SpectralBandwidthHz(speech, 0.01));
    EXPECT_GE(oursSnr, 0.8 * theirSnr);
  }
}

}  // namespace
}  // namespace orx::test
