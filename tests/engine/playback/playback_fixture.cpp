/*
 * Gives each playback test a fresh engine wired to the doubles, and records what that engine
 * reports back. SetUp registers and resets the doubles, clears the records and installs the hook
 * before it creates the engine. From then on the callbacks and the hook append to three lists
 * under one lock, and tests read them as copies. The graph builders produce statement lists that
 * Connect hands to the engine together with a media path. TearDown releases the engine first and
 * only then checks that no double or worker thread is left.
 */
#include "tests/engine/playback/playback_fixture.h"

#include <fstream>
#include <sys/stat.h>

#include "engine/playback/playback_test_hooks.h"
#include "tests/engine/prescan/reader_double.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"
#include "tests/support/waiting.h"

namespace playback_test {
namespace {

// Guards the three lists below, since callbacks can append from worker threads while the test
// thread reads or clears them.
std::mutex g_lock;
std::vector<AppEvent> g_events;
std::vector<AppError> g_errors;
std::vector<std::string> g_hooks;

// The number is printed as signed, so 0xFFFFFFFF is recorded as "#-1".
QVAStatus RecordHook(QVAHandle, const char* text, uint32_t, uint32_t number) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_hooks.push_back(std::string(text) + " #" + std::to_string(static_cast<int32_t>(number)));
  return QVA_SUCCESS;
}

GraphStatement Call(const char* component, const char* function) {
  GraphStatement s;
  s.left = component;
  s.function = function;
  return s;
}

GraphStatement Link(const char* left, uint32_t leftPin, const char* right, uint32_t rightPin) {
  GraphStatement s;
  s.left = left;
  s.leftPin = leftPin;
  s.op = StatementOperator::kConnect;
  s.right = right;
  s.rightPin = rightPin;
  return s;
}

}  // namespace

// Returns a copy, so a test can hold iterators into it while new events keep arriving.
std::vector<AppEvent> Events() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_events;
}

std::vector<AppError> Errors() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_errors;
}

std::vector<std::string> HookRuns() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_hooks;
}

void ClearAppRecords() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_events.clear();
  g_errors.clear();
  g_hooks.clear();
}

// Copies the fields out, so that nothing recorded depends on the engine's record after the
// callback returns.
void OnAppEvent(uint32_t, EngineEventRecord* record) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_events.push_back({record->flags, record->newState, record->oldState, record->command, record->runInstance,
                      record->status, record->engine});
}

void OnAppError(uint32_t typeFlags, QVAStatus status, uint32_t subCode) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_errors.push_back({typeFlags, status, subCode});
}

Graph VideoGraph() {
  return {{Call("freader", "SetStream"), Link("freader", 0, "mpegdemux", 0), Link("mpegdemux", 0, "mpegdec", 0),
           Link("mpegdec", 0, "vidrend", 0)}};
}

Graph AudioVideoGraph() {
  Graph g = VideoGraph();
  g.statements.push_back(Link("mpegdemux", 1, "mpadec", 0));
  g.statements.push_back(Link("mpadec", 0, "audrend", 0));
  return g;
}

// Leaves the demultiplexer's pin 0 unlinked; only pin 1 has a consumer.
Graph AudioOnlyGraph() {
  return {{Call("freader", "SetStream"), Link("freader", 0, "mpegdemux", 0), Link("mpegdemux", 1, "mpadec", 0),
           Link("mpadec", 0, "audrend", 0)}};
}

// The folder is made once per process, and a repeated size rewrites the same path. The stream
// closes on return, so the file is complete before the caller opens it.
std::string SmallMediaFile(size_t bytes) {
  static const std::string folder = orx::test::MakeTempDir("playback");
  const std::string path = folder + "/pattern" + std::to_string(bytes) + ".bin";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The shift term makes neighbouring 256-byte blocks differ: byte 0 is 0, while byte 256 is 1792
  // + 1, which truncates to 1.
  for (size_t i = 0; i < bytes; ++i) out.put(static_cast<char>(i * 7 + (i >> 8)));
  return path;
}

std::string ProgramStreamFixture() {
  static const std::string path = [] {
    const std::string out = orx::test::MakeTempDir("playback-media") + "/five.mpg";
    // A peak rate makes ffmpeg write the true mux rate into the pack headers, which the index
    // builder reads.
    const orx::test::ProcessResult r = orx::test::RunProcess(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25", "-f", "lavfi",
         "-i", "sine=frequency=440:sample_rate=48000", "-t", "5", "-c:v", "mpeg2video", "-g", "12", "-b:v", "1M",
         "-maxrate", "1M", "-bufsize", "1M", "-c:a", "mp2", "-b:a", "128k", "-f", "vob", out});
    // ASSERT_EQ would not compile in a lambda that returns a value. After a failure the path is
    // still kept, and later calls do not run ffmpeg again.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return out;
  }();
  return path;
}

// A file that cannot be examined gives 0, the same as an empty one.
uint64_t FileLength(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void PlaybackTest::SetUp() {
  prescan_test::RegisterFileReader();
  RegisterPlaybackDoubles();
  ResetDoubles();
  ClearAppRecords();
  // The hook is set without an engine handle, so it would outlive this engine; TearDown clears it.
  SetPlaybackCommandStringHook(RecordHook);
  ASSERT_EQ(QVAengine_Create(&handle_), QVA_SUCCESS);
  engine_ = EngineFromHandle(handle_);
  ASSERT_NE(engine_, nullptr);
  QVAengine_SetCallbacks(handle_, OnAppError, OnAppEvent, 0x55);
}

void PlaybackTest::TearDown() {
  if (handle_ != nullptr) {
    // A stalled double holds its worker and every command, so a test that failed midway could
    // otherwise block the release.
    for (const char* name : {"mpegdemux", "mpegdec", "mpadec", "vidrend", "audrend"}) Control(name).stalled = false;
    EXPECT_EQ(QVAengine_Release(handle_), QVA_SUCCESS);
  }
  handle_ = nullptr;
  SetPlaybackCommandStringHook(nullptr);
  EXPECT_EQ(LiveDoubles(), 0);
  EXPECT_EQ(LiveWorkers(), 0);
}

QVAStatus PlaybackTest::Connect(const Graph& graph, const std::string& url) {
  // A built-in component's entry goes with its last instance: register them again.
  prescan_test::RegisterFileReader();
  RegisterPlaybackDoubles();
  return ConnectStatements(handle_, graph.statements.data(), static_cast<uint32_t>(graph.statements.size()),
                           url.c_str(), 1);
}

void PlaybackTest::ConnectHeld(const Graph& graph) {
  // Set before connecting, so that the worker has no chance to send data first. It stays on until
  // the test or ResetDoubles turns it off.
  Control("mpegdemux").holdData = true;
  ASSERT_EQ(Connect(graph, SmallMediaFile()), QVA_SUCCESS);
  ASSERT_EQ(MachineState(), ENGINESTATE_CONNECTED);
}

void PlaybackTest::BeginRowStoppingAtTheEnd() {
  ResetDoubles();
  ClearAppRecords();
  engine_->base.eosOptions = EOSOPT_STOP | EOSOPT_FLUSH;
}

void PlaybackTest::StopLoopingPlay() {
  ASSERT_EQ(QVAengine_SetParam(handle_, QVA_PARAM_LOOP, nullptr, 4), QVA_SUCCESS);
  ASSERT_EQ(Send(CMD_STOP), QVA_SUCCESS);
  auto drained = [&] {
    // The count is read under the engine's own queue lock, because other threads may queue
    // commands meanwhile.
    std::lock_guard<std::mutex> hold(engine_->queueLock);
    return engine_->commandCount == 0;
  };
  ASSERT_TRUE(orx::test::PollUntil(drained));
  // An empty queue does not tell which command ran last, so the state decides whether a second
  // STOP is needed.
  if (MachineState() != ENGINESTATE_STOPPED) {
    ASSERT_EQ(Send(CMD_STOP), QVA_SUCCESS);
  }
  ASSERT_TRUE(orx::test::PollUntil(drained));
  EXPECT_EQ(MachineState(), ENGINESTATE_STOPPED);
}

}  // namespace playback_test
