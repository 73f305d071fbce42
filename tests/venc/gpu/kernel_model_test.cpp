// The CPU forms of the dataflow kernels against plain models written here from what each
// kernel is to compute: whole-number sample arithmetic for the pictures, plain SAD loops in
// double precision, exhaustive searches in the stated candidate orders with their penalties.
// Random inputs of the search's sizes, edge macroblocks included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "tests/venc/gpu/kernel_inputs.h"
#include "tests/venc/gpu/kernel_runner.h"
#include "venc/gpu/dataflow/dataflow_kernels.h"

namespace orx::test::gpu {
namespace {

using namespace orx::dataflow;

// Repeats a picture's edge for coordinates outside it: with size 64, -3 becomes 0 and 70 becomes
// 63. The size must be at least 1, as std::clamp needs its low bound not above its high one.
int Clamp(int v, int size) { return std::clamp(v, 0, size - 1); }
int Sample(const Plane& p, int x, int y) {
  return p.U8(static_cast<uint32_t>(Clamp(x, static_cast<int>(p.width))), static_cast<uint32_t>(Clamp(y, static_cast<int>(p.height))));
}
// The float4 counterpart of Sample, for records. Clamping here lets callers pass x / 4 or an
// unchecked partner column without a range test of their own.
float4 Element(const Plane& p, int x, int y) {
  return p.F4(static_cast<uint32_t>(Clamp(x, static_cast<int>(p.width))), static_cast<uint32_t>(Clamp(y, static_cast<int>(p.height))));
}
// The fetch position rule: truncation toward zero, then the clamp.
int Texel(float p) { return static_cast<int>(std::trunc(p)); }

// The SAD of the 4x4 block at (cx, cy) of current against a prediction, in samples.
double BlockSad(const Plane& current, int cx, int cy, const std::function<double(int, int)>& prediction) {
  // The prediction gets block-relative positions 0..3, not picture positions. Working in double
  // keeps predictions that end in halves or quarters exact, so the model adds no rounding of its
  // own.
  double sum = 0;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) sum += std::fabs(Sample(current, cx + i, cy + j) - prediction(i, j));
  return sum;
}
// Each reference sample is clamped by itself, so a block partly or wholly outside the reference
// compares against repeated edge samples.
double WholeSad(const Plane& current, int cx, int cy, const Plane& reference, int rx, int ry) {
  return BlockSad(current, cx, cy, [&](int i, int j) { return double(Sample(reference, rx + i, ry + j)); });
}

// Runs one kernel on the CPU device and hands back its inputs and outputs for checking. The runner
// must be fetched before MakeKernelCase, which relies on the descriptions. Failures are EXPECTs
// because gtest's ASSERT macros need a function returning void.
KernelCase RunCpu(int kernel, const PictureSize& size, uint32_t seed) {
  KernelRunner& runner = KernelRunner::Get();  // fills the kernel descriptions first
  EXPECT_EQ(runner.Problem(), "");
  KernelInputs in(seed);
  KernelCase c = MakeKernelCase(kernel, size, in);
  EXPECT_EQ(runner.Run(Device::kCpu, c.run), 0) << runner.LastError();
  return c;
}

// The last size is no multiple of 16: 70x45 gives (70 + 15) / 16 = 5 columns and (45 + 15) / 16 =
// 3 rows, so the last macroblocks reach past the picture and exercise the clamping.
const PictureSize kSizes[] = {{64, 48}, {176, 144}, {70, 45}};

// Runs each size and seed, calling check(case, x, y) for every element of the first output.
void ForEachElement(int kernel, const std::function<void(const KernelCase&, int, int)>& check) {
  // HasFailure covers the whole running test, not this call. Remembering its state lets a later
  // kernel of the same test still be checked over all its elements after an earlier kernel has
  // failed.
  const bool failedBefore = testing::Test::HasFailure();
  for (const PictureSize& size : kSizes)
    for (uint32_t seed = 11; seed <= 13; ++seed) {
      // Adds the size and seed to each failure reported in this iteration, which is what is needed
      // to repeat the case.
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " seed " + std::to_string(seed));
      KernelCase c = RunCpu(kernel, size, seed);
      // The first output sets the range of x and y, so a check that reads a second output uses the
      // same coordinates there.
      const Plane& out = *c.run.outputs[0];
      for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x) {
          check(c, static_cast<int>(x), static_cast<int>(y));
          // The first failing element ends the whole call, remaining sizes and seeds included, so
          // one wrong kernel does not flood the log with a message per element.
          if (!failedBefore && testing::Test::HasFailure()) {
            ADD_FAILURE() << c.name << " element " << x << "," << y;
            return;
          }
        }
    }
}

TEST(KernelModels, PictureKernels) {
  ForEachElement(kKernelDecimate, [](const KernelCase& c, int x, int y) {
    const Plane& p = *c.run.inputs[0];
    const int sum = Sample(p, 2 * x, 2 * y) + Sample(p, 2 * x + 1, 2 * y) + Sample(p, 2 * x, 2 * y + 1) +
                    Sample(p, 2 * x + 1, 2 * y + 1);
    // Adding 2 before the shift rounds to nearest with halves up: a sum of 41 gives 43 >> 2 = 10,
    // a sum of 42 gives 44 >> 2 = 11.
    EXPECT_EQ(c.run.outputs[0]->U8(x, y), (sum + 2) >> 2);
  });
  for (int kernel : {kKernelInterpolateBiH, kKernelInterpolateBiV, kKernelInterpolateBiHV}) {
    ForEachElement(kernel, [kernel](const KernelCase& c, int x, int y) {
      const Plane& p = *c.run.inputs[0];
      // The quad starts at the truncated position: one between -1 and 0 starts at texel 0.
      const int u = Texel(x + 0.5f + c.run.constants[0].x), v = Texel(y + 0.5f + c.run.constants[0].y);
      int expected = 0;
      // The mean of two rounds halves up: 10 and 11 give 22 >> 1 = 11. The four-sample mean below
      // does the same by adding 2.
      if (kernel == kKernelInterpolateBiH) expected = (Sample(p, u, v) + Sample(p, u + 1, v) + 1) >> 1;
      else if (kernel == kKernelInterpolateBiV) expected = (Sample(p, u, v) + Sample(p, u, v + 1) + 1) >> 1;
      else expected = (Sample(p, u, v) + Sample(p, u + 1, v) + Sample(p, u, v + 1) + Sample(p, u + 1, v + 1) + 2) >> 2;
      EXPECT_EQ(c.run.outputs[0]->U8(x, y), expected) << u << "," << v;
    });
  }
  ForEachElement(kKernelMemCpy, [](const KernelCase& c, int x, int y) {
    const Plane& in = *c.run.inputs[0];
    const Plane& out = *c.run.outputs[0];
    const float4 o = c.run.constants[0];
    // The position is truncated first and clamped second, so offsets that lead outside the input
    // copy its edge elements.
    const int u = Clamp(Texel(x + 0.5f + o.x), static_cast<int>(in.width));
    const int v = Clamp(Texel(y + 0.5f + o.y), static_cast<int>(in.height));
    // Comparing the bytes of one element works for whichever format the planes have, and demands
    // an exact copy.
    EXPECT_EQ(0, std::memcmp(out.At(x, y), in.At(u, v), in.ElementSize()));
  });
}

TEST(KernelModels, TransferKernels) {
  ForEachElement(kKernelMvCpy2Gpu, [](const KernelCase& c, int x, int y) {
    uint16_t w[4];
    c.run.inputs[0]->Words(x, y, w);
    const float4 r = c.run.outputs[0]->F4(x, y);
    EXPECT_EQ(r.x, w[0]);
    EXPECT_EQ(r.y, w[1]);
    // The vector words are signed counts of half samples: 65533 reads as -3 and becomes -1.5. The
    // two words before them stay unsigned, so a cost of 65535 survives.
    EXPECT_EQ(r.z, static_cast<int16_t>(w[2]) / 2.0);
    EXPECT_EQ(r.w, static_cast<int16_t>(w[3]) / 2.0);
  });
  // Rounds to nearest with halves up, then saturates: 12.5 becomes 13, and a cost of 70000 becomes
  // 65535 instead of wrapping.
  auto word = [](double v) { return static_cast<uint16_t>(std::clamp(std::floor(v + 0.5), 0.0, 65535.0)); };
  // Turns a vector component into a 16-bit count of half samples, negatives in two's complement:
  // -1.5 doubles to -3 and is stored as 65533. The offset is added before rounding, so -0.1 gives
  // 65535.8, which rounds to 65536 and is clamped to 65535.
  auto halfWord = [](float v) {
    const double twice = 2.0 * v;
    return static_cast<uint16_t>(std::clamp(std::floor((twice < 0 ? twice + 65536 : twice) + 0.5), 0.0, 65535.0));
  };
  ForEachElement(kKernelMvCpy2Cpu, [&](const KernelCase& c, int x, int y) {
    const float4 m = c.run.inputs[0]->F4(x, y);
    uint16_t w[4];
    c.run.outputs[0]->Words(x, y, w);
    EXPECT_EQ(w[0], word(m.x));
    // Costs with a fraction of exactly one half may round either way through the reciprocal.
    EXPECT_LE(std::abs(w[1] - word(m.y)), m.y - std::floor(m.y) == 0.5f ? 1 : 0) << m.y;
    // Both words are promoted to int before the subtraction, so the difference can be negative and
    // abs works. One step of tolerance is half a sample.
    EXPECT_LE(std::abs(w[2] - halfWord(m.z)), 1) << m.z;
    EXPECT_LE(std::abs(w[3] - halfWord(m.w)), 1) << m.w;
  });
  ForEachElement(kKernelMvbCpy2Cpu, [&](const KernelCase& c, int x, int y) {
    const Plane& b = *c.run.inputs[1];
    // One output element gathers the first component of a 2x2 group of the second input, so that
    // input is addressed at twice the output's coordinates.
    const double sum = double(b.F4(2 * x, 2 * y).x) + b.F4(2 * x + 1, 2 * y).x + b.F4(2 * x, 2 * y + 1).x +
                       b.F4(2 * x + 1, 2 * y + 1).x;
    uint16_t w[4];
    c.run.outputs[0]->Words(x, y, w);
    EXPECT_LE(std::abs(w[0] - word(sum)), 1) << sum;
    // A one-way check: a record whose cost is above one half must not come out with a zero cost
    // word. At or below one half, either result passes.
    EXPECT_EQ(w[1] != 0 || c.run.inputs[0]->F4(x, y).y <= 0.5f, true);
  });
}

TEST(KernelModels, SadKernels) {
  // Sad4x4Of16x16D: up, left, right, down of Q = 4(X, Y) + floor(vector).
  ForEachElement(kKernelSad4x4Of16x16D, [](const KernelCase& c, int x, int y) {
    const float4 m = Element(*c.run.inputs[0], x / 4, y / 4);
    // Four output elements span one macroblock, so x / 4 finds its record. With x = 5 the record
    // is column 1 and the block starts at sample 20; a vector of -1.5 floors to -2, giving qx =
    // 18.
    const int qx = 4 * x + static_cast<int>(std::floor(m.z)), qy = 4 * y + static_cast<int>(std::floor(m.w));
    const Plane &cur = *c.run.inputs[1], &ref = *c.run.inputs[2];
    const float4 o = c.run.outputs[0]->F4(x, y);
    // These SADs are whole numbers, so 0.02 allows for float error but not for a sample that
    // differs by one level. The order up, left, right, down is the one in which MvSelect16x16D
    // takes its candidates.
    EXPECT_NEAR(o.x, WholeSad(cur, 4 * x, 4 * y, ref, qx, qy - 1), 0.02);
    EXPECT_NEAR(o.y, WholeSad(cur, 4 * x, 4 * y, ref, qx - 1, qy), 0.02);
    EXPECT_NEAR(o.z, WholeSad(cur, 4 * x, 4 * y, ref, qx + 1, qy), 0.02);
    EXPECT_NEAR(o.w, WholeSad(cur, 4 * x, 4 * y, ref, qx, qy + 1), 0.02);
  });
  // Sad4x4Of16x16B: the eight half-sample predictions.
  ForEachElement(kKernelSad4x4Of16x16B, [](const KernelCase& c, int x, int y) {
    const float4 m = Element(*c.run.inputs[0], x / 4, y / 4);
    const int qx = 4 * x + static_cast<int>(std::floor(m.z)), qy = 4 * y + static_cast<int>(std::floor(m.w));
    const Plane &cur = *c.run.inputs[1], &ref = *c.run.inputs[2];
    auto r = [&](int i, int j) { return double(Sample(ref, qx + i, qy + j)); };
    // The mean of two whole samples, left unrounded: 10 and 11 predict 10.5, where the
    // interpolation kernels would store 11.
    auto two = [&](int ax, int ay, int bx, int by) {
      return BlockSad(cur, 4 * x, 4 * y, [&](int i, int j) { return (r(i + ax, j + ay) + r(i + bx, j + by)) / 2; });
    };
    auto four = [&](int ax, int ay) {
      return BlockSad(cur, 4 * x, 4 * y, [&](int i, int j) {
        return (r(i + ax, j + ay) + r(i + ax + 1, j + ay) + r(i + ax, j + ay + 1) + r(i + ax + 1, j + ay + 1)) / 4;
      });
    };
    const float4 o0 = c.run.outputs[0]->F4(x, y), o1 = c.run.outputs[1]->F4(x, y);
    // Samples -1 and 0 average to the position half a sample left, samples 0 and 1 to half a
    // sample right. The first output holds left, right, up, down and the second the four corners,
    // matching the candidate order of MvSelect16x16B.
    EXPECT_NEAR(o0.x, two(-1, 0, 0, 0), 0.02);
    EXPECT_NEAR(o0.y, two(0, 0, 1, 0), 0.02);
    EXPECT_NEAR(o0.z, two(0, -1, 0, 0), 0.02);
    EXPECT_NEAR(o0.w, two(0, 0, 0, 1), 0.02);
    EXPECT_NEAR(o1.x, four(-1, -1), 0.02);
    EXPECT_NEAR(o1.y, four(0, -1), 0.02);
    EXPECT_NEAR(o1.z, four(-1, 0), 0.02);
    EXPECT_NEAR(o1.w, four(0, 0), 0.02);
  });
  // Sad4x4Of8x8S: the square at Q = floor(4(X, Y) + (ox, oy) + k vector), the record at s (X, Y).
  ForEachElement(kKernelSad4x4Of8x8S, [](const KernelCase& c, int x, int y) {
    const float4 k = c.run.constants[0];
    // The record is found from the centre of the element: if k.z were 0.125, x = 7 would give
    // 0.9375 and record 0, x = 8 would give 1.0625 and record 1.
    const float4 m = Element(*c.run.inputs[0], static_cast<int>(std::floor((x + 0.5) * k.z)),
                             static_cast<int>(std::floor((y + 0.5) * k.z)));
    // The floor is taken of the whole sum, after the vector is scaled. With x = 1, k.x = -2, k.w =
    // 2 and a vector of 1.25 the sum is 4.5 and qx is 4.
    const int qx = static_cast<int>(std::floor(4 * x + k.x + k.w * m.z));
    const int qy = static_cast<int>(std::floor(4 * y + k.y + k.w * m.w));
    const Plane &cur = *c.run.inputs[1], &ref = *c.run.inputs[2];
    const float4 o = c.run.outputs[0]->F4(x, y);
    EXPECT_NEAR(o.x, WholeSad(cur, 4 * x, 4 * y, ref, qx, qy), 0.02);
    EXPECT_NEAR(o.y, WholeSad(cur, 4 * x, 4 * y, ref, qx + 1, qy), 0.02);
    EXPECT_NEAR(o.z, WholeSad(cur, 4 * x, 4 * y, ref, qx, qy + 1), 0.02);
    EXPECT_NEAR(o.w, WholeSad(cur, 4 * x, 4 * y, ref, qx + 1, qy + 1), 0.02);
  });
  // H, V, S: Q = 4(X, Y) + floor(offset + vector).
  for (int kernel : {kKernelSad4x4Of16x16H, kKernelSad4x4Of16x16V, kKernelSad4x4Of16x16S}) {
    ForEachElement(kernel, [kernel](const KernelCase& c, int x, int y) {
      const float4 k = c.run.constants[0];
      const float4 m = Element(*c.run.inputs[0], x / 4, y / 4);
      // Offset and vector are added before the floor. An offset of 0.5 with a vector of -0.5 gives
      // 0, while flooring each by itself would give -1.
      const int qx = 4 * x + static_cast<int>(std::floor(k.x + m.z)), qy = 4 * y + static_cast<int>(std::floor(k.y + m.w));
      const Plane &cur = *c.run.inputs[1], &ref = *c.run.inputs[2];
      auto at = [&](int dx, int dy) { return WholeSad(cur, 4 * x, 4 * y, ref, qx + dx, qy + dy); };
      const float4 o = c.run.outputs[0]->F4(x, y);
      EXPECT_NEAR(o.x, at(0, 0), 0.02);
      if (kernel == kKernelSad4x4Of16x16H) {
        EXPECT_NEAR(o.y, at(1, 0), 0.02);
        EXPECT_NEAR(o.z, at(2, 0), 0.02);
        // H and V have three positions, so the fourth component is filled with 65535, the cost the
        // selection models also give to blocked candidates.
        EXPECT_EQ(o.w, 65535.0f);
      } else if (kernel == kKernelSad4x4Of16x16V) {
        EXPECT_NEAR(o.y, at(0, 1), 0.02);
        EXPECT_NEAR(o.z, at(0, 2), 0.02);
        EXPECT_EQ(o.w, 65535.0f);
      } else {
        EXPECT_NEAR(o.y, at(1, 0), 0.02);
        EXPECT_NEAR(o.z, at(0, 1), 0.02);
        EXPECT_NEAR(o.w, at(1, 1), 0.02);
      }
    });
  }
  // BD: the mean of the forward and backward blocks, positions truncated toward zero.
  ForEachElement(kKernelSad4x4Of16x16BD, [](const KernelCase& c, int x, int y) {
    const float4 f = Element(*c.run.inputs[0], x / 4, y / 4), g = Element(*c.run.inputs[1], x / 4, y / 4);
    const Plane &cur = *c.run.inputs[2], &fw = *c.run.inputs[3], &bw = *c.run.inputs[4];
    // Here the vectors sit in the first two components of each record, not in the last two as for
    // the other SAD kernels.
    const float fx = 4 * x + f.x, fy = 4 * y + f.y, gx = 4 * x + g.x, gy = 4 * y + g.y;
    // Each quad of the block truncates its own position: columns 0-1 from fx, 2-3 from fx + 2.
    auto texel = [](float base, int i) { return Texel(base + (i >= 2 ? 2.0f : 0.0f)) + (i & 1); };
    // Truncating per quad matters left of zero: a base of -1.5 reads columns -1, 0, 0, 1, as 0.5
    // truncates to 0 again for the second quad. Truncating once for the block would read -1, 0, 1,
    // 2.
    const double sad = BlockSad(cur, 4 * x, 4 * y, [&](int i, int j) {
      return (Sample(fw, texel(fx, i), texel(fy, j)) + Sample(bw, texel(gx, i), texel(gy, j))) / 2.0;
    });
    const float4 o = c.run.outputs[0]->F4(x, y);
    EXPECT_NEAR(o.x, sad, 0.02);
    EXPECT_EQ(o.y, 0.0f);
    EXPECT_EQ(o.w, 0.0f);
  });
  ForEachElement(kKernelSum2x2, [](const KernelCase& c, int x, int y) {
    const Plane& p = *c.run.inputs[0];
    const float4 a = p.F4(2 * x, 2 * y), b = p.F4(2 * x + 1, 2 * y), d = p.F4(2 * x, 2 * y + 1),
                 e = p.F4(2 * x + 1, 2 * y + 1);
    const float4 o = c.run.outputs[0]->F4(x, y);
    // Float addition depends on its order, so exact equality needs the model to add in the same
    // raster order as the kernel.
    EXPECT_EQ(o.x, ((a.x + b.x) + d.x) + e.x);
    EXPECT_EQ(o.w, ((a.w + b.w) + d.w) + e.w);
  });
}

// The macroblock sum of an 8x8-block cost buffer, component c, in raster order.
float MbSum(const Plane& p, int x, int y, int c) {
  auto comp = [c](const float4& v) { return c == 0 ? v.x : c == 1 ? v.y : c == 2 ? v.z : v.w; };
  // The brackets fix the order of the additions. The selection tests compare costs exactly, so
  // regrouping them could change the last bits and fail a correct kernel.
  return ((comp(p.F4(2 * x, 2 * y)) + comp(p.F4(2 * x + 1, 2 * y))) + comp(p.F4(2 * x, 2 * y + 1))) +
         comp(p.F4(2 * x + 1, 2 * y + 1));
}

// The running best of a search. A candidate must be strictly cheaper to replace it, so a tie keeps
// the earlier one, and the order of the Take calls is part of the expected result.
struct Choice {
  float cost, x, y;
  void Take(float candidateCost, float vx, float vy) {
    if (candidateCost < cost) *this = {candidateCost, vx, vy};
  }
};

void ExpectRecord(const float4& o, float level, const Choice& best) {
  EXPECT_EQ(o.x, level);
  EXPECT_EQ(o.y, best.cost);
  EXPECT_EQ(o.z, best.x);
  EXPECT_EQ(o.w, best.y);
}

TEST(KernelModels, SelectionKernels) {
  ForEachElement(kKernelMvSelect8x8, [](const KernelCase& c, int x, int y) {
    const float4 m = c.run.inputs[4]->F4(x, y);
    const float4 bounds = c.run.constants[0];
    // Candidates start from the floored vector, but the initial choice below keeps the record's
    // own, which comes back unfloored if nothing beats 65535.
    const float vx = std::floor(m.z), vy = std::floor(m.w);
    const float bx = 16.0f * x + vx, by = 16.0f * y + vy;
    // The flags describe the macroblock before a candidate moves it. Column 2 with vx = -32 lies
    // at bx = 0, so left is set and moves with a negative dx are blocked, while dx = 0 stays open.
    const bool left = bx <= 0, right = bx >= bounds.x, top = by <= 0, bottom = by >= bounds.y;
    Choice best{65535.0f, m.z, m.w};
    // Candidate order: LT x..w, RT, LB, RB; displacements from {-2, 0, +2, +4}.
    const int dxs[4][4] = {{-2, 0, -2, 0}, {2, 4, 2, 4}, {-2, 0, -2, 0}, {2, 4, 2, 4}};
    const int dys[4][4] = {{-2, -2, 0, 0}, {-2, -2, 0, 0}, {2, 2, 4, 4}, {2, 2, 4, 4}};
    for (int k = 0; k < 4; ++k)
      for (int comp = 0; comp < 4; ++comp) {
        float cost = std::floor(MbSum(*c.run.inputs[k], x, y, comp));
        const int dx = dxs[k][comp], dy = dys[k][comp];
        const bool blocked = (dx < 0 && left) || (dx > 0 && right) || (dy < 0 && top) || (dy > 0 && bottom);
        // This is the candidate with no displacement. When the floored vector is zero too, staying
        // still costs 32 less, so a sum of 100 competes as 68.
        if (k == 0 && comp == 3 && vx == 0 && vy == 0) cost -= 32;
        best.Take(blocked ? 65535.0f : cost, vx + dx, vy + dy);
      }
    ExpectRecord(c.run.outputs[0]->F4(x, y), 2, best);
  });
  ForEachElement(kKernelMvSelect16x16D, [](const KernelCase& c, int x, int y) {
    const float4 m = c.run.inputs[1]->F4(x, y);
    const float4 bounds = c.run.constants[0];
    const float bx = 16.0f * x + m.z, by = 16.0f * y + m.w;
    // A record already at level 3 defends its own cost. Any other level starts from 65535, so its
    // old cost plays no part.
    Choice best{m.x == 3 ? m.y : 65535.0f, m.z, m.w};
    // Sums are rounded to nearest here, where MvSelect8x8 rounds down: 10.75 becomes 11, not 10.
    const float cost[4] = {std::floor(MbSum(*c.run.inputs[0], x, y, 0) + 0.5f), std::floor(MbSum(*c.run.inputs[0], x, y, 1) + 0.5f),
                           std::floor(MbSum(*c.run.inputs[0], x, y, 2) + 0.5f), std::floor(MbSum(*c.run.inputs[0], x, y, 3) + 0.5f)};
    best.Take(by <= 0 ? 65535.0f : cost[0], m.z, m.w - 1);
    best.Take(bx <= 0 ? 65535.0f : cost[1], m.z - 1, m.w);
    best.Take(bx >= bounds.x ? 65535.0f : cost[2], m.z + 1, m.w);
    best.Take(by >= bounds.y ? 65535.0f : cost[3], m.z, m.w + 1);
    ExpectRecord(c.run.outputs[0]->F4(x, y), 3, best);
  });
  ForEachElement(kKernelMvSelect16x16B, [](const KernelCase& c, int x, int y) {
    const float4 m = c.run.inputs[2]->F4(x, y);
    const float4 bounds = c.run.constants[0];
    const float bx = 16.0f * x + m.z, by = 16.0f * y + m.w;
    const bool l = bx <= 0, r = bx >= bounds.x, t = by <= 0, b = by >= bounds.y;
    // The record's own cost is the one to beat, whatever its level, and the candidate sums are
    // compared unrounded.
    Choice best{m.y, m.z, m.w};
    const float h = 0.5f;
    best.Take(l ? 65535.0f : MbSum(*c.run.inputs[0], x, y, 0), m.z - h, m.w);
    best.Take(r ? 65535.0f : MbSum(*c.run.inputs[0], x, y, 1), m.z + h, m.w);
    best.Take(t ? 65535.0f : MbSum(*c.run.inputs[0], x, y, 2), m.z, m.w - h);
    best.Take(b ? 65535.0f : MbSum(*c.run.inputs[0], x, y, 3), m.z, m.w + h);
    // A corner moves both ways, so one blocked side is enough to rule it out.
    best.Take(l || t ? 65535.0f : MbSum(*c.run.inputs[1], x, y, 0), m.z - h, m.w - h);
    best.Take(r || t ? 65535.0f : MbSum(*c.run.inputs[1], x, y, 1), m.z + h, m.w - h);
    best.Take(l || b ? 65535.0f : MbSum(*c.run.inputs[1], x, y, 2), m.z - h, m.w + h);
    best.Take(r || b ? 65535.0f : MbSum(*c.run.inputs[1], x, y, 3), m.z + h, m.w + h);
    ExpectRecord(c.run.outputs[0]->F4(x, y), 3, best);
  });
  ForEachElement(kKernelMvSelect16x16Half, [](const KernelCase& c, int x, int y) {
    const float4 m = c.run.inputs[3]->F4(x, y);
    const float4 bounds = c.run.constants[0];
    const float vx = std::floor(m.z), vy = std::floor(m.w);
    const float bx = 16.0f * x + vx, by = 16.0f * y + vy;
    // Set n reads cost input n and the bias in constant n + 1, since constant 0 holds the bounds.
    // The bias is added before the floor: 10.75 with a bias of 0.5 gives 11.
    auto cost = [&](int set, int comp) {
      const float4 bias = c.run.constants[static_cast<size_t>(set + 1)];
      const float b = comp == 0 ? bias.x : comp == 1 ? bias.y : comp == 2 ? bias.z : bias.w;
      return std::floor(MbSum(*c.run.inputs[static_cast<size_t>(set)], x, y, comp) + b);
    };
    const bool l = bx <= 0, r = bx >= bounds.x, t = by <= 0, b = by >= bounds.y;
    Choice best{m.y, m.z, m.w};
    best.Take(l ? 65535.0f : cost(0, 0), vx - 0.5f, vy);
    best.Take(r ? 65535.0f : cost(0, 1), vx + 0.5f, vy);
    best.Take(t ? 65535.0f : cost(1, 0), vx, vy - 0.5f);
    best.Take(b ? 65535.0f : cost(1, 1), vx, vy + 0.5f);
    best.Take(l || t ? 65535.0f : cost(2, 0), vx - 0.5f, vy - 0.5f);
    best.Take(r || t ? 65535.0f : cost(2, 1), vx + 0.5f, vy - 0.5f);
    best.Take(l || b ? 65535.0f : cost(2, 2), vx - 0.5f, vy + 0.5f);
    best.Take(r || b ? 65535.0f : cost(2, 3), vx + 0.5f, vy + 0.5f);
    // Flooring 3.5 gives vx = 3, so the candidates 2.5, 3.5 and 4.5 surround the original vector.
    // This one reaches a sample further, hence the test on bx + 1, and coming last it loses ties.
    best.Take(bx + 1 >= bounds.x ? 65535.0f : cost(0, 2), vx + 1.5f, vy);
    best.Take(by + 1 >= bounds.y ? 65535.0f : cost(1, 2), vx, vy + 1.5f);
    ExpectRecord(c.run.outputs[0]->F4(x, y), 3, best);
  });
}

// MvSelect4x4 against an exhaustive search with whole-number SADs: the same cost (within the
// float error of the form's sums) and the same vector, or one whose cost ties with it.
TEST(KernelModels, MvSelect4x4ExhaustiveSearch) {
  ForEachElement(kKernelMvSelect4x4, [](const KernelCase& c, int x, int y) {
    const Plane &cur = *c.run.inputs[0], &ref = *c.run.inputs[1];
    const float4 bounds = c.run.constants[0];
    const int bx = 4 * x, by = 4 * y;
    // Bounds hold the last allowed block position. A 4x4 SAD is at most 16 * 255 = 4080, so the
    // penalty of 65535 keeps a position outside them from ever winning.
    auto cost = [&](int dx, int dy) {
      double penalty = 0;
      if (bx + dx < 0 || bx + dx > bounds.x) penalty = 65535;
      if (by + dy < 0 || by + dy > bounds.y) penalty = 65535;
      return penalty + WholeSad(cur, bx, by, ref, bx + dx, by + dy);
    };
    // Staying in place gets a bonus of 16, and the biased value is also what the record reports,
    // so a perfect match costs -16.
    const double unmoved = WholeSad(cur, bx, by, ref, bx, by) - 16;
    double bestCost = unmoved;
    int bestX = 0, bestY = 0;
    // The search starts only when the unmoved block is bad enough: a SAD of 32 gives 16 and keeps
    // the zero vector, a SAD of 33 gives 17 and searches.
    if (unmoved > 16.5) {
      // dy takes -4, -1 and 2, and k adds 0, 2, 1, so each row from -4 to 4 is tried once per
      // column: 15 * 9 = 135 candidates.
      for (int dx = -7; dx <= 7; ++dx)
        for (int dy = -4; dy <= 4; dy += 3)
          for (int k : {0, 2, 1})
            if (cost(dx, dy + k) < bestCost - 1e-6) bestCost = cost(dx, dy + k), bestX = dx, bestY = dy + k;
    }
    const float4 o = c.run.outputs[0]->F4(x, y);
    EXPECT_EQ(o.x, 1.0f);
    EXPECT_NEAR(o.y, bestCost, 0.02);
    // The record stores the vector times 4, so a stored -8 stands for a move of -2 samples.
    const int ox = static_cast<int>(o.z) / 4, oy = static_cast<int>(o.w) / 4;
    if (ox != bestX || oy != bestY) {
      // The zero vector must be judged with its bonus. Plain cost(0, 0) is at least 16 higher and
      // would reject a true tie.
      const double there = (ox == 0 && oy == 0) ? unmoved : cost(ox, oy);
      EXPECT_NEAR(there, bestCost, 1e-6) << "chose " << ox << "," << oy << " for " << bestX << "," << bestY;
    }
  });
}

TEST(KernelModels, MergingKernels) {
  // Gives the column an element merges with, not yet clamped. With k.x = 1 and k.y = -4, column 2
  // gets 3 and column 3 gets 3 + 1 - 2 = 2, so the two point at each other.
  auto partner = [](const KernelCase& c, int x) {
    const float4 k = c.run.constants[0];
    const float p = (x % 2) ? 0.5f : 0.0f;
    return Texel(static_cast<float>(x) + k.x + k.y * p);
  };
  // The result falls on the half-sample grid, rounded down. With k.z = 0 and k.w = 1, a partner of
  // 1.5 and an own value of 2 give floor(3.5) = 3, hence 1.5.
  auto merged = [](const KernelCase& c, float part, float own) {
    const float4 k = c.run.constants[0];
    return 0.5f * std::floor(part * (1 + k.z) + own * k.w);
  };
  ForEachElement(kKernelTweakAllCreate, [&](const KernelCase& c, int x, int y) {
    const float4 own = c.run.inputs[0]->F4(x, y), part = Element(*c.run.inputs[0], partner(c, x), y);
    const float4 o = c.run.outputs[0]->F4(x, y);
    EXPECT_EQ(o.x, own.x);
    EXPECT_EQ(o.y, 65535.0f);
    EXPECT_EQ(o.z, merged(c, part.z, own.z));
    EXPECT_EQ(o.w, merged(c, part.w, own.w));
  });
  // TweakAllSelect: accepted elements take the merged vector and the new cost; the others keep
  // the output's previous content.
  for (uint32_t seed : {31u, 32u, 33u}) {
    KernelRunner& runner = KernelRunner::Get();
    KernelInputs in(seed);
    KernelCase c = MakeKernelCase(kKernelTweakAllSelect, {176, 144}, in);
    // The copy must be taken before the run, which writes into this same plane. ForEachElement
    // offers no such moment, so this kernel has its own loop.
    const Plane before = *c.run.outputs[0];
    ASSERT_EQ(runner.Run(Device::kCpu, c.run), 0) << runner.LastError();
    int accepted = 0, discarded = 0;
    for (uint32_t y = 0; y < before.height; ++y)
      for (uint32_t x = 0; x < before.width; ++x) {
        const int xi = static_cast<int>(x);
        // At the picture's edge the clamp can make an element its own partner.
        const int xp = std::clamp(partner(c, xi), 0, static_cast<int>(before.width) - 1);
        const float4 k = c.run.constants[0];
        const float4 own = c.run.inputs[0]->F4(x, y), part = c.run.inputs[0]->F4(static_cast<uint32_t>(xp), y);
        const float n = c.run.inputs[1]->F4(x, y).x, np = c.run.inputs[1]->F4(static_cast<uint32_t>(xp), y).x;
        // Each vector component in which the two records differ is worth 60, so d is 0, 60 or 120.
        const float d = (own.z != part.z ? 60.0f : 0.0f) + (own.w != part.w ? 60.0f : 0.0f);
        // The gain of merging for each of the pair: an own cost of 500 with d = 60 and a new cost
        // of 530 gives g = 30. A negative gain means merging is dearer even with the allowance.
        const float g = own.y + d - n, gp = part.y + d - np;
        const float p = (x % 2) ? 0.5f : 0.0f;
        // Constants weigh the own gain against the partner's. With k.z = 1 and k.w = 0, equal
        // gains give 0 in an even column, which is kept, and -0.5 in an odd one, which is
        // discarded, so p settles ties within a pair.
        const bool discard = g < 0 || (g - gp - p) * k.z + gp * k.w < 0;
        const float4 o = c.run.outputs[0]->F4(x, y);
        if (discard) {
          ++discarded;
          // The 16 bytes are one whole float4 record, compared as bytes because its earlier
          // content may be any bit pattern, NaN included.
          EXPECT_EQ(0, std::memcmp(c.run.outputs[0]->At(x, y), before.At(x, y), 16)) << x << "," << y;
        } else {
          ++accepted;
          EXPECT_EQ(o.x, own.x);
          EXPECT_EQ(o.y, n);
          EXPECT_EQ(o.z, merged(c, part.z, own.z));
          EXPECT_EQ(o.w, merged(c, part.w, own.w));
        }
      }
    // Both outcomes must occur for each seed, or one branch above would pass without having been
    // tested.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(discarded, 0);
  }
  ForEachElement(kKernelTweakAllSad, [](const KernelCase& c, int x, int y) {
    const float4 m = Element(*c.run.inputs[0], x / 4, y / 4);
    const float4 bounds = c.run.constants[0];
    const float stride = c.run.constants[1].y;
    // The fractions pick one of four bands of the reference, stride rows apart: a half in x adds
    // 1, a half in y adds 2. A vector of (2.5, -1) reads band 1.
    const int band = (m.w - std::floor(m.w) > 0.4f ? 2 : 0) + (m.z - std::floor(m.z) > 0.4f ? 1 : 0);
    const float rx = 4 * x + m.z, ry = 4 * y + m.w + band * stride;
    const float4 o = c.run.outputs[0]->F4(x, y);
    // The vertical test uses ry with the band offset included, so bounds.y limits the stacked
    // bands as a whole, not a row within one band. Outside the limits the cost is 65535 and no SAD
    // is compared.
    if (rx < 0 || ry - 2 < 0 || rx > bounds.x || ry - 2 > bounds.y) {
      EXPECT_EQ(o.x, 65535.0f);
      return;
    }
    // The band already accounts for the half-sample part, so the remaining position is floored to
    // whole samples.
    const double sad = WholeSad(*c.run.inputs[1], 4 * x, 4 * y, *c.run.inputs[2], static_cast<int>(std::floor(rx)),
                                static_cast<int>(std::floor(ry)));
    EXPECT_NEAR(o.x, sad, 0.02);
    // The cost is repeated in the last component, and exact equality holds because both are the
    // same value.
    EXPECT_EQ(o.x, o.w);
  });
}

}  // namespace
}  // namespace orx::test::gpu
