// The CPU forms of the transfer kernels: pictures lifted out of their padded frames, and motion
// records between the CPU's four 16-bit words and the search's float records.
#include "venc/gpu/dataflow/emu/constant_db.h"
#include "venc/gpu/dataflow/emu/emu_forms.h"
#include "venc/gpu/dataflow/emu/texture.h"

namespace orx::dataflow::emu {
namespace {

// The reciprocal the kernel texts multiply by: their language has no division.
constexpr float kInverse65535 = static_cast<float>(1.0 / 65535.0);

// A 16-bit word read as a number, as two's complement.
float Signed16(float v) { return v > 32767.0f ? v - 65536.0f : v; }

// Half-sample units of a vector component, as the unsigned word of its two's complement.
float HalfSampleWord(float v) {
  const float twice = v * 2.0f;
  return twice < 0.0f ? twice + 65536.0f : twice;
}

}  // namespace

void Emu_MemCpy(int i0, float4* out, float x, float y) {
  const float4& offset = g_formConstants.memCpy;
  texture_sample(out, i0, x + offset.x, y + offset.y);
}

void Emu_MvCpy2Gpu(int i0, float4* out, float x, float y) {
  float4 words;
  texture_sample(&words, i0, x, y);
  words = words * 65535.0f;
  *out = float4(words.x, words.y, Signed16(words.z) * 0.5f, Signed16(words.w) * 0.5f);
}

void Emu_MvCpy2Cpu(int i0, float4* out, float x, float y) {
  float4 m;
  texture_sample(&m, i0, x, y);
  *out = float4(m.x, m.y, HalfSampleWord(m.z), HalfSampleWord(m.w)) * kInverse65535;
}

void Emu_MvbCpy2Cpu(int i0, int i1, float4* out, float x, float y) {
  float4 m;
  texture_sample(&m, i0, x, y);
  const float u = IlRound(x) * 2.0f, v = IlRound(y) * 2.0f;
  float4 a, b, c, d;
  texture_sample(&a, i1, u, v);
  texture_sample(&b, i1, u + 1.0f, v);
  texture_sample(&c, i1, u, v + 1.0f);
  texture_sample(&d, i1, u + 1.0f, v + 1.0f);
  const float level = a.x + b.x + c.x + d.x;
  *out = float4(level, m.y, HalfSampleWord(m.z), HalfSampleWord(m.w)) * kInverse65535;
}

}  // namespace orx::dataflow::emu
