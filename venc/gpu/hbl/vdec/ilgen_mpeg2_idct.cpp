// The MPEG2_IDCT programs. One thread per 8x8 block: it fetches the coefficients (full blocks,
// DC-only control words, or packed rows with the block position), optionally saturates them and
// applies mismatch control (ISO/IEC 13818-2 clause 7.4.4), runs the separable 8-point inverse
// transform in single precision (even and odd halves, rounded to nearest and saturated to
// -256..255), and stores the eight rows of 16-bit residues.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "venc/gpu/hbl/core/il_arithmetic.h"
#include "venc/gpu/hbl/core/il_text.h"
#include "venc/gpu/hbl/vdec/hbl_vdec.h"

namespace orx::hbl::vdec {
namespace {

// The literals enter the program text as hexadecimal bit patterns, so no decimal rounding can
// alter a factor.
uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

constexpr char kC[] = "xyzw";

// Element (row, column) of an 8x8 block held in 16 registers from `base`.
std::string At(int32_t base, int32_t row, int32_t column) {
  // Row 7, column 7 from base 10 gives r25.w, which mismatch control names directly. The fetches,
  // both passes and the packing rely on this layout.
  return "r" + std::to_string(base + 2 * row + column / 4) + "." + kC[column % 4];
}

// The transform's factor for output x and frequency u: C(u)/2 cos((2x + 1) u pi / 16) is
// +-cos(k pi / 16) / 2 for one k in 1..7 (C(0)/2 is cos(4 pi / 16) / 2); the literal l<k> holds
// it in .z and its negation in .w.
std::string Factor(int32_t x, int32_t u) {
  if (u == 0) return "l4.z";
  // Angles repeat every 32 steps of pi / 16. As 2x + 1 is odd and u is 1..7 here, k is not a
  // multiple of 8, so the two folds end in 1..7. For x = 3, u = 6: 42 becomes 10, then 6 with a
  // minus sign, giving l6.w.
  int32_t k = ((2 * x + 1) * u) % 32;
  bool negative = false;
  if (k > 16) k = 32 - k;
  if (k > 8) k = 16 - k, negative = true;
  return "l" + std::to_string(k) + (negative ? ".w" : ".z");
}

// One 8-point pass: rows (by row) of `in` into `out`, or columns when `columns`.
bool Pass(IlText& il, int32_t in, int32_t out, bool columns) {
  // Outputs x and 7 - x share the sum over even frequencies (r3.x) and differ only in the sign of
  // the odd sum (r3.y), so four rounds give eight outputs. `out` must not overlap `in`, because
  // each round reads the line's inputs again after earlier rounds have written.
  bool ok = true;
  for (int32_t line = 0; line < 8 && ok; ++line) {
    auto src = [&](int32_t u) { return columns ? At(in, u, line) : At(in, line, u); };
    auto dst = [&](int32_t x) { return columns ? At(out, x, line) : At(out, line, x); };
    for (int32_t x = 0; x < 4 && ok; ++x) {
      ok = il.Append(" mul r3.x, %s, %s \n mad r3.x, %s, %s, r3.x \n mad r3.x, %s, %s, r3.x \n mad r3.x, %s, %s, r3.x \n",
                     src(0).c_str(), Factor(x, 0).c_str(), src(2).c_str(), Factor(x, 2).c_str(), src(4).c_str(),
                     Factor(x, 4).c_str(), src(6).c_str(), Factor(x, 6).c_str()) &&
           il.Append(" mul r3.y, %s, %s \n mad r3.y, %s, %s, r3.y \n mad r3.y, %s, %s, r3.y \n mad r3.y, %s, %s, r3.y \n",
                     src(1).c_str(), Factor(x, 1).c_str(), src(3).c_str(), Factor(x, 3).c_str(), src(5).c_str(),
                     Factor(x, 5).c_str(), src(7).c_str(), Factor(x, 7).c_str()) &&
           il.Append(" add %s, r3.x, r3.y \n add %s, r3.x, -r3.y \n", dst(x).c_str(), dst(7 - x).c_str());
    }
  }
  return ok;
}

}  // namespace

// Returns 0 with the program in `text`, or -1; a refused parameter leaves an ERROR line there
// instead. *groups is set before the power-of-two check, so it counts only when the result is 0.
int32_t ilgen_mpeg2_idct(char* text, int32_t size, int32_t width, int32_t height, int32_t pitch, int32_t threads,
                         int32_t* groups, uint32_t flags, int32_t mode) {
  IlText il(text, size);
  if (!il.usable() || groups == nullptr) return -1;
  const int32_t T = threads;
  if (mode < 0 || mode >= kHblMpeg2IdctModes) {
    il.Append("ERROR-3: mode = %d is not supported\n", mode);
    return -1;
  }
  if (T < 16 || (width + 7) / 8 < 1 || pitch < 1 || (width + 15) / 16 < 1 || height < 1) {
    il.Append("ERROR-1: invalid parameters\n");
    return -1;
  }
  // Mode 1 passes because it skips the coefficient steps, but IdctCreate generates mode 0 first
  // with the same flags, so this bit still stops creation.
  if (mode != 1 && (flags & kHblIdctQuantise) != 0) {
    il.Append("ERROR-4: iQUANT is not supported\n");
    return -1;
  }
  // 1. Group arrangement: mode 0 picks the block shape wasting the fewest threads.
  const int32_t BC = (width + 15) / 16 * 2, BR = (height + 15) / 16 * 2;
  int32_t bw = T;
  if (mode == 0) {
    double best = 1000.0;
    // A group covers b x T / b blocks, and waste is threads started per block. For 1920x1088 and T
    // = 64, b = 64 and 32 need 544 groups (1.07), b = 16 needs 15 x 34 = 510 (1.0). b = 8 ties,
    // and the strict comparison keeps the wider shape.
    for (int32_t b = T; b >= 1; b /= 2) {
      int64_t gx = (BC + b - 1) / b, gy = (BR + T / b - 1) / (T / b);
      double waste = static_cast<double>(gx * gy * T) / (static_cast<double>(BC) * BR);
      if (waste < best) best = waste, bw = b, *groups = static_cast<int32_t>(gx * gy);
    }
  } else {
    // One thread per block, rounded up to whole groups: 1920x1080 has 240 x 135 = 32400 blocks, so
    // 507 groups of 64. IdctRun can replace this count.
    int64_t blocks = int64_t{(width + 15) / 16} * 2 * ((height + 7) / 8);
    *groups = static_cast<int32_t>((blocks + T - 1) / T);
  }
  // Blocks that the picture really touches, without the padding to whole macroblocks in BC and BR.
  // Mode 0 compares against these to decide which threads store.
  const int32_t columns = (width + 7) / 8, rows = (height + 7) / 8;
  const int32_t NBX = (columns + bw - 1) / bw;
  const int32_t LT = IlLog2Up(T), Lbw = IlLog2Up(bw);
  // The program divides by T and bw with shifts and masks, which is exact only for powers of two;
  // T = 48 is refused here.
  if ((1 << LT) != T || (1 << Lbw) != bw || bw * (T / bw) != T) {
    il.Append("ERROR-2: invalid parameters\n");
    return -1;
  }
  // Reciprocals for multiply-high division: m1 serves the remainder by NBX, m2 the quotient by T x
  // NBX, the threads in one band of groups.
  const uint32_t m1 = IlMagicMultiplier(static_cast<uint32_t>(NBX));
  const uint32_t m2 = IlMagicMultiplier(static_cast<uint32_t>(bw) * static_cast<uint32_t>(T / bw) * static_cast<uint32_t>(NBX));
  const int32_t mbw = (width + 15) / 16;
  const uint32_t m3 = IlMagicMultiplier(static_cast<uint32_t>(mbw));
  // 3. Header and literals.
  bool ok = il.Append(" il_cs_2_0 \n dcl_num_thread_per_group %d \n"
                      " dcl_resource_id(0)_type(2d,unnorm)_fmtx(%s)_fmty(%s)_fmtz(%s)_fmtw(%s) \n",
                      T, mode == 0 ? "float" : "uint", mode == 0 ? "float" : "uint", mode == 0 ? "float" : "uint",
                      mode == 0 ? "float" : "uint");
  ok = ok && il.Append(" dcl_literal l0, -2048.0f, 2047.0f, 256.5f, 32767.0f \n");
  for (int32_t k = 1; k <= 7 && ok; ++k) {
    float c = static_cast<float>(std::cos(k * std::acos(-1.0) / 16.0) / 2.0);
    float scaled = ((flags & 0xff) == 1 && mode == 0) ? 32767.0f * c : c;
    ok = il.Append(" dcl_literal l%d, 0x%08x, 0x%08x, 0x%08x, 0x%08x \n", k, Bits(scaled), Bits(-scaled), Bits(c),
                   Bits(-c));
  }
  // Later text picks these constants by register and component, so the argument order must match
  // the formats. l16 and l17 serve both as row numbers and as shift counts.
  ok = ok && il.Append(" dcl_literal l10, %d, %d, %d, %d \n dcl_literal l11, %d, %d, 0x%08x, 0x%08x \n"
                       " dcl_literal l12, 0, %d, %d, %d \n dcl_literal l13, %d, %d, %d, %d \n"
                       " dcl_literal l15, %d, 16, 0xffff, 3 \n dcl_literal l16, 0, 1, 2, 3 \n dcl_literal l17, 4, 5, 6, 7 \n"
                       " dcl_literal l19, 0xff, 8, 0xfffff, 20 \n dcl_literal l20, 0, 1, 2, 3 \n"
                       " dcl_literal l21, 4, 0xffff0000, 12, 20 \n dcl_literal l22, %d, 0x%08x, %d, 0 \n"
                       " dcl_literal l23, %d, %d, 0, 0 \n dcl_literal l24, -256.0f, 255.0f, 0.5f, 0.0f \n"
                       " dcl_literal l25, 1, -1, 0, 0 \n dcl_literal l26, 0.0f, 1.0f, 2.0f, 3.0f \n"
                       " dcl_literal l27, 4.0f, 5.0f, 6.0f, 7.0f \n",
                       LT, Lbw, LT - Lbw, NBX, bw - 1, T / bw - 1, m2, m1, pitch, 2 * pitch, 3 * pitch, 4 * pitch,
                       5 * pitch, 6 * pitch, 7 * pitch, (flags & kHblIdctTransform) != 0 ? -256 : 0, mbw, m3, -mbw,
                       columns, rows);
  // 5. Fetch. r0.y the output unit, r0.z whether the thread writes.
  ok = ok && il.Append("\n ; fetch \n mov r0.x, vaTid.x \n mov r0.z, l25.y \n");
  if (mode == 0) {
    // Thread to block (r1.x, r1.y). The low word of group x m1 is the fraction of group / NBX, and
    // its high product with NBX is the remainder. With bw = 16, T = 64, NBX = 15, thread 1000 is
    // in group 15, the first of band 1, so its block is column 8, row 4 + 2 = 6. r0.z, true by
    // default, here becomes false for blocks outside the picture.
    ok = ok && il.Append(" umul_high r1.y, r0.x, l11.z \n ishr r1.w, r0.x, l10.y \n and r1.w, r1.w, l11.y \n"
                         " ishl r1.y, r1.y, l10.z \n iadd r1.y, r1.y, r1.w \n ishr r1.z, r0.x, l10.x \n"
                         " and r1.x, r0.x, l11.x \n umul r1.z, r1.z, l11.w \n umul_high r1.z, r1.z, l10.w \n"
                         " ishl r1.z, r1.z, l10.y \n iadd r1.x, r1.x, r1.z \n ilt r0.z, r1.x, l23.x \n"
                         " ilt r0.w, r1.y, l23.y \n and r0.z, r0.z, r0.w \n ishl r1.w, r1.y, l15.w \n"
                         " imad r0.y, r1.w, l12.y, r1.x \n iadd r1.z, r1.x, r1.x \n itof r2.x, r1.z \n itof r2.y, r1.w \n");
    for (int32_t row = 0; row < 8 && ok; ++row) {
      for (int32_t half = 0; half < 2 && ok; ++half) {
        int32_t r = 10 + 2 * row + half;
        // The fetch returns normalised floats. Scaling by 32767, adding a half and taking the
        // floor brings back exact integers, which the parity test in mismatch control needs.
        ok = il.Append(" add r2.z, r2.x, l26.%c \n add r2.w, r2.y, l%d.%c \n sample_resource(0)_sampler(0) r%d, r2.zwzz \n"
                       " mul r%d, r%d, l0.wwww \n add r%d, r%d, l24.zzzz \n flr r%d, r%d \n",
                       kC[half], row < 4 ? 26 : 27, kC[row % 4], r, r, r, r, r, r, r);
      }
    }
  } else if (mode == 1) {
    // Control words lie 256 to a row. The low half is the block position, the high half the signed
    // DC, and the residue is (DC + 4) >> 3. Word 0x00640005 is position 5 with DC 100, giving 13,
    // doubled into 0x000d000d.
    ok = ok && il.Append(" and r1.x, r0.x, l19.x \n ishr r1.y, r0.x, l19.y \n itof r2.x, r1.x \n itof r2.y, r1.y \n"
                         " sample_resource(0)_sampler(0) r70, r2.xyxx \n and r1.x, r70.x, l15.z \n"
                         " ishr r1.w, r70.x, l15.y \n iadd r1.w, r1.w, l21.x \n ishr r1.w, r1.w, l15.w \n"
                         " and r3.x, r1.w, l15.z \n ishl r3.y, r1.w, l15.y \n ior r3.x, r3.x, r3.y \n");
  } else {
    // A block takes `present` consecutive elements, 256 to a row. As `present` is a power of two,
    // a block does not cross a row end: in mode 4, thread 70 starts at element 280, which is x =
    // 24, y = 1.
    const int32_t present = mode == 2 ? 1 : mode == 3 ? 2 : mode == 4 ? 4 : 8;
    ok = ok && il.Append(" ishl r1.x, r0.x, l16.%c \n and r1.y, r1.x, l19.x \n ishr r1.w, r1.x, l19.y \n"
                         " itof r2.y, r1.w \n",
                         kC[IlLog2Up(present)]);
    for (int32_t row = 0; row < 8 && ok; ++row) {
      if (row >= present) {
        // Missing rows become 0.0, so the mismatch sum and the transform can run over all 64
        // coefficients whatever the mode.
        ok = il.Append(" mov r%d, l24.wwww \n mov r%d, l24.wwww \n", 10 + 2 * row, 11 + 2 * row);
        continue;
      }
      ok = il.Append(" iadd r1.z, r1.y, l%d.%c \n itof r2.x, r1.z \n sample_resource(0)_sampler(0) r7%d, r2.xyxx \n",
                     row < 4 ? 16 : 17, kC[row % 4], row);
      // Two signed 16-bit coefficients per word.
      for (int32_t w = 0; w < 4 && ok; ++w) {
        int32_t c0 = 2 * w, c1 = 2 * w + 1;
        // In modes 2-5 the first two words carry the position in their low bytes, leaving 12
        // signed bits for each of the first four coefficients. Word 0xfff00105 holds position byte
        // 5, coefficient 1 in bits 8-19 and -1 in bits 20-31.
        if (row == 0 && w < 2 && mode != 6) {
          ok = il.Append(" ishl r4.x, r70.%c, l21.z \n ishr r4.x, r4.x, l19.w \n ishr r4.y, r70.%c, l19.w \n", kC[w], kC[w]);
        } else {
          // Shifting left and then arithmetically right by 16 extends the sign of the low half;
          // the high half needs only the right shift.
          ok = il.Append(" ishl r4.x, r7%d.%c, l15.y \n ishr r4.x, r4.x, l15.y \n ishr r4.y, r7%d.%c, l15.y \n", row,
                         kC[w], row, kC[w]);
        }
        ok = ok && il.Append(" itof %s, r4.x \n itof %s, r4.y \n", At(10, row, c0).c_str(), At(10, row, c1).c_str());
      }
    }
    if (mode == 6) {
      // Mode 6 rows carry no position, so blocks must be stored in position order: the thread
      // number is the position.
      ok = ok && il.Append(" mov r1.x, r0.x \n");
    } else {
      // The low bytes of the first two words join into a 16-bit position.
      ok = ok && il.Append(" and r1.x, r70.x, l19.x \n and r1.z, r70.y, l19.x \n ishl r1.z, r1.z, l19.y \n"
                           " ior r1.x, r1.x, r1.z \n");
    }
  }
  if (mode != 0 && ok) {
    // 7. Block position -> output unit.
    const bool chroma = (flags & kHblIdctChroma) != 0;
    // Positions count blocks macroblock by macroblock, four each for luma and two for chroma.
    // l22.z is -mbw, so the imad yields the remainder, the macroblock column. With mbw = 120, luma
    // position 487 is block 3 of macroblock 121 (row 1, column 1), so block column 3 and sample
    // row 16 + 8 = 24.
    ok = il.Append(" ishr r1.y, r1.x, l16.%c \n umul_high r1.z, r1.y, l22.y \n imad r1.w, r1.z, l22.z, r1.y \n"
                   " iadd r1.w, r1.w, r1.w \n and r3.z, r1.x, l16.y \n iadd r1.w, r1.w, r3.z \n",
                   chroma ? 'y' : 'z');
    if (chroma)
      ok = ok && il.Append(" ishl r1.z, r1.z, l15.w \n");
    else
      ok = ok && il.Append(" ishl r1.z, r1.z, l21.x \n ishr r3.z, r1.x, l16.y \n and r3.z, r3.z, l16.y \n"
                           " ishl r3.z, r3.z, l15.w \n iadd r1.z, r1.z, r3.z \n");
    ok = ok && il.Append(" imad r0.y, r1.z, l12.y, r1.w \n");
  }
  // Mode 1 already holds its finished residue word in r3.x.
  if (mode != 1) {
    // 6. Saturation, mismatch control, the transform; then integers packed two to a word.
    if ((flags & kHblIdctSaturate) != 0)
      for (int32_t r = 10; r < 26 && ok; ++r) ok = il.Append(" max r%d, r%d, l0.xxxx \n min r%d, r%d, l0.yyyy \n", r, r, r, r);
    if ((flags & kHblIdctMismatch) != 0) {
      // The sum runs after saturation and before the transform, because it must see the values
      // that will be transformed. Up to 64 16-bit integers add exactly in single precision.
      ok = ok && il.Append(" mov r3.x, r10.x \n");
      for (int32_t i = 1; i < 64 && ok; ++i) ok = il.Append(" add r3.x, r3.x, %s \n", At(10, i / 8, i % 8).c_str());
      // An even sum toggles the lowest bit of the last coefficient.
      ok = ok && il.Append(" ftoi r3.x, r3.x \n and r3.y, r3.x, l25.x \n ieq r3.y, r3.y, l25.z \n ftoi r3.z, r25.w \n"
                           " and r3.w, r3.z, l25.x \n cmov_logical r4.x, r3.w, l25.y, l25.x \n iadd r4.y, r3.z, r4.x \n"
                           " cmov_logical r3.z, r3.y, r4.y, r3.z \n itof r25.w, r3.z \n");
    }
    // Without the transform flag the coefficients themselves are packed and stored.
    int32_t result = 10;
    if ((flags & kHblIdctTransform) != 0) {
      // Each pass needs its own 16 registers: r10-r25 to r30-r45 to r50-r65. Rounding waits until
      // both passes are done, so the intermediate values keep their fractions.
      ok = ok && il.Append("\n ; rows, then columns \n") && Pass(il, 10, 30, false) && Pass(il, 30, 50, true);
      for (int32_t r = 50; r < 66 && ok; ++r)
        ok = il.Append(" add r%d, r%d, l24.zzzz \n flr r%d, r%d \n max r%d, r%d, l24.xxxx \n min r%d, r%d, l24.yyyy \n",
                       r, r, r, r, r, r, r, r);
      result = 50;
    }
    for (int32_t row = 0; row < 8 && ok; ++row)
      for (int32_t w = 0; w < 4 && ok; ++w)
        ok = il.Append(" ftoi r4.x, %s \n ftoi r4.y, %s \n and r4.x, r4.x, l15.z \n ishl r4.y, r4.y, l15.y \n"
                       " ior r8%d.%c, r4.x, r4.y \n",
                       At(result, row, 2 * w).c_str(), At(result, row, 2 * w + 1).c_str(), row, kC[w]);
  } else {
    // A block with only DC is flat, so all eight rows repeat the same word.
    for (int32_t row = 0; row < 8 && ok; ++row) ok = il.Append(" mov r8%d, r3.xxxx \n", row);
  }
  // 8. The eight rows.
  ok = ok && il.Append("\n ; store \n if_logical r0.z \n");
  // One g[] unit holds eight 16-bit residues, a full block row, so consecutive rows lie `pitch`
  // units apart.
  for (int32_t row = 0; row < 8 && ok; ++row) ok = il.Append(" mov g[r0.y+%d], r8%d \n", row * pitch, row);
  ok = ok && il.Append(" endif \n end \n");
  // One failed append makes the whole result -1, so the caller does not compile an incomplete
  // program.
  return ok ? 0 : -1;
}

}  // namespace orx::hbl::vdec
