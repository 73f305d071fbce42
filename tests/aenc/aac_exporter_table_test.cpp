// Every rate, bit rate and channel count the exporters offer for AAC, coded through
// libqvaaenc.so with ADTS and read back by ffmpeg, ffprobe and faad.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "media/media_codes.h"
#include "tests/aenc/aac_test_support.h"
#include "tests/aenc/aenc_driver.h"
#include "tests/aenc/exporter_choice_check.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::test {
namespace {

using Choice = ExporterChoice;

// The tone's SNR floor after alignment, calibrated once on this coder (the lowest of the table
// was 72.5 dB, 22050 Hz mono at 192 kbit/s); it guards against regressions and is not a target
// to tune toward.
constexpr double kToneSnrFloorDb = 70.0;

StreamRequest AacRequest(const Choice& c, uint32_t adts = 1) {
  StreamRequest request;
  request.rate = c.rate;
  request.channels = c.channels;
  request.subtype = QVA_MSUBTYPE_AAC;
  request.bitrate = static_cast<uint32_t>(c.bitrate);
  request.chunkBytes = static_cast<uint32_t>(c.rate / 4 * c.channels * 2);  // 250 ms, as the host renders
  request.adts = adts;
  return request;
}

// The frame sizes against the coder's budget, rebuilt from the frame layout alone: the padding
// accumulator gives each frame's bits, the reservoir follows the sizes, and every frame lies
// between the bit window's minimum and 6144 bits per channel.
void CheckFrameSizes(const std::vector<size_t>& sizes, const Choice& c) {
  const long long perFrame = 128LL * c.bitrate;
  int frameBytes = static_cast<int>(perFrame / c.rate);
  int remainder = static_cast<int>(perFrame % c.rate);
  if (frameBytes >= 768 * c.channels) {
    frameBytes = 768 * c.channels;
    remainder = 0;
  }
  const int reservoirMax = std::max(768 * c.channels - (remainder ? 1 : 0) - frameBytes, 0);
  int accumulator = -remainder, reservoir = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    int bits = frameBytes * 8;
    if (remainder) {
      if (accumulator > remainder - c.rate) {
        accumulator -= remainder;
      } else {
        accumulator += c.rate - remainder;
        bits += 8;
      }
    }
    const int maxBits = bits + 8 * reservoir;
    const int minBytes = (std::max(maxBits - 8 * reservoirMax, 0) + 7) / 8;
    ASSERT_GE(static_cast<int>(sizes[i]), minBytes) << "frame " << i;
    ASSERT_LE(static_cast<int>(sizes[i]), 768 * c.channels) << "frame " << i;
    reservoir += bits / 8 - static_cast<int>(sizes[i]);
    ASSERT_GE(reservoir, 0) << "frame " << i;
    ASSERT_LE(reservoir, reservoirMax) << "frame " << i;
  }
}

// Codes pcm into path and checks the stream's framing, frame sizes and rate.
void Code(AencLibrary& library, const Pcm& pcm, const Choice& c, const std::string& path) {
  std::vector<uint8_t> stream = EncodeThroughComponent(library, pcm, AacRequest(c));
  EXPECT_TRUE(WriteBytes(path, stream)) << path;
  std::vector<size_t> sizes = AdtsFrameSizes(stream);
  EXPECT_FALSE(sizes.empty()) << "broken ADTS framing";
  EXPECT_EQ(sizes.size(), ExpectedFrames(pcm.Frames(), 1024, 1024));
  CheckFrameSizes(sizes, c);
  // The rate over the stream: the bit rate (or the largest frames' rate where 768 bytes per
  // channel cap them), apart from what the reservoir still holds at the end.
  const double seconds = sizes.size() * 1024.0 / c.rate;
  const double measured = stream.size() * 8.0 / seconds;
  const double rate = std::min<double>(c.bitrate, 768.0 * 8 * c.channels * c.rate / 1024);
  const double reservoirBits = 8.0 * 768 * c.channels;
  EXPECT_LE(std::fabs(measured - rate), 0.005 * rate + reservoirBits / seconds) << measured;
}

// The coded file read back: ffmpeg's strict decode, faad and ffprobe.
void CheckCoded(const AudioDecode& decode, const Pcm& pcm, const Choice& c, const std::string& path) {
  DecoderVerdict v = VerdictWithFaad(path, decode);
  EXPECT_TRUE(v.ffmpegClean) << v.log;
  EXPECT_TRUE(v.faadClean) << v.log;
  auto info = ProbeStream(path, "a:0", true);
  EXPECT_EQ(info["codec_name"], "aac");
  EXPECT_EQ(info["sample_rate"], std::to_string(c.rate));
  EXPECT_EQ(info["channels"], std::to_string(c.channels));
  EXPECT_EQ(info["nb_read_frames"], std::to_string(ExpectedFrames(pcm.Frames(), 1024, 1024)));
}

// The tone at every row; the sweep and the speech too for the rows that ask.
void CheckChoices(AencLibrary& library, const std::vector<ExporterRow>& rows) {
  CheckExporterChoices(rows, "aac", kToneSnrFloorDb,
                       {[&](const Pcm& pcm, const Choice& c, const std::string& path) { Code(library, pcm, c, path); },
                        CheckCoded});
}

TEST(AacExport, EveryExporterChoice) {
  ORX_RELEASE_ONLY();
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  std::vector<ExporterRow> rows;
  for (int rate : {11025, 22050, 32000, 44100, 48000}) {
    for (int bitrate : {96000, 128000, 192000}) {
      for (int channels : {1, 2}) rows.push_back({{rate, bitrate, channels}, bitrate == 128000});
    }
  }
  CheckChoices(library, rows);
}

// 60 s of speech, ours against ffmpeg's own aac encoder on the same samples, both decoded by
// ffmpeg and aligned. Quality measure: segmental SNR (20 ms segments, clamped to 0..60 dB, silent
// ones skipped); ours must reach 0.8 of ffmpeg's. The 99th-percentile bandwidth of each decoded
// output is printed beside it: an SNR measure favours a coder with flat noise like ours, so the
// figures are reported, not tuned for. Over a minute the bytes per second meet the bit rate
// within 0.5 %.
TEST(AacExport, SpeechAgainstFfmpegAac) {
  ORX_RELEASE_ONLY();
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  for (const Choice& c : {Choice{48000, 128000, 2}, Choice{44100, 96000, 2}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.bitrate / 1000 << " kbit/s");
    Pcm speech;
    ASSERT_TRUE(MakeSpeech(c.rate, c.channels, 60.0, speech));
    const std::string dir = MakeTempDir("aac");
    std::vector<uint8_t> stream = EncodeThroughComponent(library, speech, AacRequest(c));
    const std::vector<size_t> sizes = AdtsFrameSizes(stream);
    ASSERT_FALSE(sizes.empty());
    const double measured = stream.size() * 8.0 / (sizes.size() * 1024.0 / c.rate);
    EXPECT_NEAR(measured, c.bitrate, 0.005 * c.bitrate);
    ASSERT_TRUE(WriteBytes(dir + "/ours.aac", stream));
    ASSERT_TRUE(WritePcm(dir + "/speech.raw", speech));
    ProcessResult r = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "s16le", "-ar", std::to_string(c.rate),
                                  "-ac", std::to_string(c.channels), "-i", dir + "/speech.raw", "-c:a", "aac", "-b:a",
                                  std::to_string(c.bitrate), dir + "/ffmpeg.m4a"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Pcm ours, theirs;
    std::string log;
    ASSERT_TRUE(DecodeAudio(dir + "/ours.aac", ours, &log)) << log;
    ASSERT_TRUE(DecodeAudio(dir + "/ffmpeg.m4a", theirs, &log)) << log;
    const double oursSnr = SegmentalSnrDb(speech, ours, AlignmentLag(speech, ours, 3000));
    const double theirSnr = SegmentalSnrDb(speech, theirs, AlignmentLag(speech, theirs, 3000));
    std::printf("%5d Hz %3d kbit/s speech, 60 s: segmental SNR ours %.2f dB, ffmpeg aac %.2f dB, ratio %.3f; "
                "99th-percentile bandwidth ours %.0f Hz, ffmpeg %.0f Hz, input %.0f Hz; %.0f bit/s\n",
                c.rate, c.bitrate / 1000, oursSnr, theirSnr, oursSnr / theirSnr, SpectralBandwidthHz(ours, 0.01),
                SpectralBandwidthHz(theirs, 0.01), SpectralBandwidthHz(speech, 0.01), measured);
    EXPECT_GE(oursSnr, 0.8 * theirSnr);
  }
}

// The same checks, short, for the sanitizer build.
TEST(AacExport, OneChoicePerRoad) {
  AencLibrary library;
  ASSERT_TRUE(library.Loaded());
  CheckChoices(library, {{{48000, 128000, 2}}, {{22050, 96000, 1}}});
}

}  // namespace
}  // namespace orx::test
