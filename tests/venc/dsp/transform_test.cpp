// The 8x8 transforms: worked edge cases in every variant, the IEEE 1180 accuracy procedure for
// both inverse DCTs, and the bounds between the plain and the running forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/venc/dsp/core_test_support.h"
#include "tests/venc/dsp/model/exact_dct.h"
#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/quant_tables.h"

namespace orx::dsp {
namespace {

using dsptest::Block;

TEST(Transforms, FlatBlocksGiveOnlyTheDc) {
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    for (int value : {0, 10, 128, 255}) {
      for (auto slot : {&CMBCore::ForwardDct, &CMBCore::ForwardTransformVc1}) {
        Block b;
        std::fill(b.v, b.v + 64, static_cast<int16_t>(value));
        (core.get()->*slot)(b.v);
        EXPECT_EQ(b.v[0], 64 * value) << name << " value " << value;
        for (int i = 1; i < 64; ++i) ASSERT_EQ(b.v[i], 0) << name << " index " << i;
      }
    }
  }
}

TEST(Transforms, AllZeroStaysZero) {
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    for (auto slot : {&CMBCore::ForwardDct, &CMBCore::ForwardTransformVc1, &CMBCore::InverseDct,
                      &CMBCore::InverseTransformVc1}) {
      Block b;
      (core.get()->*slot)(b.v);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(b.v[i], 0) << name;
    }
  }
}

TEST(Transforms, ForwardDctOfColumnRampAndCheckerboard) {
  auto plain = std::make_unique<CMBCore>();
  Block ramp, board;
  for (int i = 0; i < 64; ++i) {
    ramp.v[i] = static_cast<int16_t>(i % 8);
    board.v[i] = static_cast<int16_t>(((i / 8 + i % 8) % 2) ? -100 : 100);
  }
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    Block r = ramp, c = board;
    core->ForwardDct(r.v);
    core->ForwardDct(c.v);
    EXPECT_EQ(r.v[0], 224) << name;
    for (int i = 1; i < 8; ++i) EXPECT_EQ(r.v[i], 0) << name << " index " << i;
    int tolerance = name == "plain" ? 0 : 18;
    EXPECT_NEAR(r.v[8], -208, tolerance) << name;
    EXPECT_NEAR(c.v[63], 800, tolerance) << name;
    for (int i = 0; i < 64; ++i) {
      Block any;
      for (int j = 0; j < 64; ++j) any.v[j] = static_cast<int16_t>((j * 37 + i * 11) % 511 - 255);
      core->ForwardDct(any.v);
      EXPECT_EQ(any.v[63] % 2, 0) << name;
    }
  }
}

TEST(Transforms, InverseDctOfDcOnlyBlocks) {
  struct Case {
    int dc, running, plain;
  };
  const Case cases[] = {{1, 0, 0},    {3, 0, 0},     {4, 1, 1},           {-4, 0, 0},
                        {-5, -1, -1}, {100, 13, 13}, {-2048, -256, -256}, {2047, 256, 255}};
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    bool plain = name == "plain";
    for (const Case& c : cases) {
      Block b;
      b.v[0] = static_cast<int16_t>(c.dc);
      core->InverseDct(b.v);
      for (int i = 0; i < 64; ++i)
        ASSERT_EQ(b.v[i], plain ? c.plain : c.running) << name << " dc " << c.dc;
    }
  }
}

TEST(Transforms, InverseDctOfSingleCosines) {
  const int cosine[8] = {17, 15, 10, 3, -3, -10, -15, -17};
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    Block horizontal, vertical;
    horizontal.v[8] = 100;  // horizontal frequency 1
    vertical.v[1] = 100;    // vertical frequency 1
    core->InverseDct(horizontal.v);
    core->InverseDct(vertical.v);
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(horizontal.v[8 * r + c], cosine[c]) << name;
        EXPECT_EQ(vertical.v[8 * r + c], cosine[r]) << name;
      }
    }
  }
}

TEST(Transforms, InverseVc1OfDcOnlyBlocks) {
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    for (int dc : {10, -10, 4, 1, 100, 2047, -2048, 37, -999}) {
      Block b;
      b.v[0] = static_cast<int16_t>(dc);
      core->InverseTransformVc1(b.v);
      const int upper = (12 * ((12 * dc + 4) >> 3) + 64) >> 7;
      const int lower = (12 * ((12 * dc + 4) >> 3) + 65) >> 7;
      for (int i = 0; i < 64; ++i)
        ASSERT_EQ(b.v[i], i < 32 ? upper : lower) << name << " dc " << dc;
    }
  }
  const int expected[][2] = {{10, 1},   {-10, -1},   {4, 1},       {1, 0},
                             {100, 14}, {2047, 288}, {-2048, -288}};
  for (auto [dc, value] : expected) EXPECT_EQ((12 * ((12 * dc + 4) >> 3) + 64) >> 7, value);
}

// IEEE 1180 random generator (its 32-bit arithmetic).
class Ieee1180Random {
 public:
  long Next(long low, long high) {
    state_ = state_ * 1103515245u + 12345u;
    long i = static_cast<long>(state_ & 0x7ffffffeu);
    double x = static_cast<double>(i) / static_cast<double>(0x7fffffff);
    x *= static_cast<double>(low + high + 1);
    long j = static_cast<long>(x);
    return j - low;
  }

 private:
  uint32_t state_ = 1;
};

int RoundTo(double v, int low, int high) {
  return std::clamp(static_cast<int>(std::floor(v + 0.5)), low, high);
}

// Raster in, raster out; the forward result rounded and clipped to -2048..2047.
void ReferenceForward(const int in[64], int out[64]) {
  double samples[64], coefficients[64];
  for (int i = 0; i < 64; ++i) samples[i] = in[i];
  model::ExactForwardDct(samples, coefficients);
  for (int i = 0; i < 64; ++i) out[i] = RoundTo(coefficients[i], -2048, 2047);
}

void ReferenceInverse(const int in[64], int out[64]) {
  double coefficients[64], samples[64];
  for (int i = 0; i < 64; ++i) coefficients[i] = in[i];
  model::ExactInverseDct(coefficients, samples);
  for (int i = 0; i < 64; ++i) out[i] = RoundTo(samples[i], -256, 255);
}

struct ErrorStats {
  int peak = 0;
  double squared[64] = {}, sum[64] = {};
  void Add(int position, int error) {
    peak = std::max(peak, std::abs(error));
    squared[position] += error * error;
    sum[position] += error;
  }
};

TEST(Transforms, InverseDctsMeetIeee1180) {
  auto cores = dsptest::PlainAndVariants();
  const int ranges[3][2] = {{256, 255}, {5, 5}, {300, 300}};
  for (auto [low, high] : ranges) {
    for (int sign : {1, -1}) {
      Ieee1180Random random;
      std::vector<ErrorStats> stats(cores.size());
      constexpr int kBlocks = 10000;
      for (int n = 0; n < kBlocks; ++n) {
        int pixels[64], coefficients[64], reference[64];
        for (int i = 0; i < 64; ++i) pixels[i] = static_cast<int>(random.Next(low, high)) * sign;
        ReferenceForward(pixels, coefficients);
        ReferenceInverse(coefficients, reference);
        for (size_t c = 0; c < cores.size(); ++c) {
          Block b;
          for (int u = 0; u < 8; ++u)
            for (int v = 0; v < 8; ++v)
              b.v[8 * v + u] = static_cast<int16_t>(coefficients[8 * u + v]);
          cores[c].core->InverseDct(b.v);
          for (int i = 0; i < 64; ++i) {
            stats[c].Add(i, std::clamp<int>(b.v[i], -256, 255) - reference[i]);
          }
        }
      }
      for (size_t c = 0; c < cores.size(); ++c) {
        const ErrorStats& s = stats[c];
        double worstMse = 0, worstMean = 0, totalSquared = 0, totalSum = 0;
        for (int i = 0; i < 64; ++i) {
          worstMse = std::max(worstMse, s.squared[i] / kBlocks);
          worstMean = std::max(worstMean, std::abs(s.sum[i]) / kBlocks);
          totalSquared += s.squared[i];
          totalSum += s.sum[i];
        }
        double overallMse = totalSquared / (64.0 * kBlocks);
        double overallMean = std::abs(totalSum) / (64.0 * kBlocks);
        std::printf(
            "IEEE 1180 %s, range -%d..%d, sign %+d: peak %d, mse %.4f (overall %.4f), "
            "mean %.4f (overall %.5f)\n",
            cores[c].name.c_str(), low, high, sign, s.peak, worstMse, overallMse, worstMean,
            overallMean);
        EXPECT_LE(s.peak, 1) << cores[c].name;
        EXPECT_LE(worstMse, 0.06) << cores[c].name;
        EXPECT_LE(overallMse, 0.02) << cores[c].name;
        EXPECT_LE(worstMean, 0.015) << cores[c].name;
        EXPECT_LE(overallMean, 0.0015) << cores[c].name;
      }
    }
  }
}

// Random smooth blocks with noise: what a natural picture area looks like.
void NaturalBlock(check::Rng& rng, int16_t* pixels) {
  int base = rng.Uniform(0, 255), dx = rng.Uniform(-12, 12), dy = rng.Uniform(-12, 12);
  int noise = rng.Uniform(0, 20);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      pixels[8 * y + x] = static_cast<int16_t>(
          std::clamp(base + dx * x + dy * y + rng.Uniform(-noise, noise), 0, 255));
    }
}

TEST(Transforms, PlainAndRunningForwardTransformsStayWithinTheirBounds) {
  auto plain = std::make_unique<CMBCore>();
  auto running = dsptest::RunningCore();
  check::Rng rng(check::HarnessSeed());
  int worstDct = 0, worstVc1 = 0;
  for (int n = 0; n < 100000; ++n) {
    Block input;
    for (int i = 0; i < 64; ++i) input.v[i] = static_cast<int16_t>(rng.Uniform(-255, 255));
    for (auto slot : {&CMBCore::ForwardDct, &CMBCore::ForwardTransformVc1}) {
      Block a = input, b = input;
      (plain.get()->*slot)(a.v);
      (running.get()->*slot)(b.v);
      int worst = 0;
      for (int i = 0; i < 64; ++i) worst = std::max(worst, std::abs(a.v[i] - b.v[i]));
      (slot == &CMBCore::ForwardDct ? worstDct : worstVc1) =
          std::max(worst, slot == &CMBCore::ForwardDct ? worstDct : worstVc1);
    }
  }
  std::printf(
      "largest plain/running difference on full-range residual blocks: forward DCT %d, "
      "VC-1 forward %d\n",
      worstDct, worstVc1);
  // The two forms round differently; over millions of random blocks the largest differences
  // are 27 and 14.
  EXPECT_LE(worstDct, 30);
  EXPECT_LE(worstVc1, 16);
}

TEST(Transforms, PlainAndRunningInverseTransformsAgreeOnQuantisedBlocks) {
  auto plain = std::make_unique<CMBCore>();
  auto running = dsptest::RunningCore();
  check::Rng rng(check::HarnessSeed() + 1);
  int worstDct = 0, differing = 0, samples = 0;
  for (int n = 0; n < 20000; ++n) {
    Block pixels;
    NaturalBlock(rng, pixels.v);
    int step = rng.Uniform(2, 60);
    for (auto forward : {&CMBCore::ForwardDct, &CMBCore::ForwardTransformVc1}) {
      Block levels = pixels;
      (running.get()->*forward)(levels.v);
      // Coarse uniform quantisation of the scaled coefficients keeps the block natural.
      for (int i = 0; i < 64; ++i) {
        int q = levels.v[i] / step * step;
        levels.v[i] = static_cast<int16_t>(std::clamp(q / 8, -2048, 2047));
      }
      Block a = levels, b = levels;
      if (forward == &CMBCore::ForwardDct) {
        plain->InverseDct(a.v);
        running->InverseDct(b.v);
        for (int i = 0; i < 64; ++i) {
          int d = std::abs(a.v[i] - std::clamp<int>(b.v[i], -256, 255));
          worstDct = std::max(worstDct, d);
          differing += d != 0;
          ++samples;
        }
      } else {
        plain->InverseTransformVc1(a.v);
        running->InverseTransformVc1(b.v);
        ASSERT_EQ(std::memcmp(a.v, b.v, sizeof a.v), 0);
      }
    }
  }
  std::printf("inverse DCT: largest plain/running difference %d, %.2f%% of samples differ\n",
              worstDct, 100.0 * differing / samples);
  EXPECT_LE(worstDct, 1);
}


// The running inverse VC-1 transform takes its horizontal-stage sums in 16-bit lanes, so it
// reconstructs a block as a decoder does only while those sums fit in 16 bits; its vertical stage
// sums in 32 bits. Scripted dense blocks of large levels overflow the horizontal stage; this
// test shows that no block the encoder's own quantisers make of 8-bit samples gets there, and
// that blocks whose vertical sums leave 16 bits (samples beyond +-511, reached by full-swing
// residuals at quantiser 31) reconstruct as in the plain variant. For every quantiser it
// searches for the worst block: the 2 x 64 sign patterns of the basis functions at full swing,
// random blocks, a known full-swing residual, and a greedy search that changes samples to
// enlarge the largest sum. Intra blocks are the samples with level offset 0 and 128 through the
// dead zone and the truncating intra quantiser; inter blocks residuals of +-255 through the
// inter quantiser. Every block must reconstruct in the running variant as in the plain one
// (32-bit sums).
struct TransformSums {
  int64_t horizontal = 0;  // largest |sum| of the horizontal stage, before its shift
  int64_t vertical = 0;    // largest |g +- d| of the halved vertical stage, before its shift
};

TransformSums Vc1InverseSums(const int16_t* coefficients) {
  static constexpr int kT[8][8] = {{12, 12, 12, 12, 12, 12, 12, 12},     {16, 15, 9, 4, -4, -9, -15, -16},
                                   {16, 6, -6, -16, -16, -6, 6, 16},     {15, -4, -16, -9, 9, 16, 4, -15},
                                   {12, -12, -12, 12, 12, -12, -12, 12}, {9, -16, 4, 15, -15, -4, 16, -9},
                                   {6, -16, 16, -6, -6, 16, -16, 6},     {4, -9, 15, -16, 16, -15, 9, -4}};
  TransformSums sums;
  int64_t e[8][8];  // [vertical frequency][column]
  for (int u = 0; u < 8; ++u) {
    for (int x = 0; x < 8; ++x) {
      int64_t sum = 4;
      for (int k = 0; k < 8; ++k) sum += int64_t{coefficients[8 * k + u]} * kT[k][x];
      sums.horizontal = std::max(sums.horizontal, sum < 0 ? -sum : sum);
      e[u][x] = sum >> 3;
    }
  }
  for (int x = 0; x < 8; ++x) {
    const int64_t c0 = e[0][x], c1 = e[1][x], c2 = e[2][x], c3 = e[3][x];
    const int64_t c4 = e[4][x], c5 = e[5][x], c6 = e[6][x], c7 = e[7][x];
    const int64_t g[4] = {6 * (c0 + c4) + 32 + 8 * c2 + 3 * c6, 6 * (c0 - c4) + 32 + 3 * c2 - 8 * c6,
                          6 * (c0 - c4) + 32 - 3 * c2 + 8 * c6, 6 * (c0 + c4) + 32 - 8 * c2 - 3 * c6};
    const int64_t d[4] = {8 * c1 + 7 * c3 + 4 * c5 + 2 * c7 + ((c3 + c5) >> 1),
                          7 * c1 - 2 * c3 - 8 * c5 - 5 * c7 + ((c1 + c7) >> 1),
                          4 * c1 - 8 * c3 + 2 * c5 + 7 * c7 + ((c1 + c7) >> 1),
                          2 * c1 - 5 * c3 + 7 * c5 - 8 * c7 + ((c3 + c5) >> 1)};
    for (int k = 0; k < 4; ++k) {
      for (int64_t v : {g[k] + d[k], g[k] - d[k]}) sums.vertical = std::max(sums.vertical, v < 0 ? -v : v);
    }
  }
  return sums;
}

TEST(Transforms, RunningInverseVc1ReconstructsEveryBlockOfTheEncodersQuantisers) {
  auto plain = std::make_unique<CMBCore>();
  auto running = dsptest::RunningCore();
  auto tables = std::make_unique<QuantTableBlock>();
  alignas(128) static uint8_t work[kQuantWorkAreaSize];
  QuantTableParams params;
  params.codec = 4;
  std::fill(params.intraMatrix, params.intraMatrix + 64, uint8_t{16});
  std::fill(params.interMatrix, params.interMatrix + 64, uint8_t{16});
  CMBCore builder;
  builder.InitQuantTables(params, tables.get(), work);
  running->quantTables = tables.get();
  running->intraDcPrecision = 0;
  check::Rng rng(check::HarnessSeed() + 2);
  enum Kind { kIntraOffset0, kIntraOffset128, kInter };
  int64_t worstHorizontal = 0, worstVertical = 0;
  for (Kind kind : {kIntraOffset0, kIntraOffset128, kInter}) {
    // Samples as the forward transform gets them.
    const int low = kind == kIntraOffset0 ? 0 : kind == kIntraOffset128 ? -128 : -255;
    const int high = kind == kIntraOffset0 ? 255 : kind == kIntraOffset128 ? 127 : 255;
    for (int q = 1; q <= 31; ++q) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " quantiser " << q);
      running->SelectQuantizer(q, kind != kInter);
      // The largest sum of the reconstruction of `samples`; the variants must agree on it.
      const auto reconstruct = [&](const Block& samples, int blockIndex) -> int64_t {
        Block b = samples;
        running->ForwardTransformVc1(b.v);
        running->ApplyDeadZone(b.v);
        if (kind == kInter) {
          running->QuantizeInterClip2047(b.v);
          running->DequantizeInterVc1(b.v, 2 * q);
        } else {
          running->QuantizeIntraTrunc(b.v, blockIndex);
          running->DequantizeIntraVc1(b.v, kVc1DcStep[q], 2 * q);
        }
        const TransformSums sums = Vc1InverseSums(b.v);
        worstHorizontal = std::max(worstHorizontal, sums.horizontal);
        worstVertical = std::max(worstVertical, sums.vertical);
        Block wide = b, lanes = b;
        plain->InverseTransformVc1(wide.v);
        running->InverseTransformVc1(lanes.v);
        EXPECT_EQ(std::memcmp(wide.v, lanes.v, sizeof wide.v), 0);
        return std::max(sums.horizontal, sums.vertical);
      };
      std::vector<Block> starts;
      for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
          for (int polarity : {1, -1}) {
            Block b;
            for (int y = 0; y < 8; ++y) {
              for (int x = 0; x < 8; ++x) {
                const double c = std::cos((2 * y + 1) * u * M_PI / 16) * std::cos((2 * x + 1) * v * M_PI / 16) * polarity;
                b.v[8 * y + x] = static_cast<int16_t>(c >= 0 ? high : low);
              }
            }
            starts.push_back(b);
          }
        }
      }
      if (kind == kInter) {
        // A residual a greedy search found whose reconstruction at quantiser 31 reaches sums
        // beyond 16 bits in the vertical stage (samples beyond +-511).
        static constexpr int16_t kFullSwing[64] = {
            255,  -255, -233, -255, 255,  255,  -255, -255, 255,  -255, 255,  255,  -255, -255, 255,  -255,
            255,  255,  -255, -7,   255,  255,  255,  255,  -255, -224, -255, 255,  255,  255,  -242, 240,
            255,  -255, -255, -217, -255, 255,  -255, -255, -190, -255, -255, -255, -255, -255, -211, -255,
            255,  -255, -255, 255,  -255, -214, 255,  -255, -228, -255, -229, 187,  255,  209,  255,  -255};
        Block b;
        std::copy(kFullSwing, kFullSwing + 64, b.v);
        starts.push_back(b);
      }
      for (int n = 0; n < 32; ++n) {
        Block b;
        for (int16_t& s : b.v) s = static_cast<int16_t>(n < 16 ? (rng.Chance(50) ? high : low) : rng.Uniform(low, high));
        starts.push_back(b);
      }
      for (int blockIndex : {0, 4}) {
        if (kind == kInter && blockIndex == 4) continue;
        Block best;
        int64_t bestSum = -1;
        for (const Block& b : starts) {
          const int64_t sum = reconstruct(b, blockIndex);
          if (sum > bestSum) bestSum = sum, best = b;
        }
        // Greedy: change a sample to an extreme or a random value, keep it when the sum grows.
        for (int step = 0; step < 1500; ++step) {
          Block b = best;
          const int at = rng.Uniform(0, 63);
          const int choice = rng.Uniform(0, 3);
          b.v[at] = static_cast<int16_t>(choice == 0 ? low : choice == 1 ? high : rng.Uniform(low, high));
          const int64_t sum = reconstruct(b, blockIndex);
          if (sum >= bestSum) bestSum = sum, best = b;
        }
      }
      if (HasFailure()) return;
    }
  }
  std::printf("largest horizontal-stage sum %lld (16-bit lanes: limit 32767), largest halved vertical-stage sum %lld\n",
              static_cast<long long>(worstHorizontal), static_cast<long long>(worstVertical));
  // The horizontal stage keeps its 16-bit sums: a margin for what the search may miss.
  EXPECT_LT(worstHorizontal, 30000);
  // The vertical stage was exercised beyond 16 bits.
  EXPECT_GT(worstVertical, 32767);
}

}  // namespace
}  // namespace orx::dsp
