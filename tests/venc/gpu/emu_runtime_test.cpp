// The emulation runtime the CPU forms run on: texture formats, fetch and store rules, the
// constant lists, the discard flag and the 4x4 block cost.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "venc/gpu/dataflow/emu/constant_db.h"
#include "venc/gpu/dataflow/emu/sad4x4.h"
#include "venc/gpu/dataflow/emu/texture.h"

namespace orx::test::gpu {
namespace {

using namespace orx::dataflow;
using namespace orx::dataflow::emu;

TEST(EmuTexture, FormatsFetchesAndStores) {
  // Format 4 reads as unsigned 16 bits: 0xFFFF is 1.0.
  uint16_t words[2] = {0xFFFF, 0x8000};
  texture_setup(0, 2, 1, 4, words);
  ASSERT_NE(dynamic_cast<const CTexture2D_U16*>(texture_slot(0)), nullptr);
  float4 v;
  texture_sample(&v, 0, 0.5f, 0.5f);
  EXPECT_EQ(v.x, 1.0f);
  EXPECT_EQ(v.w, 1.0f);
  texture_sample(&v, 0, 1.5f, 0.5f);
  EXPECT_EQ(v.x, static_cast<float>(32768 / 65535.0));

  // Quad fetch at (-0.5, 0) truncates to column 0: x and z from column 1, y and w from column 0.
  uint8_t samples[4] = {10, 20, 30, 40};  // 2 x 2: row 0 = 10 20, row 1 = 30 40
  texture_setup(1, 2, 2, 0, samples);
  texture_fetch4(&v, 1, -0.5f, 0.0f);
  EXPECT_EQ(v.x, static_cast<float>(20 / 255.0));
  EXPECT_EQ(v.y, static_cast<float>(30 / 255.0));
  EXPECT_EQ(v.z, static_cast<float>(40 / 255.0));
  EXPECT_EQ(v.w, static_cast<float>(10 / 255.0));
  // At the right and bottom edge the edge texel repeats.
  texture_fetch4(&v, 1, 1.0f, 1.0f);
  EXPECT_EQ(v.x, static_cast<float>(40 / 255.0));
  EXPECT_EQ(v.w, static_cast<float>(40 / 255.0));

  // A quad fetch on a float texture returns the single texel.
  float floats[4] = {1.5f, 2.5f, 3.5f, 4.5f};
  texture_setup(2, 2, 2, 6, floats);
  texture_fetch4(&v, 2, 0.0f, 0.0f);
  EXPECT_EQ(v.x, 1.5f);
  EXPECT_EQ(v.y, 1.5f);
  EXPECT_EQ(v.z, 1.5f);
  EXPECT_EQ(v.w, 1.5f);

  // 8-bit stores: 0.5/255 rounds to 1, -0.1 clamps to 0, 1.2 to 255.
  uint8_t out[3] = {7, 7, 7};
  texture_setup(8, 3, 1, 0, out);
  texture_write(8, 0.5f, 0.5f, float4(0.5f / 255.0f));
  texture_write(8, 1.5f, 0.5f, float4(-0.1f));
  texture_write(8, 2.5f, 0.5f, float4(1.2f));
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 255);
  // A store outside the texture is dropped rather than written past it.
  texture_write(8, 3.5f, 0.5f, float4(1.0f));
  texture_write(8, -0.5f, 0.5f, float4(1.0f));
  texture_write(8, 0.5f, 1.5f, float4(1.0f));
  EXPECT_EQ(out[0], 1);

  // An empty slot reads zeros and ignores stores.
  texture_setup(11, 0, 0, 7, nullptr);
  texture_sample(&v, 11, 0.5f, 0.5f);
  EXPECT_EQ(v.x, 0.0f);
  texture_write(11, 0.5f, 0.5f, float4(1.0f));
}

// A slot above 11 or a format outside 0..7 ends the process with the message.
TEST(EmuTextureDeathTest, ProgrammingErrorsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(texture_setup(12, 4, 4, 0, nullptr), testing::ExitedWithCode(1), "_texture_setup\\(12,4x4,0\\) failed");
  EXPECT_EXIT(texture_setup(0, 4, 4, 8, nullptr), testing::ExitedWithCode(1), "_texture_setup\\(0,4x4,8\\) failed");
  EXPECT_EXIT(constdb_set(8, 0, 0, 0, 0), testing::ExitedWithCode(1), "_constdb_set\\(8,\\*\\) failed");
  float4 holder;
  EXPECT_EXIT(constdb_register(&holder, 8), testing::ExitedWithCode(1),
              "total number constants/kernel exceeded internal limit \\(i.e., 8 in this build\\)");
  EXPECT_EXIT(
      {
        for (int i = 0; i < 65; ++i) constdb_register(&holder, 5);
      },
      testing::ExitedWithCode(1), "total number kernels/dataflow exceeded internal limit \\(i.e., 64 in this build\\)");
}

TEST(EmuConstants, ListsReachEveryFormAndTheKillFlag) {
  // The 16 list-0 holders in their order, then the three later lists.
  const FormConstants& c = g_formConstants;
  const float4* expected0[] = {&c.mvSelect16x16B, &c.tweakAllSelect, &c.tweakAllSad[0], &c.tweakAllCreate,
                               &c.mvSelect16x16Half[0], &c.sad4x4Of16x16S, &c.sad4x4Of16x16V, &c.sad4x4Of16x16H,
                               &c.mvSelect16x16D, &c.mvSelect8x8, &c.sad4x4Of8x8S, &c.mvSelect4x4,
                               &c.interpolateBiHV, &c.interpolateBiV, &c.interpolateBiH, &c.memCpy};
  ASSERT_EQ(constdb_count(0), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(constdb_holder(0, i), expected0[i]) << i;
  EXPECT_EQ(constdb_count(1), 2);
  EXPECT_EQ(constdb_holder(1, 0), &c.tweakAllSad[1]);
  EXPECT_EQ(constdb_holder(1, 1), &c.mvSelect16x16Half[1]);
  EXPECT_EQ(constdb_count(2), 1);
  EXPECT_EQ(constdb_count(3), 1);
  EXPECT_EQ(constdb_count(4), 0);

  constdb_set(0, 1.0f, 2.0f, 3.0f, 4.0f);
  for (const float4* holder : expected0) {
    EXPECT_EQ(holder->x, 1.0f);
    EXPECT_EQ(holder->w, 4.0f);
  }
  constdb_set(3, 5.0f, 6.0f, 7.0f, 8.0f);
  EXPECT_EQ(c.mvSelect16x16Half[3].y, 6.0f);
  EXPECT_EQ(c.mvSelect16x16Half[0].y, 2.0f);

  struct KillRow {
    float x, y, z, w;
    uint8_t killed;
  };
  const KillRow rows[] = {{0, 0, 0, -0.0f, 0}, {0, 0, 0, -1e-9f, 1}, {1, 2, 3, 4, 0}, {-1, 0, 0, 0, 1},
                          {NAN, 0, 0, 0, 0},   {0, 0, -NAN, 0, 0}};
  for (const KillRow& row : rows) {
    texkill_reset();
    texkill(row.x, row.y, row.z, row.w);
    EXPECT_EQ(texkill_state(), row.killed) << row.x << " " << row.y << " " << row.z << " " << row.w;
  }
  texkill_reset();
  EXPECT_EQ(texkill_state(), 0);
}

// The plain 4x4 Walsh-Hadamard transform H M H^T of a 4x4 matrix of whole numbers: the form's
// butterflies run within each float4 (a row of M) and across the four (its columns).
double HadamardReference(const int m[4][4]) {
  const int h[4][4] = {{1, 1, 1, 1}, {1, -1, 1, -1}, {1, 1, -1, -1}, {1, -1, -1, 1}};
  double total = 0;
  for (int u = 0; u < 4; ++u)
    for (int v = 0; v < 4; ++v) {
      int coefficient = 0;
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) coefficient += h[u][i] * m[i][j] * h[v][j];
      total += std::abs(coefficient);
    }
  return total;
}

TEST(EmuSad4x4, AbsoluteAndHadamardModes) {
  std::mt19937 rng(41);
  std::uniform_int_distribution<int> value(0, 255);
  for (int trial = 0; trial < 200; ++trial) {
    // m[quad][component]: differences in samples.
    int m[4][4];
    for (auto& row : m)
      for (int& v : row) v = value(rng) - value(rng);
    float4 q[4];
    for (int k = 0; k < 4; ++k)
      q[k] = float4(m[k][0] / 255.0f, m[k][1] / 255.0f, m[k][2] / 255.0f, m[k][3] / 255.0f);
    int absolute = 0;
    for (auto& row : m)
      for (int v : row) absolute += std::abs(v);
    EXPECT_NEAR(Emu_Sad4x4(q[0], q[1], q[2], q[3], kSadAbsolute), absolute, 1e-2);
    // 63.75 = 255 / 4: the transform's gain of 4 taken out, in sample units.
    EXPECT_NEAR(Emu_Sad4x4(q[0], q[1], q[2], q[3], 1), HadamardReference(m) / 4.0, 2e-2);
  }
}

}  // namespace
}  // namespace orx::test::gpu
