// The host's recoding of a picture it scaled across 576 lines: the samples of the source's
// matrix become those of the new size's, every sample of odd-sized pictures included, and
// nothing outside the picture's planes is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <utility>
#include <vector>

#include "host/host_frame.h"

namespace orx::host {
namespace {

struct RecodeRow {
  const char* name;
  int sourceHeight, height;
  int y, cb, cr;             // the picture's flat colour
  int wantY, wantCb, wantCr;  // every sample after the recoding
};

// A flat picture of width x height with guard bytes after its planes.
std::vector<uint8_t> FlatPicture(int width, int height, int y, int cb, int cr, size_t guard) {
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  std::vector<uint8_t> picture(luma + 2 * chroma + guard, 0xEE);
  std::fill_n(picture.begin(), luma, y);
  std::fill_n(picture.begin() + static_cast<std::ptrdiff_t>(luma), chroma, cb);
  std::fill_n(picture.begin() + static_cast<std::ptrdiff_t>(luma + chroma), chroma, cr);
  return picture;
}

TEST(HostMatrixRecode, AScaledPictureTakesTheMatrixOfItsNewHeight) {
  const RecodeRow rows[] = {
      // 100% green: BT.709 173/42/26 and BT.601 145/54/34 (rounded), both ways.
      {.name = "BT.709 to BT.601", .sourceHeight = 1080, .height = 480, .y = 173, .cb = 42, .cr = 26,
       .wantY = 145, .wantCb = 54, .wantCr = 34},
      {.name = "BT.601 to BT.709", .sourceHeight = 576, .height = 720, .y = 145, .cb = 54, .cr = 34,
       .wantY = 173, .wantCb = 42, .wantCr = 26},
      {.name = "a grey keeps its code", .sourceHeight = 1080, .height = 576, .y = 0, .cb = 128, .cr = 128,
       .wantY = 0, .wantCb = 128, .wantCr = 128},
      {.name = "within BT.601", .sourceHeight = 480, .height = 576, .y = 173, .cb = 42, .cr = 26,
       .wantY = 173, .wantCb = 42, .wantCr = 26},
      {.name = "within BT.709", .sourceHeight = 1080, .height = 720, .y = 145, .cb = 54, .cr = 34,
       .wantY = 145, .wantCb = 54, .wantCr = 34},
  };
  constexpr size_t kGuard = 64;
  for (const RecodeRow& row : rows) {
    // Narrow pictures of the row's height and of one line fewer (odd), of even and odd widths.
    for (const auto& [width, height] : {std::pair{6, row.height}, std::pair{5, row.height - 1}, std::pair{1, row.height - 1}}) {
      SCOPED_TRACE(testing::Message() << row.name << ", " << width << "x" << height);
      std::vector<uint8_t> picture = FlatPicture(width, height, row.y, row.cb, row.cr, kGuard);
      RecodeResizedI420(picture.data(), width, height, row.sourceHeight);
      const size_t luma = static_cast<size_t>(width) * height;
      const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
      for (size_t i = 0; i < luma; ++i) EXPECT_NEAR(picture[i], row.wantY, 1) << "luma " << i;
      for (size_t i = 0; i < chroma; ++i) {
        EXPECT_NEAR(picture[luma + i], row.wantCb, 1) << "Cb " << i;
        EXPECT_NEAR(picture[luma + chroma + i], row.wantCr, 1) << "Cr " << i;
      }
      for (size_t i = luma + 2 * chroma; i < picture.size(); ++i) ASSERT_EQ(picture[i], 0xEE) << "guard " << i;
    }
  }
}

// An interlaced picture's two fields are two moments, each with its own colour: chroma row k
// carries field k & 1. Each line's luma is recoded with its own field's chroma; a line took the
// chroma row of its line pair, the other field's for half the lines (blue lines 10 code values
// high beside red ones, 5 on a field's average as a decoder showed it). Heights whose last
// lines have no chroma row of a pair below them (2 mod 4, odd) too.
TEST(HostMatrixRecode, EachFieldOfAnInterlacedPictureKeepsItsOwnColour) {
  struct Colour {
    int y, cb, cr;
  };
  // 100% red and blue: BT.709 and BT.601 codes (rounded).
  const Colour red709{63, 102, 240}, blue709{32, 240, 118}, red601{81, 90, 240}, blue601{41, 240, 110};
  for (const int height : {480, 478, 479}) {
    for (const int width : {6, 5}) {
      SCOPED_TRACE(testing::Message() << width << "x" << height);
      const int cw = (width + 1) / 2, ch = (height + 1) / 2;
      const size_t luma = static_cast<size_t>(width) * height, chroma = static_cast<size_t>(cw) * ch;
      std::vector<uint8_t> picture(luma + 2 * chroma);
      for (int r = 0; r < height; ++r) {
        std::fill_n(picture.begin() + static_cast<std::ptrdiff_t>(r) * width, width, (r & 1) ? blue709.y : red709.y);
      }
      for (int k = 0; k < ch; ++k) {
        const Colour& c = (k & 1) ? blue709 : red709;
        std::fill_n(picture.begin() + static_cast<std::ptrdiff_t>(luma + static_cast<size_t>(k) * cw), cw, c.cb);
        std::fill_n(picture.begin() + static_cast<std::ptrdiff_t>(luma + chroma + static_cast<size_t>(k) * cw), cw,
                    c.cr);
      }
      RecodeResizedI420(picture.data(), width, height, 1080, true);
      int wrong = 0;
      for (int r = 0; r < height; ++r) {
        const Colour& want = (r & 1) ? blue601 : red601;
        for (int x = 0; x < width; ++x) {
          const int got = picture[static_cast<size_t>(r) * width + x];
          if (std::abs(got - want.y) > 1 && wrong++ < 4) ADD_FAILURE() << "line " << r << ": luma " << got << " where " << want.y;
        }
      }
      for (int k = 0; k < ch; ++k) {
        const Colour& want = (k & 1) ? blue601 : red601;
        const size_t at = static_cast<size_t>(k) * cw;
        EXPECT_NEAR(picture[luma + at], want.cb, 1) << "Cb row " << k;
        EXPECT_NEAR(picture[luma + chroma + at], want.cr, 1) << "Cr row " << k;
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

}  // namespace
}  // namespace orx::host
