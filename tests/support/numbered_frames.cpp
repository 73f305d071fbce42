#include "tests/support/numbered_frames.h"

#include <algorithm>
#include <cstdlib>

namespace orx::test {
namespace {

constexpr int kBits = 12;
// The code fills the top two eighths of the picture: the bits, then their complements.
constexpr int kRowFraction = 8;
constexpr uint8_t kBlack = 16;
constexpr uint8_t kWhite = 235;
// A block and its complement whose middles differ by less than this are not read.
constexpr int kLeastContrast = 60;

int BlockLeft(int bit, int width) { return bit * width / kBits; }

// The mean luma of the middle half (each way) of a rectangle.
int MiddleMean(const uint8_t* luma, int width, int x0, int x1, int y0, int y1) {
  const int mx0 = x0 + (x1 - x0) / 4, mx1 = x1 - (x1 - x0) / 4;
  const int my0 = y0 + (y1 - y0) / 4, my1 = y1 - (y1 - y0) / 4;
  long sum = 0, count = 0;
  for (int y = my0; y < my1; ++y) {
    for (int x = mx0; x < mx1; ++x) {
      sum += luma[static_cast<size_t>(y) * width + x];
      ++count;
    }
  }
  return count > 0 ? static_cast<int>(sum / count) : 0;
}

}  // namespace

std::vector<uint8_t> NumberedPicture(int width, int height, int number) {
  const size_t lumaBytes = static_cast<size_t>(width) * height;
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  std::vector<uint8_t> picture(lumaBytes + 2 * static_cast<size_t>(cw) * ch);
  uint8_t* luma = picture.data();
  // Moving content: diagonal stripes sliding 3 pixels a frame and a bright square crossing the
  // lower half 5 pixels a frame.
  const int squareX = width > 40 ? number * 5 % (width - 40) : 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool square = y >= height / 2 && y < height / 2 + 32 && x >= squareX && x < squareX + 32;
      luma[static_cast<size_t>(y) * width + x] =
          square ? 220 : static_cast<uint8_t>((x + y + 3 * number) / 8 % 2 * 100 + 60);
    }
  }
  const int rowHeight = height / kRowFraction;
  for (int bit = 0; bit < kBits; ++bit) {
    const bool set = (number >> bit & 1) != 0;
    for (int y = 0; y < 2 * rowHeight; ++y) {
      const bool complement = y >= rowHeight;
      const uint8_t value = set != complement ? kWhite : kBlack;
      for (int x = BlockLeft(bit, width); x < BlockLeft(bit + 1, width); ++x) {
        luma[static_cast<size_t>(y) * width + x] = value;
      }
    }
  }
  // A chroma tint that changes with the number, so the colour planes move too.
  const uint8_t cb = static_cast<uint8_t>(96 + number * 7 % 64), cr = static_cast<uint8_t>(160 - number * 5 % 64);
  std::fill(picture.begin() + static_cast<std::ptrdiff_t>(lumaBytes),
            picture.begin() + static_cast<std::ptrdiff_t>(lumaBytes + static_cast<size_t>(cw) * ch), cb);
  std::fill(picture.begin() + static_cast<std::ptrdiff_t>(lumaBytes + static_cast<size_t>(cw) * ch),
            picture.end(), cr);
  return picture;
}

RawVideo NumberedVideo(int width, int height, int count, int first) {
  RawVideo video;
  video.width = width;
  video.height = height;
  for (int i = 0; i < count; ++i) video.frames.push_back(NumberedPicture(width, height, first + i));
  return video;
}

int ReadFrameNumber(const uint8_t* picture, int width, int height) {
  const int rowHeight = height / kRowFraction;
  int number = 0;
  for (int bit = 0; bit < kBits; ++bit) {
    const int x0 = BlockLeft(bit, width), x1 = BlockLeft(bit + 1, width);
    const int block = MiddleMean(picture, width, x0, x1, 0, rowHeight);
    const int complement = MiddleMean(picture, width, x0, x1, rowHeight, 2 * rowHeight);
    if (std::abs(block - complement) < kLeastContrast) return -1;
    if (block > complement) number |= 1 << bit;
  }
  return number;
}

std::vector<int> ReadFrameNumbers(const RawVideo& video) {
  std::vector<int> numbers;
  numbers.reserve(video.frames.size());
  for (const auto& frame : video.frames) numbers.push_back(ReadFrameNumber(frame.data(), video.width, video.height));
  return numbers;
}

}  // namespace orx::test
