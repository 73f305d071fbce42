// Every processor variant against the plain kernels on random inputs, and the factories.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <typeinfo>

#include "aenc/layer2/layer2_tables.h"
#include "aenc/simd/mpeg_audio_encoder_variants.h"
#include "aenc/simd/psychoacoustic_model_variants.h"
#include "aenc/simd/resampler_mmx.h"
#include "aenc/simd/audio_factories.h"
#include "aenc/simd/scalar_conversions.h"
#include "platform/cpuid.h"
#include "tests/aenc/aac_test_support.h"
#include "tests/aenc/memory_bitstream.h"
#include "tests/aenc/wma_test_support.h"
#include "aenc/wma/wma_state.h"

namespace orx::test {
namespace {

using aenc::AudioEncoderConfig;
using aenc::CMPEGAudioEncoder;

// Each mask leads MakeEncoder to a different encoder class. Even 0x00 gives the _MMX class, so no
// mask yields the plain encoder and MakePair has to construct that one directly.
constexpr uint32_t kVariantMasks[] = {0x00, 0x04, 0x08, 0x20};  // _MMX, _XMM, _SSE, _SSE2
// Guarded converts this by value to its element type: int16_t keeps the low half 0xBEEF, while
// float holds the nearest representable number, 3735928576, and not the bit pattern.
constexpr uint32_t kGuard = 0xDEADBEEF;

// A plain encoder and one variant built from the same configuration.
struct Pair {
  // An owning raw pointer, released by the destructor, while variant cleans up through its own
  // EncoderPtr. Copying a Pair would release base twice, so MakePair hands it out in a unique_ptr.
  CMPEGAudioEncoder* base;
  EncoderPtr variant;
  ~Pair() { base->Release(); }
};

std::unique_ptr<Pair> MakePair(AudioEncoderConfig config, uint32_t mask) {
  // The plain constructor takes a pointer to its configuration. Giving it a copy means that
  // nothing it might write there can reach the configuration the variant is built from.
  AudioEncoderConfig copy = config;
  auto pair = std::unique_ptr<Pair>(new Pair{new CMPEGAudioEncoder(&copy, 0), MakeEncoder(config, mask)});
  return pair;
}

// Output words with guards on both sides, filled with garbage.
template <typename T>
struct Guarded {
  // The 32 extra elements are 16 guards before the output and 16 after it. Two buffers of one type
  // and size start out identical, so whole words vectors can be compared: an element that neither
  // kernel writes still matches.
  explicit Guarded(size_t count) : words(count + 32) {
    std::fill(words.begin(), words.end(), static_cast<T>(kGuard));
  }
  // Skipping 16 elements moves the pointer by 32 bytes for int16_t and 64 for the 4-byte types, so
  // the output keeps the allocation's alignment up to 32 bytes.
  T* data() { return words.data() + 16; }
  // The count may be smaller than the one given to the constructor. With 64 words allocated and
  // count 8, words 24 to 39 are checked as the upper guard, which catches a kernel that writes
  // more outputs than asked. A larger count would index past the vector.
  bool GuardsIntact(size_t count) const {
    for (size_t i = 0; i < 16; ++i) {
      if (words[i] != static_cast<T>(kGuard) || words[16 + count + i] != static_cast<T>(kGuard)) return false;
    }
    return true;
  }
  std::vector<T> words;
};

void CheckPolyphaseWindow(Pair& p, std::mt19937& random) {
  alignas(64) int16_t history[512], window[512];
  for (int i = 0; i < 512; ++i) {
    history[i] = static_cast<int16_t>(random());
    window[i] = static_cast<int16_t>(random());
  }
  // Each product is 2^30, so the pair adds up to 2^31, one more than an int32_t holds. Random
  // values would almost never hit this case, so it is planted in each trial.
  history[0] = history[1] = window[0] = window[1] = -32768;  // the pair sum that wraps
  for (int count : {8, 32, 64}) {
    Guarded<int32_t> a(64), b(64);
    p.base->PolyphaseWindow(history, window, a.data(), count);
    p.variant->PolyphaseWindow(history, window, b.data(), count);
    ASSERT_TRUE(b.GuardsIntact(static_cast<size_t>(count)));
    // Only the first count words are compared; the rest of both buffers is still the fill value.
    ASSERT_EQ(0, std::memcmp(a.data(), b.data(), sizeof(int32_t) * static_cast<size_t>(count)));
  }
}

void CheckDeinterleave(Pair& p, std::mt19937& random) {
  std::vector<int16_t> in(2304);
  for (auto& s : in) s = static_cast<int16_t>(random());
  // With one channel the right-hand buffers are still passed and compared, so whatever the plain
  // kernel does to them in mono, the variant has to do as well.
  for (int channels : {1, 2}) {
    Guarded<int16_t> la(1152), ra(1152), lb(1152), rb(1152);
    p.base->DeinterleavePcm(in.data(), la.data(), ra.data(), 1152, channels);
    p.variant->DeinterleavePcm(in.data(), lb.data(), rb.data(), 1152, channels);
    ASSERT_TRUE(lb.GuardsIntact(1152) && rb.GuardsIntact(1152));
    ASSERT_EQ(la.words, lb.words);
    ASSERT_EQ(ra.words, rb.words);
  }
}

// Fills 2 channels x 36 time slots x 32 subbands with values spread over many magnitudes, so that
// the scalefactor search is tried along its whole table and not just near full scale.
void RandomSubbands(float* subband, std::mt19937& random) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int i = 0; i < 2 * 36 * 32; ++i) {
    int scale = static_cast<int>(random() % 70);  // magnitudes from 4 down to silence
    // The integer division gives exponents from 0 to -23, three scale values to each. For example,
    // scale 50 gives -16 and a magnitude of at most 4 x 2^-16, about 0.00006.
    float value = unit(random) * std::ldexp(4.0f, -scale / 3);
    // About one value in 17 is an exact table entry with either sign. These sit right on the
    // boundary between two scalefactors, where a wrong comparison (less than against less or
    // equal) would show.
    if (random() % 17 == 0) value = aenc::kScalefactorB1[random() % 64] * (random() % 2 ? 1 : -1);
    // This comes last, so scales 66 to 69 give true zeros even when a table entry was just chosen.
    if (scale >= 66) value = 0;
    subband[i] = value;
  }
}

void CheckScaleFactors(Pair& p, std::mt19937& random) {
  alignas(64) float subband[2 * 36 * 32];
  RandomSubbands(subband, random);
  // 192 is 32 subbands x 2 channels x 3 parts, one scalefactor for each part of 12 time slots.
  Guarded<uint32_t> a(192), b(192);
  std::fill(a.data(), a.data() + 192, 0u);
  std::fill(b.data(), b.data() + 192, 0u);
  p.base->Layer2ScaleFactors(subband, a.data());
  p.variant->Layer2ScaleFactors(subband, b.data());
  ASSERT_TRUE(b.GuardsIntact(192));
  ASSERT_EQ(a.words, b.words);
}

// Builds a consistent random frame (allocation, scalefactor indices, and samples that fit under
// their scalefactors), quantizes it with both kernels and then checks the codes themselves. The
// limits come from the plain encoder's own configuration and table.
void CheckQuantize(Pair& p, std::mt19937& random) {
  const aenc::CMPEGAudioEncoder& e = *p.base;
  uint32_t scf[32][2][3], allocation[32][2] = {};
  // Samples are indexed channel, time, subband, but scalefactors subband, channel, part. The zero
  // fill covers the subbands and channels that the loops below do not reach.
  alignas(64) float subband[2][36][32] = {};
  for (int sb = 0; sb < e.sblimit; ++sb) {
    for (int ch = 0; ch < e.channels; ++ch) {
      // The row's nbal is the width of the allocation field in bits, so nbal 4 gives 0 to 15. Zero
      // means that the subband sends no samples in that channel.
      allocation[sb][ch] = random() % (1u << e.allocTable->rows[sb].nbal);
      for (int part = 0; part < 3; ++part) {
        uint32_t index = random() % 63;
        scf[sb][ch][part] = index;
        float limit = aenc::kScalefactorB1[index];
        std::uniform_real_distribution<float> within(-limit, limit);
        // Part 0 covers time slots 0 to 11, part 1 covers 12 to 23 and part 2 covers 24 to 35, and
        // each part stays within its own scalefactor.
        for (int t = 12 * part; t < 12 * part + 12; ++t) {
          float x = within(random);
          int pick = static_cast<int>(random() % 8);
          if (pick == 0) x = limit;   // a sample equal to its scalefactor
          if (pick == 1) x = -limit;
          if (pick == 2) x = 0;
          subband[ch][t][sb] = x;
        }
      }
    }
  }
  Guarded<uint32_t> a(2304), b(2304);
  p.base->Layer2Quantize(&scf[0][0][0], &subband[0][0][0], &allocation[0][0], a.data());
  p.variant->Layer2Quantize(&scf[0][0][0], &subband[0][0][0], &allocation[0][0], b.data());
  ASSERT_TRUE(b.GuardsIntact(2304));
  ASSERT_EQ(a.words, b.words);
  // Every code is a valid one of its class: never the all-ones code.
  const uint32_t* code = a.data();
  // Walks the codes in the order they were written: 12 groups, then subbands, then channels, three
  // codes at a time. Unallocated subbands take no room in the output, so the pointer must not
  // advance for them. Checking the plain output is enough because the two were just found equal.
  for (int group = 0; group < 12; ++group) {
    for (int sb = 0; sb < e.sblimit; ++sb) {
      for (int ch = 0; ch < e.channels; ++ch) {
        if (allocation[sb][ch] == 0) continue;
        uint16_t steps = e.allocTable->rows[sb].entries[allocation[sb][ch]].steps;
        for (int s = 0; s < 3; ++s) ASSERT_LT(*code++, steps);
      }
    }
  }
}

void CheckMatrix(Pair& p, std::mt19937& random) {
  int32_t sums[64];
  // The remainder is below 2000000000 and so fits an int32_t before the subtraction, giving sums
  // from -1000000000 to 999999999.
  for (auto& s : sums) s = static_cast<int32_t>(random() % 2000000000) - 1000000000;
  float a[32], b[32];
  p.base->PolyphaseMatrix(sums, a);
  p.variant->PolyphaseMatrix(sums, b);
  double scale = 0;
  // Adds up the input magnitudes, scaled by 2^-34, to bound how large the intermediate terms can
  // be. The tolerance has to follow this total and not the result, since large terms may cancel to
  // a small output that still carries their rounding error.
  for (int32_t s : sums) scale += std::fabs(s) / 17179869184.0;
  // Packed single precision in another order: equal up to float rounding of the largest terms.
  for (int k = 0; k < 32; ++k) ASSERT_NEAR(a[k], b[k], scale * 2e-6) << k;
}

// Spectra as the AAC and Layer III quantizers see them: |X|^(3/4) from silence to full scale.
std::vector<float> RandomXr34(std::mt19937& random, int count) {
  std::vector<float> xr34(static_cast<size_t>(count));
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // About one value in five is silent. Cubing the uniform draw favours small values: a draw of 0.5
  // becomes 0.125 and then 200000, so half of the other values lie in the lowest eighth of the
  // range.
  for (auto& v : xr34) v = random() % 5 == 0 ? 0.0f : std::pow(unit(random), 3.0f) * 1.6e6f;
  return xr34;
}

// The cast also succeeds for classes derived from _SSE, which a typeid comparison would reject.
bool IsSse(const CMPEGAudioEncoder& e) { return dynamic_cast<const aenc::CMPEGAudioEncoder_SSE*>(&e) != nullptr; }

// Holds the variants to two different rules. One that is not _SSE must equal the plain kernel
// exactly; an _SSE one must equal a scalar model of its own formula bit for bit, and may differ
// from the plain kernel only by one code at a rounding threshold.
void CheckQuantizeSpectrum(Pair& p, std::mt19937& random) {
  for (int count : {576, 1024}) {
    std::vector<float> xr34 = RandomXr34(random, count);
    // Steps that put the largest codes between about 1 and 16000 (beyond 8191 a gain is rejected).
    const float step = 0.01f * std::pow(2.0f, -static_cast<float>(random() % 80) * 0.1875f);
    Guarded<int32_t> a(static_cast<size_t>(count)), b(static_cast<size_t>(count));
    // The return value is compared with the OR of all codes. Such an OR has the same highest set
    // bit as the largest code, so it bounds the maximum without a search.
    const uint32_t orA = p.base->QuantizeSpectrum(xr34.data(), a.data(), step, count);
    const uint32_t orB = p.variant->QuantizeSpectrum(xr34.data(), b.data(), step, count);
    ASSERT_TRUE(b.GuardsIntact(static_cast<size_t>(count)));
    uint32_t orModel = 0;
    for (int i = 0; i < count; ++i) {
      const int32_t base = a.data()[i], got = b.data()[i];
      ASSERT_GE(base, 0);
      if (!IsSse(*p.variant)) {
        ASSERT_EQ(got, base) << i;
        continue;
      }
      // The SSE formula in scalar single precision: bit-equal.
      const float v = xr34[static_cast<size_t>(i)] * step + aenc::QuantizeOffsetSse(i);
      // The conversion truncates, so the rounding comes entirely from the offset added just
      // before.
      const int32_t model = static_cast<int32_t>(v);
      orModel |= static_cast<uint32_t>(model);
      ASSERT_EQ(got, model) << i;
      // Against the plain kernel: one apart at most, and only next to a rounding threshold.
      if (got != base) {
        // The variant may only be the higher of the two; a code below the plain one fails.
        ASSERT_EQ(got, base + 1) << i;
        const double scaled = double(xr34[static_cast<size_t>(i)]) * step - 0.0946 - 0.00125 * (i / 2);
        // For example, scaled 7.4993 with base 7 lies 0.0007 below the threshold 7.5, so a code of
        // 8 is accepted. At 7.4980 the distance is 0.0020, beyond the limit, and 8 fails.
        const double below = (base + 0.5) - scaled;  // distance below the threshold crossed
        ASSERT_LE(below, 0.00125 + 1e-6 * std::max(1.0, scaled)) << i << " " << scaled;
      }
    }
    // The loop skips the model for variants that are not _SSE, so orModel stays 0 for them and the
    // plain kernel's OR is the reference instead.
    ASSERT_EQ(orB, IsSse(*p.variant) ? orModel : orA);
  }
}

void CheckPowThreeQuarters(Pair& p, std::mt19937& random) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<float> in(1024);
  for (auto& v : in) v = unit(random) * std::ldexp(1.0f, static_cast<int>(random() % 28));
  // The tolerance is relative, so at either zero it is 0 and the variant has to return an exact
  // zero. A NaN, which a root built on a reciprocal can produce at zero, would fail too.
  in[0] = 0;
  in[1] = -0.0f;
  Guarded<float> a(1024), b(1024);
  p.base->PowThreeQuarters(a.data(), in.data(), 1024);
  p.variant->PowThreeQuarters(b.data(), in.data(), 1024);
  ASSERT_TRUE(b.GuardsIntact(1024));
  // Single precision throughout in the SSE kernel: within a few float roundings.
  for (int i = 0; i < 1024; ++i) ASSERT_NEAR(b.data()[i], a.data()[i], std::fabs(a.data()[i]) * 4e-7f) << i;
}

void CheckBandMaxAbs(Pair& p, std::mt19937& random) {
  for (int count : {4, 16, 32, 96}) {
    std::vector<int32_t> qa(static_cast<size_t>(count));
    std::vector<float> x(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      // A third of the codes are zero. The others are drawn below 14 or below 8192 with equal
      // chance, so that many bands have a small maximum and others a large one.
      qa[static_cast<size_t>(i)] = random() % 3 == 0 ? 0 : static_cast<int32_t>(random() % (random() % 2 ? 14 : 8192));
      x[static_cast<size_t>(i)] = (random() % 2 ? -1.0f : 1.0f) * static_cast<float>(random() % 100);
      // Zeros of both signs are mixed in because a sign-bit test and a comparison with zero
      // disagree on -0.0.
      if (random() % 9 == 0) x[static_cast<size_t>(i)] = random() % 2 ? -0.0f : 0.0f;
    }
    // The kernels change the codes in place, so the copy has to be taken before either one runs.
    // Both the returned maximum and the rewritten codes are compared.
    std::vector<int32_t> qb = qa;
    EXPECT_EQ(p.base->AacBandMaxAbs(qa.data(), x.data(), count), p.variant->AacBandMaxAbs(qb.data(), x.data(), count));
    ASSERT_EQ(qa, qb);
  }
}

void CheckLayer3Mdct(Pair& p, std::mt19937& random) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  float z[36];
  // The scale runs from 1 down to 2^-19 and the tolerance shrinks with it, so a quiet block is not
  // judged by the error allowed to a loud one.
  const float scale = std::ldexp(1.0f, -static_cast<int>(random() % 20));
  for (float& v : z) v = unit(random) * scale;
  Guarded<float> a(18), b(18);
  p.base->Layer3Mdct(z, a.data());
  p.variant->Layer3Mdct(z, b.data());
  ASSERT_TRUE(b.GuardsIntact(18));
  // The same 36 products summed in another order: within a few roundings of sums below 4 x scale.
  for (int k = 0; k < 18; ++k) ASSERT_NEAR(b.data()[k], a.data()[k], 4 * scale * 3e-7f) << k;
}

struct KernelCase {
  const char* name;
  // The checks return void because ASSERT macros need that. A failed ASSERT leaves just the
  // current check, so the remaining trials and kernels still run.
  std::function<void(Pair&, std::mt19937&)> check;
};

TEST(AencVariants, KernelsMatchThePlainKernels) {
  const KernelCase kernels[] = {
      {"PolyphaseWindow", CheckPolyphaseWindow},
      {"DeinterleavePcm", CheckDeinterleave},
      {"Layer2ScaleFactors", CheckScaleFactors},
      {"Layer2Quantize", CheckQuantize},
      {"PolyphaseMatrix (within float rounding)", CheckMatrix},
      {"QuantizeSpectrum (SSE: its own formula; within one code of the plain)", CheckQuantizeSpectrum},
      {"PowThreeQuarters (within float rounding)", CheckPowThreeQuarters},
      {"Layer3Mdct (within float rounding)", CheckLayer3Mdct},
      {"AacBandMaxAbs", CheckBandMaxAbs},
  };
  // In Layer II the sampling rate, channel count and bitrate decide the allocation table and the
  // number of coded subbands. These four configurations vary all three, which matters most to
  // CheckQuantize.
  const AudioEncoderConfig configs[] = {Layer2Config(48000, 2, 256000), Layer2Config(44100, 1, 192000),
                                        Layer2Config(48000, 2, 64000), Layer2Config(22050, 2, 64000)};
  // Each run draws a new seed and prints it. To replay a failure, put the printed value here.
  unsigned seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  for (uint32_t mask : kVariantMasks) {
    for (const AudioEncoderConfig& config : configs) {
      auto pair = MakePair(config, mask);
      for (const KernelCase& kernel : kernels) {
        SCOPED_TRACE(testing::Message() << kernel.name << ", " << typeid(*pair->variant).name()
                                        << ", seed " << seed << ", table " << pair->base->allocTable->name);
        // The generator restarts from the seed for each kernel, so a kernel's inputs do not depend
        // on the kernels before it and a failure can be replayed with that kernel alone.
        std::mt19937 random(seed);
        for (int trial = 0; trial < 20; ++trial) kernel.check(*pair, random);
      }
    }
  }
}

// The integer kernels at the ends of their ranges, where packed multiply-adds wrap and 16-bit
// packs saturate: samples and window words all at -32768, all at 32767, the two in turn, in
// pairs of each, or either at random; AAC codes all at 0 or at the quantizer's 8191 with every
// sign, and -0.0 coefficients.
TEST(AencVariants, IntegerKernelsMatchThePlainKernelsAtTheEnds) {
  struct Ends {
    const char* name;
    bool (*high)(int i, std::mt19937& random);  // whether element i takes the high end
  };
  const Ends patterns[] = {
      {"all low", [](int, std::mt19937&) { return false; }},
      {"all high", [](int, std::mt19937&) { return true; }},
      {"in turn", [](int i, std::mt19937&) { return i % 2 == 1; }},
      {"in pairs", [](int i, std::mt19937&) { return i / 2 % 2 == 1; }},
      {"at random", [](int, std::mt19937& random) { return random() % 2 == 1; }},
  };
  // Only the "at random" pattern draws from this generator, and the seed is fixed, so each run
  // tests the same inputs.
  std::mt19937 random(5);
  for (uint32_t mask : kVariantMasks) {
    auto pair = MakePair(Layer2Config(48000, 2, 256000), mask);
    for (const Ends& samples : patterns) {
      // Samples and weights take their patterns independently, which gives 25 combinations for
      // each mask. With both "all low", every adjacent pair of products adds up to 2^31 and wraps.
      for (const Ends& weights : patterns) {
        SCOPED_TRACE(testing::Message() << typeid(*pair->variant).name() << ", samples " << samples.name
                                        << ", window and signs " << weights.name);
        alignas(64) int16_t history[512], window[512];
        for (int i = 0; i < 512; ++i) {
          history[i] = samples.high(i, random) ? 32767 : -32768;
          window[i] = weights.high(i, random) ? 32767 : -32768;
        }
        Guarded<int32_t> a(64), b(64);
        pair->base->PolyphaseWindow(history, window, a.data(), 64);
        pair->variant->PolyphaseWindow(history, window, b.data(), 64);
        ASSERT_TRUE(b.GuardsIntact(64));
        ASSERT_EQ(a.words, b.words) << "PolyphaseWindow";
        for (int channels : {1, 2}) {
          // The history doubles as PCM input: 256 frames of two channels are exactly its 512
          // values.
          Guarded<int16_t> la(256), ra(256), lb(256), rb(256);
          pair->base->DeinterleavePcm(history, la.data(), ra.data(), 256, channels);
          pair->variant->DeinterleavePcm(history, lb.data(), rb.data(), 256, channels);
          ASSERT_TRUE(lb.GuardsIntact(256) && rb.GuardsIntact(256));
          ASSERT_EQ(la.words, lb.words) << "DeinterleavePcm";
          ASSERT_EQ(ra.words, rb.words) << "DeinterleavePcm";
        }
        for (int count : {4, 8, 12, 96}) {
          std::vector<int32_t> qa(static_cast<size_t>(count));
          std::vector<float> x(static_cast<size_t>(count));
          for (int i = 0; i < count; ++i) {
            // The sample pattern now chooses the codes and the weight pattern the coefficients.
            qa[static_cast<size_t>(i)] = samples.high(i, random) ? 8191 : 0;
            x[static_cast<size_t>(i)] = weights.high(i, random) ? -0.0f : -1.0f;
            // Flipping every third sign runs against groups of four. Elements 2, 5, 8 and 11 fall
            // in lanes 2, 1, 0 and 3, so from 12 elements on each lane sees a flipped sign.
            if (i % 3 == 2) x[static_cast<size_t>(i)] = -x[static_cast<size_t>(i)];
          }
          std::vector<int32_t> qb = qa;
          EXPECT_EQ(pair->base->AacBandMaxAbs(qa.data(), x.data(), count),
                    pair->variant->AacBandMaxAbs(qb.data(), x.data(), count)) << "AacBandMaxAbs";
          ASSERT_EQ(qa, qb) << "AacBandMaxAbs";
        }
      }
    }
  }
}

// The WMA-style kernels (slots 14 to 16) keep the plain kernels' operations and order: the same
// bits on random inputs.
TEST(AencVariants, WmaKernelsMatchThePlainKernels) {
  unsigned seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (uint32_t mask : kVariantMasks) {
    for (int rate : {8000, 22050, 48000}) {
      AudioEncoderConfig config = WmaConfig(rate, 2, 128000);
      auto pair = MakePair(config, mask);
      SCOPED_TRACE(testing::Message() << typeid(*pair->variant).name() << ", " << rate << " Hz, seed " << seed);
      // Each encoder has its own state. The plain kernels work on a and the variant's on b, so the
      // two results can be compared side by side.
      aenc::WmaState& a = *pair->base->wmaState.get();
      aenc::WmaState& b = *pair->variant->wmaState.get();
      const int n = a.frameLen;
      for (int trial = 0; trial < 10; ++trial) {
        std::vector<int16_t> current(n), previous(n);
        for (int i = 0; i < n; ++i) current[i] = static_cast<int16_t>(sample(random)), previous[i] = static_cast<int16_t>(sample(random));
        Guarded<float> wa(2 * n), wb(2 * n);
        pair->base->WmaWindow(wa.data(), a.window, current.data(), previous.data(), n);
        // Each call uses the window of its own state, so a difference between the two tables would
        // show up here as well.
        pair->variant->WmaWindow(wb.data(), b.window, current.data(), previous.data(), n);
        ASSERT_TRUE(wb.GuardsIntact(2 * n));
        ASSERT_EQ(std::memcmp(wa.data(), wb.data(), sizeof(float) * 2 * n), 0) << "WmaWindow";

        // Both transforms start from the plain window's output, which keeps the transform check
        // independent of the window kernel.
        std::copy(wa.data(), wa.data() + 2 * n, a.channel[0].windowed);
        std::copy(wa.data(), wa.data() + 2 * n, b.channel[0].windowed);
        pair->base->WmaMdct(&a, &a.channel[0]);
        pair->variant->WmaMdct(&b, &b.channel[0]);
        ASSERT_EQ(std::memcmp(a.channel[0].spectrum, b.channel[0].spectrum, sizeof(float) * n), 0) << "WmaMdct";

        // Mostly quiet lines with some loud ones, some beyond the largest level.
        const float step = std::ldexp(1.0f, static_cast<int>(random() % 12));
        // Taking off 0 to 6 lines gives lengths that are not multiples of a vector width, so the
        // handling of leftover lines is tested too.
        const int lines = a.codedLines - static_cast<int>(random() % 7);
        for (aenc::WmaState* st : {&a, &b}) {
          st->step = step;
          st->maxLevel = trial % 3 == 0 ? 511 : 8191;
          // Cleared before each trial so that an overflow flagged in an earlier one cannot carry
          // over.
          st->overflow = 0;
          st->channel[1].lineCount = lines;
        }
        for (int i = 0; i < lines; ++i) {
          const int kind = static_cast<int>(random() % 10);
          // Six lines in ten stay within 0.6 of a step, three within 4 steps and one within 600.
          // With maxLevel 511 the last kind goes over once the draw exceeds about 0.85; with 8191
          // it cannot.
          const float v = kind < 6 ? unit(random) * step * 0.6f : kind < 9 ? unit(random) * step * 4 : unit(random) * step * 600;
          a.channel[1].normalized[i] = b.channel[1].normalized[i] = v;
        }
        pair->base->WmaRunLevel(&a, &a.channel[1]);
        pair->variant->WmaRunLevel(&b, &b.channel[1]);
        ASSERT_EQ(a.overflow, b.overflow) << "WmaRunLevel";
        ASSERT_EQ(a.channel[1].nonZero, b.channel[1].nonZero) << "WmaRunLevel";
        // Entry 0 sets the length of the next comparison, so it has to match first. A value of 10
        // compares 22 bytes: entry 0 and the ten 16-bit entries after it. Anything later in the
        // arrays is ignored.
        ASSERT_EQ(a.channel[1].runLevels[0], b.channel[1].runLevels[0]) << "WmaRunLevel";
        ASSERT_EQ(std::memcmp(a.channel[1].runLevels, b.channel[1].runLevels, 2 * (a.channel[1].runLevels[0] + 1u)), 0)
            << "WmaRunLevel";
      }
    }
  }
}

// Frames of tones over noise, the same for every model.
std::vector<int16_t> ModelInput(int frames, int channels, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<int16_t> pcm(static_cast<size_t>(frames * 1152 * channels));
  for (size_t i = 0; i < pcm.size(); ++i) {
    double t = static_cast<double>(i / static_cast<size_t>(channels)) / 48000.0;
    int ch = static_cast<int>(i % static_cast<size_t>(channels));
    // Channel 0 carries 440 Hz and channel 1 carries 740 Hz, both with a weaker 5200 Hz tone and
    // noise of up to 400. The peak is at most 8400, so the cast to int16_t cannot overflow.
    double v = 6000 * std::sin(2 * M_PI * (440 + 300 * ch) * t) + 2000 * std::sin(2 * M_PI * 5200 * t) +
               static_cast<double>(static_cast<int>(random() % 801) - 400);
    pcm[i] = static_cast<int16_t>(v);
  }
  return pcm;
}

TEST(AencVariants, ModelsMatchThePlainModel) {
  for (int channels : {1, 2}) {
    aenc::MpegHeaderWords header{1, 2, channels == 2 ? 10 : 8, 1, channels, 27, 20000, 1};
    aenc::CPsychoacousticModel base;
    aenc::CPsychoacousticModel_SSE sse;
    aenc::CPsychoacousticModel_VORPX vorpx;
    aenc::CPsychoacousticModel* variants[] = {&sse, &vorpx};
    base.InitModel(header);
    for (auto* model : variants) model->InitModel(header);
    std::vector<int16_t> pcm = ModelInput(6, channels, 21);
    // The largest difference seen by each variant over all frames, channels and the first 27
    // subbands. The same three model objects run through all six frames, so state kept from frame
    // to frame is compared too.
    double worst[2] = {};
    for (int frame = 0; frame < 6; ++frame) {
      alignas(16) int16_t split[2][1152] = {};
      for (int i = 0; i < 1152; ++i) {
        for (int ch = 0; ch < channels; ++ch)
          split[ch][i] = pcm[static_cast<size_t>((frame * 1152 + i) * channels + ch)];
      }
      uint32_t scf[32][2][3] = {};
      float expected[2][32], got[2][32];
      base.ComputeSmr(split, &scf[0][0][0], expected, header);
      for (int v = 0; v < 2; ++v) {
        // Both variants write to the same got array, so each has to be compared before the next
        // one runs.
        variants[v]->ComputeSmr(split, &scf[0][0][0], got, header);
        for (int ch = 0; ch < channels; ++ch) {
          for (int sb = 0; sb < 27; ++sb)
            worst[v] = std::max(worst[v], double(std::fabs(got[ch][sb] - expected[ch][sb])));
        }
      }
    }
    EXPECT_LT(worst[0], 0.05) << "_SSE, " << channels << " channels";
    EXPECT_LT(worst[1], 0.05) << "_VORPX, " << channels << " channels";
  }
}

TEST(AencVariants, EncodeFrameRestoresMxcsr) {
  for (AudioEncoderConfig config :
       {Layer2Config(48000, 2, 128000), AacConfig(48000, 2, 128000), WmaConfig(48000, 2, 128000)}) {
  EncoderPtr encoder = MakeEncoder(config, 0x31);
  MemoryBitstream out;
  encoder->Init(&out);
  std::vector<int16_t> pcm = ModelInput(2, 2, 3);  // enough for a block of 2048
  // The control word the test itself runs under. It is put back after each encode, before any
  // check, so that the test framework never works with an altered rounding or denormal mode.
  const unsigned saved = _mm_getcsr();
  for (unsigned before : {0x1F80u, 0x1FC0u, 0x1F80u | 0x2000u}) {  // default, DAZ, round down
    _mm_setcsr(before);
    encoder->EncodeFrame(pcm.data());
    // Read straight after the encode, before any other floating-point code can touch the register.
    unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(after & ~0x3Fu, before) << std::hex << before;  // exception flags may be raised
  }
  // One frame for each of the three control words, which shows that the encoder really did its
  // work in each mode.
  EXPECT_EQ(out.frames.size(), 3u);
  }
}

TEST(AencVariants, FactoriesPickTheDeepestVariant) {
  // For the encoder 0x20 beats 0x08, which beats 0x04, and without these the _MMX class is built.
  // The model is chosen separately: 0x08 gives _SSE, otherwise 0x02 gives _VORPX, otherwise the
  // plain class. So 0x31 pairs the _SSE2 encoder with the plain model, while 0x2A, which has both
  // model bits, takes _SSE.
  struct Case {
    uint32_t mask;
    const std::type_info& encoder;
    const std::type_info& model;
  } cases[] = {
      {0x31, typeid(aenc::CMPEGAudioEncoder_SSE2), typeid(aenc::CPsychoacousticModel)},
      {0x00, typeid(aenc::CMPEGAudioEncoder_MMX), typeid(aenc::CPsychoacousticModel)},
      {0x04, typeid(aenc::CMPEGAudioEncoder_XMM), typeid(aenc::CPsychoacousticModel)},
      {0x08, typeid(aenc::CMPEGAudioEncoder_SSE), typeid(aenc::CPsychoacousticModel_SSE)},
      {0x02, typeid(aenc::CMPEGAudioEncoder_MMX), typeid(aenc::CPsychoacousticModel_VORPX)},
      {0x2A, typeid(aenc::CMPEGAudioEncoder_SSE2), typeid(aenc::CPsychoacousticModel_SSE)},
  };
  for (const Case& c : cases) {
    AudioEncoderConfig config = Layer2Config(48000, 2, 128000);
    EncoderPtr encoder = MakeEncoder(config, c.mask);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(typeid(*encoder), c.encoder) << std::hex << c.mask;
    EXPECT_EQ(typeid(*encoder->psyModel), c.model) << std::hex << c.mask;
  }
  EXPECT_EQ(QueryProcessorExtensions(), 0x31u);
  AudioEncoderConfig config = Layer2Config(48000, 2, 128000);
  aenc::CMPEGAudioEncoder* built = nullptr;
  // This factory takes no mask, and its result has to match the table's row for 0x31.
  ASSERT_TRUE(aenc::NewMPEGAudioEncoder(&built, &config));
  EXPECT_EQ(typeid(*built), typeid(aenc::CMPEGAudioEncoder_SSE2));
  built->Release();
  aenc::CPsychoacousticModel* model = nullptr;
  ASSERT_TRUE(aenc::NewPsychoacousticModel(&model));
  EXPECT_EQ(typeid(*model), typeid(aenc::CPsychoacousticModel));
  // A model is deleted directly, whereas an encoder is given up through Release.
  delete model;
  // The pointer still holds the encoder released above, so finding null afterwards proves that the
  // factory clears it when it refuses a null configuration.
  EXPECT_FALSE(aenc::NewMPEGAudioEncoder(&built, nullptr));
  EXPECT_EQ(built, nullptr);
}

// The library never asks the processor: a presented processor with MMX alone (which could run
// none of the SSE variants) still gets the constant mask and the SSE2 encoder.
TEST(AencVariants, MaskDoesNotFollowThePresentedProcessor) {
  std::vector<platform::CpuidTableEntry> mmxOnly;
  // Leaf 1 reports just bit 23 of EDX, the MMX flag.
  ASSERT_TRUE(platform::ParseCpuidTable("0 0 1 0 0 0\n1 0 0 0 0 00800000\n", mmxOnly));
  platform::SetCpuidTable(mmxOnly);
  const uint32_t mask = QueryProcessorExtensions();
  AudioEncoderConfig config = Layer2Config(48000, 2, 128000);
  aenc::CMPEGAudioEncoder* built = nullptr;
  const bool made = aenc::NewMPEGAudioEncoder(&built, &config);
  // The table is shared by the whole process, so it is emptied before the first check. An ASSERT
  // that returned earlier would leave the made-up processor in place for later tests.
  platform::SetCpuidTable({});
  EXPECT_EQ(mask, 0x31u);
  ASSERT_TRUE(made);
  EXPECT_EQ(typeid(*built), typeid(aenc::CMPEGAudioEncoder_SSE2));
  built->Release();
}

TEST(AencVariants, FailedAllocationsFailTheFactory) {
  // Every block of the constructors is checked (window, history, work area, the model's FFT
  // block): failing each one in turn gives no encoder.
  for (int allowed = 0; allowed < 4; ++allowed) {
    AudioEncoderConfig config = Layer2Config(48000, 2, 128000);
    aenc::FailAlignedAllocationsAfter(allowed);
    // Starts as a non-null dummy that is never dereferenced, so the null check below proves that
    // the factory wrote the pointer.
    aenc::CMPEGAudioEncoder* encoder = reinterpret_cast<aenc::CMPEGAudioEncoder*>(1);
    bool built = aenc::NewMPEGAudioEncoder(&encoder, &config);
    // Turns the forced failures off before the checks, so later allocations are not affected. The
    // encoder built after the loop confirms it.
    aenc::FailAlignedAllocationsAfter(-1);
    EXPECT_FALSE(built) << allowed;
    EXPECT_EQ(encoder, nullptr);
  }
  AudioEncoderConfig config = Layer2Config(48000, 2, 128000);
  EXPECT_TRUE(MakeEncoder(config));
}

}  // namespace
}  // namespace orx::test

namespace orx::test {
namespace {

// The resampler's packed kernels against the plain ones, at random positions and steps over
// random input read from exactly sized buffers, outputs guarded: 16-bit results are the plain
// result or one lower (the missing rounding term); 8-bit results equal (sum >> 6), saturated.
TEST(AencVariants, ResamplerKernelsMatchThePlainKernels) {
  struct Kernel {
    const char* name;
    uint32_t channels, bits;
  };
  const Kernel kernels[] = {{"FilterMono8", 1, 8}, {"FilterStereo8", 2, 8}, {"FilterMono16", 1, 16},
                            {"FilterStereo16", 2, 16}};
  unsigned seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937 random(seed);
  aenc::CResampler* plain = new aenc::CResampler();
  aenc::IResampler* built = nullptr;
  ASSERT_TRUE(aenc::NewResampler(&built));
  // The kernels and the table are reached through the concrete class. This is a second view of the
  // same object; built remains the pointer that is released.
  auto* packed = static_cast<aenc::CResampler*>(built);
  EXPECT_EQ(typeid(*packed), typeid(aenc::CResampler_MMX));
  // Steps are 16.16 fixed point: 60211 is 44100/48000, 71331 is 48000/44100, 98304 is 1.5, 0x10000
  // is exactly 1 and 393216 is 6.
  const uint32_t steps[] = {60211, 71331, 98304, 30105, 0x10000, 393216};
  for (const Kernel& kernel : kernels) {
    bool sawLower = false;
    for (int round = 0; round < 400; ++round) {
      SCOPED_TRACE(std::string(kernel.name) + ", seed " + std::to_string(seed) + ", round " + std::to_string(round));
      // Both objects hold the same table: the upsampling one, then the downsampling one.
      if (round % 200 == 0) {
        const bool down = round > 0;
        ASSERT_TRUE(plain->SetRates(down ? 48000 : 44100, down ? 44100 : 48000));
        ASSERT_TRUE(packed->SetRates(down ? 48000 : 44100, down ? 44100 : 48000));
      }
      const uint32_t step = steps[random() % 6];
      const uint32_t position = random() & 0xFFFF;
      const uint32_t count = 1 + random() % 37;
      // Called after SetRates, so the random step replaces whatever the rates implied. The step
      // therefore need not suit the table; both objects just have to share the two.
      plain->SetKernelPosition(position, step);
      packed->SetKernelPosition(position, step);
      // Frames -3 .. last + 4, nothing more.
      const uint32_t frames = 3 + static_cast<uint32_t>((position + uint64_t{step} * (count - 1)) >> 16) + 5;
      // For example, position 0x8000, step 0x10000 and count 4 end in frame 3, which needs 3 + 3 +
      // 5 = 11 frames, -3 to 7. The buffers hold no spare frames, so a kernel that reads too far
      // leaves them.
      const uint32_t samples = frames * kernel.channels;
      const bool loud = round % 4 < 2;  // full-scale input drives the sums to saturation
      std::vector<uint8_t> in8(samples);
      std::vector<int16_t> in16(samples);
      for (uint32_t i = 0; i < samples; ++i) {
        in8[i] = static_cast<uint8_t>(loud ? ((random() & 1) ? 255 : 0) : random());
        in16[i] = static_cast<int16_t>(loud ? ((random() & 1) ? 32767 : -32768) : random());
      }
      const size_t outSamples = size_t{count} * kernel.channels;
      Guarded<int16_t> a(outSamples), b(outSamples);
      auto run = [&](aenc::CResampler* r, int16_t* out) {
        // The kernels expect a pointer to frame 0 and read three frames before it, so the pointer
        // skips that lead.
        const uint32_t lead = 3 * kernel.channels;
        if (kernel.bits == 8) {
          if (kernel.channels == 1) r->FilterMono8(out, in8.data() + lead, count);
          else r->FilterStereo8(out, in8.data() + lead, count);
        } else {
          if (kernel.channels == 1) r->FilterMono16(out, in16.data() + lead, count);
          else r->FilterStereo16(out, in16.data() + lead, count);
        }
      };
      run(plain, a.data());
      run(packed, b.data());
      ASSERT_TRUE(b.GuardsIntact(outSamples));
      for (uint32_t k = 0; k < count; ++k) {
        // The 16.16 position of output k. The top 12 bits of its fraction select one of 4096
        // phases of 8 taps: 0x18000 lies in frame 1 at phase 0x800, so its taps start at entry
        // 16384.
        const uint32_t at = position + step * k;
        const int16_t* taps = packed->table() + 8 * ((at >> 4) & 0xFFF);
        for (uint32_t c = 0; c < kernel.channels; ++c) {
          const size_t i = size_t{k} * kernel.channels + c;
          if (kernel.bits == 16) {
            const int difference = b.data()[i] - a.data()[i];
            ASSERT_TRUE(difference == 0 || difference == -1) << "output " << i << ": " << difference;
            // Remembers that the lower result occurred at least once, which is required after the
            // rounds.
            sawLower |= difference == -1;
          } else {
            // The 8-bit kernels are checked against this direct sum, not against the plain output.
            // Samples are unsigned around 128, so 255 counts as 127. The buffer begins at frame
            // -3, so tap 0 meets the third frame before the position.
            int32_t sum = 0;
            for (uint32_t j = 0; j < 8; ++j)
              sum += taps[j] * (int32_t{in8[((at >> 16) + j) * kernel.channels + c]} - 128);
            // Shifting right rounds towards minus infinity, so a sum of -1 gives -1 and not 0.
            ASSERT_EQ(b.data()[i], std::clamp(sum >> 6, -32768, 32767)) << "output " << i;
          }
        }
      }
    }
    if (kernel.bits == 16) {
      EXPECT_TRUE(sawLower) << kernel.name << ": the rounding term never mattered";
    }
  }
  plain->Release();
  built->Release();
}

TEST(AencVariants, ResamplerFactoryBuildsThePackedClass) {
  // The mask makes no difference for the resampler: even 0x00 builds the packed class.
  for (uint32_t mask : {0x00u, 0x04u, 0x08u, 0x20u, 0x31u}) {
    aenc::IResampler* built = nullptr;
    ASSERT_TRUE(aenc::NewResamplerForMask(&built, mask));
    EXPECT_EQ(typeid(*built), typeid(aenc::CResampler_MMX)) << std::hex << mask;
    built->Release();
  }
  aenc::IResampler* built = nullptr;
  ASSERT_TRUE(aenc::NewResampler(&built));
  EXPECT_EQ(typeid(*built), typeid(aenc::CResampler_MMX));
  built->Release();
}

TEST(AencVariants, ScalarConversions) {
  // One input with the result expected at each width. The rows fix three rules: round to nearest
  // with ties to even, saturate at both ends, and turn NaN into 0. A value may saturate in one
  // width only: 32767.6 gives 32767 and 32768.
  struct FloatRow {
    const char* name;
    float value;
    int16_t int16;
    int32_t int32;
  };
  const FloatRow floats[] = {
      {"zero", 0.0f, 0, 0},
      {"below a half", 1.49f, 1, 1},
      {"tie to even, down", 2.5f, 2, 2},
      {"tie to even, up", 3.5f, 4, 4},
      {"tie at a half", 0.5f, 0, 0},
      {"negative tie to even", -2.5f, -2, -2},
      {"negative tie, up in magnitude", -3.5f, -4, -4},
      {"negative", -7.6f, -8, -8},
      {"int16 top", 32767.0f, 32767, 32767},
      {"just above int16", 32767.6f, 32767, 32768},
      {"int16 bottom", -32768.0f, -32768, -32768},
      {"below int16", -32768.6f, -32768, -32769},
      {"far above", 1e9f, 32767, 1000000000},
      {"far below", -1e9f, -32768, -1000000000},
      {"above int32", 3e9f, 32767, INT32_MAX},
      {"2^31", 2147483648.0f, 32767, INT32_MAX},
      {"below int32", -3e9f, -32768, INT32_MIN},
      {"NaN", std::nanf(""), 0, 0},
  };
  // The rows at 2^31 and above matter because the x86 conversion instruction returns INT32_MIN for
  // anything out of range, so a large positive input needs its own handling to reach INT32_MAX.
  for (const FloatRow& row : floats) {
    EXPECT_EQ(aenc::FloatToInt16(row.value), row.int16) << row.name;
    EXPECT_EQ(aenc::FloatToInt32(row.value), row.int32) << row.name;
  }
  // The logarithm is rounded down, so 1023 gives 9 and 1024 gives 10. Zero has no logarithm and is
  // defined as 0, the same as for 1.
  struct LogRow {
    uint32_t value, log2;
  };
  for (LogRow row : {LogRow{0, 0}, LogRow{1, 0}, LogRow{2, 1}, LogRow{3, 1}, LogRow{4, 2}, LogRow{1023, 9},
                     LogRow{1024, 10}, LogRow{0x80000000u, 31}, LogRow{0xFFFFFFFFu, 31}})
    EXPECT_EQ(aenc::IntegerLog2(row.value), row.log2) << row.value;
}

}  // namespace
}  // namespace orx::test
