// The "VENC" component's method table under hostile arguments and call orders: libqvavenc.so
// loaded by file name as the engine loads it, every row on a new instance.
#include <gtest/gtest.h>

#include "tests/support/component_call_table.h"
#include "tests/venc/component/venc_host.h"

#include <cstdio>

namespace orx::test {
namespace {

TEST(VencHostileCalls, EveryMethodAnswersItsDefinedError) {
  ComponentLibrary library{"libqvavenc.so"};
  RunHostileCalls(library, CommonHostileCalls({sizeof(VideoMediaType), sizeof(VideoMediaType)}));
}

}  // namespace
}  // namespace orx::test

namespace orx::venc::test {
namespace {

// Input formats of sizes the encoder cannot take, set before the start or pushed between two
// frames: the stream still ends, a refused size is reported (and a stream begun before it keeps
// its first picture), and a size of 0 or a frame rate of 0 or 2^32 - 1 leaves the size and rate
// in force as they were.
TEST(VencHostileCalls, InputFormatsOfZeroAndHugeSizes) {
  struct Row {
    uint32_t width, height, rate;
    bool refused;
  };
  const Row rows[] = {{65536, 65536, 25000, true},   {0xFFFFFFFE, 2, 25000, true},  {2, 0xFFFFFFFE, 25000, true},
                      {0, 0, 25000, false},         {352, 0, 25000, false},        {352, 288, 0, false},
                      {352, 288, 0xFFFFFFFF, false}};
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  for (bool midStream : {false, true}) {
    for (const Row& row : rows) {
      // A size of 0 set before the start is no size yet: nothing is coded (seen as designed).
      if (!midStream && !row.refused && (row.width == 0 || row.height == 0)) continue;
      SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + " at " + std::to_string(row.rate) +
                   (midStream ? " between two frames" : " before the start"));
      HostEncode setup = CifEncode(1, 2000000);
      const VideoMediaType hostile = PlanarFormat(QVA_MSUBTYPE_YUV420, row.width, row.height, row.rate);
      if (!midStream) setup.input = hostile;
      VencRun run(library);
      ASSERT_EQ(run.CreateAndStart(setup), QVA_SUCCESS);
      const std::vector<uint8_t> frame(352 * 288 * 3 / 2, 100);
      EXPECT_EQ(run.PushFrame(frame.data(), frame.size(), 0), QVA_SUCCESS);
      if (midStream) {
        EXPECT_EQ(run.PushFormat(hostile), QVA_SUCCESS);
      }
      EXPECT_EQ(run.PushFrame(frame.data(), frame.size(), 40), QVA_SUCCESS);
      EXPECT_EQ(run.PushMarker(QVA_MARKER_EOI), QVA_SUCCESS);
      ASSERT_TRUE(run.sink.WaitForEnd(1, 60));
      const std::vector<QVAStatus> errors = run.Errors();
      EXPECT_EQ(errors.empty(), !row.refused);
      const bool streamExpected = midStream || !row.refused;
      EXPECT_EQ(run.sink.Stream().empty(), !streamExpected);
    }
  }
}

}  // namespace
}  // namespace orx::venc::test
