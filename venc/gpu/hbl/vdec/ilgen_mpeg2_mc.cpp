// The MPEG2_MC program. Thread t handles one 16-pixel segment: band = t / (T x NB), row
// y = band x R + ((t >> LS) & (R - 1)), segment c = ((t >> LT) mod NB) x S + (t & (S - 1)), with
// the divisions done by multiply-high constants. Reference samples are fetched four at a time
// (sampler 1 in fetch-four mode), turned into exact integers, interpolated at half-sample
// positions (vertically, then horizontally), rounded, averaged for two references, and added
// to the residue; the 16 pixels leave as one 16-byte store.
#include <cstdint>

#include "venc/gpu/hbl/core/il_arithmetic.h"
#include "venc/gpu/hbl/core/il_text.h"
#include "venc/gpu/hbl/vdec/hbl_vdec.h"

namespace orx::hbl::vdec {
namespace {

constexpr char kC[] = "xyzw";

// Registers: r0 output unit and write flag, r1 integer location, r2 float location, r3 positions,
// r4 the vectors, r5 per-predictor values, r6 scratch, r10-r13 residues, r20-r28 fetched
// samples, r30-r34 vertical values, r40-r43 prediction 0, r44-r47 prediction 1, r50-r53 pixels.
// One predictor: vector components (vx, vy) in r4.<vx>/r4.<vy>, resource `resource`, result in
// registers first .. first + 3, weighted by its presence.
bool Predict(IlText& il, bool chroma, char vx, char vy, int32_t resource, int32_t first) {
  bool ok = il.Append("\n ; prediction from resource %d \n", resource);
  if (chroma) {
    // The chroma vector is the luma one halved toward zero, on the half-width sample grid.
    ok = ok && il.Append(" mul r5.xy, r4.%c%c, l6.xx \n trc r5.xy, r5.xy \n mul r5.xy, r5.xy, l6.xx \n", vx, vy);
  } else {
    ok = ok && il.Append(" mul r5.xy, r4.%c%c, l6.xx \n", vx, vy);
  }
  // Integer part and half-sample fraction of each component.
  ok = ok && il.Append(" flr r5.zw, r5.xxxy \n add r5.xy, r5.xy, -r5.zw \n");
  // Position of the top-left sample: chroma columns step over the interleaved other component.
  if (chroma) ok = ok && il.Append(" mul r5.z, r5.z, l9.y \n");
  ok = ok && il.Append(" add r3.xy, r2.xy, r5.zw \n");
  for (int32_t j = 0; j < 9 && ok; ++j) {
    if (j == 0)
      ok = il.Append(" mov r6.xy, r3.xy \n");
    else
      ok = il.Append(" add r6.x, r3.x, l%d.%c \n mov r6.y, r3.y \n", j <= 4 ? 3 : 4, kC[(j - 1) % 4]);
    ok = ok && il.Append(" sample_resource(%d)_sampler(1) r2%d, r6.xyxx \n mul r2%d, r2%d, l1 \n add r2%d, r2%d, l6 \n"
                         " flr r2%d, r2%d \n",
                         resource, j, j, j, j, j, j, j);
  }
  // Vertical: V[2j] from (U, V) and (U, V+1), V[2j+1] from (U+1, V) and (U+1, V+1).
  for (int32_t j = 0; j < 9 && ok; ++j) {
    int32_t even = 2 * j, odd = 2 * j + 1;
    ok = il.Append(" add r6.x, r2%d.y, -r2%d.w \n mad r3%d.%c, r6.x, r5.y, r2%d.w \n", j, j, even / 4, kC[even % 4], j) &&
         il.Append(" add r6.x, r2%d.z, -r2%d.x \n mad r3%d.%c, r6.x, r5.y, r2%d.x \n", j, j, odd / 4, kC[odd % 4], j);
  }
  // Horizontal: neighbouring samples for luma, every second one for chroma.
  const int32_t step = chroma ? 2 : 1;
  for (int32_t k = 0; k < 16 && ok; ++k) {
    int32_t a = k, b = k + step;
    ok = il.Append(" add r6.x, r3%d.%c, -r3%d.%c \n mad r%d.%c, r6.x, r5.x, r3%d.%c \n", b / 4, kC[b % 4], a / 4,
                   kC[a % 4], first + k / 4, kC[k % 4], a / 4, kC[a % 4]);
  }
  return ok;
}

}  // namespace

int32_t ilgen_mpeg2_mc(char* text, int32_t size, int32_t width16, int32_t pitch, int32_t rows, int32_t threads,
                       int32_t segments, int32_t mode) {
  IlText il(text, size);
  if (!il.usable()) return -1;
  const int32_t T = threads, S = segments;
  if (T < 16 || S < 1 || width16 < 16 || pitch < 16 || rows < 1) {
    il.Append("ERROR-1: invalid parameters\n");
    return -1;
  }
  if (mode < 0 || mode >= kHblMpeg2McModes) {
    il.Append("ERROR-3: mode = %d is not supported\n", mode);
    return -1;
  }
  const int32_t R = T / S;
  const int32_t NB = ((width16 / 16) + S - 1) / S;
  const int32_t LT = IlLog2Up(T), LS = IlLog2Up(S);
  if ((1 << (LT - LS)) != R || (1 << LS) != S || (1 << LT) != T || S * R != T) {
    il.Append("ERROR-2: invalid parameters\n");
    return -1;
  }
  const uint32_t m1 = IlMagicMultiplier(static_cast<uint32_t>(NB));
  const uint32_t m2 = IlMagicMultiplier(static_cast<uint32_t>(S) * static_cast<uint32_t>(R) * static_cast<uint32_t>(NB));
  const bool chroma = (mode & 1) != 0;
  const bool predicted = mode < 4, twoRefs = mode == 2 || mode == 3;
  bool ok = il.Append(" il_cs_2_0 \n dcl_num_thread_per_group %d \n", T);
  const char* res = "_type(2d,unnorm)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float) \n";
  ok = ok && il.Append(" dcl_resource_id(0)%s", res);
  if (predicted) ok = ok && il.Append(" dcl_resource_id(1)%s dcl_resource_id(2)%s", res, res);
  if (twoRefs) ok = ok && il.Append(" dcl_resource_id(3)%s", res);
  ok = ok && il.Append(
                 " dcl_literal l0, 0.0f, 0.0f, 0.0f, 0.0f \n dcl_literal l1, 255.0f, 255.0f, 255.0f, 255.0f \n"
                 " dcl_literal l2, -255.0f, 8, 16, 24 \n dcl_literal l3, 2.0f, 4.0f, 6.0f, 8.0f \n"
                 " dcl_literal l4, 10.0f, 12.0f, 14.0f, 16.0f \n dcl_literal l5, 16383.5f, 0.0625f, 0.25f, 1.0f \n"
                 " dcl_literal l6, 0.5f, 0.5f, 0.5f, 0.5f \n dcl_literal l7, 0.5f, 0.25f, 128.5f, 0.0f \n"
                 " dcl_literal l8, 0.0f, 1.0f, 2.0f, 3.0f \n dcl_literal l9, 0.75f, 2.0f, 0.0f, 0.0f \n");
  ok = ok && il.Append(" dcl_literal l10, %d, %d, %d, %d \n dcl_literal l11, %d, %d, 0x%08x, 0x%08x \n"
                       " dcl_literal l12, 4, %d, %s, 32767.0f \n dcl_literal l13, %d, %d, 0, 0 \n",
                       LT, LS, LT - LS, NB, S - 1, R - 1, m2, m1, pitch / 16, chroma ? "0.125f" : "0.0625f",
                       width16 / 16, rows);
  // Thread mapping, the output unit and whether the segment lies inside the plane.
  ok = ok && il.Append(
                 "\n ; segment (r1.x, r1.y), output unit r0.y \n mov r0.x, vaTid.x \n umul_high r1.x, r0.x, l11.z \n"
                 " ishr r1.y, r0.x, l10.y \n and r1.y, r1.y, l11.y \n ishl r1.x, r1.x, l10.z \n iadd r1.y, r1.x, r1.y \n"
                 " ishr r1.z, r0.x, l10.x \n umul r1.z, r1.z, l11.w \n umul_high r1.z, r1.z, l10.w \n"
                 " ishl r1.z, r1.z, l10.y \n and r1.w, r0.x, l11.x \n iadd r1.x, r1.z, r1.w \n"
                 " imad r0.y, r1.y, l12.y, r1.x \n ilt r0.z, r1.x, l13.x \n ilt r0.w, r1.y, l13.y \n"
                 " and r0.z, r0.z, r0.w \n ishl r1.z, r1.x, l12.x \n itof r2.x, r1.z \n itof r2.y, r1.y \n");
  // Residues: four elements from (x / 4, y), as integers.
  ok = ok && il.Append("\n ; residues \n mul r3.x, r2.x, l5.z \n mov r3.y, r2.y \n");
  for (int32_t e = 0; e < 4 && ok; ++e)
    ok = il.Append(" add r6.x, r3.x, l8.%c \n mov r6.y, r3.y \n sample_resource(0)_sampler(0) r1%d, r6.xyxx \n"
                   " mul r1%d, r1%d, l12.wwww \n add r1%d, r1%d, l6 \n flr r1%d, r1%d \n",
                   kC[e], e, e, e, e, e, e, e);
  if (predicted) {
    // Vectors at (x / 16, y x scale), as integers in half samples; presence r5 of each.
    ok = ok && il.Append("\n ; vectors \n mul r3.x, r2.x, l5.y \n mul r3.y, r2.y, l12.z \n"
                         " sample_resource(1)_sampler(0) r4, r3.xyxx \n add r7.x, r4.x, l6.x \n add r7.y, r4.z, l6.x \n"
                         " add r7.z, r4.x, l9.x \n mul r4, r4, l12.wwww \n add r4, r4, l6 \n flr r4, r4 \n"
                         " ge r7.xyz, r7.xyz, l0.xyz \n");
    ok = ok && Predict(il, chroma, 'x', 'y', 2, 40);
    if (twoRefs) {
      ok = ok && Predict(il, chroma, 'z', 'w', 3, 44);
      // Each prediction rounded; a missing one takes the other's place; then the mean. With no
      // predictor at all the prediction is 0 and the block starts at 128; a present second
      // predictor alone predicts as it stands.
      ok = ok && il.Append(" ior r7.w, r7.x, r7.y \n");
      for (int32_t r = 0; r < 4 && ok; ++r)
        ok = il.Append(" add r4%d, r4%d, l6 \n flr r4%d, r4%d \n add r4%d, r4%d, l6 \n flr r4%d, r4%d \n"
                       " cmov_logical r4%d, r7.yyyy, r4%d, r4%d \n cmov_logical r4%d, r7.xxxx, r4%d, r4%d \n"
                       " add r4%d, r4%d, r4%d \n mul r4%d, r4%d, l6 \n cmov_logical r4%d, r7.wwww, r4%d, l0 \n",
                       r, r, r, r, r + 4, r + 4, r + 4, r + 4, r + 4, r + 4, r, r, r, r + 4, r, r, r + 4, r, r, r, r);
      ok = ok && il.Append(" cmov_logical r6.x, r7.w, l7.x, l7.z \n");
    } else {
      for (int32_t r = 0; r < 4 && ok; ++r) ok = il.Append(" cmov_logical r4%d, r7.xxxx, r4%d, l0 \n", r, r);
      ok = ok && il.Append(" cmov_logical r6.x, r7.z, l7.x, l7.z \n");
    }
  } else {
    for (int32_t r = 0; r < 4 && ok; ++r) ok = il.Append(" mov r4%d, l0 \n", r);
    ok = ok && il.Append(" mov r6.x, l7.z \n");
  }
  // Pixels: prediction + base + residue, clamped, truncated, packed four to a word.
  ok = ok && il.Append("\n ; reconstruct and pack \n");
  for (int32_t k = 0; k < 16 && ok; ++k) {
    // Luma residue k is element k / 4, component k % 4; chroma takes U (elements 0-1) and V
    // (elements 2-3) alternately.
    int32_t residue = chroma ? ((k & 1) * 8 + k / 2) : k;
    ok = il.Append(" add r6.y, r4%d.%c, r6.x \n add r6.y, r6.y, r1%d.%c \n max r6.y, r6.y, l0.x \n min r6.y, r6.y, l1.x \n"
                   " ftoi r5%d.%c, r6.y \n",
                   k / 4, kC[k % 4], residue / 4, kC[residue % 4], k / 4, kC[k % 4]);
  }
  for (int32_t w = 0; w < 4 && ok; ++w)
    ok = il.Append(" ishl r5%d.y, r5%d.y, l2.y \n ishl r5%d.z, r5%d.z, l2.z \n ishl r5%d.w, r5%d.w, l2.w \n"
                   " ior r9.%c, r5%d.x, r5%d.y \n ior r9.%c, r9.%c, r5%d.z \n ior r9.%c, r9.%c, r5%d.w \n",
                   w, w, w, w, w, w, kC[w], w, w, kC[w], kC[w], w, kC[w], kC[w], w);
  ok = ok && il.Append("\n ; write the segment \n if_logical r0.z \n mov g[r0.y+0], r9 \n endif \n end \n");
  return ok ? 0 : -1;
}

}  // namespace orx::hbl::vdec
