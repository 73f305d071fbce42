// A stream that follows an ended one through the same instance, with formats set between the two
// by the control calls (not by a format record in the stream).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "media/media_params.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/process.h"
#include "tests/venc/component/source_video.h"
#include "tests/venc/component/venc_host.h"
#include "tests/venc/core/mpeg2_stream_reader.h"

namespace orx::venc::test {
namespace {

constexpr int kPerStream = 6;
constexpr int kEndWaitSeconds = 20;

// Waits for the end of the second stream. The first stream's end leaves two end-of-stream
// markers (its end of stream, then its end of input), so the second stream's comes third.
bool WaitForSecondStreamEnd(const VencSink& sink) { return sink.WaitForEnd(3, kEndWaitSeconds); }

// The coded size of every sequence header in an MPEG-2 video stream, in stream order.
std::vector<std::pair<int, int>> SequenceSizes(const std::vector<uint8_t>& stream) {
  std::vector<std::pair<int, int>> sizes;
  for (size_t i = 0; i + 7 <= stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0xB3) {
      const int width = (stream[i + 4] << 4) | (stream[i + 5] >> 4);
      const int height = ((stream[i + 5] & 0x0F) << 8) | stream[i + 6];
      if (sizes.empty() || sizes.back() != std::make_pair(width, height)) sizes.emplace_back(width, height);
    }
  }
  return sizes;
}

// The first stream is coded at 352x288 and ends (the component pauses); the formats of a smaller
// picture are set, the component plays again and the second stream's pictures come at that size.
// The second stream is coded at the size its formats give, as a first stream would be, and the
// whole decodes.
TEST(VencSecondStream, FormatsSetAfterAnEndGiveTheNextStreamsSize) {
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  struct Row {
    const char* name;
    bool setOutput;  // the output format is set again with the new size, else only the input
    bool outputAtFirst;  // the first stream had an output format
  } rows[] = {
      {"input and output formats", true, true},
      {"input format only, no output format at all", false, false},
  };
  const SourceVideo large = TreeSource(352, 288, kPerStream);
  const SourceVideo small = TreeSource(176, 144, kPerStream);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VencRun run(library);
    ASSERT_EQ(run.Create(), QVA_SUCCESS);
    VideoEncoderParams params = ExportParams(15, 3, 2000000);
    params.optionFlags = VEP_OPT_CLOSED_GOPS;  // the graph's own encoder: an end pauses it
    params.engineFlags = 0;
    run.SetInput(PlanarFormat(QVA_MSUBTYPE_YUV420, 352, 288, 25000));
    if (row.outputAtFirst) run.SetOutput(Mpeg2Format(352, 288, 25000, 2000000));
    run.SetParams(params);
    ASSERT_EQ(run.Start(), QVA_SUCCESS);
    ComponentInstance* c = run.instance;
    for (int i = 0; i < kPerStream; ++i) run.PushFrame(large.Frame(i).data(), large.FrameBytes(), 40 * uint64_t(i));
    run.PushMarker(QVA_MARKER_EOI);
    ASSERT_TRUE(run.sink.WaitForEnd(1, kEndWaitSeconds));

    EXPECT_EQ(run.SetInput(PlanarFormat(QVA_MSUBTYPE_YUV420, 176, 144, 25000)), QVA_SUCCESS);
    if (row.setOutput) {
      EXPECT_EQ(run.SetOutput(Mpeg2Format(176, 144, 25000, 2000000)), QVA_SUCCESS);
    }
    ASSERT_EQ(c->methods.QVAComp_SendCommand(c, CMD_PLAY, 0, 0, 0, 0, 2000), QVA_SUCCESS);
    for (int i = 0; i < kPerStream; ++i) {
      run.PushFrame(small.Frame(i).data(), small.FrameBytes(), 40 * uint64_t(kPerStream + i));
    }
    run.PushMarker(QVA_MARKER_EOI);
    ASSERT_TRUE(WaitForSecondStreamEnd(run.sink));
    run.EndAndRelease();
    EXPECT_TRUE(run.Errors().empty());

    const std::vector<uint8_t> stream = run.sink.Stream();
    const std::vector<std::pair<int, int>> expected = {{352, 288}, {176, 144}};
    EXPECT_EQ(SequenceSizes(stream), expected);
    const std::string path = WriteStreamFile(stream, "venc_second_stream", "second.m2v");
    const orx::test::ProcessResult decode = orx::test::DecodeStrictly(path);
    EXPECT_EQ(decode.exitCode, 0) << decode.err;
  }
}

// Two streams through one instance whose time stamps both start at 0, each frame with a component
// word of its own stream. Every picture of the second stream carries the word (and the handle) of
// its own input frame, not those of the first stream's frame with the same time stamp.
TEST(VencSecondStream, PicturesCarryTheWordsOfTheirOwnStream) {
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  constexpr uint32_t kWordGiven = QVA_BUFFLAG_COMPONENTWORD;
  constexpr uint32_t kFirstWords = 7000;
  constexpr uint32_t kSecondWords = 8000;
  const SourceVideo source = TreeSource(352, 288, kPerStream);
  VencRun run(library);
  ASSERT_EQ(run.Create(), QVA_SUCCESS);
  VideoEncoderParams params = ExportParams(15, 3, 2000000);
  params.optionFlags = VEP_OPT_CLOSED_GOPS;
  params.engineFlags = 0;
  run.SetInput(PlanarFormat(QVA_MSUBTYPE_YUV420, 352, 288, 25000));
  run.SetOutput(Mpeg2Format(352, 288, 25000, 2000000));
  run.SetParams(params);
  ASSERT_EQ(run.Start(), QVA_SUCCESS);
  ComponentInstance* c = run.instance;
  const auto pushStream = [&](uint32_t firstWord) {
    for (int i = 0; i < kPerStream; ++i) {
      run.PushFrame(source.Frame(i).data(), source.FrameBytes(), 40 * uint64_t(i), kWordGiven, firstWord + i);
    }
    run.PushMarker(QVA_MARKER_EOI);
  };
  pushStream(kFirstWords);
  ASSERT_TRUE(run.sink.WaitForEnd(1, kEndWaitSeconds));
  const size_t firstOutputs = run.sink.Outputs().size();
  ASSERT_EQ(c->methods.QVAComp_SendCommand(c, CMD_PLAY, 0, 0, 0, 0, 2000), QVA_SUCCESS);
  pushStream(kSecondWords);
  ASSERT_TRUE(WaitForSecondStreamEnd(run.sink));
  run.EndAndRelease();
  EXPECT_TRUE(run.Errors().empty());
  const std::vector<VencSink::Output> outputs = run.sink.Outputs();
  int pictures = 0;
  for (size_t k = firstOutputs; k < outputs.size(); ++k) {
    const VencSink::Output& o = outputs[k];
    if ((o.flags & QVA_BUFFLAG_SYNCPOINT) == 0 || (o.flags & QVA_BUFFLAG_TIMESTAMP) == 0) continue;
    SCOPED_TRACE(o.timestamp);
    ++pictures;
    EXPECT_EQ(o.componentWord, kSecondWords + o.timestamp / 40);
    ASSERT_EQ(run.handles.count(o.timestamp), 1u);
    EXPECT_EQ(o.bytesRead, run.handles.at(o.timestamp));
  }
  EXPECT_EQ(pictures, kPerStream);
}

// A stream coded with a codec whose sequence header goes with the output format, then the formats
// of a smaller picture set for the next stream: the output format's answer carries the header of
// the formats set (as a fresh instance gives it), not the header the ended stream left behind.
TEST(VencSecondStream, TheOutputFormatAnswersTheHeaderOfTheFormatsSet) {
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  const SourceVideo source = TreeSource(352, 288, kPerStream);
  for (const uint32_t subtype : {QVA_MSUBTYPE_H264, QVA_MSUBTYPE_VC1}) {
    SCOPED_TRACE(subtype);
    HostEncode first = CifEncode(1, 2000000);
    first.output.subtype = subtype;
    first.params.optionFlags = VEP_OPT_CLOSED_GOPS;
    first.params.engineFlags = 0;
    HostEncode next = first;
    next.input = PlanarFormat(QVA_MSUBTYPE_YUV420, 176, 144, 25000);
    next.output = Mpeg2Format(176, 144, 25000, 2000000);
    next.output.subtype = subtype;
    VencRun run(library);
    ASSERT_EQ(run.CreateAndStart(first), QVA_SUCCESS);
    for (int i = 0; i < kPerStream; ++i) run.PushFrame(source.Frame(i).data(), source.FrameBytes(), 40 * uint64_t(i));
    run.PushMarker(QVA_MARKER_EOI);
    ASSERT_TRUE(run.sink.WaitForEnd(1, kEndWaitSeconds));
    ASSERT_EQ(run.SetInput(next.input), QVA_SUCCESS);
    ASSERT_EQ(run.SetOutput(next.output), QVA_SUCCESS);
    ComponentInstance* c = run.instance;
    VideoMediaType got{};
    got.size = sizeof got;
    ASSERT_EQ(c->methods.QVAComp_GetFormat(c, 1, 0, &got), QVA_SUCCESS);
    const std::vector<uint8_t> header(got.codecPrivate, got.codecPrivate + got.codecPrivateLength);
    run.EndAndRelease();
    const std::vector<uint8_t> nextHeader = OutputCodecPrivate(library, next);
    ASSERT_NE(nextHeader, OutputCodecPrivate(library, first));
    EXPECT_EQ(header, nextHeader);
  }
}

}  // namespace
}  // namespace orx::venc::test
