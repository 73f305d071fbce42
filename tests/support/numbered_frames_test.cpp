// The frame number a numbered picture shows is read back at its own size, after lossy coding
// and after scaling to another size, and a picture without the code reads as none.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/ffmpeg.h"
#include "tests/support/numbered_frames.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::test {
namespace {

TEST(NumberedFrames, EveryNumberReadsBackAtEverySize) {
  struct Size {
    int width, height;
  };
  for (const Size size : {Size{176, 144}, Size{352, 288}, Size{720, 480}, Size{1920, 1080}}) {
    for (const int number : {0, 1, 2, 5, 170, 1365, 2730, kLargestFrameNumber}) {
      const std::vector<uint8_t> picture = NumberedPicture(size.width, size.height, number);
      EXPECT_EQ(ReadFrameNumber(picture.data(), size.width, size.height), number)
          << size.width << "x" << size.height;
    }
  }
  std::vector<uint8_t> flat = NumberedPicture(352, 288, 0);
  std::fill(flat.begin(), flat.end(), 128);
  EXPECT_EQ(ReadFrameNumber(flat.data(), 352, 288), -1);
}

// Coded coarsely (quantiser 25) and scaled to a smaller and a larger size.
TEST(NumberedFrames, NumbersSurviveCodingAndScaling) {
  const std::string dir = MakeTempDir("numbered_frames");
  const std::string source = dir + "/numbered.y4m";
  ASSERT_TRUE(WriteY4mFile(source, NumberedVideo(352, 288, 12, 40), 25, 1));
  std::vector<int> expected;
  for (int i = 40; i < 52; ++i) expected.push_back(i);
  for (const char* scale : {"176:144", "1280:720"}) {
    const std::string coded = dir + "/coded.mpg";
    const ProcessResult r = RunProcess({"ffmpeg", "-v", "error", "-y", "-i", source, "-vf", std::string("scale=") + scale,
                                        "-c:v", "mpeg2video", "-q:v", "25", coded});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    RawVideo decoded;
    std::string log;
    ASSERT_TRUE(DecodeVideo(coded, decoded, {}, &log)) << log;
    EXPECT_EQ(ReadFrameNumbers(decoded), expected) << scale;
  }
}

}  // namespace
}  // namespace orx::test
