// The host's sample-rate conversion: a 1 kHz tone at the rates a user's WAV may have comes out
// at 48 kHz as the ideal 48 kHz tone, to at least 60 dB.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <vector>

#include "host/audio_resampler.h"
#include "host/host_services.h"
#include "host/sequence_audio.h"
#include "support/audio_clip.h"

namespace orx::host {
namespace {

support::AudioClip Tone(int rate, double seconds) {
  support::AudioClip clip;
  clip.sampleRate = rate;
  clip.channels = 2;
  for (int64_t n = 0; n < static_cast<int64_t>(rate * seconds); ++n) {
    float v = support::ToneSample(1000.0, rate, n);
    clip.samples.push_back(v);
    clip.samples.push_back(v);
  }
  return clip;
}

TEST(HostResample, AToneAtAnyRateBecomesTheIdealFortyEightKilohertzTone) {
  for (int rate : {8000, 22050, 32000, 44100, 96000}) {
    SCOPED_TRACE(rate);
    support::AudioClip out;
    std::string error;
    ASSERT_TRUE(ResampleClip(Tone(rate, 1.0), 48000, out, error)) << error;
    EXPECT_EQ(out.sampleRate, 48000);
    EXPECT_EQ(out.channels, 2);
    EXPECT_NEAR(static_cast<double>(out.frames()), 48000.0, 2.0);
    // The filter's edges are left out.
    double signal = 0.0, noise = 0.0;
    for (int64_t n = 4800; n < out.frames() - 4800; ++n) {
      double ideal = support::ToneSample(1000.0, 48000.0, n);
      for (int c = 0; c < 2; ++c) {
        double d = out.At(n, c) - ideal;
        signal += ideal * ideal;
        noise += d * d;
      }
    }
    EXPECT_GE(10.0 * std::log10(signal / noise), 60.0);
  }
}

TEST(HostResample, ClipsThatCannotBeConvertedSaySo) {
  support::AudioClip none;
  none.sampleRate = 8000;
  support::AudioClip out;
  std::string error;
  EXPECT_FALSE(ResampleClip(none, 48000, out, error));
  EXPECT_NE(error.find("cannot resample audio of 0 channels"), std::string::npos) << error;
}

// The sequence audio suite converts a WAV at another rate only as far as the sequence reaches
// (and a second beyond): what the exporter hears there is the whole clip's conversion, and a
// WAV far longer than the export, or at a very low rate, costs no more than the export's
// length. Before, the whole clip was converted first: a 96 KB WAV at 1 Hz became 18 GB.
TEST(HostResample, ASequenceConvertsOnlyThePartOfTheClipItReaches) {
  const support::AudioClip clip = Tone(8000, 30.0);
  support::AudioClip whole;
  std::string error;
  ASSERT_TRUE(ResampleClip(clip, 48000, whole, error)) << error;
  AudioSettings settings;
  settings.clip = &clip;
  settings.ticksPerSecond = kTicksPerSecond;
  settings.endTime = kTicksPerSecond - 1;  // a sequence of one second
  SetAudioSettings(settings);
  const host_sdk::SequenceAudioSuite* suite = SequenceAudioSuiteTable();
  // Rendered from the start and from 10 s on (past the sequence and its second to spare).
  struct Row {
    int64_t startSeconds;
    bool heard;
  } rows[] = {{0, true}, {10, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.startSeconds);
    uint32_t id = 0;
    ASSERT_EQ(suite->MakeAudioRenderer(1, row.startSeconds * kTicksPerSecond, 2,
                                       host_sdk::kAudioSampleTypeFloat32, 48000.0f, &id),
              0);
    std::vector<float> left(12000), right(12000);
    float* channels[2] = {left.data(), right.data()};
    int64_t at = row.startSeconds * 48000;
    for (int block = 0; block < 4; ++block, at += 12000) {
      ASSERT_EQ(suite->GetAudio(id, 12000, channels, 0), 0);
      for (int64_t i = 0; i < 12000; ++i) {
        float expected = row.heard ? whole.At(at + i, 0) : 0.0f;
        ASSERT_EQ(left[i], expected) << "frame " << at + i;
        ASSERT_EQ(right[i], row.heard ? whole.At(at + i, 1) : 0.0f) << "frame " << at + i;
      }
    }
    EXPECT_EQ(suite->ReleaseAudioRenderer(1, id), 0);
  }
  SetAudioSettings(AudioSettings{});
}

// A stereo renderer of a clip of more than two channels folds every channel in by its speaker
// (from the file's mask, else the usual layout for the count): a clip whose frame k sounds on
// channel k alone hands out each channel's left and right weights.
TEST(HostResample, AStereoRendererMixesEveryChannelOfALargerClipDown) {
  constexpr float c = 0.70710678f;
  struct Row {
    const char* name;
    int channels;
    uint32_t mask;
    std::vector<float> left, right;  // before each side is scaled to sum to 1
  } rows[] = {
      {"5.1 by count", 6, 0, {1, 0, c, 0, 1, 0}, {0, 1, c, 0, 0, 1}},
      {"quad by count", 4, 0, {1, 0, 1, 0}, {0, 1, 0, 1}},
      {"3.1 by mask", 4, 0xF, {1, 0, c, 0}, {0, 1, c, 0}},
      {"a channel past the mask is centred", 3, 0x3, {1, 0, c}, {0, 1, c}},
      {"7.1 by count", 8, 0, {1, 0, c, 0, 1, 0, 1, 0}, {0, 1, c, 0, 0, 1, 0, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    support::AudioClip clip;
    clip.sampleRate = 48000;
    clip.channels = row.channels;
    clip.channelMask = row.mask;
    clip.samples.assign(static_cast<size_t>(row.channels * row.channels), 0.0f);
    for (int k = 0; k < row.channels; ++k) clip.samples[static_cast<size_t>(k * row.channels + k)] = 1.0f;
    AudioSettings settings;
    settings.clip = &clip;
    settings.ticksPerSecond = kTicksPerSecond;
    SetAudioSettings(settings);
    const host_sdk::SequenceAudioSuite* suite = SequenceAudioSuiteTable();
    uint32_t id = 0;
    ASSERT_EQ(suite->MakeAudioRenderer(1, 0, 2, host_sdk::kAudioSampleTypeFloat32, 48000.0f, &id), 0);
    std::vector<float> left(8), right(8);
    float* channels[2] = {left.data(), right.data()};
    ASSERT_EQ(suite->GetAudio(id, static_cast<uint32_t>(row.channels), channels, 0), 0);
    float sumLeft = 0, sumRight = 0;
    for (int k = 0; k < row.channels; ++k) sumLeft += row.left[k], sumRight += row.right[k];
    for (int k = 0; k < row.channels; ++k) {
      EXPECT_NEAR(left[k], row.left[k] / sumLeft, 1e-6) << "channel " << k;
      EXPECT_NEAR(right[k], row.right[k] / sumRight, 1e-6) << "channel " << k;
    }
    EXPECT_EQ(suite->ReleaseAudioRenderer(1, id), 0);
  }
  SetAudioSettings(AudioSettings{});
}

}  // namespace
}  // namespace orx::host
