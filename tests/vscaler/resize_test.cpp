// The plane resizer against its closed form, and the row copier of copy mode.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/vscaler/closed_form_resize.h"
#include "vscaler/plane_copy.h"
#include "vscaler/plane_resize.h"

namespace orx::vscaler {
namespace {

TEST(ResizePlaneNearest, MatchesTheClosedForm) {
  struct Case {
    int srcW, srcH, dstW, dstH;
  };
  const Case sizes[] = {{720, 480, 1920, 1080}, {1920, 1080, 720, 480}, {1, 1, 1, 1}, {1, 1, 5, 3},
                        {7, 5, 7, 5}, {1920, 4, 1, 4}, {13, 9, 4, 17}};
  std::mt19937 rng(5);
  for (const Case& c : sizes) {
    for (int e = 1; e <= 4; ++e) {
      for (bool flip : {false, true}) {
        SCOPED_TRACE(std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + " to " + std::to_string(c.dstW) + "x" +
                     std::to_string(c.dstH) + " element " + std::to_string(e) + (flip ? " flipped" : ""));
        const int srcPitchBytes = c.srcW * e + (e == 3 ? 3 : 2 * e);  // padded rows
        std::vector<uint8_t> src(static_cast<size_t>(srcPitchBytes) * c.srcH);
        for (auto& b : src) b = static_cast<uint8_t>(rng());
        const int dstPitchBytes = c.dstW * e + e;
        std::vector<uint8_t> dst(static_cast<size_t>(dstPitchBytes) * c.dstH, 0xEE);
        // Sizes 2 and 4 count the source pitch in elements, 1 and 3 in bytes.
        const int srcPitch = (e == 2 || e == 4) ? srcPitchBytes / e : srcPitchBytes;
        uint8_t* dstStart = dst.data();
        ResizePlaneNearest(e, src.data(), c.srcW, c.srcH, srcPitch, dstStart, c.dstW, c.dstH,
                           flip ? -dstPitchBytes : dstPitchBytes);
        std::vector<uint8_t> expected(dst.size(), 0xEE);
        test::ClosedFormResize(src.data(), e, c.srcW, c.srcH, srcPitchBytes, expected.data(), c.dstW, c.dstH,
                               dstPitchBytes, flip);
        EXPECT_EQ(dst, expected);
      }
    }
  }
}

TEST(ResizePlaneNearest, NegativeHeightsDoNotFlipAndEmptySourcesWriteNothing) {
  std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6};  // 3x2
  std::vector<uint8_t> dst(6, 0);
  ResizePlaneNearest(1, src.data(), 3, -2, 3, dst.data(), 3, -2, 3);
  EXPECT_EQ(dst, src);
  std::vector<uint8_t> untouched(6, 0xEE);
  ResizePlaneNearest(1, src.data(), 0, 2, 3, untouched.data(), 3, 2, 3);
  ResizePlaneNearest(1, src.data(), 3, 0, 3, untouched.data(), 3, 2, 3);
  EXPECT_EQ(untouched, std::vector<uint8_t>(6, 0xEE));
}

// The destination takes the source's top-left area; every other byte of its rows is mid-grey,
// right of the source as well as below it. Bytes of the pitch beyond the row are left alone.
TEST(CopyPlaneRows, CropsAndPadsWithGreyRightAndBelow) {
  const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8};  // 4x2, pitch 4
  constexpr uint8_t E = 0xEE, G = 128;
  const struct {
    const char* what;
    int dstRows, dstPitch, dstRowBytes;
    std::vector<uint8_t> expected;
  } rows[] = {
      {"taller", 3, 5, 4, {1, 2, 3, 4, E, 5, 6, 7, 8, E, G, G, G, G, E}},
      {"narrower", 2, 2, 2, {1, 2, 5, 6}},
      {"wider", 2, 7, 6, {1, 2, 3, 4, G, G, E, 5, 6, 7, 8, G, G, E}},
      {"wider and taller", 3, 6, 6, {1, 2, 3, 4, G, G, 5, 6, 7, 8, G, G, G, G, G, G, G, G}},
      {"narrower and shorter", 1, 3, 3, {1, 2, 3}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> dst(row.expected.size(), E);
    CopyPlaneRows(src.data(), 2, 4, dst.data(), row.dstRows, row.dstPitch, row.dstRowBytes, 4);
    EXPECT_EQ(dst, row.expected);
  }
}

}  // namespace
}  // namespace orx::vscaler
