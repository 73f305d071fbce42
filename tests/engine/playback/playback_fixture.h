#pragma once
// The playback tests' fixture: an engine, the doubles registered, the graph texts of the tests
// as statement lists, a small media file, and a recorder of the application's callbacks.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/playback/engine_record.h"
#include "engine/playback/playback_engine.h"
#include "tests/engine/playback/playback_doubles.h"

namespace playback_test {

// What the application's callbacks saw.
struct AppEvent {
  uint32_t flags;
  uint32_t newState;
  uint32_t oldState;
  uint32_t command;
  uint32_t runInstance;
  uint32_t status;
  QVAHandle engine;
};
struct AppError {
  uint32_t typeFlags;
  QVAStatus status;
  uint32_t subCode;
};
std::vector<AppEvent> Events();
std::vector<AppError> Errors();
void ClearAppRecords();
void OnAppEvent(uint32_t eventId, EngineEventRecord* record);
void OnAppError(uint32_t typeFlags, QVAStatus status, uint32_t subCode);

// Hook texts the engine ran, with their hook numbers.
std::vector<std::string> HookRuns();

// The statements of the graphs the tests connect.
struct Graph {
  std::vector<GraphStatement> statements;
};
// freader -> mpegdemux -> mpegdec -> vidrend, and with audio mpegdemux.1 -> mpadec -> audrend.
Graph VideoGraph();
Graph AudioVideoGraph();
Graph AudioOnlyGraph();

// A five-second MPEG-2 program stream with audio, made by ffmpeg once per run.
std::string ProgramStreamFixture();
uint64_t FileLength(const std::string& path);

// A file of the given size (a counting pattern) in the test folder.
std::string SmallMediaFile(size_t bytes = 64 * 1024);

class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  QVAStatus Connect(const Graph& graph, const std::string& url);
  QVAStatus Send(uint32_t command, uint32_t param1 = 0, uint32_t param2 = 0, uint32_t param3 = 0,
                 uint32_t timeout = QVA_INFINITE) {
    return QVAengine_SendCommand(handle_, command, param1, param2, param3, 0, timeout);
  }
  uint32_t GraphState() const { return engine_->graphState.load(); }
  uint32_t MachineState() const { return engine_->engineState.load(); }
  // Connects the video graph on a small file with the demultiplexer held (no data flows).
  void ConnectHeld(const Graph& graph);
  // Turns looping off and stops a looping play until the engine is stopped: a loop whose end of
  // stream came just before may still queue its PLAY behind the STOP, so it stops once more when
  // the queue has drained into play.
  void StopLoopingPlay();
  // Starts a table row afresh: the doubles and the application's records cleared, and the end of
  // stream set to flush the graph and stop the engine.
  void BeginRowStoppingAtTheEnd();

  QVAHandle handle_ = nullptr;
  QVAEngine* engine_ = nullptr;
};

}  // namespace playback_test
