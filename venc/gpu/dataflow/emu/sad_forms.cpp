// The CPU forms of the block-cost kernels: each element is one 4x4 block of the picture, its
// macroblock's record places the candidates, and each candidate's cost is the block's sum of
// absolute differences in sample units (Emu_Sad4x4). Sum2x2 adds 2x2 elements.
#include "venc/gpu/dataflow/emu/constant_db.h"
#include "venc/gpu/dataflow/emu/emu_forms.h"
#include "venc/gpu/dataflow/emu/sad4x4.h"
#include "venc/gpu/dataflow/emu/texture.h"

namespace orx::dataflow::emu {
namespace {

// A 4x4 block as four quads: the 2x2 sub-blocks at (0, 0), (2, 0), (0, 2), (2, 2).
struct Block {
  float4 q[4];
};

// Covers columns u to u + 3 and rows v to v + 3. Blocks are compared component by component, so
// both sides of a cost must be fetched in this same quad order.
Block FetchBlock(int slot, float u, float v) {
  Block b;
  texture_fetch4(&b.q[0], slot, u, v);
  texture_fetch4(&b.q[1], slot, u + 2.0f, v);
  texture_fetch4(&b.q[2], slot, u, v + 2.0f);
  texture_fetch4(&b.q[3], slot, u + 2.0f, v + 2.0f);
  return b;
}

// The mean is not rounded to a whole sample: 10 and 11 give 10.5, so costs against it can be
// fractional.
Block Average2(const Block& a, const Block& b) {
  Block r;
  for (int k = 0; k < 4; ++k) r.q[k] = (a.q[k] + b.q[k]) * 0.5f;
  return r;
}

// Adds left to right and scales once. Float addition depends on order, so regrouping the terms
// could change the result's bits.
Block Average4(const Block& a, const Block& b, const Block& c, const Block& d) {
  Block r;
  for (int k = 0; k < 4; ++k) r.q[k] = (a.q[k] + b.q[k] + c.q[k] + d.q[k]) * 0.25f;
  return r;
}

// The fetched samples are fractions of 255, and the mode 0 cost scales them back: a difference of
// 3 in all 16 samples costs 48.
float Sad(const Block& current, const Block& prediction) {
  return Emu_Sad4x4(current.q[0] - prediction.q[0], current.q[1] - prediction.q[1], current.q[2] - prediction.q[2],
                    current.q[3] - prediction.q[3], kSadAbsolute);
}

// The record of the macroblock holding the element at (x, y) of a grid scaled by s.
float4 Record(int slot, float x, float y, float s) {
  float4 m;
  // With s = 0.25, x = 5.5 gives 1.375 and so record 1; elements 4 to 7 of a row share that
  // record.
  texture_sample(&m, slot, IlRound(x * s), IlRound(y * s));
  return m;
}

// The three displacement kernels that have an offset: Q = (4X + floor(ox + m.z), 4Y + floor(oy + m.w)).
void ThreeWay(int i0, int i1, int i2, float4* out, float x, float y, const float4& offset, float stepX, float stepY,
              bool square) {
  const float4 m = Record(i0, x, y, 0.25f);
  // Element position to sample position: x = 5.5 floors to 5, so the block starts at column 20.
  const float bx = IlRound(x) * 4.0f, by = IlRound(y) * 4.0f;
  // Offset and vector are added before the floor, which rounds down for negatives too: -0.5 + -1.0
  // becomes -2, not -1.
  const float qx = bx + IlRound(offset.x + m.z), qy = by + IlRound(offset.y + m.w);
  const Block current = FetchBlock(i1, bx, by);
  // The square case costs the candidates at (0, 0), (1, 0), (0, 1) and (1, 1) and ignores the
  // steps. The other case costs three candidates along the step and fills w with 65535, far above
  // the 4080 (16 * 255) that a 4x4 block can reach, so the unused place cannot win a minimum.
  if (square) {
    *out = float4(Sad(current, FetchBlock(i2, qx, qy)), Sad(current, FetchBlock(i2, qx + 1.0f, qy)),
                  Sad(current, FetchBlock(i2, qx, qy + 1.0f)), Sad(current, FetchBlock(i2, qx + 1.0f, qy + 1.0f)));
    return;
  }
  *out = float4(Sad(current, FetchBlock(i2, qx, qy)), Sad(current, FetchBlock(i2, qx + stepX, qy + stepY)),
                Sad(current, FetchBlock(i2, qx + 2.0f * stepX, qy + 2.0f * stepY)), 65535.0f);
}

}  // namespace

void Emu_Sad4x4Of8x8S(int i0, int i1, int i2, float4* out, float x, float y) {
  const float4& c = g_formConstants.sad4x4Of8x8S;  // (ox, oy, s, k)
  // The record scale comes from the constants here, not a fixed quarter.
  const float4 m = Record(i0, x, y, c.z);
  const float bx = IlRound(x) * 4.0f, by = IlRound(y) * 4.0f;
  // The vector is scaled by k before the offset is added, and the floor is taken over the whole
  // sum: bx = 8, ox = -1, k = 2 and m.z = 3 give column 13.
  const float qx = IlRound(bx + c.x + c.w * m.z), qy = IlRound(by + c.y + c.w * m.w);
  const Block current = FetchBlock(i1, bx, by);
  *out = float4(Sad(current, FetchBlock(i2, qx, qy)), Sad(current, FetchBlock(i2, qx + 1.0f, qy)),
                Sad(current, FetchBlock(i2, qx, qy + 1.0f)), Sad(current, FetchBlock(i2, qx + 1.0f, qy + 1.0f)));
}

void Emu_Sad4x4Of16x16D(int i0, int i1, int i2, float4* out, float x, float y) {
  const float4 m = Record(i0, x, y, 0.25f);
  const float bx = IlRound(x) * 4.0f, by = IlRound(y) * 4.0f;
  const float qx = bx + IlRound(m.z), qy = by + IlRound(m.w);
  // The four results are the neighbours above, left, right and below, in that order; the centre
  // itself is not costed.
  const Block current = FetchBlock(i1, bx, by);
  *out = float4(Sad(current, FetchBlock(i2, qx, qy - 1.0f)), Sad(current, FetchBlock(i2, qx - 1.0f, qy)),
                Sad(current, FetchBlock(i2, qx + 1.0f, qy)), Sad(current, FetchBlock(i2, qx, qy + 1.0f)));
}

void Emu_Sad4x4Of16x16B(int i0, int i1, int i2, float4* out, float x, float y) {
  const float4 m = Record(i0, x, y, 0.25f);
  const float bx = IlRound(x) * 4.0f, by = IlRound(y) * 4.0f;
  const float qx = bx + IlRound(m.z), qy = by + IlRound(m.w);
  const Block current = FetchBlock(i1, bx, by);
  // r[row][column]: the reference block displaced by (column - 1, row - 1).
  Block r[3][3];
  // The nine blocks are fetched once, since the eight averages below reuse them; r[1][1], the
  // undisplaced block, is part of each average.
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column)
      r[row][column] = FetchBlock(i2, qx + static_cast<float>(column - 1), qy + static_cast<float>(row - 1));
  // Half-sample positions left, right, above and below the centre, each the mean of two blocks.
  out[0] = float4(Sad(current, Average2(r[1][0], r[1][1])), Sad(current, Average2(r[1][1], r[1][2])),
                  Sad(current, Average2(r[0][1], r[1][1])), Sad(current, Average2(r[1][1], r[2][1])));
  // The diagonal half-sample positions: above left, above right, below left and below right, each
  // the mean of four blocks.
  out[1] = float4(Sad(current, Average4(r[0][0], r[0][1], r[1][0], r[1][1])),
                  Sad(current, Average4(r[0][1], r[0][2], r[1][1], r[1][2])),
                  Sad(current, Average4(r[1][0], r[1][1], r[2][0], r[2][1])),
                  Sad(current, Average4(r[1][1], r[1][2], r[2][1], r[2][2])));
}

void Emu_Sad4x4Of16x16H(int i0, int i1, int i2, float4* out, float x, float y) {
  // Candidates at 0, +1 and +2 columns from the offset position.
  ThreeWay(i0, i1, i2, out, x, y, g_formConstants.sad4x4Of16x16H, 1.0f, 0.0f, false);
}

void Emu_Sad4x4Of16x16V(int i0, int i1, int i2, float4* out, float x, float y) {
  // The same three candidates, stepping down the rows.
  ThreeWay(i0, i1, i2, out, x, y, g_formConstants.sad4x4Of16x16V, 0.0f, 1.0f, false);
}

void Emu_Sad4x4Of16x16S(int i0, int i1, int i2, float4* out, float x, float y) {
  // The steps are zero because the square case does not read them.
  ThreeWay(i0, i1, i2, out, x, y, g_formConstants.sad4x4Of16x16S, 0.0f, 0.0f, true);
}

void Emu_Sad4x4Of16x16BD(int i0, int i1, int i2, int i3, int i4, float4* out, float x, float y) {
  const float4 f = Record(i0, x, y, 0.25f);
  const float4 g = Record(i1, x, y, 0.25f);
  const float bx = IlRound(x) * 4.0f, by = IlRound(y) * 4.0f;
  const Block current = FetchBlock(i2, bx, by);
  // Record i0 places the block in i3 and record i1 the one in i4. The vectors come from x and y,
  // not z and w as in the other forms, and are added without a floor, so any fraction reaches the
  // fetch.
  const Block prediction = Average2(FetchBlock(i3, bx + f.x, by + f.y), FetchBlock(i4, bx + g.x, by + g.y));
  *out = float4(Sad(current, prediction), 0.0f, 0.0f, 0.0f);
}

void Emu_Sum2x2(int i0, float4* out, float x, float y) {
  // Element x = 3.5 reads columns 6 and 7. The sum runs component by component, so the costs of
  // the four candidates stay apart; over 4x4 costs, one result covers an 8x8 block.
  const float u = IlRound(x) * 2.0f, v = IlRound(y) * 2.0f;
  float4 a, b, c, d;
  texture_sample(&a, i0, u, v);
  texture_sample(&b, i0, u + 1.0f, v);
  texture_sample(&c, i0, u, v + 1.0f);
  texture_sample(&d, i0, u + 1.0f, v + 1.0f);
  *out = a + b + c + d;
}

}  // namespace orx::dataflow::emu
