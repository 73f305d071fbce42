/*
 * Builds one test signal from equal stretches of different hard material, and compares the level
 * of each stretch after decoding with the source. Both functions derive a stretch's place from its
 * index times the stretch length, so they must be given the same stretch and count. Only energy
 * per channel is compared, not the waveform.
 */
#include "tests/aenc/hard_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace orx::test {
namespace {

double Db(double ratio) { return 10 * std::log10(ratio); }

}  // namespace

Pcm HardSignal(int rate, int channels, size_t stretch, int count) {
  Pcm pcm;
  pcm.rate = rate;
  pcm.channels = channels;
  const size_t frames = static_cast<size_t>(count) * stretch;
  pcm.samples.resize(frames * static_cast<size_t>(channels));
  for (size_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    // Four times full scale, cut to the 16-bit range: the sine is flat wherever its magnitude
    // passes 0.25, about 84% of each cycle.
    const double clipped = std::clamp(4 * 32767.0 * std::sin(2 * M_PI * 997.0 * t), -32768.0, 32767.0);
    for (int c = 0; c < channels; ++c) {
      double v = 0;
      switch (n / stretch) {
        case kHardSquare: v = std::fmod(t * 440.0, 1.0) < 0.5 ? 32767.0 : -32768.0; break;
        case kHardClipped: v = clipped; break;
        case kHardOneSide: v = c == 0 ? 16000 * std::sin(2 * M_PI * 997.0 * t) : 0; break;
        case kHardOpposite: v = c == 0 ? std::max(-clipped, -32767.0) : clipped; break;
        default: break;
      }
      pcm.samples[n * static_cast<size_t>(channels) + static_cast<size_t>(c)] = static_cast<int16_t>(std::lround(v));
    }
  }
  return pcm;
}

void ExpectHardStretchLevels(const Pcm& source, const Pcm& decoded, size_t stretch, int count, size_t margin,
                             std::ptrdiff_t lag) {
  const int channels = source.channels;
  for (int part = 0; part < count; ++part) {
    // These two stretches differ between channels, so mono skips them; they still take up their
    // place in the signal.
    if ((part == kHardOneSide || part == kHardOpposite) && channels == 1) continue;
    double in[2] = {}, out[2] = {};
    size_t frames = 0;
    // Keeps off both borders, where neighbouring stretches mix: stretch 8192 and margin 1024 give
    // frames 9216 to 15359 for part 1. The stretch must be longer than two margins, and n + lag
    // must stay inside the decoded samples.
    for (size_t n = part * stretch + margin; n + margin < (part + 1) * stretch; ++n, ++frames) {
      const size_t at = static_cast<size_t>(static_cast<std::ptrdiff_t>(n) + lag);
      for (int ch = 0; ch < channels; ++ch) {
        const double x = source.samples[n * static_cast<size_t>(channels) + static_cast<size_t>(ch)];
        const double y = decoded.samples[at * static_cast<size_t>(channels) + static_cast<size_t>(ch)];
        in[ch] += x * x, out[ch] += y * y;
      }
    }
    const double fullScale = 32768.0 * 32768.0 * static_cast<double>(frames);
    for (int ch = 0; ch < channels; ++ch) {
      SCOPED_TRACE(testing::Message() << "stretch " << part << ", channel " << ch);
      if (part == kHardSilence || (part == kHardOneSide && ch == 1)) {
        // Silence has no input energy to divide by, so it is held against full scale: -80 dB is an
        // RMS of about 3.3 sample steps.
        EXPECT_LT(Db((out[ch] + 1) / fullScale), -80.0);
      } else {
        EXPECT_NEAR(Db(out[ch] / in[ch]), 0.0, 3.0);
      }
    }
  }
}

}  // namespace orx::test
