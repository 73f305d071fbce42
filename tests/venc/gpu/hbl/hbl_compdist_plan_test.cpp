// The block-distance kernel type's counting and tiling, without a runtime: candidates, the
// distance form, tiles and their variants, plane counts and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "venc/gpu/hbl/motion/compdist.h"

namespace orx::hbl::compdist_plan_test {
namespace {

// The tile fields the test compares, in an order that lets a row list them briefly.
struct TileShape { int32_t x0, y0, width, height, variant; };

TEST(HblCompdistPlan, CountsTilesAndPlanes) {
  // The expected plan for one window. outputsPerTile has one entry per tile, so its length is also
  // the expected tile count.
  struct Row {
    const char* name;
    HblCompdistConfig config;
    int32_t distType, candidates, maxPlanes, numPlanes, subpixelFlags;
    std::vector<int32_t> outputsPerTile;
    std::vector<TileShape> tiles;  // empty: not checked
  };
  // Eight candidates fill a distance plane. 9x7 is cut into tiles of 30, 15, 12 and 6 candidates,
  // which need 4, 2, 2 and 1 planes: 9 in total, 4 at most in one tile. Leaving out the centre of
  // 5x3 gives 14 candidates and 2 planes; even indexes keep 8 of the 15 and need 1. The sub-pixel
  // flags carry the mode less one in the upper half, as in 0x00020007 for mode 3.
  const Row rows[] = {
      {"9x7", {0, 9, 7, 0, 0}, 0x128, 63, 4, 9, 0, {4, 2, 2, 1},
       {{0, 0, 6, 5, 0}, {6, 0, 3, 5, 1}, {0, 5, 6, 2, 2}, {6, 5, 3, 2, 3}}},
      {"5x3 without the centre", {0, 5, 3, 1, 0}, 0x128, 14, 2, 2, 0, {2}, {{0, 0, 5, 3, 0}}},
      {"5x3 even indexes", {0, 5, 3, 0, 1}, 0x128, 8, 1, 1, 0, {1}, {}},
      {"8x4", {0, 8, 4, 0, 0}, 0x128, 32, 4, 4, 0, {4}, {}},
      {"9x7 even indexes: one tile", {0, 9, 7, 0, 1}, 0x128, 32, 4, 4, 0, {4}, {{0, 0, 9, 7, 0}}},
      {"8x5", {0, 8, 5, 0, 0}, 0x128, 40, 3, 5, 0, {3, 2}, {{0, 0, 8, 3, 0}, {0, 3, 8, 2, 2}}},
      {"5x7", {0, 5, 7, 0, 0}, 0x128, 35, 4, 5, 0, {4, 1}, {{0, 0, 5, 6, 0}, {0, 6, 5, 1, 2}}},
      {"16x8", {0, 16, 8, 0, 0}, 0x128, 128, 4, 16, 0, {4, 4, 4, 4}, {}},
      {"1x1", {0, 1, 1, 0, 0}, 0x125, 1, 1, 1, 0, {1}, {}},
      {"2x1", {0, 2, 1, 0, 0}, 0x126, 2, 1, 1, 0, {1}, {}},
      {"3x1", {0, 3, 1, 0, 0}, 0x127, 3, 1, 1, 0, {1}, {}},
      {"2x2", {0, 2, 2, 0, 0}, 0x127, 4, 1, 1, 0, {1}, {}},
      {"sub-pixel 3x3", {1, 3, 3, 1, 0}, 0x128, 8, 1, 1, 0x2, {1}, {}},
      {"sub-pixel 5x5", {1, 5, 5, 1, 0}, 0x128, 24, 3, 3, 0x7, {3}, {}},
      {"4-tap 3x3", {2, 3, 3, 1, 0}, 0x128, 8, 1, 1, 0x00010002, {1}, {}},
      {"6-tap 5x5", {3, 5, 5, 1, 0}, 0x128, 24, 3, 3, 0x00020007, {3}, {}},
      {"full search, second reference kind 1", {0x10, 3, 3, 0, 0}, 0x128, 9, 2, 2, 0, {2}, {}},
  };
  for (const Row& row : rows) {
    // Planning writes its outputs and the reduced search mode back into the configuration, so each
    // row works on a copy.
    HblCompdistConfig config = row.config;
    HblCompdistPlan plan;
    const char* failure = HblCompdistMakePlan(&config, &plan);
    ASSERT_EQ(failure, nullptr) << row.name << ": " << failure;
    // Bits 4 and 5 are taken out of the mode, so 0x10 comes back as 0.
    EXPECT_EQ(config.iSearchMode, row.config.iSearchMode & ~0x30) << row.name;
    EXPECT_EQ(plan.distBufType, row.distType) << row.name;
    EXPECT_EQ(plan.candidates, row.candidates) << row.name;
    EXPECT_EQ(plan.maxPlanes, row.maxPlanes) << row.name;
    EXPECT_EQ(plan.numPlanes, row.numPlanes) << row.name;
    EXPECT_EQ(plan.subpixelFlags, row.subpixelFlags) << row.name;
    // Up to four candidates use the four-SAD form; from five on a plane holds eight.
    EXPECT_EQ(plan.fourSad, row.candidates <= 4) << row.name;
    ASSERT_EQ(plan.tiles.size(), row.outputsPerTile.size()) << row.name;
    // Plane counts are stored by variant, not by tile index: the second tile of 8x5 has variant 2.
    for (size_t t = 0; t < plan.tiles.size(); ++t)
      EXPECT_EQ(plan.variantOutputs[plan.tiles[t].variant], row.outputsPerTile[t]) << row.name << " tile " << t;
    for (size_t t = 0; t < row.tiles.size(); ++t) {
      const HblCompdistTile& tile = plan.tiles[t];
      EXPECT_EQ(tile.x0, row.tiles[t].x0) << row.name << " tile " << t;
      EXPECT_EQ(tile.y0, row.tiles[t].y0) << row.name << " tile " << t;
      EXPECT_EQ(tile.width, row.tiles[t].width) << row.name << " tile " << t;
      EXPECT_EQ(tile.height, row.tiles[t].height) << row.name << " tile " << t;
      EXPECT_EQ(tile.variant, row.tiles[t].variant) << row.name << " tile " << t;
    }
  }
}

// A refusal is reported as a text and must leave the configuration's outputs alone.
TEST(HblCompdistPlan, RefusalsSayWhy) {
  struct Row { const char* name; HblCompdistConfig config; const char* text; };
  // Windows that skip candidates are limited to one tile in the rows of both tests. 9x7 with even
  // indexes passes with 32, while 9x7 without its centre would leave 62, 9x8 with even indexes 36
  // and sub-pixel 7x7 48. A 1x1 window has no odd index and nothing beside its centre, so both of
  // its rows would leave no candidate at all.
  const Row rows[] = {
      {"mode 4", {4, 3, 3, 0, 0}, "iSearchMode is not valid"},
      {"bit 6", {0x40, 3, 3, 0, 0}, "iSearchMode is not valid"},
      {"9x7 without its centre", {0, 9, 7, 1, 0}, "bSearchIgnoreCenter/bSearchIgnoreAltern not valid"},
      {"9x8 even indexes", {0, 9, 8, 0, 1}, "bSearchIgnoreCenter/bSearchIgnoreAltern not valid"},
      {"sub-pixel 7x7", {1, 7, 7, 1, 0}, "bSearchIgnoreCenter/bSearchIgnoreAltern not valid"},
      {"sub-pixel with the centre", {1, 3, 3, 0, 0}, "bSearchIgnoreCenter/bSearchIgnoreAltern not valid for sub-pixel search"},
      {"sub-pixel 4x4", {1, 4, 4, 1, 0}, "sub-pixel search region not valid"},
      {"sub-pixel 3x5", {2, 3, 5, 1, 0}, "sub-pixel search region not valid"},
      {"altern 3", {0, 3, 3, 0, 3}, "bSearchIgnoreAltern is not valid"},
      {"centre 2", {0, 3, 3, 2, 0}, "bSearchIgnoreCenter is not valid"},
      {"0x3", {0, 0, 3, 0, 0}, "search range is not valid"},
      {"-2x3", {0, -2, 3, 0, 0}, "search range is not valid"},
      {"1x1 without its centre", {0, 1, 1, 1, 0}, "search range is not valid"},
      {"1x1 odd indexes", {0, 1, 1, 0, 2}, "search range is not valid"},
      {"200x1", {0, 200, 1, 0, 0}, "search range is not valid"},
  };
  for (const Row& row : rows) {
    HblCompdistConfig config = row.config;
    // A marker that planning would overwrite on success; finding it unchanged shows that the
    // refusal came before any output was written.
    config.iDistBufType = 77;
    HblCompdistPlan plan;
    const char* failure = HblCompdistMakePlan(&config, &plan);
    ASSERT_NE(failure, nullptr) << row.name;
    EXPECT_STREQ(failure, row.text) << row.name;
    EXPECT_EQ(config.iDistBufType, 77) << row.name;  // the outputs stay as they were
  }
  // With no configuration there is nowhere to write outputs, so the reason is all there is to
  // check.
  HblCompdistPlan plan;
  EXPECT_STREQ(HblCompdistMakePlan(nullptr, &plan), "configuration missing");
}

}  // namespace
}  // namespace orx::hbl::compdist_plan_test
