/*
 * Answers the plug-in's questions about the source, the clock, memory and the window through
 * tables of function pointers, and registers those tables, with the ones other modules supply, in
 * the suite registry. The calls share a few globals: the source description, the last reserved
 * byte count and a list of small blocks kept for reuse. The host sets the source before the
 * plug-in asks about it, since queries just read the current copy. Blocks circulate between
 * allocation and disposal through the kept list, which has its own mutex.
 */
#include "host/host_services.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/basic_suite.h"
#include "host/export_file_suite.h"
#include "host/host_frame.h"
#include "host/progress_suite.h"
#include "host/sequence_audio.h"
#include "host/sequence_render.h"
#include "host/param_store.h"
#include "platform/host_sdk/suites.h"

namespace orx::host {
namespace {

using namespace host_sdk;

// Copied in by SetCurrentSource and read by GetSourceInfo without a lock, so it must not be
// replaced while the plug-in may be querying it.
SourceDescription g_source;
int g_mainWindow = 0;  // its address stands for the window
std::atomic<uint32_t> g_reserved{0};

// The value is cleared before the key is looked at, so an unknown key answers an error and leaves
// a zeroed value. Width, height and aspect go into intValue, the two rates into floatValue.
int32_t GetSourceInfo(uint32_t /*exporterId*/, int32_t key, SourceInfoValue* value) {
  if (value == nullptr) return kSuiteErrorBadArgument;
  *value = SourceInfoValue{};
  switch (key) {
    case kSourceVideoWidth: value->intValue = g_source.width; return 0;
    case kSourceVideoHeight: value->intValue = g_source.height; return 0;
    case kSourceVideoFrameRate: value->floatValue = g_source.FrameRate(); return 0;
    case kSourcePixelAspectNum: value->intValue = g_source.parNum; return 0;
    case kSourcePixelAspectDen: value->intValue = g_source.parDen; return 0;
    case kSourceAudioSampleRate: value->floatValue = g_source.audioSampleRate; return 0;
    default: return kSuiteErrorBadArgument;
  }
}

int32_t GetTicksPerSecond(int64_t* ticks) {
  if (ticks == nullptr) return kSuiteErrorBadArgument;
  *ticks = kTicksPerSecond;
  return 0;
}

// Dividing first is exact because kTicksPerSecond is a multiple of 120000: for 29.97, 1200000000 /
// 30000 = 40000, times 1001 = 40040000 ticks. Any other rate code is an error and leaves *ticks
// untouched.
int32_t GetTicksPerVideoFrame(int32_t rateCode, int64_t* ticks) {
  if (ticks == nullptr) return kSuiteErrorBadArgument;
  switch (rateCode) {
    case kRate23976: *ticks = kTicksPerSecond / 24000 * 1001; return 0;
    case kRate2997: *ticks = kTicksPerSecond / 30000 * 1001; return 0;
    case kRate5994: *ticks = kTicksPerSecond / 60000 * 1001; return 0;
    default: return kSuiteErrorBadArgument;
  }
}

// Sets nothing aside: it records the figure, and a later call replaces the earlier one instead of
// adding to it.
int32_t ReserveMemory(uint32_t /*exporterId*/, uint32_t bytes) {
  g_reserved = bytes;
  return 0;
}
// Memory Manager blocks carry their size in a header. Small ones (the plug-in takes a block of
// 4 bytes with every frame it asks for) are kept when given back and handed out again cleared,
// so that a running export takes no memory for them. Under the sanitizers every block is new,
// so that a block used after its disposal is caught.
constexpr size_t kBlockHeader = 16;
constexpr uint32_t kSmallBlockBytes = 64;
#if defined(ORX_SANITIZED)
constexpr size_t kMaxKeptBlocks = 0;
#else
constexpr size_t kMaxKeptBlocks = 64;
#endif
std::mutex g_keptMutex;
std::vector<uint8_t*> g_keptBlocks;

// Requests up to 64 bytes are rounded up to 64, so one kept block fits any of them: a request for
// 4 takes 80 bytes with its header, one for 65 takes 81 and is never kept. The caller gets zeroed
// memory either way, or null when calloc fails.
void* NewPtr(uint32_t bytes) {
  const uint32_t size = bytes <= kSmallBlockBytes ? kSmallBlockBytes : bytes;
  uint8_t* base = nullptr;
  if (size == kSmallBlockBytes) {
    std::lock_guard<std::mutex> lock(g_keptMutex);
    if (!g_keptBlocks.empty()) {
      base = g_keptBlocks.back();
      g_keptBlocks.pop_back();
      // A reused block still holds its last user's bytes; a new one comes zeroed from calloc.
      std::memset(base + kBlockHeader, 0, size);
    }
  }
  if (base == nullptr) base = static_cast<uint8_t*>(std::calloc(1, kBlockHeader + size));
  if (base == nullptr) return nullptr;
  // The rounded size is stored, not the requested one, because DisposePtr recognises a reusable
  // block by finding exactly 64 here.
  std::memcpy(base, &size, sizeof size);
  return base + kBlockHeader;
}

// Takes only pointers that NewPtr returned, since it reads the size from the 16 bytes in front of
// them; null is ignored.
void DisposePtr(void* block) {
  if (block == nullptr) return;
  uint8_t* base = static_cast<uint8_t*>(block) - kBlockHeader;
  uint32_t size = 0;
  std::memcpy(&size, base, sizeof size);
  if (size == kSmallBlockBytes) {
    std::lock_guard<std::mutex> lock(g_keptMutex);
    // Reserving the full capacity once means the push_back below never reallocates. With a limit
    // of 0 both tests fail and the block is freed.
    if (g_keptBlocks.capacity() < kMaxKeptBlocks) g_keptBlocks.reserve(kMaxKeptBlocks);
    if (g_keptBlocks.size() < kMaxKeptBlocks) {
      g_keptBlocks.push_back(base);
      return;
    }
  }
  std::free(base);
}

void* GetMainWindow() { return &g_mainWindow; }

int32_t ReportEvent(int32_t /*type*/, const char16_t* /*title*/, const char16_t* /*text*/) {
  return 0;
}

// These tables have static storage, so the addresses given to the registry stay valid until the
// process ends.
const ExportInfoSuite kExportInfo{&GetSourceInfo};
const TimeSuite kTime{&GetTicksPerSecond, &GetTicksPerVideoFrame};
const MemoryManagerSuite kMemory{&ReserveMemory, &NewPtr, &DisposePtr};
const WindowSuite kWindow{&GetMainWindow};
const ErrorSuite kError{&ReportEvent};

}  // namespace

void RegisterHostSuites() {
  SuiteRegistry& r = SuiteRegistry::Instance();
  r.Register(kExportParamSuite.name, kExportParamSuite.version, ExportParamSuiteTable());
  r.Register(kExportInfoSuite.name, kExportInfoSuite.version, &kExportInfo);
  r.Register(kTimeSuite.name, kTimeSuite.version, &kTime);
  r.Register(kMemoryManagerSuite.name, kMemoryManagerSuite.version, &kMemory);
  r.Register(kWindowSuite.name, kWindowSuite.version, &kWindow);
  r.Register(kErrorSuite.name, kErrorSuite.version, &kError);
  r.Register(kExportFileSuite.name, kExportFileSuite.version, ExportFileSuiteTable());
  r.Register(kExportProgressSuite.name, kExportProgressSuite.version, ExportProgressSuiteTable());
  r.Register(kSequenceRenderSuite.name, kSequenceRenderSuite.version, SequenceRenderSuiteTable());
  r.Register(kSequenceAudioSuite.name, kSequenceAudioSuite.version, SequenceAudioSuiteTable());
  r.Register(kPPixSuite.name, kPPixSuite.version, PPixSuiteTable());
}

uint32_t ReservedMemory() { return g_reserved.load(); }
void ResetReservedMemory() { g_reserved = 0; }

void SetCurrentSource(const SourceDescription& source) { g_source = source; }
void* HostMainWindow() { return &g_mainWindow; }

}  // namespace orx::host
