#include "venc/gpu/dataflow/emu/sad4x4.h"

#include <cmath>

namespace orx::dataflow::emu {
namespace {

// The four-point butterfly: (a + b, a - b, c + d, c - d), then across the pairs.
float4 Hadamard4(float4 v) {
  const float s0 = v.x + v.y, s1 = v.x - v.y, s2 = v.z + v.w, s3 = v.z - v.w;
  return {s0 + s2, s1 + s3, s0 - s2, s1 - s3};
}

float Component(const float4& v, int c) { return c == 0 ? v.x : c == 1 ? v.y : c == 2 ? v.z : v.w; }

}  // namespace

float Emu_Sad4x4(float4 d0, float4 d1, float4 d2, float4 d3, int mode) {
  if (mode == kSadAbsolute) {
    const float4 sum = IlAbs(d0) + IlAbs(d1) + IlAbs(d2) + IlAbs(d3);
    return IlDp4(sum, float4(255.0f));
  }
  // Within each quad, then across the four quads component by component.
  const float4 a = Hadamard4(d0), b = Hadamard4(d1), c = Hadamard4(d2), d = Hadamard4(d3);
  const float4 t[4] = {a, b, c, d};
  float total = 0.0f;
  for (int component = 0; component < 4; ++component) {
    const float4 across = Hadamard4(float4(Component(t[0], component), Component(t[1], component),
                                           Component(t[2], component), Component(t[3], component)));
    total += std::fabs(across.x) + std::fabs(across.y) + std::fabs(across.z) + std::fabs(across.w);
  }
  return total * 63.75f;
}

}  // namespace orx::dataflow::emu
