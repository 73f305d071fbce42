// H.264 inter prediction: every luma fraction 0-15 and every chroma (dx, dy) equals the
// standard's sample interpolation (model/h264_standard); the worked cases of the filters; and
// the prediction averages.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/venc/dsp/check/h264_setup.h"
#include "tests/venc/dsp/core_test_support.h"
#include "tests/venc/dsp/model/h264_standard.h"
#include "venc/dsp/mb_core_variants.h"

namespace orx::dsp {
namespace {

constexpr int kStride = 40;
// The six-tap filter reads from 2 samples before to 3 after a position, so an 8x8 block at row 4,
// column 5 needs rows 2 to 14 and columns 3 to 15, all inside the 20 rows of 40.
constexpr int kAt = 4 * kStride + 5;  // rows and columns around the block are readable

struct alignas(16) Source {
  uint8_t v[kStride * 20] = {};
};
// An 8x8 block at 8 bytes a row takes 64 bytes; with the largest start offset of 15 it ends at
// byte 79 of 80.
struct alignas(16) Out {
  uint8_t v[80] = {};
};

// kSixTapRows: every row is 255, 0, 255, 255, 0, 255 repeated or its inverse (at one phase for
// all rows), the largest and smallest six-tap sums, so that the centre's vertical taps meet
// sums at their bounds in every combination, among them the ones whose weighted total lies
// furthest outside 0..255 at either end.
enum class Texture { kRandom, kExtremes, kAlternating, kSixTapRows };

void Fill(check::Rng& rng, Source& s, Texture texture) {
  if (texture == Texture::kSixTapRows) {
    // With taps 1, -5, 20, 20, -5, 1 this row sums to 42 * 255 = 10710, and its inverse to -10 *
    // 255 = -2550.
    static constexpr uint8_t kLargest[6] = {255, 0, 255, 255, 0, 255};
    const int phase = rng.Uniform(0, 5);
    for (int y = 0; y < static_cast<int>(sizeof s.v) / kStride; ++y) {
      // XOR with 255 swaps 0 and 255. Each row draws its own flip while the phase stays common, so
      // in a given column the vertical taps meet a random mix of both bounds.
      const uint8_t flip = rng.Chance(50) ? 255 : 0;
      for (int x = 0; x < kStride; ++x) s.v[y * kStride + x] = kLargest[(x + phase) % 6] ^ flip;
    }
    return;
  }
  for (int i = 0; i < static_cast<int>(sizeof s.v); ++i) {
    int x = i % kStride, y = i / kStride;
    s.v[i] = static_cast<uint8_t>(texture == Texture::kRandom     ? rng.Uniform(0, 255)
                                  : texture == Texture::kExtremes ? (rng.Chance(50) ? 0 : 255)
                                                                  : ((x + y) % 2 ? 255 : 0));
  }
}

TEST(H264Interpolation, EveryLumaFractionEqualsTheStandard) {
  check::Rng rng(check::HarnessSeed() + 20);
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    check::PrepareH264Core(*core, 0, 0);
    for (Texture texture : {Texture::kRandom, Texture::kExtremes, Texture::kAlternating, Texture::kSixTapRows}) {
      // The row patterns' combinations need more draws: each output row sees six of them.
      const int trials = texture == Texture::kSixTapRows ? 64 : 4;
      for (int trial = 0; trial < trials; ++trial) {
        Source source;
        Fill(rng, source, texture);
        // Coordinates count from the block's first sample and may be negative, since the filters
        // reach outside the block.
        standard::Sample ref = [&](int x, int y) { return int{source.v[kAt + y * kStride + x]}; };
        // The low two bits of the mode are the horizontal quarter and the next two the vertical
        // one: mode 6 is 2 quarters across and 1 down.
        for (int mode = 0; mode < 16; ++mode) {
          Out out;
          // Out is 16-byte aligned, so the offset tries the output at every alignment within 16
          // bytes.
          int offset = rng.Uniform(0, 15);
          core->InterpolateLumaQpel8x8(out.v + offset, source.v + kAt, kStride, mode);
          for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
              ASSERT_EQ(out.v[offset + 8 * y + x], standard::LumaSample(ref, x, y, mode & 3, mode >> 2))
                  << name << " mode " << mode << " at " << x << "," << y << " texture " << static_cast<int>(texture);
            }
          }
        }
      }
    }
  }
}

TEST(H264Interpolation, EveryChromaFractionEqualsTheStandard) {
  check::Rng rng(check::HarnessSeed() + 21);
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    Source source;
    Fill(rng, source, Texture::kRandom);
    for (int dy = 0; dy < 8; ++dy) {
      for (int dx = 0; dx < 8; ++dx) {
        Out out;
        // The fraction travels in one word, dy in the upper half and dx in the lower: dx 3 with dy
        // 5 is 0x00050003.
        core->McChromaEighthPel(out.v, source.v + kAt, kStride, static_cast<uint32_t>(dy << 16 | dx));
        for (int p = 0; p < 2; ++p) {
          // Cb and Cr alternate byte by byte, so a component's neighbour is 2 bytes away, and p
          // picks the component in both source and output.
          standard::Sample ref = [&](int x, int y) { return int{source.v[kAt + y * kStride + 2 * x + p]}; };
          for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
              ASSERT_EQ(out.v[8 * y + 2 * x + p], standard::ChromaSample(ref, x, y, dx, dy))
                  << name << " dx " << dx << " dy " << dy << " component " << p;
            }
          }
        }
      }
    }
  }
}

TEST(H264Interpolation, WorkedCases) {
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    check::PrepareH264Core(*core, 0, 0);
    Source source;
    Out out;
    {
      SCOPED_TRACE(name + ": chroma dx 4 on 10 and 13 gives 12");
      source.v[kAt] = 10;
      source.v[kAt + 2] = 13;
      // With dy 0 the row below has no weight: (32 * 10 + 32 * 13 + 32) >> 6 = 12, the exact 11.5
      // rounded up.
      core->McChromaEighthPel(out.v, source.v + kAt, kStride, 4);
      EXPECT_EQ(out.v[0], 12);
    }
    {
      SCOPED_TRACE(name + ": chroma dx 7 weights the right sample 7 of 8 and never mixes Cr");
      std::memset(source.v, 0, sizeof source.v);
      // Cr stays 0, so a filter that took the next byte for the right neighbour would give a wrong
      // Cb and a Cr above 0.
      for (int i = 0; i < 16; i += 2) source.v[kAt + i] = 80;  // Cb 80, Cr 0
      source.v[kAt + 2] = 160;
      core->McChromaEighthPel(out.v, source.v + kAt, kStride, 7);
      EXPECT_EQ(out.v[0], (8 * 80 + 56 * 160 + 32) >> 6);
      for (int i = 1; i < 8; i += 2) EXPECT_EQ(out.v[i], 0);
    }
    {
      SCOPED_TRACE(name + ": fraction 0 copies, luma and chroma");
      check::Rng rng(5);
      Fill(rng, source, Texture::kRandom);
      core->InterpolateLumaQpel8x8(out.v, source.v + kAt, kStride, 0);
      for (int y = 0; y < 8; ++y) EXPECT_EQ(std::memcmp(out.v + 8 * y, source.v + kAt + y * kStride, 8), 0);
      core->McChromaEighthPel(out.v, source.v + kAt, kStride, 0);
      // Four rows of 8 bytes are the whole 4x4 block, as each row holds four CbCr pairs.
      for (int y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(out.v + 8 * y, source.v + kAt + y * kStride, 8), 0);
    }
    {
      SCOPED_TRACE(name + ": horizontal half between 0, 0, 255, 255, 0, 0 gives 255; inverted 0");
      // The inner pair alone gives (40 * 255 + 16) >> 5 = 319, clipped to 255. Inverted, the outer
      // taps give -8 * 255 = -2040, clipped to 0. A result kept in 8 bits without saturation would
      // wrap instead.
      for (auto [outer, inner, expected] : {std::tuple{0, 255, 255}, std::tuple{255, 0, 0}}) {
        std::memset(source.v, outer, sizeof source.v);
        // The pair fills columns 0 and 1 of the block, on either side of the half position that
        // out.v[0] holds, from 4 rows above the block to 11 below its first row.
        for (int y = 0; y < 16; ++y) source.v[kAt + (y - 4) * kStride] = source.v[kAt + (y - 4) * kStride + 1] =
                                         static_cast<uint8_t>(inner);
        core->InterpolateLumaQpel8x8(out.v, source.v + kAt, kStride, 2);
        EXPECT_EQ(out.v[0], expected);
      }
    }
    {
      SCOPED_TRACE(name + ": centre of a flat area is the area's value");
      std::memset(source.v, 173, sizeof source.v);
      core->InterpolateLumaQpel8x8(out.v, source.v + kAt, kStride, 10);
      // The taps sum to 32 in each direction, so the total is 1024 * 173, and (total + 512) >> 10
      // returns 173.
      for (int i = 0; i < 64; ++i) EXPECT_EQ(out.v[i], 173);
    }
    {
      SCOPED_TRACE(name + ": centre on samples of 0 and 255 is the standard's j, not an average of halves");
      // A fixed seed keeps the picture the same in every run, so the final count of differing
      // samples does not depend on the harness seed.
      check::Rng rng(11);
      Fill(rng, source, Texture::kExtremes);
      core->InterpolateLumaQpel8x8(out.v, source.v + kAt, kStride, 10);
      standard::Sample ref = [&](int x, int y) { return int{source.v[kAt + y * kStride + x]}; };
      int differing = 0;
      for (int i = 0; i < 64; ++i) {
        int x = i % 8, y = i / 8;
        EXPECT_EQ(out.v[i], standard::LumaSample(ref, x, y, 2, 2));
        // The tempting shortcut: the rounded average of the horizontal and vertical half samples.
        // The standard's centre filters unrounded sums in the second direction and rounds once at
        // the end.
        int halves = (standard::LumaSample(ref, x, y, 2, 0) + standard::LumaSample(ref, x, y, 0, 2) + 1) >> 1;
        differing += out.v[i] != halves;
      }
      // At least one sample has to differ, or this picture could not tell the two methods apart.
      EXPECT_GT(differing, 0);
    }
  }
}

TEST(H264Averaging, RoundsUpAndTouchesOnlyItsBytes) {
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    struct Case {
      const char* name;
      uint8_t a, b, expected;
    };
    // The average is (a + b + 1) >> 1: 0 and 255 give 256 >> 1 = 128, where rounding down would
    // give 127.
    for (Case c : {Case{"0 and 1", 0, 1, 1}, Case{"254 and 255", 254, 255, 255}, Case{"0 and 255", 0, 255, 128},
                   Case{"equal", 77, 77, 77}}) {
      for (int bytes : {32, 64}) {
        uint8_t destination[80], source[80];
        std::memset(destination, c.a, sizeof destination);
        std::memset(source, c.b, sizeof source);
        // 9 is none of the expected results, and averaging it with any of the source values
        // changes it, so a write past the end shows.
        destination[bytes + 3] = 9;  // beyond the range
        // Offsets 3 and 5 differ, so the two pointers can't both be 16-byte aligned, and byte 2 is
        // left as a guard in front of the destination.
        if (bytes == 32) core->AverageInPlace32(destination + 3, source + 5);
        else core->AverageInPlace64(destination + 3, source + 5);
        for (int i = 0; i < bytes; ++i) ASSERT_EQ(destination[3 + i], c.expected) << name << " " << c.name;
        EXPECT_EQ(destination[2], c.a) << name;
        EXPECT_EQ(destination[bytes + 3], 9) << name;
      }
    }
  }
}

}  // namespace
}  // namespace orx::dsp
