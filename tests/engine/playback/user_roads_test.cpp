// The roads an application takes through a played file, each to the end of the stream, with what
// the renderers showed counted: a stop in each state and a play after it, a second file opened
// after the first, seeks to the start and while paused, speed changes during play and behind a
// seek, graphs with one kind of stream, one stream longer than the other, a replay whose run
// ends within its PLAY, a PLAY that comes as the last run ends, and a seek the source refuses or
// whose run it refuses to play.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "engine/playback/playback_test_hooks.h"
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

// Waits for the end's flush and stop (eosopt STOP and FLUSH) and an empty queue; a failure names
// the graph's and the machine's states.
testing::AssertionResult TheEndStoppedTheEngine(QVAEngine* engine) {
  const bool stopped = orx::test::PollUntil([engine] {
    if (CommandsStartedSinceIdle() < 2) return false;
    std::lock_guard<std::mutex> hold(engine->queueLock);
    return engine->commandCount == 0 && engine->engineState.load() == ENGINESTATE_STOPPED;
  });
  if (stopped) return testing::AssertionSuccess();
  // (Formatted in one stream: the assertion's own formats each value anew, in decimal.)
  std::ostringstream states;
  states << "graph 0x" << std::hex << engine->graphState.load() << " machine " << engine->engineState.load();
  return testing::AssertionFailure() << states.str();
}

// Waits until the end of a run was handled with the engine left playing (eosopt FLUSH alone): the
// graph IDLE, the end's flush started, and nothing queued.
bool TheEndLeftTheEnginePlaying(QVAEngine* engine) {
  return orx::test::PollUntil([engine] {
    std::lock_guard<std::mutex> hold(engine->queueLock);
    return engine->graphState.load() == QVA_STATE_IDLE && engine->commandCount == 0 && CommandsStartedSinceIdle() >= 1;
  });
}

uint64_t ShownBytes() { return BytesRendered("vidrend") + BytesRendered("audrend"); }

// The engine stopped, the demultiplexer's data let go and PLAY sent: the file is shown whole
// from its start (`length` bytes more), the end stops the engine, and the graph is disconnected.
void ExpectAPlayFromStoppedShowsTheFileAndDisconnect(QVAHandle handle, QVAEngine* engine, uint64_t length) {
  EXPECT_EQ(engine->engineState.load(), ENGINESTATE_STOPPED);
  const uint64_t before = ShownBytes();
  ClearAppRecords();
  Control("mpegdemux").holdData = false;
  ASSERT_EQ(QVAengine_SendCommand(handle, CMD_PLAY, kSpeedNormal, 0, 0, 0, QVA_INFINITE), QVA_SUCCESS);
  EXPECT_TRUE(TheEndStoppedTheEngine(engine));
  EXPECT_EQ(ShownBytes() - before, length);
  ASSERT_EQ(QVAengine_Disconnect(handle, 0), QVA_SUCCESS);
}

// A stop in each state, then PLAY: the file is shown whole from its start, once, and the stream
// ends.
TEST_F(PlaybackThreads, APlayAfterAStopInEachStateShowsTheFileFromItsStart) {
  const size_t length = 16 * 1024;
  enum class Before { kConnected, kPaused, kPlaying, kEnded };
  struct Row {
    const char* name;
    Before before;
  };
  const Row rows[] = {
      {"stopped when connected", Before::kConnected},
      {"stopped when paused", Before::kPaused},
      {"stopped when playing", Before::kPlaying},
      {"stopped after the end", Before::kEnded},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BeginRowStoppingAtTheEnd();
    const std::string file = SmallMediaFile(length);
    ASSERT_EQ(Connect(VideoGraph(), file), QVA_SUCCESS);
    if (row.before != Before::kEnded) Control("mpegdemux").holdData = true;
    if (row.before == Before::kPaused) {
      ASSERT_EQ(Send(CMD_PAUSE), QVA_SUCCESS);
    }
    if (row.before == Before::kPlaying) {
      ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    }
    if (row.before == Before::kEnded) {
      ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
      ASSERT_TRUE(TheEndStoppedTheEngine(engine_));
      ASSERT_EQ(ShownBytes(), length);
    }
    ASSERT_EQ(Send(CMD_STOP), QVA_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(ExpectAPlayFromStoppedShowsTheFileAndDisconnect(handle_, engine_, length));
  }
}

// A second file opened after the first was played and closed: shown whole, and its end ends the
// stream as the first one's did.
TEST_F(PlaybackThreads, ASecondFileOpenedAfterTheFirstPlaysToItsEnd) {
  struct Row {
    const char* name;
    bool stopFirst;  // a STOP before the disconnect
    bool sameFile;
  };
  const Row rows[] = {
      {"closed after its end, another file", false, false},
      {"stopped and closed, the same file", true, true},
      {"stopped and closed, another file", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BeginRowStoppingAtTheEnd();
    const std::string first = SmallMediaFile(16 * 1024);
    const std::string second = row.sameFile ? first : SmallMediaFile(24 * 1024);
    ASSERT_EQ(Connect(VideoGraph(), first), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    ASSERT_TRUE(TheEndStoppedTheEngine(engine_));
    if (row.stopFirst) {
      ASSERT_EQ(Send(CMD_STOP), QVA_SUCCESS);
    }
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
    ResetDoubles();
    ClearAppRecords();
    ASSERT_EQ(Connect(VideoGraph(), second), QVA_SUCCESS);
    EXPECT_EQ(MachineState(), ENGINESTATE_CONNECTED);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    EXPECT_TRUE(TheEndStoppedTheEngine(engine_));
    EXPECT_EQ(ShownBytes(), FileLength(second));
    EXPECT_EQ(engine_->streams[kStreamSource].runInstance.load(), 1u);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// A seek to the start, during play, while paused and after the end: the file is shown whole from
// the seek on, and the stream ends.
TEST_F(PlaybackThreads, ASeekToTheStartShowsTheWholeFile) {
  const size_t length = 16 * 1024;
  enum class Before { kPlaying, kPaused, kEnded };
  struct Row {
    const char* name;
    Before before;
  };
  const Row rows[] = {
      {"during play", Before::kPlaying},
      {"while paused, then PLAY", Before::kPaused},
      {"after the end stopped the engine", Before::kEnded},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BeginRowStoppingAtTheEnd();
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(length)), QVA_SUCCESS);
    // Held, the source reads nothing before the seek: the emptying at the seek lets paused
    // renderers play what they hold, which would count here.
    if (row.before == Before::kEnded) {
      ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
      ASSERT_TRUE(TheEndStoppedTheEngine(engine_));
      Control("mpegdemux").holdData = true;
    } else {
      Control("mpegdemux").holdData = true;
      ASSERT_EQ(Send(row.before == Before::kPaused ? CMD_PAUSE : CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    }
    const uint64_t before = ShownBytes();
    ClearAppRecords();
    ASSERT_EQ(Send(CMD_SEEK, 0, 0, 0), QVA_SUCCESS);
    // A seek from the stopped state prerolls and plays on by itself; one while paused stays paused.
    if (row.before == Before::kPaused) {
      ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    }
    Control("mpegdemux").holdData = false;
    EXPECT_TRUE(TheEndStoppedTheEngine(engine_));
    EXPECT_EQ(ShownBytes() - before, length);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// Speed changes during play: fast, then normal again; the stream still ends.
TEST_F(PlaybackThreads, SpeedChangesDuringPlayStillEndTheStream) {
  struct Row {
    const char* name;
    std::vector<uint32_t> speeds;  // the PLAYs after the first, while the source is held
  };
  const Row rows[] = {
      {"twice the speed", {0x20000}},
      {"twice, then normal", {0x20000, kSpeedNormal}},
      {"half the speed", {0x8000}},
      {"fastest, then normal", {kSpeedFastest, kSpeedNormal}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BeginRowStoppingAtTheEnd();
    const size_t length = 16 * 1024;
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(length)), QVA_SUCCESS);
    Control("mpegdemux").holdData = true;
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    for (const uint32_t speed : row.speeds) ASSERT_EQ(Send(CMD_PLAY, speed), QVA_SUCCESS);
    Control("mpegdemux").holdData = false;
    EXPECT_TRUE(TheEndStoppedTheEngine(engine_));
    EXPECT_EQ(ShownBytes(), length);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// Graphs with one kind of stream, and an audio graph whose file brings no audio.
TEST_F(PlaybackThreads, GraphsWithOneKindOfStreamEndTheStream) {
  struct Row {
    const char* name;
    bool audioOnly;
    bool splitToAudio;  // the demultiplexer hands every second piece to the audio pin
    uint32_t audioTracks;
    uint32_t videoTracks;
  };
  const Row rows[] = {
      {"video only", false, false, 0, 1},
      {"audio only", true, true, 1, 0},
      {"audio and video graph, a file without audio", false, false, 1, 1},
  };
  for (const Row& row : rows) {
    for (const bool pauseFirst : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (pauseFirst ? ", paused first" : ""));
      BeginRowStoppingAtTheEnd();
      Control("mpegdemux").splitToPin1 = row.splitToAudio;
      Control("mpegdemux").audioTracks = row.audioTracks;
      Control("mpegdemux").videoTracks = row.videoTracks;
      const size_t length = 16 * 1024;
      ASSERT_EQ(Connect(row.audioOnly ? AudioOnlyGraph() : (row.audioTracks != 0 ? AudioVideoGraph() : VideoGraph()),
                        SmallMediaFile(length)),
                QVA_SUCCESS);
      if (pauseFirst) {
        ASSERT_EQ(Send(CMD_PAUSE), QVA_SUCCESS);
      }
      ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
      EXPECT_TRUE(TheEndStoppedTheEngine(engine_));
      EXPECT_EQ(ShownBytes(), row.audioOnly ? length / 2 : length);
      ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
    }
  }
}

// A PLAY after the end of stream (the engine still playing, the graph IDLE) plays the file again
// from its start, whole, and its end ends the stream, whatever kinds of stream the graph has.
TEST_F(PlaybackThreads, AReplayAfterTheEndShowsTheFileAgain) {
  struct Row {
    const char* name;
    bool audioOnly;
  };
  const Row rows[] = {{"video only", false}, {"audio only", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetDoubles();
    ClearAppRecords();
    engine_->base.eosOptions = EOSOPT_FLUSH;  // the first end leaves the engine playing
    Control("mpegdemux").splitToPin1 = row.audioOnly;
    Control("mpegdemux").audioTracks = row.audioOnly ? 1 : 0;
    Control("mpegdemux").videoTracks = row.audioOnly ? 0 : 1;
    const size_t length = 16 * 1024;
    const size_t shown = row.audioOnly ? length / 2 : length;
    ASSERT_EQ(Connect(row.audioOnly ? AudioOnlyGraph() : VideoGraph(), SmallMediaFile(length)), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    ASSERT_TRUE(TheEndLeftTheEnginePlaying(engine_));
    EXPECT_EQ(ShownBytes(), shown);
    engine_->current.eosOptions = EOSOPT_STOP | EOSOPT_FLUSH;
    ClearAppRecords();
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    EXPECT_TRUE(TheEndStoppedTheEngine(engine_));
    EXPECT_EQ(ShownBytes(), 2 * shown);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// One renderer holds its stream while the other has shown all of its own and the source has
// ended: the stream has not ended until the held one has been shown.
TEST_F(PlaybackThreads, AStreamLongerThanTheOtherIsShownBeforeTheEnd) {
  for (const char* held : {"audrend", "vidrend"}) {
    SCOPED_TRACE(held);
    BeginRowStoppingAtTheEnd();
    engine_->base.eosFlushTimeout = QVA_INFINITE;
    Control("mpegdemux").splitToPin1 = true;
    Control("mpegdemux").audioTracks = 1;
    Control(held).holdData = true;
    const size_t length = 16 * 1024;
    ASSERT_EQ(Connect(AudioVideoGraph(), SmallMediaFile(length)), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    const char* other = std::string(held) == "audrend" ? "vidrend" : "audrend";
    ASSERT_TRUE(orx::test::PollUntil([&] {
      return DebugState("mpegdemux").find("endReported=1") != std::string::npos &&
             DebugState(other).find("endReported=1") != std::string::npos;
    }));
    EXPECT_NE(GraphState(), QVA_STATE_IDLE);
    EXPECT_EQ(MachineState(), ENGINESTATE_PLAYING);
    Control(held).holdData = false;
    EXPECT_TRUE(TheEndStoppedTheEngine(engine_));
    EXPECT_EQ(ShownBytes(), length);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// A STOP queued while a command is held inside a component (the seek in the source, the pause in
// the renderer): once the command ends, the stop stops the engine, and a PLAY after it shows the
// file whole and ends.
TEST_F(PlaybackThreads, AStopQueuedBehindAHeldCommandStopsAndPlayStartsAgain) {
  struct Row {
    const char* name;
    uint32_t before;   // CMD_PLAY or CMD_PAUSE, the state the held command starts from
    uint32_t command;  // held
    const char* held;
  };
  const Row rows[] = {
      {"a seek during play", CMD_PLAY, CMD_SEEK, "mpegdemux"},
      {"a seek while paused", CMD_PAUSE, CMD_SEEK, "mpegdemux"},
      {"a pause during play", CMD_PLAY, CMD_PAUSE, "vidrend"},
      {"a fast forward during play", CMD_PLAY, CMD_PLAY, "mpegdec"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BeginRowStoppingAtTheEnd();
    const size_t length = 16 * 1024;
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(length)), QVA_SUCCESS);
    Control("mpegdemux").holdData = true;
    ASSERT_EQ(Send(row.before, kSpeedNormal), QVA_SUCCESS);
    Control(row.held).holdAfterCommand = row.command;
    const uint32_t param1 = row.command == CMD_PLAY ? 0x20000u : 0u;
    ASSERT_EQ(Send(row.command, param1, 0, 0, 0), QVA_SUCCESS);
    ASSERT_TRUE(WaitForHeldCommand(row.held));
    ASSERT_EQ(Send(CMD_STOP, 0, 0, 0, 0), QVA_SUCCESS);
    ReleaseHeldCommand(row.held);
    ASSERT_TRUE(orx::test::PollUntil([&] {
      std::lock_guard<std::mutex> hold(engine_->queueLock);
      return engine_->commandCount == 0;
    }));
    ASSERT_NO_FATAL_FAILURE(ExpectAPlayFromStoppedShowsTheFileAndDisconnect(handle_, engine_, length));
  }
}

// Seeks while paused, one after another, then PLAY: the file is shown from the last seek on.
TEST_F(PlaybackThreads, SeeksWhilePausedShowTheFileFromTheLastOne) {
  const size_t length = 32 * 1024;
  struct Row {
    const char* name;
    std::vector<uint32_t> positions;
  };
  const Row rows[] = {
      {"one seek", {8192}},
      {"two seeks", {4096, 16384}},
      {"forward, then back to the start", {16384, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BeginRowStoppingAtTheEnd();
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(length)), QVA_SUCCESS);
    Control("mpegdemux").holdData = true;
    ASSERT_EQ(Send(CMD_PAUSE), QVA_SUCCESS);
    for (const uint32_t position : row.positions) {
      ASSERT_EQ(Send(CMD_SEEK, 0, position, 0), QVA_SUCCESS);
      EXPECT_EQ(MachineState(), ENGINESTATE_PAUSED);
    }
    Control("mpegdemux").holdData = false;
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    EXPECT_TRUE(TheEndStoppedTheEngine(engine_));
    EXPECT_EQ(ShownBytes(), length - row.positions.back());
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// An audio and video graph taken to a trick speed and back to the normal one before any data
// flowed: both streams are shown whole at the normal speed and the stream ends.
TEST_F(PlaybackThreads, AudioPlaysAgainAfterATrickSpeed) {
  struct Row {
    const char* name;
    uint32_t before;  // CMD_PLAY or CMD_PAUSE
    std::vector<uint32_t> speeds;
  };
  const Row rows[] = {
      {"twice, then normal, during play", CMD_PLAY, {0x20000, kSpeedNormal}},
      {"half, then normal, during play", CMD_PLAY, {0x8000, kSpeedNormal}},
      {"twice, paused, then normal", CMD_PLAY, {0x20000, 0, kSpeedNormal}},
      {"twice from pause, then normal", CMD_PAUSE, {0x20000, kSpeedNormal}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BeginRowStoppingAtTheEnd();
    Control("mpegdemux").splitToPin1 = true;
    Control("mpegdemux").audioTracks = 1;
    const size_t length = 16 * 1024;
    ASSERT_EQ(Connect(AudioVideoGraph(), SmallMediaFile(length)), QVA_SUCCESS);
    Control("mpegdemux").holdData = true;
    ASSERT_EQ(Send(row.before, kSpeedNormal), QVA_SUCCESS);
    for (const uint32_t speed : row.speeds) {
      if (speed == 0) {
        ASSERT_EQ(Send(CMD_PAUSE), QVA_SUCCESS);
      } else {
        ASSERT_EQ(Send(CMD_PLAY, speed), QVA_SUCCESS);
      }
    }
    EXPECT_NE(engine_->enabledStreams.load() & ENGINESTREAM_AUDIO, 0u);
    Control("mpegdemux").holdData = false;
    EXPECT_TRUE(TheEndStoppedTheEngine(engine_));
    EXPECT_EQ(BytesRendered("audrend"), length / 2);
    EXPECT_EQ(BytesRendered("vidrend"), length / 2);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// A PLAY at another speed queued while a seek is held in the source: once the seek ends, the
// speed change plays the file from the seek's position to its end, and the stream ends.
TEST_F(PlaybackThreads, ASpeedChangeQueuedBehindASeekPlaysFromTheSeek) {
  const size_t length = 32 * 1024;
  const uint32_t position = 8192;
  struct Row {
    const char* name;
    uint32_t before;
    uint32_t speed;
  };
  const Row rows[] = {
      {"twice the speed during play", CMD_PLAY, 0x20000},
      {"half the speed during play", CMD_PLAY, 0x8000},
      {"twice the speed while paused", CMD_PAUSE, 0x20000},
      {"normal speed while paused", CMD_PAUSE, kSpeedNormal},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BeginRowStoppingAtTheEnd();
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(length)), QVA_SUCCESS);
    Control("mpegdemux").holdData = true;
    ASSERT_EQ(Send(row.before, kSpeedNormal), QVA_SUCCESS);
    Control("mpegdemux").holdAfterCommand = CMD_SEEK;
    ASSERT_EQ(Send(CMD_SEEK, 0, position, 0, 0), QVA_SUCCESS);
    ASSERT_TRUE(WaitForHeldCommand("mpegdemux"));
    EXPECT_EQ(GraphState(), QVA_STATE_SEEKING);
    ASSERT_EQ(Send(CMD_PLAY, row.speed, 0, 0, 0), QVA_SUCCESS);
    ReleaseHeldCommand("mpegdemux");
    // The seek's run flows once the speed change has run (a run shown wholly before it would
    // have played to its end, and the PLAY would rightly play the file again from its start).
    ASSERT_TRUE(orx::test::PollUntil([&] {
      std::lock_guard<std::mutex> hold(engine_->queueLock);
      return engine_->commandCount == 0;
    }));
    Control("mpegdemux").holdData = false;
    EXPECT_TRUE(TheEndStoppedTheEngine(engine_));
    EXPECT_EQ(ShownBytes(), length - position);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// A second file opened after the first was left at a trick speed or paused: it plays at the
// normal speed with both its streams, whole.
TEST_F(PlaybackThreads, ASecondFileStartsAtTheNormalSpeedWithEveryStream) {
  struct Row {
    const char* name;
    uint32_t lastSpeed;  // of the first file; 0: paused
  };
  const Row rows[] = {
      {"the first left at twice the speed", 0x20000},
      {"the first left at half the speed", 0x8000},
      {"the first left paused", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BeginRowStoppingAtTheEnd();
    Control("mpegdemux").splitToPin1 = true;
    Control("mpegdemux").audioTracks = 1;
    Control("mpegdemux").holdData = true;
    ASSERT_EQ(Connect(AudioVideoGraph(), SmallMediaFile(64 * 1024)), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    if (row.lastSpeed == 0) {
      ASSERT_EQ(Send(CMD_PAUSE), QVA_SUCCESS);
    } else {
      ASSERT_EQ(Send(CMD_PLAY, row.lastSpeed), QVA_SUCCESS);
    }
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
    ResetDoubles();
    ClearAppRecords();
    Control("mpegdemux").splitToPin1 = true;
    Control("mpegdemux").audioTracks = 1;
    const size_t length = 16 * 1024;
    ASSERT_EQ(Connect(AudioVideoGraph(), SmallMediaFile(length)), QVA_SUCCESS);
    for (const uint32_t command : {CMD_PAUSE, CMD_PLAY}) {
      ASSERT_EQ(Send(command, kSpeedUnspecified), QVA_SUCCESS);
    }
    EXPECT_TRUE(TheEndStoppedTheEngine(engine_));
    EXPECT_EQ(BytesRendered("audrend"), length / 2);
    EXPECT_EQ(BytesRendered("vidrend"), length / 2);
    EXPECT_EQ(engine_->currentSpeed.load(), kSpeedNormal);
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// Lets the held source begin its run as the PLAY looks whether the stream has run out, and waits
// until the start has been counted (the source's worker reports it, then reads no further).
std::atomic<QVAEngine*> g_startOnRunOutLook{nullptr};
std::atomic<bool> g_startCountedOnLook{false};
void StartTheSourceOnRunOutLook() {
  QVAEngine* engine = g_startOnRunOutLook.exchange(nullptr);
  if (engine == nullptr) return;
  Control("mpegdemux").holdAfterStart = true;
  Control("mpegdemux").holdData = false;
  g_startCountedOnLook =
      orx::test::PollUntil([engine] { return engine->streams[kStreamSource].runInstance.load() >= 1; });
}

// A PLAY straight after a prerolled start (a PAUSE from the connected state), before the source
// has reported anything of its first run: held here until the PLAY has run (it reads nothing
// yet), or let go as the PLAY looks whether the stream has run out, its start counted after the
// PLAY's look at the running streams. Nothing ran, or the start came too late for that look, so
// the PLAY took the stream for one that had played to its end and sent the source back to the
// start while it was reading its first run: under load part of the file, or the whole clip, was
// shown twice, or the end's stop cut the clip off. The source is left to read on, and the file
// is shown once.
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
  for (const bool startsAsThePlayLooks : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (startsAsThePlayLooks ? ", starting as the PLAY looks" : ", held"));
      BeginRowStoppingAtTheEnd();
      Control("mpegdemux").splitToPin1 = row.split;
      Control("mpegdemux").audioTracks = row.audioTracks;
      Control("mpegdemux").videoTracks = row.videoTracks;
      Control("mpegdemux").holdData = true;
      ASSERT_EQ(Connect(row.graph, SmallMediaFile(length)), QVA_SUCCESS);
      ASSERT_EQ(Send(CMD_PAUSE), QVA_SUCCESS);
      ClearCalls();
      if (startsAsThePlayLooks) {
        g_startCountedOnLook = false;
        g_startOnRunOutLook = engine_;
        SetPlaybackRunOutLookHook(StartTheSourceOnRunOutLook);
      }
      const QVAStatus played = Send(CMD_PLAY, kSpeedNormal);
      SetPlaybackRunOutLookHook(nullptr);
      ASSERT_EQ(played, QVA_SUCCESS);
      if (startsAsThePlayLooks) {
        EXPECT_TRUE(g_startCountedOnLook.load()) << "the PLAY did not look";
      }
      const std::vector<std::string> source = LinesOf({"mpegdemux"});
      EXPECT_EQ(std::count_if(source.begin(), source.end(),
                              [](const std::string& line) { return line.rfind("mpegdemux Cmd SEEK", 0) == 0; }),
                0)
          << "the PLAY sent the source back to the start";
      EXPECT_EQ(MachineState(), ENGINESTATE_PLAYING);
      Control("mpegdemux").holdAfterStart = false;
      Control("mpegdemux").holdData = false;
      EXPECT_TRUE(TheEndStoppedTheEngine(engine_));
      EXPECT_EQ(ShownBytes(), row.shown);
      EXPECT_EQ(engine_->streams[kStreamSource].runInstance.load(), 1u) << "the file was read again";
      ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
    }
  }
}

// Reports the end of the replayed run (from another thread, as a component's worker does) while
// the replay's PLAY tells the application the graph has left the last end's IDLE.
std::atomic<QVAEngine*> g_endOnLeavingIdle{nullptr};
void EndOnLeavingIdle(uint32_t eventId, EngineEventRecord* record) {
  OnAppEvent(eventId, record);
  if (record->flags != ENGINEEVENT_FLAG_STATE || record->oldState != QVA_STATE_IDLE) return;
  QVAEngine* engine = g_endOnLeavingIdle.exchange(nullptr);
  if (engine == nullptr) return;
  std::thread worker([engine] { UpdateGraphState(engine, QVA_STATE_IDLE); });
  worker.join();
}

// A PLAY after the end of stream (the engine still playing, the graph IDLE) sends the source back
// to the start, or at a reverse speed plays it backwards from where it ended; a short clip may be
// shown whole, and end, within that PLAY. An end that set IDLE over the last end's IDLE changed
// nothing the engine saw, and one that came just after the PLAY left that IDLE was taken for the
// last end's: either way the PLAY then set the graph PLAYING with nothing running, no end of
// stream followed, and the graph played on for ever (a loop whose PLAY came after a seek at the
// seam stopped looping so). The end of the new run ends the stream wherever it comes.
TEST_F(PlaybackThreads, APlayAfterTheEndWhoseRunEndsWithinThePlayEndsTheStream) {
  struct Row {
    const char* name;
    bool reverse;         // played backwards (no replay)
    const char* held;     // the double whose command holds the PLAY while the run ends (none:
                          // the run ends as the graph leaves IDLE)
    uint32_t heldCommand;
  };
  const Row rows[] = {
      {"replay, while the source is sent back", false, "mpegdemux", CMD_SEEK},
      {"replay, as the graph leaves the last end's IDLE", false, nullptr, 0},
      {"replay, as the components start", false, "mpegdec", CMD_PLAY},
      {"replay, as the renderer is told to play", false, "vidrend", CMD_PLAY},
      {"reverse, as the components start", true, "mpegdec", CMD_PLAY},
      {"reverse, as the renderer is told to play", true, "vidrend", CMD_PLAY},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetDoubles();
    ClearAppRecords();
    QVAengine_SetCallbacks(handle_, OnAppError, EndOnLeavingIdle, 0x55);
    engine_->base.canReverse = row.reverse ? 1 : 0;
    engine_->base.eosOptions = EOSOPT_FLUSH;  // the first end leaves the engine playing
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(4 * 2048)), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    ASSERT_TRUE(TheEndLeftTheEnginePlaying(engine_));
    engine_->current.eosOptions = EOSOPT_STOP | EOSOPT_FLUSH;
    Control("mpegdemux").holdData = true;
    if (row.held != nullptr) Control(row.held).holdAfterCommand = row.heldCommand;
    ClearAppRecords();
    if (row.held == nullptr) g_endOnLeavingIdle = engine_;
    ASSERT_EQ(Send(CMD_PLAY, row.reverse ? kSpeedReverseBit | kSpeedNormal : kSpeedNormal, 0, 0, 0), QVA_SUCCESS);
    if (row.held != nullptr) {
      EXPECT_TRUE(WaitForHeldCommand(row.held));
      // The new run is shown and ends while the PLAY is held (reported from another thread).
      std::thread worker([&] { UpdateGraphState(engine_, QVA_STATE_IDLE); });
      worker.join();
      ReleaseHeldCommand(row.held);
    }
    EXPECT_TRUE(TheEndStoppedTheEngine(engine_));
    EXPECT_EQ(g_endOnLeavingIdle.exchange(nullptr), nullptr) << "the graph never left IDLE";
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// The end of the last run, counted (nothing runs any more) but not yet made IDLE, is held in the
// renderer's report until the test lets it go.
std::atomic<bool> g_holdTheLastEnd{false};
std::atomic<bool> g_lastEndHeld{false};
std::atomic<bool> g_letTheLastEndGo{false};
void HoldTheLastEnd(uint32_t) {
  if (!g_holdTheLastEnd.exchange(false)) return;
  g_lastEndHeld = true;
  orx::test::PollUntil([] { return g_letTheLastEndGo.load(); });
}

// A PLAY that comes as the last run ends: every stream has ended but the end has not made the
// graph IDLE yet, so the PLAY sends the source back for a replay while the graph still plays.
// The end's IDLE lands during the PLAY, and the replayed run, a short clip, ends within it (IDLE
// over IDLE). The PLAY took that IDLE for one left before it and set the graph PLAYING; the end
// was then dropped as one a restart had overtaken, and the graph played on for ever with nothing
// running (a loop whose application seeks at the loop's seam stopped looping so). The end stops
// the engine.
TEST_F(PlaybackThreads, APlayAsTheLastRunEndsStillEndsTheStream) {
  engine_->base.eosOptions = EOSOPT_STOP | EOSOPT_FLUSH;
  g_lastEndHeld = false;
  g_letTheLastEndGo = false;
  g_holdTheLastEnd = true;
  SetPlaybackAllStreamsEndedHook(HoldTheLastEnd);
  ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(4 * 2048)), QVA_SUCCESS);
  ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  EXPECT_TRUE(orx::test::PollUntil([] { return g_lastEndHeld.load(); }));
  // (From here the end and the held command are let go on every path.)
  EXPECT_EQ(GraphState(), QVA_STATE_PLAYING);
  Control("mpegdemux").holdData = true;
  Control("mpegdemux").holdAfterCommand = CMD_SEEK;
  ClearAppRecords();
  EXPECT_EQ(Send(CMD_PLAY, kSpeedNormal, 0, 0, 0), QVA_SUCCESS);
  EXPECT_TRUE(WaitForHeldCommand("mpegdemux")) << "the PLAY did not send the source back";
  g_letTheLastEndGo = true;
  EXPECT_TRUE(orx::test::PollUntil([this] { return GraphState() == QVA_STATE_IDLE; }));
  // The replayed run is shown and ends while the PLAY is held (reported from another thread).
  std::thread worker([this] { UpdateGraphState(engine_, QVA_STATE_IDLE); });
  worker.join();
  ReleaseHeldCommand("mpegdemux");
  EXPECT_TRUE(TheEndStoppedTheEngine(engine_));
  SetPlaybackAllStreamsEndedHook(nullptr);
  ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
}

// A seek the source refuses, after the stream has ended or while a run plays or is paused (its
// source still reading, or read to its end with the renderer behind). The seek empties the
// pipeline before it asks the source, so a refusal leaves the source where it was: a run that
// had ended brings nothing more, and an end the source had already sent down was emptied with
// the renderer's queue. During play the refused seek left the graph PLAYING with nothing running,
// and no end of stream followed (no flush, stop or loop). The end comes on every road, and the
// stream stops.
TEST_F(PlaybackThreads, ASeekTheSourceRefusesStillEndsTheStream) {
  const size_t length = 4 * 2048;
  enum class Where { kEnded, kSourceReading, kSourceAtItsEnd, kRendererShowing };
  struct Row {
    const char* name;
    Where where;
    bool paused;  // the run is paused when the seek comes, and played after it
    bool reverse = false;  // played backwards (the seek is a trick-mode one, which empties nothing)
  };
  const Row rows[] = {
      {"after the end, the engine still playing", Where::kEnded, false},
      {"during play, the source still reading", Where::kSourceReading, false},
      {"during play, the source at its end and the renderer behind", Where::kSourceAtItsEnd, false},
      {"during play, the source at its end and the renderer showing", Where::kRendererShowing, false},
      {"after the end of a reverse run, the engine still playing", Where::kEnded, false, true},
      {"after the end, paused", Where::kEnded, true},
      {"while paused, the source still reading", Where::kSourceReading, true},
      {"while paused, the source at its end and the renderer behind", Where::kSourceAtItsEnd, true},
      {"while paused, the source at its end and the renderer showing", Where::kRendererShowing, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetDoubles();
    ClearAppRecords();
    engine_->base.eosOptions = row.where == Where::kEnded ? EOSOPT_FLUSH : EOSOPT_STOP | EOSOPT_FLUSH;
    engine_->base.canReverse = row.reverse ? 1 : 0;
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(length)), QVA_SUCCESS);
    if (row.where == Where::kEnded) {
      ASSERT_EQ(Send(CMD_PLAY, row.reverse ? kSpeedReverseBit | kSpeedNormal : kSpeedNormal), QVA_SUCCESS);
      ASSERT_TRUE(TheEndLeftTheEnginePlaying(engine_));
      engine_->current.eosOptions = EOSOPT_STOP | EOSOPT_FLUSH;
      if (row.paused) {
        ASSERT_EQ(Send(CMD_PAUSE), QVA_SUCCESS);
      }
    } else if (row.where == Where::kRendererShowing) {
      // The pause's preroll shows the first piece; the rest waits in the renderer's queue.
      Control("vidrend").stepsFrames = true;
      ASSERT_EQ(Send(CMD_PAUSE), QVA_SUCCESS);
      ASSERT_TRUE(orx::test::PollUntil([] {
        return DebugState("mpegdemux").find("endReported=1") != std::string::npos && BytesRendered("vidrend") != 0;
      }));
      if (!row.paused) {
        Control("vidrend").holdData = true;
        ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
      }
    } else {
      Control("mpegdemux").holdAfterStart = row.where == Where::kSourceReading;
      Control("vidrend").holdData = row.where == Where::kSourceAtItsEnd;
      ASSERT_EQ(Send(row.paused ? CMD_PAUSE : CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
      const char* reached = row.where == Where::kSourceReading ? "inStream=1" : "endReported=1";
      ASSERT_TRUE(
          orx::test::PollUntil([&] { return DebugState("mpegdemux").find(reached) != std::string::npos; }));
      // The source marks itself in its stream before it reports the start: the engine has
      // counted the run once its instance moved.
      if (row.where == Where::kSourceReading) {
        ASSERT_TRUE(orx::test::PollUntil([&] { return engine_->streams[kStreamSource].runInstance.load() >= 1; }));
      }
    }
    Control("mpegdemux").commandStatus[CMD_SEEK] = QVA_ERR_EXECUTION;
    ClearAppRecords();
    EXPECT_EQ(Send(CMD_SEEK, kSeekPosition, 0, 0), QVA_ERR_EXECUTION);
    Control("mpegdemux").commandStatus.erase(CMD_SEEK);  // (a replay's seek is not refused)
    if (row.where == Where::kSourceReading) {
      // A run still read plays or pauses on where it was, and its own end ends it.
      EXPECT_EQ(GraphState(), row.paused ? QVA_STATE_PAUSED : QVA_STATE_PLAYING);
    }
    Control("mpegdemux").holdAfterStart = false;
    Control("vidrend").holdData = false;
    if (row.paused) {
      ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    }
    EXPECT_TRUE(TheEndStoppedTheEngine(engine_));
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// A seek while paused lets the paused renderer play before it stops and empties it: the renderer
// may take a piece of the old stream then and come to show it only once the seek has emptied its
// queue, after the seek counted the stream's end. Shown, the piece started a stream that no end
// followed: the PLAY after the refused seek found the stream running, played on with nothing to
// show, and the stream never ended. The piece goes with the rest of the queue; the PLAY sends the
// source back to the start, and the stream ends.
TEST_F(PlaybackThreads, APieceTheRendererTookBeforeASeekEmptiedItIsNotShown) {
  engine_->base.eosOptions = EOSOPT_STOP | EOSOPT_FLUSH;
  ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(4 * 2048)), QVA_SUCCESS);
  // The pause's preroll shows the first piece; the rest waits in the renderer's queue.
  Control("vidrend").stepsFrames = true;
  ASSERT_EQ(Send(CMD_PAUSE), QVA_SUCCESS);
  ASSERT_TRUE(orx::test::PollUntil([] {
    return DebugState("mpegdemux").find("endReported=1") != std::string::npos && BytesRendered("vidrend") != 0;
  }));
  // The seek goes on once the renderer it let play has taken its next piece.
  Control("vidrend").holdAfterTake = true;
  Control("vidrend").holdAfterCommand = CMD_PLAY;
  Control("mpegdemux").commandStatus[CMD_SEEK] = QVA_ERR_EXECUTION;
  std::thread seek([this] { EXPECT_EQ(Send(CMD_SEEK, kSeekPosition, 0, 0), QVA_ERR_EXECUTION); });
  EXPECT_TRUE(WaitForHeldCommand("vidrend"));
  EXPECT_TRUE(orx::test::PollUntil([] { return Control("vidrend").holdingTaken.load(); }));
  ReleaseHeldCommand("vidrend");
  seek.join();
  Control("mpegdemux").commandStatus.erase(CMD_SEEK);
  const uint64_t shown = BytesRendered("vidrend");
  Control("vidrend").holdAfterTake = false;
  EXPECT_TRUE(orx::test::PollUntil([] { return !Control("vidrend").holdingTaken.load(); }));
  EXPECT_EQ(BytesRendered("vidrend"), shown) << "the renderer showed a piece the seek had emptied";
  ClearAppRecords();
  ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  EXPECT_TRUE(TheEndStoppedTheEngine(engine_));
  ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
}

// A PLAY after the end of stream (the engine still playing, or paused since) sends the source back
// to the start for a replay. A source that refuses that seek stays at its end and brings nothing
// more: the PLAY set the graph PLAYING with nothing running, and no end of stream followed. The
// stream ends as it ended before the PLAY.
TEST_F(PlaybackThreads, AReplayWhoseSeekTheSourceRefusesEndsTheStream) {
  struct Row {
    const char* name;
    bool paused;  // paused after the end, before the PLAY
  };
  const Row rows[] = {{"the engine still playing", false}, {"paused after the end", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetDoubles();
    ClearAppRecords();
    engine_->base.eosOptions = EOSOPT_FLUSH;  // the first end leaves the engine playing
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(4 * 2048)), QVA_SUCCESS);
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    ASSERT_TRUE(TheEndLeftTheEnginePlaying(engine_));
    engine_->current.eosOptions = EOSOPT_STOP | EOSOPT_FLUSH;
    if (row.paused) {
      ASSERT_EQ(Send(CMD_PAUSE), QVA_SUCCESS);
    }
    Control("mpegdemux").commandStatus[CMD_SEEK] = QVA_ERR_EXECUTION;
    ClearCalls();
    ClearAppRecords();
    Send(CMD_PLAY, kSpeedNormal);
    const std::vector<std::string> source = LinesOf({"mpegdemux"});
    EXPECT_NE(std::count_if(source.begin(), source.end(),
                            [](const std::string& line) { return line.rfind("mpegdemux Cmd SEEK", 0) == 0; }),
              0)
        << "the PLAY did not send the source back to the start";
    EXPECT_TRUE(TheEndStoppedTheEngine(engine_));
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

// A seek the source carries out but whose run it then refuses to play (at the speed asked, and at
// the normal speed after). The seek paused the source while it emptied the pipeline, so nothing
// more came: the seek answered success and left the graph PLAYING, awaiting a run that never
// began; with no time-out on that wait, no end of stream ever followed. The seek now answers the
// source's refusal, and the stream ends as after a seek the source refused.
TEST_F(PlaybackThreads, ASeekWhoseRunTheSourceRefusesToPlayEndsTheStream) {
  struct Row {
    const char* name;
    bool ended;  // the stream had ended (the engine still playing); else the source still reads
  };
  const Row rows[] = {
      {"after the end, the engine still playing", true},
      {"during play, the source still reading", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetDoubles();
    ClearAppRecords();
    engine_->base.eosOptions = row.ended ? EOSOPT_FLUSH : EOSOPT_STOP | EOSOPT_FLUSH;
    engine_->base.eosFlushTimeout = QVA_INFINITE;  // no watch ends a run that never began
    ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile(4 * 2048)), QVA_SUCCESS);
    Control("mpegdemux").holdAfterStart = !row.ended;
    ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    if (row.ended) {
      ASSERT_TRUE(TheEndLeftTheEnginePlaying(engine_));
      engine_->current.eosOptions = EOSOPT_STOP | EOSOPT_FLUSH;
    } else {
      ASSERT_TRUE(
          orx::test::PollUntil([] { return DebugState("mpegdemux").find("inStream=1") != std::string::npos; }));
    }
    Control("mpegdemux").commandStatus[CMD_PLAY] = QVA_ERR_EXECUTION;
    ClearAppRecords();
    EXPECT_EQ(Send(CMD_SEEK, kSeekPosition, 0, 0), QVA_ERR_EXECUTION);
    Control("mpegdemux").commandStatus.erase(CMD_PLAY);
    Control("mpegdemux").holdAfterStart = false;
    EXPECT_TRUE(TheEndStoppedTheEngine(engine_));
    ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  }
}

}  // namespace
}  // namespace playback_test
