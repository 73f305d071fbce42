// The band analysis of the WMA-style coder: per-band values that follow a masking estimate
// (hearing weights, band floors, spreading with level-dependent upward slopes, smoothing over
// time), and the balance of two channels with the mid/side measure.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "aenc/wma/wma_coder.h"

namespace orx::aenc {
namespace {

// Single-precision constants the analysis uses in double-precision arithmetic.
constexpr double kKiloF = static_cast<double>(0.001f);
// The smoothing time of a band is 2.2 divided by its centre in Hz, plus 0.008 seconds.
constexpr double kSmoothA = static_cast<double>(2.2f);
constexpr double kSmoothB = static_cast<double>(0.008f);
constexpr double kLevelStep = static_cast<double>(0.0002f);
constexpr double kPowF = static_cast<double>(0.4f);

// Used as a divisor, so each band must hold at least one line; WmaBandEdges keeps the edges
// strictly rising.
int Width(const WmaState& st, int b) { return st.edges[b + 1] - st.edges[b]; }

}  // namespace

// Fills the tables that depend on the rate, the frame length and the band edges but not on the
// signal. WmaBandEdges must have run first.
void SetupWmaMasking(WmaState& st) {
  const int n = st.frameLen;
  const int k = st.bandCount;
  const double rate = st.sampleRate;
  for (int i = 0; i < n; ++i) {
    double f = rate * i * kKiloF / (2.0 * n);
    // The frequency is in kHz. Lines below 5 kHz share the weight of 5 kHz, and lines above 18 kHz
    // that of 18 kHz.
    f = std::clamp(f, 5.0, 18.0);
    const float g = static_cast<float>(6.5 * std::exp(-0.6 * (f - 3.3) * (f - 3.3)) - 2.184 * std::pow(f, -0.8) -
                                       0.001 * std::pow(f, 3.6));
    st.lineWeight[i] = static_cast<float>(std::pow(10.0, g / 20.0));
  }
  for (int b = 0; b < k; ++b) {
    st.bandCentre[b] = static_cast<float>((st.edges[b] + st.edges[b + 1]) * 0.5 * rate / (2.0 * n));
    double sum = 0;
    for (int i = st.edges[b]; i < st.edges[b + 1]; ++i) sum += st.lineWeight[i];
    st.bandMeanWeight[b] = static_cast<float>(sum / Width(st, b));
    const double fc = std::clamp(st.bandCentre[b] / 1000.0, 5.0, 18.0);
    st.bandFloor[b] = static_cast<float>(4.0 * std::pow(10.0, 0.1456 * std::pow(fc, -0.8)));
    // Indexed by distance in bands. Energies are spread after being raised to the power 0.4, so
    // the factor 1.08 per band amounts to a slope of 27 dB.
    st.spreadDown[b] = static_cast<float>(std::pow(10.0, -1.08 * b));
  }
  for (int t = 0; t < k; ++t) {
    for (int s = 0; s < k; ++s) {
      // Row t holds what band s adds to a band at or above it, with 1 on the diagonal. The -1
      // entries are fillers that are not read, as the sums here and in WmaBandMasking stop at s =
      // t.
      st.spreadUp[t][s] = t < s ? -1.0f
                                : static_cast<float>(std::pow(10.0, 0.4 * (t - s) * (-2.4 - 23.0 / st.bandCentre[s])));
    }
  }
  for (int t = 0; t < k; ++t) {
    double sum = 0;
    for (int s = 0; s <= t; ++s) sum += st.spreadUp[t][s];
    for (int s = t + 1; s < k; ++s) sum += st.spreadDown[s - t];
    // The power -2.5 matches the 2.5 that WmaBandMasking applies to its spread sum, so equal
    // energies do not grow merely because many bands contribute.
    st.spreadNorm[t] = static_cast<float>(std::pow(sum, -2.5));
  }
  const double frameTime[2] = {0.09287981688976288, static_cast<double>(n) / rate};
  for (int v = 0; v < 2; ++v) {
    for (int b = 0; b < k; ++b) {
      // Low bands have longer time constants and so decay more slowly. For a 64 ms frame, a centre
      // at 1000 Hz keeps about 0.2 percent of the old mask, while one at 50 Hz keeps about 29
      // percent.
      const float quotient = static_cast<float>(frameTime[v] / (kSmoothA / st.bandCentre[b] + kSmoothB));
      st.bandSmoothing[v][b] = static_cast<float>(std::exp(-static_cast<double>(quotient)));
    }
  }
  for (int j = 0; j < kWmaLevelTableSize; ++j) st.levelTable[j] = static_cast<float>(std::pow(10.0, kLevelStep * j));
  // The table has 4097 entries because rounding the mantissa in FastPow04 can reach index 4096,
  // which stands for 2.0.
  for (int m = 0; m <= 4096; ++m) st.powMantissa[m] = static_cast<float>(std::pow(1.0 + m / 4096.0, kPowF));
  st.powExponent[0] = 0.0f;
  for (int e = 1; e < 256; ++e) st.powExponent[e] = static_cast<float>(std::pow(std::ldexp(1.0, e - 127), kPowF));
}

// Sets how much each band counts in the two sums of WmaStereoBalance. The branches are tested in
// order, sample rate first, then band count, then weighted bits per sample, so an earlier match
// hides later ones.
void SetupWmaWeights(WmaState& st) {
  const int k = st.bandCount;
  const double w = st.weightedBitsPerSample;
  float* weight = st.balanceWeight;
  // Both ends are inclusive, and a range whose end lies below its start writes nothing.
  auto fill = [weight](int from, int to, float value) {
    for (int b = from; b <= to; ++b) weight[b] = value;
  };
  const float third = 0.33333334f;
  if (st.sampleRate == 32000) {
    fill(0, 3, 0.1f), fill(4, k - 5, 1.0f), fill(k - 4, k - 1, 0.125f);
  } else if (st.sampleRate == 22050) {
    fill(0, 3, 0.1f), fill(4, k - 4, 1.0f), fill(k - 3, k - 1, third);
  } else if (k == 22) {
    fill(0, 19, 1.0f), fill(20, 21, third);
  } else if (k == 20) {
    fill(0, 16, 1.0f), fill(17, 19, third);
  } else if (k == 18) {
    fill(0, 14, 1.0f), fill(15, 17, third);
  } else if (k == 25 && w > 1.77) {
    fill(0, 4, 0.3f), fill(5, k - 4, 1.0f), fill(k - 3, k - 1, 0.6f);
  } else if (k == 25 && w > 1.46) {
    fill(0, 4, 0.3f), fill(5, k - 4, 1.0f), fill(k - 3, k - 1, 0.4f);
  } else if (k == 25 && w > 0.88) {
    fill(0, 4, 0.2f), fill(5, k - 5, 1.0f), fill(k - 4, k - 1, 0.4f);
  } else if (k == 25 && w > 0.59) {
    fill(0, 3, 0.1f), fill(4, 4, 0.2f), fill(5, 18, 1.0f), fill(19, 19, 0.95f), fill(20, 20, 0.9f);
    fill(21, 21, 0.35f), fill(22, 22, 0.325f), fill(23, 24, 0.3f);
  } else {
    const int h = k / 5;
    if (h == 0) {
      fill(0, k - 1, 1.0f);
    } else {
      // The lowest and highest fifth each add up to 0.5 in total: 24 bands give h = 4 and 0.125
      // per band. Fewer than five bands take the branch above, which avoids dividing by zero.
      fill(0, h - 1, 0.5f / h), fill(h, k - h - 1, 1.0f), fill(k - h, k - 1, 0.5f / h);
    }
  }
}

// Computes x to the power 0.4 from two tables, one for the mantissa rounded to 12 bits and one for
// the exponent. For x = 4 the mantissa entry is 1 and exponent entry 129 gives 1.741. The sign is
// ignored, and zero or a denormal yields 0.
float FastPow04(const WmaState& st, float x) {
  uint32_t v;
  std::memcpy(&v, &x, sizeof v);
  return st.powMantissa[((v & 0x7FFFFF) + 1024) >> 11] * st.powExponent[(v >> 23) & 255];
}

const float* WmaSmoothingTable(const WmaState& st) {
  return st.bandSmoothing[st.sampleRate == 44100 ? 0 : 1];
}

// Spreads the weighted band energies over their neighbours and smooths the result over time. The
// positive band floor is part of each energy and the output is not below that energy, so
// WmaStereoBalance can divide by the masks even for silence.
void WmaBandMasking(const WmaState& st, const float* prev, float* out, const float* x, int n,
                    const float* smoothing) {
  const int k = st.bandCount;
  float energy[kWmaMaxBands], rise[kWmaMaxBands], sp[kWmaMaxBands];
  const float c = static_cast<float>(n * n) * 0.390625f;
  const float inverse = 1.0f / c;
  for (int b = 0; b < k; ++b) {
    float sum = st.bandFloor[b] * c;
    for (int i = st.edges[b]; i < st.edges[b + 1]; ++i) {
      const float weighted = x[i] * st.lineWeight[i];
      sum += weighted * weighted;
    }
    energy[b] = sum * inverse;
    // The floor is above 4, so a silent band still has a positive level and a valid index. Level 5
    // gives index 2000 and a factor of 10^0.4, about 2.51; larger levels outside the table are
    // computed directly.
    const float level = std::min(std::log10(energy[b] + 1e-10f), 115.0f / st.bandCentre[b] + 10.0f);
    const int j = static_cast<int>(std::rint(400.0f * level));
    rise[b] = j < kWmaLevelTableSize ? st.levelTable[j] : static_cast<float>(std::pow(10.0, 0.08 * level));
    sp[b] = FastPow04(st, energy[b]);
  }
  for (int t = 0; t < k; ++t) {
    float s = 0;
    for (int s0 = std::max(0, t - 13); s0 <= t; ++s0) {
      float term = sp[s0];
      // Multiplies by the source band's rise once per band of distance, so a louder band reaches
      // further upward. Sources are limited to 13 bands below and 5 above.
      for (int p = s0; p < t; ++p) term *= rise[s0];
      s += st.spreadUp[t][s0] * term;
    }
    for (int s0 = t + 1; s0 <= std::min(k - 1, t + 5); ++s0) s += st.spreadDown[s0 - t] * sp[s0];
    // This is s to the power 2.5, which takes the sum back from the 0.4 power domain to energy.
    float mask = std::sqrt(s) * s * s * st.spreadNorm[t];
    if (energy[t] >= mask) mask = energy[t];
    const float a = smoothing[t] * prev[t] + (1.0f - smoothing[t]) * mask;
    // A rising mask takes effect at once and only a falling one is smoothed. With smoothing 0.29,
    // a previous 100 and a mask of 10, the result is 36.1.
    out[t] = mask >= a ? mask : a;
  }
}

// Converts masks to the values the exponents are taken from. The square of 0.625 N restores the
// factor that WmaBandMasking divided out. The tilt is flat up to band 12: with 25 bands these get
// about 2.0, falling to 1 at band 24.
void WmaBandValues(const WmaState& st, const float* masks, float* values) {
  const int k = st.bandCount;
  const double top = std::pow(10.0, (k - 1) * 0.025);
  const double scale = 0.625 * st.frameLen;
  for (int b = 0; b < k; ++b) {
    const double meanWeight = st.bandMeanWeight[b];
    values[b] = static_cast<float>(masks[b] * top / std::pow(10.0, 0.025 * std::max(b, 12)) / Width(st, b) /
                                   (meanWeight * meanWeight * meanWeight * meanWeight) * scale * scale);
  }
}

void WmaAnalyseStereoChannel(WmaState& st, WmaChannel& ch) {
  WmaBandMasking(st, ch.bandPowerPrev, ch.bandPower, ch.spectrum, st.frameLen, WmaSmoothingTable(st));
  WmaBandValues(st, ch.bandPower, ch.bandValues);
}

void WmaAnalyseMono(WmaState& st, WmaChannel& ch) {
  const size_t bytes = sizeof(float) * static_cast<size_t>(st.frameLen);
  if (ch.coded) {
    std::memcpy(ch.spectrum, ch.normalized, bytes);
  } else {
    // A silent channel still goes through the masking below, so its old masks decay and the next
    // frame finds a valid history.
    std::memset(ch.spectrum, 0, bytes);
    std::memset(ch.normalized, 0, bytes);
  }
  WmaBandMasking(st, ch.bandPowerPrev, ch.bandPower, ch.normalized, st.frameLen, WmaSmoothingTable(st));
  WmaBandValues(st, ch.bandPower, ch.bandValues);
}

void WmaStereoBalance(WmaState& st) {
  const int k = st.bandCount;
  WmaChannel& c0 = st.channel[0];
  WmaChannel& c1 = st.channel[1];
  if (st.msStereo) {
    float smaller[kWmaMaxBands];
    float sum[2] = {0, 0};
    for (int b = 0; b < k; ++b) {
      // Mid and side share the values of the smaller mask in each band, so both get the same
      // exponents. The ratio is at least 1 and is what EncodeWmaFrame compares to leave mid/side.
      smaller[b] = std::min(c0.bandPower[b], c1.bandPower[b]);
      const float root = std::sqrt(smaller[b]);
      sum[0] += st.balanceWeight[b] * root / c0.bandPower[b];
      sum[1] += st.balanceWeight[b] * root / c1.bandPower[b];
    }
    st.msRatio = sum[0] < sum[1] ? sum[1] / sum[0] : sum[0] / sum[1];
    WmaBandValues(st, smaller, c0.bandValues);
    std::memcpy(c1.bandValues, c0.bandValues, sizeof(float) * k);
    return;
  }
  float sum[2] = {0, 0};
  for (int b = 0; b < k; ++b) {
    sum[0] += st.balanceWeight[b] / std::sqrt(c0.bandPower[b]);
    sum[1] += st.balanceWeight[b] / std::sqrt(c1.bandPower[b]);
  }
  st.msRatio = sum[0] >= sum[1] ? sum[0] / sum[1] : sum[1] / sum[0];
  // The sums are built from reciprocal square roots of the masks, so the ratio is squared to act
  // on energies: sums of 1 and 2 raise the first channel by 4.
  const float raise = st.msRatio * st.msRatio;
  // The channel with the smaller sum, the louder one, is raised.
  if (sum[0] < sum[1] && sum[0] > 0.001f) {
    for (int b = 0; b < k; ++b) c0.bandValues[b] *= raise;
  } else if (sum[0] > sum[1] && sum[1] > 0.001f) {
    for (int b = 0; b < k; ++b) c1.bandValues[b] *= raise;
  }
  // Both channels get the same largest band value: one normalisation reference for the frame's
  // single gain.
  int peak[2] = {0, 0};
  for (int b = 1; b < k; ++b) {
    if (c0.bandValues[b] > c0.bandValues[peak[0]]) peak[0] = b;
    if (c1.bandValues[b] > c1.bandValues[peak[1]]) peak[1] = b;
  }
  if (c1.bandValues[peak[1]] >= c0.bandValues[peak[0]]) c0.bandValues[peak[0]] = c1.bandValues[peak[1]];
  else c1.bandValues[peak[1]] = c0.bandValues[peak[0]];
}

}  // namespace orx::aenc
