// The BGRA and packed 4:4:4 converters: worked values, edge cases, the SSE2 kernel against the
// plain reference, and two threads converting at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vscaler/convert/bgra_to_i420.h"
#include "vscaler/convert/yuv444_to_i420.h"

namespace orx::convert {
namespace {

struct KernelCase {
  const char* name;
  BgraToI420Kernel kernel;
};
const KernelCase kKernels[] = {{"plain", BgraToI420Plain}, {"sse2", BgraToI420Sse2}};

struct Bgr {
  uint8_t b, g, r;
};

std::vector<uint8_t> SolidFrame(int w, int h, Bgr c) {
  std::vector<uint8_t> f(static_cast<size_t>(4) * w * h);
  for (size_t p = 0; p < f.size(); p += 4) {
    f[p] = c.b;
    f[p + 1] = c.g;
    f[p + 2] = c.r;
    f[p + 3] = 0x5A;  // alpha is never read
  }
  return f;
}

void SetPixel(std::vector<uint8_t>& f, int w, int x, int y, Bgr c) {
  uint8_t* p = &f[(static_cast<size_t>(y) * w + x) * 4];
  p[0] = c.b;
  p[1] = c.g;
  p[2] = c.r;
}

size_t I420Bytes(int w, int h) { return static_cast<size_t>(w) * h + 2 * ((static_cast<size_t>(w) * h) / 4); }

// Runs one kernel through the packed layout, with guard bytes after the frame.
std::vector<uint8_t> ConvertPacked(BgraToI420Kernel kernel, const std::vector<uint8_t>& src, int w,
                                   int h, int bottomUp) {
  std::vector<uint8_t> dst(I420Bytes(w, h) + 16, 0xEE);
  PreprocBgraToI420With(kernel, src.data(), 4 * w, w, h, PackedI420Planes(dst.data(), w, h), bottomUp);
  for (size_t i = I420Bytes(w, h); i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xEE) << "guard byte " << i;
  dst.resize(I420Bytes(w, h));
  return dst;
}

class BgraKernel : public testing::TestWithParam<KernelCase> {};

TEST_P(BgraKernel, WorkedValuesAreBitExact) {
  struct Row {
    const char* colour;
    Bgr bgr;
    uint8_t y, cb, cr;
  };
  const Row rows[] = {
      {"white", {255, 255, 255}, 235, 128, 128},
      {"black", {0, 0, 0}, 16, 128, 128},
      {"red", {0, 0, 255}, 81, 90, 240},
      {"green", {0, 255, 0}, 144, 54, 34},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.colour);
    // 4x2 frame of one colour: eight equal Y bytes, two Cb and two Cr bytes.
    std::vector<uint8_t> out = ConvertPacked(GetParam().kernel, SolidFrame(4, 2, row.bgr), 4, 2, 1);
    const std::vector<uint8_t> expected = {row.y, row.y, row.y, row.y, row.y, row.y, row.y, row.y,
                                           row.cb, row.cb, row.cr, row.cr};
    EXPECT_EQ(out, expected);
  }
}

TEST_P(BgraKernel, ChromaFollowsEvenRowsOnly) {
  const int w = 8, h = 4;
  const Bgr red{0, 0, 255}, white{255, 255, 255};
  std::vector<uint8_t> f = SolidFrame(w, h, red);
  for (int y = 1; y < h; y += 2)
    for (int x = 0; x < w; ++x) SetPixel(f, w, x, y, white);
  std::vector<uint8_t> out = ConvertPacked(GetParam().kernel, f, w, h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(out[y * w + x], y % 2 ? 235 : 81) << x << "," << y;
  for (int i = 0; i < (w / 2) * (h / 2); ++i) {
    EXPECT_EQ(out[w * h + i], 90) << "Cb " << i;
    EXPECT_EQ(out[w * h + (w * h) / 4 + i], 240) << "Cr " << i;
  }
}

TEST_P(BgraKernel, AlternatingBlackAndWhiteColumnsGiveNeutralChroma) {
  const int w = 12, h = 2;
  std::vector<uint8_t> f = SolidFrame(w, h, {0, 0, 0});
  for (int y = 0; y < h; ++y)
    for (int x = 1; x < w; x += 2) SetPixel(f, w, x, y, {255, 255, 255});
  std::vector<uint8_t> out = ConvertPacked(GetParam().kernel, f, w, h, 1);
  for (int x = 0; x < w; ++x) EXPECT_EQ(out[x], x % 2 ? 235 : 16);
  for (int i = 0; i < w / 2; ++i) {
    EXPECT_EQ(out[w * h + i], 128);
    EXPECT_EQ(out[w * h + (w * h) / 4 + i], 128);
  }
}

TEST_P(BgraKernel, BottomUpTakesTheLastRowFirst) {
  const int w = 8, h = 4;
  std::vector<uint8_t> f = SolidFrame(w, h, {0, 0, 0});
  for (int x = 0; x < w; ++x) SetPixel(f, w, x, h - 1, {0, 0, 255});  // last row in memory: red
  for (int bottomUp : {0, 1}) {
    SCOPED_TRACE(bottomUp);
    std::vector<uint8_t> out = ConvertPacked(GetParam().kernel, f, w, h, bottomUp);
    const int redRow = bottomUp ? 0 : h - 1;
    for (int y = 0; y < h; ++y) EXPECT_EQ(out[y * w], y == redRow ? 81 : 16) << "row " << y;
    // Chroma row 0 comes from processed row 0: red with the flag, black without.
    EXPECT_EQ(out[w * h], bottomUp ? 90 : 128);
    EXPECT_EQ(out[w * h + (w * h) / 4], bottomUp ? 240 : 128);
    // Without the flag the red row is odd (3) and changes luma only.
    EXPECT_EQ(out[w * h + w / 2], 128);
  }
}

// Of an interlaced picture each chroma row comes from its own field: row k from processed row
// 2k - (k & 1) (0, 1, 4, 5, ...). Every row here has a colour of its own, so a chroma row taken
// from another row, or from the other field, shows; a field's rows past the last chroma row
// (6 and 7 lines) give luma only.
TEST_P(BgraKernel, FieldChromaTakesEachFieldsOwnRow) {
  const Bgr colours[] = {{0, 0, 255}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0},
                         {0, 255, 255}, {255, 0, 255}, {40, 90, 200}, {200, 40, 90}};
  for (int h : {2, 4, 6, 7, 8}) {
    SCOPED_TRACE(std::to_string(h) + " rows");
    const int w = 10;
    std::vector<uint8_t> f = SolidFrame(w, h, {0, 0, 0});
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) SetPixel(f, w, x, y, colours[y]);
    std::vector<uint8_t> out(I420Bytes(w, h) + 16, 0xEE);
    PreprocBgraToI420With(GetParam().kernel, f.data(), 4 * w, w, h, PackedI420Planes(out.data(), w, h), 0,
                          ChromaRows::kField);
    const std::vector<uint8_t> progressive = ConvertPacked(GetParam().kernel, f, w, h, 0);
    for (int k = 0; k < h / 2; ++k) {
      const int row = 2 * k - (k & 1);
      // The chroma of that row's colour alone, as a 2x2 frame of it gives it.
      const std::vector<uint8_t> alone = ConvertPacked(GetParam().kernel, SolidFrame(2, 2, colours[row]), 2, 2, 0);
      for (int j = 0; j < w / 2; ++j) {
        EXPECT_EQ(out[w * h + k * (w / 2) + j], alone[4]) << "Cb " << k << "," << j;
        EXPECT_EQ(out[w * h + (w * h) / 4 + k * (w / 2) + j], alone[5]) << "Cr " << k << "," << j;
      }
    }
    // Luma is the progressive conversion's; nothing past the planes is written.
    EXPECT_TRUE(std::equal(progressive.begin(), progressive.begin() + w * h, out.begin()));
    for (size_t i = I420Bytes(w, h); i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "guard byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, BgraKernel, testing::ValuesIn(kKernels),
                         [](const testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

// Fills with random bytes from a printed seed.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(BgraSse2, EqualsThePlainReferenceOnRandomFrames) {
  struct Size {
    int w, h;
  };
  // Odd widths end in a lone pixel after the vector groups and the pixel-pair tail (9, 15, 17).
  const Size sizes[] = {{1, 1},  {3, 5},  {4, 2},   {6, 2},    {8, 2},     {9, 3},
                        {12, 3}, {15, 4}, {17, 9},  {719, 479}, {720, 480}, {1366, 768}, {1920, 1080}};
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (const Size& s : sizes) {
    for (bool padded : {false, true}) {
      // Padded strides leave odd gaps (and an odd source offset) around every row.
      const int srcStride = 4 * s.w + (padded ? 20 : 0);
      const int yStride = s.w + (padded ? 7 : 0);
      const int cStride = s.w / 2 + (padded ? 5 : 0);
      const size_t offset = padded ? 3 : 0;
      std::vector<uint8_t> src = RandomBytes(offset + static_cast<size_t>(srcStride) * s.h, seed + s.w);
      for (int variant = 0; variant < 4; ++variant) {
        const int bottomUp = variant & 1;
        const ChromaRows chromaRows = variant & 2 ? ChromaRows::kField : ChromaRows::kFrame;
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + (padded ? " padded" : " packed") +
                     (bottomUp ? " bottom-up" : " top-down") + (variant & 2 ? " by fields" : ""));
        const size_t ySize = static_cast<size_t>(yStride) * s.h;
        const size_t cSize = static_cast<size_t>(cStride) * (s.h / 2);
        std::vector<uint8_t> out[2];
        for (int k = 0; k < 2; ++k) {
          out[k].assign(ySize + 2 * cSize + 32, 0xA5);
          I420Planes planes{out[k].data(), out[k].data() + ySize, out[k].data() + ySize + cSize,
                            yStride, cStride, cStride};
          PreprocBgraToI420With(kKernels[k].kernel, src.data() + offset, srcStride, s.w, s.h, planes, bottomUp,
                                chromaRows);
        }
        ASSERT_EQ(out[0], out[1]);
        for (size_t i = ySize + 2 * cSize; i < out[1].size(); ++i) ASSERT_EQ(out[1][i], 0xA5) << "guard " << i;
      }
    }
  }
}

// The ends of the byte range, where the fixed-point sums come closest to 16-bit overflow and to
// the clamps: solid black and white, stripes of single bytes, pixels and rows, a checkerboard of
// pixels and random 0/255 bytes; widths 1..17 cover no vector step, one, two and every tail,
// and the source starts 0..3 bytes past a 16-byte boundary.
TEST(BgraSse2, EqualsThePlainReferenceAtTheEndsOfTheByteRange) {
  struct Pattern {
    const char* name;
    uint8_t (*byte)(size_t index, int x, int y, std::mt19937& rng);
  };
  const Pattern patterns[] = {
      {"black", [](size_t, int, int, std::mt19937&) -> uint8_t { return 0; }},
      {"white", [](size_t, int, int, std::mt19937&) -> uint8_t { return 255; }},
      {"byte stripes", [](size_t i, int, int, std::mt19937&) -> uint8_t { return i % 2 ? 255 : 0; }},
      {"pixel stripes", [](size_t, int x, int, std::mt19937&) -> uint8_t { return x % 2 ? 255 : 0; }},
      {"row stripes", [](size_t, int, int y, std::mt19937&) -> uint8_t { return y % 2 ? 255 : 0; }},
      {"checkerboard", [](size_t, int x, int y, std::mt19937&) -> uint8_t { return (x + y) % 2 ? 255 : 0; }},
      {"random ends", [](size_t, int, int, std::mt19937& rng) -> uint8_t { return rng() & 1 ? 255 : 0; }},
  };
  std::mt19937 rng(17);
  for (const Pattern& pattern : patterns) {
    for (int w = 1; w <= 17; ++w) {
      for (int h = 1; h <= 3; ++h) {
        const int offset = (w + h) % 4;
        const int srcStride = 4 * w;
        std::vector<uint8_t> src(static_cast<size_t>(srcStride) * h + 32);
        uint8_t* first = src.data() + (16 - reinterpret_cast<uintptr_t>(src.data()) % 16) % 16 + offset;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 4; ++c) {
              const size_t i = static_cast<size_t>(y) * srcStride + 4 * x + c;
              first[i] = pattern.byte(i, x, y, rng);
            }
          }
        }
        for (int bottomUp : {0, 1}) {
          SCOPED_TRACE(std::string(pattern.name) + " " + std::to_string(w) + "x" + std::to_string(h) +
                       " offset " + std::to_string(offset) + (bottomUp ? " bottom-up" : ""));
          std::vector<uint8_t> out[2];
          for (int k = 0; k < 2; ++k) {
            out[k].assign(I420Bytes(w, h) + 16, 0xEE);
            PreprocBgraToI420With(kKernels[k].kernel, first, srcStride, w, h,
                                  PackedI420Planes(out[k].data(), w, h), bottomUp);
          }
          ASSERT_EQ(out[0], out[1]);
        }
      }
    }
  }
}

TEST(BgraEntries, PackedStridedAndEncoderFormsGiveTheSameBytes) {
  const int w = 1366, h = 8;
  std::vector<uint8_t> src = RandomBytes(static_cast<size_t>(4) * w * h, 7);
  std::vector<uint8_t> packed(I420Bytes(w, h)), strided(I420Bytes(w, h)), encoder(I420Bytes(w, h)),
      reference(I420Bytes(w, h));
  PreprocBgraToI420(packed.data(), src.data(), w, h, 1);
  PreprocBgraToI420(src.data(), 4 * w, w, h, PackedI420Planes(strided.data(), w, h), 1);
  ConvertBgraToI420(encoder.data(), src.data(), w, h, 1);
  PreprocBgraToI420With(BgraToI420Plain, src.data(), 4 * w, w, h, PackedI420Planes(reference.data(), w, h), 1);
  EXPECT_EQ(packed, reference);
  EXPECT_EQ(strided, reference);
  EXPECT_EQ(encoder, reference);
}

TEST(BgraEntries, EmptySizesWriteNothing) {
  std::vector<uint8_t> src(64, 1), dst(64, 0xEE);
  for (auto [w, h] : {std::pair{0, 2}, {4, 0}, {-4, 2}, {4, -2}}) {
    PreprocBgraToI420(dst.data(), src.data(), w, h, 1);
    EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xEE)) << w << "x" << h;
  }
}

// Two threads convert different frames at once: the converter keeps no state.
TEST(BgraThreads, TwoThreadsConvertDifferentFrames) {
  const int w = 720, h = 480;
  std::vector<uint8_t> frames[2] = {RandomBytes(static_cast<size_t>(4) * w * h, 1),
                                    RandomBytes(static_cast<size_t>(4) * w * h, 2)};
  std::vector<uint8_t> expected[2], got[2];
  for (int t = 0; t < 2; ++t) {
    expected[t].resize(I420Bytes(w, h));
    PreprocBgraToI420With(BgraToI420Plain, frames[t].data(), 4 * w, w, h,
                          PackedI420Planes(expected[t].data(), w, h), 1);
    got[t].resize(I420Bytes(w, h));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 4; ++round) PreprocBgraToI420(got[t].data(), frames[t].data(), w, h, 1);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(got[0], expected[0]);
  EXPECT_EQ(got[1], expected[1]);
}

// Packed 4:4:4: bytes Cr, Cb, Y, (unused) per pixel.
TEST(Yuv444Packed, AveragesEachTwoByTwoBlockAndCopiesLuma) {
  struct Case {
    const char* name;
    int w, h, bottomUp;
  };
  const Case cases[] = {{"2x2", 2, 2, 0}, {"4x4 bottom-up", 4, 4, 1}, {"6x5 odd last row", 6, 5, 0},
                        {"4x1 too short", 4, 1, 0}, {"4x0", 4, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> src = RandomBytes(static_cast<size_t>(4) * c.w * std::max(c.h, 1), 11);
    const size_t area = static_cast<size_t>(c.w) * c.h;
    std::vector<uint8_t> dst(area + 2 * (area / 4) + 8, 0xEE);
    ConvertYuv444PackedToI420(src.data(), c.h, dst.data(), c.w, c.bottomUp);
    auto pixel = [&](int x, int y) {  // y counts destination rows
      int memoryRow = c.bottomUp ? c.h - 1 - y : y;
      return &src[(static_cast<size_t>(memoryRow) * c.w + x) * 4];
    };
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        int expected = (y < (c.h / 2) * 2) ? pixel(x, y)[2] : 0xEE;  // an odd last row stays
        EXPECT_EQ(dst[y * c.w + x], expected) << x << "," << y;
      }
    for (int k = 0; k < c.h / 2; ++k)
      for (int j = 0; j < c.w / 2; ++j) {
        const uint8_t* q[4] = {pixel(2 * j, 2 * k), pixel(2 * j + 1, 2 * k), pixel(2 * j, 2 * k + 1),
                               pixel(2 * j + 1, 2 * k + 1)};
        EXPECT_EQ(dst[area + k * (c.w / 2) + j], (q[0][1] + q[1][1] + q[2][1] + q[3][1]) >> 2);
        EXPECT_EQ(dst[area + area / 4 + k * (c.w / 2) + j], (q[0][0] + q[1][0] + q[2][0] + q[3][0]) >> 2);
      }
    if (c.h < 2) {
      for (uint8_t b : dst) EXPECT_EQ(b, 0xEE);
    }
    for (size_t i = area + 2 * (area / 4); i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xEE);
  }
}

// An interlaced picture's packed 4:4:4 rows: chroma row k averages two lines of field k & 1 (rows
// 4(k / 2) + (k & 1) and two below; the first alone twice where the second lies past the
// picture) and two columns, with the caller's rounding; every luma sample is copied, an odd last
// row's and column's too. Heights 4n, 4n + 1, 4n + 2 and 4n + 3, either direction.
TEST(Yuv444Packed, FieldsAverageTheLinesOfTheirOwnField) {
  struct Case {
    const char* name;
    int w, h, bottomUp, rounding;
  };
  const Case cases[] = {{"4x8", 4, 8, 0, 0},          {"6x8 bottom-up", 6, 8, 1, 2}, {"5x9 odd", 5, 9, 0, 2},
                        {"8x6 4n+2", 8, 6, 1, 0},     {"7x7 4n+3", 7, 7, 0, 2},      {"4x2", 4, 2, 1, 2},
                        {"3x1 one row", 3, 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> src = RandomBytes(static_cast<size_t>(4) * c.w * c.h, 23 + c.h);
    const int chromaPitch = c.w / 2 + 3;
    const size_t ySize = static_cast<size_t>(c.w + 1) * c.h, cSize = static_cast<size_t>(chromaPitch) * (c.h / 2);
    std::vector<uint8_t> dst(ySize + 2 * cSize + 16, 0xEE);
    const I420Planes planes{dst.data(), dst.data() + ySize, dst.data() + ySize + cSize, c.w + 1, chromaPitch,
                            chromaPitch};
    const intptr_t pitch = 4 * c.w;
    const uint8_t* first = c.bottomUp ? src.data() + (c.h - 1) * pitch : src.data();
    ConvertYuv444PackedFieldsToI420(first, c.bottomUp ? -pitch : pitch, c.w, c.h, planes, c.rounding);
    auto pixel = [&](int x, int y) { return first + (c.bottomUp ? -pitch : pitch) * y + 4 * x; };
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) EXPECT_EQ(planes.y[y * planes.yStride + x], pixel(x, y)[2]) << x << "," << y;
    for (int k = 0; k < c.h / 2; ++k) {
      const int a = 4 * (k / 2) + (k & 1), b = a + 2 < c.h ? a + 2 : a;
      for (int j = 0; j < c.w / 2; ++j) {
        const uint8_t* q[4] = {pixel(2 * j, a), pixel(2 * j + 1, a), pixel(2 * j, b), pixel(2 * j + 1, b)};
        EXPECT_EQ(planes.cb[k * chromaPitch + j], (q[0][1] + q[1][1] + q[2][1] + q[3][1] + c.rounding) >> 2)
            << "Cb " << k << "," << j;
        EXPECT_EQ(planes.cr[k * chromaPitch + j], (q[0][0] + q[1][0] + q[2][0] + q[3][0] + c.rounding) >> 2)
            << "Cr " << k << "," << j;
      }
    }
    for (size_t i = ySize + 2 * cSize; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xEE) << "guard byte " << i;
  }
}

}  // namespace
}  // namespace orx::convert
