// The transition table, cell by cell: from each state reached through real commands on the
// doubles, each event runs the handler the table names (seen in the doubles' traffic) and
// leaves the state the table gives; and the edge cases of the handlers.
#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/engine/playback/playback_fixture.h"
#include "tests/support/waiting.h"

namespace playback_test {
namespace {

enum class Handler { kNone, kError, kConnect, kDisconnect, kPlay, kPause, kStep, kStop, kFlush, kSeek };

const char* HandlerName(Handler h) {
  switch (h) {
    case Handler::kNone: return "none";
    case Handler::kError: return "SM_Error";
    case Handler::kConnect: return "Connect";
    case Handler::kDisconnect: return "Disconnect";
    case Handler::kPlay: return "Play";
    case Handler::kPause: return "Pause";
    case Handler::kStep: return "Step";
    case Handler::kStop: return "Stop";
    case Handler::kFlush: return "Flush";
    case Handler::kSeek: return "Seek";
  }
  return "?";
}

bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

class PlaybackStateTable : public PlaybackTest {
 protected:
  // Reaches the state through commands; the demultiplexer holds its data so no stream ends.
  void Reach(uint32_t state) {
    engine_->base.eosFlushTimeout = 100;  // a flush in a playing or paused graph times out quickly
    if (state == ENGINESTATE_DISCONNECTED) return;
    ConnectHeld(VideoGraph());
    if (state == ENGINESTATE_PLAYING) {
      ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
    }
    if (state == ENGINESTATE_PAUSED) {
      ASSERT_EQ(Send(CMD_PAUSE), QVA_SUCCESS);
    }
    if (state == ENGINESTATE_STOPPED) {
      ASSERT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
      ASSERT_EQ(Send(CMD_STOP), QVA_SUCCESS);
    }
    ASSERT_EQ(MachineState(), state);
  }

  // Which handler ran, from the doubles' traffic, the result and the graph state.
  Handler Observe(QVAStatus result, uint32_t graphBefore) {
    const std::vector<std::string> lines = Lines();
    if (result == QVA_ERR_NOTOPEN || result == QVA_ERR_WRONGSTATE) return Handler::kError;
    if (result == QVA_ERR_TIMEOUT) return Handler::kFlush;  // only the flush waits
    if (GraphState() == QVA_STATE_NONE && graphBefore != QVA_STATE_NONE) return Handler::kDisconnect;
    if (Has(lines, "mpegdemux Cmd SEEK 0x8")) return Handler::kSeek;
    if (Has(lines, "vidrend Cmd FLUSH")) return Handler::kFlush;
    if (Has(lines, "vidrend Cmd STEP 0x5")) return Handler::kStep;
    if (Has(lines, "vidrend Cmd PLAY")) return Handler::kPlay;
    if (Has(lines, "mpegdemux Cmd SEEK 0x0 0x0 0x0")) return Handler::kStop;
    if (Has(lines, "vidrend Cmd PAUSE") || Has(lines, "vidrend Cmd STEP 0x0")) return Handler::kPause;
    if (GraphState() == QVA_STATE_STOPPED && graphBefore == QVA_STATE_NONE) return Handler::kConnect;
    return lines.empty() && GraphState() == graphBefore ? Handler::kNone : Handler::kError;
  }
};

struct Cell {
  uint32_t state;
  uint32_t command;
  Handler handler;
  uint32_t next;
};

constexpr uint32_t D = ENGINESTATE_DISCONNECTED, C = ENGINESTATE_CONNECTED, PL = ENGINESTATE_PLAYING,
                   PA = ENGINESTATE_PAUSED, S = ENGINESTATE_STOPPED;

// The table's 40 cells. A seek sets the next state itself: from the connected and stopped state
// it prerolls and plays, from the paused state it stays paused.
const Cell kCells[] = {
    {D, CMD_DISCONNECT, Handler::kNone, D},       {C, CMD_DISCONNECT, Handler::kDisconnect, D},
    {PL, CMD_DISCONNECT, Handler::kDisconnect, D}, {PA, CMD_DISCONNECT, Handler::kDisconnect, D},
    {S, CMD_DISCONNECT, Handler::kDisconnect, D},  {D, CMD_CONNECT, Handler::kConnect, C},
    {C, CMD_CONNECT, Handler::kNone, C},          {PL, CMD_CONNECT, Handler::kNone, PL},
    {PA, CMD_CONNECT, Handler::kNone, PA},        {S, CMD_CONNECT, Handler::kNone, S},
    {D, CMD_PLAY, Handler::kError, D},            {C, CMD_PLAY, Handler::kPlay, PL},
    {PL, CMD_PLAY, Handler::kPlay, PL},           {PA, CMD_PLAY, Handler::kPlay, PL},
    {S, CMD_PLAY, Handler::kPlay, PL},            {D, CMD_PAUSE, Handler::kError, D},
    {C, CMD_PAUSE, Handler::kPause, PA},          {PL, CMD_PAUSE, Handler::kPause, PA},
    {PA, CMD_PAUSE, Handler::kNone, PA},          {S, CMD_PAUSE, Handler::kPause, PA},
    {D, CMD_STEP, Handler::kError, D},            {C, CMD_STEP, Handler::kPause, PA},
    {PL, CMD_STEP, Handler::kPause, PA},          {PA, CMD_STEP, Handler::kStep, PA},
    {S, CMD_STEP, Handler::kPause, PA},           {D, CMD_STOP, Handler::kError, D},
    {C, CMD_STOP, Handler::kStop, S},             {PL, CMD_STOP, Handler::kStop, S},
    {PA, CMD_STOP, Handler::kStop, S},            {S, CMD_STOP, Handler::kNone, S},
    {D, CMD_FLUSH, Handler::kError, D},           {C, CMD_FLUSH, Handler::kFlush, C},
    {PL, CMD_FLUSH, Handler::kFlush, PL},         {PA, CMD_FLUSH, Handler::kFlush, PA},
    {S, CMD_FLUSH, Handler::kFlush, S},           {D, CMD_SEEK, Handler::kError, D},
    {C, CMD_SEEK, Handler::kSeek, PL},            {PL, CMD_SEEK, Handler::kSeek, PL},
    {PA, CMD_SEEK, Handler::kSeek, PA},           {S, CMD_SEEK, Handler::kSeek, PL},
};

class PlaybackStateCells : public PlaybackStateTable, public ::testing::WithParamInterface<Cell> {};

TEST_P(PlaybackStateCells, EventRunsTheHandlerAndLeavesTheNextState) {
  const Cell& cell = GetParam();
  Reach(cell.state);
  ClearCalls();
  ClearAppRecords();
  const uint32_t graphBefore = GraphState();
  const uint32_t param1 = cell.command == CMD_PLAY ? kSpeedNormal : cell.command == CMD_STEP ? 5 : 0;
  // A flush waits for the end of the streams as long as its own time-out: short here, since in a
  // playing or paused graph the streams do not end.
  const uint32_t timeout = cell.command == CMD_FLUSH ? 100 : QVA_INFINITE;
  const QVAStatus result = Send(cell.command, param1, cell.command == CMD_SEEK ? 2048 : 0, 0, timeout);
  EXPECT_STREQ(HandlerName(Observe(result, graphBefore)), HandlerName(cell.handler));
  EXPECT_EQ(MachineState(), cell.next);
  // A failing handler reaches the error callback as (0, status, 0) and keeps the state.
  const std::vector<AppError> errors = Errors();
  if (result != QVA_SUCCESS) {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].typeFlags, 0u);
    EXPECT_EQ(errors[0].status, result);
    EXPECT_EQ(errors[0].subCode, 0u);
    EXPECT_EQ(MachineState(), cell.state);
  } else {
    EXPECT_TRUE(errors.empty());
  }
}

std::string CellName(const ::testing::TestParamInfo<Cell>& info) {
  static const char* const kStates[] = {"Disconnected", "Connected", "Playing", "Paused", "Stopped"};
  const char* command = "";
  switch (info.param.command) {
    case CMD_DISCONNECT: command = "Disconnect"; break;
    case CMD_CONNECT: command = "Connect"; break;
    case CMD_PLAY: command = "Play"; break;
    case CMD_PAUSE: command = "Pause"; break;
    case CMD_STEP: command = "Step"; break;
    case CMD_STOP: command = "Stop"; break;
    case CMD_FLUSH: command = "Flush"; break;
    case CMD_SEEK: command = "Seek"; break;
  }
  return std::string(kStates[info.param.state]) + command;
}

INSTANTIATE_TEST_SUITE_P(Cells, PlaybackStateCells, ::testing::ValuesIn(kCells), CellName);

using PlaybackEdges = PlaybackStateTable;

TEST_F(PlaybackEdges, AFailingHandlerKeepsTheStateAndRestoresTheSpeed) {
  Reach(ENGINESTATE_CONNECTED);
  Control("mpegdemux").commandStatus[CMD_PLAY] = QVA_ERR_EXECUTION;
  EXPECT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_ERR_EXECUTION);
  EXPECT_EQ(MachineState(), ENGINESTATE_CONNECTED);
  const std::vector<AppError> errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].typeFlags, 0u);
  EXPECT_EQ(errors[0].status, QVA_ERR_EXECUTION);
  EXPECT_EQ(engine_->currentSpeed.load(), kSpeedNormal);
}

// An application's flush waits for the streams to end as long as its own time-out says; the
// end-of-stream time-out of the settings is the automatic flush's, which carries none. Here the
// streams never end and the settings' time-out never runs out: the flush answers its time-out.
TEST_F(PlaybackEdges, AnApplicationsFlushWaitsForItsOwnTimeOut) {
  Reach(ENGINESTATE_PLAYING);
  engine_->current.eosFlushTimeout = QVA_INFINITE;
  std::atomic<bool> answered{false};
  QVAStatus result = QVA_SUCCESS;
  std::thread flusher([&] {
    result = Send(CMD_FLUSH, 0, 0, 0, 50);
    answered = true;
  });
  const bool inTime = orx::test::PollUntil([&] { return answered.load(); });
  // Otherwise the flush waits for an end of stream: let the data flow so that it comes.
  if (!inTime) Control("mpegdemux").holdData = false;
  flusher.join();
  EXPECT_TRUE(inTime) << "the flush waited for the settings' time-out, not its own";
  EXPECT_EQ(result, QVA_ERR_TIMEOUT);
}

TEST_F(PlaybackEdges, PlayWhenDisconnectedMovesTheGraphToIdleUnlessSettled) {
  struct Row {
    uint32_t graphState;
    uint32_t after;
  };
  const Row rows[] = {
      {.graphState = QVA_STATE_NONE, .after = QVA_STATE_IDLE},
      {.graphState = QVA_STATE_PAUSED, .after = QVA_STATE_IDLE},
      {.graphState = QVA_STATE_INIT, .after = QVA_STATE_INIT},
      {.graphState = QVA_STATE_STOPPING, .after = QVA_STATE_STOPPING},
      {.graphState = QVA_STATE_STOPPED, .after = QVA_STATE_STOPPED},
      {.graphState = QVA_STATE_DESTROYING, .after = QVA_STATE_DESTROYING},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.graphState);
    engine_->graphState = row.graphState;
    EXPECT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_ERR_NOTOPEN);
    EXPECT_EQ(GraphState(), row.after);
  }
}

TEST_F(PlaybackEdges, PlayAtTwiceTheSpeedOnAnAudioOnlyGraph) {
  Control("mpegdemux").holdData = true;
  Control("mpegdemux").audioTracks = 1;
  Control("mpegdemux").videoTracks = 0;
  ASSERT_EQ(Connect(AudioOnlyGraph(), SmallMediaFile()), QVA_SUCCESS);
  EXPECT_EQ(Send(CMD_PLAY, kSpeedNormal), QVA_SUCCESS);
  EXPECT_EQ(Send(CMD_PLAY, 0x20000), QVA_ERR_SPEED);
  EXPECT_EQ(MachineState(), ENGINESTATE_PLAYING);
  EXPECT_EQ(engine_->currentSpeed.load(), kSpeedNormal);
}

}  // namespace
}  // namespace playback_test
