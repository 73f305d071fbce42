// libFuzzer target: command lines run by the interpreter on an engine connected to the doubles
// (a program stream's graph on a memory reader). The loader opens no library file and every wait
// the interpreter asks for is capped, so a line may play, seek, connect other graphs, read
// configuration and index texts, and the next line finds the engine connected again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/playback/engine_record.h"
#include "engine/playback/graph_language.h"
#include "engine/playback/solutions.h"
#include "tests/fuzz/playback_fuzz_support.h"

namespace {

QVAHandle g_engine = nullptr;
constexpr uint32_t kTimeoutMs = 5;

// The engine's own waits (component replies, pre-roll, the flush's wait for the graph to empty)
// kept short, as the interpreter's are by the seam; a line may set them again.
void ShortWaits() {
  QVAEngine* engine = EngineFromHandle(g_engine);
  for (EngineSettings* settings : {&engine->base, &engine->current}) {
    settings->componentTimeout = settings->prerollTimeout = settings->eosFlushTimeout = 20;
  }
}

void Connect() {
  if (EngineFromHandle(g_engine)->graph != nullptr) return;
  playback_fuzz::RegisterComponents();
  const SolutionEntry* solution = FindSolution("mpegps_mpa");
  if (solution == nullptr) std::abort();
  QVAengine_ConnectGraph(g_engine, solution->graphText, "memory", 1);
}

// At exit the engine goes first: its state machine may still run commands that a line's hooks
// queued (an onstop hook's play), and they use the interpreter's process-wide texts, which the
// static destructors after this one free.
void ReleaseEngine() {
  QVAengine_Release(g_engine);
  g_engine = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  playback_fuzz::SetUpSeams();
  if (QVAengine_Create(&g_engine) != QVA_SUCCESS) std::abort();
  if (std::atexit(ReleaseEngine) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  playback_fuzz::ResetProcessState();
  ShortWaits();
  Connect();
  const std::string line(reinterpret_cast<const char*>(data), size);
  // A disconnect inside the line drops the doubles' registrations with their last instances.
  playback_fuzz::RegisterComponents();
  QVAengine_ExecCommandString(g_engine, line.c_str(), 0, kTimeoutMs);
  // Back to a stopped, connected engine for the next line.
  QVAengine_ExecCommandString(g_engine, "stop", 0, kTimeoutMs);
  return 0;
}
