// The engine object: version, keyed values, handle checks, the command refusals, an engine
// without its state-machine thread, and the full command queue.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "engine/graph/component_graph.h"
#include "engine/playback/playback_test_hooks.h"
#include "platform/thread.h"
#include "tests/engine/playback/playback_fixture.h"
#include "tests/engine/prescan/reader_double.h"
#include "tests/support/waiting.h"

namespace playback_test {
namespace {

TEST(PlaybackVersion, CopiesAsManyBytesAsTheRecordAsks) {
  struct Row {
    uint32_t sizeWord;
    size_t copied;
  };
  const Row rows[] = {{.sizeWord = 16, .copied = 16}, {.sizeWord = 0, .copied = 184}, {.sizeWord = 500, .copied = 184}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sizeWord);
    uint8_t bytes[sizeof(EngineVersion) + 8];
    std::memset(bytes, 0xEE, sizeof bytes);
    std::memcpy(bytes, &row.sizeWord, 4);
    ASSERT_EQ(QVAengine_GetVersion(reinterpret_cast<EngineVersion*>(bytes)), QVA_SUCCESS);
    EXPECT_EQ(bytes[row.copied - 1] == 0xEE && row.copied > 16, false);
    EXPECT_EQ(bytes[row.copied], 0xEE) << "copied past " << row.copied;
    EngineVersion version{};
    std::memcpy(&version, bytes, 16);
    EXPECT_EQ(version.size, 184u);
    EXPECT_EQ(version.major, 4u);
    if (row.copied == 184) {
      std::memcpy(&version, bytes, sizeof version);
      EXPECT_STREQ(version.name, "QVA Engine");
      EXPECT_STREQ(version.description, "QVA Engine: Component-based streaming engine");
      EXPECT_EQ(version.buildDate, 0x09021601u);
      EXPECT_EQ(version.interfaceVersion, 0x40001u);
    }
  }
  EXPECT_EQ(QVAengine_GetVersion(nullptr), QVA_ERR_BADARG);
}

TEST(PlaybackHandle, OtherHandlesAreRefused) {
  static_assert(QVA_HANDLE_PLAYBACK == 0x80001);
  QVAHandle graph = nullptr;
  ASSERT_EQ(QVAgraph_Create(&graph), QVA_SUCCESS);
  uint32_t value = 0;
  EXPECT_EQ(QVAengine_Release(graph), QVA_ERR_BADHANDLE);
  EXPECT_EQ(QVAengine_SendCommand(graph, CMD_PLAY, 0, 0, 0, 0, 0), QVA_ERR_BADHANDLE);
  EXPECT_EQ(QVAengine_GetState(graph, &value, nullptr), QVA_ERR_BADHANDLE);
  EXPECT_EQ(QVAengine_GetKeyedValue(graph, 1, &value, nullptr, nullptr), QVA_ERR_BADHANDLE);
  EXPECT_EQ(QVAengine_GetParam(graph, QVA_PARAM_PLAYSPEED, &value, 4), QVA_ERR_BADHANDLE);
  EXPECT_EQ(QVAengine_Reserved1(graph), QVA_ERR_BADHANDLE);
  EXPECT_EQ(QVAengine_Reserved2(), QVA_ERR_UNSUPPORTED);
  EXPECT_EQ(QVAengine_Create(nullptr), QVA_ERR_BADARG);
  QVAgraph_Release(graph, 0);
}

using PlaybackObject = PlaybackTest;

TEST_F(PlaybackObject, KeyedValuesAreStoredAndFreedByValueZero) {
  uint32_t v1 = 0, v2 = 0, v3 = 0;
  EXPECT_EQ(QVAengine_GetKeyedValue(handle_, 5, &v1, &v2, &v3), QVA_ERR_NOTFOUND);
  EXPECT_EQ(QVAengine_SetKeyedValue(handle_, 5, 1, 2, 3), QVA_SUCCESS);
  ASSERT_EQ(QVAengine_GetKeyedValue(handle_, 5, &v1, &v2, &v3), QVA_SUCCESS);
  EXPECT_EQ(v1 * 100 + v2 * 10 + v3, 123u);
  EXPECT_EQ(QVAengine_SetKeyedValue(handle_, 5, 9, 8, 7), QVA_SUCCESS);  // the same entry
  ASSERT_EQ(QVAengine_GetKeyedValue(handle_, 5, &v1, nullptr, nullptr), QVA_SUCCESS);
  EXPECT_EQ(v1, 9u);
  EXPECT_EQ(QVAengine_SetKeyedValue(handle_, 5, 0, 8, 7), QVA_SUCCESS);
  EXPECT_EQ(QVAengine_GetKeyedValue(handle_, 5, &v1, nullptr, nullptr), QVA_ERR_NOTFOUND);
  EXPECT_EQ(QVAengine_GetKeyedValue(handle_, 5, nullptr, nullptr, nullptr), QVA_ERR_BADARG);
  for (uint32_t key = 100; key < 116; ++key) ASSERT_EQ(QVAengine_SetKeyedValue(handle_, key, 1, 0, 0), QVA_SUCCESS);
  EXPECT_EQ(QVAengine_SetKeyedValue(handle_, 200, 1, 0, 0), QVA_ERR_NOMEMORY);
  EXPECT_EQ(QVAengine_SetKeyedValue(handle_, 107, 4, 0, 0), QVA_SUCCESS);  // a held key still fits
}

// Two application threads keep keyed values at once: each claims entries for its own new keys
// and rewrites one key's three values while the other reads them. Every key gets an entry of its
// own, and a read sees the three values of one write, never of two (TSan sees an unguarded
// store).
using PlaybackThreadsKeyed = PlaybackTest;

TEST_F(PlaybackThreadsKeyed, KeyedValuesFromTwoThreadsStayWhole) {
  constexpr uint32_t kKeysEach = 7;
  constexpr uint32_t kRounds = 2000;
  std::atomic<uint32_t> torn{0};
  auto keeper = [this, &torn](uint32_t own, uint32_t other) {
    for (uint32_t k = 1; k <= kKeysEach; ++k) EXPECT_EQ(QVAengine_SetKeyedValue(handle_, own + k, k, k, k), QVA_SUCCESS);
    for (uint32_t round = 1; round <= kRounds; ++round) {
      QVAengine_SetKeyedValue(handle_, own, round, round, round);
      uint32_t v1 = 0, v2 = 0, v3 = 0;
      if (QVAengine_GetKeyedValue(handle_, other, &v1, &v2, &v3) == QVA_SUCCESS && (v1 != v2 || v1 != v3)) ++torn;
    }
  };
  std::thread first(keeper, 100, 200);
  std::thread second(keeper, 200, 100);
  first.join();
  second.join();
  EXPECT_EQ(torn.load(), 0u);
  for (uint32_t own : {100u, 200u}) {
    for (uint32_t k = 0; k <= kKeysEach; ++k) {
      uint32_t v1 = 0, v2 = 0, v3 = 0;
      ASSERT_EQ(QVAengine_GetKeyedValue(handle_, own + k, &v1, &v2, &v3), QVA_SUCCESS) << own + k;
      const uint32_t want = k == 0 ? kRounds : k;
      EXPECT_EQ(v1, want);
      EXPECT_EQ(v2, want);
      EXPECT_EQ(v3, want);
    }
  }
}

TEST_F(PlaybackObject, DefaultsAndCreation) {
  const EngineSettings& s = engine_->base;
  EXPECT_EQ(s.priorityEngine, 11u);
  EXPECT_EQ(s.priorityVideoRenderer, 12u);
  EXPECT_EQ(s.priorityReader, 14u);
  EXPECT_EQ(s.prerollCommand, CMD_STEP);
  EXPECT_EQ(s.prerollTimeout, 500u);
  EXPECT_EQ(s.loopOptions, LOOPOPT_STOPFIRST);
  EXPECT_EQ(s.eosOptions, EOSOPT_FLUSH);
  EXPECT_EQ(s.indexOptions, 0x65u);
  EXPECT_EQ(s.componentTimeout, 4000u);
  EXPECT_EQ(s.hooks[kHookLoop].number, kHookNumberNone);
  EXPECT_EQ(std::memcmp(&engine_->base, &engine_->current, sizeof s), 0);
  uint32_t state = 1, instance = 1;
  EXPECT_EQ(QVAengine_GetState(handle_, &state, &instance), QVA_SUCCESS);
  EXPECT_EQ(state, QVA_STATE_NONE);
  EXPECT_EQ(instance, 0u);
  EXPECT_EQ(MachineState(), ENGINESTATE_DISCONNECTED);
  EXPECT_EQ(engine_->streams[kStreamVideo].streamCount.load(), 0xFFFFFFFFu);
  EXPECT_EQ(EngineCurrentHandle(), handle_);
  EXPECT_EQ(QVAengine_WaitForState(handle_, QVA_STATE_PLAYING, 200), QVA_ERR_TIMEOUT);
  EXPECT_EQ(QVAengine_WaitForState(handle_, QVA_STATE_PLAYING | 0x80000000u, 200), QVA_ERR_TIMEOUT);
}

TEST_F(PlaybackObject, CommandRefusals) {
  ConnectHeld(VideoGraph());
  ClearCalls();
  // A command outside the table.
  EXPECT_EQ(Send(CMD_NEXT), QVA_ERR_UNKNOWNCOMMAND);
  // No seeking: refused before it is queued.
  engine_->current.canSeek = 0;
  EXPECT_EQ(Send(CMD_SEEK, 0, 1000, 0, 0), QVA_ERR_SEEKUNSUPPORTED);
  engine_->current.canSeek = 1;
  // Reverse play while the settings do not allow it.
  EXPECT_EQ(Send(CMD_PLAY, 0x80010000u), QVA_ERR_SPEED);
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(MachineState(), ENGINESTATE_CONNECTED);
  // The unspecified speed is no reverse speed: play at the current speed.
  EXPECT_EQ(Send(CMD_PLAY, kSpeedUnspecified), QVA_SUCCESS);
  EXPECT_EQ(MachineState(), ENGINESTATE_PLAYING);
  EXPECT_EQ(GraphState(), QVA_STATE_PLAYING);
  uint32_t speed = 0;
  EXPECT_EQ(QVAengine_GetParam(handle_, QVA_PARAM_PLAYSPEED, &speed, 4), QVA_SUCCESS);
  EXPECT_EQ(speed, kSpeedNormal);
}

// An engine whose state-machine thread cannot start.
orx::platform::NativeThread* RefuseThread(orx::platform::ThreadProc, void*, size_t) { return nullptr; }

// Creates an engine while threads cannot start; `created` receives the create's answer.
QVAHandle CreateWithoutThread(QVAStatus& created) {
  const orx::platform::ThreadStartFn previous = orx::platform::SetThreadStartHook(RefuseThread);
  QVAHandle handle = nullptr;
  created = QVAengine_Create(&handle);
  orx::platform::SetThreadStartHook(previous);
  return handle;
}

TEST(PlaybackNoThread, CommandsAnswerAtOnceAndReleaseSucceeds) {
  QVAStatus created = QVA_SUCCESS;
  QVAHandle handle = CreateWithoutThread(created);
  EXPECT_EQ(created, QVA_ERR_EXECUTION);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(QVAengine_SendCommand(handle, CMD_PLAY, kSpeedNormal, 0, 0, 0, QVA_INFINITE), QVA_ERR_EXECUTION);
  EXPECT_EQ(QVAengine_SendCommand(handle, CMD_PLAY, kSpeedNormal, 0, 0, 0, 0), QVA_ERR_EXECUTION);
  EXPECT_EQ(QVAengine_Release(handle), QVA_SUCCESS);
}

// Such an engine connects no graph: nothing would ever run its connect, nor its disconnect. A
// connect answered success and kept what it loaded, which the release then left behind (the
// reader with its file open); now it fails, the automatic one too, and leaves nothing loaded.
TEST(PlaybackNoThread, AConnectFailsAndLeavesNothingLoaded) {
  QVAStatus created = QVA_SUCCESS;
  QVAHandle handle = CreateWithoutThread(created);
  ASSERT_EQ(created, QVA_ERR_EXECUTION);
  const std::function<QVAStatus()> connects[] = {
      [&] {
        return QVAengine_ConnectGraph(handle,
                                      "freader.SetStream(); freader.0->mpegdemux.0; mpegdemux.0->mpegdec.0; "
                                      "mpegdec.0->vidrend.0;",
                                      SmallMediaFile().c_str(), 1);
      },
      [&] { return QVAengine_AutoConnect(handle, nullptr, 0, ProgramStreamFixture().c_str(), 1); },
  };
  for (const auto& connect : connects) {
    prescan_test::RegisterFileReader();
    RegisterPlaybackDoubles();
    EXPECT_EQ(connect(), QVA_ERR_EXECUTION);
    QVAEngine* engine = EngineFromHandle(handle);
    EXPECT_EQ(engine->graph, nullptr);
    EXPECT_EQ(engine->reader, nullptr);
    EXPECT_EQ(prescan_test::LiveReaders(), 0);
  }
  EXPECT_EQ(QVAengine_Release(handle), QVA_SUCCESS);
  EXPECT_EQ(prescan_test::LiveReaders(), 0);
}

// The full queue: a fourth caller blocks without spinning until a slot is freed.
std::atomic<uint32_t> g_wakeUps{0};
std::atomic<uint32_t> g_lastFreed{0};
std::atomic<bool> g_wokeWithoutFree{false};
void CountWake(uint32_t slotsFreed) {
  g_wakeUps.fetch_add(1);
  if (slotsFreed == g_lastFreed.load()) g_wokeWithoutFree = true;
  g_lastFreed = slotsFreed;
}

TEST_F(PlaybackObject, FourthCommandBlocksUntilASlotIsFreed) {
  ConnectHeld(VideoGraph());
  g_wakeUps = 0;
  g_wokeWithoutFree = false;
  {
    std::lock_guard<std::mutex> hold(engine_->queueLock);
    g_lastFreed = engine_->slotsFreed;
  }
  SetPlaybackQueueWaitHook(CountWake);
  // The renderer holds every command, so the first PLAY runs and waits; two more queue behind it.
  Control("vidrend").stalled = true;
  ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal, 0, 0, 0), QVA_SUCCESS);
  ASSERT_TRUE(orx::test::PollUntil([&] { return !LinesOf({"vidrend"}).empty(); }));
  ASSERT_EQ(Send(CMD_PAUSE, 0, 0, 0, 0), QVA_SUCCESS);
  ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal, 0, 0, 0), QVA_SUCCESS);
  std::atomic<bool> fourthDone{false};
  std::thread fourth([&] {
    EXPECT_EQ(Send(CMD_STOP, 0, 0, 0, 0), QVA_SUCCESS);
    fourthDone = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fourthDone.load());
  EXPECT_EQ(g_wakeUps.load(), 0u) << "woke while no slot was freed";
  Control("vidrend").stalled = false;
  fourth.join();
  EXPECT_TRUE(fourthDone.load());
  EXPECT_GE(g_wakeUps.load(), 1u);
  EXPECT_FALSE(g_wokeWithoutFree.load());
  // Everything queued runs; the STOP comes last.
  ASSERT_TRUE(orx::test::PollUntil([&] { return MachineState() == ENGINESTATE_STOPPED; }));
  SetPlaybackQueueWaitHook(nullptr);
}

}  // namespace
}  // namespace playback_test

namespace playback_test {
namespace {

// A hook runs on the state-machine thread; a synchronous command it sends cannot wait for the
// thread that would execute it, so it is queued and the hook goes on.
QVAHandle g_hookEngine = nullptr;
std::atomic<QVAStatus> g_hookAnswer{0xFFFF};
QVAStatus SendFromHook(QVAHandle, const char*, uint32_t, uint32_t) {
  g_hookAnswer = QVAengine_SendCommand(g_hookEngine, CMD_PAUSE, 0, 0, 0, 0, QVA_INFINITE);
  return QVA_SUCCESS;
}

TEST_F(PlaybackObject, ACommandSentFromAHookDoesNotWaitForItself) {
  ConnectHeld(VideoGraph());
  std::snprintf(engine_->current.hooks[kHookPlay].text, kHookTextSize, "pause");
  g_hookEngine = handle_;
  g_hookAnswer = 0xFFFF;
  SetPlaybackCommandStringHook(SendFromHook);
  ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  EXPECT_EQ(g_hookAnswer.load(), QVA_SUCCESS);
  // The PAUSE the hook queued runs after the PLAY.
  ASSERT_TRUE(orx::test::PollUntil([&] { return MachineState() == ENGINESTATE_PAUSED; }));
}

}  // namespace
}  // namespace playback_test

namespace playback_test {
namespace {

TEST_F(PlaybackObject, ReleaseRunsTheReleaseHookAfterTheDisconnect) {
  std::snprintf(engine_->onRelease, kHookTextSize, "echo bye");
  std::snprintf(engine_->base.hooks[kHookPreDisconnect].text, kHookTextSize, "echo disconnect");
  ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile()), QVA_SUCCESS);
  EXPECT_EQ(QVAengine_Release(handle_), QVA_SUCCESS);
  handle_ = nullptr;
  EXPECT_EQ(HookRuns(), (std::vector<std::string>{"echo disconnect #-1", "echo bye #-1"}));
}

// The release hook's command connects the video graph again (the doubles registered anew, as an
// application's components would still be there).
QVAStatus ConnectFromHook(QVAHandle engine, const char*, uint32_t, uint32_t) {
  prescan_test::RegisterFileReader();
  RegisterPlaybackDoubles();
  const Graph graph = VideoGraph();
  g_hookAnswer = ConnectStatements(engine, graph.statements.data(), static_cast<uint32_t>(graph.statements.size()),
                                   SmallMediaFile().c_str(), 1);
  return QVA_SUCCESS;
}

// A release hook or a post-disconnect hook that connects a graph (an "open") does so after the
// release's disconnect: the release takes that graph down too before the engine is freed, so no
// component it loaded outlives the engine (they stayed loaded, their callbacks naming the freed
// engine: three doubles and the reader).
TEST_F(PlaybackObject, AGraphAHookConnectsAtTheReleaseIsTakenDownWithTheEngine) {
  struct Row {
    const char* name;
    EngineHook hook;  // kEngineHooks: the release hook
  };
  const Row rows[] = {{.name = "release hook", .hook = kEngineHooks},
                      {.name = "post-disconnect hook", .hook = kHookPostDisconnect}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (handle_ == nullptr) {
      ASSERT_EQ(QVAengine_Create(&handle_), QVA_SUCCESS);
      engine_ = EngineFromHandle(handle_);
    }
    if (row.hook == kEngineHooks) {
      std::snprintf(engine_->onRelease, kHookTextSize, "open again");
    } else {
      std::snprintf(engine_->base.hooks[row.hook].text, kHookTextSize, "open again");
    }
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile()), QVA_SUCCESS);
    g_hookAnswer = 0xFFFF;
    SetPlaybackCommandStringHook(ConnectFromHook);
    EXPECT_EQ(QVAengine_Release(handle_), QVA_SUCCESS);
    handle_ = nullptr;
    SetPlaybackCommandStringHook(nullptr);
    EXPECT_EQ(g_hookAnswer.load(), QVA_SUCCESS);  // the hook did connect
    EXPECT_EQ(LiveDoubles(), 0);
    EXPECT_EQ(prescan_test::LiveReaders(), 0);
  }
}

TEST_F(PlaybackObject, EnablingAndDisablingStreams) {
  ConnectHeld(AudioVideoGraph());
  engine_->streams[kStreamAudio].timeKnown = 1;
  engine_->streams[kStreamVideo].timeKnown = 1;
  EXPECT_EQ(EnableStreams(engine_, ENGINESTREAM_AUDIO | ENGINESTREAM_VIDEO, 1), QVA_SUCCESS);
  EXPECT_EQ(engine_->enabledStreams.load(), ENGINESTREAM_AUDIO | ENGINESTREAM_VIDEO);
  EXPECT_EQ(engine_->streams[kStreamAudio].timeKnown.load(), 0u);  // newly enabled: time unknown
  engine_->streams[kStreamVideo].timeKnown = 1;
  EXPECT_EQ(EnableStreams(engine_, ENGINESTREAM_VIDEO, 1), QVA_SUCCESS);
  EXPECT_EQ(engine_->streams[kStreamVideo].timeKnown.load(), 1u);  // already enabled: kept
  ClearCalls();
  EXPECT_EQ(EnableStreams(engine_, ENGINESTREAM_AUDIO, 0), QVA_SUCCESS);
  EXPECT_EQ(engine_->enabledStreams.load(), ENGINESTREAM_VIDEO);
  // Without audio the video renderer's clock is reset.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"vidrend SetParam CLOCK flags=0x8 time=0 adjust=0"}));
}

}  // namespace
}  // namespace playback_test
