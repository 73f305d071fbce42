// Preloaded into orx-export by ExportHostile.ASignalWhileTheExportMovesIntoPlaceLetsTheMoveFinish:
// after the N-th move of a staged file into place (a rename from a ".orx-" name to one without
// it; N from ORX_TEST_SIGNAL_AT_MOVE), the signal ORX_TEST_SIGNAL_NUMBER is raised on the moving
// thread, so its handler runs between that move and the next one.
#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int rename(const char* from, const char* to) {
  using RenameFn = int (*)(const char*, const char*);
  static const RenameFn real = reinterpret_cast<RenameFn>(::dlsym(RTLD_NEXT, "rename"));
  static std::atomic<int> moves{0};
  const int result = real(from, to);
  const char* at = std::getenv("ORX_TEST_SIGNAL_AT_MOVE");
  const char* number = std::getenv("ORX_TEST_SIGNAL_NUMBER");
  if (result == 0 && at != nullptr && number != nullptr && std::strstr(from, ".orx-") != nullptr &&
      std::strstr(to, ".orx-") == nullptr && moves.fetch_add(1) + 1 == std::atoi(at)) {
    ::raise(std::atoi(number));
  }
  return result;
}
