/*
 * Gives the plug-in a table of four functions, for acquiring and releasing suites and for
 * allocating and freeing blocks, and counts their use. The table is reached through the standard
 * parameters, and its functions take no context, so they find their counts through the single
 * registry. A suite has to be registered before it can be acquired.
 */
#include "host/basic_suite.h"

#include <cstdlib>

namespace orx::host {

struct BasicSuiteCallbacks {
  static int32_t Acquire(const char* name, int32_t version, const void** suite) {
    SuiteRegistry& r = SuiteRegistry::Instance();
    if (suite == nullptr || name == nullptr) return host_sdk::kSuiteErrorBadArgument;
    SuiteRegistry::Registered* found = r.Find(name, version);
    // A suite registered as none is one the host does not offer.
    if (found == nullptr || found->suite == nullptr) {
      *suite = nullptr;
      return host_sdk::kSuiteErrorUnknownSuite;
    }
    *suite = found->suite;
    // Counted only once a suite is handed out, so a refused acquire needs no release to balance
    // it.
    ++r.acquires_;
    found->acquired = true;
    ++found->outstanding;
    return 0;
  }
  static int32_t Release(const char* name, int32_t version) {
    SuiteRegistry& r = SuiteRegistry::Instance();
    if (name == nullptr) return host_sdk::kSuiteErrorBadArgument;
    SuiteRegistry::Registered* found = r.Find(name, version);
    if (found == nullptr) return host_sdk::kSuiteErrorUnknownSuite;
    ++r.releases_;
    // Marked here too, so that a release with no acquire before it shows in Outstanding() as -1.
    found->acquired = true;
    --found->outstanding;
    return 0;
  }
  // A size of zero becomes one byte, because calloc may answer null for zero, which would read as
  // out of memory.
  static int32_t Allocate(size_t size, void** block) {
    if (block == nullptr) return host_sdk::kSuiteErrorBadArgument;
    *block = std::calloc(1, size == 0 ? 1 : size);
    if (*block == nullptr) return host_sdk::kResultOutOfMemory;
    ++SuiteRegistry::Instance().liveBlocks_;
    return 0;
  }
  static int32_t Free(void* block) {
    if (block == nullptr) return 0;
    std::free(block);
    --SuiteRegistry::Instance().liveBlocks_;
    return 0;
  }
};

namespace {

const host_sdk::BasicSuite kBasicSuite{&BasicSuiteCallbacks::Acquire, &BasicSuiteCallbacks::Release,
                                       &BasicSuiteCallbacks::Allocate, &BasicSuiteCallbacks::Free};

const host_sdk::BasicSuite* GetBasicSuite() { return &kBasicSuite; }

// Blocks from this pair are not counted in liveBlocks_.
void* HostNewPtr(size_t size) { return std::calloc(1, size == 0 ? 1 : size); }
void HostDisposePtr(void* block) { std::free(block); }
const host_sdk::HostMemoryFunctions kMemoryFunctions{&HostNewPtr, &HostDisposePtr};
const host_sdk::HostUtilityFunctions kUtilities{nullptr, &kMemoryFunctions};

host_sdk::StandardParameters g_standard{1, &GetBasicSuite, &kUtilities};

}  // namespace

SuiteRegistry& SuiteRegistry::Instance() {
  static SuiteRegistry registry;
  return registry;
}

void SuiteRegistry::Register(const char* name, int32_t version, const void* suite) {
  // Registering the same key again replaces only the pointer; the counts gathered so far stay.
  suites_[{name, version}].suite = suite;
}

SuiteRegistry::Registered* SuiteRegistry::Find(const char* name, int32_t version) {
  // A walk over the entries compares the name in place, where the map's own lookup would need a
  // Key and so a new string.
  for (auto& [key, registered] : suites_) {
    if (key.second == version && key.first == name) return &registered;
  }
  return nullptr;
}

const host_sdk::BasicSuite* SuiteRegistry::basicSuite() const { return &kBasicSuite; }

std::map<SuiteRegistry::Key, int> SuiteRegistry::Outstanding() const {
  std::map<Key, int> outstanding;
  for (const auto& [key, registered] : suites_) {
    if (registered.acquired) outstanding[key] = registered.outstanding;
  }
  return outstanding;
}

host_sdk::StandardParameters* StandardParametersForPlugin() { return &g_standard; }

}  // namespace orx::host
