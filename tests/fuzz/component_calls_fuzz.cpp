// libFuzzer target: a component library loaded by file name as the engine loads it, and the
// input read as a sequence of calls into one instance's method table (see
// tests/support/component_call_sequence.h). Every answer must be one of the framework's status
// codes, every lent record given back at most once; the sanitizers, the leak check and the
// run's time-out catch the rest. ORX_CALL_TARGET names the component (0 the video encoder, 1 the
// audio encoder, 2 the multiplexer, 3 the scaler); ORX_CALL_LIBRARY_DIR holds the libraries.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/component_library.h"
#include "tests/support/component_call_sequence.h"

namespace {

using orx::test::SequenceTarget;

constexpr SequenceTarget kTarget = static_cast<SequenceTarget>(ORX_CALL_TARGET);
QVACompCreateFn gCreate = nullptr;
QVACompReleaseFn gRelease = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string path = std::string(ORX_CALL_LIBRARY_DIR) + "/" + orx::test::SequenceLibraryName(kTarget);
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    std::abort();
  }
  auto init = reinterpret_cast<QVACompLibInitFn>(dlsym(module, "QVACompLibInit"));
  gCreate = reinterpret_cast<QVACompCreateFn>(dlsym(module, "QVACompCreate"));
  gRelease = reinterpret_cast<QVACompReleaseFn>(dlsym(module, "QVACompRelease"));
  if (init == nullptr || gCreate == nullptr || gRelease == nullptr || init() != QVA_SUCCESS) {
    std::fprintf(stderr, "%s is no component library that starts\n", path.c_str());
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const orx::test::CallSequenceResult result = orx::test::RunCallSequence(kTarget, gCreate, gRelease, data, size);
  if (!result.faults.empty()) {
    for (const std::string& fault : result.faults) std::fprintf(stderr, "fault: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
