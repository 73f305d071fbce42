/*
 * Builds the random pictures, records, costs and constants on which a kernel's two forms are
 * compared. The plane makers draw from one generator, so the order of the draws is part of a case:
 * adding or moving one changes what follows it for the same seed. Values are weighted towards
 * ties, limits and positions outside the picture instead of being spread evenly. MakeKernelCase
 * picks planes and constants for a kernel, stores inputs before outputs in one list and points the
 * run at them at the end.
 */
#include "tests/venc/gpu/kernel_inputs.h"

#include <algorithm>
#include <cmath>

#include "venc/gpu/dataflow/dataflow_kernels.h"

namespace orx::test::gpu {

using namespace orx::dataflow;

Plane KernelInputs::Picture(uint32_t w, uint32_t h, bool smooth) {
  Plane p(w, h, kDataflowU8x1);
  const int fx = Int(1, 5), fy = Int(1, 5), base = Int(0, 80);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // The smooth form is a ramp that wraps at 160, with a little noise. Its largest value is 80
      // + 159 + 12 = 251, so it is not clipped.
      const int v = smooth ? base + static_cast<int>(fx * x + fy * y) % 160 + Int(0, 12) : Int(0, 255);
      p.SetU8(x, y, static_cast<uint8_t>(std::clamp(v, 0, 255)));
    }
  return p;
}

Plane KernelInputs::Flat(uint32_t w, uint32_t h) {
  Plane p(w, h, kDataflowU8x1);
  const int levels[3] = {Int(0, 255), Int(0, 255), Int(0, 255)};
  const uint32_t size = static_cast<uint32_t>(Int(3, 9));
  // Square blocks take the three levels in turn, shifted by two from one row of blocks to the
  // next. With size 4, sample (9, 5) lies in block (2, 1) and takes level (2 + 2) % 3 = 1.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) p.SetU8(x, y, static_cast<uint8_t>(levels[(x / size + 2 * (y / size)) % 3]));
  return p;
}

Plane KernelInputs::Shifted(const Plane& picture, int dx, int dy, int noise) {
  Plane p(picture.width, picture.height, kDataflowU8x1);
  const int w = static_cast<int>(picture.width), h = static_cast<int>(picture.height);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Content moves right by dx and down by dy, and the edge samples are repeated where nothing
      // moves in. With dx = 3, column 10 comes from column 7 and columns 0 to 3 all come from
      // column 0.
      const int sx = std::clamp(x - dx, 0, w - 1), sy = std::clamp(y - dy, 0, h - 1);
      const int v = picture.U8(static_cast<uint32_t>(sx), static_cast<uint32_t>(sy)) + (noise ? Int(-noise, noise) : 0);
      p.SetU8(static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint8_t>(std::clamp(v, 0, 255)));
    }
  return p;
}

Plane KernelInputs::Records(uint32_t w, uint32_t h, float range) {
  Plane p(w, h, kDataflowF32x4);
  // Two steps per unit: a range of 40 gives steps from -80 to 80, which are the halves from -40 to
  // 40.
  const int halfSteps = static_cast<int>(range * 2);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      float4 r;
      r.x = static_cast<float>(Int(1, 3));
      const int kind = Int(0, 9);
      // One cost in ten is 65535 and one in ten a whole number up to 70000, past what 16 bits
      // hold. The rest are fractions and may be slightly negative.
      r.y = kind == 0 ? 65535.0f : kind == 1 ? static_cast<float>(Int(0, 70000)) : Real(-20.0f, 5000.0f);
      // A third of the records get arbitrary fractions in z and w; the others stay on the
      // half-step grid.
      if (Int(0, 2) == 0) {
        r.z = Real(-range, range);
        r.w = Real(-range, range);
      } else {
        r.z = 0.5f * static_cast<float>(Int(-halfSteps, halfSteps));
        r.w = 0.5f * static_cast<float>(Int(-halfSteps, halfSteps));
      }
      p.SetF4(x, y, r);
    }
  return p;
}

Plane KernelInputs::Costs(uint32_t w, uint32_t h, float maxCost) {
  Plane p(w, h, kDataflowF32x4);
  // One value for the whole plane, and a whole number, so that sums of it are exact and come out
  // equal in different places.
  const float shared = std::floor(Real(0.0f, maxCost));
  auto one = [&] {
    const int kind = Int(0, 9);
    if (kind == 0) return 65535.0f;
    if (kind <= 2) return shared;  // the same value in many places: ties
    return Real(0.0f, maxCost);
  };
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // A third of the elements hold one value in every component: candidates that tie.
      if (Int(0, 2) == 0) p.SetF4(x, y, float4(shared));
      else p.SetF4(x, y, float4(one(), one(), one(), one()));
    }
  return p;
}

Plane KernelInputs::Words(uint32_t w, uint32_t h) {
  Plane p(w, h, kDataflowU16x4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint16_t words[4];
      for (uint16_t& word : words) {
        const int kind = Int(0, 5);
        // Half of the words sit on 16-bit limits: 65535, and the pair 32767 and 32768 between
        // which a signed reading changes sign.
        word = static_cast<uint16_t>(kind == 0 ? 65535 : kind == 1 ? 32767 : kind == 2 ? 32768 : Int(0, 65535));
      }
      p.SetWords(x, y, words);
    }
  return p;
}

Plane KernelInputs::Noise(uint32_t w, uint32_t h, uint32_t format) {
  Plane p(w, h, format);
  // Floats are drawn as numbers, since random bytes could form NaN or infinity. This is the
  // previous content of the output planes, which lets a test see that a kernel wrote to them.
  if (format == kDataflowF32x4 || format == kDataflowF32x1) {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) p.SetF4(x, y, float4(Real(-9, 9), Real(-9, 9), Real(-9, 9), Real(-9, 9)));
  } else {
    for (uint8_t& b : p.bytes) b = static_cast<uint8_t>(Int(0, 255));
  }
  return p;
}

namespace {

// Gives every third record the cost of its macroblock in a cost buffer (the sum of its four
// elements' component x, rounded when asked), so that starting costs tie with candidates.
void TieRecords(Plane& records, const Plane& costs, bool rounded) {
  for (uint32_t y = 0; y < records.height; ++y)
    for (uint32_t x = 0; x < records.width; ++x) {
      // Picks records along diagonals. Record (1, 2) sums the cost elements (2, 4), (3, 4), (2, 5)
      // and (3, 5), so costs must be at least twice as wide and high as records.
      if ((x + y) % 3 != 0) continue;
      float sum = costs.F4(2 * x, 2 * y).x + costs.F4(2 * x + 1, 2 * y).x + costs.F4(2 * x, 2 * y + 1).x +
                  costs.F4(2 * x + 1, 2 * y + 1).x;
      // Halves go up: 10.5 becomes 11.
      if (rounded) sum = std::floor(sum + 0.5f);
      float4 r = records.F4(x, y);
      r.y = sum;
      records.SetF4(x, y, r);
    }
}

}  // namespace

// The order of the input calls is the order in which the kernel receives its planes. Inputs must
// come before outputs in each case, because the two are told apart at the end by the input count
// alone.
KernelCase MakeKernelCase(int kernel, const PictureSize& size, KernelInputs& in) {
  KernelCase c;
  c.name = GetDataflowKernel(kernel)->GetName();
  c.run.kernel = kernel;
  const uint32_t W = size.width, H = size.height, C = size.Columns(), R = size.Rows();
  const float fw = static_cast<float>(W), fh = static_cast<float>(H);
  const float fc = static_cast<float>(C), fr = static_cast<float>(R);
  int inputs = 0;
  auto input = [&](Plane p) {
    c.planes.push_back(std::move(p));
    ++inputs;
  };
  // Filling an output draws from the generator too.
  auto output = [&](uint32_t w, uint32_t h, uint32_t format) { c.planes.push_back(in.Noise(w, h, format)); };
  switch (kernel) {
    case kKernelMemCpy: {
      // A third of the cases copy float records; the rest are split evenly between words and
      // bytes.
      const int format = in.Int(0, 2) == 0 ? kDataflowF32x4 : in.Int(0, 1) ? kDataflowU16x4 : kDataflowU8x1;
      input(format == kDataflowU8x1 ? in.Picture(W, H, false) : format == kDataflowU16x4 ? in.Words(W, H) : in.Records(W, H, 64));
      const float ox = static_cast<float>(in.Int(-4, 20)) + (in.Int(0, 3) == 0 ? in.Real(0, 1) : 0.0f);
      const float oy = static_cast<float>(in.Int(-4, 20));
      c.run.constants = {float4(ox, oy, 0, 0)};
      // Smaller than the input by 7 columns and 5 rows, so 64x48 gives 57x43. The offset varies by
      // more than that difference and can also be negative.
      output(W - 7, H - 5, static_cast<uint32_t>(format));
      break;
    }
    case kKernelMvCpy2Gpu:
      input(in.Words(C, R));
      output(C, R, kDataflowF32x4);
      break;
    case kKernelMvCpy2Cpu:
      input(in.Records(C, R, 200));
      output(C, R, kDataflowU16x4);
      break;
    case kKernelMvbCpy2Cpu:
      input(in.Records(C, R, 200));
      input(in.Costs(2 * C, 2 * R, 3));
      output(C, R, kDataflowU16x4);
      break;
    case kKernelDecimate:
      input(in.Picture(W, H, false));
      // Odd sizes round down: 37x23 gives 18x11.
      output(W / 2, H / 2, kDataflowU8x1);
      break;
    case kKernelInterpolateBiH:
    case kKernelInterpolateBiV:
    case kKernelInterpolateBiHV:
      input(in.Picture(W, H, false));
      c.run.constants = {float4(static_cast<float>(in.Int(-3, 3)), static_cast<float>(in.Int(-3, 3)), 0, 0)};
      output(W, H, kDataflowU8x1);
      break;
    case kKernelMvSelect4x4: {
      // Flat pictures give many displacements of equal cost.
      const bool flat = in.Int(0, 2) == 0;
      const Plane current = flat ? in.Flat(W / 4, H / 4) : in.Picture(W / 4, H / 4, true);
      input(current);
      // Overall a third of the cases are flat, a third a noisy shifted copy with a match to find,
      // and a third an unrelated picture.
      input(flat ? in.Flat(W / 4, H / 4)
                 : in.Int(0, 1) ? in.Shifted(current, in.Int(-6, 6), in.Int(-4, 4), 3) : in.Picture(W / 4, H / 4, true));
      // The start of the last column and row when each is 4 samples wide: 11 columns give 40.
      c.run.constants = {float4((fc - 1) * 4, (fr - 1) * 4, 0, 0)};
      output(C, R, kDataflowF32x4);
      break;
    }
    case kKernelSad4x4Of8x8S: {
      input(in.Records(C, R, 40));
      const Plane current = in.Picture(W / 2, H / 2, true);
      input(current);
      input(in.Shifted(current, in.Int(-3, 3), in.Int(-3, 3), 4));
      // The signs are drawn separately, so the four diagonal directions all occur.
      const float ox = in.Int(0, 1) ? 1.0f : -1.0f, oy = in.Int(0, 1) ? 1.0f : -1.0f;
      c.run.constants = {float4(ox, oy, 0.5f, 0.5f)};
      output(2 * C, 2 * R, kDataflowF32x4);
      break;
    }
    case kKernelMvSelect8x8:
      for (int k = 0; k < 4; ++k) input(in.Costs(2 * C, 2 * R, 900));
      input(in.Records(C, R, 40));
      // Here the limit comes from the column count, 11 columns giving 160. The 16x16 selections
      // below use the picture size itself, so a width of 70 gives 54, which is off the 16 grid.
      c.run.constants = {float4((fc - 1) * 16, (fr - 1) * 16, 0, 0)};
      output(C, R, kDataflowF32x4);
      break;
    case kKernelSad4x4Of16x16D:
    case kKernelSad4x4Of16x16B:
    case kKernelSad4x4Of16x16H:
    case kKernelSad4x4Of16x16V:
    case kKernelSad4x4Of16x16S: {
      input(in.Records(C, R, 40));
      const Plane current = in.Picture(W, H, true);
      input(current);
      input(in.Shifted(current, in.Int(-8, 8), in.Int(-8, 8), 5));
      // The D and B forms run without constants.
      if (kernel == kKernelSad4x4Of16x16H || kernel == kKernelSad4x4Of16x16V || kernel == kKernelSad4x4Of16x16S)
        c.run.constants = {float4(in.Real(-2, 2), in.Real(-2, 2), 0, 0)};
      output(4 * C, 4 * R, kDataflowF32x4);
      // The B form has a second output of the same shape.
      if (kernel == kKernelSad4x4Of16x16B) output(4 * C, 4 * R, kDataflowF32x4);
      break;
    }
    case kKernelSum2x2:
      input(in.Costs(4 * C, 4 * R, 4000));
      output(2 * C, 2 * R, kDataflowF32x4);
      break;
    case kKernelMvSelect16x16D:
      input(in.Costs(2 * C, 2 * R, 900));
      input(in.Records(C, R, 40));
      // The indexes follow the input calls above: costs are plane 0 and records plane 1. Adding or
      // moving an input means changing them.
      TieRecords(c.planes[1], c.planes[0], true);
      c.run.constants = {float4(fw - 16, fh - 16, 0, 0)};
      output(C, R, kDataflowF32x4);
      break;
    case kKernelMvSelect16x16B:
      input(in.Costs(2 * C, 2 * R, 900));
      input(in.Costs(2 * C, 2 * R, 900));
      input(in.Records(C, R, 40));
      // The ties are made against the first of the two cost planes, and the sum is left unrounded.
      TieRecords(c.planes[2], c.planes[0], false);
      c.run.constants = {float4(fw - 16, fh - 16, 0, 0)};
      output(C, R, kDataflowF32x4);
      break;
    case kKernelMvSelect16x16Half:
      for (int k = 0; k < 3; ++k) input(in.Costs(2 * C, 2 * R, 900));
      input(in.Records(C, R, 40));
      c.run.constants = {float4(fw - 16, fh - 16, 0, 0), float4(in.Real(-9, 9), in.Real(-9, 9), in.Real(-9, 9), 0),
                         float4(in.Real(-9, 9), in.Real(-9, 9), in.Real(-9, 9), 0),
                         float4(in.Real(-9, 9), in.Real(-9, 9), in.Real(-9, 9), in.Real(-9, 9))};
      output(C, R, kDataflowF32x4);
      break;
    case kKernelTweakAllCreate:
      input(in.Records(C, R, 40));
      c.run.constants = {float4(1, -4, in.Real(-1, 1), in.Real(0, 2))};
      output(C, R, kDataflowF32x4);
      break;
    case kKernelTweakAllSad: {
      input(in.Records(C, R, 20));
      input(in.Picture(W, H, true));
      // The reference plane has room for four pictures stacked with 4 rows between them. At a
      // height of 48 the stride is 52, the plane is 208 rows high and the pictures start at rows
      // 0, 52, 104 and 156. The kernel gets the stride in its second constant.
      const uint32_t stride = H + 4;
      input(in.Picture(W, 4 * stride, true));
      c.run.constants = {float4(fw - 4, fh - 4, 0, 0), float4(0, static_cast<float>(stride), 0, 0)};
      output(4 * C, 4 * R, kDataflowF32x4);
      break;
    }
    case kKernelTweakAllSelect:
      input(in.Records(C, R, 6));
      // One cost element per record here, where the other selections take two by two.
      input(in.Costs(C, R, 3000));
      c.run.constants = {float4(1, -4, in.Real(-1, 1), in.Real(0, 2))};
      output(C, R, kDataflowF32x4);
      break;
    case kKernelSad4x4Of16x16BD: {
      input(in.Records(C, R, 20));
      input(in.Records(C, R, 20));
      const Plane current = in.Picture(W, H, true);
      input(current);
      // The two references are shifted separately, so the two record planes face different
      // displacements.
      input(in.Shifted(current, in.Int(-5, 5), in.Int(-5, 5), 3));
      input(in.Shifted(current, in.Int(-5, 5), in.Int(-5, 5), 3));
      output(4 * C, 4 * R, kDataflowF32x4);
      break;
    }
    // A kernel without a case keeps its name and number but gets no planes, so a new kernel needs
    // its own case here.
    default: break;
  }
  // Pointers are taken once the list is complete, since adding a plane can move the earlier ones.
  // Moving the case keeps them valid; in a copy they would still point at the planes of the
  // original.
  for (int k = 0; k < inputs; ++k) c.run.inputs.push_back(&c.planes[static_cast<size_t>(k)]);
  for (size_t k = static_cast<size_t>(inputs); k < c.planes.size(); ++k) c.run.outputs.push_back(&c.planes[k]);
  return c;
}

}  // namespace orx::test::gpu
