// Our encoder's MPEG-4 Part 2 (B pictures, times in ticks of 1/25000 or 1/30000 s, 1000 or 1001
// a frame) in each container that carries it, read back by ffprobe: every picture decodes, and
// the pictures come out in display order one frame apart from the first. A reader that took the
// stream's ticks for frames, or a container timed in decode order, would show them seconds apart
// or out of order.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "media/media_codes.h"
#include "tests/mux/mux_component_driver.h"
#include "tests/mux/own_encoder_fixtures.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::mux::test {
namespace {

constexpr int kFrames = 30;
constexpr double kUntimed = -1;

// The decoded pictures' presentation times in seconds, in the order the decoder gives them.
std::vector<double> DecodedTimes(const std::string& path) {
  const auto result = orx::test::RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                             "frame=best_effort_timestamp_time", "-of", "csv=p=0", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::vector<double> times;
  std::istringstream in(result.out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) times.push_back(line == "N/A" ? kUntimed : std::stod(line));
  return times;
}

struct ContainerCase {
  const char* name;
  uint32_t outputType;
  const char* extension;
  uint32_t framesPer1000s;
};

class OwnMpeg4Containers : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(OwnMpeg4Containers, PicturesComeOutAtTheirTimes) {
  const ContainerCase& c = GetParam();
  const EsFixture video = OurMpeg4Video(176, 144, c.framesPer1000s, kFrames, 400000);
  ASSERT_FALSE(video.format.empty());
  ASSERT_FALSE(video.samples.empty());
  ComponentRun run;
  run.outputType = c.outputType;
  run.video.format = video.format;
  run.video.samples = &video.samples;
  MuxSink sink;
  const std::string path = orx::test::MakeTempDir("own-mpeg4") + "/out." + c.extension;
  RunComponentToFile(run, sink, path);
  if (HasFatalFailure()) return;
  const orx::test::ProcessResult decode = orx::test::DecodeStrictly(path);
  EXPECT_EQ(decode.exitCode, 0) << decode.err;
  const std::vector<double> times = DecodedTimes(path);
  ASSERT_EQ(times.size(), static_cast<size_t>(kFrames));
  ASSERT_NE(times[0], kUntimed);
  const double frameSeconds = 1000.0 / c.framesPer1000s;
  for (size_t i = 1; i < times.size(); ++i) {
    // ffmpeg leaves the anchor it flushes at the end of a file in decode order untimed.
    if (times[i] == kUntimed && i + 1 == times.size()) continue;
    EXPECT_NEAR(times[i] - times[0], frameSeconds * static_cast<double>(i), 0.002) << "picture " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OwnMpeg4Containers,
                         ::testing::Values(ContainerCase{"Avi", QVA_MTYPE_AVI, "avi", 25000},
                                           ContainerCase{"Asf", QVA_MTYPE_ASF, "asf", 25000},
                                           ContainerCase{"Mp4", QVA_MTYPE_MP4, "mp4", 25000},
                                           ContainerCase{"AviAt29_97", QVA_MTYPE_AVI, "avi", 29970},
                                           ContainerCase{"AsfAt29_97", QVA_MTYPE_ASF, "asf", 29970},
                                           ContainerCase{"Mp4At29_97", QVA_MTYPE_MP4, "mp4", 29970}),
                         [](const ::testing::TestParamInfo<ContainerCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orx::mux::test
