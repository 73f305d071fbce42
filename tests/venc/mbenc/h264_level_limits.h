#pragma once
// ITU-T H.264 Table A-1 (without level 1b) as a decoder reads the level a stream states, written
// here apart from the encoder's own table so that the tests hold the encoder to the standard's
// figures, and the check that a stated level holds the frames of a sequence.
#include <gtest/gtest.h>

#include <cstdint>

namespace orx::venc::test {

struct H264LevelRow {
  int64_t levelIdc, maxMbps, maxFs, maxDpbMbs, maxBrKbit, maxCpbKbit;
};
inline constexpr H264LevelRow kH264TableA1[] = {
    {10, 1485, 99, 396, 64, 175},
    {11, 3000, 396, 900, 192, 500},
    {12, 6000, 396, 2376, 384, 1000},
    {13, 11880, 396, 2376, 768, 2000},
    {20, 11880, 396, 2376, 2000, 2000},
    {21, 19800, 792, 4752, 4000, 4000},
    {22, 20250, 1620, 8100, 4000, 4000},
    {30, 40500, 1620, 8100, 10000, 10000},
    {31, 108000, 3600, 18000, 14000, 14000},
    {32, 216000, 5120, 20480, 20000, 20000},
    {40, 245760, 8192, 32768, 20000, 25000},
    {41, 245760, 8192, 32768, 50000, 62500},
    {42, 522240, 8704, 34816, 50000, 62500},
    {50, 589824, 22080, 110400, 135000, 135000},
    {51, 983040, 36864, 184320, 240000, 240000},
    {52, 2073600, 36864, 184320, 240000, 240000},
    {60, 4177920, 139264, 696320, 240000, 240000},
    {61, 8355840, 139264, 696320, 480000, 480000},
    {62, 16711680, 139264, 696320, 800000, 800000},
};

// The row of a level_idc, or null for a level the table does not have.
inline const H264LevelRow* FindH264Level(int64_t levelIdc) {
  for (const H264LevelRow& row : kH264TableA1) {
    if (row.levelIdc == levelIdc) return &row;
  }
  return nullptr;
}

// Expects a coded frame of mbCols x mbRows macroblocks within the level's MaxFS (and each side
// within the square root of 8 x MaxFS), and its macroblock rate at frameRate within MaxMBPS.
inline void ExpectLevelHoldsFrames(const H264LevelRow& level, int64_t mbCols, int64_t mbRows, double frameRate) {
  const int64_t frameSize = mbCols * mbRows;
  EXPECT_LE(frameSize, level.maxFs) << "level_idc " << level.levelIdc;
  EXPECT_LE(mbCols * mbCols, 8 * level.maxFs) << "level_idc " << level.levelIdc;
  EXPECT_LE(mbRows * mbRows, 8 * level.maxFs) << "level_idc " << level.levelIdc;
  EXPECT_LE(static_cast<double>(frameSize) * frameRate, static_cast<double>(level.maxMbps))
      << "level_idc " << level.levelIdc;
}

}  // namespace orx::venc::test
