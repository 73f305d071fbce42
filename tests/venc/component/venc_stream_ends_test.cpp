// The ends of the streams a graph's own encoder codes one after another. Behind the scaler every
// end arrives twice (the scaler's end marker, then its framework's): the first ends the stream and
// pauses the component, the second waits in its queue until the next stream plays it again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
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

uint32_t StateOf(ComponentInstance* c) {
  uint32_t state = 0;
  c->methods.QVAComp_GetState(c, &state);
  return state;
}

// Three streams: pictures, then one reopened by a start marker or a format record and ended with
// no picture, then pictures again after a bare CMD_PLAY. Each end comes twice. The second end of
// a stream is not a new end: taken after the play that reopens the next stream, it used to pause
// the encoder again ahead of that stream, whose end (or pictures) then never came. Every stream
// ends with one end marker and leaves the encoder paused; the pictures of both coded streams
// decode strictly.
TEST(VencStreamEnds, ASecondEndOfAnEndedStreamDoesNotStopTheNextStream) {
  VencLibrary library;
  ASSERT_TRUE(library.Loaded()) << library.Error();
  struct Reopening {
    const char* name;
    uint32_t markerFlags;  // 0: a format record
  } reopenings[] = {
      {"resume marker", QVA_BUFFLAG_RESUME | QVA_BUFFLAG_VIDEO},
      {"batch start marker", QVA_BUFFLAG_BATCHSTART | QVA_BUFFLAG_VIDEO},
      {"format record", 0},
  };
  const SourceVideo source = TreeSource(352, 288, 2 * kPerStream);
  const VideoMediaType input = PlanarFormat(QVA_MSUBTYPE_YUV420, 352, 288, 25000);
  const auto isPicture = [](const VencSink::Output& o) { return (o.flags & QVA_BUFFLAG_SYNCPOINT) != 0; };
  for (const Reopening& reopening : reopenings) {
    SCOPED_TRACE(reopening.name);
    VencRun run(library);
    ASSERT_EQ(run.Create(), QVA_SUCCESS);
    // Room for a whole stream and its ends: a push into a full queue waits without limit, and an
    // encoder that takes nothing more then shows as a missing end, not as a push that never returns.
    PinBufferConfig config{};
    config.pinIndex = 0;
    config.bufferCount = 16;
    ASSERT_EQ(run.instance->methods.QVAComp_SetParam(run.instance, QVA_PARAM_BUFFERS, &config, sizeof config),
              QVA_SUCCESS);
    VideoEncoderParams params = ExportParams(15, 3, 2000000);
    params.optionFlags = VEP_OPT_CLOSED_GOPS;  // the graph's own encoder
    params.engineFlags = 0;
    run.SetInput(input);
    run.SetOutput(Mpeg2Format(352, 288, 25000, 2000000));
    run.SetParams(params);
    ASSERT_EQ(run.Start(), QVA_SUCCESS);
    ComponentInstance* c = run.instance;
    const auto pushFrames = [&](int first) {
      for (int i = first; i < first + kPerStream; ++i) {
        run.PushFrame(source.Frame(i).data(), source.FrameBytes(), 40 * static_cast<uint64_t>(i));
      }
    };
    const auto endTwice = [&] {
      run.PushMarker(QVA_MARKER_EOS);
      run.PushMarker(QVA_MARKER_EOS);
    };

    pushFrames(0);
    endTwice();
    ASSERT_TRUE(run.sink.WaitForEnd(1, kEndWaitSeconds));
    EXPECT_EQ(StateOf(c), QVA_STATE_PAUSED);

    // The empty stream.
    ASSERT_EQ(c->methods.QVAComp_SendCommand(c, CMD_PLAY, 0, 0, 0, 0, 2000), QVA_SUCCESS);
    if (reopening.markerFlags != 0) {
      run.PushMarker(reopening.markerFlags);
    } else {
      run.PushFormat(input);
    }
    endTwice();
    ASSERT_TRUE(run.sink.WaitForEnd(2, kEndWaitSeconds)) << "the empty stream did not end";
    EXPECT_EQ(StateOf(c), QVA_STATE_PAUSED);

    ASSERT_EQ(c->methods.QVAComp_SendCommand(c, CMD_PLAY, 0, 0, 0, 0, 2000), QVA_SUCCESS);
    pushFrames(kPerStream);
    endTwice();
    ASSERT_TRUE(run.sink.WaitForEnd(3, kEndWaitSeconds)) << "the last stream did not end";
    EXPECT_EQ(StateOf(c), QVA_STATE_PAUSED);
    EXPECT_TRUE(run.sink.WaitFor(isPicture, 2 * kPerStream, std::chrono::seconds(kEndWaitSeconds)));
    run.EndAndRelease();

    EXPECT_TRUE(run.Errors().empty());
    EXPECT_EQ(run.frames.Released(), 2 * kPerStream);
    size_t endMarkers = 0;
    for (const VencSink::Output& o : run.sink.Outputs()) {
      endMarkers += (o.flags & QVA_BUFFLAG_EOS) != 0 && o.data.empty() ? 1 : 0;
    }
    EXPECT_EQ(endMarkers, 3u) << "one end marker a stream";
    const std::string path = WriteStreamFile(run.sink.Stream(), "venc_stream_ends", "ends.m2v");
    const orx::test::ProcessResult decode = orx::test::DecodeStrictly(path);
    EXPECT_EQ(decode.exitCode, 0) << decode.err;
    const auto probe = orx::test::ProbeStream(path, "v:0", true);
    EXPECT_EQ(probe.count("nb_read_frames") ? probe.at("nb_read_frames") : "", std::to_string(2 * kPerStream));
  }
}

}  // namespace
}  // namespace orx::venc::test
