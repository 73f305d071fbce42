// The block-distance kernel type's SAD programs: candidate lists, fillers and refusals of the
// texts, and their SADs on the software runtime against plain SAD loops over random pictures
// (whole-sample windows, sub-pixel rings with each filter, one and two references).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/gcx-soft/soft_gpu.h"
#include "venc/gpu/hbl/motion/ilgen_sad4x4.h"

namespace orx::hbl::motion::sad_programs {
namespace {

using orx::test::gcxsoft::Plane;
using orx::test::gcxsoft::SoftGpu;

constexpr uint32_t kUnorm8 = 0, kUnorm16x4 = 5, kUint32x4 = 6, kSnorm16x2 = 9, kFloat32x4 = 13;
// Marks an order slot that has no candidate. Both bytes are 0x80, outside the offsets these tests
// use.
constexpr int16_t kEmpty = static_cast<int16_t>(0x8080);

// Packs a candidate as dy in the high byte and dx in the low one. The mask keeps the sign bits of
// a negative dx out of dy: Entry(-1, -2) is 0xFEFF.
int16_t Entry(int dx, int dy) { return static_cast<int16_t>((dy << 8) | (dx & 0xFF)); }

TEST(HblSadText, FullSearchCandidateListsAndRefusals) {
  // The result is the number of outputs, or -1 for a refusal. The count is the number of
  // candidates and is reported even for some refusals, such as 63 for 9x7.
  struct Row {
    const char* name;
    int w, h, normout, nocenter, oddeven, bidi;
    int result, count;
    std::vector<int16_t> order;  // empty: not checked
  };
  // An output holds eight SADs, or four in the normout form, and four outputs are the limit: 6x5
  // gives 30 candidates and rounds up to 4 outputs, while 5x4 with four each would need 5. An
  // oddeven of 3 keeps the odd running indexes, 7 of the 15 in 5x3, and 2 keeps the 8 even ones.
  // The region sizes agree with (w + 3) / 2 by (h + 3) / 2, rounded up: 37x1 gives 20 x 2 = 40.
  const Row rows[] = {
      {"9x7 needs eight outputs", 9, 7, 0, 0, 0, 0, -1, 63, {}},
      {"3x3 without its centre", 3, 3, 0, 1, 0, 0, 1, 8,
       {0x0000, 0x0001, 0x0002, 0x0100, 0x0102, 0x0200, 0x0201, 0x0202}},
      {"5x3 odd running indexes", 5, 3, 0, 0, 3, 0, 1, 7,
       {Entry(1, 0), Entry(3, 0), Entry(0, 1), Entry(2, 1), Entry(4, 1), Entry(1, 2), Entry(3, 2), kEmpty}},
      {"5x3 even running indexes", 5, 3, 0, 0, 2, 0, 1, 8, {}},
      {"1x1 four-SAD form", 1, 1, 1, 0, 0, 0, 1, 1, {0x0000, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty}},
      {"8x4", 8, 4, 0, 0, 0, 0, 4, 32, {}},
      {"6x5", 6, 5, 0, 0, 0, 0, 4, 30, {}},
      {"4x4 four-SAD form", 4, 4, 1, 0, 0, 0, 4, 16, {}},
      {"5x4 four-SAD form needs five outputs", 5, 4, 1, 0, 0, 0, -1, 20, {}},
      {"0x3", 0, 3, 0, 0, 0, 0, -1, 0, {}},
      // The reference region's quads stay below the SAD accumulators: at most 40.
      {"37x1 odd: 20 x 2 region quads", 37, 1, 0, 0, 2, 0, 3, 19, {}},
      {"38x1 odd: 21 x 2 region quads", 38, 1, 0, 0, 2, 0, -1, 19, {}},
      {"32x2 odd: 18 x 3 region quads", 32, 2, 0, 0, 2, 0, -1, 32, {}},
      {"bidi 1", 4, 4, 0, 0, 0, 1, 2, 16, {}},
      {"bidi 2", 4, 4, 1, 0, 0, 2, 4, 16, {}},
      {"bidi 3", 4, 4, 0, 0, 0, 3, -1, 0, {}},
      {"bidi -1", 4, 4, 0, 0, 0, -1, -1, 0, {}},
  };
  for (const Row& row : rows) {
    std::vector<char> text(65536);
    // The order list and the count start with values no case expects, so a result that was never
    // written shows up as a mismatch.
    std::vector<int16_t> order(32, 0x1234);
    int32_t count = -5;
    int32_t result = ilgen_sad4x4full(text.data(), 65536, row.w, row.h, row.normout, row.nocenter, row.oddeven, &count,
                                      order.data(), row.bidi);
    EXPECT_EQ(result, row.result) << row.name;
    EXPECT_EQ(count, row.count) << row.name;
    for (size_t i = 0; i < row.order.size(); ++i) EXPECT_EQ(order[i], row.order[i]) << row.name << " slot " << i;
    const std::string s(text.data());
    if (result > 0) {
      EXPECT_EQ(s.find(" il_ps_2_0 "), 0u) << row.name;
      EXPECT_NE(s.find(" ret_dyn \n end \n"), std::string::npos) << row.name;
      // Slots after the last candidate must hold the filler up to the end of the last output: for
      // 6x5 these are slots 30 and 31.
      for (int i = row.count; i < result * (row.normout != 0 ? 4 : 8); ++i) EXPECT_EQ(order[i], kEmpty) << row.name;
    }
  }
  std::vector<char> text(65536);
  int32_t count = 0;
  // The reason for a refusal is written into the text buffer itself, and a null order list is
  // accepted.
  ASSERT_EQ(ilgen_sad4x4full(text.data(), 65536, 9, 7, 0, 0, 0, &count, nullptr, 0), -1);
  EXPECT_NE(std::string(text.data())
                .find("FATAL: ilgen_sad4x4full() can't support search range 9x7 'cause number of limitation on number "
                      "of output registers\n"),
            std::string::npos);
}

TEST(HblSadText, SubPixelRingsAndRefusals) {
  struct Row { int flags, bidi, result; };
  // The low bits choose the rings and the upper half the half-sample filter. Filters 1 and 2 are
  // accepted here with 0x2 alone and refused once a quarter-sample ring is added; filter 3, flag
  // 0x8 and bidi 3 are refused as well. Flags of 0 still give one output.
  const Row rows[] = {{0x7, 0, 3},        {0x0, 0, 1},        {0x2, 0, 1},        {0x1, 0, 1}, {0x4, 1, 1},
                      {0x00010007, 0, -1}, {0x00020007, 0, -1}, {0x00010002, 0, 1}, {0x00020002, 2, 1},
                      {0x00010001, 0, -1}, {0x00030002, 0, -1}, {0xF, 0, -1},       {0x2, 3, -1}};
  for (const Row& row : rows) {
    std::vector<char> text(65536);
    std::vector<int16_t> order(32, 0x1234);
    int32_t count = -5;
    EXPECT_EQ(ilgen_sad4x4frac(text.data(), 65536, row.flags, &count, order.data(), row.bidi), row.result)
        << std::hex << row.flags << " bidi " << row.bidi;
    if (row.result > 0) {
      // Each ring fills an output's eight slots, so unlike the full search there are no fillers.
      EXPECT_EQ(count, 8 * row.result) << std::hex << row.flags;
    }
  }
  // Flags 0x7: the quarter-sample ring, the half-sample ring, then the quarter samples beside it.
  std::vector<char> text(65536);
  std::vector<int16_t> order(24);
  int32_t count = 0;
  ASSERT_EQ(ilgen_sad4x4frac(text.data(), 65536, 0x7, &count, order.data(), 0), 3);
  const std::vector<int16_t> expected = {
      Entry(-1, -1), Entry(0, -1), Entry(1, -1), Entry(-1, 0), Entry(1, 0), Entry(-1, 1), Entry(0, 1), Entry(1, 1),
      Entry(-2, -2), Entry(0, -2), Entry(2, -2), Entry(-2, 0), Entry(2, 0), Entry(-2, 2), Entry(0, 2), Entry(2, 2),
      Entry(-1, -2), Entry(1, -2), Entry(-2, -1), Entry(2, -1), Entry(-2, 1), Entry(2, 1), Entry(-1, 2), Entry(1, 2)};
  EXPECT_EQ(order, expected);
}

// A buffer too small answers -1 and holds a prefix of the whole text, never more than its size
// (the buffers are exactly that large, so ASan sees an overrun).
TEST(HblSadText, ShortBuffersAnswerMinusOneWithAPrefix) {
  // The lambdas capture nothing, so they convert to plain function pointers with a common
  // signature.
  struct Row { const char* name; int (*generate)(char*, int32_t); };
  const Row rows[] = {
      {"full 8x4", [](char* t, int32_t n) { return ilgen_sad4x4full(t, n, 8, 4, 0, 0, 0, nullptr, nullptr, 0); }},
      {"full 4x4 bidi 2", [](char* t, int32_t n) { return ilgen_sad4x4full(t, n, 4, 4, 1, 0, 0, nullptr, nullptr, 2); }},
      {"frac 0x7 bidi 2", [](char* t, int32_t n) { return ilgen_sad4x4frac(t, n, 0x7, nullptr, nullptr, 2); }},
      {"frac 6-tap", [](char* t, int32_t n) { return ilgen_sad4x4frac(t, n, 0x00020002, nullptr, nullptr, 1); }},
  };
  for (const Row& row : rows) {
    std::vector<char> full(65536);
    ASSERT_GT(row.generate(full.data(), 65536), 0) << row.name;
    const std::string whole(full.data());
    // The last size is the text's length without its terminating null, so it is one byte short.
    // The fixed sizes expect -1 too, which holds only while each text is at least 9000 characters
    // long.
    for (int32_t size : {1, 1024, 1500, 3000, 9000, static_cast<int32_t>(whole.size())}) {
      std::vector<char> text(static_cast<size_t>(size));
      EXPECT_EQ(row.generate(text.data(), size), -1) << row.name << " " << size;
      // strnlen keeps the read inside the buffer even if the terminator is absent; the assertion
      // below then fails, as the length equals the size.
      const std::string s(text.data(), strnlen(text.data(), text.size()));
      ASSERT_LT(s.size(), text.size()) << row.name;
      EXPECT_EQ(whole.compare(0, s.size(), s), 0) << row.name << " " << size;
    }
  }
}

// ---- executed on the software runtime ----

// A picture read as the fetches read it: coordinates clamped to the picture.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> s;
  // Clamping each coordinate repeats the border samples outwards, so At(-3, 0) is the first
  // sample. Vectors near the edge rely on this.
  int At(int x, int y) const { return s[static_cast<size_t>(std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1))]; }
};

Picture RandomPicture(int w, int h, std::mt19937& random) {
  Picture p{w, h, std::vector<uint8_t>(static_cast<size_t>(w * h))};
  for (uint8_t& v : p.s) v = static_cast<uint8_t>(random());
  return p;
}

struct Vector { int x, y; };

// One SAD program run over a whole picture; the vectors are one per blk x blk block.
struct SadRun {
  SoftGpu gpu;
  int pw, ph, blk;
  Picture cur, ref, ref2;
  std::vector<Vector> mv, mv2;
  // The first two values are the window's offset and the next two the vector scale; the
  // constructor fills the last four from the block size.
  float cb[8] = {0, 0, 1, 1, 0, 0, 0, 0};

  SadRun(int w, int h, int block, int vectorRange, std::mt19937& random) : pw(w), ph(h), blk(block) {
    cur = RandomPicture(w, h, random), ref = RandomPicture(w, h, random), ref2 = RandomPicture(w, h, random);
    // The pictures and vectors are drawn from the shared generator in a fixed order, so adding or
    // moving a draw changes the data of everything after it. The second vectors get four times the
    // range because bidi 2 reads them in quarter samples: a range of 6 gives -24 to 24, or 6 whole
    // samples either way.
    for (int i = 0; i < (w / block) * (h / block); ++i) {
      mv.push_back({static_cast<int>(random() % (2 * vectorRange + 1)) - vectorRange,
                    static_cast<int>(random() % (2 * vectorRange + 1)) - vectorRange});
      mv2.push_back({static_cast<int>(random() % (8 * vectorRange + 1)) - 4 * vectorRange,
                     static_cast<int>(random() % (8 * vectorRange + 1)) - 4 * vectorRange});
    }
    // Ratios between the 4x4 grid of the outputs and the grid of the vectors: 0.25 and 4 for
    // blocks of 16, 0.5 and 2 for blocks of 8.
    cb[4] = 4.0f / static_cast<float>(block), cb[5] = cb[4], cb[6] = static_cast<float>(block) / 4, cb[7] = cb[6];
  }
  // Takes the indexes of a 4x4 block and finds the larger block covering it. With 64-wide pictures
  // and blocks of 16, block (5, 9) starts at sample (20, 36), which is vector column 1, row 2, so
  // entry 2 * 4 + 1 = 9.
  const Vector& VectorOf(const std::vector<Vector>& v, int bx, int by) const { return v[static_cast<size_t>((by * 4 / blk) * (pw / blk) + bx * 4 / blk)]; }

  Plane Upload(const Picture& p) {
    Plane plane = gpu.NewPlane(static_cast<uint32_t>(p.w), static_cast<uint32_t>(p.h), kUnorm8);
    // Copied row by row through Element, so the plane's rows need not be packed as tightly as the
    // picture's.
    for (int y = 0; y < p.h; ++y) std::memcpy(plane.Element(0, static_cast<uint32_t>(y)), &p.s[static_cast<size_t>(y * p.w)], static_cast<size_t>(p.w));
    return plane;
  }
  Plane UploadVectors(const std::vector<Vector>& v) {
    Plane plane = gpu.NewPlane(static_cast<uint32_t>(pw / blk), static_cast<uint32_t>(ph / blk), kSnorm16x2);
    for (int y = 0; y < ph / blk; ++y)
      for (int x = 0; x < pw / blk; ++x) {
        int16_t* e = reinterpret_cast<int16_t*>(plane.Element(static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
        e[0] = static_cast<int16_t>(v[static_cast<size_t>(y * (pw / blk) + x)].x), e[1] = static_cast<int16_t>(v[static_cast<size_t>(y * (pw / blk) + x)].y);
      }
    return plane;
  }

  // Runs the program and answers SAD s of element (X, Y) as out[(Y * pw/4 + X) * perOutput * outputs + s].
  std::vector<int> Run(const std::string& text, int outputs, bool fourSad, int bidi) {
    uint32_t module = gpu.Load(text);
    EXPECT_NE(module, 0u);
    // The empty answer stops the callers at their ASSERT_FALSE, before they index into it.
    if (module == 0) return {};
    gpu.SetFetch4(true);
    Plane vectors = UploadVectors(mv), vectors2 = UploadVectors(mv2);
    Plane c = Upload(cur), r = Upload(ref), r2 = Upload(ref2);
    // Two elements of four floats hold exactly the eight values of cb.
    Plane constants = gpu.NewLinear(2, kFloat32x4);
    std::memcpy(constants.data, cb, sizeof cb);
    gpu.Bind(module, "i0", vectors), gpu.Bind(module, "i1", c), gpu.Bind(module, "i2", r), gpu.Bind(module, "cb0", constants);
    // The second reference and its vectors are bound only for programs with two references.
    if (bidi != 0) gpu.Bind(module, "i3", r2), gpu.Bind(module, "i4", vectors2);
    const uint32_t ew = static_cast<uint32_t>(pw / 4), eh = static_cast<uint32_t>(ph / 4);
    std::vector<Plane> outs;
    for (int o = 0; o < outputs; ++o) {
      // Each element of an output belongs to one 4x4 block. Both formats are read back as 16-bit
      // values: four in the normalised one, eight in the other, where each 32-bit component
      // carries two SADs.
      outs.push_back(gpu.NewPlane(ew, eh, fourSad ? kUnorm16x4 : kUint32x4));
      gpu.Bind(module, "o" + std::to_string(o), outs.back());
    }
    EXPECT_EQ(gpu.Run(module, 0, 0, ew, eh), 0);
    const int per = fourSad ? 4 : 8;
    std::vector<int> sads;
    for (uint32_t y = 0; y < eh; ++y)
      for (uint32_t x = 0; x < ew; ++x)
        for (int o = 0; o < outputs; ++o)
          for (int s = 0; s < per; ++s) sads.push_back(reinterpret_cast<const uint16_t*>(outs[static_cast<size_t>(o)].Element(x, y))[s]);
    return sads;
  }

  // The second reference's sample (i, j) of the block at (x, y): whole-sample vector (bidi 1)
  // or quarter-sample vector, bilinear (bidi 2).
  double Second(int bidi, int bx, int by, int i, int j) const {
    const Vector v = VectorOf(mv2, bx, by);
    if (bidi == 1) return ref2.At(4 * bx + v.x + i, 4 * by + v.y + j);
    // Block positions become quarter samples, 4 samples * 4 = 16 per block. Shift and mask
    // together also work below zero: -3 gives sample -1 and fraction 1/4, which is -0.75.
    const int qx = 16 * bx + v.x, qy = 16 * by + v.y;
    const int x0 = (qx >> 2) + i, y0 = (qy >> 2) + j;  // floor
    const double fx = (qx & 3) / 4.0, fy = (qy & 3) / 4.0;
    // Blends along x on the two neighbouring rows first and then between them, without rounding in
    // between.
    auto row = [&](int y) { return ref2.At(x0, y) * (1 - fx) + ref2.At(x0 + 1, y) * fx; };
    return row(y0) * (1 - fy) + row(y0 + 1) * fy;
  }
};

// Halves go up, so 2.5 becomes 3, where rounding to even would give 2.
int RoundHalfUp(double v) { return static_cast<int>(std::floor(v + 0.5)); }

TEST(HblSadRun, WholeSampleWindowsEqualPlainSads) {
  struct Row { int pw, ph, blk, w, h, normout, nocenter, oddeven, bidi; float scale, offsetX, offsetY; };
  // Most offsets are minus half the window, which centres it on the scaled vector: -4, -2 for 8x4.
  // The rows vary block size, vector scale, picture size and the one- and two-reference forms.
  const Row rows[] = {
      {64, 48, 16, 8, 4, 0, 0, 0, 0, 1, -4, -2},   {64, 48, 8, 3, 3, 0, 1, 0, 0, 1, -1, -1},
      {64, 48, 16, 5, 3, 0, 0, 3, 0, 2, -2, -1},   {64, 48, 16, 6, 5, 0, 0, 0, 1, 1, -3, -2},
      {64, 48, 16, 4, 4, 1, 0, 0, 0, 1, -2, -2},   {64, 48, 16, 4, 4, 1, 0, 0, 2, 1, -2, -2},
      {64, 48, 16, 5, 3, 1, 1, 0, 2, 1, -2, -1},   {64, 48, 16, 37, 1, 0, 0, 2, 0, 1, -18, 0},
      {64, 48, 16, 1, 1, 1, 0, 0, 0, 1, 0, 0},     {352, 288, 16, 8, 4, 0, 0, 0, 0, 1, -4, -2},
  };
  // A fixed seed gives the same pictures and vectors in each run, so a failing block can be
  // reproduced. The rows share the generator, so inserting one changes the data of those after it.
  std::mt19937 random(3);
  for (const Row& row : rows) {
    SadRun run(row.pw, row.ph, row.blk, 6, random);
    run.cb[0] = row.offsetX, run.cb[1] = row.offsetY, run.cb[2] = run.cb[3] = row.scale;
    std::vector<char> text(65536);
    std::vector<int16_t> order(32);
    int32_t count = 0;
    const int outputs = ilgen_sad4x4full(text.data(), 65536, row.w, row.h, row.normout, row.nocenter, row.oddeven,
                                         &count, order.data(), row.bidi);
    ASSERT_GT(outputs, 0) << row.w << "x" << row.h;
    const std::vector<int> sads = run.Run(text.data(), outputs, row.normout != 0, row.bidi);
    ASSERT_FALSE(sads.empty());
    const int per = row.normout != 0 ? 4 : 8;
    size_t at = 0;
    for (int by = 0; by < row.ph / 4; ++by)
      for (int bx = 0; bx < row.pw / 4; ++bx)
        for (int s = 0; s < outputs * per; ++s, ++at) {
          // Slots without a candidate must read 4095. That is above any real SAD, since sixteen
          // samples differ by at most 255 each, 4080 in all, so a filler can never win a search
          // for the minimum.
          int expected = 4095;
          if (s < count) {
            const Vector v = run.VectorOf(run.mv, bx, by);
            // Candidates count from the window's corner and are never negative here, so the low
            // byte is read unsigned. With a vector of 3, scale 2, offset -2 and candidate 1, the
            // reference starts 5 samples right of the block.
            const int rx = 4 * bx + static_cast<int>(v.x * row.scale + row.offsetX) + (order[s] & 0xFF);
            const int ry = 4 * by + static_cast<int>(v.y * row.scale + row.offsetY) + (order[s] >> 8);
            double d = 0;
            for (int j = 0; j < 4; ++j)
              for (int i = 0; i < 4; ++i) {
                const int c = run.cur.At(4 * bx + i, 4 * by + j), r = run.ref.At(rx + i, ry + j);
                // With two references the sum is compared with twice the current sample, which
                // avoids halving each sample; the whole SAD is halved and rounded once below. A
                // total of 5 gives 2.5 and so 3.
                d += row.bidi == 0 ? std::abs(r - c) : std::abs(r + run.Second(row.bidi, bx, by, i, j) - 2 * c);
              }
            expected = row.bidi == 0 ? static_cast<int>(d) : RoundHalfUp(d / 2);
          }
          ASSERT_EQ(sads[at], expected) << row.pw << "x" << row.ph << " window " << row.w << "x" << row.h << " bidi "
                                        << row.bidi << " block " << bx << "," << by << " slot " << s;
        }
  }
}

// The value of the reference at (x + qx/4, y + qy/4) with half samples by filter m, separable:
// along x on every row the y filter needs, then along y.
double Filtered(const Picture& p, int x, int y, int qx, int qy, int m) {
  // Lists the samples and weights for an offset of q quarters along one axis. Quarter positions
  // are blended 3/4 to 1/4 whatever the filter; only the half position, where q is 2 or -2,
  // depends on it.
  auto taps = [m](int q) -> std::vector<std::pair<int, double>> {
    if (q == 0) return {{0, 1.0}};
    const int s = q > 0 ? 1 : -1;
    if (std::abs(q) == 1) return {{0, 3 / 4.0}, {s, 1 / 4.0}};
    if (m == 0) return {{0, 1 / 2.0}, {s, 1 / 2.0}};
    // The half position lies between 0 and s; the taps stand symmetric around it.
    std::vector<double> w = m == 1 ? std::vector<double>{-1, 9, 9, -1} : std::vector<double>{1, -5, 20, 20, -5, 1};
    // The weights add up to these divisors, so a flat area keeps its value.
    const double sum = m == 1 ? 16 : 32;
    std::vector<std::pair<int, double>> out;
    const int n = static_cast<int>(w.size());
    // The middle two taps fall on samples 0 and s. Four taps with s = 1 use offsets -1, 0, 1 and
    // 2; with s = -1 they are mirrored to 1, 0, -1 and -2.
    for (int k = 0; k < n; ++k) out.push_back({s * (k - n / 2 + 1), w[static_cast<size_t>(k)] / sum});
    return out;
  };
  double v = 0;
  // Intermediate values are neither rounded nor clipped to the sample range. All weights have
  // power-of-two divisors, so the doubles stay exact.
  for (auto [oy, wy] : taps(qy)) {
    double h = 0;
    for (auto [ox, wx] : taps(qx)) h += wx * p.At(x + ox, y + oy);
    v += wy * h;
  }
  return v;
}

TEST(HblSadRun, SubPixelRingsEqualPlainSadsForEachFilter) {
  struct Row { int pw, ph, flags, bidi; };
  // Only flag combinations that the generator accepts can appear here, since the test asserts at
  // least one output.
  const Row rows[] = {{64, 48, 0x7, 0},        {64, 48, 0x2, 1},        {64, 48, 0x7, 2},
                      {64, 48, 0x00010002, 0}, {64, 48, 0x00020002, 0}, {64, 48, 0x00020002, 2},
                      {64, 48, 0x00010002, 1}, {352, 288, 0x7, 0}};
  std::mt19937 random(9);
  for (const Row& row : rows) {
    SadRun run(row.pw, row.ph, 16, 5, random);
    std::vector<char> text(65536);
    std::vector<int16_t> order(24);
    int32_t count = 0;
    const int outputs = ilgen_sad4x4frac(text.data(), 65536, row.flags, &count, order.data(), row.bidi);
    ASSERT_GT(outputs, 0) << std::hex << row.flags;
    const std::vector<int> sads = run.Run(text.data(), outputs, false, row.bidi);
    ASSERT_FALSE(sads.empty());
    // The upper half of the flags is the filter number given to Filtered: 0x00020002 selects 2,
    // the six-tap one.
    const int m = row.flags >> 16;
    size_t at = 0;
    for (int by = 0; by < row.ph / 4; ++by)
      for (int bx = 0; bx < row.pw / 4; ++bx)
        for (int s = 0; s < outputs * 8; ++s, ++at) {
          const Vector v = run.VectorOf(run.mv, bx, by);
          // Ring candidates are signed quarter samples around the vector, unlike the window
          // candidates counted from a corner. The low byte therefore needs its sign back: 0xFEFF
          // gives qx = -1 and qy = -2.
          const int qx = static_cast<int8_t>(order[s] & 0xFF), qy = order[s] >> 8;
          double d = 0;
          for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
              const double p = Filtered(run.ref, 4 * bx + v.x + i, 4 * by + v.y + j, qx, qy, m);
              const double c = run.cur.At(4 * bx + i, 4 * by + j);
              // With two references the current sample is compared with the mean of both
              // predictions, kept unrounded; the only rounding is that of the finished sum.
              d += row.bidi == 0 ? std::abs(c - p) : std::abs(c - (run.Second(row.bidi, bx, by, i, j) + p) / 2);
            }
          ASSERT_EQ(sads[at], RoundHalfUp(d)) << std::hex << row.flags << std::dec << " bidi " << row.bidi << " block "
                                              << bx << "," << by << " slot " << s;
        }
  }
}

}  // namespace
}  // namespace orx::hbl::motion::sad_programs
