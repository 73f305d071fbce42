// The VC-1 interpolation and loop-filter slots (51-62): worked values on every class, the plain
// class against the standard's own formulation (tests/venc/dsp/model/vc1_standard.h), the
// integer-SSE class's own bodies on the harness entries, and the quarter-sample
// motion-compensation drivers against a whole-macroblock prediction written from the
// standard.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/venc/dsp/check/harness.h"
#include "tests/venc/dsp/check/vc1_edges.h"
#include "tests/venc/dsp/model/vc1_standard.h"
#include "venc/dsp/core_factories.h"
#include "venc/dsp/cpu_features.h"
#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/mc_kernels.h"
#include "venc/dsp/vc1_interpolation_tables.h"

namespace orx::dsp {
namespace {

// A core with the name that failure messages print. The name also steers the tests: "plain" is
// skipped where SIMD behaviour is checked, and sse2() goes by the two names it lists, so a variant
// under another name is left out of the SSE2 contract test.
struct NamedCore {
  std::string name;
  std::unique_ptr<CMBCore> core;
  bool sse2() const { return name == "XMM2" || name == "XMM3"; }
};

// The integer-SSE class, as the factory builds it for a processor with integer SSE but no SSE2.
constexpr uint32_t kIntegerSseFeatures = kCpuMmx | kCpuIntegerSse | kCpuSse;

// The plain class, the integer-SSE class and every SSE2-level class the processor runs, each
// with a scratch area and its motion-compensation tables.
std::vector<NamedCore> AllCores() {
  std::vector<NamedCore> cores;
  cores.push_back({"plain", std::make_unique<CMBCore>()});
  CMBCore* integerSse = nullptr;
  // EXPECT is used because the ASSERT macros return without a value, which a function returning a
  // vector can't do.
  EXPECT_TRUE(CreateMBCore(&integerSse, kIntegerSseFeatures));
  // The factory hands back a raw pointer; from here the unique_ptr owns the core.
  cores.push_back({"XMM", std::unique_ptr<CMBCore>(integerSse)});
  for (const check::Variant& v : check::RunningVariants()) {
    cores.push_back({v.name, std::move(check::MakeVariantCores(v).mb)});
  }
  // Static because the cores keep pointers into it after the return. There are eight areas, so the
  // list may hold at most eight cores. Every call hands out the same areas, so cores of two calls
  // must not be used in turns. 1024 is a multiple of 128, which keeps each area aligned to 128.
  alignas(128) static uint8_t scratch[8][1024];
  for (size_t i = 0; i < cores.size(); ++i) {
    cores[i].core->InitMcTables();
    cores[i].core->scratch = scratch[i];
  }
  return cores;
}

// ---------------------------------------------------------------------------------------------
// Tables.

TEST(Vc1Tables, BicubicTapsAreTheQuarterAndHalfFilters) {
  // Rows are indexed by the fraction in quarter samples, columns by the sample at -1, 0, 1 and 2.
  // Row 0 passes sample 0 through. Rows 1 and 3 sum to 64 and row 2 sums to 16, so the
  // one-dimensional shifts differ between quarter and half positions.
  const int expected[4][4] = {{0, 1, 0, 0}, {-4, 53, 18, -3}, {-1, 9, 9, -1}, {-3, 18, 53, -4}};
  for (int f = 0; f < 4; ++f) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Vc1BicubicTaps[f][k], expected[f][k]) << f << " " << k;
  }
  // Fraction 3 is fraction 1 seen from the other side, so its taps are the same in reverse order.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(Vc1BicubicTaps[1][k], Vc1BicubicTaps[3][3 - k]);
}

TEST(Vc1Tables, BilinearWeightsFollowTheirFormula) {
  for (int fy = 0; fy < 4; ++fy) {
    for (int fx = 0; fx < 4; ++fx) {
      const uint32_t w = Vc1BilinearWeights[4 * fy + fx];
      // The bytes run from the lowest: top-left, top-right, bottom-left, bottom-right. They sum to
      // 16 for any fraction pair. Entry 6 has fx 2 and fy 1, which gives 2 * 3, 2 * 3, 2 * 1 and 2
      // * 1, or 6, 6, 2, 2.
      const uint32_t expected[4] = {uint32_t((4 - fx) * (4 - fy)), uint32_t(fx * (4 - fy)),
                                    uint32_t((4 - fx) * fy), uint32_t(fx * fy)};
      for (int b = 0; b < 4; ++b) EXPECT_EQ((w >> (8 * b)) & 0xFF, expected[b]) << fx << fy;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Worked values of the interpolation slots.

// A source plane with three rows above the block and room either side; the block's integer
// position is at row 3, column 16.
struct Source {
  // A 16x16 block takes rows 3 to 18 and columns 16 to 31, which leaves 5 rows below it and 16
  // columns on both sides. The filters read one sample before and two after a position, so their
  // reads stay inside the plane.
  static constexpr int kStride = 48, kRows = 24;
  alignas(16) uint8_t bytes[kStride * kRows] = {};
  uint8_t* at(int row, int column) { return bytes + (3 + row) * kStride + 16 + column; }
};

// Room for twice a 16x16 block at pitch 16. The 0xA5 fill marks bytes that a slot has not written,
// and since all destinations start alike, comparing whole buffers also compares what lies outside
// the block.
struct alignas(16) Destination {
  uint8_t bytes[32 * 16];
  Destination() { std::memset(bytes, 0xA5, sizeof bytes); }
};

TEST(Vc1Interpolation, BilinearRoundsWithTheRoundingControl) {
  struct Case {
    const char* name;
    int index;        // entry of the weights table
    int samples[4];   // top-left, top-right, bottom-left, bottom-right
    // With weights 4, 4, 4, 4 the samples 1 to 4 sum to 40: 48 >> 4 is 3 for rounding 0 and 47 >>
    // 4 is 2 for rounding 1. With weights 12 and 4 on 0 and 2 the sum is 8: 16 >> 4 is 1 and 15 >>
    // 4 is 0. Both sums sit exactly on the boundary that the rounding control moves.
    int expected[2];  // rounding 0, 1
  } cases[] = {
      {.name = "weights 4,4,4,4 on 1,2,3,4",
       .index = 10,
       .samples = {1, 2, 3, 4},
       .expected = {3, 2}},
      {.name = "weights 12,4,0,0 on 0,2", .index = 1, .samples = {0, 2, 0, 0}, .expected = {1, 0}},
  };
  for (auto& [name, core] : AllCores()) {
    for (const Case& c : cases) {
      for (int rc = 0; rc <= 1; ++rc) {
        Source s;
        // Both components see the same neighbourhood: bytes 0, 1 and 2, 3 of rows 0 and 1.
        for (int b = 0; b < 2; ++b) {
          *s.at(0, b) = uint8_t(c.samples[0]);
          *s.at(0, 2 + b) = uint8_t(c.samples[1]);
          *s.at(1, b) = uint8_t(c.samples[2]);
          *s.at(1, 2 + b) = uint8_t(c.samples[3]);
        }
        Destination d;
        core->InterpolateBilinearVc1(Vc1BilinearWeights[c.index], s.at(0, 0), d.bytes,
                                     Source::kStride, 16, 1, rc);
        EXPECT_EQ(d.bytes[0], c.expected[rc]) << name << ": " << c.name << ", rc " << rc;
        EXPECT_EQ(d.bytes[1], c.expected[rc]) << name << ": " << c.name << ", rc " << rc;
        // The call asks for one row at pitch 16, so byte 16 is the first byte of a row that must
        // stay untouched.
        EXPECT_EQ(d.bytes[16], 0xA5) << name << ": one row only";
      }
    }
  }
}

// Column (1, 0, 2, 0) on rows -1..2 (or the same along a row) sums to 32 under the fraction-1
// taps: the rounding terms 31 + rc (vertical) and 32 - rc (horizontal) decide the output; in
// two dimensions the first pass gives 1 for either rc and the second (64 + 64 - rc) >> 7.
TEST(Vc1Interpolation, RoundingTermsOfEachDirection) {
  // Under the taps -4, 53, 18, -3 this gives -4 + 36 = 32, half of the divisor 64. One unit of
  // rounding therefore decides between 0 and 1.
  const int pattern[4] = {1, 0, 2, 0};
  for (auto& [name, core] : AllCores()) {
    for (int rc = 0; rc <= 1; ++rc) {
      Source vertical, horizontal;
      for (int k = 0; k < 4; ++k) {
        // The vertical source is filled beyond the 16 output columns on both sides, because the
        // two-dimensional slot also filters along the row. The horizontal source needs just the
        // four samples around its first output.
        for (int c = -1; c <= 18; ++c) *vertical.at(k - 1, c) = uint8_t(pattern[k]);
        *horizontal.at(0, k - 1) = uint8_t(pattern[k]);
      }
      Destination v, h, both;
      core->InterpolateBicubicVertVc1(vertical.at(0, 0), v.bytes, Source::kStride, 16, 1, 1, rc);
      core->InterpolateBicubicHorzVc1(horizontal.at(0, 0), h.bytes, Source::kStride, 16, 1, 1, rc);
      core->InterpolateBicubic2DVc1(vertical.at(0, 0), both.bytes, Source::kStride, 16, 1, 1, 1,
                                    rc);
      EXPECT_EQ(v.bytes[0], rc) << name << " vertical, rc " << rc;
      EXPECT_EQ(h.bytes[0], 1 - rc) << name << " horizontal, rc " << rc;
      // All columns of the source are alike, so any output column would do; byte 5 has its
      // horizontal neighbours inside the filled area.
      EXPECT_EQ(both.bytes[5], 1 - rc) << name << " two-dimensional, rc " << rc;
    }
  }
}

// A flat area must come back unchanged, since the taps sum to the divisor and the rounding term is
// too small to carry. The second half drives a sum below zero to test the clamp.
TEST(Vc1Interpolation, FlatAreasStayFlatAndExtremesClip) {
  for (auto& [name, core] : AllCores()) {
    for (int value : {0, 77, 255}) {
      Source s;
      std::memset(s.bytes, value, sizeof s.bytes);
      for (int rc = 0; rc <= 1; ++rc) {
        // The one-dimensional slots are checked with the quarter fractions alone. A fraction of 2
        // on one axis is left to the SSE2 contract test, where the classes differ.
        for (int f : {1, 3}) {
          Destination v, h;
          core->InterpolateBicubicVertVc1(s.at(0, 0), v.bytes, Source::kStride, 16, 16, f, rc);
          core->InterpolateBicubicHorzVc1(s.at(0, 0), h.bytes, Source::kStride, 16, 16, f, rc);
          for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(v.bytes[i], value) << name << " vertical " << f;
            ASSERT_EQ(h.bytes[i], value) << name << " horizontal " << f;
          }
        }
        for (int fx = 1; fx <= 3; ++fx) {
          for (int fy = 1; fy <= 3; ++fy) {
            Destination d;
            core->InterpolateBicubic2DVc1(s.at(0, 0), d.bytes, Source::kStride, 16, 16, fx, fy, rc);
            for (int i = 0; i < 256; ++i) ASSERT_EQ(d.bytes[i], value) << name << fx << fy;
          }
        }
      }
    }
    // Fraction 3 on the column 255, 0, 0, 255: (-3 * 255 - 4 * 255 + 31 + rc) >> 6 clips to 0.
    Source s;
    // The rest of the source is zero, so just the two negative outer taps contribute. The sum
    // -1785 + 31 = -1754 shifts to -28, which would show as 228 if the result were wrapped to a
    // byte instead of clipped.
    for (int c = 0; c < 16; ++c) {
      *s.at(-1, c) = 255;
      *s.at(2, c) = 255;
    }
    for (int rc = 0; rc <= 1; ++rc) {
      Destination d;
      core->InterpolateBicubicVertVc1(s.at(0, 0), d.bytes, Source::kStride, 16, 1, 3, rc);
      for (int c = 0; c < 16; ++c) EXPECT_EQ(d.bytes[c], 0) << name << " rc " << rc;
    }
  }
}

// Half fractions in both directions equal the 4-tap two-dimensional half-sample kernel.
TEST(Vc1Interpolation, HalfHalfEqualsTheFourTapKernel) {
  std::mt19937 rng(5);
  Source s;
  for (auto& b : s.bytes) b = uint8_t(rng());
  for (auto& [name, core] : AllCores()) {
    for (int rc = 0; rc <= 1; ++rc) {
      Destination kernel, slot;
      // The kernel index is made of the rounding control in steps of 4 and the entry 3, which is
      // the one matched against fraction 2 on both axes.
      kReferenceMcKernels.vc1FourTap[4 * rc + 3](s.at(0, 0), kernel.bytes, Source::kStride, 16, 16);
      core->InterpolateBicubic2DVc1(s.at(0, 0), slot.bytes, Source::kStride, 16, 16, 2, 2, rc);
      // The comparison covers the whole 512 bytes, so a write below the 16 rows by either side
      // would show too.
      EXPECT_EQ(0, std::memcmp(kernel.bytes, slot.bytes, sizeof slot.bytes)) << name << rc;
    }
  }
}

// Differences the SSE2 class keeps: a one-dimensional fraction 2 filters with the fraction-3
// taps, and the vertical and two-dimensional kernels write at a pitch of 16 whatever stride
// they are given, while the plain class honours it (the driver always passes 16).
TEST(Vc1Interpolation, Sse2ContractOutsideTheDriversCalls) {
  std::mt19937 rng(6);
  Source s;
  for (auto& b : s.bytes) b = uint8_t(rng());
  CMBCore plain;
  for (auto& named : AllCores()) {
    // The properties below belong to the classes that sse2() recognises; the plain class serves as
    // the reference and is given the arguments that should lead to the same output.
    if (!named.sse2()) continue;
    CMBCore* core = named.core.get();
    const std::string& name = named.name;
    for (int rc = 0; rc <= 1; ++rc) {
      Destination two, three;
      core->InterpolateBicubicVertVc1(s.at(0, 0), two.bytes, Source::kStride, 16, 16, 2, rc);
      plain.InterpolateBicubicVertVc1(s.at(0, 0), three.bytes, Source::kStride, 16, 16, 3, rc);
      EXPECT_EQ(0, std::memcmp(two.bytes, three.bytes, 256)) << name << " vertical";
      // The horizontal slot is called with fraction 0, and it too must match the fraction-3 taps
      // of the plain class.
      core->InterpolateBicubicHorzVc1(s.at(0, 0), two.bytes, Source::kStride, 16, 16, 0, rc);
      plain.InterpolateBicubicHorzVc1(s.at(0, 0), three.bytes, Source::kStride, 16, 16, 3, rc);
      EXPECT_EQ(0, std::memcmp(two.bytes, three.bytes, 256)) << name << " horizontal";
    }
    Destination pitched, expected;
    // The SSE2 core is given pitch 32 and the plain one 16. If the SSE2 core used its argument,
    // its second row would start at byte 32 and bytes 16 to 31 would keep their fill, so the
    // buffers would differ.
    core->InterpolateBicubicVertVc1(s.at(0, 0), pitched.bytes, Source::kStride, 32, 8, 1, 0);
    plain.InterpolateBicubicVertVc1(s.at(0, 0), expected.bytes, Source::kStride, 16, 8, 1, 0);
    EXPECT_EQ(0, std::memcmp(pitched.bytes, expected.bytes, sizeof expected.bytes)) << name;
    // Both buffers are reused without a new fill. That works because this call overwrites the same
    // 8 rows of 16 bytes in each.
    core->InterpolateBicubic2DVc1(s.at(0, 0), pitched.bytes, Source::kStride, 32, 8, 1, 3, 1);
    plain.InterpolateBicubic2DVc1(s.at(0, 0), expected.bytes, Source::kStride, 16, 8, 1, 3, 1);
    EXPECT_EQ(0, std::memcmp(pitched.bytes, expected.bytes, sizeof expected.bytes)) << name;
  }
  // The counterpart on the plain class: at pitch 32 the first row ends at byte 15 and the next
  // starts at 32, so byte 16 must keep its fill.
  Destination strided;
  plain.InterpolateBicubicVertVc1(s.at(0, 0), strided.bytes, Source::kStride, 32, 8, 1, 0);
  EXPECT_EQ(strided.bytes[16], 0xA5) << "the plain class honours the destination stride";
}

// ---------------------------------------------------------------------------------------------
// Worked values of overlap smoothing.

struct alignas(16) Blocks {
  // Two 8x8 blocks of signed samples, row r starting at index 8 * r. The vertical edge between
  // them runs between column 7 of the left block and column 0 of the right one.
  int16_t left[64] = {}, right[64] = {};
};

TEST(Vc1Overlap, VerticalEdgeRoundsByRow) {
  struct Case {
    const char* name;
    int right;  // columns 0 and 1 of the right block; the left block's columns 6, 7 are 0
    // Expected samples across the edge for even and odd rows. With right 4 the first weighted sum
    // is 4: even rows add 4 and get 8 >> 3 = 1, odd rows add 3 and get 0. The last sum is 28,
    // where the terms swap, giving 31 >> 3 = 3 and 32 >> 3 = 4. With right 8 the sums are
    // multiples of 8, so the rounding has no effect.
    int row0[4], row1[4];
  } cases[] = {
      {.name = "right 8", .right = 8, .row0 = {1, 2, 6, 7}, .row1 = {1, 2, 6, 7}},
      {.name = "right 4", .right = 4, .row0 = {1, 1, 3, 3}, .row1 = {0, 1, 3, 4}},
  };
  for (auto& [name, core] : AllCores()) {
    for (const Case& c : cases) {
      Blocks b;
      for (int r = 0; r < 8; ++r) b.right[8 * r] = b.right[8 * r + 1] = int16_t(c.right);
      core->OverlapSmoothVertEdge(b.left, b.right);
      for (int r = 0; r < 8; ++r) {
        const int* want = r % 2 ? c.row1 : c.row0;
        const int got[4] = {b.left[8 * r + 6], b.left[8 * r + 7], b.right[8 * r],
                            b.right[8 * r + 1]};
        for (int k = 0; k < 4; ++k)
          EXPECT_EQ(got[k], want[k]) << name << " " << c.name << " row " << r;
        EXPECT_EQ(b.left[8 * r], 0) << name << ": only columns 6 and 7 of the left block";
        EXPECT_EQ(b.right[8 * r + 2], 0) << name << ": only columns 0 and 1 of the right block";
      }
    }
  }
}

// (0, 0, 0, 4) gives (1, 0, 0, 3) with rounding 1 and (0, 1, -1, 4) with rounding 0, on every
// row of the row-count form; x0 = -1, x3 = 0 floors to -1 with rounding 0.
TEST(Vc1Overlap, RowCountFormKeepsOneRoundingForTheCall) {
  struct Case {
    const char* name;
    int in[4];
    int rounding;
    // For the sums 4, 4, -4 and 28 of the input 0, 0, 0, 4, rounding 1 adds 4, 3, 4, 3 and
    // rounding 0 adds 3, 4, 3, 4. In the negative case -7 + 3 = -4, and the shift floors it to -1
    // where a division would give 0.
    int out[4];
  } cases[] = {
      {.name = "rounding 1", .in = {0, 0, 0, 4}, .rounding = 1, .out = {1, 0, 0, 3}},
      {.name = "rounding 0", .in = {0, 0, 0, 4}, .rounding = 0, .out = {0, 1, -1, 4}},
      {.name = "negative sums floor", .in = {-1, 0, 0, 0}, .rounding = 0, .out = {-1, 0, 0, 0}},
  };
  for (auto& [name, core] : AllCores()) {
    for (const Case& c : cases) {
      for (int stride : {16, 32}) {
        alignas(16) int16_t left[128] = {}, right[128] = {};
        // The slot takes its strides in bytes while the arrays hold 16-bit samples: 16 bytes are 8
        // samples and 32 bytes are 16. At the wider stride the last row starts at sample 112,
        // inside the 128.
        const int step = stride / 2;
        for (int r = 0; r < 8; ++r) {
          left[step * r + 6] = int16_t(c.in[0]);
          left[step * r + 7] = int16_t(c.in[1]);
          right[step * r] = int16_t(c.in[2]);
          right[step * r + 1] = int16_t(c.in[3]);
        }
        // Asks for four rows although eight are drawn, so rows 4 to 7 must still hold their input.
        core->OverlapSmoothVertEdgeRows(left, right, stride, stride, 4, c.rounding);
        for (int r = 0; r < 8; ++r) {
          const int got[4] = {left[step * r + 6], left[step * r + 7], right[step * r],
                              right[step * r + 1]};
          for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(got[k], r < 4 ? c.out[k] : c.in[k])
                << name << " " << c.name << " stride " << stride << " row " << r;
          }
        }
      }
    }
  }
}

TEST(Vc1Overlap, FlatSamplesStayAndHorizontalEdgeRoundsByColumn) {
  for (auto& [name, core] : AllCores()) {
    // The samples are signed and not yet clamped to a byte, so values outside 0..255 must survive
    // as well. The weights sum to 8 and the rounding adds 3 or 4, so (8 * v + 4) >> 3 gives v
    // back, for negative v too.
    for (int v : {-300, 0, 5, 700}) {
      Blocks b;
      // Holds the two rows above the horizontal edge: indices 0 to 7 are the farther row, 8 to 15
      // the one next to the edge.
      alignas(16) int16_t upper[16];
      std::fill(std::begin(b.left), std::end(b.left), int16_t(v));
      std::fill(std::begin(b.right), std::end(b.right), int16_t(v));
      std::fill(std::begin(upper), std::end(upper), int16_t(v));
      core->OverlapSmoothVertEdge(b.left, b.right);
      core->OverlapSmoothHorzEdge(upper, b.left);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(b.left[i], v) << name;
      for (int i = 0; i < 64; ++i) ASSERT_EQ(b.right[i], v) << name;
      for (int i = 0; i < 16; ++i) ASSERT_EQ(upper[i], v) << name;
    }
    // Across the horizontal edge: (0, 0 | 0, 4) down every column.
    alignas(16) int16_t upper[16] = {};
    Blocks b;
    for (int c = 0; c < 8; ++c) b.left[8 + c] = 4;
    core->OverlapSmoothHorzEdge(upper, b.left);
    for (int c = 0; c < 8; ++c) {
      // The rounding alternates by column here as it does by row on a vertical edge: even columns
      // give 1, 0, 0, 3 and odd ones 0, 1, -1, 4.
      const int want[4] = {c % 2 ? 0 : 1, c % 2 ? 1 : 0, c % 2 ? -1 : 0, c % 2 ? 4 : 3};
      const int got[4] = {upper[c], upper[8 + c], b.left[c], b.left[8 + c]};
      for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], want[k]) << name << " column " << c;
    }
  }
}

TEST(Vc1Overlap, ContextTakesRowsSixAndSevenOfTheLowerBlocks) {
  for (auto& [name, core] : AllCores()) {
    alignas(16) int16_t mb[384];
    alignas(16) int16_t context[64] = {};
    // Consecutive values make every sample of the macroblock unique, so a copy from a wrong block
    // or row can't match by chance.
    for (int i = 0; i < 384; ++i) mb[i] = int16_t(i - 100);
    // The pointer passed is row 6 of block 0, yet the rows saved are those of blocks 2 to 5, 16
    // samples from each. The slot itself steps over the first two blocks.
    core->SaveOverlapContext(context, mb + 48);
    for (int block = 0; block < 4; ++block) {
      for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(context[16 * block + i], mb[64 * (block + 2) + 48 + i]) << name << " " << block;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Worked values of deblocking, on each of the four geometries.

enum class Edge { kHorizontal, kHorizontalCb, kHorizontalCr, kVertical, kVerticalCb, kVerticalCr };
const char* EdgeName(Edge e) {
  // The order must follow the enumerators of Edge, whose value is the index.
  static const char* const kNames[] = {"horizontal", "horizontal Cb", "horizontal Cr",
                                       "vertical",   "vertical Cb",   "vertical Cr"};
  return kNames[static_cast<int>(e)];
}
bool IsChroma(Edge e) { return e != Edge::kHorizontal && e != Edge::kVertical; }
// Relies on the three horizontal kinds being declared first in Edge; a new enumerator has to
// respect that order.
bool IsHorizontal(Edge e) { return e <= Edge::kHorizontalCr; }

// A plane around one edge of up to 8 segments; lines are drawn as P1..P8 by index.
struct EdgePlane {
  // The constant fill of 90 differs from the drawn lines, so drawn and untouched samples can be
  // told apart. P1 to P4 lie before the edge and P5 to P8 after it, for all kinds of edge.
  static constexpr int kStride = 80, kRows = 40;
  alignas(16) uint8_t bytes[kStride * kRows];
  Edge edge;
  explicit EdgePlane(Edge e) : edge(e) { std::memset(bytes, 90, sizeof bytes); }
  // The slots expect different origins. For a horizontal edge the pointer is row 4, which is P5,
  // the first sample after the edge. For a vertical edge it is column 16, which is P1, four
  // samples before the edge.
  uint8_t* pointer() { return IsHorizontal(edge) ? bytes + 4 * kStride + 16 : bytes + 16; }
  // P(k) of line i, k = 1..8.
  uint8_t& P(int line, int k) {
    // Chroma is interleaved, Cb on even and Cr on odd bytes. Neighbouring chroma samples in a row
    // are therefore 2 bytes apart, along the line index for horizontal edges and along k for
    // vertical ones.
    const int component = edge == Edge::kHorizontalCr || edge == Edge::kVerticalCr ? 1 : 0;
    if (IsHorizontal(edge)) {
      const int column = IsChroma(edge) ? 2 * line + component : line;
      return bytes[(k - 1) * kStride + 16 + column];
    }
    const int column = IsChroma(edge) ? 2 * (k - 1) + component : k - 1;
    return bytes[line * kStride + 16 + column];
  }
  void Draw(int line, const std::array<int, 8>& p) {
    for (int k = 1; k <= 8; ++k) P(line, k) = uint8_t(p[k - 1]);
  }
  // Picks the slot that belongs to the edge. The two luma slots have no mask parameter, so mask is
  // ignored for them. A segment is four lines.
  void Run(CMBCore& core, int pquant, int segments, int mask) {
    switch (edge) {
      case Edge::kHorizontal:
        core.DeblockHorzEdgeVc1(pointer(), kStride, pquant, segments);
        break;
      case Edge::kHorizontalCb:
      case Edge::kHorizontalCr:
        core.DeblockHorzEdgeMaskedVc1(pointer(), kStride, pquant, mask, segments);
        break;
      case Edge::kVertical:
        core.DeblockVertEdgeVc1(pointer(), kStride, pquant, segments);
        break;
      default:
        core.DeblockVertEdgeMaskedVc1(pointer(), kStride, pquant, mask, segments);
        break;
    }
  }
  int MaskFor() const { return edge == Edge::kHorizontalCb || edge == Edge::kVerticalCb ? 2 : 1; }
};

constexpr std::array<Edge, 6> kEdges = {Edge::kHorizontal, Edge::kHorizontalCb, Edge::kHorizontalCr,
                                        Edge::kVertical,   Edge::kVerticalCb,   Edge::kVerticalCr};

using Line = std::array<int, 8>;
// Traced: a0 = (2 * (100 - 120) - 5 * (100 - 120) + 4) >> 3 = 64 >> 3 = 8, while a1 and a2 are 0.
// The correction is 5 * 8 / 8 = 5, below the limit of half the step, 10, so P4 becomes 105 and P5
// 115. It takes a PQUANT of at least 9.
constexpr Line kStep100To120 = {100, 100, 100, 100, 120, 120, 120, 120};

TEST(Vc1Deblocking, WorkedSegments) {
  struct Case {
    const char* name;
    int pquant;
    std::array<Line, 4> lines;
    // In the case with P4 - P5 = -3, a0 is 49 >> 3 = 6 and the smaller of a1 = 3 and a2 = 2 is 2,
    // which asks for a correction of about 2.5. Half the step, truncated, allows 1, so 100 and 103
    // become 101 and 102. A step of 1 truncates to 0 and leaves nothing to correct.
    std::array<std::array<int, 2>, 4> expected;  // P4, P5 of each line afterwards
  } cases[] = {
      {.name = "step 100 to 120, PQUANT 9: a0 8, d 5",
       .pquant = 9,
       .lines = {kStep100To120, kStep100To120, kStep100To120, kStep100To120},
       .expected = {{{105, 115}, {105, 115}, {105, 115}, {105, 115}}}},
      {.name = "|a0| equal to PQUANT filters nothing",
       .pquant = 8,
       .lines = {kStep100To120, kStep100To120, kStep100To120, kStep100To120},
       .expected = {{{100, 120}, {100, 120}, {100, 120}, {100, 120}}}},
      {.name = "PQUANT 1 filters nothing",
       .pquant = 1,
       .lines = {kStep100To120, kStep100To120, kStep100To120, kStep100To120},
       .expected = {{{100, 120}, {100, 120}, {100, 120}, {100, 120}}}},
      {.name = "step of 1 is not filtered",
       .pquant = 31,
       .lines = {{{100, 100, 100, 100, 101, 101, 101, 101},
                  {100, 100, 100, 100, 101, 101, 101, 101},
                  {100, 100, 100, 100, 101, 101, 101, 101},
                  {100, 100, 100, 100, 101, 101, 101, 101}}},
       .expected = {{{100, 101}, {100, 101}, {100, 101}, {100, 101}}}},
      {.name = "third line with P4 - P5 = 1 shuts the segment",
       .pquant = 31,
       .lines =
           {kStep100To120, kStep100To120, {101, 101, 101, 101, 100, 100, 100, 100}, kStep100To120},
       .expected = {{{100, 120}, {100, 120}, {101, 100}, {100, 120}}}},
      {.name = "P4 - P5 = -3 corrects by at most 1",
       .pquant = 31,
       .lines = {{{110, 110, 110, 100, 103, 95, 95, 95},
                  {110, 110, 110, 100, 103, 95, 95, 95},
                  {110, 110, 110, 100, 103, 95, 95, 95},
                  {110, 110, 110, 100, 103, 95, 95, 95}}},
       .expected = {{{101, 102}, {101, 102}, {101, 102}, {101, 102}}}},
      // Third line: P4 > P5 with a0 = (2 (140 - 60) - 5 (104 - 100) + 4) >> 3 = 18 > 0 and
      // a3 = 9: it qualifies with clip 2, but a0 points the same way as the step.
      {.name = "third line passes but does not move; the others are still filtered",
       .pquant = 31,
       .lines =
           {kStep100To120, kStep100To120, {140, 140, 140, 104, 100, 60, 60, 60}, kStep100To120},
       .expected = {{{105, 115}, {105, 115}, {104, 100}, {105, 115}}}},
  };
  for (auto& [name, core] : AllCores()) {
    // The same four lines are run through all six edge kinds, since EdgePlane hides where a sample
    // lies. The expected values therefore do not depend on the geometry.
    for (Edge edge : kEdges) {
      for (const Case& c : cases) {
        EdgePlane plane(edge);
        for (int i = 0; i < 4; ++i) plane.Draw(i, c.lines[i]);
        EdgePlane before = plane;
        plane.Run(*core, c.pquant, 1, plane.MaskFor());
        for (int i = 0; i < 4; ++i) {
          EXPECT_EQ(plane.P(i, 4), c.expected[i][0])
              << name << " " << EdgeName(edge) << ": " << c.name << ", line " << i << " P4";
          EXPECT_EQ(plane.P(i, 5), c.expected[i][1])
              << name << " " << EdgeName(edge) << ": " << c.name << ", line " << i << " P5";
        }
        // Nothing but the P4 and P5 of the four lines may change.
        for (int i = 0; i < 4; ++i) plane.P(i, 4) = before.P(i, 4), plane.P(i, 5) = before.P(i, 5);
        // With P4 and P5 put back to their old values, the planes must be identical, which also
        // covers the other chroma component and the area around the segment.
        EXPECT_EQ(0, std::memcmp(plane.bytes, before.bytes, sizeof plane.bytes))
            << name << " " << EdgeName(edge) << ": " << c.name;
      }
    }
  }
}

// Every segment of a count is filtered and no more: 5 segments filter 20 lines (the SSE2
// horizontal-edge kernels used to drop a trailing odd segment), 1 segment exactly 4.
TEST(Vc1Deblocking, EverySegmentOfTheCountIsFiltered) {
  for (auto& [name, core] : AllCores()) {
    for (Edge edge : kEdges) {
      for (int segments : {1, 2, 4, 5, 7}) {
        EdgePlane plane(edge);
        // How many lines fit: 64 columns right of column 16, half as many when chroma takes 2
        // bytes a sample, and 36 of the 40 rows. The largest count, 7, needs 32 lines and fits in
        // all of them; a larger count would need a bigger plane to keep its check.
        const int maxLines = IsHorizontal(edge) ? (IsChroma(edge) ? 32 : 64) : 36;
        // Draws one segment more than is filtered, so that a kernel running too far changes lines
        // that are expected to stay at 100.
        for (int i = 0; i < std::min(4 * segments + 4, maxLines); ++i) plane.Draw(i, kStep100To120);
        plane.Run(*core, 12, segments, plane.MaskFor());
        for (int i = 0; i < std::min(4 * segments + 4, maxLines); ++i) {
          const bool filtered = i < 4 * segments;
          EXPECT_EQ(plane.P(i, 4), filtered ? 105 : 100)
              << name << " " << EdgeName(edge) << ", " << segments << " segments, line " << i;
        }
      }
    }
  }
}

// Mask 2 touches only Cb (even bytes), 1 only Cr, 0 nothing, 3 both.
TEST(Vc1Deblocking, ComponentMaskSelectsTheComponents) {
  for (auto& [name, core] : AllCores()) {
    for (bool horizontal : {true, false}) {
      for (int mask = 0; mask <= 3; ++mask) {
        EdgePlane cb(horizontal ? Edge::kHorizontalCb : Edge::kVerticalCb);
        EdgePlane both = cb;
        EdgePlane cr(horizontal ? Edge::kHorizontalCr : Edge::kVerticalCr);
        for (int i = 0; i < 8; ++i) cb.Draw(i, kStep100To120);
        // The plane is built in steps, because Draw reaches just the component of its own plane's
        // edge: the Cb lines are drawn first, copied under the Cr lines, and the result is copied
        // into the plane under test.
        std::memcpy(cr.bytes, cb.bytes, sizeof cb.bytes);
        for (int i = 0; i < 8; ++i) cr.Draw(i, kStep100To120);
        std::memcpy(both.bytes, cr.bytes, sizeof cr.bytes);
        both.Run(*core, 12, 2, mask);
        for (int i = 0; i < 8; ++i) {
          // P() picks the component from edge, so switching it lets the same bytes be read as Cb
          // and then as Cr.
          both.edge = cb.edge;
          EXPECT_EQ(both.P(i, 4), mask & 2 ? 105 : 100) << name << " mask " << mask << " Cb";
          both.edge = cr.edge;
          EXPECT_EQ(both.P(i, 4), mask & 1 ? 105 : 100) << name << " mask " << mask << " Cr";
        }
      }
    }
  }
}

// The horizontal-edge chroma kernels of the SIMD classes act on the masks 1-3 only; the plain
// class tests the two bits, so a mask of 4 or more (which no caller passes) may differ.
TEST(Vc1Deblocking, SimdHorizontalChromaIgnoresMasksAboveThree) {
  for (auto& named : AllCores()) {
    if (named.name == "plain") continue;
    // 6 and 7 also contain component bits, so this shows that the whole value is compared with the
    // range and not just its two low bits.
    for (int mask : {4, 6, 7}) {
      EdgePlane plane(Edge::kHorizontalCb);
      for (int i = 0; i < 8; ++i) plane.Draw(i, kStep100To120);
      const EdgePlane before = plane;
      plane.Run(*named.core, 12, 2, mask);
      EXPECT_EQ(0, std::memcmp(plane.bytes, before.bytes, sizeof plane.bytes))
          << named.name << " mask " << mask;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The plain class against the standard's formulation.

constexpr int kExtremes[] = {0, 1, 127, 128, 254, 255};

// Every column of four samples from the extreme values (6^4), then random ones; each stands at
// rows -1..2 of one output column (vertical, two-dimensional) or as one row segment at
// columns -1..2 (horizontal).
std::vector<std::array<uint8_t, 4>> InterpolationColumns(int randomCount) {
  std::vector<std::array<uint8_t, 4>> columns;
  // Gives 6 * 6 * 6 * 6 = 1296 columns, which reach the largest and smallest sums the taps can
  // produce.
  for (int a : kExtremes)
    for (int b : kExtremes)
      for (int c : kExtremes)
        for (int d : kExtremes) columns.push_back({uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)});
  std::mt19937 rng(421);
  for (int i = 0; i < randomCount; ++i) {
    // A braced list is evaluated from left to right, so the four draws have a fixed order and the
    // seed gives the same columns with any compiler.
    columns.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
  }
  return columns;
}

// A source of 4 rows whose column j holds columns[j]; the block of output columns 16b..16b+15
// reads columns 16b-1 .. 16b+18.
struct ColumnSource {
  static constexpr int kPad = 16;
  // Must stay declared before bytes, whose size is computed from it; members are initialised in
  // the order of declaration.
  int stride;
  std::vector<uint8_t> bytes;
  explicit ColumnSource(const std::vector<std::array<uint8_t, 4>>& columns)
      : stride(static_cast<int>(columns.size()) + 2 * kPad + 16), bytes(size_t(stride) * 6) {
    for (size_t j = 0; j < columns.size(); ++j) {
      for (int k = 0; k < 4; ++k) bytes[size_t(stride) * (1 + k) + kPad + j] = columns[j][k];
    }
  }
  // Points at row 2 of the 6, so rows -1 to 2 from here are the filled rows 1 to 4. Columns
  // outside the drawn ones stay zero.
  const uint8_t* at(int column) const { return bytes.data() + 2 * size_t(stride) + kPad + column; }
};

TEST(Vc1AgainstStandard, BicubicSlotsOnEveryExtremeColumnAndRandomOnes) {
  const auto columns = InterpolationColumns(100000);
  const ColumnSource source(columns);
  // The horizontal slot reads rows: row t holds columns[t] at columns -1..2.
  const int rowStride = 24;
  // Column 0 of a row is its byte 8. The slot produces 16 outputs and so reads on into the
  // following row, which does no harm because just the first output is compared. The spare bytes
  // at the end take those reads for the last row.
  std::vector<uint8_t> rows(columns.size() * rowStride + 64);
  for (size_t t = 0; t < columns.size(); ++t) {
    for (int k = 0; k < 4; ++k) rows[t * rowStride + 8 + k - 1] = columns[t][k];
  }
  CMBCore plain;
  alignas(16) uint8_t out[16 * 16];
  long compared = 0;
  for (int rc = 0; rc <= 1; ++rc) {
    for (int fx = 0; fx <= 3; ++fx) {
      for (int fy = 0; fy <= 3; ++fy) {
        const bool vertical = fx == 0 && (fy == 1 || fy == 3);
        const bool horizontal = fy == 0 && (fx == 1 || fx == 3);
        const bool both = fx != 0 && fy != 0;
        // Leaves out the full-sample position and fraction 2 on one axis alone. Of the 16 pairs 13
        // remain: 2 vertical, 2 horizontal and 9 with both fractions.
        if (!vertical && !horizontal && !both) continue;
        if (horizontal) {
          for (size_t t = 0; t + 16 <= columns.size(); t += 16) {
            const uint8_t* p = rows.data() + t * rowStride + 8;
            plain.InterpolateBicubicHorzVc1(p, out, rowStride, 16, 16, fx, rc);
            for (int r = 0; r < 16; ++r) {
              // Output 0 of each row is the one whose four input samples come from a single drawn
              // column.
              ASSERT_EQ(out[16 * r],
                        model::Vc1BicubicSample(p + r * rowStride, rowStride, fx, 0, rc))
                  << "horizontal " << fx << " rc " << rc << " row " << t + r;
            }
            compared += 16;
          }
          continue;
        }
        // One call filters 16 neighbouring columns as a row. In two dimensions an output also
        // mixes the columns beside it, so the drawn columns are combined with each other as well.
        for (size_t j = 0; j + 16 <= columns.size(); j += 16) {
          const uint8_t* p = source.at(static_cast<int>(j));
          if (vertical) {
            plain.InterpolateBicubicVertVc1(p, out, source.stride, 16, 1, fy, rc);
          } else {
            plain.InterpolateBicubic2DVc1(p, out, source.stride, 16, 1, fx, fy, rc);
          }
          for (int c = 0; c < 16; ++c) {
            ASSERT_EQ(out[c], model::Vc1BicubicSample(p + c, source.stride, fx, fy, rc))
                << "fractions " << fx << "," << fy << " rc " << rc << " column " << j + c;
          }
          compared += 16;
        }
      }
    }
  }
  // Guards against loops that skip their work: 13 fraction pairs with 2 roundings over 101296
  // columns make 2633696 comparisons.
  EXPECT_GT(compared, 13L * 2 * 100000);
}

TEST(Vc1AgainstStandard, BilinearSlotOnEveryWeightsWord) {
  std::mt19937 rng(59);
  CMBCore plain;
  std::vector<uint8_t> source(40 * 12);
  alignas(16) uint8_t out[16 * 8];
  for (int trial = 0; trial < 40; ++trial) {
    // One trial in eight uses just 0 and 255, which brings the weighted sums to their extremes
    // more often than random bytes would.
    for (auto& b : source) b = trial % 8 == 0 ? uint8_t(rng() & 1 ? 255 : 0) : uint8_t(rng());
    for (int index = 0; index < 16; ++index) {
      for (int rc = 0; rc <= 1; ++rc) {
        // Row 1, column 3 makes the source pointer odd with respect to any alignment of the rows.
        const uint8_t* p = source.data() + 40 + 3;
        plain.InterpolateBilinearVc1(Vc1BilinearWeights[index], p, out, 40, 16, 8, rc);
        for (int r = 0; r < 8; ++r) {
          for (int c = 0; c < 16; ++c) {
            // The step of 2 is the distance to the right-hand neighbour: the slot filters
            // interleaved pairs, so each byte is blended with the next one of its own component.
            // The low two bits of the index are the horizontal fraction and the upper two the
            // vertical one.
            ASSERT_EQ(out[16 * r + c],
                      model::Vc1BilinearSample(p + 40 * r + c, 40, 2, index & 3, index >> 2, rc))
                << "weights " << index << " rc " << rc;
          }
        }
      }
    }
  }
}

TEST(Vc1AgainstStandard, OverlapSlotsOnReconstructedSampleRange) {
  std::mt19937 rng(51);
  // Reaches well past 0..255 on both sides, because smoothing works on samples that have not been
  // clamped yet.
  std::uniform_int_distribution<int> sample(-512, 767);
  CMBCore plain;
  for (int trial = 0; trial < 2000; ++trial) {
    Blocks b, in;
    alignas(16) int16_t upper[16], upperIn[16];
    for (int i = 0; i < 64; ++i)
      in.left[i] = int16_t(sample(rng)), in.right[i] = int16_t(sample(rng));
    for (int i = 0; i < 16; ++i) upperIn[i] = int16_t(sample(rng));
    // Runs the model on the four old samples and compares the result with what the slot left. An
    // ASSERT in a lambda leaves just the lambda, so the remaining checks of the trial still run
    // after a failure.
    auto expect = [](int a, int bb, int c, int d, int rnd, std::array<int, 4> got,
                     const char* what) {
      int x[4] = {a, bb, c, d};
      model::Vc1OverlapFilter(x, rnd);
      for (int k = 0; k < 4; ++k) ASSERT_EQ(got[k], x[k]) << what << " rounding " << rnd;
    };
    b = in;
    plain.OverlapSmoothVertEdge(b.left, b.right);
    for (int r = 0; r < 8; ++r) {
      expect(in.left[8 * r + 6], in.left[8 * r + 7], in.right[8 * r], in.right[8 * r + 1],
             1 - r % 2, {b.left[8 * r + 6], b.left[8 * r + 7], b.right[8 * r], b.right[8 * r + 1]},
             "vertical");
    }
    const int rounding = trial & 1;
    // Starts again from the untouched input, so that each slot is judged by itself and not on the
    // output of the one before.
    b = in;
    plain.OverlapSmoothVertEdgeRows(b.left, b.right, 16, 16, 8, rounding);
    for (int r = 0; r < 8; ++r) {
      expect(in.left[8 * r + 6], in.left[8 * r + 7], in.right[8 * r], in.right[8 * r + 1], rounding,
             {b.left[8 * r + 6], b.left[8 * r + 7], b.right[8 * r], b.right[8 * r + 1]}, "rows");
    }
    b = in;
    std::memcpy(upper, upperIn, sizeof upper);
    plain.OverlapSmoothHorzEdge(upper, b.left);
    for (int c = 0; c < 8; ++c) {
      expect(upperIn[c], upperIn[8 + c], in.left[c], in.left[8 + c], 1 - c % 2,
             {upper[c], upper[8 + c], b.left[c], b.left[8 + c]}, "horizontal");
    }
  }
}

TEST(Vc1AgainstStandard, LoopFilterSlotsOnDrawnSegments) {
  check::Rng rng(55);
  CMBCore plain;
  int opened = 0, shut = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const Edge edge = kEdges[trial % kEdges.size()];
    const int pquant = rng.Uniform(1, 31), segments = rng.Uniform(1, 8);
    EdgePlane plane(edge);
    // Random bytes around the drawn lines make a stray write visible in the comparison of whole
    // planes.
    for (auto& b : plane.bytes) b = uint8_t(rng.Uniform(0, 255));
    const int lines = 4 * segments;
    // Draw through P(): line i's P1 and the distances to its P2 and to the next line.
    uint8_t* p1 = &plane.P(0, 1);
    // Taking the steps as pointer differences lets the drawing and the model work without knowing
    // the geometry: for a vertical Cb edge the line step is 80 and the sample step 2.
    const std::ptrdiff_t lineStep = &plane.P(1, 1) - p1, sampleStep = &plane.P(0, 2) - p1;
    check::DrawEdges(rng, p1, int(lineStep), int(sampleStep), lines, pquant);
    EdgePlane expected = plane;
    uint8_t* q1 = &expected.P(0, 1);
    for (int s = 0; s < segments; ++s) {
      uint8_t before[8];
      // The third line, index 2 of the segment, has to be copied before the model runs, because
      // the model may change its P4 and P5. before[k] holds P(k + 1).
      for (int k = 0; k < 8; ++k) before[k] = q1[(4 * s + 2) * lineStep + k * sampleStep];
      model::Vc1LoopFilterSegment(q1 + 4 * s * lineStep, lineStep, sampleStep, pquant);
      // Whether the third line let the segment through: redo its test on the old values.
      const int a0 = (2 * (before[2] - before[5]) - 5 * (before[3] - before[4]) + 4) >> 3;
      const int a1 = (2 * (before[0] - before[3]) - 5 * (before[1] - before[2]) + 4) >> 3;
      const int a2 = (2 * (before[4] - before[7]) - 5 * (before[5] - before[6]) + 4) >> 3;
      // All three must hold: a0 below PQUANT, the smaller of the outer measures below a0, and a
      // step whose truncated half is not zero. These counts just measure how varied the drawn
      // segments are; correctness is decided by the comparison with the model.
      const bool opens = std::abs(a0) < pquant &&
                         std::min(std::abs(a1), std::abs(a2)) < std::abs(a0) &&
                         (before[3] - before[4]) / 2 != 0;
      (opens ? opened : shut)++;
    }
    plane.Run(plain, pquant, segments, plane.MaskFor());
    ASSERT_EQ(0, std::memcmp(plane.bytes, expected.bytes, sizeof plane.bytes))
        << EdgeName(edge) << ", PQUANT " << pquant << ", " << segments << " segments, trial "
        << trial;
  }
  // The third line decided both ways often.
  EXPECT_GT(opened, 2000);
  // Without both counts the test could pass on input where nearly all segments take the same
  // branch.
  EXPECT_GT(shut, 2000);
}

// ---------------------------------------------------------------------------------------------
// The quarter-sample motion-compensation drivers against the standard's prediction.

// A textured reference picture with 32 bytes of border around 64x48 luma (and its chroma).
struct Picture {
  static constexpr int kStride = 128, kLumaRows = 112, kChromaRows = 56;
  std::vector<uint8_t> luma, chroma;
  // Points into this object's own vectors at the picture's top-left sample, past the border. A
  // copied Picture would keep pointing into the original, so pass it by reference.
  uint8_t* planes[2];
  explicit Picture(unsigned seed) : luma(kStride * kLumaRows), chroma(kStride * kChromaRows) {
    std::mt19937 rng(seed);
    for (int r = 0; r < kLumaRows; ++r) {
      for (int c = 0; c < kStride; ++c) {
        // A wave with noise of +-20 added, so that neighbouring positions differ and a wrong
        // offset or fraction changes the prediction.
        const int texture = 128 + int(90 * std::sin(0.37 * c + 0.21 * r)) + int(rng() % 41) - 20;
        luma[r * kStride + c] = uint8_t(std::clamp(texture, 0, 255));
      }
    }
    // About a third of the chroma bytes are 0 or 255 and the others random, which exercises the
    // extremes of the bilinear sums.
    for (auto& v : chroma) v = uint8_t(rng() % 3 ? rng() : (rng() & 1) * 255);
    planes[0] = luma.data() + 32 * kStride + 32;
    planes[1] = chroma.data() + 16 * kStride + 32;
  }
};

struct Prediction {
  alignas(16) uint8_t luma[256];
  alignas(16) uint8_t chroma[128];
  // The luma and chroma destinations in the form the drivers take. It points into this object, so
  // a Prediction must not be copied.
  uint8_t* pair[2] = {luma, chroma};
};

// The standard's one-direction prediction of the macroblock at (x, y) with the luma vector
// (vx, vy) in quarter samples: bicubic luma, bilinear chroma from the derived chroma vector.
void StandardPrediction(const Picture& p, int x, int y, int vx, int vy, bool fastChroma, int rnd,
                        uint8_t* luma, uint8_t* chroma) {
  // The shift floors and the mask gives a fraction of 0 to 3, which fit together for negative
  // vectors: -11 splits into -3 and 1, since 4 * -3 + 1 = -11.
  const uint8_t* l = p.planes[0] + (y + (vy >> 2)) * Picture::kStride + x + (vx >> 2);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      luma[16 * r + c] = model::Vc1BicubicSample(l + r * Picture::kStride + c, Picture::kStride,
                                                 vx & 3, vy & 3, rnd);
    }
  }
  const int cx = model::Vc1ChromaVector(vx, fastChroma),
            cy = model::Vc1ChromaVector(vy, fastChroma);
  // The horizontal chroma position is doubled because a Cb and Cr pair takes 2 bytes. The row is
  // not, as the planes share one stride.
  const uint8_t* ch =
      p.planes[1] + ((y >> 1) + (cy >> 2)) * Picture::kStride + 2 * ((x >> 1) + (cx >> 2));
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 16; ++c) {
      chroma[16 * r + c] = model::Vc1BilinearSample(ch + r * Picture::kStride + c, Picture::kStride,
                                                    2, cx & 3, cy & 3, rnd);
    }
  }
}

// The chroma vector as the driver's caller passes it: quarter samples, or half samples with
// fast chroma.
int DriverChromaVector(int v, bool fastChroma) {
  const int c = model::Vc1ChromaVector(v, fastChroma);
  return fastChroma ? c / 2 : c;
}

TEST(Vc1Drivers, QuarterSamplePredictionEqualsTheStandards) {
  const Picture forward(1), backward(2);
  const int x = 16, y = 16;
  for (auto& [name, core] : AllCores()) {
    for (int rnd = 0; rnd <= 1; ++rnd) {
      // The drivers read the rounding from the core and not from an argument, so it has to be set
      // before the calls.
      core->roundingControl = rnd;
      for (bool fast : {false, true}) {
        for (int fy = 0; fy < 4; ++fy) {
          for (int fx = 0; fx < 4; ++fx) {
            // Walks through all 16 fraction pairs around one integer offset, with a negative
            // horizontal and a positive vertical part, so both signs are split into integer and
            // fraction.
            const int vx = 4 * -3 + fx, vy = 4 * 2 + fy;  // integer parts -3 and 2
            Prediction got, want;
            core->MotionCompensateMBVc1(
                const_cast<uint8_t* const*>(forward.planes), got.pair, Picture::kStride, x, y, vx,
                vy, DriverChromaVector(vx, fast), DriverChromaVector(vy, fast), fast);
            StandardPrediction(forward, x, y, vx, vy, fast, rnd, want.luma, want.chroma);
            const std::string where = name + " vector (" + std::to_string(vx) + ", " +
                                      std::to_string(vy) + ") rnd " + std::to_string(rnd) +
                                      (fast ? " fast chroma" : "");
            ASSERT_EQ(0, std::memcmp(got.luma, want.luma, 256)) << where << " luma";
            ASSERT_EQ(0, std::memcmp(got.chroma, want.chroma, 128)) << where << " chroma";

            // Bidirectional: the backward vector mirrors the forward one.
            const int wx = -vx + 1, wy = -vy - 2;
            Prediction both, back;
            // Takes the two luma vectors and no chroma vectors, unlike the one-direction driver,
            // so the chroma comparison below also covers how it derives them.
            core->MotionCompensateMBVc1Bidir(const_cast<uint8_t* const*>(forward.planes),
                                             const_cast<uint8_t* const*>(backward.planes),
                                             both.pair, Picture::kStride, x, y, vx, vy, wx, wy,
                                             fast);
            StandardPrediction(backward, x, y, wx, wy, fast, rnd, back.luma, back.chroma);
            for (int i = 0; i < 256; ++i) {
              // The rounding control acts inside each of the two predictions. Their average rounds
              // up in either case: 10 and 13 give 12. The forward half is the prediction already
              // computed above.
              ASSERT_EQ(both.luma[i], (want.luma[i] + back.luma[i] + 1) >> 1) << where << " bidir";
            }
            for (int i = 0; i < 128; ++i) {
              ASSERT_EQ(both.chroma[i], (want.chroma[i] + back.chroma[i] + 1) >> 1)
                  << where << " bidir chroma";
            }
          }
        }
      }
    }
  }
}

// The half-sample bilinear mode: luma and chroma both bilinear at half positions.
TEST(Vc1Drivers, HalfSampleBilinearPredictionEqualsTheStandards) {
  const Picture picture(3);
  const int x = 32, y = 16;
  for (auto& [name, core] : AllCores()) {
    for (int rnd = 0; rnd <= 1; ++rnd) {
      core->roundingControl = rnd;
      for (int v = 0; v < 16; ++v) {
        // Vectors are in half samples here: mvx runs from -4 to -1 and mvy from 3 to 6, so both
        // parities occur on each axis. The chroma vector is halved towards zero, so -3 gives -1
        // and 5 gives 2.
        const int mvx = (v & 3) - 4, mvy = (v >> 2) + 3, cmvx = mvx / 2, cmvy = mvy / 2;
        Prediction got;
        core->MotionCompensateMBVc1HalfPel(const_cast<uint8_t* const*>(picture.planes), got.pair,
                                           Picture::kStride, x, y, mvx, mvy, cmvx, cmvy);
        const uint8_t* l = picture.planes[0] + (y + (mvy >> 1)) * Picture::kStride + x + (mvx >> 1);
        for (int r = 0; r < 16; ++r) {
          for (int c = 0; c < 16; ++c) {
            // The model takes quarter fractions, so the half-sample bit is doubled to 0 or 2. The
            // neighbour is 1 byte away for luma and 2 for the interleaved chroma below.
            ASSERT_EQ(got.luma[16 * r + c],
                      model::Vc1BilinearSample(l + r * Picture::kStride + c, Picture::kStride, 1,
                                               2 * (mvx & 1), 2 * (mvy & 1), rnd))
                << name << " vector " << mvx << "," << mvy << " rnd " << rnd;
          }
        }
        // The shift floors: a chroma vector of -1 moves one pair to the left and, with its low bit
        // set, half a sample back to the right.
        const uint8_t* ch = picture.planes[1] + ((y >> 1) + (cmvy >> 1)) * Picture::kStride +
                            2 * ((x >> 1) + (cmvx >> 1));
        for (int r = 0; r < 8; ++r) {
          for (int c = 0; c < 16; ++c) {
            ASSERT_EQ(got.chroma[16 * r + c],
                      model::Vc1BilinearSample(ch + r * Picture::kStride + c, Picture::kStride, 2,
                                               2 * (cmvx & 1), 2 * (cmvy & 1), rnd))
                << name << " chroma vector " << cmvx << "," << cmvy << " rnd " << rnd;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace orx::dsp
