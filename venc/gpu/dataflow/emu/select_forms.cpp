// The CPU forms of the vector-selection kernels, one motion record (level, cost, x, y) per
// macroblock. A candidate replaces the best only when strictly cheaper, so among equal costs
// the earliest candidate (or the starting vector) stays; a blocked candidate costs 65535.
#include <initializer_list>

#include "venc/gpu/dataflow/emu/constant_db.h"
#include "venc/gpu/dataflow/emu/emu_forms.h"
#include "venc/gpu/dataflow/emu/sad4x4.h"
#include "venc/gpu/dataflow/emu/texture.h"

namespace orx::dataflow::emu {

// Mutable and read again by each search in Emu_MvSelect4x4, so a change takes effect from the next
// macroblock.
MvSelect4x4Range g_mvSelect4x4Range = {7, 4};

namespace {

// Offer needs a strictly lower cost, so a candidate at this value cannot displace a best that is
// already at 65535 or below.
constexpr float kBlocked = 65535.0f;

struct Best {
  float cost;
  float x;
  float y;
  void Offer(float candidateCost, float vx, float vy) {
    // A NaN cost fails this comparison too and leaves the best as it was.
    if (candidateCost < cost) {
      cost = candidateCost;
      x = vx;
      y = vy;
    }
  }
};

// The macroblock cost of an 8x8-block buffer: its four elements of the macroblock, in raster order.
float4 MacroblockSum(int slot, float x, float y) {
  // Macroblock column 3 reads block columns 6 and 7. The sum below is taken channel by channel, so
  // one call yields the costs of four separate candidates.
  const float u = IlRound(x) * 2.0f, v = IlRound(y) * 2.0f;
  float4 a, b, c, d;
  texture_sample(&a, slot, u, v);
  texture_sample(&b, slot, u + 1.0f, v);
  texture_sample(&c, slot, u, v + 1.0f);
  texture_sample(&d, slot, u + 1.0f, v + 1.0f);
  return a + b + c + d;
}

float4 Point(int slot, float x, float y) {
  float4 m;
  texture_sample(&m, slot, x, y);
  return m;
}

// Adds up a 4x4 block from four quad fetches of 2x2 texels each. Both textures return their quad
// in the same channel order, so each subtraction pairs matching texels. Only the one-channel
// normalised textures answer a quad fetch, so both slots need that layout. A reference position
// off the picture reads clamped edge texels, so the caller has to penalise it.
float BlockSad(int current, int reference, float cx, float cy, float rx, float ry) {
  float4 c[4], r[4];
  const float dx[4] = {0.0f, 2.0f, 0.0f, 2.0f}, dy[4] = {0.0f, 0.0f, 2.0f, 2.0f};
  for (int k = 0; k < 4; ++k) {
    texture_fetch4(&c[k], current, cx + dx[k], cy + dy[k]);
    texture_fetch4(&r[k], reference, rx + dx[k], ry + dy[k]);
  }
  return Emu_Sad4x4(c[0] - r[0], c[1] - r[1], c[2] - r[2], c[3] - r[3], kSadAbsolute);
}

// Sides a macroblock's position under its vector leaves no room on.
struct Sides {
  bool left, right, top, bottom;
};
Sides BlockedSides(float bx, float by, const float4& bounds) {
  // The tests are inclusive and look at the position before any step: at bx = 0 every step to the
  // left is blocked, while steps to the right remain open.
  return {bx <= 0.0f, bx >= bounds.x, by <= 0.0f, by >= bounds.y};
}

}  // namespace

void Emu_MvSelect4x4(int i0, int i1, float4* out, float x, float y) {
  const float4& bounds = g_formConstants.mvSelect4x4;
  const float bx = IlRound(x) * 4.0f, by = IlRound(y) * 4.0f;
  // The 16 taken off favours the zero vector: with a raw SAD of 40 a moved block must cost less
  // than 24 to win. The search's own zero displacement carries no such bonus and so cannot replace
  // this start.
  const float unmoved = BlockSad(i0, i1, bx, by, bx, by) - 16.0f;
  Best best{unmoved, 0.0f, 0.0f};
  // A raw SAD of 32 gives 16 and skips the search; 33 gives 17 and runs it. When skipped, the
  // biased cost is still what gets written, and it can be negative.
  if (unmoved > 16.5f) {
    const float w = static_cast<float>(g_mvSelect4x4Range.halfWidth);
    const float h = static_cast<float>(g_mvSelect4x4Range.halfHeight);
    // Columns form the outer loop, so on equal costs the leftmost column wins before row order
    // counts.
    for (float dx = -w; !(dx > w); dx += 1.0f) {
      const float cx = bx + dx;
      const float columnPenalty = cx < 0.0f || cx > bounds.x ? kBlocked : 0.0f;
      // Each pass covers three rows, so a half height of 4 visits -4, -2, -3, -1, 1, 0, 2, 4, 3.
      // The range is kept only when 2h + 1 is a multiple of three: a half height of 5 would reach
      // row 6.
      for (float dy = -h; !(dy > h); dy += 3.0f) {
        // Rows dy, dy + 2, dy + 1, in that order.
        for (float k : {0.0f, 2.0f, 1.0f}) {
          const float cy = by + dy + k;
          // Unlike BlockedSides, this tests the candidate's own position, and a position exactly
          // on a bound is allowed.
          const float penalty = cy < 0.0f || cy > bounds.y ? kBlocked : columnPenalty;
          // The best holds the displacement in this picture's samples. Positions here advance 4
          // per macroblock against 16 in the later forms, so the record gets it times four: -3 is
          // written as -12.
          best.Offer(penalty + BlockSad(i0, i1, bx, by, cx, cy), dx, dy + k);
        }
      }
    }
  }
  *out = float4(1.0f, best.cost, best.x * 4.0f, best.y * 4.0f);
}

// Tries sixteen vectors, offset by -2, 0, 2 or 4 in each direction from the record's rounded
// vector. Each of the four cost slots supplies one 2x2 group of them, one candidate per channel.
void Emu_MvSelect8x8(int i0, int i1, int i2, int i3, int i4, float4* out, float x, float y) {
  const float4& bounds = g_formConstants.mvSelect8x8;
  const float4 m = Point(i4, x, y);
  const float vx = IlRound(m.z), vy = IlRound(m.w);
  const float4 lt = IlRound(MacroblockSum(i0, x, y)), rt = IlRound(MacroblockSum(i1, x, y));
  const float4 lb = IlRound(MacroblockSum(i2, x, y)), rb = IlRound(MacroblockSum(i3, x, y));
  const Sides s = BlockedSides(IlRound(x) * 16.0f + vx, IlRound(y) * 16.0f + vy, bounds);
  const bool unmoved = vx == 0.0f && vy == 0.0f;
  // The incoming cost is not compared. The incoming vector survives, at cost 65535, only if no
  // candidate comes in below that.
  Best best{kBlocked, m.z, m.w};
  struct Candidate {
    float cost;
    float dx, dy;
    bool blocked;
  };
  // The order settles ties, so the i0 group wins over later ones. The zero offset is never
  // blocked, and when the starting vector is zero its cost drops by 32, for instance from 100 to
  // 68.
  const Candidate candidates[16] = {
      {lt.x, -2, -2, s.left || s.top},   {lt.y, 0, -2, s.top},
      {lt.z, -2, 0, s.left},             {unmoved ? lt.w - 32.0f : lt.w, 0, 0, false},
      {rt.x, 2, -2, s.right || s.top},   {rt.y, 4, -2, s.right || s.top},
      {rt.z, 2, 0, s.right},             {rt.w, 4, 0, s.right},
      {lb.x, -2, 2, s.left || s.bottom}, {lb.y, 0, 2, s.bottom},
      {lb.z, -2, 4, s.left || s.bottom}, {lb.w, 0, 4, s.bottom},
      {rb.x, 2, 2, s.right || s.bottom}, {rb.y, 4, 2, s.right || s.bottom},
      {rb.z, 2, 4, s.right || s.bottom}, {rb.w, 4, 4, s.right || s.bottom},
  };
  for (const Candidate& c : candidates) best.Offer(c.blocked ? kBlocked : c.cost, vx + c.dx, vy + c.dy);
  *out = float4(2.0f, best.cost, best.x, best.y);
}

void Emu_MvSelect16x16D(int i0, int i1, float4* out, float x, float y) {
  const float4& bounds = g_formConstants.mvSelect16x16D;
  const float4 m = Point(i1, x, y);
  const float4 c = IlRound(MacroblockSum(i0, x, y) + 0.5f);
  const Sides s = BlockedSides(IlRound(x) * 16.0f + m.z, IlRound(y) * 16.0f + m.w, bounds);
  // Only a level 3 record brings a cost to beat. At any other level the start counts as 65535, so
  // a record of cost 500 moves to an open neighbour costing 600.
  Best best{m.x == 3.0f ? m.y : kBlocked, m.z, m.w};
  // The channels of c run top, left, right, bottom; the i0 costs in Emu_MvSelect16x16B run left,
  // right, top, bottom.
  best.Offer(s.top ? kBlocked : c.x, m.z, m.w - 1.0f);
  best.Offer(s.left ? kBlocked : c.y, m.z - 1.0f, m.w);
  best.Offer(s.right ? kBlocked : c.z, m.z + 1.0f, m.w);
  best.Offer(s.bottom ? kBlocked : c.w, m.z, m.w + 1.0f);
  *out = float4(3.0f, best.cost, best.x, best.y);
}

void Emu_MvSelect16x16B(int i0, int i1, int i2, float4* out, float x, float y) {
  const float4& bounds = g_formConstants.mvSelect16x16B;
  const float4 m = Point(i2, x, y);
  const float4 c0 = MacroblockSum(i0, x, y), c1 = MacroblockSum(i1, x, y);
  const Sides s = BlockedSides(IlRound(x) * 16.0f + m.z, IlRound(y) * 16.0f + m.w, bounds);
  // The incoming cost stands whatever the record's level, and all eight half-sample neighbours are
  // placed around the incoming vector, not around the best so far.
  Best best{m.y, m.z, m.w};
  best.Offer(s.left ? kBlocked : c0.x, m.z - 0.5f, m.w);
  best.Offer(s.right ? kBlocked : c0.y, m.z + 0.5f, m.w);
  best.Offer(s.top ? kBlocked : c0.z, m.z, m.w - 0.5f);
  best.Offer(s.bottom ? kBlocked : c0.w, m.z, m.w + 0.5f);
  best.Offer(s.left || s.top ? kBlocked : c1.x, m.z - 0.5f, m.w - 0.5f);
  best.Offer(s.right || s.top ? kBlocked : c1.y, m.z + 0.5f, m.w - 0.5f);
  best.Offer(s.left || s.bottom ? kBlocked : c1.z, m.z - 0.5f, m.w + 0.5f);
  best.Offer(s.right || s.bottom ? kBlocked : c1.w, m.z + 0.5f, m.w + 0.5f);
  *out = float4(3.0f, best.cost, best.x, best.y);
}

void Emu_MvSelect16x16Half(int i0, int i1, int i2, int i3, float4* out, float x, float y) {
  const float4* c = g_formConstants.mvSelect16x16Half;  // bounds, then the biases of H, V and S
  const float4 m = Point(i3, x, y);
  const float vx = IlRound(m.z), vy = IlRound(m.w);
  const float bx = IlRound(x) * 16.0f + vx, by = IlRound(y) * 16.0f + vy;
  // Each channel gets its own bias from the constants before rounding, so the biases shift how
  // candidates rank against each other and against the incoming cost.
  const float4 h = IlRound(MacroblockSum(i0, x, y) + c[1]);
  const float4 v = IlRound(MacroblockSum(i1, x, y) + c[2]);
  const float4 sq = IlRound(MacroblockSum(i2, x, y) + c[3]);
  const bool left = bx <= 0.0f, right = bx >= c[0].x, top = by <= 0.0f, bottom = by >= c[0].y;
  // The start keeps the vector as it came, while the candidates are placed around its rounded
  // value: with vx = 2 the horizontal ones are 1.5, 2.5 and 3.5.
  Best best{m.y, m.z, m.w};
  best.Offer(left ? kBlocked : h.x, vx - 0.5f, vy);
  best.Offer(right ? kBlocked : h.y, vx + 0.5f, vy);
  best.Offer(top ? kBlocked : v.x, vx, vy - 0.5f);
  best.Offer(bottom ? kBlocked : v.y, vx, vy + 0.5f);
  best.Offer(left || top ? kBlocked : sq.x, vx - 0.5f, vy - 0.5f);
  best.Offer(right || top ? kBlocked : sq.y, vx + 0.5f, vy - 0.5f);
  best.Offer(left || bottom ? kBlocked : sq.z, vx - 0.5f, vy + 0.5f);
  best.Offer(right || bottom ? kBlocked : sq.w, vx + 0.5f, vy + 0.5f);
  // A step of 1.5 lies half a sample beyond bx + 1, so the bound is tested from there: with a
  // bound of 100 and bx = 99, +0.5 is open and +1.5 is blocked.
  best.Offer(bx + 1.0f >= c[0].x ? kBlocked : h.z, vx + 1.5f, vy);
  best.Offer(by + 1.0f >= c[0].y ? kBlocked : v.z, vx, vy + 1.5f);
  *out = float4(3.0f, best.cost, best.x, best.y);
}

}  // namespace orx::dataflow::emu
