#pragma once
// Random inputs for the dataflow kernels: pictures, motion records, transfer words and cost
// buffers, drawn over their whole ranges from a fixed seed, and the run of each kernel over
// one picture size as the motion search would set it up.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/venc/gpu/kernel_runner.h"

namespace orx::test::gpu {

struct PictureSize {
  uint32_t width, height;
  uint32_t Columns() const { return (width + 15) / 16; }
  uint32_t Rows() const { return (height + 15) / 16; }
};

class KernelInputs {
 public:
  explicit KernelInputs(uint32_t seed) : rng_(seed) {}
  std::mt19937& rng() { return rng_; }

  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  float Real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }

  // 8-bit samples; smooth pictures (a gradient plus noise) give searches something to find.
  Plane Picture(uint32_t w, uint32_t h, bool smooth);
  // Blocks of three levels: pictures whose SADs tie often.
  Plane Flat(uint32_t w, uint32_t h);
  // The same picture moved by (dx, dy) with a little noise, edges repeated.
  Plane Shifted(const Plane& picture, int dx, int dy, int noise);
  // Records (level, cost, x, y): levels 1..3, costs over 0..70000 (some 65535), vectors in
  // half samples up to +-range (a third of them any float in the range).
  Plane Records(uint32_t w, uint32_t h, float range);
  // Cost buffers: non-negative floats up to maxCost, some exactly equal (ties), some 65535.
  Plane Costs(uint32_t w, uint32_t h, float maxCost);
  // Transfer elements: four random 16-bit words.
  Plane Words(uint32_t w, uint32_t h);
  // Random bytes (an output's previous content).
  Plane Noise(uint32_t w, uint32_t h, uint32_t format);

 private:
  std::mt19937 rng_;
};

// A kernel's run with every input and output it needs, over one picture size.
struct KernelCase {
  std::string name;
  std::vector<Plane> planes;  // inputs first, then outputs
  KernelRun run;
};

// Builds the run of a kernel (DataflowKernelId) for a picture size from random inputs.
KernelCase MakeKernelCase(int kernel, const PictureSize& size, KernelInputs& in);

}  // namespace orx::test::gpu
