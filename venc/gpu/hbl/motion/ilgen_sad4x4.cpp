// The full-search and sub-pixel SAD programs of the block-distance kernel type. Samples are
// turned into whole 8-bit values as they are fetched, so every sum, filter and average below is
// exact in single precision (the filter weights are powers of two apart) and the SADs are those
// of plain integer loops.
//
// Registers: r0 element, r1 vector, r2 second vector, r3 current position, r4 reference
// position, r5 vector address, r6 fetch position, r7 second reference position (xy) and its
// fraction (zw), r8..r11 the current block (or its merge with the second reference), r12..r15
// the second reference block, r20..r59 the reference region, r60..r91 one SAD accumulator per
// candidate, r92..r95 scratch, r100..r123 the second reference's raw quads, interpolated rows
// and filtered rows.
#include "venc/gpu/hbl/motion/ilgen_sad4x4.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "venc/gpu/hbl/core/il_text.h"
#include "venc/gpu/hbl/motion/ilgen_vector_choice.h"

namespace orx::hbl::motion {
namespace {

constexpr int32_t kBlock = 8;
constexpr int32_t kSecondBlock = 12;
constexpr int32_t kRegion = 20;
constexpr int32_t kAccumulators = 60;
constexpr int32_t kMaxRegionQuads = kAccumulators - kRegion;
constexpr int32_t kMaxCandidates = 32;
constexpr int32_t kSecondRaw = 100;
constexpr int32_t kSecondRows = 110;
constexpr int32_t kFilteredRows = 100;
constexpr int16_t kEmptySlot = static_cast<int16_t>(0x8080);
constexpr char kComponents[] = "xyzw";

enum class Bidi { kNone = 0, kWhole = 1, kQuarter = 2 };

std::string Name(int32_t reg, int32_t component) {
  char out[16];
  std::snprintf(out, sizeof out, "r%d.%c", reg, kComponents[component]);
  return out;
}

// Sample (x, y) of quads laid out perRow to a row from register base (w, x, y, z of a quad
// are its samples (0,0), (1,0), (0,1), (1,1)).
std::string QuadSample(int32_t base, int32_t x, int32_t y, int32_t perRow) {
  char out[16];
  std::snprintf(out, sizeof out, "r%d.%c", base + (x >> 1) + (y >> 1) * perRow, "wxyz"[(y & 1) * 2 + (x & 1)]);
  return out;
}

std::string BlockSample(int32_t i, int32_t j) { return QuadSample(kBlock, i, j, 2); }

std::string FloatBits(double value) {
  char out[16];
  std::snprintf(out, sizeof out, "0x%08X", std::bit_cast<uint32_t>(static_cast<float>(value)));
  return out;
}

// The literals every SAD program declares; the filter weights are named by Weight().
bool DeclareLiterals(IlText& il) {
  return il.Append(" dcl_literal l0, 32767.0f, 0.5f, 255.0f, 0.25f \n dcl_literal l1, 4.0f, 2.0f, 0.0f, 1.0f \n"
                   " dcl_literal l2, -2.0f, -1.0f, -0.5f, 0.75f \n"
                   " dcl_literal l3, -0.0625f, 0.5625f, 0.03125f, -0.15625f \n"
                   " dcl_literal l4, 0.625f, %s, %s, 0.0f \n dcl_literal l5, 0x0FFF0FFF, 0x0FFF0000, 16, 0xFFFF \n",
                   FloatBits(1.0 / 65535.0).c_str(), FloatBits(4095.0 / 65535.0).c_str());
}

const char* Weight(double w) {
  struct Entry { double value; const char* name; };
  static constexpr Entry kWeights[] = {{1.0, "l1.w"},       {0.75, "l2.w"},      {0.25, "l0.w"},
                                       {0.5, "l0.y"},       {-0.0625, "l3.x"},   {0.5625, "l3.y"},
                                       {0.03125, "l3.z"},   {-0.15625, "l3.w"},  {0.625, "l4.x"}};
  for (const Entry& e : kWeights)
    if (e.value == w) return e.name;
  return nullptr;
}

// Quad fetch of resource `resource` at `position` + offset (a swizzle of l1 = (4, 2, 0, 1)
// naming x, y) into `reg`, turned into whole sample values.
bool FetchQuad(IlText& il, int32_t resource, const char* position, const char* offset, int32_t reg) {
  return il.Append(" add r6.xy, %s, l1.%s \n sample_resource(%d)_sampler(1) r%d, r6.xyxx \n"
                   " mad r%d, r%d, l0.zzzz, l0.yyyy \n flr r%d, r%d \n",
                   position, offset, resource, reg, reg, reg, reg, reg);
}

// The literal swizzle letter of l1 for a quad offset of 0, 2 or 4.
char OffsetLetter(int32_t offset) { return offset == 0 ? 'z' : offset == 2 ? 'y' : 'x'; }

bool DeclareInputs(IlText& il, int32_t outputs, Bidi bidi) {
  const char* format = "_type(2d,unnorm)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)";
  const int32_t resources = bidi == Bidi::kNone ? 3 : 5;
  bool ok = il.Append(" dcl_input_position_interp(linear_noperspective) v0.xy__ \n dcl_cb cb0[2] \n");
  for (int32_t r = 0; r < resources && ok; ++r) ok = il.Append(" dcl_resource_id(%d)%s \n", r, format);
  for (int32_t o = 0; o < outputs && ok; ++o) ok = il.Append(" dcl_output_generic o%d \n", o);
  return ok && DeclareLiterals(il);
}

// The element's vectors, positions and current block, and the second reference merged into it.
// fullSearch: ref = cur + vector x cb0[0].zw + cb0[0].xy, else ref = cur + vector.
bool Prologue(IlText& il, bool fullSearch, Bidi bidi) {
  bool ok = il.Append(" ; the vector of the block holding this 4x4 block, in whole units \n"
                      " flr r0.xy, v0.xy \n mul r5.xy, r0.xy, cb0[1].xy \n sample_resource(0)_sampler(0) r1, r5.xyxx \n"
                      " mad r1.xy, r1.xy, l0.xx, l0.yy \n flr r1.xy, r1.xy \n mul r3.xy, r0.xy, l1.xx \n");
  if (bidi != Bidi::kNone) {
    ok = ok && il.Append(" sample_resource(4)_sampler(0) r2, r5.xyxx \n mad r2.xy, r2.xy, l0.xx, l0.yy \n flr r2.xy, r2.xy \n");
  }
  ok = ok && (fullSearch ? il.Append(" mad r4.xy, r1.xy, cb0[0].zw, cb0[0].xy \n add r4.xy, r4.xy, r3.xy \n flr r4.xy, r4.xy \n")
                         : il.Append(" add r4.xy, r3.xy, r1.xy \n"));
  ok = ok && il.Append(" ; the current block \n");
  for (int32_t q = 0; q < 4 && ok; ++q) {
    const char offset[3] = {OffsetLetter((q & 1) * 2), OffsetLetter((q >> 1) * 2), 0};
    ok = FetchQuad(il, 1, "r3.xy", offset, kBlock + q);
  }
  if (bidi == Bidi::kWhole) {
    ok = ok && il.Append(" ; the second reference block at a whole-sample vector \n add r7.xy, r3.xy, r2.xy \n");
    for (int32_t q = 0; q < 4 && ok; ++q) {
      const char offset[3] = {OffsetLetter((q & 1) * 2), OffsetLetter((q >> 1) * 2), 0};
      ok = FetchQuad(il, 3, "r7.xy", offset, kSecondBlock + q);
    }
  } else if (bidi == Bidi::kQuarter) {
    // 6x6 samples from the whole sample at or left of the quarter-sample position, then
    // bilinear along x (five rows) and along y with the position's fraction.
    ok = ok && il.Append(" ; the second reference block at a quarter-sample vector, bilinear \n"
                         " mad r7.xy, r2.xy, l0.ww, r3.xy \n frc r7.zw, r7.xxxy \n flr r7.xy, r7.xy \n");
    for (int32_t q = 0; q < 9 && ok; ++q) {
      const char offset[3] = {OffsetLetter((q % 3) * 2), OffsetLetter((q / 3) * 2), 0};
      ok = FetchQuad(il, 3, "r7.xy", offset, kSecondRaw + q);
    }
    for (int32_t j = 0; j < 5 && ok; ++j)
      for (int32_t i = 0; i < 4 && ok; ++i) {
        const std::string a = QuadSample(kSecondRaw, i, j, 3), b = QuadSample(kSecondRaw, i + 1, j, 3);
        ok = il.Append(" add r92.x, %s, -%s \n mad %s, r92.x, r7.z, %s \n", b.c_str(), a.c_str(),
                       Name(kSecondRows + j, i).c_str(), a.c_str());
      }
    for (int32_t j = 0; j < 4 && ok; ++j)
      for (int32_t i = 0; i < 4 && ok; ++i) {
        const std::string a = Name(kSecondRows + j, i), b = Name(kSecondRows + j + 1, i);
        ok = il.Append(" add r92.x, %s, -%s \n mad %s, r92.x, r7.w, %s \n", b.c_str(), a.c_str(),
                       QuadSample(kSecondBlock, i, j, 2).c_str(), a.c_str());
      }
  }
  if (bidi != Bidi::kNone) {
    // Full search: |ref + second - 2 cur|; sub-pixel: |cur - second / 2 - filtered / 2|.
    for (int32_t q = 0; q < 4 && ok; ++q) {
      ok = fullSearch ? il.Append(" mad r%d, r%d, l2.xxxx, r%d \n", kBlock + q, kBlock + q, kSecondBlock + q)
                      : il.Append(" mad r%d, r%d, l2.zzzz, r%d \n", kBlock + q, kSecondBlock + q, kBlock + q);
    }
  }
  return ok;
}

// Adds |r92| to accumulator `slot` (the first row starts it).
bool Accumulate(IlText& il, int32_t slot, bool first) {
  return first ? il.Append(" mov r%d, r92_abs \n", kAccumulators + slot)
               : il.Append(" add r%d, r%d, r92_abs \n", kAccumulators + slot, kAccumulators + slot);
}

// Accumulator `slot` summed and rounded to a whole SAD (halves upward) as an unsigned integer
// in its x; half: the sum is twice the distance to the average of two references.
bool FinishSad(IlText& il, int32_t slot, bool half) {
  const int32_t r = kAccumulators + slot;
  return il.Append(" dp4 r%d.x, r%d, l1.wwww \n mad r%d.x, r%d.x, %s, l0.y \n flr r%d.x, r%d.x \n", r, r, r, r,
                   half ? "l0.y" : "l1.w", r, r) &&
         il.Append(" ftou r%d.x, r%d.x \n", r, r);
}

// Output `out` from SADs first .. first + perOutput - 1 of `count` (eight-SAD or four-SAD
// form); the SADs are unsigned integers in the accumulators' x.
bool PackOutput(IlText& il, int32_t out, int32_t first, int32_t count, bool fourSad) {
  bool ok = true;
  if (fourSad) {
    for (int32_t c = 0; c < 4 && ok; ++c) {
      const int32_t n = first + c;
      ok = n < count ? il.Append(" utof r93.x, r%d.x \n mul r94.%c, r93.x, l4.y \n", kAccumulators + n, kComponents[c])
                     : il.Append(" mov r94.%c, l4.z \n", kComponents[c]);
    }
  } else {
    for (int32_t c = 0; c < 4 && ok; ++c) {
      const int32_t low = first + 2 * c, high = low + 1;
      if (low >= count) {
        ok = il.Append(" mov r94.%c, l5.x \n", kComponents[c]);
      } else if (high >= count) {
        ok = il.Append(" and r94.%c, r%d.x, l5.w \n ior r94.%c, r94.%c, l5.y \n", kComponents[c], kAccumulators + low,
                       kComponents[c], kComponents[c]);
      } else {
        ok = il.Append(" and r94.%c, r%d.x, l5.w \n ishl r93.x, r%d.x, l5.z \n ior r94.%c, r94.%c, r93.x \n",
                       kComponents[c], kAccumulators + low, kAccumulators + high, kComponents[c], kComponents[c]);
      }
    }
  }
  return ok && il.Append(" mov o%d, r94 \n", out);
}

// ---- sub-pixel filters ----

struct Tap {
  int32_t offset;  // whole samples from the whole-sample position
  double weight;
};

// The taps along one axis for a displacement of q quarter samples with filter mode m.
std::vector<Tap> AxisTaps(int32_t q, int32_t m) {
  const int32_t s = q < 0 ? -1 : 1;
  if (q == 0) return {{0, 1.0}};
  if (q == 1 || q == -1) return {{0, 0.75}, {s, 0.25}};
  if (m == 0) return {{0, 0.5}, {s, 0.5}};
  // Taps from the sample before the half position outward: s = +1 centres them on +0.5.
  std::vector<Tap> taps = m == 1 ? std::vector<Tap>{{-1, -0.0625}, {0, 0.5625}, {1, 0.5625}, {2, -0.0625}}
                                 : std::vector<Tap>{{-2, 0.03125}, {-1, -0.15625}, {0, 0.625},
                                                    {1, 0.625},    {2, -0.15625},  {3, 0.03125}};
  if (s < 0)
    for (Tap& t : taps) t.offset = -t.offset;
  return taps;
}

struct Position {
  int32_t dx, dy;  // quarter samples
};

constexpr Position kRing1[8] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
constexpr Position kRing2Half[8] = {{-2, -2}, {0, -2}, {2, -2}, {-2, 0}, {2, 0}, {-2, 2}, {0, 2}, {2, 2}};
constexpr Position kRing2Quarter[8] = {{-1, -2}, {1, -2}, {-2, -1}, {2, -1}, {-2, 1}, {2, 1}, {-1, 2}, {1, 2}};

// The reference region of the sub-pixel search: `origin` samples above and left of ref,
// `side` x `side` samples, quads named by ilgen_regname with width `width`.
struct FracRegion {
  int32_t origin, side, width;
  explicit FracRegion(int32_t m) : origin(m == 0 ? 1 : m + 1), side(m == 0 ? 6 : 2 * m + 6), width(m == 0 ? 3 : 2 * m + 3) {}
  std::string Sample(int32_t x, int32_t y) const {
    char out[16];
    return ilgen_regname(x + origin, y + origin, width, out);
  }
};

// One ring's eight SADs packed into output `out`. Rows filtered along x are formed once per
// horizontal displacement (all region rows), then each position filters them along y.
bool Ring(IlText& il, const Position (&ring)[8], int32_t m, const FracRegion& region, Bidi bidi, int32_t out) {
  std::vector<int32_t> dxs;
  for (const Position& p : ring)
    if (p.dx != 0 && std::find(dxs.begin(), dxs.end(), p.dx) == dxs.end()) dxs.push_back(p.dx);
  const int32_t rows = region.side;
  bool ok = il.Append(" ; ring of output %d \n", out);
  for (size_t k = 0; k < dxs.size() && ok; ++k) {
    const std::vector<Tap> taps = AxisTaps(dxs[k], m);
    for (int32_t y = -region.origin; y < rows - region.origin && ok; ++y)
      for (int32_t i = 0; i < 4 && ok; ++i) {
        const std::string dst = Name(kFilteredRows + static_cast<int32_t>(k) * rows + y + region.origin, i);
        for (size_t t = 0; t < taps.size() && ok; ++t) {
          const std::string src = region.Sample(i + taps[t].offset, y);
          ok = t == 0 ? il.Append(" mul %s, %s, %s \n", dst.c_str(), src.c_str(), Weight(taps[t].weight))
                      : il.Append(" mad %s, %s, %s, %s \n", dst.c_str(), src.c_str(), Weight(taps[t].weight), dst.c_str());
        }
      }
  }
  // Filtered sample (i, y) along x for displacement dx (the region itself for dx = 0).
  auto along_x = [&](int32_t dx, int32_t i, int32_t y) {
    if (dx == 0) return region.Sample(i, y);
    const int32_t k = static_cast<int32_t>(std::find(dxs.begin(), dxs.end(), dx) - dxs.begin());
    return Name(kFilteredRows + k * rows + y + region.origin, i);
  };
  const char* negate = bidi == Bidi::kNone ? "l2.y" : "l2.z";  // c - p, or (c - r2/2) - p/2
  for (int32_t slot = 0; slot < 8 && ok; ++slot) {
    const Position p = ring[slot];
    const std::vector<Tap> taps = AxisTaps(p.dy, m);
    for (int32_t j = 0; j < 4 && ok; ++j) {
      for (int32_t i = 0; i < 4 && ok; ++i) {
        std::string filtered;
        if (taps.size() == 1) {
          filtered = along_x(p.dx, i, j);
        } else {
          filtered = "r93.x";
          for (size_t t = 0; t < taps.size() && ok; ++t) {
            const std::string src = along_x(p.dx, i, j + taps[t].offset);
            ok = t == 0 ? il.Append(" mul r93.x, %s, %s \n", src.c_str(), Weight(taps[t].weight))
                        : il.Append(" mad r93.x, %s, %s, r93.x \n", src.c_str(), Weight(taps[t].weight));
          }
        }
        ok = ok && il.Append(" mad r92.%c, %s, %s, %s \n", kComponents[i], filtered.c_str(), negate, BlockSample(i, j).c_str());
      }
      ok = ok && Accumulate(il, slot, j == 0);
    }
    ok = ok && FinishSad(il, slot, false);
  }
  return ok && PackOutput(il, out, 0, 8, false);
}

}  // namespace

int32_t ilgen_sad4x4window(int32_t w, int32_t h, int32_t nocenter, int32_t oddeven, int16_t* order, int32_t capacity) {
  int32_t n = 0;
  for (int32_t y = 0, k = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x, ++k) {
      if (nocenter != 0 && x == w / 2 && y == h / 2) continue;
      if (oddeven != 0 && (k & 1) != (oddeven & 1)) continue;
      if (order != nullptr && n < capacity) order[n] = static_cast<int16_t>((y << 8) | (x & 0xFF));
      ++n;
    }
  return n;
}

int32_t ilgen_sad4x4full(char* text, int32_t size, int32_t w, int32_t h, int32_t normout, int32_t nocenter,
                         int32_t oddeven, int32_t* count, int16_t* order, int32_t bidi) {
  IlText il(text, size);
  if (count != nullptr) *count = 0;
  if (bidi < 0 || bidi > 2) return -1;
  int16_t kept[kMaxCandidates];
  const int32_t n = ilgen_sad4x4window(w, h, nocenter, oddeven, kept, kMaxCandidates);
  if (count != nullptr) *count = n;
  const bool fourSad = normout != 0;
  const int32_t perOutput = fourSad ? 4 : 8;
  const int32_t outputs = (n + perOutput - 1) / perOutput;
  if (outputs < 1 || outputs > 4) {
    il.Append("FATAL: ilgen_sad4x4full() can't support search range %dx%d 'cause number of limitation on number of "
              "output registers\n",
              w, h);
    return -1;
  }
  if (order != nullptr) {
    for (int32_t i = 0; i < 8 * outputs; ++i)
      order[i] = i < n ? kept[i] : kEmptySlot;
  }
  // The region's quads sit below the SAD accumulators.
  const int32_t perRow = (w + 4) >> 1, quadRows = (h + 4) >> 1;
  if (perRow * quadRows > kMaxRegionQuads) {
    il.Append("FATAL: ilgen_sad4x4full() can't support search range %dx%d 'cause its reference region needs more "
              "than %d registers\n",
              w, h, kMaxRegionQuads);
    return -1;
  }
  const Bidi kind = static_cast<Bidi>(bidi);
  bool ok = il.Append(" il_ps_2_0 \n ; this program generated by ilgen_sad4x4full( search-range:%dx%d, "
                      "is_special_case_normout:%d, is_compdist_nocenter:%d, do_compdist_oddeven:%d, do_compdist_bidi:%d ) \n"
                      " ; cb0[0] = (vector offset x, y, vector scale x, y) \n"
                      " ; cb0[1] = (4 / block width, 4 / block height, block width / 4, block height / 4) \n"
                      " ; resource(0) holds the vectors, resource(1) the current picture, resource(2) the reference \n",
                      w, h, normout, nocenter, oddeven, bidi);
  if (kind != Bidi::kNone)
    ok = ok && il.Append(" ; resource(3) is the second reference, resource(4) holds the vectors into it \n");
  for (int32_t o = 0; o < outputs && ok; ++o)
    ok = il.Append(" ; output(%d) holds the SADs of candidates %d .. %d \n", o, o * perOutput, o * perOutput + perOutput - 1);
  ok = ok && DeclareInputs(il, outputs, kind) && Prologue(il, true, kind);
  ok = ok && il.Append(" ; the reference region, %dx%d samples \n", w + 3, h + 3);
  for (int32_t dy = 0; dy < h + 3 && ok; dy += 2)
    for (int32_t dx = 0; dx < w + 3 && ok; dx += 2) {
      const int32_t literal = 10 + dx / 2 + (dy / 2) * perRow;
      char reg[16];
      ilgen_regname(dx, dy, w, reg);
      const int32_t r = kRegion + dx / 2 + (dy / 2) * perRow;
      ok = il.Append(" dcl_literal l%d, %d.0f, %d.0f, 0.0f, 0.0f \n add r6.xy, r4.xy, l%d.xy \n"
                     " sample_resource(2)_sampler(1) r%d, r6.xyxx \n mad r%d, r%d, l0.zzzz, l0.yyyy \n flr r%d, r%d \n",
                     literal, dx, dy, literal, r, r, r, r, r);
    }
  // Without a second reference the term is R - cur, with one R + (second - 2 cur).
  const char* sign = kind == Bidi::kNone ? "-" : "";
  for (int32_t c = 0; c < n && ok; ++c) {
    const int32_t cx = kept[c] & 0xFF, cy = kept[c] >> 8;
    ok = il.Append(" ; candidate %d at (%d, %d) \n", c, cx, cy);
    for (int32_t j = 0; j < 4 && ok; ++j) {
      for (int32_t i = 0; i < 4 && ok; ++i) {
        char ref[16];
        ilgen_regname(cx + i, cy + j, w, ref);
        ok = il.Append(" add r92.%c, %s, %s%s \n", kComponents[i], ref, sign, BlockSample(i, j).c_str());
      }
      ok = ok && Accumulate(il, c, j == 0);
    }
    ok = ok && FinishSad(il, c, kind != Bidi::kNone);
  }
  for (int32_t o = 0; o < outputs && ok; ++o) ok = PackOutput(il, o, o * perOutput, n, fourSad);
  ok = ok && il.Append(" ret_dyn \n end \n");
  return ok ? outputs : -1;
}

int32_t ilgen_sad4x4frac(char* text, int32_t size, int32_t flags, int32_t* count, int16_t* order, int32_t bidi) {
  IlText il(text, size);
  if (count != nullptr) *count = 0;
  if (bidi < 0 || bidi > 2) return -1;
  const int32_t m = flags >> 16;
  const bool ring1 = (flags & 0x1) != 0, ring2Quarter = (flags & 0x4) != 0, ring3 = (flags & 0x8) != 0;
  const bool ring2Half = (flags & 0x2) != 0 || (flags & 0xF) == 0;
  // The third ring has no SADs; the quarter-sample rings are bilinear only.
  if (m < 0 || m > 2 || ring3 || (m != 0 && (ring1 || ring2Quarter))) return -1;
  struct Wanted { bool on; const Position (*ring)[8]; const char* what; };
  const Wanted rings[3] = {{ring1, &kRing1, "the quarter samples around the vector"},
                           {ring2Half, &kRing2Half, "the half samples around the vector"},
                           {ring2Quarter, &kRing2Quarter, "the quarter samples beside the half samples"}};
  int32_t outputs = 0;
  for (const Wanted& r : rings) outputs += r.on ? 1 : 0;
  const Bidi kind = static_cast<Bidi>(bidi);
  static constexpr const char* kFilters[] = {"bilinear", "4-tap", "6-tap"};
  bool ok = il.Append(" il_ps_2_0 \n ; this program generated by ilgen_sad4x4frac( flags:0x%08X, do_compdist_bidi:%d ) \n"
                      " ; half samples filtered %s \n"
                      " ; cb0[1] = (4 / block width, 4 / block height, block width / 4, block height / 4) \n"
                      " ; resource(0) holds the whole-sample vectors, resource(1) the current picture, resource(2) the reference \n",
                      static_cast<uint32_t>(flags), bidi, kFilters[m]);
  if (kind != Bidi::kNone)
    ok = ok && il.Append(" ; resource(3) is the second reference, resource(4) holds the vectors into it \n");
  int32_t out = 0;
  for (const Wanted& r : rings)
    if (r.on && ok) ok = il.Append(" ; output(%d) holds the eight SADs of %s \n", out++, r.what);
  ok = ok && DeclareInputs(il, outputs, kind) && Prologue(il, false, kind);
  const FracRegion region(m);
  ok = ok && il.Append(" ; the reference region, %dx%d samples from ref - (%d, %d) \n", region.side, region.side,
                       region.origin, region.origin);
  const int32_t perRow = (region.width + 4) >> 1;
  for (int32_t dy = 0; dy < region.side && ok; dy += 2)
    for (int32_t dx = 0; dx < region.side && ok; dx += 2) {
      const int32_t literal = 10 + dx / 2 + (dy / 2) * perRow;
      const int32_t r = kRegion + dx / 2 + (dy / 2) * perRow;
      ok = il.Append(" dcl_literal l%d, %d.0f, %d.0f, 0.0f, 0.0f \n add r6.xy, r4.xy, l%d.xy \n"
                     " sample_resource(2)_sampler(1) r%d, r6.xyxx \n mad r%d, r%d, l0.zzzz, l0.yyyy \n flr r%d, r%d \n",
                     literal, dx - region.origin, dy - region.origin, literal, r, r, r, r, r);
    }
  int32_t n = 0;
  out = 0;
  for (const Wanted& r : rings) {
    if (!r.on || !ok) continue;
    ok = Ring(il, *r.ring, m, region, kind, out);
    for (int32_t s = 0; s < 8; ++s, ++n)
      if (order != nullptr) order[n] = static_cast<int16_t>(((*r.ring)[s].dy << 8) | ((*r.ring)[s].dx & 0xFF));
    ++out;
  }
  if (count != nullptr) *count = n;
  ok = ok && il.Append(" ret_dyn \n end \n");
  return ok ? outputs : -1;
}

}  // namespace orx::hbl::motion
