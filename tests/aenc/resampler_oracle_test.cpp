// The resampler against an independent converter: sox's very-high-quality rate effect on the
// same tones and speech. After alignment by cross-correlation our output must stay close to
// sox's, and a tone must keep its frequency.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "tests/aenc/audio_oracle.h"
#include "tests/aenc/resampler_driver.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"

namespace orx::test {
namespace {

constexpr double kSeconds = 10;

bool SoxConvert(const Pcm& in, int outRate, Pcm& out) {
  if (RequireProgram("sox").empty()) return false;
  const std::string channels = std::to_string(in.channels);
  ProcessOptions options;
  options.input.assign(reinterpret_cast<const char*>(in.samples.data()), in.samples.size() * 2);
  // -D: no dither, so the reference is the converter's own output rounded.
  ProcessResult r = RunProcess({"sox", "-D", "-t", "raw", "-r", std::to_string(in.rate), "-e", "signed",
                                "-b", "16", "-c", channels, "-", "-t", "raw", "-e", "signed", "-b", "16",
                                "-c", channels, "-", "rate", "-v", std::to_string(outRate)},
                               options);
  if (r.exitCode != 0) {
    ADD_FAILURE() << "sox failed: " << r.err;
    return false;
  }
  out.rate = outRate;
  out.channels = in.channels;
  out.samples.resize(r.out.size() / 2);
  std::memcpy(out.samples.data(), r.out.data(), out.samples.size() * 2);
  return true;
}

Pcm OursConvert(const Pcm& in, int outRate) {
  Pcm out;
  out.rate = outRate;
  out.channels = in.channels;
  ResamplerPtr r = MakeResampler(false, static_cast<uint32_t>(in.channels), 16, static_cast<uint32_t>(in.rate),
                                 static_cast<uint32_t>(outRate));
  EXPECT_TRUE(r);
  if (r) {
    ConvertAll(*r, reinterpret_cast<const uint8_t*>(in.samples.data()), in.Frames(), FixedBlocks(4096),
               out.samples);
  }
  return out;
}

Pcm Tone(double frequency, int rate) {
  Pcm pcm;
  pcm.rate = rate;
  pcm.channels = 1;
  const size_t frames = static_cast<size_t>(kSeconds * rate);
  for (size_t i = 0; i < frames; ++i)
    pcm.samples.push_back(static_cast<int16_t>(std::lrint(16000 * std::sin(2 * M_PI * frequency * i / rate))));
  return pcm;
}

// One channel of a stream, zero-padded to `size`, as a spectrum.
std::vector<std::complex<double>> Spectrum(const Pcm& pcm, int channel, size_t size) {
  std::vector<std::complex<double>> values(size);
  for (size_t i = 0; i < pcm.Frames(); ++i) values[i] = pcm.samples[i * pcm.channels + channel];
  Fft(values, false);
  return values;
}

// The spectrum of a real stream delayed by -delay frames (a fraction of a frame too): bin k
// turns by e^(i w_k delay), the upper half mirrors the lower one.
std::vector<std::complex<double>> Shifted(const std::vector<std::complex<double>>& spectrum, double delay) {
  const size_t size = spectrum.size();
  std::vector<std::complex<double>> out(size);
  out[0] = spectrum[0];
  out[size / 2] = spectrum[size / 2].real() * std::cos(M_PI * delay);
  for (size_t k = 1; k < size / 2; ++k) {
    out[k] = spectrum[k] * std::polar(1.0, 2 * M_PI * double(k) / double(size) * delay);
    out[size - k] = std::conj(out[k]);
  }
  return out;
}

// SNR of `ours` against `reference` over the middle of the stream (the first and last 0.2 s
// left out), with the reference moved by the delay of the largest cross-correlation of
// channel 0. The delay is a fraction of a frame within one frame: both converters are meant to
// have none, but the truncated step lets our read position fall behind within each second of
// output, and its mean is a constant sub-frame delay, which is no error; a whole-frame search
// would count it as noise. (A wider search would let a high tone's periodic correlation pick a
// wrong period.) The reference is band-limited, so it is moved exactly as a linear phase on its
// spectrum.
double AlignedSnrDb(const Pcm& reference, const Pcm& ours, double* bestDelay) {
  const int channels = reference.channels;
  const size_t edge = static_cast<size_t>(0.2 * reference.rate);
  const size_t frames = std::min(reference.Frames(), ours.Frames());
  size_t size = 1;
  while (size < reference.Frames() + 16) size <<= 1;
  // Correlation of reference(i + delay) with ours(i) over the middle, from the cross-spectrum.
  const std::vector<std::complex<double>> referenceSpectrum = Spectrum(reference, 0, size);
  Pcm middle;
  middle.rate = ours.rate;
  middle.channels = 1;
  middle.samples.assign(frames, 0);
  for (size_t i = edge; i + edge < frames; ++i) middle.samples[i] = ours.samples[i * ours.channels];
  const std::vector<std::complex<double>> oursSpectrum = Spectrum(middle, 0, size);
  std::vector<std::complex<double>> cross(size / 2);
  for (size_t k = 0; k < size / 2; ++k) cross[k] = referenceSpectrum[k] * std::conj(oursSpectrum[k]);
  auto correlation = [&](double delay) {
    // sum over k of Re(cross[k] e^(i w_k delay)), the phase turned step by step and taken
    // directly now and then so that the running product does not drift.
    const double turnCos = std::cos(2 * M_PI * delay / double(size)), turnSin = std::sin(2 * M_PI * delay / double(size));
    double phaseCos = 1, phaseSin = 0;
    double sum = cross[0].real() / 2;
    for (size_t k = 1; k < size / 2; ++k) {
      if (k % 4096 == 0) {
        const double angle = 2 * M_PI * double(k) / double(size) * delay;
        phaseCos = std::cos(angle);
        phaseSin = std::sin(angle);
      } else {
        const double c = phaseCos * turnCos - phaseSin * turnSin;
        phaseSin = phaseSin * turnCos + phaseCos * turnSin;
        phaseCos = c;
      }
      sum += cross[k].real() * phaseCos - cross[k].imag() * phaseSin;
    }
    return sum;
  };
  constexpr double kGrid = 1.0 / 8;
  double delay = 0, best = correlation(0);
  for (double d = -1; d <= 1; d += kGrid) {
    const double c = correlation(d);
    if (c > best) {
      best = c;
      delay = d;
    }
  }
  // Golden-section refinement around the best point of the grid.
  constexpr double kGolden = 0.6180339887;
  double low = delay - kGrid, high = delay + kGrid;
  double a = high - kGolden * (high - low), b = low + kGolden * (high - low);
  double atA = correlation(a), atB = correlation(b);
  for (int i = 0; i < 30; ++i) {
    if (atA > atB) {
      high = b;
      b = a;
      atB = atA;
      a = high - kGolden * (high - low);
      atA = correlation(a);
    } else {
      low = a;
      a = b;
      atA = atB;
      b = low + kGolden * (high - low);
      atB = correlation(b);
    }
  }
  delay = (low + high) / 2;
  double signal = 0, noise = 0;
  for (int c = 0; c < channels; ++c) {
    std::vector<std::complex<double>> moved =
        c == 0 ? Shifted(referenceSpectrum, delay) : Shifted(Spectrum(reference, c, size), delay);
    Fft(moved, true);
    for (size_t i = edge; i + edge < frames; ++i) {
      const double r = moved[i].real(), d = ours.samples[i * channels + c];
      signal += r * r;
      noise += (r - d) * (r - d);
    }
  }
  *bestDelay = delay;
  return noise > 0 ? 10 * std::log10(signal / noise) : 200;
}

// The frequency of a tone from its upward zero crossings (interpolated) over the middle of the
// stream.
double ToneFrequency(const Pcm& pcm) {
  const size_t edge = static_cast<size_t>(0.2 * pcm.rate);
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = edge; i + 1 + edge < pcm.Frames(); ++i) {
    const double a = pcm.samples[i * pcm.channels], b = pcm.samples[(i + 1) * pcm.channels];
    if (a < 0 && b >= 0) {
      const double t = static_cast<double>(i) + a / (a - b);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * static_cast<double>(pcm.rate) / (last - first) : 0;
}

struct OracleRow {
  const char* name;
  int inRate, outRate;
  double frequency;  // 0: speech
  double minSnrDb;   // the floor, calibrated once
};

// Ten seconds of each conversion and two outside programs: the release configuration checks it;
// the sanitizers run the same code in the tests against the direct model.
TEST(ResamplerOracle, CloseToSox) {
  ORX_RELEASE_ONLY();
  // Floors calibrated once against sox 14.4, after alignment to a fraction of a frame. The aim
  // is 40 dB for the 1 kHz tones and 30 dB for speech. The 16.16 step is truncated and the
  // second's remainder is added to the position once per second of output, so within each second
  // the read position falls behind by up to remainder / 65536 input frames (0.15 at
  // 44100 -> 48000, 0.47 at 48000 -> 44100, 0.44 at 22050 -> 48000) and then catches up at
  // once. Alignment takes out the mean of that sawtooth; what is left of it is the whole of the
  // error at 1 kHz and most of it in speech, and it keeps 48000 -> 44100 and 22050 -> 48000 below
  // 40 dB. 48000 -> 32000, whose step is exact, shows the filter and its Q14 table. At 0.8 of
  // the Nyquist frequency the eight taps themselves attenuate the tone and pass its image: there
  // the floors are low and its frequency is what counts.
  const OracleRow rows[] = {
      {"1 kHz, 44100 -> 48000", 44100, 48000, 1000, 44},
      {"1 kHz, 48000 -> 44100", 48000, 44100, 1000, 34.5},
      {"1 kHz, 22050 -> 48000", 22050, 48000, 1000, 28.5},
      {"1 kHz, 48000 -> 32000", 48000, 32000, 1000, 63},
      {"0.8 Nyquist, 44100 -> 48000", 44100, 48000, 0.8 * 22050, 12.5},
      {"0.8 Nyquist, 48000 -> 44100", 48000, 44100, 0.8 * 22050, 8.5},
      {"speech, 44100 -> 48000", 44100, 48000, 0, 42.5},
      {"speech, 48000 -> 44100", 48000, 44100, 0, 33},
  };
  for (const OracleRow& row : rows) {
    SCOPED_TRACE(row.name);
    Pcm input;
    if (row.frequency > 0) input = Tone(row.frequency, row.inRate);
    else ASSERT_TRUE(MakeSpeech(row.inRate, 2, kSeconds, input));
    Pcm reference;
    ASSERT_TRUE(SoxConvert(input, row.outRate, reference));
    const Pcm ours = OursConvert(input, row.outRate);
    double delay = 0;
    const double snr = AlignedSnrDb(reference, ours, &delay);
    std::printf("%-32s SNR against sox %6.2f dB at delay %+.3f frames", row.name, snr, delay);
    EXPECT_GE(snr, row.minSnrDb);
    if (row.frequency > 0) {
      const double frequency = ToneFrequency(ours);
      std::printf(", tone %.4f Hz", frequency);
      EXPECT_NEAR(frequency, row.frequency, 0.1);
    }
    std::printf("\n");
  }
}

}  // namespace
}  // namespace orx::test
