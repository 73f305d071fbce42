// libFuzzer target: configuration text read by a new playback engine, then the round trip the
// writer promises: the text it writes, read by another new engine, is read without a refusal
// and written again into the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/catalogue/component_loader.h"
#include "engine/playback/engine_config.h"
#include "tests/fuzz/playback_fuzz_support.h"

namespace {

constexpr size_t kWrittenSize = 64 * 1024;  // far more than the writer's groups can fill

std::string ReadAndWrite(const std::string& text, QVAStatus* readStatus) {
  QVAHandle engine = nullptr;
  if (QVAengine_Create(&engine) != QVA_SUCCESS) std::abort();
  *readStatus = QVAengine_SetConfig(engine, text.c_str(), 0);
  std::vector<char> written(kWrittenSize, '\0');
  if (QVAengine_GetConfig(engine, written.data(), 0, 0, 0) != QVA_SUCCESS) std::abort();
  if (QVAengine_Release(engine) != QVA_SUCCESS) std::abort();
  return written.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  playback_fuzz::SetUpSeams();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  playback_fuzz::ResetProcessState();
  const std::string text(reinterpret_cast<const char*>(data), size);  // read up to a NUL, as a C text
  QVAStatus status = QVA_SUCCESS;
  const std::string first = ReadAndWrite(text, &status);
  // The fresh engine learns the search folder from the text alone.
  CompSetLibPath("", kLibPathNarrow);
  const std::string second = ReadAndWrite(first, &status);
  if (status != QVA_SUCCESS || second != first) std::abort();
  return 0;
}
