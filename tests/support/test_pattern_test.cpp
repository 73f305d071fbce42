// The built-in pattern is rendered row by row (the background of a row two samples at a time,
// the shapes only where they may lie); it must equal the picture computed sample by sample from
// the scene, at every size and wherever the moving square and disc stand (partly outside the
// picture, at its edges, across the stripes).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/test_pattern.h"

namespace orx::support {
namespace {

TEST(TestPattern, RowWiseRenderingEqualsTheScenePerSample) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{1, 1},     {2, 2},     {3, 5},     {7, 3},     {17, 9},     {33, 31},
                        {175, 143}, {176, 144}, {352, 288}, {712, 580}, {720, 480},  {64, 2000},
                        {2000, 8},  {1920, 1080}};
  // Frame indices: the square enters, crosses and leaves (it slides 4 samples a frame and wraps
  // after width + side), the disc circles in 120 frames, the stripes flip every frame; also
  // negative and very large indices.
  std::vector<int64_t> frames = {0, 1, 2, 89, 90, 119, 120, 149, 150, 239, 240, 12345, -1, -37, int64_t{1} << 33};
  for (int64_t f = 3; f < 560; f += 13) frames.push_back(f);
  for (const Size& size : sizes) {
    const size_t bytes = TestPatternFrameBytes(size.width, size.height);
    std::vector<uint8_t> rowWise(bytes), perSample(bytes);
    for (int64_t frame : frames) {
      if (size.width * size.height > 176 * 144 && frame % 5 != 0) continue;  // larger sizes: a sample
      RenderTestPattern(size.width, size.height, frame, rowWise.data());
      RenderTestPatternPerSample(size.width, size.height, frame, perSample.data());
      ASSERT_EQ(rowWise, perSample) << size.width << "x" << size.height << " frame " << frame;
    }
  }
}

}  // namespace
}  // namespace orx::support
