// What an end of stream during play queues (flush, stop, loop) by the options, looping while a
// PLAY is still queued, and many ends of stream in a row that must never hang.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/playback/playback_test_hooks.h"
#include "engine/seekindex/index_builders.h"
#include "engine/seekindex/media_index.h"
#include "tests/engine/playback/playback_fixture.h"
#include "tests/support/waiting.h"

namespace playback_test {
namespace {

bool IsIdleChange(const AppEvent& e) {
  return e.flags == ENGINEEVENT_FLAG_STATE && e.newState == QVA_STATE_IDLE;
}

// The commands the state machine started after the first IDLE.
std::vector<uint32_t> CommandsAfterIdle() {
  const std::vector<AppEvent> events = Events();
  const auto idle = std::find_if(events.begin(), events.end(), IsIdleChange);
  std::vector<uint32_t> commands;
  for (auto e = idle; e != events.end(); ++e) {
    if (e->flags == ENGINEEVENT_FLAG_COMMAND_STARTED) commands.push_back(e->command);
  }
  return commands;
}

// Whether, within the limit, the end's commands have started after IDLE (two at least) and the
// engine has run every queued command.
bool EndCommandsRan(QVAEngine* engine, std::chrono::milliseconds limit = orx::test::kPatience) {
  return orx::test::PollUntil(
      [engine] {
        if (CommandsAfterIdle().size() < 2) return false;
        std::lock_guard<std::mutex> hold(engine->queueLock);
        return engine->commandCount == 0;
      },
      limit);
}

// Checks that the end's flush and stop ran and left the engine stopped, within the shared
// patience: a graph that plays on, or is left IDLE with nobody to handle it, never ends.
void ExpectTheEndFlushedAndStopped(QVAEngine* engine) {
  const bool ended = EndCommandsRan(engine);
  EXPECT_TRUE(ended) << "graph 0x" << std::hex << engine->graphState.load() << " machine "
                     << engine->engineState.load();
  EXPECT_EQ(CommandsAfterIdle(), (std::vector<uint32_t>{CMD_FLUSH, CMD_STOP}));
  EXPECT_EQ(engine->engineState.load(), ENGINESTATE_STOPPED);
}

// Whether the source has read the run to its end and the renderer shown it to its end, both ends
// handled by the engine.
bool TheRunWasShownToItsEnd() {
  return DebugState("mpegdemux").find("endReported=1") != std::string::npos &&
         DebugState("vidrend").find("endReported=1") != std::string::npos;
}

using PlaybackThreads = PlaybackTest;

// Seeks to `position` with the renderer's PLAY after the seek held, lets the renderer show (it
// plays in the preroll what the seek did not empty first), and expects the seek's run read to its
// end and shown to its end, both ends handled. The caller lets the held command go.
void SeekWithTheRendererHeldAndShowTheRun(QVAHandle handle, uint32_t position) {
  Control("vidrend").holdAfterCommand = CMD_PLAY;
  // Time-out 0: the seek answers at once, while the renderer holds its PLAY.
  EXPECT_EQ(QVAengine_SendCommand(handle, CMD_SEEK, 0, position, 0, 0, 0), QVA_SUCCESS);
  EXPECT_TRUE(WaitForHeldCommand("vidrend"));
  Control("vidrend").holdData = false;
  EXPECT_TRUE(orx::test::PollUntil(TheRunWasShownToItsEnd)) << DebugState("mpegdemux") << "\n"
                                                           << DebugState("vidrend");
}

// Readies a seek test's first run: the renderer shows nothing of it, so on a file longer than the
// pipeline holds it fills the pipeline and still reads when the seek comes. The seek's preroll
// command is PLAY, so the renderer plays in the preroll, and no watch of a renderer showing nothing
// may end the stream in the test's stead.
void HoldTheFirstRunForASeek(QVAEngine* engine, bool newRunFirst) {
  engine->base.eosFlushTimeout = QVA_INFINITE;
  engine->base.prerollCommand = CMD_PLAY;
  Control("mpegdemux").newRunStartsFirst = newRunFirst;
  Control("vidrend").holdData = true;
}

TEST_F(PlaybackThreads, EndOfStreamQueuesByTheOptions) {
  struct Row {
    const char* name;
    uint32_t eosOptions;
    uint32_t loopOptions;
    std::vector<uint32_t> queued;  // the first commands after IDLE
    uint32_t finalState;
  };
  const Row rows[] = {
      {.name = "default: flush only", .eosOptions = EOSOPT_FLUSH, .loopOptions = LOOPOPT_STOPFIRST,
       .queued = {CMD_FLUSH}, .finalState = ENGINESTATE_PLAYING},
      {.name = "stop and flush", .eosOptions = EOSOPT_STOP | EOSOPT_FLUSH, .loopOptions = LOOPOPT_STOPFIRST,
       .queued = {CMD_FLUSH, CMD_STOP}, .finalState = ENGINESTATE_STOPPED},
      {.name = "the source loops by itself", .eosOptions = 0,
       .loopOptions = LOOPOPT_ON | LOOPOPT_LOOPSOURCE | LOOPOPT_STOPFIRST, .queued = {},
       .finalState = ENGINESTATE_PLAYING},
      {.name = "loop unsupported", .eosOptions = EOSOPT_STOP,
       .loopOptions = LOOPOPT_ON | LOOPOPT_NOSUPPORT | LOOPOPT_STOPFIRST, .queued = {CMD_STOP},
       .finalState = ENGINESTATE_STOPPED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetDoubles();
    ClearAppRecords();
    engine_->base.eosOptions = row.eosOptions;
    engine_->base.loopOptions = row.loopOptions;
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(16 * 1024)), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    ASSERT_TRUE(orx::test::PollUntil([&] {
      const std::vector<AppEvent> events = Events();
      return std::any_of(events.begin(), events.end(), IsIdleChange);
    }));
    // The IDLE event goes out before the end's commands are queued (by the state machine, when a
    // component's thread reported the end): an empty queue alone may come before them. The
    // expected commands have run once as many have started since the IDLE and the queue is
    // empty again (a command leaves the queue when it has run).
    ASSERT_TRUE(orx::test::PollUntil([&] {
      if (CommandsAfterIdle().size() < row.queued.size()) return false;
      std::lock_guard<std::mutex> hold(engine_->queueLock);
      return engine_->commandCount == 0;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(CommandsAfterIdle(), row.queued);
    EXPECT_EQ(MachineState(), row.finalState);
    if (row.finalState == ENGINESTATE_STOPPED) {
      // The automatic stop leaves the video renderer running, so the last picture stays.
      const std::vector<std::string> lines = Lines();
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "vidrend End"), 0);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), "mpegdec End"), 1);
    }
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

TEST_F(PlaybackThreads, LoopingWhileAPlayIsQueuedQueuesNothingMore) {
  engine_->base.eosOptions = 0;
  engine_->base.loopOptions = LOOPOPT_ON | LOOPOPT_STOPFIRST;
  ConnectHeld(VideoGraph());
  ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  // A PAUSE held by the renderer keeps a PLAY waiting in the queue. The PLAY's own renderer
  // lines are cleared first, so the wait below ends only once the PAUSE has reached it.
  Control("vidrend").stalled = true;
  ClearCalls();
  ASSERT_EQ(Send(CMD_PAUSE, 0, 0, 0, 0), QVA_SUCCESS);
  ASSERT_TRUE(orx::test::PollUntil([&] { return !LinesOf({"vidrend"}).empty(); }));
  ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal, 0, 0, 0), QVA_SUCCESS);
  ClearAppRecords();
  // All streams end during play, reported from a component's thread.
  std::thread worker([&] { UpdateGraphState(engine_, QVA_STATE_IDLE); });
  worker.join();
  {
    std::lock_guard<std::mutex> hold(engine_->queueLock);
    EXPECT_EQ(engine_->commandCount, 2u);  // the running PAUSE and the waiting PLAY only
  }
  Control("vidrend").stalled = false;
  ASSERT_TRUE(orx::test::PollUntil([&] {
    std::lock_guard<std::mutex> hold(engine_->queueLock);
    return engine_->commandCount == 0;
  }));
  EXPECT_EQ(CommandsAfterIdle(), (std::vector<uint32_t>{CMD_PLAY}));
}

// An end of stream while every slot of the queue is taken: the flush, stop and looping play it
// queues wait for the slots the state machine frees, ahead of any later command, instead of
// being dropped (the engine then played on with its graph idle, or stopped looping).
TEST_F(PlaybackThreads, AnEndOfStreamWithTheQueueFullLosesNoCommand) {
  struct Row {
    const char* name;
    uint32_t eosOptions;
    uint32_t loopOptions;
    std::vector<uint32_t> afterIdle;  // the commands started after the end
    uint32_t finalState;
  };
  const Row rows[] = {
      {.name = "stop and flush", .eosOptions = EOSOPT_STOP | EOSOPT_FLUSH, .loopOptions = LOOPOPT_STOPFIRST,
       .afterIdle = {CMD_FLUSH, CMD_FLUSH, CMD_FLUSH, CMD_STOP}, .finalState = ENGINESTATE_STOPPED},
      {.name = "loop", .eosOptions = EOSOPT_FLUSH, .loopOptions = LOOPOPT_ON | LOOPOPT_STOPFIRST,
       .afterIdle = {CMD_FLUSH, CMD_FLUSH, CMD_FLUSH, CMD_STOP, CMD_PLAY}, .finalState = ENGINESTATE_PLAYING},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetDoubles();
    ClearAppRecords();
    engine_->base.eosOptions = row.eosOptions;
    engine_->base.loopOptions = row.loopOptions;
    engine_->base.eosFlushTimeout = QVA_INFINITE;  // the application's flush waits for the end
    ConnectHeld(VideoGraph());
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    // The application's flush runs until the streams end; two more commands fill the queue.
    ASSERT_EQ(Send(CMD_FLUSH, 0, 0, 0, 0), QVA_SUCCESS);
    ASSERT_TRUE(orx::test::PollUntil([&] {
      std::lock_guard<std::mutex> hold(engine_->queueLock);
      return engine_->slots[engine_->oldestSlot].state == kSlotRunning;
    }));
    ASSERT_EQ(Send(CMD_FLUSH, 0, 0, 0, 0), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_FLUSH, 0, 0, 0, 0), QVA_SUCCESS);
    // All streams end during play, reported from a component's thread. The report sets the graph
    // IDLE, announces it and only then marks the end for the state machine; the running flush
    // ends on the IDLE alone. The renderer holds that flush's command until the report is whole,
    // so that the state machine knows of the end when the slot frees (else the next flush, queued
    // before the end, may start first as with any end the machine has not yet seen).
    Control("vidrend").holdAfterCommand = CMD_FLUSH;
    std::thread worker([&] { UpdateGraphState(engine_, QVA_STATE_IDLE); });
    worker.join();
    ReleaseHeldCommand("vidrend");
    // Done once as many commands as expected started since the end and the queue is empty (an
    // empty queue alone may come between two of them).
    ASSERT_TRUE(orx::test::PollUntil([&] {
      if (CommandsAfterIdle().size() < row.afterIdle.size()) return false;
      std::lock_guard<std::mutex> hold(engine_->queueLock);
      return engine_->commandCount == 0;
    }));
    EXPECT_EQ(CommandsAfterIdle(), row.afterIdle);
    EXPECT_EQ(MachineState(), row.finalState);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// The renderer's worker only reports an end of stream; the state machine queues its commands,
// so a STOP that ends the components never waits for a worker that waits for it.
TEST_F(PlaybackThreads, TwoHundredLoopsWithStopAndFlushNeverHang) {
  engine_->base.eosOptions = EOSOPT_STOP | EOSOPT_FLUSH;
  engine_->base.loopOptions = LOOPOPT_ON | LOOPOPT_STOPFIRST;
  ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(4 * 1024)), QVA_SUCCESS);
  ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  // The renderer plays in a loop only from its PLAY, the last of the start; the short source has
  // often ended before that PLAY, and the loop's end then waits for what the renderer holds. The
  // loops go on until the renderer has played some of them.
  ASSERT_TRUE(orx::test::PollUntil(
      [&] { return engine_->streams[kStreamSource].runInstance.load() >= 200 && BytesRendered("vidrend") > 0; },
      std::chrono::milliseconds(20000)))
      << "looped " << engine_->streams[kStreamSource].runInstance.load() << " times, rendered "
      << BytesRendered("vidrend") << " bytes; graph 0x" << std::hex
      << GraphState() << " machine " << MachineState() << " queued " << engine_->commandCount << " running 0x"
      << engine_->runningStreams.load() << "\n" << DebugState("mpegdemux") << "\n" << DebugState("mpegdec") << "\n" << DebugState("vidrend") << "\n" << [] {
           std::string tail;
           const auto lines = Lines();
           for (size_t i = lines.size() > 30 ? lines.size() - 30 : 0; i < lines.size(); ++i) tail += lines[i] + "\n";
           return tail;
         }();
  ASSERT_EQ(QVAengine_SetParam(handle_, QVA_PARAM_LOOP, nullptr, 4), QVA_SUCCESS);
  ASSERT_EQ(Send(CMD_STOP), QVA_SUCCESS);
  ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
}

// The loop hook runs commands that wait for the state machine (with the hook number -1, without
// a limit) while the end of stream came from a component's worker. The state machine handles the
// end and runs the hook itself, so no worker waits for a state machine that is ending that
// worker's component and waiting for its thread; and a state the hook waits for there is looked
// at once, as the machine that would reach it is the one running the hook.
TEST_F(PlaybackThreads, LoopHookCommandsThatWaitNeverHang) {
  struct Row {
    const char* hook;
    uint32_t finalState;
  };
  const Row rows[] = {
      {"stop", ENGINESTATE_STOPPED},
      {"close", ENGINESTATE_DISCONNECTED},
      {"play; stop", ENGINESTATE_STOPPED},
      {"waitforstate playing; stop", ENGINESTATE_STOPPED},
  };
  SetPlaybackCommandStringHook(nullptr);  // the interpreter runs the hook
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hook);
    ResetDoubles();
    std::snprintf(engine_->base.hooks[kHookLoop].text, kHookTextSize, "%s", row.hook);
    engine_->base.hooks[kHookLoop].number = kHookNumberNone;
    engine_->base.loopOptions = LOOPOPT_ON | LOOPOPT_STOPFIRST;
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(16 * 1024)), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    const bool settled = orx::test::PollUntil([&] {
      std::lock_guard<std::mutex> hold(engine_->queueLock);
      return engine_->commandCount == 0 && MachineState() == row.finalState;
    });
    if (!settled) {
      // A hung engine cannot be released: end the program rather than wait for ever in TearDown.
      std::fprintf(stderr, "hook \"%s\": machine state %u, %u commands queued: the engine hangs\n", row.hook,
                   MachineState(), engine_->commandCount);
      std::abort();
    }
    if (MachineState() != ENGINESTATE_DISCONNECTED) {
      ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
    }
  }
}

// An application that seeks as soon as it hears the end of stream, while the state machine still
// runs an earlier command: the end's commands run first, as they do when the machine is free, so
// the seek plays on. Queued behind the seek, the flush waited its 4 s for an end the seek had
// undone and reported a time-out (26), and with eosopt STOP the stop then ended the play the seek
// had resumed.
QVAHandle g_seekingEngine = nullptr;
std::atomic<bool> g_seekOnIdle{false};

void SeekOnHearingTheEnd(uint32_t eventId, EngineEventRecord* record) {
  OnAppEvent(eventId, record);
  if (record->flags == ENGINEEVENT_FLAG_STATE && record->newState == QVA_STATE_IDLE && g_seekOnIdle.exchange(false)) {
    QVAengine_SendCommand(g_seekingEngine, CMD_SEEK, 0, 0, 0, 0, 0);
  }
}

TEST_F(PlaybackThreads, ASeekStraightAfterAnEndOfStreamPlaysOnWithoutAStaleFlush) {
  struct Row {
    const char* name;
    uint32_t eosOptions;
    std::vector<uint32_t> afterIdle;  // the commands started after the end
  };
  const Row rows[] = {
      {"flush", EOSOPT_FLUSH, {CMD_FLUSH, CMD_SEEK}},
      {"stop and flush", EOSOPT_STOP | EOSOPT_FLUSH, {CMD_FLUSH, CMD_STOP, CMD_SEEK}},
  };
  g_seekingEngine = handle_;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetDoubles();
    ClearAppRecords();
    engine_->base.eosOptions = row.eosOptions;
    ConnectHeld(VideoGraph());
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    // The application's own flush keeps the state machine busy until the streams end.
    ASSERT_EQ(Send(CMD_FLUSH, 0, 0, 0, 0), QVA_SUCCESS);
    ASSERT_TRUE(orx::test::PollUntil([&] {
      std::lock_guard<std::mutex> hold(engine_->queueLock);
      return engine_->slots[engine_->oldestSlot].state == kSlotRunning;
    }));
    QVAengine_SetCallbacks(handle_, OnAppError, SeekOnHearingTheEnd, 0x55);
    g_seekOnIdle = true;
    // All streams end during play, reported from a component's thread; the held source keeps
    // the replay the seek starts from ending. The renderer holds the running flush's command
    // until the report is whole (the seek is queued as it is announced, before the end is
    // marked for the state machine), so that the end's commands are queued ahead of the seek.
    Control("vidrend").holdAfterCommand = CMD_FLUSH;
    std::thread worker([&] { UpdateGraphState(engine_, QVA_STATE_IDLE); });
    worker.join();
    ReleaseHeldCommand("vidrend");
    // A stale flush would start after the seek, wait out the end-of-stream flush time-out (4 s)
    // and report it: the commands and the errors below show it.
    const bool settled = orx::test::PollUntil([&] {
      if (CommandsAfterIdle().size() < row.afterIdle.size()) return false;
      std::lock_guard<std::mutex> hold(engine_->queueLock);
      return engine_->commandCount == 0;
    });
    EXPECT_TRUE(settled) << "a command still waits after the seek";
    EXPECT_EQ(CommandsAfterIdle(), row.afterIdle);
    EXPECT_EQ(MachineState(), ENGINESTATE_PLAYING);
    EXPECT_EQ(GraphState(), QVA_STATE_PLAYING);
    QVAengine_SetCallbacks(handle_, OnAppError, OnAppEvent, 0x55);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
    for (const AppError& error : Errors()) EXPECT_NE(error.status, QVA_ERR_TIMEOUT);
  }
}

// A seek to the end of the stream or past it starts a source run that brings nothing: the source
// reports its end without having started. Nothing ran, so that end counted for nothing and the
// graph stayed PLAYING for good: no end-of-stream flush, stop or loop, and an application waiting
// for the end waited for ever. Such an end is the end of the stream, whether it comes while the
// seek still runs or after.
TEST_F(PlaybackThreads, ASeekToOrPastTheEndEndsTheStream) {
  const size_t length = 64 * 1024;
  struct Row {
    const char* name;
    uint32_t position;
    bool fromPlay;  // else from the connected state, where the seek prerolls first
  };
  const Row rows[] = {
      {"to the end, during play", static_cast<uint32_t>(length), true},
      {"past the end, during play", 1u << 20, true},
      {"to the end, from connected", static_cast<uint32_t>(length), false},
      {"past the end, from connected", 1u << 20, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BeginRowStoppingAtTheEnd();
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(length)), QVA_SUCCESS);
    // Held, the source hands on nothing from the start of the file: neither during play nor in
    // the preroll of a seek from the connected state, whose pieces the emptying may play out.
    Control("mpegdemux").holdData = true;
    if (row.fromPlay) {
      ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    }
    ASSERT_EQ(Send(CMD_SEEK, 0, row.position, 0), QVA_SUCCESS);
    Control("mpegdemux").holdData = false;
    ExpectTheEndFlushedAndStopped(engine_);
    EXPECT_EQ(BytesRendered("vidrend"), 0u);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// The source runs whose start the application heard.
size_t SourceRunsStarted() {
  const std::vector<AppEvent> events = Events();
  const uint32_t start = ENGINEEVENT_FLAG_SOURCE_SIDE | ENGINEEVENT_FLAG_START;
  return std::count_if(events.begin(), events.end(), [&](const AppEvent& e) { return (e.flags & start) == start; });
}

// Whether the graph went IDLE only after the renderer had started showing (its start is the
// output side's only, the demultiplexer's has the source side too).
bool IdleAfterTheRendererStarted() {
  const std::vector<AppEvent> events = Events();
  const uint32_t sides = ENGINEEVENT_FLAG_SOURCE_SIDE | ENGINEEVENT_FLAG_OUTPUT_SIDE | ENGINEEVENT_FLAG_START;
  bool started = false;
  for (const AppEvent& e : events) {
    if ((e.flags & sides) == (ENGINEEVENT_FLAG_OUTPUT_SIDE | ENGINEEVENT_FLAG_START)) started = true;
    if (IsIdleChange(e)) return started;
  }
  return false;
}

// A seek near the end, while paused and then PLAY, or during play: the renderer (held here until
// the seek's run has been read to its end and its end handled) shows the run's last piece, then
// the stream ends. Nothing ran when the seek's run ended, or when the PLAY came before its start,
// so the graph went IDLE before the renderer had shown the run (with eosopt STOP the stop then
// cut the piece off) and the PLAY sent the source back to the start, replaying the whole file.
// Rows force each order of the demultiplexer's two reports at a seek (the old run's end, the new
// run's start).
TEST_F(PlaybackThreads, ASeekNearTheEndShowsTheRestBeforeTheStreamEnds) {
  // Longer than the pipeline holds: the first run still reads when the seek comes.
  const size_t length = 256 * 1024;
  const uint32_t position = static_cast<uint32_t>(length - 2048);
  struct Row {
    const char* name;
    bool fromPause;  // else during play
    bool newRunFirst;
  };
  const Row rows[] = {
      {"paused, the old run ends first", true, false},
      {"paused, the new run starts first", true, true},
      {"playing, the old run ends first", false, false},
      {"playing, the new run starts first", false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BeginRowStoppingAtTheEnd();
    // The watch that lets go of a renderer still showing nothing must not end the wait while the
    // renderer is held.
    engine_->base.eosFlushTimeout = QVA_INFINITE;
    Control("mpegdemux").newRunStartsFirst = row.newRunFirst;
    Control("vidrend").holdData = true;
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(length)), QVA_SUCCESS);
    ASSERT_EQ(Send(row.fromPause ? CMD_PAUSE : CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    ASSERT_TRUE(orx::test::PollUntil([] { return SourceRunsStarted() == 1; }));
    ASSERT_EQ(Send(CMD_SEEK, 0, position, 0), QVA_SUCCESS);
    if (row.fromPause) {
      ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    }
    // The seek's run read to its end and the engine has handled the source's report of that end
    // (a source sent back to the start fills the pipeline instead and never ends).
    EXPECT_TRUE(
        orx::test::PollUntil([] { return DebugState("mpegdemux").find("endReported=1") != std::string::npos; }))
        << DebugState("mpegdemux");
    Control("vidrend").holdData = false;
    const bool ended = EndCommandsRan(engine_);
    EXPECT_TRUE(ended) << "graph 0x" << std::hex << GraphState() << " machine " << MachineState();
    EXPECT_TRUE(IdleAfterTheRendererStarted());
    EXPECT_EQ(CommandsAfterIdle(), (std::vector<uint32_t>{CMD_FLUSH, CMD_STOP}));
    EXPECT_EQ(BytesRendered("vidrend"), 2048u);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}


// What the video renderer had shown when the graph went IDLE (the engine tells the application of
// the change on the thread that made it, before the end's commands run).
std::atomic<uint64_t> g_renderedAtIdle{0};

void RecordRenderedAtIdle(uint32_t eventId, EngineEventRecord* record) {
  OnAppEvent(eventId, record);
  if (record->flags == ENGINEEVENT_FLAG_STATE && record->newState == QVA_STATE_IDLE) {
    g_renderedAtIdle = BytesRendered("vidrend");
  }
}

// A decoder's report of the stream passing through it, as a framework decoder announces it.
void DecoderReports(uint32_t flags) {
  ProgressStateRecord record{};
  record.size = sizeof record;
  record.flags = flags;
  record.newState = record.oldState = QVA_STATE_PLAYING;
  RaiseEvent("mpegdec", PROGRESS_STATE, &record, sizeof record);
}

// A graph with a video renderer and no audio: the decoder announces the start and the end of the
// stream as they pass it, before the renderer (held here) has shown any of it. The decoder
// counted as the output side there, so its end ended the video stream: the graph went IDLE with
// the pictures still queued at the renderer, and the end's stop cut them off. Only the renderer's
// own end ends the stream.
TEST_F(PlaybackThreads, AVideoOnlyGraphEndsWhenTheRendererHasShownTheStream) {
  const size_t length = 16 * 1024;
  struct Row {
    const char* name;
    bool decoderAnnouncesStart;
  };
  const Row rows[] = {
      {"the decoder announces the start and the end", true},
      {"the decoder announces only the end", false},
  };
  QVAengine_SetCallbacks(handle_, OnAppError, RecordRenderedAtIdle, 0x55);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetDoubles();
    ClearAppRecords();
    g_renderedAtIdle = 0;
    engine_->base.eosOptions = EOSOPT_STOP | EOSOPT_FLUSH;
    // The watch that lets go of a renderer still showing nothing must not end the wait while the
    // renderer is held.
    engine_->base.eosFlushTimeout = QVA_INFINITE;
    Control("vidrend").holdData = true;
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(length)), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    // The source read the whole stream and the engine has handled its end.
    ASSERT_TRUE(
        orx::test::PollUntil([] { return DebugState("mpegdemux").find("endReported=1") != std::string::npos; }))
        << DebugState("mpegdemux");
    if (row.decoderAnnouncesStart) DecoderReports(QVA_PROGRESSFLAG_START);
    DecoderReports(QVA_PROGRESSFLAG_EOS);
    EXPECT_EQ(GraphState(), QVA_STATE_PLAYING) << "the decoder's end ended the stream";
    Control("vidrend").holdData = false;
    const bool ended = EndCommandsRan(engine_);
    EXPECT_TRUE(ended) << "graph 0x" << std::hex << GraphState() << " machine " << MachineState();
    EXPECT_EQ(g_renderedAtIdle.load(), length);
    EXPECT_EQ(CommandsAfterIdle(), (std::vector<uint32_t>{CMD_FLUSH, CMD_STOP}));
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
  QVAengine_SetCallbacks(handle_, OnAppError, OnAppEvent, 0x55);
}

// A seek during play whose run starts, is shown and ends while the graph is still SEEKING: the
// preroll command (any command by number) is PLAY here, and the seek is held in that preroll
// until the renderer has shown the run near the end and reported its end. Ends count for nothing
// while SEEKING, and with nothing running and nothing awaited afterwards the graph played on for
// ever: no end-of-stream flush, stop or loop. Rows force each order of the demultiplexer's two
// reports at a seek, during normal play and during reverse play (a trick-mode seek, which leaves
// the pipeline as it is: the renderer shows the rest of the run the seek cut short first).
TEST_F(PlaybackThreads, ASeekWhoseRunEndsWhileSeekingEndsTheStream) {
  // Longer than the pipeline holds: the first run still reads when the seek comes.
  const size_t length = 256 * 1024;
  const uint32_t position = static_cast<uint32_t>(length - 2048);
  struct Row {
    const char* name;
    bool newRunFirst;
    bool reverse;
  };
  const Row rows[] = {
      {"the old run ends first", false, false},
      {"the new run starts first", true, false},
      {"reverse play, the old run ends first", false, true},
      {"reverse play, the new run starts first", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BeginRowStoppingAtTheEnd();
    engine_->base.canReverse = row.reverse ? 1 : 0;
    HoldTheFirstRunForASeek(engine_, row.newRunFirst);
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(length)), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, row.reverse ? kSpeedReverseBit | kSpeedNormal : kSpeedNormal), QVA_SUCCESS);
    ASSERT_TRUE(orx::test::PollUntil([] { return SourceRunsStarted() == 1; }));
    // (From here the held command is let go on every path, or the engine could not be released.)
    SeekWithTheRendererHeldAndShowTheRun(handle_, position);
    EXPECT_EQ(GraphState(), QVA_STATE_SEEKING);
    ReleaseHeldCommand("vidrend");
    ExpectTheEndFlushedAndStopped(engine_);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}


// Whether the application heard the seek's command end.
bool SeekCommandEnded() {
  const std::vector<AppEvent> events = Events();
  return std::any_of(events.begin(), events.end(), [](const AppEvent& e) {
    return e.flags == ENGINEEVENT_FLAG_COMMAND_ENDED && e.command == CMD_SEEK;
  });
}

// A trick-mode seek (during reverse play) after the source had read a short clip whole: the
// renderer, held until the seek's preroll, shows the clip and ends it while the graph is SEEKING,
// and the source's run the seek starts (held here) has not begun when the seek is done. That end
// is the end of the run the seek cut short: the stream ends only once the seek's own run has been
// shown, not when the seek is done (its end's stop would cut that run off).
TEST_F(PlaybackThreads, ATrickModeSeekEndsTheStreamOnlyAfterItsOwnRun) {
  const size_t length = 12 * 2048;  // the clip and its end fit the renderer's queue
  const uint32_t position = static_cast<uint32_t>(length - 2048);
  engine_->base.eosOptions = EOSOPT_STOP | EOSOPT_FLUSH;
  engine_->base.canReverse = 1;
  HoldTheFirstRunForASeek(engine_, false);
  ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(length)), QVA_SUCCESS);
  // The source reads the clip only once reverse play has begun: the change of direction empties
  // the pipeline.
  Control("mpegdemux").holdData = true;
  ASSERT_EQ(Send(CMD_PLAY, kSpeedReverseBit | kSpeedNormal), QVA_SUCCESS);
  Control("mpegdemux").holdData = false;
  ASSERT_TRUE(
      orx::test::PollUntil([] { return DebugState("mpegdemux").find("endReported=1") != std::string::npos; }))
      << DebugState("mpegdemux");
  Control("mpegdemux").holdData = true;
  // (From here the held command is let go on every path, or the engine could not be released.)
  Control("vidrend").holdAfterCommand = CMD_PLAY;
  EXPECT_EQ(Send(CMD_SEEK, 0, position, 0, 0), QVA_SUCCESS);
  EXPECT_TRUE(WaitForHeldCommand("vidrend"));
  Control("vidrend").holdData = false;
  EXPECT_TRUE(orx::test::PollUntil([] { return DebugState("vidrend").find("endReported=1") != std::string::npos; }))
      << DebugState("vidrend");
  EXPECT_EQ(GraphState(), QVA_STATE_SEEKING);
  ReleaseHeldCommand("vidrend");
  EXPECT_TRUE(orx::test::PollUntil(SeekCommandEnded));
  EXPECT_EQ(GraphState(), QVA_STATE_PLAYING) << "the end of the clip the seek cut short ended the stream";
  Control("mpegdemux").holdData = false;
  ExpectTheEndFlushedAndStopped(engine_);
  EXPECT_EQ(BytesRendered("vidrend"), length + 2048);
  ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
}

// The application's callback lets the held video renderer show the seek's run when it hears the
// graph leave SEEKING for PAUSED after the seek's preroll, and returns once the run has been read
// and shown to its end, both ends handled: the run ends before play resumes.
std::atomic<bool> g_showRunWhenPaused{false};

void ShowTheRunWhenPausedAfterSeeking(uint32_t eventId, EngineEventRecord* record) {
  OnAppEvent(eventId, record);
  if (record->flags != ENGINEEVENT_FLAG_STATE || record->oldState != QVA_STATE_SEEKING ||
      record->newState != QVA_STATE_PAUSED || !g_showRunWhenPaused.exchange(false)) {
    return;
  }
  Control("vidrend").holdData = false;
  orx::test::PollUntil(TheRunWasShownToItsEnd);
}

// The renderer's report of the end of every stream, once it has looked at the graph state and
// seen SEEKING, is held until the seek's command has ended.
std::atomic<bool> g_holdEndPastSeek{false};
std::atomic<bool> g_endHeld{false};

void HoldTheEndUntilTheSeekEnded(uint32_t graphStateSeen) {
  if (graphStateSeen != QVA_STATE_SEEKING || !g_holdEndPastSeek.exchange(false)) return;
  g_endHeld = true;
  orx::test::PollUntil(SeekCommandEnded);
}

// A seek during play whose run near the end is shown and ends around the moment the seek leaves
// SEEKING (the preroll command is PLAY, so the renderer plays in the preroll):
// - the end comes in the PAUSED stretch after the preroll: it made the graph IDLE, and the seek
//   then set it STARTING and PLAYING;
// - the end sees SEEKING, and keeps itself for the seek only once the seek has looked for it.
// Either way the graph played on for ever: no end-of-stream flush or stop (or, where the seek's
// run also counted as one that brought nothing, both came twice). Rows force each order of the
// demultiplexer's two reports at a seek.
TEST_F(PlaybackThreads, ASeekWhoseRunEndsAsTheSeekLeavesSeekingEndsTheStream) {
  // Longer than the pipeline holds: the first run still reads when the seek comes.
  const size_t length = 256 * 1024;
  const uint32_t position = static_cast<uint32_t>(length - 2048);
  enum class When { kAfterThePreroll, kSeenWhileSeeking };
  struct Row {
    const char* name;
    When when;
    bool newRunFirst;
  };
  const Row rows[] = {
      {"after the preroll, the old run ends first", When::kAfterThePreroll, false},
      {"after the preroll, the new run starts first", When::kAfterThePreroll, true},
      {"seen while seeking, the old run ends first", When::kSeenWhileSeeking, false},
      {"seen while seeking, the new run starts first", When::kSeenWhileSeeking, true},
  };
  QVAengine_SetCallbacks(handle_, OnAppError, ShowTheRunWhenPausedAfterSeeking, 0x55);
  SetPlaybackAllStreamsEndedHook(HoldTheEndUntilTheSeekEnded);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BeginRowStoppingAtTheEnd();
    HoldTheFirstRunForASeek(engine_, row.newRunFirst);
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(length)), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    ASSERT_TRUE(orx::test::PollUntil([] { return SourceRunsStarted() == 1; }));
    if (row.when == When::kAfterThePreroll) {
      g_showRunWhenPaused = true;
      EXPECT_EQ(Send(CMD_SEEK, 0, position, 0), QVA_SUCCESS);
      EXPECT_FALSE(g_showRunWhenPaused.load()) << "the seek never went PAUSED after SEEKING";
    } else {
      // (From here the held command is let go on every path, or the engine could not be released.)
      Control("vidrend").holdAfterCommand = CMD_PLAY;
      g_endHeld = false;
      g_holdEndPastSeek = true;
      EXPECT_EQ(Send(CMD_SEEK, 0, position, 0, 0), QVA_SUCCESS);
      // The seek is held in its preroll, SEEKING, while the renderer shows the run.
      EXPECT_TRUE(WaitForHeldCommand("vidrend"));
      Control("vidrend").holdData = false;
      EXPECT_TRUE(orx::test::PollUntil([] { return g_endHeld.load(); }));
      ReleaseHeldCommand("vidrend");
    }
    ExpectTheEndFlushedAndStopped(engine_);
    EXPECT_EQ(BytesRendered("vidrend"), 2048u);
    g_holdEndPastSeek = false;
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
  SetPlaybackAllStreamsEndedHook(nullptr);
  QVAengine_SetCallbacks(handle_, OnAppError, OnAppEvent, 0x55);
}

// The end of the last run, counted while the graph plays (nothing runs any more) but not yet made
// IDLE, is held in the renderer's report until the test lets it go.
std::atomic<bool> g_holdThePlayingEnd{false};
std::atomic<bool> g_playingEndHeld{false};
std::atomic<bool> g_letThePlayingEndGo{false};
void HoldThePlayingEnd(uint32_t graphStateSeen) {
  if (graphStateSeen != QVA_STATE_PLAYING || !g_holdThePlayingEnd.exchange(false)) return;
  g_playingEndHeld = true;
  orx::test::PollUntil([] { return g_letThePlayingEndGo.load(); });
}

// A seek back to the start as the last run ends: every stream has ended, but the end has not made
// the graph IDLE yet when the seek begins. That end's IDLE landed once the seek had ended (over
// PLAYING) or while its source sought (over SEEKING, which the seek then could not leave): the
// sought run was taken for ended, and the end's stop cut it off before it was shown. The seek
// supersedes the run that ended: its run is shown whole, and its own end stops the engine.
TEST_F(PlaybackThreads, ASeekAsTheLastRunEndsShowsTheSoughtRun) {
  const size_t length = 4 * 2048;
  struct Row {
    const char* name;
    bool whileTheSourceSeeks;  // the end is let go while the source's seek is held, else after the seek
  };
  const Row rows[] = {{"let go once the seek has ended", false}, {"let go while the source seeks", true}};
  SetPlaybackAllStreamsEndedHook(HoldThePlayingEnd);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BeginRowStoppingAtTheEnd();
    g_playingEndHeld = false;
    g_letThePlayingEndGo = false;
    g_holdThePlayingEnd = true;
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(length)), QVA_SUCCESS);
    // The clip flows once the PLAY has made the graph PLAYING: shown whole within the PLAY (a
    // loaded machine), its end would come while the graph is STARTING, which the hold leaves be.
    Control("mpegdemux").holdData = true;
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    Control("mpegdemux").holdData = false;
    ASSERT_TRUE(orx::test::PollUntil([] { return g_playingEndHeld.load(); }));
    // (From here the end and the held command are let go on every path.)
    EXPECT_EQ(GraphState(), QVA_STATE_PLAYING);
    // The renderer shows nothing of the sought run until the late end has been weighed.
    Control("vidrend").holdData = true;
    ClearAppRecords();
    if (row.whileTheSourceSeeks) {
      Control("mpegdemux").holdAfterCommand = CMD_SEEK;
      EXPECT_EQ(Send(CMD_SEEK, kSeekPosition, 0, 0, 0), QVA_SUCCESS);
      EXPECT_TRUE(WaitForHeldCommand("mpegdemux"));
    } else {
      EXPECT_EQ(Send(CMD_SEEK, kSeekPosition, 0, 0), QVA_SUCCESS);
    }
    g_letThePlayingEndGo = true;
    // The renderer's report has returned once it marks its end reported.
    EXPECT_TRUE(
        orx::test::PollUntil([] { return DebugState("vidrend").find("endReported=1") != std::string::npos; }));
    EXPECT_EQ(GraphState(), row.whileTheSourceSeeks ? QVA_STATE_SEEKING : QVA_STATE_PLAYING)
        << "the ended run's end was taken for the sought run's";
    if (row.whileTheSourceSeeks) ReleaseHeldCommand("mpegdemux");
    Control("vidrend").holdData = false;
    ExpectTheEndFlushedAndStopped(engine_);
    EXPECT_EQ(BytesRendered("vidrend"), 2 * length) << "the sought run was not shown whole";
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
  SetPlaybackAllStreamsEndedHook(nullptr);
}


// A PLAY at another speed (fast forward here), during play or while paused, whose run ends during
// the command: a double holds the state machine, and the end of every stream is reported from
// another thread meanwhile. Ends while the speed change started the components (held in the
// video decoder's PLAY) raised neither end-of-stream mark, and the PLAY then set the graph PLAYING
// over the IDLE (during play) or left it IDLE with nobody to handle it (while paused); an end as
// the renderer is told to play, during play, was overwritten with PLAYING before the state
// machine handled it. Either way no end-of-stream flush or stop came.
TEST_F(PlaybackThreads, ASpeedChangeWhoseRunEndsDuringThePlayEndsTheStream) {
  struct Row {
    const char* name;
    uint32_t before;     // the command that brings the engine where the speed change starts from
    const char* held;    // the double whose PLAY holds the speed change
  };
  const Row rows[] = {
      {"during play, as it starts the components", CMD_PLAY, "mpegdec"},
      {"while paused, as it starts the components", CMD_PAUSE, "mpegdec"},
      {"during play, as the renderer is told to play", CMD_PLAY, "vidrend"},
      {"while paused, as the renderer is told to play", CMD_PAUSE, "vidrend"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BeginRowStoppingAtTheEnd();
    ConnectHeld(VideoGraph());
    ASSERT_EQ(Send(row.before, kSpeedNormal), QVA_SUCCESS);
    // (From here the held command is let go on every path, or the engine could not be released.)
    Control(row.held).holdAfterCommand = CMD_PLAY;
    EXPECT_EQ(Send(CMD_PLAY, 0x40000, 0, 0, 0), QVA_SUCCESS);
    EXPECT_TRUE(WaitForHeldCommand(row.held));
    std::thread worker([&] { UpdateGraphState(engine_, QVA_STATE_IDLE); });
    worker.join();
    ReleaseHeldCommand(row.held);
    ExpectTheEndFlushedAndStopped(engine_);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}


// An index of the given number of entries, all at the stream's start (the end entry counts as one).
std::vector<uint8_t> IndexOfEntries(uint32_t entries) {
  const uint32_t size = kMediaIndexHeaderSize + entries * kMediaIndexEntrySize;
  std::vector<uint8_t> index(size, 0);
  auto put = [&index](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) index[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0, size);
  put(46, entries);
  put(50, kMediaIndexEntrySize);
  put(54, kMediaIndexHeaderSize);
  return index;
}

// A reverse PLAY during play whose source refuses the speed and that finds no index ends the
// source, builds the index and plays the source again from it. The decoders were stopped for the
// change of direction, so the source's end was the end of the last stream running: the graph went
// IDLE in the speed change and the engine stopped as reverse play began. That end is the build's:
// reverse play goes on. A build that fails leaves the source ended, and its end still ends the
// stream (the flush and stop follow).
TEST_F(PlaybackThreads, AReversePlayThatBuildsTheIndexEndsTheStreamOnlyWhenTheBuildFails) {
  // Longer than the pipeline holds twice over: with the renderer holding its data, the source
  // still reads when the reverse PLAY comes, and after it plays again.
  const std::string media = SmallMediaFile(512 * 1024);
  struct Row {
    const char* name;
    bool builds;  // the source answers the build with an index of its own; or the build finds none
  };
  const Row rows[] = {
      {"the build succeeds", true},
      {"the build fails", false},
  };
  const uint32_t reverse = kSpeedReverseBit | kSpeedNormal;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BeginRowStoppingAtTheEnd();
    engine_->base.eosFlushTimeout = QVA_INFINITE;
    engine_->base.canReverse = 1;
    engine_->base.indexOptions = kIndexBuild | kIndexFast | kIndexNoSave;  // none built at the connect
    Control("mpegdemux").trickPlayStatus = QVA_ERR_SPEED;
    Control("vidrend").holdData = true;
    if (row.builds) Control("mpegdemux").streamIndex = IndexOfEntries(3);
    ASSERT_EQ(Connect(VideoGraph(), media), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    ASSERT_TRUE(orx::test::PollUntil([] { return SourceRunsStarted() == 1; }));
    ASSERT_EQ(engine_->index.load(), nullptr);
    ClearCalls();
    const QVAStatus played = Send(CMD_PLAY, reverse);
    if (row.builds) {
      EXPECT_EQ(played, QVA_SUCCESS);
      const std::vector<std::string> source = LinesOf({"mpegdemux"});
      EXPECT_NE(std::find_if(source.begin(), source.end(),
                             [](const std::string& line) {
                               return line.rfind("mpegdemux Cmd PLAY_INDEX 0x80010000 from=", 0) == 0;
                             }),
                source.end());
      // The PLAY has ended: an end it counted made the graph IDLE during it.
      const std::vector<AppEvent> events = Events();
      EXPECT_EQ(std::count_if(events.begin(), events.end(), IsIdleChange), 0);
      EXPECT_EQ(GraphState(), QVA_STATE_PLAYING);
      EXPECT_EQ(MachineState(), ENGINESTATE_PLAYING);
      EXPECT_EQ(engine_->currentSpeed.load(), reverse);
    } else {
      EXPECT_EQ(played, QVA_ERR_SPEED);
      ExpectTheEndFlushedAndStopped(engine_);
    }
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// A seek near the end while paused, whose run the renderer shows in the preroll (the preroll
// command is PLAY; the seek is held in it until the run has been read and shown to its end, both
// ends handled). The seek left SEEKING for PAUSED before its preroll, so the end made the graph
// IDLE; the seek then set it PAUSED over that, and the graph stood PAUSED with every stream ended.
// Rows force each order of the demultiplexer's two reports at a seek.
TEST_F(PlaybackThreads, ASeekWhilePausedWhoseRunEndsInThePrerollLeavesTheGraphIdle) {
  // Longer than the pipeline holds: the first run still reads when the seek comes.
  const size_t length = 256 * 1024;
  const uint32_t position = static_cast<uint32_t>(length - 2048);
  struct Row {
    const char* name;
    bool newRunFirst;
  };
  const Row rows[] = {
      {"the old run ends first", false},
      {"the new run starts first", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetDoubles();
    ClearAppRecords();
    HoldTheFirstRunForASeek(engine_, row.newRunFirst);
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(length)), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PAUSE), QVA_SUCCESS);
    ASSERT_TRUE(orx::test::PollUntil([] { return SourceRunsStarted() == 1; }));
    // (From here the held command is let go on every path, or the engine could not be released.)
    SeekWithTheRendererHeldAndShowTheRun(handle_, position);
    EXPECT_EQ(GraphState(), QVA_STATE_IDLE);
    ReleaseHeldCommand("vidrend");
    EXPECT_TRUE(orx::test::PollUntil(SeekCommandEnded));
    EXPECT_EQ(GraphState(), QVA_STATE_IDLE);
    EXPECT_EQ(MachineState(), ENGINESTATE_PAUSED);
    EXPECT_EQ(BytesRendered("vidrend"), 2048u);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// A seek from connected or stopped, which prerolls, seeks and then plays: its run ends while the
// seek starts the pipeline again (a double holds the video decoder's PLAY there, and the end of
// every stream is reported from another thread meanwhile). The end came while the seek was busy
// and raised no end-of-stream mark: the seek ended with the engine playing and the graph IDLE,
// and no flush or stop came.
TEST_F(PlaybackThreads, ASeekFromConnectedWhoseRunEndsAsItRestartsThePipelineEndsTheStream) {
  struct Row {
    const char* name;
    bool stoppedFirst;  // played and stopped before the seek
  };
  const Row rows[] = {
      {"from connected", false},
      {"from stopped", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BeginRowStoppingAtTheEnd();
    ConnectHeld(VideoGraph());
    if (row.stoppedFirst) {
      ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
      ASSERT_EQ(Send(CMD_STOP), QVA_SUCCESS);
      ASSERT_EQ(MachineState(), ENGINESTATE_STOPPED);
    }
    ClearAppRecords();
    // The seek's preroll plays the decoder too: the hold of the decoder's PLAY is set only once
    // the source has been sought, held there meanwhile. (From here each held command is let go
    // on every path, or the engine could not be released.)
    Control("mpegdemux").holdAfterCommand = CMD_SEEK;
    EXPECT_EQ(Send(CMD_SEEK, 0, 0, 0, 0), QVA_SUCCESS);
    EXPECT_TRUE(WaitForHeldCommand("mpegdemux"));
    Control("mpegdec").holdAfterCommand = CMD_PLAY;
    ReleaseHeldCommand("mpegdemux");
    EXPECT_TRUE(WaitForHeldCommand("mpegdec"));
    std::thread worker([&] { UpdateGraphState(engine_, QVA_STATE_IDLE); });
    worker.join();
    ReleaseHeldCommand("mpegdec");
    ExpectTheEndFlushedAndStopped(engine_);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// A graph whose source is set to loop by itself: the engine switches the source's looping on and
// leaves the end of stream to it. A source that refuses the switch plays its run once and ends:
// the engine did nothing at that end (no loop, no stop), and the player waited with the graph
// IDLE for a replay that never came, the machine still PLAYING. The engine now loops such a
// source itself, as it does one that is not set to loop by itself; the switch taken, the end stays
// the source's.
TEST_F(PlaybackThreads, ASourceThatRefusesToLoopIsLoopedByTheEngine) {
  struct Row {
    const char* name;
    bool refuses;
    std::vector<uint32_t> queued;  // the commands the first end queues
  };
  const Row rows[] = {
      {"the source takes the switch", false, {CMD_FLUSH}},
      {"the source refuses the switch", true, {CMD_FLUSH, CMD_PLAY}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetDoubles();
    ClearAppRecords();
    engine_->base.eosOptions = EOSOPT_FLUSH;
    engine_->base.loopOptions = LOOPOPT_ON | LOOPOPT_LOOPSOURCE;
    Control("mpegdemux").setParamStatus = row.refuses ? QVA_ERR_UNSUPPORTED : QVA_SUCCESS;
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(16 * 1024)), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    ASSERT_TRUE(orx::test::PollUntil([&] {
      if (CommandsAfterIdle().size() < row.queued.size()) return false;
      std::lock_guard<std::mutex> hold(engine_->queueLock);
      return engine_->commandCount == 0;
    }));
    std::vector<uint32_t> queued = CommandsAfterIdle();
    queued.resize(std::min(queued.size(), row.queued.size()));
    EXPECT_EQ(queued, row.queued);
    if (row.refuses) {
      // The clip is played again from its start.
      EXPECT_TRUE(orx::test::PollUntil([] { return SourceRunsStarted() >= 2; }));
    }
    EXPECT_EQ(MachineState(), ENGINESTATE_PLAYING);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

}  // namespace
}  // namespace playback_test
