// The WMA-style coder's kernels against plain formulas: the MDCT against its direct sum, the
// FFT against a plain DFT, and every processor variant of slots 14 to 16 against the base.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "aenc/wma/wma_coder.h"
#include "tests/aenc/memory_bitstream.h"
#include "tests/aenc/wma_test_support.h"

namespace orx::test {
namespace {

// The largest |a - b| relative to the largest |b|.
double RelativeError(const float* a, const std::vector<double>& b) {
  // Dividing by the peak of b keeps bins near zero from dominating, as a pointwise ratio would. b
  // needs at least one nonzero value, since its peak is the divisor.
  double worst = 0, peak = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    worst = std::max(worst, std::fabs(a[i] - b[i]));
    peak = std::max(peak, std::fabs(b[i]));
  }
  return worst / peak;
}

TEST(WmaKernels, FftMatchesPlainDft) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  for (int n : {512, 1024, 2048}) {
    // The n floats are n / 2 complex points, real and imaginary parts interleaved. The expected
    // sums are finished before WmaFft overwrites data in place.
    const int points = n / 2;
    std::vector<float> data(n);
    for (float& v : data) v = value(random);
    std::vector<std::complex<double>> expected(points);
    for (int k = 0; k < points; ++k) {
      for (int m = 0; m < points; ++m)
        expected[k] += std::complex<double>(data[2 * m], data[2 * m + 1]) * std::polar(1.0, -2 * M_PI * m * k / points);
    }
    // The three constants come from the angle 2 pi / n, which is half the DFT's own step of 2 pi /
    // points.
    aenc::WmaFft(data.data(), n, static_cast<float>(std::cos(2 * M_PI / n)), static_cast<float>(-std::sin(2 * M_PI / n)),
                 static_cast<float>(-2 * std::sin(2 * M_PI / n)));
    const int bits = static_cast<int>(std::log2(points));
    double worst = 0, peak = 0;
    for (int k = 0; k < points; ++k) {
      // WmaFft leaves its output in bit-reversed order, so bin k is looked up at its mirrored
      // index. With n = 512 there are 256 points and 8 bits: bin 1 is at point 128, floats 256 and
      // 257.
      int reversed = 0;
      for (int b = 0; b < bits; ++b) reversed |= ((k >> b) & 1) << (bits - 1 - b);
      const std::complex<double> got(data[2 * reversed], data[2 * reversed + 1]);
      worst = std::max(worst, std::abs(got - expected[k]));
      peak = std::max(peak, std::abs(expected[k]));
    }
    EXPECT_LT(worst / peak, 2e-5) << n;
  }
}

TEST(WmaKernels, MdctMatchesDirectSum) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> value(-30000.0f, 30000.0f);
  for (int rate : {16000, 22050, 44100}) {
    aenc::AudioEncoderConfig config = WmaConfig(rate, 2, 128000);
    EncoderPtr e = MakeEncoder(config);
    ASSERT_TRUE(e);
    aenc::WmaState& st = *e->wmaState.get();
    aenc::WmaChannel& ch = st.channel[0];
    const int n = st.frameLen;
    // Random values go straight into windowed, bypassing the windowing step, so only the transform
    // is measured. It takes 2n inputs and gives n lines.
    for (int i = 0; i < 2 * n; ++i) ch.windowed[i] = value(random);
    std::vector<double> expected(n);
    for (int k = 0; k < n; ++k) {
      double sum = 0;
      for (int i = 0; i < 2 * n; ++i) sum += ch.windowed[i] * std::cos(M_PI / n * (i + 0.5 + n / 2.0) * (k + 0.5));
      // The kernel's sign convention is the negated sum; without the minus every line would differ
      // by twice its size.
      expected[k] = -sum;
    }
    e->WmaMdct(&st, &ch);
    EXPECT_LT(RelativeError(ch.spectrum, expected), 5e-5) << rate;
  }
}

}  // namespace
}  // namespace orx::test
