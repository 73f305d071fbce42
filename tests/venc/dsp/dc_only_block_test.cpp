// The blocks a static picture codes most: a DC alone, with the last coefficient at 1 where
// mismatch control sets it (an even DC). A decoder's inverse transform turns them into a flat
// block or a checkerboard one apart; the encoder fills them without a transform, and a fill
// that rounds otherwise puts its error into every picture predicted from the block, where the
// decoder never sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "tests/venc/dsp/model/exact_dct.h"
#include "venc/dsp/dc_only_block.h"

namespace orx::dsp {
namespace {

TEST(DcOnlyBlockFill, EveryDcWithItsMismatchToggleGivesTheExactInverseTransform) {
  int wrongBlocks = 0;
  std::ostringstream first;
  for (int x = -2048; x <= 2047; ++x) {
    double coefficients[64] = {}, samples[64];
    coefficients[0] = x;
    coefficients[63] = (x & 1) == 0 ? 1 : 0;  // the toggle of an even sum
    model::ExactInverseDct(coefficients, samples);
    int16_t block[64];
    FillDcOnlyBlockWithMismatchControl(block, x);
    for (int i = 0; i < 64; ++i) {
      const int expected = static_cast<int>(std::floor(samples[i] + 0.5));
      if (block[i] == expected) continue;
      if (wrongBlocks++ < 5) {
        first << " DC " << x << ": sample " << i << " " << block[i] << " instead of " << expected
              << ";";
      }
      break;
    }
  }
  EXPECT_EQ(wrongBlocks, 0) << first.str();
}

}  // namespace
}  // namespace orx::dsp
