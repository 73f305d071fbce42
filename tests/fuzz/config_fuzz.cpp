// libFuzzer target: configuration text read by a playback engine with a new engine's settings,
// then the round trip the writer promises: the text it writes, read by another such engine, is
// read without a syntax error and written again into the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/catalogue/component_loader.h"
#include "engine/playback/engine_config.h"
#include "engine/playback/engine_record.h"
#include "tests/fuzz/playback_fuzz_support.h"

namespace {

constexpr size_t kWrittenSize = 64 * 1024;  // far more than the writer's groups can fill

// Two engines made once; each input starts them with the settings of a new engine (making and
// releasing engines per input would spend the run on their threads).
QVAHandle g_first = nullptr;
QVAHandle g_second = nullptr;

std::string ReadAndWrite(QVAHandle handle, const std::string& text, QVAStatus* readStatus) {
  QVAEngine* engine = EngineFromHandle(handle);
  SetDefaultSettings(engine);
  engine->onCreate[0] = engine->onRelease[0] = '\0';
  *readStatus = QVAengine_SetConfig(handle, text.c_str(), 0);
  std::vector<char> written(kWrittenSize, '\0');
  if (QVAengine_GetConfig(handle, written.data(), 0, 0, 0) != QVA_SUCCESS) std::abort();
  return written.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  playback_fuzz::SetUpSeams();
  if (QVAengine_Create(&g_first) != QVA_SUCCESS || QVAengine_Create(&g_second) != QVA_SUCCESS) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  playback_fuzz::ResetProcessState();
  const std::string text(reinterpret_cast<const char*>(data), size);  // read up to a NUL, as a C text
  QVAStatus status = QVA_SUCCESS;
  const std::string first = ReadAndWrite(g_first, text, &status);
  // The fresh engine learns the search folder from the text alone.
  CompSetLibPath("", kLibPathNarrow);
  const std::string second = ReadAndWrite(g_second, first, &status);
  if (status != QVA_SUCCESS || second != first) std::abort();
  return 0;
}
