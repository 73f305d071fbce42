// The WMA-style coder's band exponents (one per band on a 2.5 dB grid, normalising the
// coefficients to the largest band scale), the noise-row cut and the gain helpers.
#include <algorithm>
#include <cmath>

#include "aenc/wma/wma_coder.h"

namespace orx::aenc {
namespace {

constexpr int kFirstExponentReference = 36;
constexpr int kLargestExponentStep = 60;

float ExponentScale(int exponent) {
  return static_cast<float>(std::pow(10.0, exponent * 2.5 / 20.0 * 0.5));
}

// Clamps every exponent to within 60 of its predecessor (36 before band 0), which the exponent
// code can carry, and answers the largest band scale.
float ClampAndScale(WmaChannel& ch, int bands) {
  int previous = kFirstExponentReference;
  float largest = 0;
  for (int b = 0; b < bands; ++b) {
    int e = std::clamp(ch.exponents[b], previous - kLargestExponentStep, previous + kLargestExponentStep);
    ch.exponents[b] = e;
    previous = e;
    ch.bandScale[b] = ExponentScale(e);
    largest = std::max(largest, ch.bandScale[b]);
  }
  return largest;
}

}  // namespace

void WmaExponents(WmaState& st, WmaChannel& ch) {
  const int k = st.bandCount;
  for (int b = 0; b < k; ++b) {
    const float decades = std::log10(ch.bandValues[b]);
    ch.exponents[b] = static_cast<int>(std::rint(decades * 10.0f / 2.5f));
  }
  float largest = ClampAndScale(ch, k);
  if (largest > 65535.0f) {
    const int lower = static_cast<int>(std::trunc(std::log10(largest / 65535.0f) * 20.0f / 1.25f)) + 1;
    for (int b = 0; b < k; ++b) ch.exponents[b] -= lower;
    largest = ClampAndScale(ch, k);
  }
  for (int b = 0; b < k; ++b) {
    const float factor = largest / ch.bandScale[b];
    const int end = std::min(st.edges[b + 1], st.codedLines);
    for (int i = st.edges[b]; i < end; ++i) ch.normalized[i] *= factor;
  }
}

void WmaCutLines(const WmaState& st, WmaChannel& ch, int k) {
  const int from = std::max(std::min(st.codedLines, k), 0);
  for (int i = from; i < st.frameLen; ++i) ch.normalized[i] = 0.0f;
}

int WmaLevelBits(int gain) {
  if (gain < 15) return 13;
  if (gain < 32) return 12;
  if (gain < 40) return 11;
  if (gain < 45) return 10;
  return 9;
}

double WmaAbsSum(const float* values, int count) {
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += std::fabs(values[i]);
  return sum;
}

int WmaInitialGain(const WmaState& st, int budget) {
  int lines = 0;
  double sum = 0;
  for (int c = 0; c < st.channels; ++c) {
    const WmaChannel& ch = st.channel[c];
    if (!ch.coded) continue;
    lines += ch.lineCount;
    sum += WmaAbsSum(ch.normalized, ch.lineCount);
  }
  if (lines == 0) return 1;
  const double spare = budget - 0.35 * lines;
  if (spare < 1.0) return 65;
  const double g = std::ceil(20.0 * std::log10(2.0 * sum / spare));
  if (g < 1) return 2;
  if (g > 258) return 257;
  return static_cast<int>(g);
}

}  // namespace orx::aenc
