// Connecting a graph from statements: roles by type flags, the pull-kind source rule, optional
// connections, failures that leave nothing behind, and disconnecting with its hooks.
#include <atomic>
#include <cstdio>
#include <thread>

#include "engine/catalogue/component_loader.h"
#include "engine/playback/auto_connect.h"
#include "engine/playback/engine_config.h"
#include "engine/playback/graph_language.h"
#include "tests/engine/playback/playback_fixture.h"
#include "tests/engine/prescan/reader_double.h"

namespace playback_test {
namespace {

using PlaybackConnect = PlaybackTest;
using PlaybackThreads = PlaybackTest;

GraphStatement Statement(const char* left, uint32_t leftPin, StatementOperator op, const char* right,
                         uint32_t rightPin) {
  GraphStatement s;
  s.left = left;
  s.leftPin = leftPin;
  s.op = op;
  s.right = right;
  s.rightPin = rightPin;
  return s;
}

TEST_F(PlaybackConnect, RolesSourceAndState) {
  ASSERT_EQ(Connect(AudioVideoGraph(), SmallMediaFile()), QVA_SUCCESS);
  EXPECT_EQ(MachineState(), ENGINESTATE_CONNECTED);
  EXPECT_EQ(GraphState(), QVA_STATE_STOPPED);
  ASSERT_NE(engine_->reader, nullptr);
  EXPECT_EQ(CompShortName(engine_->reader), "freader");
  // The demultiplexer pulls from the reader, so it takes the source role.
  EXPECT_EQ(CompShortName(engine_->source), "mpegdemux");
  EXPECT_EQ(CompShortName(engine_->demux), "mpegdemux");
  EXPECT_EQ(CompShortName(engine_->videoDecoder), "mpegdec");
  EXPECT_EQ(CompShortName(engine_->audioDecoder), "mpadec");
  EXPECT_EQ(CompShortName(engine_->videoRenderer), "vidrend");
  EXPECT_EQ(CompShortName(engine_->audioRenderer), "audrend");
  EXPECT_EQ(engine_->streamOpened.load(), 1u);
  EXPECT_TRUE(prescan_test::State(engine_->reader).opened);
  EXPECT_EQ(engine_->connected.load(), 1u);
}

TEST_F(PlaybackConnect, OptionalConnectionsAndFailures) {
  struct Row {
    const char* name;
    std::vector<GraphStatement> statements;
    QVAStatus result;
  };
  GraphStatement open;
  open.left = "freader";
  open.function = "SetStream";
  GraphStatement assign;
  assign.left = "canreverse";
  assign.op = StatementOperator::kAssign;
  assign.argument = "1";
  const Row rows[] = {
      {.name = "optional link to a missing component",
       .statements = {open, Statement("freader", 0, StatementOperator::kOptional, "nosuchdec", 0)},
       .result = QVA_SUCCESS},
      {.name = "required link to a missing component",
       .statements = {open, Statement("freader", 0, StatementOperator::kConnect, "nosuchdec", 0)},
       .result = QVA_ERR_NOCOMPONENT},
      {.name = "missing left component", .statements = {Statement("nosuchcomp", 0, StatementOperator::kNone, nullptr, 0)},
       .result = QVA_ERR_NOCOMPONENT},
      {.name = "options only", .statements = {assign}, .result = QVA_ERR_EMPTYGRAPH},
      {.name = "renderer into renderer",
       .statements = {Statement("vidrend", 0, StatementOperator::kConnect, "audrend", 0)},
       .result = QVA_ERR_UNSUPPORTED},
      {.name = "renderer into renderer, optional",
       .statements = {Statement("vidrend", 0, StatementOperator::kOptional, "audrend", 0)},
       .result = QVA_SUCCESS},
  };
  const std::string file = SmallMediaFile();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    prescan_test::RegisterFileReader();
    RegisterPlaybackDoubles();
    const QVAStatus result =
        ConnectStatements(handle_, row.statements.data(), static_cast<uint32_t>(row.statements.size()), file.c_str(), 1);
    EXPECT_EQ(result, row.result);
    if (result == QVA_SUCCESS) {
      EXPECT_EQ(MachineState(), ENGINESTATE_CONNECTED);
      EXPECT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
    } else {
      // A failed connect holds no graph, no role and no component.
      EXPECT_EQ(engine_->graph, nullptr);
      EXPECT_EQ(engine_->reader, nullptr);
      EXPECT_EQ(engine_->videoRenderer, nullptr);
      EXPECT_EQ(LiveDoubles(), 0);
      EXPECT_EQ(prescan_test::LiveReaders(), 0);
    }
    EXPECT_EQ(MachineState(), ENGINESTATE_DISCONNECTED);
  }
}

TEST_F(PlaybackConnect, SetStreamOfAMissingFileFailsTheConnect) {
  EXPECT_EQ(Connect(VideoGraph(), "/nonexistent/file.mpg"), QVA_ERR_OPEN);
  EXPECT_EQ(engine_->graph, nullptr);
  EXPECT_EQ(engine_->streamOpened.load(), 0u);
}

// A stream to open needs a URL: without one (no URL given to the connect and none in the
// statement) the reader would be told to close instead, and the connect answered success with
// nothing open. It answers 3 and leaves no graph, no reader and no component.
TEST_F(PlaybackConnect, NoURLToOpenFailsTheConnect) {
  struct Row {
    const char* name;
    const char* graphText;  // connected as it stands, or (null) the solution is auto-connected
    const char* solution;   // null: identified from the stream
  };
  const Row rows[] = {
      {.name = "graph text",
       .graphText = "freader.SetStream(); freader.0->mpegdemux.0; mpegdemux.0->mpegdec.0; mpegdec.0->vidrend.0;",
       .solution = nullptr},
      {.name = "named solution", .graphText = nullptr, .solution = "mpegps_mpa"},
      {.name = "identified solution", .graphText = nullptr, .solution = nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each failed connect takes its components' registrations with their last instances.
    prescan_test::RegisterFileReader();
    RegisterPlaybackDoubles();
    const QVAStatus status = row.graphText != nullptr ? QVAengine_ConnectGraph(handle_, row.graphText, nullptr, 1)
                                                      : QVAengine_AutoConnect(handle_, row.solution, 0, nullptr, 1);
    EXPECT_EQ(status, QVA_ERR_BADARG);
    EXPECT_EQ(engine_->graph, nullptr);
    EXPECT_EQ(engine_->reader, nullptr);
    EXPECT_EQ(engine_->streamOpened.load(), 0u);
    EXPECT_EQ(MachineState(), ENGINESTATE_DISCONNECTED);
    EXPECT_EQ(LiveDoubles(), 0);
    EXPECT_EQ(prescan_test::LiveReaders(), 0);
  }
  // A URL in the statement itself still opens.
  const std::string own =
      "freader.SetStream(\"" + SmallMediaFile() + "\"); freader.0->mpegdemux.0; mpegdemux.0->mpegdec.0;";
  prescan_test::RegisterFileReader();
  RegisterPlaybackDoubles();
  EXPECT_EQ(QVAengine_ConnectGraph(handle_, own.c_str(), nullptr, 1), QVA_SUCCESS);
  EXPECT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
}

TEST_F(PlaybackConnect, DisconnectRunsItsHooksAfterSuccess) {
  std::snprintf(engine_->base.hooks[kHookPostConnect].text, kHookTextSize, "show connected");
  std::snprintf(engine_->base.hooks[kHookPreDisconnect].text, kHookTextSize, "show before");
  std::snprintf(engine_->base.hooks[kHookPostDisconnect].text, kHookTextSize, "show after");
  engine_->base.hooks[kHookPostDisconnect].number = 3;
  ASSERT_EQ(Connect(VideoGraph(), SmallMediaFile()), QVA_SUCCESS);
  ASSERT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  EXPECT_EQ(HookRuns(), (std::vector<std::string>{"show connected #-1", "show before #-1", "show after #3"}));
  EXPECT_EQ(GraphState(), QVA_STATE_NONE);
  EXPECT_EQ(engine_->reader, nullptr);
  EXPECT_EQ(LiveDoubles(), 0);
  // Nothing connected: no hooks.
  ClearAppRecords();
  EXPECT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  EXPECT_TRUE(HookRuns().empty());
}

// A disconnect hook whose own commands disconnect ("close", or an "open" that disconnects first)
// runs once: the disconnect it makes runs no hook again, where each run began another until the
// stack overflowed. The engine ends disconnected and connects again.
TEST_F(PlaybackConnect, ADisconnectHookThatDisconnectsRunsOnce) {
  SetPlaybackCommandStringHook(nullptr);
  const std::string open = "open mpegps_mpa \"" + SmallMediaFile() + "\"";
  const std::string rows[] = {
      "onpredisconnect={echo \"pre\"; close};",
      "onpredisconnect={echo \"pre\"; " + open + "};",
      "onpredisconnect={echo \"pre\"; close}; onpostdisconnect={close};",
  };
  for (const std::string& row : rows) {
    SCOPED_TRACE(row);
    ASSERT_EQ(QVAengine_SetConfig(handle_, row.c_str(), 0), QVA_SUCCESS);
    ConnectHeld(VideoGraph());
    testing::internal::CaptureStdout();
    EXPECT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "pre\n");
    EXPECT_EQ(MachineState(), ENGINESTATE_DISCONNECTED);
    EXPECT_EQ(engine_->graph, nullptr);
    EXPECT_EQ(LiveDoubles(), 0);
    ASSERT_EQ(QVAengine_SetConfig(handle_, "onpredisconnect={}; onpostdisconnect={};", 0), QVA_SUCCESS);
  }
  ConnectHeld(VideoGraph());
  EXPECT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
}

// A post-connect hook runs after the graph is connected, while the connect is still in progress:
// an "open" of another file in it is refused as busy before it takes anything down, and the
// outer connect answers success with its graph connected (the open disconnected the new graph,
// failed as busy, and the connect answered success with nothing connected). A hook that takes
// the new graph down itself leaves the connect answering that no graph is connected.
TEST_F(PlaybackConnect, APostConnectHookThatOpensAnotherFileLeavesTheAnswerTrue) {
  SetPlaybackCommandStringHook(nullptr);
  struct Row {
    std::string config;
    QVAStatus answer;
    bool connected;
  };
  const Row rows[] = {
      {.config = "onpostconnect={open mpegps_mpa \"" + SmallMediaFile() + "\"};", .answer = QVA_SUCCESS,
       .connected = true},
      {.config = "onpostconnect={open \"" + SmallMediaFile() + "\"};", .answer = QVA_SUCCESS, .connected = true},
      {.config = "onpostconnect={close};", .answer = QVA_ERR_NOTCONNECTED, .connected = false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.config);
    ASSERT_EQ(QVAengine_SetConfig(handle_, row.config.c_str(), 0), QVA_SUCCESS);
    EXPECT_EQ(Connect(VideoGraph(), SmallMediaFile()), row.answer);
    EXPECT_EQ(MachineState(), row.connected ? ENGINESTATE_CONNECTED : ENGINESTATE_DISCONNECTED);
    EXPECT_EQ(engine_->graph != nullptr, row.connected);
    ASSERT_EQ(QVAengine_SetConfig(handle_, "onpostconnect={};", 0), QVA_SUCCESS);
    EXPECT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
    EXPECT_EQ(LiveDoubles(), 0);
  }
  // The engine connects again.
  EXPECT_EQ(Connect(VideoGraph(), SmallMediaFile()), QVA_SUCCESS);
  EXPECT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
}

// Connects on the application's thread while another thread disconnects: a connect reads
// whether a graph is connected (to take it down first) under the guard of the roles, which the
// state machine's disconnect changes; it read the word unguarded (ThreadSanitizer: data race
// between ConnectStatements and CommandDisconnect).
TEST_F(PlaybackThreads, AConnectBesideADisconnectReadsTheGraphUnderItsGuard) {
  std::atomic<bool> done{false};
  std::thread closer([&] {
    while (!done.load()) QVAengine_Disconnect(handle_, 0);
  });
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    prescan_test::RegisterFileReader();
    RegisterPlaybackDoubles();
    // Connected; or taken down by the other thread right after (no graph connected); or the
    // doubles' registrations went with their last instances as the other thread disconnected.
    const QVAStatus answer = Connect(VideoGraph(), SmallMediaFile());
    EXPECT_TRUE(answer == QVA_SUCCESS || answer == QVA_ERR_NOTCONNECTED || answer == QVA_ERR_NOCOMPONENT) << answer;
  }
  done = true;
  closer.join();
  EXPECT_EQ(QVAengine_Disconnect(handle_, 0), QVA_SUCCESS);
  EXPECT_EQ(engine_->graph, nullptr);
  EXPECT_EQ(LiveDoubles(), 0);
}

}  // namespace
}  // namespace playback_test
