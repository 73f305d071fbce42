// The H.264 residual kernels: reconstruction equals the standard's scaling, inverse transform
// and picture construction (transcribed in model/h264_standard) for levels our quantiser makes
// at every QP 12-51, luma and chroma DC included; the worked cases of the quantiser and the
// reconstruction; the pair slots against their single-block forms; the record index bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <cstring>
#include <string>

#include "platform/debug_output.h"
#include "tests/venc/dsp/check/h264_setup.h"
#include "tests/venc/dsp/core_test_support.h"
#include "tests/venc/dsp/model/h264_standard.h"
#include "tests/support/debug_capture.h"
#include "venc/dsp/h264_transform_simd.h"
#include "venc/dsp/mb_core_variants.h"

namespace orx::dsp {
namespace {

using check::PrepareH264Core;

// Zeroed on construction, which the cases rely on: many set a single word and expect the rest to
// be 0. A 4x4 block takes 16 words and a chroma pair 32, so sixteen luma blocks fill 256 of the
// 512.
struct alignas(16) Words {
  int16_t v[512] = {};
};
struct alignas(16) Bytes {
  uint8_t v[512] = {};
};

// Wider than the 8 bytes of a pair's row, so a kernel that took its rows as packed would read or
// write the wrong bytes. Predictions stay packed, 8 bytes a row for pairs and 4 for single blocks.
constexpr int kStride = 24;

// Level c[i][j] (row i: vertical frequency) of a column-major block.
int LevelAt(const int16_t* block, int i, int j, int step = 1, int component = 0) {
  // For interleaved chroma, step 2 and the component pick one plane: row 1, column 2 of component
  // 1 is word 2 x (4 x 2 + 1) + 1 = 19.
  return block[step * (4 * j + i) + component];
}

// Random current and prediction samples; the residual is their difference.
void RandomPicture(check::Rng& rng, uint8_t* current, uint8_t* prediction, int predictionBytes) {
  int spread = rng.Chance(50) ? 255 : 20;
  for (int i = 0; i < predictionBytes; ++i) prediction[i] = static_cast<uint8_t>(rng.Uniform(0, 255));
  // All 96 bytes of the four rows are filled, the gap after each block included. The clamp must
  // come before the cast, which would otherwise wrap 250 + 20 to 14.
  for (int i = 0; i < 4 * kStride; ++i) {
    current[i] = static_cast<uint8_t>(std::clamp(prediction[i % predictionBytes] + rng.Uniform(-spread, spread), 0, 255));
  }
}

// Expected samples of one 4x4 block by the standard: scaling, transform, construction.
void StandardBlock(const int c[4][4], int qP, bool dcGiven, const uint8_t* prediction, int predictionStride,
                   int out[4][4]) {
  int d[4][4], r[4][4];
  // With dcGiven, c[0][0] is a DC that a separate DC transform has already scaled, so it must not
  // be scaled again; without it, c[0][0] is a level like the other fifteen.
  standard::ScaleResidual4x4(c, qP, dcGiven, d);
  standard::TransformResidual4x4(d, r);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) out[i][j] = standard::Construct(prediction[i * predictionStride + j], r[i][j]);
  }
}

// Both bounds are inclusive and count coefficients, not words: 1 to 15 with step 2 looks at words
// 2, 4, ... 30 from v, the AC levels of one chroma component.
int CountNonZero(const int16_t* v, int first, int last, int step = 1) {
  int n = 0;
  for (int i = first; i <= last; ++i) n += v[step * i] != 0;
  return n;
}

// A round trip: the kernel makes the levels, which are then reconstructed twice, by the kernel and
// by the standard's equations. The quantiser's choice of level is not judged here, only its count
// and what the levels decode to.
TEST(H264Reconstruction, LumaBlocksEqualTheStandardAtEveryQp) {
  check::Rng rng(check::HarnessSeed());
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    for (int qp = 12; qp <= 51; ++qp) {
      for (int kind = 0; kind < 3; ++kind) {
        // Records are indexed from QP 12: QP 12 selects index 0 and QP 51 index 39, the last one.
        // The model below takes the real QP.
        PrepareH264Core(*core, qp - 12, kind);
        for (int trial = 0; trial < 8; ++trial) {
          Bytes current, prediction, pairOut, singleOut;
          Words levels;
          RandomPicture(rng, current.v, prediction.v, 32);
          uint32_t counts[2];
          // Subtracts, transforms and quantises two horizontally adjacent blocks in one call. The
          // left block's levels go to words 0-15 and the right block's to words 16-31, each
          // column-major.
          core->TransformQuant4x4Pair(levels.v, prediction.v, current.v, kStride, counts);
          for (int half = 0; half < 2; ++half) {
            ASSERT_EQ(counts[half], static_cast<uint32_t>(CountNonZero(levels.v + 16 * half, 0, 15))) << name;
          }
          // The final 1 asks for the coded path whatever the counts are, so blocks whose levels
          // all became 0 pass through scaling and the inverse transform too.
          core->Reconstruct4x4Pair(pairOut.v, prediction.v, levels.v, kStride, 1);
          for (int half = 0; half < 2; ++half) {
            int c[4][4], expected[4][4];
            for (int i = 0; i < 16; ++i) c[i / 4][i % 4] = LevelAt(levels.v + 16 * half, i / 4, i % 4);
            StandardBlock(c, qp, false, prediction.v + 4 * half, 8, expected);
            for (int i = 0; i < 16; ++i) {
              ASSERT_EQ(pairOut.v[(i / 4) * kStride + 4 * half + i % 4], expected[i / 4][i % 4])
                  << name << " QP " << qp << " kind " << kind << " half " << half << " sample " << i;
            }
          }
        }
      }
    }
  }
}

// Follows an Intra16x16 macroblock in coding order: AC of all sixteen blocks, then the DC
// transform over their first words, then reconstruction with the DCs that it put back.
TEST(H264Reconstruction, Intra16x16WithItsLumaDcEqualsTheStandardAtEveryQp) {
  check::Rng rng(check::HarnessSeed() + 1);
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    for (int qp = 12; qp <= 51; ++qp) {
      // Kind 2 is left out: it is the inter kind, and Intra16x16 has no use for it.
      for (int kind = 0; kind < 2; ++kind) {
        PrepareH264Core(*core, qp - 12, kind);
        Words area, record;
        Bytes prediction[16], current[16], out[16];
        for (int b = 0; b < 16; ++b) {
          RandomPicture(rng, current[b].v, prediction[b].v, 16);
          // Make the 4x4 prediction and current contiguous rows of 4 for Subtract4x4.
          for (int y = 0; y < 4; ++y) std::memmove(current[b].v + 4 * y, current[b].v + y * kStride, 4);
          core->Subtract4x4(area.v + 16 * b, prediction[b].v, current[b].v, 4);
          // Start 1 leaves the transformed DC unquantised in word 0 and out of the count, as the
          // luma DC step needs it at full precision.
          int count = core->TransformQuant4x4(area.v + 16 * b, 1);
          ASSERT_EQ(count, CountNonZero(area.v + 16 * b, 1, 15)) << name;
        }
        // Gathers word 0 of each block, so all sixteen must be transformed first. It writes the DC
        // levels to record and replaces each word 0 in area with the dequantised DC, ready for
        // reconstruction.
        int dcCount = core->TransformQuantLumaDc(record.v, area.v);
        ASSERT_EQ(dcCount, CountNonZero(record.v, 0, 15)) << name;
        int dcLevels[4][4], dcY[4][4];
        for (int i = 0; i < 16; ++i) dcLevels[i / 4][i % 4] = record.v[i];  // row-major
        standard::LumaDcTransform(dcLevels, qp, dcY);
        for (int b = 0; b < 16; ++b) {
          // Blocks are numbered in raster order here, so block 6 is row 1, column 2 of the DC
          // matrix. The model's int is narrowed to the 16 bits the area can hold before the
          // comparison.
          ASSERT_EQ(area.v[16 * b], static_cast<int16_t>(dcY[b / 4][b % 4])) << name << " QP " << qp << " block " << b;
          // Arguments after the levels are the output stride, the start and the coded flag. Start
          // 1 keeps the kernel from scaling word 0 a second time.
          core->Reconstruct4x4(out[b].v, prediction[b].v, area.v + 16 * b, 4, 1, 1);
          int c[4][4], expected[4][4];
          for (int i = 0; i < 16; ++i) c[i / 4][i % 4] = LevelAt(area.v + 16 * b, i / 4, i % 4);
          // Replaces the word read from the kernel's area, so the expected DC comes from the model
          // alone.
          c[0][0] = dcY[b / 4][b % 4];
          StandardBlock(c, qp, true, prediction[b].v, 4, expected);
          for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(out[b].v[i], expected[i / 4][i % 4]) << name << " QP " << qp << " block " << b << " sample " << i;
          }
        }
      }
    }
  }
}

// Cb and Cr travel interleaved, word by word and byte by byte, with p = 0 for Cb and p = 1 for Cr.
// The four pairs k are the 4x4 positions of the 8x8 chroma block in raster order.
TEST(H264Reconstruction, ChromaWithItsDcEqualsTheStandardAtEveryQp) {
  check::Rng rng(check::HarnessSeed() + 2);
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    for (int qp = 12; qp <= 51; ++qp) {
      for (int kind = 0; kind < 3; ++kind) {
        PrepareH264Core(*core, qp - 12, kind);
        Words area, record;
        Bytes prediction[4], current[4], out[4];
        uint32_t acCounts[4][2], dcCounts[2];
        for (int k = 0; k < 4; ++k) {
          RandomPicture(rng, current[k].v, prediction[k].v, 32);
          // The counts cover AC only; the two DCs stay unquantised in words 0 and 1 of the pair's
          // 32 words until the DC call below.
          core->TransformQuantChromaAc(area.v + 32 * k, prediction[k].v, current[k].v, kStride, acCounts[k]);
          for (int p = 0; p < 2; ++p) {
            ASSERT_EQ(acCounts[k][p], static_cast<uint32_t>(CountNonZero(area.v + 32 * k + p, 1, 15, 2))) << name;
          }
        }
        // Needs the DCs of all four pairs. Words 0-7 of the record receive the levels and words
        // 8-15 the dequantised DCs, both interleaved; unlike the luma DC step, the results are
        // read from the record and not from area.
        core->TransformQuantChromaDc(record.v, area.v, dcCounts);
        for (int p = 0; p < 2; ++p) {
          ASSERT_EQ(dcCounts[p], static_cast<uint32_t>(CountNonZero(record.v + p, 0, 3, 2))) << name;
          // Row r, column s of component p is word 2 x (2 r + s) + p, so the lower left level of
          // Cr is word 5.
          int c[2][2] = {{record.v[p], record.v[2 + p]}, {record.v[4 + p], record.v[6 + p]}}, dcC[2][2];
          standard::ChromaDcTransform(c, qp, dcC);
          for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(record.v[8 + 2 * k + p], dcC[k / 2][k % 2]) << name << " QP " << qp << " pair " << k;
          }
        }
        for (int k = 0; k < 4; ++k) {
          int16_t dcPair[2] = {record.v[8 + 2 * k], record.v[9 + 2 * k]};
          core->ReconstructChroma(out[k].v, prediction[k].v, area.v + 32 * k, dcPair, kStride, 1);
          for (int p = 0; p < 2; ++p) {
            int c[4][4], expected[4][4];
            uint8_t componentPrediction[16];
            for (int i = 0; i < 16; ++i) {
              c[i / 4][i % 4] = LevelAt(area.v + 32 * k, i / 4, i % 4, 2, p);
              // Separates one component into a packed 4x4 block for the model. Row 1, column 2 of
              // Cr comes from byte 8 + 4 + 1 = 13.
              componentPrediction[i] = prediction[k].v[8 * (i / 4) + 2 * (i % 4) + p];
            }
            c[0][0] = dcPair[p];
            StandardBlock(c, qp, true, componentPrediction, 4, expected);
            for (int i = 0; i < 16; ++i) {
              ASSERT_EQ(out[k].v[(i / 4) * kStride + 2 * (i % 4) + p], expected[i / 4][i % 4])
                  << name << " QP " << qp << " pair " << k << " component " << p << " sample " << i;
            }
          }
        }
      }
    }
  }
}

// A record with chosen multipliers and thresholds, for the quantiser's worked cases.
struct alignas(16) OwnRecord {
  // The same values stand at all sixteen positions, so a worked case does not depend on where a
  // coefficient lies.
  H264QuantRecord record = {};
  OwnRecord(int16_t multiplier, int16_t threshold, int16_t scale = 16) {
    for (int i = 0; i < 16; ++i) {
      record.multiplier[i] = multiplier;
      record.threshold[i] = threshold;
      record.levelScale[i] = scale;
    }
  }
};

// Quantises a flat residual of `value` (transform DC 16 x value) from word 0.
int FlatDcLevel(CMBCore& core, const OwnRecord& own, int value, int* count) {
  // The core holds a pointer to the caller's record, not a copy, so the record must outlive every
  // kernel call that uses it.
  core.currentQuantRecord = &own.record;
  dsptest::Block block;
  for (int i = 0; i < 16; ++i) block.v[i] = static_cast<int16_t>(value);
  *count = core.TransformQuant4x4(block.v, 0);
  // A flat block has no energy outside its DC, so a nonzero word here means a transform or
  // ordering error.
  for (int i = 1; i < 16; ++i) EXPECT_EQ(block.v[i], 0);
  return block.v[0];
}

TEST(H264Quantiser, WorkedCases) {
  struct Case {
    const char* name;
    int16_t multiplier, threshold;
    int value;  // flat residual; the DC before quantisation is 16 x value
    int level;
  };
  // The level is (16 x value x M + 2^16) >> 17 when the magnitude exceeds the threshold, else 0.
  // Value 10 with M 12288 gives 160 x 12288 = 15 x 2^17, level 15. Value 10 with M 20000 would
  // give 24, but 160 does not exceed the threshold 160. Value -1 with M 12288 is -1.5 steps, and
  // adding a half before the floor gives -1.
  const Case cases[] = {
      {"zero residual", 13107, 0, 0, 0},
      {"magnitude equal to the threshold gives 0", 20000, 160, 10, 0},
      {"one above the threshold is rounded", 12288, 159, 10, 15},
      {"above the threshold even when rounding gives 0", 100, 15, 1, 0},
      {"1.5 steps round up to 2", 12288, 0, 1, 2},
      {"-1.5 steps round up to -1", 12288, 0, -1, -1},
      {"negative at the threshold gives 0", 20000, 160, -10, 0},
  };
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    PrepareH264Core(*core, 0, 0);
    for (const Case& c : cases) {
      OwnRecord own(c.multiplier, c.threshold);
      int count = -1;
      EXPECT_EQ(FlatDcLevel(*core, own, c.value, &count), c.level) << name << ": " << c.name;
      // Only the DC can be nonzero in a flat block, so the count is exactly 0 or 1.
      EXPECT_EQ(count, c.level != 0) << name << ": " << c.name;
    }
  }
}

// The SIMD quantisers round from the high word of the 16x16-bit product alone; that must equal
// the rounding of the whole 32-bit product for every 16-bit coefficient and multiplier.
constexpr int16_t kMultipliers[] = {1, 2, 3, 5243, 8066, 13107, 16384, 32767, -1, -32768};

TEST(H264Quantiser, HighWordRoundingEqualsTheWideProductForEveryCoefficient) {
  for (int16_t m : kMultipliers) {
    // Threshold -1 lets even a zero coefficient through to the rounding, so nothing is masked
    // except -32768, whose magnitude stays negative in 16 bits.
    for (int16_t t : {int16_t{-1}, int16_t{0}, int16_t{37}, int16_t{2000}}) {
      // base must be an int: an int16_t cannot reach 32768, so the loop would not end. Eight lanes
      // per step cover all 65536 coefficients.
      for (int base = -32768; base < 32768; base += 8) {
        alignas(16) int16_t c[8], levels[8];
        for (int i = 0; i < 8; ++i) c[i] = static_cast<int16_t>(base + i);
        h264simd::Store(levels, h264simd::Quantize(h264simd::Load(c), _mm_set1_epi16(m), _mm_set1_epi16(t)));
        for (int i = 0; i < 8; ++i) {
          // |c| as the lanes hold it: -32768 stays itself.
          const int magnitude = c[i] == -32768 ? -32768 : std::abs(c[i]);
          // The high word h of the product is enough because (c M + 2^16) >> 17 equals (h + 1) >>
          // 1. For c = 12 and M = 16384 the product is 196608 and h = 3; both forms give 2.
          const int64_t wide = (static_cast<int64_t>(c[i]) * m + (1 << 16)) >> 17;
          ASSERT_EQ(levels[i], magnitude > t ? wide : 0) << "c " << c[i] << " M " << m << " T " << t;
        }
      }
    }
  }
}

TEST(H264Quantiser, ChromaDcRoundsAsTheWideProductForEveryDc) {
  // One Cb DC d in pair 0 gives d at all four transform positions, each level (d M + 2^17) >> 18.
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    for (int16_t m : kMultipliers) {
      OwnRecord own(m, 0, 16);
      core->currentQuantRecord = &own.record;
      // The odd step visits both even and odd DCs across the whole 16-bit range.
      for (int d = -32768; d < 32768; d += 7) {
        Words area, record;
        area.v[0] = static_cast<int16_t>(d);
        uint32_t counts[2];
        core->TransformQuantChromaDc(record.v, area.v, counts);
        // The shift is one more than the 17 of the 4x4 quantiser. For d = 48 and M = 16384,
        // (786432 + 131072) >> 18 = 3.
        const int64_t wide = (static_cast<int64_t>(d) * m + (1 << 17)) >> 18;
        ASSERT_EQ(record.v[0], wide) << name << " d " << d << " M " << m;
        // Words 0 and 6 are the first and last Cb levels; the odd words between belong to Cr.
        ASSERT_EQ(record.v[6], wide) << name << " d " << d << " M " << m;
      }
    }
  }
}

TEST(H264Quantiser, StartOneKeepsTheSumOfTheResidualsAndCountsTheRest) {
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    // Kind 2 has a DC threshold above 0, so this also shows that start 1 keeps the threshold away
    // from word 0.
    PrepareH264Core(*core, 0, 2);
    for (int value : {255, -255, 7}) {
      dsptest::Block block;
      for (int i = 0; i < 16; ++i) block.v[i] = static_cast<int16_t>(value);
      EXPECT_EQ(core->TransformQuant4x4(block.v, 1), 0) << name;
      EXPECT_EQ(block.v[0], 16 * value) << name;
    }
    // Energy outside the DC is counted, the DC is not.
    dsptest::Block block;
    // A single sample of 200 at the corner reaches every frequency of the transform, while the
    // sum, and so the DC, stays 200.
    block.v[0] = 200;
    int count = core->TransformQuant4x4(block.v, 1);
    EXPECT_EQ(block.v[0], 200) << name;
    EXPECT_EQ(count, CountNonZero(block.v, 1, 15)) << name;
    EXPECT_GT(count, 0) << name;
  }
}

// A zero threshold for kinds 0 and 1 lets every nonzero DC reach the rounding; kind 2 has a real
// dead zone there. All 40 records of each kind are checked.
TEST(H264Quantiser, RecordsThresholdTheDcOnlyForInterKind) {
  for (int qp = 0; qp < 40; ++qp) {
    CMBCore core;
    PrepareH264Core(core, qp, 0);
    EXPECT_EQ(core.currentQuantRecord->threshold[0], 0);
    PrepareH264Core(core, qp, 1);
    EXPECT_EQ(core.currentQuantRecord->threshold[0], 0);
    PrepareH264Core(core, qp, 2);
    EXPECT_GT(core.currentQuantRecord->threshold[0], 0);
  }
}

TEST(H264Quantiser, ChromaDcHasNoDeadZone) {
  // f x M / 2^18 = 0.5 gives level 1, -0.5 gives 0 (M = 16384, f = +-8).
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    for (int sign : {1, -1}) {
      // The threshold of 30000 is far above the DC of 8, so a kernel that applied it would give 0
      // where 1 is expected.
      OwnRecord own(16384, 30000, 16);
      core->currentQuantRecord = &own.record;
      Words area, record;
      area.v[0] = static_cast<int16_t>(8 * sign);  // Cb DC of pair 0; Cr stays 0
      uint32_t counts[2];
      core->TransformQuantChromaDc(record.v, area.v, counts);
      for (int k = 0; k < 4; ++k) {
        // 8 x 16384 + 2^17 = 2^18, which shifts to 1; with -8 the sum is 0 and so is the level.
        EXPECT_EQ(record.v[2 * k], sign > 0 ? 1 : 0) << name << " level " << k;
        EXPECT_EQ(record.v[2 * k + 1], 0) << name << " Cr level " << k;
        EXPECT_EQ(record.v[8 + 2 * k + 1], 0) << name << " Cr DC " << k;
      }
      // The single DC spreads to all four Cb levels, hence 4. The counts cover levels only, not
      // the dequantised DCs that follow them in the record.
      EXPECT_EQ(counts[0], sign > 0 ? 4u : 0u) << name;
      EXPECT_EQ(counts[1], 0u) << name;
    }
  }
}

TEST(H264Quantiser, LumaDcHalvesEachPairSumSeparately) {
  // Rows whose DCs are (d, 0, 0, 0) give d at every horizontal frequency, so DCs a, a, 0, 0 down
  // the left column make both pair sums of the vertical pass a. For odd a, halving each pair
  // gives a - 1 where halving the whole sum gives a; pick an a where the level shows it.
  auto level = [](int v) { return (v * 32767 + 131072) >> 18; };
  // Only odd values are tried, as an even a loses nothing when halved. At 1 and 3 both levels are
  // 0; at 5, level(4) is 0 and level(5) is 1, so the search stops with a = 5.
  int a = 1;
  while (level(a - 1) == level(a)) a += 2;
  OwnRecord own(32767, 0, 16);
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    core->currentQuantRecord = &own.record;
    Words grid, record;
    grid.v[16 * 0] = static_cast<int16_t>(a);  // block 0: row 0, column 0
    grid.v[16 * 4] = static_cast<int16_t>(a);  // block 4: row 1, column 0
    core->TransformQuantLumaDc(record.v, grid.v);
    // With a = 5 each pair sum halves to 2, which adds up to 4 and level 0. Halving the whole sum
    // 10 would give 5 and level 1.
    EXPECT_EQ(record.v[0], level(a - 1)) << name << " pair sums " << a << " and " << a;
  }
}

TEST(H264Reconstruction, DcOnlyBlocksRoundAndClip) {
  struct Case {
    const char* name;
    int prediction, dc, expected;
  };
  // The residual is (dc + 32) >> 6 with an arithmetic shift: 95 gives 127 >> 6 = 1, -33 gives -1
  // >> 6 = -1, and -96 gives -64 >> 6 = -1.
  const Case cases[] = {
      {"-32 adds 0", 100, -32, 100},     {"31 adds 0", 100, 31, 100},
      {"32 adds 1", 100, 32, 101},       {"95 adds 1", 100, 95, 101},
      {"-33 adds -1", 100, -33, 99},     {"-96 adds -1", 100, -96, 99},
      {"250 + 10 clips to 255", 250, 640, 255},
      {"3 - 10 clips to 0", 3, -640, 0},
  };
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    PrepareH264Core(*core, 0, 0);
    for (const Case& c : cases) {
      dsptest::Block block;
      block.v[0] = static_cast<int16_t>(c.dc);
      Bytes prediction, out, pairOut, chromaOut;
      std::memset(prediction.v, c.prediction, 64);
      // With the coded flag 0, word 0 is taken as a DC that is already dequantised. The two calls
      // below repeat this for the pair and the chroma form.
      core->Reconstruct4x4(out.v, prediction.v, block.v, 4, 0, 0);
      Words pair;
      pair.v[0] = pair.v[16] = static_cast<int16_t>(c.dc);
      core->Reconstruct4x4Pair(pairOut.v, prediction.v, pair.v, 8, 0);
      int16_t dcPair[2] = {static_cast<int16_t>(c.dc), static_cast<int16_t>(c.dc)};
      // Chroma takes its DCs from dcPair, so the level area stays all zero.
      Words noLevels;
      core->ReconstructChroma(chromaOut.v, prediction.v, noLevels.v, dcPair, 8, 0);
      for (int i = 0; i < 16; ++i) ASSERT_EQ(out.v[i], c.expected) << name << ": " << c.name;
      for (int i = 0; i < 32; ++i) ASSERT_EQ(pairOut.v[i], c.expected) << name << " pair: " << c.name;
      for (int i = 0; i < 32; ++i) ASSERT_EQ(chromaOut.v[i], c.expected) << name << " chroma: " << c.name;
    }
    // The coded path clips too: a DC level of 16 at QP 12 dequantises to 640 (+10).
    for (auto [prediction, level, expected] : {std::tuple{250, 16, 255}, std::tuple{3, -16, 0}}) {
      dsptest::Block block;
      block.v[0] = static_cast<int16_t>(level);
      Bytes predicted, out;
      std::memset(predicted.v, prediction, 16);
      // Start 0 with the coded flag 1 makes the kernel scale word 0 itself, unlike the calls
      // above. The record is the one for QP 12, set before the cases.
      core->Reconstruct4x4(out.v, predicted.v, block.v, 4, 0, 1);
      for (int i = 0; i < 16; ++i) ASSERT_EQ(out.v[i], expected) << name << " coded, prediction " << prediction;
    }
  }
}

TEST(H264Reconstruction, ZeroResidualCopiesThePrediction) {
  check::Rng rng(check::HarnessSeed() + 3);
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    PrepareH264Core(*core, 20, 2);
    Bytes prediction, current, out;
    for (int i = 0; i < 32; ++i) prediction.v[i] = static_cast<uint8_t>(rng.Uniform(0, 255));
    for (int y = 0; y < 4; ++y) std::memcpy(current.v + y * kStride, prediction.v + 8 * y, 8);
    Words levels;
    // Preset to a wrong value, so a kernel that leaves the counts unwritten for a zero residual
    // fails.
    uint32_t counts[2] = {9, 9};
    core->TransformQuant4x4Pair(levels.v, prediction.v, current.v, kStride, counts);
    EXPECT_EQ(counts[0] + counts[1], 0u) << name;
    for (int i = 0; i < 32; ++i) ASSERT_EQ(levels.v[i], 0) << name;
    // With nothing coded and both DCs 0, the DC-only path adds 0 to each sample, so the output
    // must match byte for byte.
    core->Reconstruct4x4Pair(out.v, prediction.v, levels.v, kStride, 0);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(out.v + y * kStride, prediction.v + 8 * y, 8), 0) << name;
  }
}

TEST(H264Reconstruction, ChromaWritesOnlyItsBytesAndKeepsComponentsApart) {
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    PrepareH264Core(*core, 10, 1);
    Bytes prediction, out;
    std::memset(out.v, 0x5A, sizeof out.v);
    for (int i = 0; i < 32; ++i) prediction.v[i] = i % 2 ? 200 : 10;
    Words levels;
    // Word 6 is Cb at column-major index 3: vertical frequency 3, horizontal frequency 0.
    levels.v[2 * 3] = 5;  // a Cb level only
    int16_t dcPair[2] = {0, 0};
    // Starts one row down and four columns in, so bytes above, left and right of the block can
    // show a stray write.
    core->ReconstructChroma(out.v + kStride + 4, prediction.v, levels.v, dcPair, kStride, 1);
    for (int i = 0; i < 5 * kStride; ++i) {
      // Positions are relative to the block: byte 28 is row 0, column 0, and the first 24 bytes
      // are row -1.
      int row = i / kStride - 1, column = i % kStride - 4;
      bool inside = row >= 0 && row < 4 && column >= 0 && column < 8;
      if (!inside) {
        ASSERT_EQ(out.v[i], 0x5A) << name << " byte " << i;
      } else if (column % 2) {
        // Odd columns are Cr, which must keep its prediction of 200 beside the Cb level. Cb
        // samples are not compared, since that level changes them.
        ASSERT_EQ(out.v[i], 200) << name << " Cr at " << row << "," << column;
      }
    }
  }
}

TEST(H264Consistency, PairsEqualTheirSingleBlocks) {
  check::Rng rng(check::HarnessSeed() + 4);
  for (auto& [name, core] : dsptest::PlainAndVariants()) {
    for (int trial = 0; trial < 200; ++trial) {
      PrepareH264Core(*core, rng.Uniform(0, 39), rng.Uniform(0, 2));
      Bytes current, prediction, halves[2], pairOut, singleOut;
      RandomPicture(rng, current.v, prediction.v, 32);
      Words pair;
      uint32_t counts[2];
      core->TransformQuant4x4Pair(pair.v, prediction.v, current.v, kStride, counts);
      for (int half = 0; half < 2; ++half) {
        // Cuts one half out of the 8-byte prediction rows and packs it to 4 bytes a row, the
        // layout the single-block kernels read.
        for (int y = 0; y < 4; ++y) std::memcpy(halves[half].v + 4 * y, prediction.v + 8 * y + 4 * half, 4);
        dsptest::Block single;
        core->Subtract4x4(single.v, halves[half].v, current.v + 4 * half, kStride);
        int count = core->TransformQuant4x4(single.v, 0);
        // 32 bytes are the 16 words of one half, so the levels must agree in value and in order.
        ASSERT_EQ(std::memcmp(single.v, pair.v + 16 * half, 32), 0) << name << " half " << half;
        ASSERT_EQ(static_cast<uint32_t>(count), counts[half]) << name;
      }
      // The pair kernel takes one coded flag for both halves, so each single block is given the
      // same sum and not its own count.
      int coded = static_cast<int>(counts[0] + counts[1]);
      core->Reconstruct4x4Pair(pairOut.v, prediction.v, pair.v, kStride, coded);
      for (int half = 0; half < 2; ++half) {
        core->Reconstruct4x4(singleOut.v + 4 * half, halves[half].v, pair.v + 16 * half, kStride, 0, coded);
      }
      for (int y = 0; y < 4; ++y) {
        ASSERT_EQ(std::memcmp(pairOut.v + y * kStride, singleOut.v + y * kStride, 8), 0) << name << " row " << y;
      }
    }
  }
}

// The record index is held to the 40 QPs that have records, and the caller is told.
TEST(H264QuantRecord, IndexOutsideTheRecordsIsClampedAndReported) {
  // Declared before the capture that writes to it, so it is destroyed after it.
  std::string captured;
  orx::test::DebugCapture capture(captured);
  CMBCore core;
  PrepareH264Core(core, 0, 1);
  const H264QuantRecord* first = core.currentQuantRecord;
  PrepareH264Core(core, 39, 1);
  const H264QuantRecord* last = core.currentQuantRecord;
  // Drops whatever the set-up printed, so the search below can match only the message of the next
  // call.
  captured.clear();
  core.SelectQuantRecord(-1, 1);
  // Compares addresses, so the clamped index must give the very record of kind 1 that index 0
  // selects, not just equal values.
  EXPECT_EQ(core.currentQuantRecord, first);
  EXPECT_NE(captured.find("internal QP -1"), std::string::npos) << captured;
  captured.clear();
  core.SelectQuantRecord(40, 1);
  EXPECT_EQ(core.currentQuantRecord, last);
  EXPECT_NE(captured.find("internal QP 40"), std::string::npos) << captured;
}

}  // namespace
}  // namespace orx::dsp
