// A host that keeps exporting makes the engine load each component library by name, create,
// start, end and release its components, and unload it again, export after export. Each
// deliverable carries its own copy of the framework; what that copy or the component leaves
// behind at unload (a worker thread, a descriptor, a mapping, a reference that keeps the library
// loaded) piles up once per export, and the address sanitizer sees none of it. After a few
// cycles, which fill the C library's own caches (thread stacks, arenas, the loader's tables),
// every cycle must end with the library unloaded and the process holding the threads and
// descriptors it held before, and the mappings may not grow with the cycles.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <fstream>
#include <string>

#include "tests/support/component_library.h"
#include "tests/support/orx_test.h"
#include "tests/support/process_threads.h"
#include "tests/support/test_paths.h"
#include "tests/support/waiting.h"

namespace orx::test::deliverable_cycles {
namespace {

int EntriesIn(const char* folder) {
  int count = 0;
  if (DIR* dir = ::opendir(folder)) {
    while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
    ::closedir(dir);
  }
  return count;
}

int MappingCount() {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  for (std::string line; std::getline(maps, line);) ++count;
  return count;
}

struct ProcessHold {
  int threads;
  int descriptors;
  int mappings;
};

// Read once the threads joined by the cycle have left /proc (a joined thread can stay listed
// for a moment), so that the count taken is the cycle's own.
ProcessHold HoldAfterCycle(int threadsBefore) {
  PollUntil([&] { return ThreadCount() <= threadsBefore; });
  return {ThreadCount(), EntriesIn("/proc/self/fd"), MappingCount()};
}

bool StillLoaded(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

// One export's worth of a library: loaded, every component created, started, ended and
// released, then unloaded. Answers the library's path.
std::string RunCycle(const char* fileName) {
  ComponentLibrary library(fileName);
  if (!library.Loaded()) return library.Path();
  EXPECT_EQ(library.libInit(), QVA_SUCCESS);
  const uint32_t count = library.libGetCount();
  EXPECT_GT(count, 0u);
  for (uint32_t index = 0; index < count; ++index) {
    uint8_t record[kQVAInfoRecordSize] = {};
    EXPECT_EQ(library.getInfo(index, record), QVA_SUCCESS);
    ComponentInstance* instance = nullptr;
    EXPECT_EQ(library.create(record + offsetof(ComponentInfo, compId), &instance), QVA_SUCCESS);
    if (instance == nullptr) continue;
    // Without formats a start may refuse; it still sets up what an end must take down.
    instance->methods.QVAComp_Start(instance);
    EXPECT_EQ(instance->methods.QVAComp_End(instance), QVA_SUCCESS);
    EXPECT_EQ(library.release(instance), QVA_SUCCESS);
  }
  return library.Path();
}

constexpr const char* kDeliverables[] = {"libqvavenc.so", "libqvaaenc.so", "qvacmux.so", "qvavscaler.so"};
constexpr int kWarmUpCycles = 3;
constexpr int kMeasuredCycles = 10;

TEST(DeliverableCycles, EachCycleUnloadsTheLibraryAndLeavesNoThreadDescriptorOrMapping) {
  for (const char* fileName : kDeliverables) {
    SCOPED_TRACE(fileName);
    const int threadsBefore = BaselineThreadCount();
    std::string path;
    for (int cycle = 1; cycle <= kWarmUpCycles; ++cycle) {
      path = RunCycle(fileName);
      ASSERT_FALSE(StillLoaded(path)) << "unload " << cycle << " left the library loaded";
    }
    const ProcessHold warm = HoldAfterCycle(threadsBefore);
    EXPECT_EQ(warm.threads, threadsBefore);
    ProcessHold now = warm;
    for (int cycle = 1; cycle <= kMeasuredCycles; ++cycle) {
      SCOPED_TRACE("measured cycle " + std::to_string(cycle));
      RunCycle(fileName);
      EXPECT_FALSE(StillLoaded(path));
      now = HoldAfterCycle(threadsBefore);
      EXPECT_EQ(now.threads, warm.threads);
      EXPECT_EQ(now.descriptors, warm.descriptors);
    }
    // A mapping kept per cycle adds kMeasuredCycles of them. The C library may still make one
    // more arena or keep one more thread stack once (two mappings each), which is no growth.
    // The sanitizers' allocators map their regions as they grow.
    if (!kOrxSanitizedBuild) {
      EXPECT_LT(now.mappings - warm.mappings, kMeasuredCycles / 2)
          << "mappings after the warm-up: " << warm.mappings << ", after the measured cycles: " << now.mappings;
    }
  }
}

}  // namespace
}  // namespace orx::test::deliverable_cycles
