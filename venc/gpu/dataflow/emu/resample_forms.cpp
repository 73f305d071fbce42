// The CPU forms of the decimation and half-sample interpolation kernels (8-bit pictures read
// as value/255 through quad fetches, the result in every component).
#include "venc/gpu/dataflow/emu/constant_db.h"
#include "venc/gpu/dataflow/emu/emu_forms.h"
#include "venc/gpu/dataflow/emu/texture.h"

namespace orx::dataflow::emu {
namespace {

constexpr float kInverse255 = static_cast<float>(1.0 / 255.0);
// 0.9/255: keeps sums that should be whole above the rounding point of the 8-bit store.
constexpr float kRoundingBias = 0.0035294117f;

float4 Quad(int slot, float x, float y, const float4& offset) {
  float4 q;
  texture_fetch4(&q, slot, x + offset.x, y + offset.y);
  return q;
}

}  // namespace

void Emu_Decimate(int i0, float4* out, float x, float y) {
  float4 q;
  texture_fetch4(&q, i0, IlRound(x) * 2.0f, IlRound(y) * 2.0f);
  const float sum = IlDp4(q, float4(255.0f));
  const float mean = IlRound((sum + 2.0f) * 0.25f);
  *out = float4(mean * kInverse255);
}

// Quad order: x = (U+1, V), y = (U, V+1), z = (U+1, V+1), w = (U, V).
void Emu_InterpolateBiH(int i0, float4* out, float x, float y) {
  const float4 q = Quad(i0, x, y, g_formConstants.interpolateBiH);
  *out = float4((q.w + q.x + kRoundingBias) * 0.5f);
}

void Emu_InterpolateBiV(int i0, float4* out, float x, float y) {
  const float4 q = Quad(i0, x, y, g_formConstants.interpolateBiV);
  *out = float4((q.w + q.y + kRoundingBias) * 0.5f);
}

void Emu_InterpolateBiHV(int i0, float4* out, float x, float y) {
  const float4 q = Quad(i0, x, y, g_formConstants.interpolateBiHV);
  *out = float4((q.w + q.x + q.y + q.z + kRoundingBias) * 0.25f);
}

}  // namespace orx::dataflow::emu
