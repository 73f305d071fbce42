// Real data through the graph: a five-second MPEG-2 program stream made by ffmpeg, read by the
// file reader and split by the demultiplexer double into the decoders and renderers.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

#include "engine/catalogue/component_loader.h"
#include "tests/engine/playback/playback_fixture.h"
#include "tests/engine/prescan/reader_double.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"
#include "tests/support/waiting.h"

namespace playback_test {
namespace {

// The index of the first application event that meets the test, or -1.
template <class Test>
int FirstEvent(const std::vector<AppEvent>& events, Test test) {
  const auto found = std::find_if(events.begin(), events.end(), test);
  return found == events.end() ? -1 : static_cast<int>(found - events.begin());
}

bool IsIdle(const AppEvent& e) {
  return (e.flags & ENGINEEVENT_FLAG_STATE) != 0 && e.newState == QVA_STATE_IDLE &&
         (e.flags & (ENGINEEVENT_FLAG_SOURCE_SIDE | ENGINEEVENT_FLAG_OUTPUT_SIDE)) == 0;
}

using PlaybackThreads = PlaybackTest;

TEST_F(PlaybackThreads, PlayThroughRendersEveryByteAndEndsIdle) {
  const std::string media = ProgramStreamFixture();
  const uint64_t length = FileLength(media);
  ASSERT_GT(length, 100000u);
  Control("mpegdemux").splitToPin1 = true;
  Control("mpegdemux").audioTracks = 1;
  ASSERT_EQ(Connect(AudioVideoGraph(), media), QVA_SUCCESS);
  ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  ASSERT_TRUE(orx::test::PollUntil([&] { return GraphState() == QVA_STATE_IDLE; }));
  // The engine records its new state before it tells the application, so the idle event can
  // arrive a moment after the state word shows it.
  ASSERT_TRUE(orx::test::PollUntil([&] { return FirstEvent(Events(), IsIdle) >= 0; }));
  const std::vector<AppEvent> events = Events();
  const int start = FirstEvent(events, [](const AppEvent& e) { return (e.flags & ENGINEEVENT_FLAG_START) != 0; });
  const int firstFrame = FirstEvent(events, [](const AppEvent& e) {
    return (e.flags & (ENGINEEVENT_FLAG_TIME | ENGINEEVENT_FLAG_OUTPUT_SIDE)) ==
               (ENGINEEVENT_FLAG_TIME | ENGINEEVENT_FLAG_OUTPUT_SIDE) &&
           (e.flags & (ENGINEEVENT_FLAG_STATE | ENGINEEVENT_FLAG_START | ENGINEEVENT_FLAG_EOS)) == 0;
  });
  const int end = FirstEvent(events, [](const AppEvent& e) { return (e.flags & ENGINEEVENT_FLAG_EOS) != 0; });
  const int idle = FirstEvent(events, IsIdle);
  EXPECT_GE(start, 0);
  EXPECT_GT(firstFrame, start);
  EXPECT_GT(end, firstFrame);
  EXPECT_GT(idle, end);
  EXPECT_EQ(BytesRendered("vidrend") + BytesRendered("audrend"), length);
  EXPECT_GT(BytesRendered("audrend"), 0u);
  // The default end-of-stream options queue a flush, which reaches the renderers.
  EXPECT_TRUE(orx::test::PollUntil([&] {
    const auto lines = Lines();
    return std::count(lines.begin(), lines.end(), "vidrend Cmd FLUSH 0x0 0x0 0x0 t=0") == 1;
  }));
  EXPECT_EQ(MachineState(), ENGINESTATE_PLAYING);
}

TEST_F(PlaybackThreads, LoopingWithStopFirstPlaysAgainUntilStopped) {
  const std::string media = ProgramStreamFixture();
  const uint64_t length = FileLength(media);
  engine_->base.loopOptions = LOOPOPT_STOPFIRST | LOOPOPT_ON;
  std::snprintf(engine_->base.hooks[kHookLoop].text, kHookTextSize, "echo loop");
  ASSERT_EQ(Connect(VideoGraph(), media), QVA_SUCCESS);
  ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  ASSERT_TRUE(orx::test::PollUntil([&] { return BytesRendered("vidrend") >= 3 * length; }));
  ASSERT_NO_FATAL_FAILURE(StopLoopingPlay());
  EXPECT_GE(engine_->streams[kStreamSource].runInstance.load(), 3u);
  const std::vector<std::string> hooks = HookRuns();
  EXPECT_GE(std::count(hooks.begin(), hooks.end(), "echo loop #-1"), 2);
  // Every loop stops first and leaves the video renderer running: only the final STOP ends it.
  const auto lines = Lines();
  EXPECT_GE(std::count(lines.begin(), lines.end(), "vidrend Start"), 3);
  EXPECT_GE(std::count(lines.begin(), lines.end(), "vidrend Cmd STOP 0x0 0x0 0x0 t=4000"), 3);
  EXPECT_GE(std::count(lines.begin(), lines.end(), "vidrend End"), 1);
  // Stopped means stopped.
  const uint64_t bytes = BytesRendered("vidrend");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(BytesRendered("vidrend"), bytes);
}

size_t ThreadCount() {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST_F(PlaybackThreads, ReleaseLeavesNoDoubleNoThreadNoLibrary) {
  const std::string media = ProgramStreamFixture();
  const size_t threadsWithEngine = ThreadCount();
  ASSERT_EQ(Connect(AudioVideoGraph(), media), QVA_SUCCESS);
  ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  EXPECT_EQ(QVAengine_Release(handle_), QVA_SUCCESS);
  handle_ = nullptr;
  EXPECT_EQ(LiveDoubles(), 0);
  EXPECT_EQ(LiveWorkers(), 0);
  EXPECT_EQ(prescan_test::LiveReaders(), 0);
  EXPECT_EQ(CompGetActiveCount(), 0u);
  EXPECT_EQ(EngineCurrentHandle(), nullptr);
  EXPECT_EQ(ThreadCount(), threadsWithEngine - 1);  // the state-machine thread is gone too
}

// A close while data is in flight: half the rounds with the renderers holding their data, so
// that every queue is full and the decoders and the demultiplexer wait inside their sends, half
// with data flowing, so that a close may also land between a sender's taking of a slot and its
// delivery. The disconnect must end every sender before it releases the component the sender
// feeds (a double released with a slot still out aborts the run; ASan sees a late delivery).
TEST_F(PlaybackThreads, DisconnectWhileSendersAreMidSendLeavesNothingBehind) {
  const std::string media = SmallMediaFile(256 * 1024);
  Control("mpegdemux").splitToPin1 = true;
  Control("mpegdemux").audioTracks = 1;
  auto queued = [](const char* name, const char* count) {
    return DebugState(name).find(std::string("queue=") + count + " ") != std::string::npos;
  };
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    const bool held = round % 2 == 0;
    Control("vidrend").holdData = held;
    Control("audrend").holdData = held;
    ASSERT_EQ(Connect(AudioVideoGraph(), media), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    if (held) {
      // Every slot of a renderer's queue full; each decoder holds one piece in its send and the
      // demultiplexer waits on the rest.
      ASSERT_TRUE(orx::test::PollUntil([&] {
        return queued("vidrend", "16") && queued("audrend", "16") && queued("mpegdec", "15") && queued("mpadec", "15");
      }));
    } else {
      ASSERT_TRUE(orx::test::PollUntil([] { return BytesRendered("vidrend") > 0; }));
    }
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
    EXPECT_EQ(LiveDoubles(), 0);
    EXPECT_EQ(LiveWorkers(), 0);
    ResetDoubles();
    Control("mpegdemux").splitToPin1 = true;
    Control("mpegdemux").audioTracks = 1;
  }
}

}  // namespace
}  // namespace playback_test
