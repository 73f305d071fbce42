// A process whose GPU set-up rewrote MvSelect4x4's search range to 5 columns and 3 rows each
// way: the IL text and the CPU form both search that range and agree, and an exhaustive search
// over it is what they find.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/venc/gpu/kernel_inputs.h"
#include "tests/venc/gpu/kernel_runner.h"
#include "venc/gpu/dataflow/dataflow_kernels.h"
#include "venc/gpu/dataflow/kernels/kernel_texts.h"

namespace orx::test::gpu {
namespace {

using namespace orx::dataflow;

// Sums the absolute differences of two 4x4 blocks. Both reads clamp to the plane's edge, so a
// block that hangs over the border compares repeated edge samples.
double Sad(const Plane& current, const Plane& reference, int cx, int cy, int rx, int ry) {
  auto at = [](const Plane& p, int x, int y) {
    x = std::clamp(x, 0, static_cast<int>(p.width) - 1);
    y = std::clamp(y, 0, static_cast<int>(p.height) - 1);
    return static_cast<int>(p.U8(static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
  };
  double sum = 0;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) sum += std::abs(at(current, cx + i, cy + j) - at(reference, rx + i, ry + j));
  return sum;
}

// The word must reach the runner on its first use in the process, since a later one is ignored.
// The two text checks stop the test if the rewrite did not happen.
TEST(KernelRange, RewrittenRangeOnBothForms) {
  KernelRunner& runner = KernelRunner::GetWithConfigWord(0x05030000);
  ASSERT_EQ(runner.Problem(), "");
  ASSERT_NE(std::strstr(g_ilMvSelect4x4, "l25, 0xC0A00000"), nullptr);
  ASSERT_NE(std::strstr(g_ilMvSelect4x4, "l33, 0x40400000"), nullptr);
  int moved = 0;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    KernelInputs in(seed);
    const Plane current = in.Picture(44, 36, true);
    const Plane reference = in.Shifted(current, in.Int(-7, 7), in.Int(-5, 5), 2);
    const uint32_t columns = 11, rows = 9;
    Plane cpu(columns, rows, kDataflowF32x4), il(columns, rows, kDataflowF32x4);
    KernelRun run;
    run.kernel = kKernelMvSelect4x4;
    // The origins of the last column and row of blocks, (11 - 1) * 4 = 40 and (9 - 1) * 4 = 32;
    // the search below keeps to the same limits.
    run.constants = {float4((columns - 1) * 4.0f, (rows - 1) * 4.0f, 0, 0)};
    run.inputs = {&current, &reference};
    run.outputs = {&cpu};
    ASSERT_EQ(runner.Run(Device::kCpu, run), 0) << runner.LastError();
    run.outputs = {&il};
    ASSERT_EQ(runner.Run(Device::kIl, run), 0) << runner.LastError();
    EXPECT_EQ(cpu.bytes, il.bytes) << "seed " << seed;
    for (uint32_t y = 0; y < rows; ++y)
      for (uint32_t x = 0; x < columns; ++x) {
        const int bx = 4 * static_cast<int>(x), by = 4 * static_cast<int>(y);
        // Staying put earns 16 off, and a block is searched only if more than 16.5 remains: a
        // difference of 32 leaves 16 and keeps vector 0,0.
        const double unmoved = Sad(current, reference, bx, by, bx, by) - 16;
        double best = unmoved;
        int bestX = 0, bestY = 0;
        if (unmoved > 16.5) {
          // dx -5..5; row triples from -3 while not above 3: rows -3..5.
          for (int dx = -5; dx <= 5; ++dx)
            for (int dy = -3; dy <= 3; dy += 3)
              for (int k : {0, 2, 1}) {
                const int cx = bx + dx, cy = by + dy + k;
                double cost = Sad(current, reference, bx, by, cx, cy);
                // Sixteen samples differ by at most 16 * 255 = 4080, so adding 65535 rules out an
                // origin beyond the limits.
                if (cx < 0 || cx > (static_cast<int>(columns) - 1) * 4 || cy < 0 || cy > (static_cast<int>(rows) - 1) * 4)
                  cost += 65535;
                if (cost < best - 1e-6) best = cost, bestX = dx, bestY = dy + k;
              }
        }
        const float4 o = cpu.F4(x, y);
        EXPECT_NEAR(o.y, best, 0.02) << x << "," << y << " seed " << seed;
        // Equal costs can be settled in another order, so a different vector passes if its own
        // cost is the best one. Vectors are stored times 4: 5 columns read 20.
        if (o.z != bestX * 4.0f || o.w != bestY * 4.0f) {
          const int ox = static_cast<int>(o.z) / 4, oy = static_cast<int>(o.w) / 4;
          EXPECT_NEAR(Sad(current, reference, bx, by, bx + ox, by + oy) - (ox == 0 && oy == 0 ? 16 : 0), best, 1e-3)
              << x << "," << y << " seed " << seed;
        }
        moved += (o.z != 0 || o.w != 0) ? 1 : 0;
      }
  }
  // If no block moved, the search itself would not have been exercised.
  EXPECT_GT(moved, 0);
}

}  // namespace
}  // namespace orx::test::gpu
