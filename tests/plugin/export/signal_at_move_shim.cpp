// Preloaded into orx-export by the hostile-export tests to raise the signal ORX_TEST_SIGNAL_NUMBER
// on the thread at one step of the output's staging:
// - ORX_TEST_SIGNAL_AT_MOVE=N: after the N-th move of a staged file into place (a rename from a
//   ".orx-" name to one without it), so its handler runs between that move and the next one;
// - ORX_TEST_SIGNAL_AT_STAGING=1: right after the staging file (a ".orx-" name) is created, before
//   orx-export has gone on to anything else;
// - ORX_TEST_SIGNAL_AT_SET_ASIDE=N: after the N-th move from one staged name to another (a rename
//   with ".orx-" in both names: the plug-in setting a two-pass export's video aside, naming its
//   audio side file and taking the video back), while the export selector still runs.
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int rename(const char* from, const char* to) {
  using RenameFn = int (*)(const char*, const char*);
  static const RenameFn real = reinterpret_cast<RenameFn>(::dlsym(RTLD_NEXT, "rename"));
  static std::atomic<int> moves{0};
  static std::atomic<int> setAside{0};
  const int result = real(from, to);
  const char* at = std::getenv("ORX_TEST_SIGNAL_AT_MOVE");
  const char* asideAt = std::getenv("ORX_TEST_SIGNAL_AT_SET_ASIDE");
  const char* number = std::getenv("ORX_TEST_SIGNAL_NUMBER");
  const bool fromStaged = std::strstr(from, ".orx-") != nullptr;
  const bool toStaged = std::strstr(to, ".orx-") != nullptr;
  if (result == 0 && at != nullptr && number != nullptr && fromStaged && !toStaged &&
      moves.fetch_add(1) + 1 == std::atoi(at)) {
    ::raise(std::atoi(number));
  }
  if (result == 0 && asideAt != nullptr && number != nullptr && fromStaged && toStaged &&
      setAside.fetch_add(1) + 1 == std::atoi(asideAt)) {
    ::raise(std::atoi(number));
  }
  return result;
}

extern "C" __attribute__((visibility("default"))) int mkstemps(char* pattern, int suffixLength) {
  using MkstempsFn = int (*)(char*, int);
  static const MkstempsFn real = reinterpret_cast<MkstempsFn>(::dlsym(RTLD_NEXT, "mkstemps"));
  const int fd = real(pattern, suffixLength);
  const char* atStaging = std::getenv("ORX_TEST_SIGNAL_AT_STAGING");
  const char* number = std::getenv("ORX_TEST_SIGNAL_NUMBER");
  if (fd >= 0 && atStaging != nullptr && std::strcmp(atStaging, "1") == 0 && number != nullptr &&
      std::strstr(pattern, ".orx-") != nullptr) {
    ::raise(std::atoi(number));
  }
  return fd;
}
