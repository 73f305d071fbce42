// The host's packed frames of an interlaced picture: each line takes the colour of its own field
// (chroma row k of an interlaced 4:2:0 picture carries field k & 1), not that of its line pair,
// half of whose lines belong to the other field's moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "host/host_frame.h"

namespace orx::host {
namespace {

struct Colour {
  int y, cb, cr;
};
// 100% red and blue, BT.601 studio codes.
constexpr Colour kRed{81, 90, 240}, kBlue{41, 240, 110};

// A picture whose top field is red and bottom field blue, with chroma laid out field by field.
std::vector<uint8_t> RedAndBlueFields(int width, int height) {
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  const size_t luma = static_cast<size_t>(width) * height, chroma = static_cast<size_t>(cw) * ch;
  std::vector<uint8_t> picture(luma + 2 * chroma);
  for (int r = 0; r < height; ++r) {
    std::fill_n(picture.begin() + static_cast<std::ptrdiff_t>(r) * width, width, (r & 1) ? kBlue.y : kRed.y);
  }
  for (int k = 0; k < ch; ++k) {
    const Colour& c = (k & 1) ? kBlue : kRed;
    std::fill_n(picture.begin() + static_cast<std::ptrdiff_t>(luma + static_cast<size_t>(k) * cw), cw, c.cb);
    std::fill_n(picture.begin() + static_cast<std::ptrdiff_t>(luma + chroma + static_cast<size_t>(k) * cw), cw, c.cr);
  }
  return picture;
}

// The chroma a packed frame gives image pixel (x, row): Cb, Cr (from BGRA, by the BT.601 matrix).
std::pair<int, int> PackedChroma(const host_sdk::HostFrame& frame, int x, int row) {
  const uint8_t* data = frame.pixels.data();
  const size_t bottomUp = static_cast<size_t>(frame.height - 1 - row) * frame.width * 4 + 4 * x;
  switch (frame.pixelFormat) {
    case host_sdk::kPixelFormatVuya: return {data[bottomUp + 1], data[bottomUp]};
    case host_sdk::kPixelFormatYuy2: {
      const uint8_t* pair = data + static_cast<size_t>(row) * frame.width * 2 + 4 * (x / 2);
      return {pair[1], pair[3]};
    }
    default: {
      const double b = data[bottomUp], g = data[bottomUp + 1], r = data[bottomUp + 2];
      const double y = 0.299 * r + 0.587 * g + 0.114 * b;
      return {static_cast<int>(128 + (b - y) * 0.564 * 224 / 255 + 0.5),
              static_cast<int>(128 + (r - y) * 0.713 * 224 / 255 + 0.5)};
    }
  }
}

TEST(HostPackedFields, EachLineOfAnInterlacedPictureTakesItsOwnFieldsColour) {
  for (const uint32_t format : {host_sdk::kPixelFormatVuya, host_sdk::kPixelFormatYuy2, host_sdk::kPixelFormatBgra}) {
    // Heights whose last lines have no chroma row of a pair below them (2 mod 4, odd) too.
    for (const int height : {480, 478, 479}) {
      const int width = 6;
      SCOPED_TRACE(testing::Message() << std::hex << format << std::dec << " " << width << "x" << height);
      const std::vector<uint8_t> picture = RedAndBlueFields(width, height);
      host_sdk::HostFrame frame;
      frame.pixelFormat = format;
      PackHostFrame(picture.data(), width, height, frame, true);
      int wrong = 0;
      for (int row = 0; row < height; ++row) {
        const Colour& want = (row & 1) ? kBlue : kRed;
        for (int x = 0; x < width; ++x) {
          const auto [cb, cr] = PackedChroma(frame, x, row);
          if ((std::abs(cb - want.cb) > 3 || std::abs(cr - want.cr) > 3) && wrong++ < 4) {
            ADD_FAILURE() << "line " << row << " x " << x << ": Cb " << cb << " Cr " << cr << " where " << want.cb
                          << " " << want.cr;
          }
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

}  // namespace
}  // namespace orx::host
