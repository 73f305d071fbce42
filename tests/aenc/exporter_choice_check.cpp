#include "tests/aenc/exporter_choice_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <utility>

#include "tests/support/test_paths.h"

namespace orx::test {
namespace {

struct Inputs {
  Pcm tone, sweep, speech;
};

// Made once per rate and channel count: the ffmpeg runs that make them cost more than a row.
const Inputs& InputsFor(int rate, int channels, bool all) {
  static std::map<std::pair<int, int>, Inputs> made;
  Inputs& inputs = made[{rate, channels}];
  if (inputs.tone.samples.empty()) {
    EXPECT_TRUE(MakeTone(2.5 * rate / 64, rate, channels, 1.0, inputs.tone));  // subband 2's centre
  }
  if (all && inputs.speech.samples.empty()) {
    EXPECT_TRUE(MakeSweep(rate, channels, 1.0, inputs.sweep));
    EXPECT_TRUE(MakeSpeech(rate, channels, 2.0, inputs.speech));
  }
  return inputs;
}

}  // namespace

void CheckExporterChoice(const ExporterChoice& c, bool all, const std::string& extension, double toneFloorDb,
                         const ChoiceCoder& code) {
  SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.bitrate / 1000 << " kbit/s, " << c.channels << " ch");
  const std::string dir = MakeTempDir(extension);
  const Inputs& inputs = InputsFor(c.rate, c.channels, all);
  ASSERT_FALSE(inputs.tone.samples.empty());
  const Pcm decoded = code(inputs.tone, c, dir + "/tone." + extension);
  const int lag = AlignmentLag(inputs.tone, decoded, 3000);
  const double snr = SnrDb(inputs.tone, decoded, lag, 2048, inputs.tone.Frames() - 2048);
  EXPECT_GE(snr, toneFloorDb);
  double speechSnr = 0;
  if (all) {
    code(inputs.sweep, c, dir + "/sweep." + extension);
    const Pcm speech = code(inputs.speech, c, dir + "/speech." + extension);
    speechSnr = SegmentalSnrDb(inputs.speech, speech, AlignmentLag(inputs.speech, speech, 3000));
  }
  std::printf("%5d Hz %3d kbit/s %d ch: tone SNR %.1f dB (lag %d), speech segmental SNR %.2f dB\n", c.rate,
              c.bitrate / 1000, c.channels, snr, lag, speechSnr);
}

}  // namespace orx::test
