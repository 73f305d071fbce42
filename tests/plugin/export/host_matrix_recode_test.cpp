// The host's recoding of a picture it scaled across 576 lines: the samples of the source's
// matrix become those of the new size's, every sample of odd-sized pictures included, and
// nothing outside the picture's planes is written.
#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace orx::host
