// The CPU forms of the vector-merging kernels: macroblock X pairs with column
// Xp = X + a + b x frac(X / 2) (cb0[0] = (a, b, wp, wo)), the merged vector is
// 0.5 x floor(partner x (1 + wp) + own x wo) per component, and the selection discards the
// elements whose merge does not pay.
#include "venc/gpu/dataflow/emu/constant_db.h"
#include "venc/gpu/dataflow/emu/emu_forms.h"
#include "venc/gpu/dataflow/emu/sad4x4.h"
#include "venc/gpu/dataflow/emu/texture.h"

namespace orx::dataflow::emu {
namespace {

constexpr float kBlocked = 65535.0f;
constexpr float kHalfThreshold = 0.4f;  // 0x3ECCCCCD

float Parity(float x) { return IlFrc(IlRound(x) * 0.5f); }

float PartnerColumn(float x, const float4& c) { return IlRound(x) + c.x + c.y * Parity(x); }

float Merged(float partner, float own, const float4& c) { return IlRound(partner * (1.0f + c.z) + own * c.w) * 0.5f; }

float4 Point(int slot, float x, float y) {
  float4 m;
  texture_sample(&m, slot, x, y);
  return m;
}

}  // namespace

void Emu_TweakAllCreate(int i0, float4* out, float x, float y) {
  const float4& c = g_formConstants.tweakAllCreate;
  const float4 own = Point(i0, x, y);
  const float4 partner = Point(i0, PartnerColumn(x, c), y);
  *out = float4(own.x, kBlocked, Merged(partner.z, own.z, c), Merged(partner.w, own.w, c));
}

void Emu_TweakAllSad(int i0, int i1, int i2, float4* out, float x, float y) {
  const float4* c = g_formConstants.tweakAllSad;  // bounds, then the band stride in y
  const float4 m = Point(i0, IlRound(x * 0.25f), IlRound(y * 0.25f));
  const float band = (IlFrc(m.w) > kHalfThreshold ? 2.0f : 0.0f) + (IlFrc(m.z) > kHalfThreshold ? 1.0f : 0.0f);
  const float bx = IlRound(x) * 4.0f, by = IlRound(y) * 4.0f;
  const float rx = bx + m.z, ry = by + m.w + band * c[1].y;
  float4 current[4], reference[4];
  const float dx[4] = {0.0f, 2.0f, 0.0f, 2.0f}, dy[4] = {0.0f, 0.0f, 2.0f, 2.0f};
  for (int k = 0; k < 4; ++k) {
    texture_fetch4(&current[k], i1, bx + dx[k], by + dy[k]);
    texture_fetch4(&reference[k], i2, rx + dx[k], ry + dy[k]);
  }
  const float sad = Emu_Sad4x4(current[0] - reference[0], current[1] - reference[1], current[2] - reference[2],
                               current[3] - reference[3], kSadAbsolute);
  const bool outside = rx < 0.0f || ry - 2.0f < 0.0f || rx > c[0].x || ry - 2.0f > c[0].y;
  *out = float4(outside ? kBlocked : sad);
}

void Emu_TweakAllSelect(int i0, int i1, float4* out, float x, float y) {
  const float4& c = g_formConstants.tweakAllSelect;
  const float partnerColumn = PartnerColumn(x, c);
  const float4 own = Point(i0, x, y), partner = Point(i0, partnerColumn, y);
  const float cost = Point(i1, x, y).x, partnerCost = Point(i1, partnerColumn, y).x;
  const float d = (own.z != partner.z ? 60.0f : 0.0f) + (own.w != partner.w ? 60.0f : 0.0f);
  const float gain = own.y + d - cost;
  const float partnerGain = partner.y + d - partnerCost;
  const float balance = (gain - partnerGain - Parity(x)) * c.z + partnerGain * c.w;
  texkill(gain, balance, 0.0f, 0.0f);
  *out = float4(own.x, cost, Merged(partner.z, own.z, c), Merged(partner.w, own.w, c));
}

}  // namespace orx::dataflow::emu
