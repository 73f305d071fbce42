// libFuzzer target: the graph language. The pure reader on any text (its statements point into
// its own names, its status is 0 or 32), then the whole connect on an engine whose loader opens
// no library file: only the statically registered doubles and a memory reader can load, so a
// text connects them, runs hooks and options, and is disconnected again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/playback/engine_record.h"
#include "engine/playback/graph_language.h"
#include "tests/fuzz/playback_fuzz_support.h"

namespace {

QVAHandle g_engine = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  playback_fuzz::SetUpSeams();
  if (QVAengine_Create(&g_engine) != QVA_SUCCESS) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const ParsedGraph parsed = ParseGraphText(text.c_str());
  if (parsed.status != QVA_SUCCESS && parsed.status != QVA_ERR_SYNTAX) std::abort();
  for (const GraphStatement& statement : parsed.statements) {
    if (statement.left == nullptr || statement.left[0] == '\0') std::abort();
    if (statement.leftPin > 9 || statement.rightPin > 9) std::abort();
    const bool connects = statement.op == StatementOperator::kConnect || statement.op == StatementOperator::kOptional;
    if (connects != (statement.right != nullptr)) std::abort();
  }

  playback_fuzz::ResetProcessState();
  playback_fuzz::RegisterComponents();
  const QVAStatus status = QVAengine_ConnectGraph(g_engine, text.c_str(), "memory", 1);
  QVAEngine* engine = EngineFromHandle(g_engine);
  // A failed connect leaves no graph; a connected one goes again.
  if (status != QVA_SUCCESS && engine->graph != nullptr && engine->connectBusy.load() == 0) std::abort();
  if (engine->graph != nullptr) QVAengine_Disconnect(g_engine, 0);
  if (engine->graph != nullptr) std::abort();
  return 0;
}
