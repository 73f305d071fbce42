// A clip shorter than the pipeline: the source reads it whole and ends before any renderer has
// presented a frame (the renderers play only after the preroll, the last step of the start).
// The end of stream must still come after the clip was shown, and its commands must not lose it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/playback/playback_test_hooks.h"
#include "tests/engine/playback/playback_fixture.h"
#include "tests/support/waiting.h"

namespace playback_test {
namespace {

bool IsIdleChange(const AppEvent& e) { return e.flags == ENGINEEVENT_FLAG_STATE && e.newState == QVA_STATE_IDLE; }

bool IsPresentedFrame(const AppEvent& e) {
  return (e.flags & (ENGINEEVENT_FLAG_TIME | ENGINEEVENT_FLAG_OUTPUT_SIDE)) ==
             (ENGINEEVENT_FLAG_TIME | ENGINEEVENT_FLAG_OUTPUT_SIDE) &&
         (e.flags & (ENGINEEVENT_FLAG_STATE | ENGINEEVENT_FLAG_START | ENGINEEVENT_FLAG_EOS)) == 0;
}

size_t CommandsStartedAfterIdle() {
  const std::vector<AppEvent> events = Events();
  const auto idle = std::find_if(events.begin(), events.end(), IsIdleChange);
  return static_cast<size_t>(std::count_if(
      idle, events.end(), [](const AppEvent& e) { return e.flags == ENGINEEVENT_FLAG_COMMAND_STARTED; }));
}

using PlaybackThreads = PlaybackTest;

TEST_F(PlaybackThreads, AClipShorterThanThePipelineIsShownBeforeItsEnd) {
  struct Row {
    const char* name;
    bool withAudio;  // every second 2048-byte piece goes to the audio decoder
    size_t pieces;
    uint32_t eosOptions;
    size_t commandsAfterIdle;
    uint32_t finalState;
  };
  const Row rows[] = {
      {"one frame, flush", false, 1, EOSOPT_FLUSH, 1, ENGINESTATE_PLAYING},
      {"three frames, flush", false, 3, EOSOPT_FLUSH, 1, ENGINESTATE_PLAYING},
      {"one frame, stop", false, 1, EOSOPT_STOP | EOSOPT_FLUSH, 2, ENGINESTATE_STOPPED},
      {"two frames, stop", false, 2, EOSOPT_STOP | EOSOPT_FLUSH, 2, ENGINESTATE_STOPPED},
      {"a frame and a sound, stop", true, 2, EOSOPT_STOP | EOSOPT_FLUSH, 2, ENGINESTATE_STOPPED},
      // The audio renderer receives only the end: its report of an empty run ends the wait.
      {"a frame and no sound, stop", true, 1, EOSOPT_STOP | EOSOPT_FLUSH, 2, ENGINESTATE_STOPPED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetDoubles();
    ClearAppRecords();
    engine_->base.eosOptions = row.eosOptions;
    if (row.withAudio) {
      Control("mpegdemux").splitToPin1 = true;
      Control("mpegdemux").audioTracks = 1;
    }
    const std::string clip = SmallMediaFile(row.pieces * 2048);
    ASSERT_EQ(Connect(row.withAudio ? AudioVideoGraph() : VideoGraph(), clip), QVA_SUCCESS);
    
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    // Done once the end's commands have started and the queue is empty again.
    ASSERT_TRUE(orx::test::PollUntil([&] {
      if (CommandsStartedAfterIdle() < row.commandsAfterIdle) return false;
      std::lock_guard<std::mutex> hold(engine_->queueLock);
      return engine_->commandCount == 0;
    }));
    EXPECT_EQ(BytesRendered("vidrend") + BytesRendered("audrend"), FileLength(clip));
    const std::vector<AppEvent> events = Events();
    const auto idle = std::find_if(events.begin(), events.end(), IsIdleChange);
    const auto lastFrame = std::find_if(events.rbegin(), events.rend(), IsPresentedFrame);
    ASSERT_NE(lastFrame, events.rend()) << "no frame was presented";
    EXPECT_LT(events.rend() - lastFrame - 1, idle - events.begin()) << "the end came before the clip was shown";
    EXPECT_EQ(CommandsStartedAfterIdle(), row.commandsAfterIdle);
    EXPECT_EQ(MachineState(), row.finalState);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}


// Paused before it plays (a prerolled start), the clip is read whole while the renderer holds it;
// the PLAY that follows shows what the renderer holds, once, instead of reading the clip again
// from its start as for a stream that has played to its end.
TEST_F(PlaybackThreads, AShortClipPausedBeforeItPlaysIsShownOnce) {
  for (const uint32_t prerollCommand : {CMD_STEP, CMD_PAUSE}) {
    SCOPED_TRACE(prerollCommand == CMD_STEP ? "preroll by a step" : "preroll by a pause");
    ResetDoubles();
    ClearAppRecords();
    engine_->base.prerollCommand = prerollCommand;
    const std::string clip = SmallMediaFile(3 * 2048);
    ASSERT_EQ(Connect(VideoGraph(), clip), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PAUSE), QVA_SUCCESS);
    ASSERT_TRUE(orx::test::PollUntil([&] {
      return engine_->streams[kStreamSource].runInstance.load() == 1 &&
             (engine_->runningStreams.load() & ENGINESTREAM_SOURCE) == 0;
    }));
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    ASSERT_TRUE(orx::test::PollUntil([&] {
      if (CommandsStartedAfterIdle() < 1) return false;
      std::lock_guard<std::mutex> hold(engine_->queueLock);
      return engine_->commandCount == 0;
    }));
    EXPECT_EQ(BytesRendered("vidrend"), FileLength(clip));
    EXPECT_EQ(engine_->streams[kStreamSource].runInstance.load(), 1u) << "the clip was read again";
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// One report of the source (armed by the test: its start or its end), held in the application's
// callback: the test plays while the report is under way.
constexpr uint32_t kSourceNotice = ENGINEEVENT_FLAG_SOURCE_SIDE | ENGINEEVENT_FLAG_START | ENGINEEVENT_FLAG_EOS;
std::atomic<uint32_t> g_noticeToHold{0};
orx::test::CountingEvent g_noticeHeard;
orx::test::CountingEvent g_noticeResumed;

void HoldASourceNotice(uint32_t eventId, EngineEventRecord* record) {
  OnAppEvent(eventId, record);
  uint32_t armed = record->flags & kSourceNotice;
  if (armed == 0 || !g_noticeToHold.compare_exchange_strong(armed, 0)) return;
  g_noticeHeard.Raise();
  g_noticeResumed.WaitFor();
}

// The same, with the PLAY run while the source reports the start of its run or the end of the
// clip it read whole: the PLAY must find the source running or the renderer's stream awaited,
// not a stream that has played to its end.
TEST_F(PlaybackThreads, AShortClipPlayedWhileItsSourceReportsIsShownOnce) {
  struct Row {
    const char* name;
    uint32_t notice;
    uint32_t prerollCommand;
  };
  const Row rows[] = {
      {"the start, preroll by a step", ENGINEEVENT_FLAG_SOURCE_SIDE | ENGINEEVENT_FLAG_START, CMD_STEP},
      {"the start, preroll by a pause", ENGINEEVENT_FLAG_SOURCE_SIDE | ENGINEEVENT_FLAG_START, CMD_PAUSE},
      {"the end, preroll by a step", ENGINEEVENT_FLAG_SOURCE_SIDE | ENGINEEVENT_FLAG_EOS, CMD_STEP},
      {"the end, preroll by a pause", ENGINEEVENT_FLAG_SOURCE_SIDE | ENGINEEVENT_FLAG_EOS, CMD_PAUSE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetDoubles();
    ClearAppRecords();
    g_noticeHeard.Reset();
    g_noticeResumed.Reset();
    engine_->base.prerollCommand = row.prerollCommand;
    const std::string clip = SmallMediaFile(3 * 2048);
    ASSERT_EQ(Connect(VideoGraph(), clip), QVA_SUCCESS);
    QVAengine_SetCallbacks(handle_, OnAppError, HoldASourceNotice, 0x55);
    g_noticeToHold = row.notice;
    struct ResumeOnExit {
      ~ResumeOnExit() {
        g_noticeToHold = 0;
        g_noticeResumed.Raise();
      }
    } resume;
    ASSERT_EQ(Send(CMD_PAUSE), QVA_SUCCESS);
    ASSERT_TRUE(g_noticeHeard.WaitFor()) << "the source never reported";
    const QVAStatus played = Send(CMD_PLAY, kSpeedNormal, 0, 0, 20000);
    g_noticeResumed.Raise();
    ASSERT_EQ(played, QVA_SUCCESS);
    ASSERT_TRUE(orx::test::PollUntil([&] {
      if (CommandsStartedAfterIdle() < 1) return false;
      std::lock_guard<std::mutex> hold(engine_->queueLock);
      return engine_->commandCount == 0;
    }));
    EXPECT_EQ(BytesRendered("vidrend"), FileLength(clip));
    EXPECT_EQ(engine_->streams[kStreamSource].runInstance.load(), 1u) << "the clip was read again";
    QVAengine_SetCallbacks(handle_, OnAppError, OnAppEvent, 0x55);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// A renderer built outside the framework announces only the end of a stream it started. The
// audio of this clip brings its renderer nothing but the end, and the wait for that renderer
// kept the graph from IDLE for ever: the end of stream never came, nor its stop. Once the graph
// has played for the end-of-stream flush time-out with the renderer showing nothing, its run
// counts as one that brought it nothing; time spent paused, with the clip held unshown, does not
// count.
TEST_F(PlaybackThreads, ARendererThatNeverAnnouncesAnEmptyEndStillLetsTheStreamEnd) {
  constexpr uint32_t kEndTimeoutMs = 300;
  for (const bool pausedFirst : {false, true}) {
    SCOPED_TRACE(pausedFirst ? "paused longer than the time-out, then played" : "played at once");
    ResetDoubles();
    ClearAppRecords();
    engine_->base.eosOptions = EOSOPT_STOP | EOSOPT_FLUSH;
    engine_->base.eosFlushTimeout = kEndTimeoutMs;
    Control("mpegdemux").splitToPin1 = true;
    Control("mpegdemux").audioTracks = 1;
    Control("audrend").announcesEmptyEnd = false;
    const std::string clip = SmallMediaFile(2048);
    ASSERT_EQ(Connect(AudioVideoGraph(), clip), QVA_SUCCESS);
    if (pausedFirst) {
      // A prerolled start: the source reads the clip whole while the renderers hold it.
      ASSERT_EQ(Send(CMD_PAUSE), QVA_SUCCESS);
      ASSERT_TRUE(orx::test::PollUntil([&] {
        return engine_->streams[kStreamSource].runInstance.load() == 1 &&
               (engine_->runningStreams.load() & ENGINESTREAM_SOURCE) == 0;
      }));
      std::this_thread::sleep_for(std::chrono::milliseconds(3 * kEndTimeoutMs));
      EXPECT_NE(GraphState(), QVA_STATE_IDLE) << "the end came while the clip was held unshown";
    }
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    ASSERT_TRUE(orx::test::PollUntil([&] {
      if (CommandsStartedAfterIdle() < 2) return false;
      std::lock_guard<std::mutex> hold(engine_->queueLock);
      return engine_->commandCount == 0;
    })) << "graph 0x" << std::hex << GraphState() << " running 0x" << engine_->runningStreams.load();
    EXPECT_EQ(BytesRendered("vidrend"), FileLength(clip));
    EXPECT_EQ(engine_->streams[kStreamSource].runInstance.load(), 1u) << "the clip was read again";
    EXPECT_EQ(MachineState(), ENGINESTATE_STOPPED);
    const std::vector<AppEvent> events = Events();
    const auto idle = std::find_if(events.begin(), events.end(), IsIdleChange);
    const auto lastFrame = std::find_if(events.rbegin(), events.rend(), IsPresentedFrame);
    ASSERT_NE(lastFrame, events.rend()) << "no frame was presented";
    EXPECT_LT(events.rend() - lastFrame - 1, idle - events.begin()) << "the end came before the clip was shown";
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// A renderer that steps (as a framework renderer does): the prerolled start shows the first
// frame, each STEP the next ones with the engine paused, and a PLAY after the steps reached the
// end plays the clip again from its start, once, before the end of stream stops it.
TEST_F(PlaybackThreads, SteppingShowsOneFrameAtATimeAndPlayAtTheEndStartsAgain) {
  engine_->base.eosOptions = EOSOPT_STOP | EOSOPT_FLUSH;
  Control("vidrend").stepsFrames = true;
  const std::string clip = SmallMediaFile(4 * 2048);
  ASSERT_EQ(Connect(VideoGraph(), clip), QVA_SUCCESS);
  ASSERT_EQ(Send(CMD_PAUSE), QVA_SUCCESS);
  ASSERT_TRUE(orx::test::PollUntil([&] { return BytesRendered("vidrend") == 2048; }));
  for (const uint32_t count : {1u, 2u}) {
    const uint64_t before = BytesRendered("vidrend");
    ASSERT_EQ(Send(CMD_STEP, count), QVA_SUCCESS);
    ASSERT_TRUE(orx::test::PollUntil([&] { return BytesRendered("vidrend") == before + count * 2048; }))
        << "step " << count << ": " << BytesRendered("vidrend") << " bytes";
    EXPECT_EQ(MachineState(), ENGINESTATE_PAUSED);
    EXPECT_EQ(GraphState(), QVA_STATE_PAUSED);
  }
  // The whole clip is shown; one more step takes its end. The clip has run out once every stream
  // has ended: the source reports its end after it has sent it down, so the renderer may report
  // its own first, and a PLAY before the source's report resumes a stream that has not ended yet.
  ASSERT_EQ(Send(CMD_STEP, 1), QVA_SUCCESS);
  ASSERT_TRUE(orx::test::PollUntil([&] {
    return (engine_->runningStreams.load() & (ENGINESTREAM_SOURCE | ENGINESTREAM_VIDEO)) == 0;
  }));
  EXPECT_EQ(MachineState(), ENGINESTATE_PAUSED);
  ClearAppRecords();
  ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  ASSERT_TRUE(orx::test::PollUntil([&] {
    if (CommandsStartedAfterIdle() < 2) return false;
    std::lock_guard<std::mutex> hold(engine_->queueLock);
    return engine_->commandCount == 0;
  })) << "graph 0x" << std::hex << GraphState() << " machine " << MachineState();
  EXPECT_EQ(BytesRendered("vidrend"), 2 * FileLength(clip));
  EXPECT_EQ(engine_->streams[kStreamSource].runInstance.load(), 2u);
  EXPECT_EQ(MachineState(), ENGINESTATE_STOPPED);
  ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
}

// The end a step took, counted on the renderer's thread (nothing runs any more) and held there
// before it makes the graph IDLE, until the test lets it go.
std::atomic<bool> g_holdTheSteppedEnd{false};
orx::test::CountingEvent g_steppedEndHeard;
orx::test::CountingEvent g_steppedEndResumed;

void HoldTheSteppedEnd(uint32_t) {
  if (!g_holdTheSteppedEnd.exchange(false)) return;
  g_steppedEndHeard.Raise();
  g_steppedEndResumed.WaitFor();
}

// The same with PLAY pressed just as the step takes the end: the clip's streams have ended, but
// the end's change to IDLE comes only once the PLAY has sent the source back to the start. That
// end is the last run's: it stopped the replay, which was then lost (the engine stopped with the
// replay unshown, or shown after its end had been handled). The replay is shown whole and its
// own end stops the engine.
TEST_F(PlaybackThreads, PlayPressedAsTheStepTakesTheEndStillStartsAgain) {
  struct Row {
    const char* name;
    bool duringThePlay;  // the end comes while the PLAY sends the source back, else once it returned
    size_t idleChanges;  // the last run's end, told as it comes while the PLAY runs, and the replay's
  };
  const Row rows[] = {
      {"the end comes once the PLAY has returned", false, 1},
      {"the end comes while the PLAY sends the source back", true, 2},
  };
  SetPlaybackAllStreamsEndedHook(HoldTheSteppedEnd);
  struct Unhook {
    ~Unhook() {
      g_holdTheSteppedEnd = false;
      g_steppedEndResumed.Raise();
      SetPlaybackAllStreamsEndedHook(nullptr);
    }
  } unhook;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BeginRowStoppingAtTheEnd();
    Control("vidrend").stepsFrames = true;
    const std::string clip = SmallMediaFile(2 * 2048);
    ASSERT_EQ(Connect(VideoGraph(), clip), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PAUSE), QVA_SUCCESS);
    ASSERT_TRUE(orx::test::PollUntil([&] { return BytesRendered("vidrend") == 2048; }));
    ASSERT_EQ(Send(CMD_STEP, 1), QVA_SUCCESS);
    ASSERT_TRUE(orx::test::PollUntil([&] { return BytesRendered("vidrend") == 4096; }));
    g_steppedEndHeard.Reset();
    g_steppedEndResumed.Reset();
    g_holdTheSteppedEnd = true;
    ASSERT_EQ(Send(CMD_STEP, 1), QVA_SUCCESS);
    ASSERT_TRUE(g_steppedEndHeard.WaitFor()) << "the step took no end";
    ClearAppRecords();
    if (row.duringThePlay) {
      Control("mpegdemux").holdAfterCommand = CMD_SEEK;
      EXPECT_EQ(Send(CMD_PLAY, kSpeedNormal, 0, 0, 0), QVA_SUCCESS);
      EXPECT_TRUE(WaitForHeldCommand("mpegdemux")) << "the PLAY did not send the source back";
      g_steppedEndResumed.Raise();
      EXPECT_TRUE(orx::test::PollUntil([this] { return GraphState() == QVA_STATE_IDLE; }))
          << "the last run's end never came";
      ReleaseHeldCommand("mpegdemux");
    } else {
      const QVAStatus played = Send(CMD_PLAY, kSpeedNormal, 0, 0, 20000);
      g_steppedEndResumed.Raise();
      ASSERT_EQ(played, QVA_SUCCESS);
    }
    ASSERT_TRUE(orx::test::PollUntil([&] {
      if (CommandsStartedAfterIdle() < 2) return false;
      std::lock_guard<std::mutex> hold(engine_->queueLock);
      return engine_->commandCount == 0;
    })) << "graph 0x" << std::hex << GraphState() << " machine " << MachineState();
    EXPECT_EQ(BytesRendered("vidrend"), 2 * FileLength(clip));
    EXPECT_EQ(engine_->streams[kStreamSource].runInstance.load(), 2u);
    EXPECT_EQ(MachineState(), ENGINESTATE_STOPPED);
    const std::vector<AppEvent> events = Events();
    EXPECT_EQ(static_cast<size_t>(std::count_if(events.begin(), events.end(), IsIdleChange)), row.idleChanges);
    const auto lastIdle = std::find_if(events.rbegin(), events.rend(), IsIdleChange);
    const auto lastFrame = std::find_if(events.rbegin(), events.rend(), IsPresentedFrame);
    ASSERT_NE(lastFrame, events.rend()) << "the replay showed nothing";
    EXPECT_LT(lastIdle - events.rbegin(), lastFrame - events.rbegin()) << "the end came before the replay was shown";
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

}  // namespace
}  // namespace playback_test
