// Component events as the engine books them: run instances, the notices of a stream end, when
// the graph goes IDLE, component errors, synchronisation through the video renderer, the
// end-of-stream wait, and the console printer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/playback/auto_connect.h"
#include "engine/playback/playback_test_hooks.h"
#include "tests/engine/playback/playback_fixture.h"
#include "tests/support/waiting.h"

namespace playback_test {
namespace {

using PlaybackEvents = PlaybackTest;

std::vector<uint32_t> EventFlags() {
  std::vector<uint32_t> flags;
  for (const AppEvent& e : Events()) flags.push_back(e.flags);
  return flags;
}

TEST_F(PlaybackEvents, RunInstancesFollowTheSourceAndNeverPassIt) {
  engine_->graphState = QVA_STATE_PLAYING;
  EngineEventRecord record{};
  auto start = [&](uint32_t cls) {
    record = {};
    StreamStart(engine_, cls, &record);
  };
  auto end = [&](uint32_t cls) {
    record = {};
    StreamEnd(engine_, cls, &record);
  };
  EngineStream& source = engine_->streams[kStreamSource];
  EngineStream& video = engine_->streams[kStreamVideo];
  start(ENGINESTREAM_VIDEO);  // before any source start: stays at the source's 0
  EXPECT_EQ(video.runInstance.load(), 0u);
  end(ENGINESTREAM_VIDEO);
  start(ENGINESTREAM_SOURCE);
  EXPECT_EQ(source.runInstance.load(), 1u);
  start(ENGINESTREAM_VIDEO);
  EXPECT_EQ(video.runInstance.load(), 1u);
  // The second start of the same class within one source run does not raise it again.
  end(ENGINESTREAM_VIDEO);
  start(ENGINESTREAM_VIDEO);
  EXPECT_EQ(video.runInstance.load(), 1u);
  // A start while the stream runs does nothing; a new source run lets it grow once.
  start(ENGINESTREAM_SOURCE);
  EXPECT_EQ(source.runInstance.load(), 1u);
  end(ENGINESTREAM_SOURCE);
  start(ENGINESTREAM_SOURCE);
  EXPECT_EQ(source.runInstance.load(), 2u);
  start(ENGINESTREAM_VIDEO);
  EXPECT_EQ(video.runInstance.load(), 1u);
  end(ENGINESTREAM_VIDEO);
  start(ENGINESTREAM_VIDEO);
  EXPECT_EQ(video.runInstance.load(), 2u);
  uint32_t instance = 0;
  EXPECT_EQ(QVAengine_GetState(handle_, nullptr, &instance), QVA_SUCCESS);
  EXPECT_EQ(instance, 2u);
}

TEST_F(PlaybackEvents, StreamEndNoticesCarryTheFlagsOfTheNoticesBefore) {
  engine_->graphState = QVA_STATE_PLAYING;
  engine_->engineState = ENGINESTATE_PAUSED;  // no automatic commands from this IDLE
  engine_->runningStreams = ENGINESTREAM_SOURCE | ENGINESTREAM_AUDIO | ENGINESTREAM_VIDEO | ENGINESTREAM_VREND | ENGINESTREAM_AREND;
  ClearAppRecords();
  EngineEventRecord record{};
  StreamEnd(engine_, kAllStreams & ~ENGINESTREAM_DATA, &record);
  const std::vector<uint32_t> flags = EventFlags();
  ASSERT_EQ(flags.size(), 5u);
  EXPECT_EQ(flags[0], 0x100010u);  // source
  EXPECT_EQ(flags[1], 0x310010u);  // audio, with the source's flags
  EXPECT_EQ(flags[2], 0x330010u);  // video
  EXPECT_EQ(flags[3], 0x300010u);  // all output streams: the class bits cleared
  EXPECT_EQ(flags[4], ENGINEEVENT_FLAG_STATE);  // the graph goes IDLE
  EXPECT_EQ(Events()[4].newState, QVA_STATE_IDLE);
  EXPECT_EQ(engine_->runningStreams.load() & (ENGINESTREAM_AREND | ENGINESTREAM_VREND), 0u);
}

TEST_F(PlaybackEvents, IdleOnlyWhenEveryStreamEndedOutsideASeekOrStop) {
  struct Row {
    uint32_t graphState;
    uint32_t after;
  };
  const Row rows[] = {
      {.graphState = QVA_STATE_PLAYING, .after = QVA_STATE_IDLE},
      {.graphState = QVA_STATE_PAUSED, .after = QVA_STATE_IDLE},
      {.graphState = QVA_STATE_SEEKING, .after = QVA_STATE_SEEKING},
      {.graphState = QVA_STATE_STOPPING, .after = QVA_STATE_STOPPING},
      {.graphState = QVA_STATE_STOPPED, .after = QVA_STATE_STOPPED},
  };
  engine_->engineState = ENGINESTATE_PAUSED;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.graphState);
    engine_->graphState = row.graphState;
    engine_->runningStreams = ENGINESTREAM_SOURCE | ENGINESTREAM_VIDEO;
    EngineEventRecord record{};
    StreamEnd(engine_, ENGINESTREAM_VIDEO, &record);
    EXPECT_EQ(GraphState(), row.graphState);  // the source still runs
    StreamEnd(engine_, ENGINESTREAM_SOURCE, &record);
    EXPECT_EQ(GraphState(), row.after);
  }
}

TEST_F(PlaybackEvents, ComponentErrorsReachTheApplication) {
  Control("mpegdemux").audioTracks = 1;
  Control("mpegdemux").holdData = true;
  ASSERT_EQ(Connect(AudioVideoGraph(), SmallMediaFile()), QVA_SUCCESS);
  struct Row {
    const char* component;
    QVAStatus status;
    bool passed;
  };
  // Decoders pass only their serious statuses on.
  const Row rows[] = {
      {.component = "mpegdec", .status = 49, .passed = true},
      {.component = "mpegdec", .status = 26, .passed = false},
      {.component = "mpadec", .status = 4, .passed = true},
      {.component = "mpadec", .status = 3, .passed = false},
      {.component = "mpegdec", .status = 45, .passed = true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.component) + " " + std::to_string(row.status));
    ClearAppRecords();
    RaiseError(row.component, row.status, 7);
    const std::vector<AppError> errors = Errors();
    ASSERT_EQ(errors.size(), row.passed ? 1u : 0u);
    if (row.passed) {
      EXPECT_EQ(errors[0].typeFlags, std::string(row.component) == "mpegdec" ? 0x200008u : 0x100008u);
      EXPECT_EQ(errors[0].status, row.status);
      EXPECT_EQ(errors[0].subCode, 7u);
    }
  }
  // The source's error is an end of stream with the error status.
  ClearAppRecords();
  RaiseError("mpegdemux", QVA_ERR_READ, 0);
  const std::vector<AppEvent> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].flags, ENGINEEVENT_FLAG_SOURCE_SIDE | ENGINEEVENT_FLAG_EOS | ENGINEEVENT_FLAG_ERROR);
  EXPECT_EQ(events[0].status, QVA_ERR_READ);
  ClearAppRecords();
  RaiseError("mpegdemux", QVA_SUCCESS, 0);
  EXPECT_TRUE(Events().empty());
}

TEST_F(PlaybackEvents, SyncModeFollowsTheSpeed) {
  ConnectHeld(VideoGraph());
  struct Row {
    const char* name;
    uint32_t speed;
    uint32_t syncOptions;
    bool audioEnabledWithoutTime;
    std::vector<std::string> sent;
    uint32_t flags;
  };
  const Row rows[] = {
      {.name = "normal", .speed = kSpeedNormal, .syncOptions = SYNCOPT_ENABLED, .audioEnabledWithoutTime = false,
       .sent = {"vidrend SetParam 0x7 1"}, .flags = ENGINESTREAM_SYNC_SET | ENGINESTREAM_SYNC_ENABLE},
      {.name = "as fast as possible", .speed = kSpeedFastest, .syncOptions = SYNCOPT_ENABLED,
       .audioEnabledWithoutTime = false, .sent = {"vidrend SetParam 0x7 0"},
       .flags = ENGINESTREAM_SYNC_SET | ENGINESTREAM_SYNC_IGNOREPTS},
      {.name = "reverse", .speed = 0x80010000u, .syncOptions = SYNCOPT_ENABLED, .audioEnabledWithoutTime = false,
       .sent = {"vidrend SetParam 0x7 0"}, .flags = ENGINESTREAM_SYNC_SET | ENGINESTREAM_SYNC_IGNOREPTS},
      {.name = "wait for the audio time", .speed = kSpeedNormal,
       .syncOptions = SYNCOPT_ENABLED | SYNCOPT_ENABLEONPTS, .audioEnabledWithoutTime = true, .sent = {},
       .flags = 0},
      {.name = "sync not enabled", .speed = kSpeedNormal, .syncOptions = 0, .audioEnabledWithoutTime = false,
       .sent = {}, .flags = 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    engine_->runningStreams = 0;
    engine_->currentSpeed = row.speed;
    engine_->current.syncOptions = row.syncOptions;
    engine_->enabledStreams = row.audioEnabledWithoutTime ? ENGINESTREAM_AUDIO : 0;
    engine_->streams[kStreamAudio].timeKnown = 0;
    ClearCalls();
    SetSyncEnable(engine_, QVA_STATE_PLAYING, 1);
    EXPECT_EQ(Lines(), row.sent);
    EXPECT_EQ(engine_->runningStreams.load(), row.flags);
  }
  // Once set, disabling switches the renderer to ignore the times and clears the flags; a set
  // that ignores the times is switched to play when enabled while playing.
  engine_->current.syncOptions = SYNCOPT_ENABLED;
  engine_->runningStreams = ENGINESTREAM_SYNC_SET | ENGINESTREAM_SYNC_IGNOREPTS;
  ClearCalls();
  SetSyncEnable(engine_, QVA_STATE_PLAYING, 1);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"vidrend SetParam 0x7 1"}));
  EXPECT_EQ(engine_->runningStreams.load(), ENGINESTREAM_SYNC_SET | ENGINESTREAM_SYNC_ENABLE);
  ClearCalls();
  SetSyncEnable(engine_, QVA_STATE_PLAYING, 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"vidrend SetParam 0x7 0"}));
  EXPECT_EQ(engine_->runningStreams.load(), 0u);
}

// The end-of-stream wait releases the stream lock while it waits: a stream start on a
// component's thread goes through at once and its new run instance ends the wait. The wait has no
// time limit, so a start held by the wait would never end it (ctest's time limit would end the
// test).
std::atomic<int> g_eosEnd{-1};
void RecordEosWait(EosWaitEnd how, uint32_t) { g_eosEnd = static_cast<int>(how); }

using PlaybackThreads = PlaybackTest;

TEST_F(PlaybackThreads, EndOfStreamWaitIsEndedByANewRunNotByItsTimeout) {
  g_eosEnd = -1;
  SetPlaybackEosWaitHook(RecordEosWait);
  engine_->graphState = QVA_STATE_PLAYING;
  engine_->engineState = ENGINESTATE_PAUSED;
  // Audio still counts as running (trick play stopped its renderer), video and the source run.
  engine_->runningStreams = ENGINESTREAM_SOURCE | ENGINESTREAM_AUDIO | ENGINESTREAM_VIDEO;
  engine_->streams[kStreamSource].runInstance = 1;
  engine_->streams[kStreamVideo].runInstance = 1;
  std::thread waiter([&] { EXPECT_EQ(WaitForEOS(engine_, kOutputStreams, 1, QVA_INFINITE), QVA_SUCCESS); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The component's thread: the new stream after the seek.
  EngineEventRecord record{};
  StreamEnd(engine_, ENGINESTREAM_SOURCE, &record);
  StreamStart(engine_, ENGINESTREAM_SOURCE, &record);
  StreamEnd(engine_, ENGINESTREAM_VIDEO, &record);
  StreamStart(engine_, ENGINESTREAM_VIDEO, &record);
  waiter.join();
  SetPlaybackEosWaitHook(nullptr);
  EXPECT_EQ(g_eosEnd.load(), static_cast<int>(EosWaitEnd::kNewRunInstance));
  EXPECT_EQ(engine_->streams[kStreamVideo].runInstance.load(), 2u);
}

// Every event an engine sends names that engine, also those its components' reports start while
// the process has made another engine since, or released the one it made last.
TEST_F(PlaybackThreads, EveryEventNamesItsOwnEngine) {
  for (const bool releaseOther : {false, true}) {
    SCOPED_TRACE(releaseOther ? "the other engine released" : "the other engine alive");
    ResetDoubles();
    ClearAppRecords();
    QVAHandle other = nullptr;
    ASSERT_EQ(QVAengine_Create(&other), QVA_SUCCESS);
    if (releaseOther) {
      ASSERT_EQ(QVAengine_Release(other), QVA_SUCCESS);
      other = nullptr;
    }
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(16 * 1024)), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    ASSERT_TRUE(orx::test::PollUntil([&] { return GraphState() == QVA_STATE_IDLE; }));
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
    const std::vector<AppEvent> events = Events();
    const size_t frames = static_cast<size_t>(std::count_if(events.begin(), events.end(), [](const AppEvent& e) {
      return (e.flags & (ENGINEEVENT_FLAG_TIME | ENGINEEVENT_FLAG_OUTPUT_SIDE)) ==
             (ENGINEEVENT_FLAG_TIME | ENGINEEVENT_FLAG_OUTPUT_SIDE);
    }));
    EXPECT_EQ(frames, 8u);  // the renderer's reports are among them
    for (const AppEvent& e : events) EXPECT_EQ(e.engine, handle_) << "event flags 0x" << std::hex << e.flags;
    if (other != nullptr) {
      ASSERT_EQ(QVAengine_Release(other), QVA_SUCCESS);
    }
  }
}

// The application changes its callbacks while a component's worker reports: each event callback
// must get the user word set together with it, never the other pair's (the application would
// take another object's context for its own).
constexpr uint32_t kUserOfFirst = 0x1111;
constexpr uint32_t kUserOfSecond = 0x2222;
std::atomic<uint32_t> g_pairedCalls{0};
std::atomic<uint32_t> g_mismatchedCalls{0};
void CheckUser(const EngineEventRecord* record, uint32_t expected) {
  // A command's events carry the word the command was queued with (the connect's may come late).
  if ((record->flags & (ENGINEEVENT_FLAG_COMMAND_STARTED | ENGINEEVENT_FLAG_COMMAND_ENDED)) != 0) return;
  g_pairedCalls.fetch_add(1);
  if (record->user != expected) g_mismatchedCalls.fetch_add(1);
}
void FirstEventCallback(uint32_t, EngineEventRecord* record) { CheckUser(record, kUserOfFirst); }
void SecondEventCallback(uint32_t, EngineEventRecord* record) { CheckUser(record, kUserOfSecond); }

TEST_F(PlaybackThreads, EveryEventCallbackGetsTheUserWordSetWithIt) {
  ConnectHeld(VideoGraph());
  g_pairedCalls = 0;
  g_mismatchedCalls = 0;
  QVAengine_SetCallbacks(handle_, OnAppError, FirstEventCallback, kUserOfFirst);
  std::atomic<bool> swapping{true};
  // The renderer's worker: a state report that changes nothing goes straight to the application,
  // and the source's read error reaches it as an end of stream.
  std::thread worker([&] {
    ProgressStateRecord state{};
    state.size = sizeof state;
    state.newState = state.oldState = QVA_STATE_PAUSED;
    for (uint32_t round = 0; swapping.load(); ++round) {
      if (round % 2 == 0) {
        RaiseEvent("vidrend", PROGRESS_STATE, &state, sizeof state);
      } else {
        RaiseError("mpegdemux", QVA_ERR_READ, 0);
      }
    }
  });
  // Each pair is set while the worker reports, and stays until one of its events went through.
  bool reporting = true;
  for (int swap = 1; reporting && swap <= 3000; ++swap) {
    const uint32_t seen = g_pairedCalls.load();
    reporting = orx::test::PollUntil([seen] { return g_pairedCalls.load() != seen; }, orx::test::kPatience,
                                     std::chrono::milliseconds(0));
    const bool first = swap % 2 == 0;
    QVAengine_SetCallbacks(handle_, OnAppError, first ? FirstEventCallback : SecondEventCallback,
                           first ? kUserOfFirst : kUserOfSecond);
  }
  swapping = false;
  worker.join();
  QVAengine_SetCallbacks(handle_, OnAppError, OnAppEvent, 0x55);
  ASSERT_TRUE(reporting) << "the worker's events never reached the application";
  EXPECT_EQ(g_mismatchedCalls.load(), 0u) << "of " << g_pairedCalls.load() << " calls";
}

// A command's started and ended events, as the callback that received them saw them.
std::mutex g_commandEventsLock;
std::vector<std::string> g_commandEvents;  // under g_commandEventsLock
void RecordCommandEvent(const char* callback, const EngineEventRecord* record) {
  const bool started = (record->flags & ENGINEEVENT_FLAG_COMMAND_STARTED) != 0;
  if (!started && (record->flags & ENGINEEVENT_FLAG_COMMAND_ENDED) == 0) return;
  char line[96];
  std::snprintf(line, sizeof line, "%s %s 0x%X user 0x%X", callback, started ? "started" : "ended", record->command,
                record->user);
  const std::lock_guard<std::mutex> hold(g_commandEventsLock);
  g_commandEvents.push_back(line);
}
void FirstCommandCallback(uint32_t, EngineEventRecord* record) { RecordCommandEvent("first", record); }
void SecondCommandCallback(uint32_t, EngineEventRecord* record) { RecordCommandEvent("second", record); }

// The application moves from one object to another (a new callback with a new user word) while
// commands it queued for the first still wait. Their events must reach the callback they were
// queued under, with the word queued with them: handed to the new callback, the old word is taken
// for the new object.
TEST_F(PlaybackThreads, ACommandsEventsGoToTheCallbackItsUserWordWasSetWith) {
  ConnectHeld(VideoGraph());
  QVAengine_SetCallbacks(handle_, OnAppError, FirstCommandCallback, kUserOfFirst);
  {
    const std::lock_guard<std::mutex> hold(g_commandEventsLock);
    g_commandEvents.clear();
  }
  // The renderer holds every command, so the PLAY (with the callbacks' word) runs and waits; a
  // PAUSE with the caller's own word queues behind it.
  Control("vidrend").stalled = true;
  ClearCalls();
  ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal, 0, 0, 0), QVA_SUCCESS);
  ASSERT_TRUE(orx::test::PollUntil([&] { return !LinesOf({"vidrend"}).empty(); }));
  constexpr uint32_t kCallersOwnWord = 0x7777;
  ASSERT_EQ(QVAengine_SendCommand(handle_, CMD_PAUSE, 0, 0, 0, kCallersOwnWord, 0), QVA_SUCCESS);
  // The second object takes over; a STOP queued now is its own.
  QVAengine_SetCallbacks(handle_, OnAppError, SecondCommandCallback, kUserOfSecond);
  ASSERT_EQ(Send(CMD_STOP, 0, 0, 0, 0), QVA_SUCCESS);
  Control("vidrend").stalled = false;
  ASSERT_TRUE(orx::test::PollUntil([&] {
    const std::lock_guard<std::mutex> hold(g_commandEventsLock);
    return g_commandEvents.size() >= 6;
  }));
  QVAengine_SetCallbacks(handle_, OnAppError, OnAppEvent, 0x55);
  const std::lock_guard<std::mutex> hold(g_commandEventsLock);
  EXPECT_EQ(g_commandEvents, (std::vector<std::string>{
                                 "first started 0x1 user 0x1111", "first ended 0x1 user 0x1111",
                                 "first started 0x2 user 0x7777", "first ended 0x2 user 0x7777",
                                 "second started 0x4 user 0x2222", "second ended 0x4 user 0x2222"}));
}

TEST(PlaybackConsole, PrintWritesOneLineOfAtMost511Characters) {
  struct Row {
    std::string text;
    std::string printed;
  };
  const Row rows[] = {
      {.text = "plain", .printed = "plain\n"},
      {.text = "trailing ends\r\n\n\r", .printed = "trailing ends\n"},
      {.text = std::string(600, 'x'), .printed = std::string(511, 'x') + "\n"},
  };
  for (const Row& row : rows) {
    testing::internal::CaptureStdout();
    QVAengine_Print("%s", row.text.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.printed);
  }
}

TEST_F(PlaybackEvents, ComponentLineShowsNameStateAndPriority) {
  ConnectHeld(VideoGraph());
  testing::internal::CaptureStdout();
  PrintComponent(engine_->videoRenderer);
  PrintComponent(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "   vidrend: state=NONE(0x00000000) pri=12\n");
}

// What an application's event callback does at the end of the stream, on the component's thread
// that reports it; each row answers, and the engine ends in its state.
struct CallbackAction {
  const char* name;
  QVAStatus (*act)(QVAHandle handle, const std::string& media);
  QVAStatus answer;
  uint32_t machineState;  // the engine's state once the callback returned and the queue drained
  uint32_t onFlags = ENGINEEVENT_FLAG_EOS;  // the first event with all these flags acts
};

std::atomic<QVAHandle> g_endActionEngine{nullptr};
std::atomic<const CallbackAction*> g_endAction{nullptr};
std::atomic<int> g_endActionRuns{0};
std::atomic<uint32_t> g_endActionAnswer{0};
std::string g_endActionMedia;

void ActOnEndOfStream(uint32_t eventId, EngineEventRecord* record) {
  OnAppEvent(eventId, record);
  // (The rows are static: the callback still runs as the engine is released after the test.)
  const CallbackAction* action = g_endAction.load();
  if ((record->flags & action->onFlags) != action->onFlags || g_endActionRuns.fetch_add(1) != 0) return;
  g_endActionAnswer = action->act(g_endActionEngine.load(), g_endActionMedia);
  g_endActionRuns.store(1000);
}

TEST_F(PlaybackThreads, AnEventCallbackThatClosesTheGraphDoesNotWaitForItsOwnThread) {
  // The disconnect ends the component whose thread reports the end: waited for there, it waited
  // for ever (the component's End joins the thread that waits for the disconnect).
  static const CallbackAction rows[] = {
      {.name = "a synchronous disconnect command",
       .act = [](QVAHandle h, const std::string&) { return QVAengine_SendCommand(h, CMD_DISCONNECT, 0, 0, 0, 0, QVA_INFINITE); },
       .answer = QVA_SUCCESS,
       .machineState = ENGINESTATE_DISCONNECTED},
      {.name = "QVAengine_Disconnect, as 'close' calls it",
       .act = [](QVAHandle h, const std::string&) { return QVAengine_Disconnect(h, 0); },
       .answer = QVA_SUCCESS,
       .machineState = ENGINESTATE_DISCONNECTED},
      {.name = "a synchronous stop from the video renderer's end, which ends that renderer",
       .act = [](QVAHandle h, const std::string&) { return QVAengine_SendCommand(h, CMD_STOP, 0, 0, 0, 0, QVA_INFINITE); },
       .answer = QVA_SUCCESS,
       .machineState = ENGINESTATE_STOPPED,
       .onFlags = ENGINEEVENT_FLAG_EOS | ENGINEEVENT_FLAG_VIDEO},
      {.name = "a connect that would replace the graph",
       .act =
           [](QVAHandle h, const std::string& media) {
             const Graph graph = VideoGraph();
             return ConnectStatements(h, graph.statements.data(), static_cast<uint32_t>(graph.statements.size()),
                                      media.c_str(), 1);
           },
       .answer = QVA_ERR_BUSY,
       .machineState = ENGINESTATE_PLAYING},
      {.name = "an automatic connect that would replace the graph",
       .act = [](QVAHandle h, const std::string& media) { return QVAengine_AutoConnect(h, nullptr, 0, media.c_str(), 1); },
       .answer = QVA_ERR_BUSY,
       .machineState = ENGINESTATE_PLAYING},
      {.name = "a release of the engine",
       .act = [](QVAHandle h, const std::string&) { return QVAengine_Release(h); },
       .answer = QVA_ERR_BUSY,
       .machineState = ENGINESTATE_PLAYING},
  };
  g_endActionMedia = ProgramStreamFixture();
  for (const CallbackAction& row : rows) {
    SCOPED_TRACE(row.name);
    g_endActionEngine = handle_;
    g_endAction = &row;
    g_endActionRuns = 0;
    QVAengine_SetCallbacks(handle_, OnAppError, ActOnEndOfStream, 0x55);
    ASSERT_EQ(Connect(VideoGraph(), g_endActionMedia), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    ASSERT_TRUE(orx::test::PollUntil([&] { return g_endActionRuns.load() >= 1000; }, std::chrono::seconds(20)));
    EXPECT_EQ(g_endActionAnswer.load(), row.answer);
    ASSERT_TRUE(orx::test::PollUntil([&] { return MachineState() == row.machineState; }));
    ASSERT_EQ(Send(CMD_DISCONNECT), QVA_SUCCESS);
  }
}


// One application callback serves two engines and, at the first engine's end of stream, acts on
// the second. The second engine's work never waits for the first engine's components, so the
// call is carried out as from any application thread: a command is waited for and answers its
// result, a release releases. (Only a callback of the engine's own components may not wait.)
TEST_F(PlaybackThreads, ACallbackOfOneEngineActsOnAnotherAsAnyThreadWould) {
  static const CallbackAction rows[] = {
      {.name = "a synchronous play on the other engine, which has no graph",
       .act = [](QVAHandle h, const std::string&) { return QVAengine_SendCommand(h, CMD_PLAY, kSpeedNormal, 0, 0, 0, QVA_INFINITE); },
       .answer = QVA_ERR_NOTOPEN,
       .machineState = ENGINESTATE_PLAYING},
      {.name = "a release of the other engine",
       .act = [](QVAHandle h, const std::string&) { return QVAengine_Release(h); },
       .answer = QVA_SUCCESS,
       .machineState = ENGINESTATE_PLAYING},
  };
  g_endActionMedia = ProgramStreamFixture();
  for (const CallbackAction& row : rows) {
    SCOPED_TRACE(row.name);
    QVAHandle other = nullptr;
    ASSERT_EQ(QVAengine_Create(&other), QVA_SUCCESS);
    g_endActionEngine = other;
    g_endAction = &row;
    g_endActionRuns = 0;
    QVAengine_SetCallbacks(handle_, OnAppError, ActOnEndOfStream, 0x55);
    QVAengine_SetCallbacks(other, OnAppError, ActOnEndOfStream, 0x66);
    ASSERT_EQ(Connect(VideoGraph(), g_endActionMedia), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    ASSERT_TRUE(orx::test::PollUntil([&] { return g_endActionRuns.load() >= 1000; }, std::chrono::seconds(20)));
    EXPECT_EQ(g_endActionAnswer.load(), row.answer);
    EXPECT_EQ(MachineState(), row.machineState);
    ASSERT_EQ(Send(CMD_DISCONNECT), QVA_SUCCESS);
    // (A released engine's handle is no engine any more.)
    if (EngineFromHandle(other) != nullptr) {
      EXPECT_EQ(QVAengine_Release(other), QVA_SUCCESS);
    }
  }
}

// The application's event callback hears the graph go NONE on the state-machine thread, as the
// disconnect finishes, and releases the engine there: the release would stop that very thread
// and wait for it to end. It answers busy and the engine lives on (the application releases it
// from its own thread).
std::atomic<QVAHandle> g_releasingEngine{nullptr};
std::atomic<QVAStatus> g_releaseAnswer{0xFFFF};
orx::test::CountingEvent g_releaseAnswered;
void ReleaseWhenTheGraphIsGone(uint32_t eventId, EngineEventRecord* record) {
  OnAppEvent(eventId, record);
  if ((record->flags & ENGINEEVENT_FLAG_STATE) == 0 || record->newState != QVA_STATE_NONE) return;
  g_releaseAnswer = QVAengine_Release(g_releasingEngine.load());
  g_releaseAnswered.Raise();
}

TEST_F(PlaybackThreads, AReleaseFromAStateEventOnTheStateMachineAnswersBusy) {
  ConnectHeld(VideoGraph());
  g_releasingEngine = handle_;
  g_releaseAnswer = 0xFFFF;
  g_releaseAnswered.Reset();
  QVAengine_SetCallbacks(handle_, OnAppError, ReleaseWhenTheGraphIsGone, 0x55);
  ASSERT_EQ(Send(CMD_DISCONNECT, 0, 0, 0, 0), QVA_SUCCESS);
  ASSERT_TRUE(g_releaseAnswered.WaitFor(1, orx::test::kPatience)) << "the release waited for its own thread";
  EXPECT_EQ(g_releaseAnswer.load(), QVA_ERR_BUSY);
  QVAengine_SetCallbacks(handle_, OnAppError, OnAppEvent, 0x55);
  // The engine still serves commands.
  EXPECT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_ERR_NOTOPEN);
}

// A component's callback that sends a command while every command slot is taken: the state
// machine frees a slot only when the command it runs is done, and that command may be waiting for
// this very component (a command to it, or its end, which joins the thread the callback runs on).
// So the callback does not wait for room: the command is refused as busy and the engine carries
// on with what was queued. Each row runs from a decoder's error callback; a row that waited for
// room fails on the test's own time limit instead of hanging.
struct FullQueueRow {
  const char* name;
  QVAStatus (*act)(QVAHandle handle);
};
std::atomic<QVAHandle> g_fullQueueEngine{nullptr};
std::atomic<const FullQueueRow*> g_fullQueueRow{nullptr};
std::atomic<QVAStatus> g_fullQueueAnswer{0xFFFF};
orx::test::CountingEvent g_fullQueueAnswered;

void ActOnDecoderError(uint32_t, QVAStatus, uint32_t) {
  g_fullQueueAnswer = g_fullQueueRow.load()->act(g_fullQueueEngine.load());
  g_fullQueueAnswered.Raise();
}

TEST_F(PlaybackThreads, ACallbackFindingTheCommandQueueFullDoesNotWaitForRoom) {
  const FullQueueRow rows[] = {
      {.name = "QVAengine_Disconnect", .act = [](QVAHandle h) { return QVAengine_Disconnect(h, 0); }},
      {.name = "a synchronous disconnect command",
       .act = [](QVAHandle h) { return QVAengine_SendCommand(h, CMD_DISCONNECT, 0, 0, 0, 0, QVA_INFINITE); }},
      {.name = "an asynchronous stop", .act = [](QVAHandle h) { return QVAengine_SendCommand(h, CMD_STOP, 0, 0, 0, 0, 0); }},
  };
  for (const FullQueueRow& row : rows) {
    SCOPED_TRACE(row.name);
    ConnectHeld(VideoGraph());
    QVAengine_SetCallbacks(handle_, ActOnDecoderError, OnAppEvent, 0x55);
    g_fullQueueEngine = handle_;
    g_fullQueueRow = &row;
    g_fullQueueAnswer = 0xFFFF;
    g_fullQueueAnswered.Reset();
    // The renderer holds its commands: the PLAY runs and waits, a PAUSE and a PLAY queue behind it.
    Control("vidrend").stalled = true;
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal, 0, 0, 0), QVA_SUCCESS);
    ASSERT_TRUE(orx::test::PollUntil([&] { return !LinesOf({"vidrend"}).empty(); }));
    ASSERT_EQ(Send(CMD_PAUSE, 0, 0, 0, 0), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal, 0, 0, 0), QVA_SUCCESS);
    std::thread decoder([] { RaiseError("mpegdec", QVA_ERR_READ, 0); });
    const bool answered = g_fullQueueAnswered.WaitFor(1, orx::test::kPatience);
    Control("vidrend").stalled = false;
    decoder.join();
    EXPECT_TRUE(answered) << "the callback waited for room in the queue";
    EXPECT_EQ(g_fullQueueAnswer.load(), QVA_ERR_BUSY);
    // What was queued runs; nothing the callback asked for was queued.
    ASSERT_TRUE(orx::test::PollUntil([&] {
      std::lock_guard<std::mutex> hold(engine_->queueLock);
      return engine_->commandCount == 0;
    }));
    EXPECT_EQ(MachineState(), ENGINESTATE_PLAYING);
    ASSERT_EQ(Send(CMD_DISCONNECT), QVA_SUCCESS);
    QVAengine_SetCallbacks(handle_, OnAppError, OnAppEvent, 0x55);
  }
}

// The post-disconnect hook reports a disconnect that has happened. A disconnect asked for where
// it cannot be waited for (a component's callback, a hook of a running command) is only queued;
// its post-disconnect hook runs once the state machine has carried it out, not as it is queued.
std::mutex g_hookStatesLock;
std::vector<std::string> g_hookStates;  // "text@engine state"
QVAStatus NoteHookState(QVAHandle handle, const char* text, uint32_t, uint32_t) {
  if (std::strcmp(text, "close") == 0) return QVAengine_Disconnect(handle, 0);
  const std::lock_guard<std::mutex> hold(g_hookStatesLock);
  g_hookStates.push_back(std::string(text) + "@" + std::to_string(EngineFromHandle(handle)->engineState.load()));
  return QVA_SUCCESS;
}
std::vector<std::string> HookStates() {
  const std::lock_guard<std::mutex> hold(g_hookStatesLock);
  return g_hookStates;
}

TEST_F(PlaybackThreads, APostDisconnectHookFollowsTheDisconnectItReports) {
  static const CallbackAction closeAtTheEnd = {
      .name = "close",
      .act = [](QVAHandle h, const std::string&) { return QVAengine_Disconnect(h, 0); },
      .answer = QVA_SUCCESS,
      .machineState = ENGINESTATE_DISCONNECTED};
  const std::string after = std::to_string(ENGINESTATE_DISCONNECTED);
  struct Row {
    const char* name;
    bool fromStopHook;  // else from the application's end-of-stream event
    std::string preState;
  };
  const Row rows[] = {
      {.name = "from a component's callback", .fromStopHook = false, .preState = std::to_string(ENGINESTATE_PLAYING)},
      {.name = "from the stop hook on the state machine",
       .fromStopHook = true,
       .preState = std::to_string(ENGINESTATE_CONNECTED)},
  };
  g_endActionMedia = ProgramStreamFixture();
  SetPlaybackCommandStringHook(NoteHookState);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      const std::lock_guard<std::mutex> hold(g_hookStatesLock);
      g_hookStates.clear();
    }
    std::snprintf(engine_->base.hooks[kHookPreDisconnect].text, kHookTextSize, "before");
    std::snprintf(engine_->base.hooks[kHookPostDisconnect].text, kHookTextSize, "after");
    std::snprintf(engine_->base.hooks[kHookStop].text, kHookTextSize, "%s", row.fromStopHook ? "close" : "");
    if (row.fromStopHook) {
      ConnectHeld(VideoGraph());
      ASSERT_EQ(Send(CMD_STOP), QVA_SUCCESS);
    } else {
      g_endActionEngine = handle_;
      g_endAction = &closeAtTheEnd;
      g_endActionRuns = 0;
      QVAengine_SetCallbacks(handle_, OnAppError, ActOnEndOfStream, 0x55);
      ASSERT_EQ(Connect(VideoGraph(), g_endActionMedia), QVA_SUCCESS);
      ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
      ASSERT_TRUE(orx::test::PollUntil([&] { return g_endActionRuns.load() >= 1000; }, std::chrono::seconds(20)));
      EXPECT_EQ(g_endActionAnswer.load(), QVA_SUCCESS);
    }
    ASSERT_TRUE(orx::test::PollUntil([&] { return HookStates().size() >= 2; }));
    ASSERT_TRUE(orx::test::PollUntil([&] { return MachineState() == ENGINESTATE_DISCONNECTED; }));
    EXPECT_EQ(HookStates(), (std::vector<std::string>{"before@" + row.preState, "after@" + after}));
    QVAengine_SetCallbacks(handle_, OnAppError, OnAppEvent, 0x55);
  }
  engine_->base.hooks[kHookStop].text[0] = '\0';
  SetPlaybackCommandStringHook(nullptr);
}

}  // namespace
}  // namespace playback_test
