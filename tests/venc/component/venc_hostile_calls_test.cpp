// The "VENC" component's method table under hostile arguments and call orders: libqvavenc.so
// loaded by file name as the engine loads it, every row on a new instance.
#include <gtest/gtest.h>

#include "tests/support/call_sequence_replay.h"
#include "tests/support/component_call_table.h"
#include "tests/venc/component/venc_host.h"

#include <algorithm>
#include <cstdio>

namespace orx::test {
namespace {

// The call fuzz target's recorded sequences (call_sequence_replay.h) run without a fault.
TEST(VencHostileCalls, RecordedCallSequencesRunClean) {
  ReplayCallSequences(SequenceTarget::kVideoEncoder, "venc_calls");
}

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

// An output peer (or an output pin sized by the host) whose records are too small for one
// block of the writer (4096 bytes): the stream's bytes are lost and reported (29), and no
// record is written past its capacity. (The writer wrote whole blocks into whatever record it got: into a 16-byte
// record it wrote 4 bytes past the end at once, and every delivery claimed more bytes than its
// record held.)
TEST(VencHostileCalls, OutputRecordsTooSmallForABlockAreReportedNotOverrun) {
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  for (uint32_t capacity : {16u, 1024u, 4095u}) {
    SCOPED_TRACE(capacity);
    VencRun run(library);
    ASSERT_EQ(run.Create(), QVA_SUCCESS);
    orx::test::OutputSink small(capacity);
    ASSERT_EQ(small.Connect(run.instance), QVA_SUCCESS);
    const HostEncode setup = CifEncode(1, 2000000);
    run.SetInput(setup.input);
    run.SetOutput(setup.output);
    run.SetParams(setup.params);
    ASSERT_EQ(run.Start(), QVA_SUCCESS);
    const std::vector<uint8_t> frame(352 * 288 * 3 / 2, 100);
    EXPECT_EQ(run.PushFrame(frame.data(), frame.size(), 0), QVA_SUCCESS);
    // The frame's first block already fails the encoder, which then stops and ends its stream
    // by itself: an end marker that comes after that finds it stopping (24).
    const QVAStatus end = run.PushMarker(QVA_MARKER_EOI);
    EXPECT_TRUE(end == QVA_SUCCESS || end == QVA_ERR_WRONGSTATE) << end;
    ASSERT_TRUE(small.WaitFor([](const orx::test::OutputSink::Delivery& d) {
      return (d.flags & QVA_BUFFLAG_EOS) != 0 && d.data.empty();
    }));
    run.EndAndRelease();
    // The format record goes out in a record of the encoder's own; every other delivery is in one of the sink's.
    for (const orx::test::OutputSink::Delivery& d : small.Deliveries()) {
      if ((d.flags & QVA_BUFFLAG_FORMAT) != 0) continue;
      EXPECT_LE(d.data.size(), capacity);
    }
    const std::vector<QVAStatus> errors = run.Errors();
    EXPECT_NE(std::find(errors.begin(), errors.end(), QVA_ERR_TOOSMALL), errors.end());
  }
}

}  // namespace
}  // namespace orx::venc::test
