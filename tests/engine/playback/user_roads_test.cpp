// The roads an application takes through a played file, each to the end of the stream, with what
// the renderers showed counted.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "tests/engine/playback/playback_fixture.h"
#include "tests/support/waiting.h"

namespace playback_test {
namespace {

bool IsIdleOnRoad(const AppEvent& e) { return e.flags == ENGINEEVENT_FLAG_STATE && e.newState == QVA_STATE_IDLE; }

size_t CommandsStartedSinceIdle() {
  const std::vector<AppEvent> events = Events();
  const auto idle = std::find_if(events.begin(), events.end(), IsIdleOnRoad);
  return static_cast<size_t>(std::count_if(
      idle, events.end(), [](const AppEvent& e) { return e.flags == ENGINEEVENT_FLAG_COMMAND_STARTED; }));
}

using PlaybackThreads = PlaybackTest;

// Waits for the end's flush and stop (eosopt STOP and FLUSH) and an empty queue.
bool TheEndStoppedTheEngine(QVAEngine* engine) {
  return orx::test::PollUntil([engine] {
    if (CommandsStartedSinceIdle() < 2) return false;
    std::lock_guard<std::mutex> hold(engine->queueLock);
    return engine->commandCount == 0 && engine->engineState.load() == ENGINESTATE_STOPPED;
  });
}

uint64_t ShownBytes() { return BytesRendered("vidrend") + BytesRendered("audrend"); }

// A PLAY straight after a prerolled start (a PAUSE from the connected state), before the source
// has reported anything of its first run (held here: it reads nothing yet). Nothing ran, so the
// PLAY took the stream for one that had played to its end and sent the source back to the start
// while it was reading its first run: under load part of the file, or the whole clip, was shown
// twice, or the end's stop cut the clip off. The source is left to read on, and the file is
// shown once.
TEST_F(PlaybackThreads, APlayStraightAfterAPrerolledStartLeavesTheSourceReading) {
  struct Row {
    const char* name;
    Graph graph;
    bool split;  // the demultiplexer hands every second piece to the audio pin
    uint32_t audioTracks;
    uint32_t videoTracks;
    uint64_t shown;  // of the 16 KiB file
  };
  const size_t length = 16 * 1024;
  const Row rows[] = {
      {"video only", VideoGraph(), false, 0, 1, length},
      {"audio and video", AudioVideoGraph(), true, 1, 1, length},
      {"audio only", AudioOnlyGraph(), true, 1, 0, length / 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetDoubles();
    ClearAppRecords();
    engine_->base.eosOptions = EOSOPT_STOP | EOSOPT_FLUSH;
    Control("mpegdemux").splitToPin1 = row.split;
    Control("mpegdemux").audioTracks = row.audioTracks;
    Control("mpegdemux").videoTracks = row.videoTracks;
    Control("mpegdemux").holdData = true;
    ASSERT_EQ(Connect(row.graph, SmallMediaFile(length)), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PAUSE), QVA_SUCCESS);
    ClearCalls();
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    const std::vector<std::string> source = LinesOf({"mpegdemux"});
    EXPECT_EQ(std::count_if(source.begin(), source.end(),
                            [](const std::string& line) { return line.rfind("mpegdemux Cmd SEEK", 0) == 0; }),
              0)
        << "the PLAY sent the source back to the start";
    EXPECT_EQ(MachineState(), ENGINESTATE_PLAYING);
    Control("mpegdemux").holdData = false;
    EXPECT_TRUE(TheEndStoppedTheEngine(engine_)) << "graph 0x" << std::hex << GraphState() << " machine "
                                                 << MachineState();
    EXPECT_EQ(ShownBytes(), row.shown);
    EXPECT_EQ(engine_->streams[kStreamSource].runInstance.load(), 1u) << "the file was read again";
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

}  // namespace
}  // namespace playback_test
