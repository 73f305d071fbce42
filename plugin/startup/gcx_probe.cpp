/*
 * Loads the GCX runtime at run time, checks its version, and counts and opens its devices. All of
 * it works on one shared state that moves from unbound to bound to initialised, and GcxRuntimeStop
 * takes it back. GcxProbeDevices is the full round trip: start, open, test device 0, recount,
 * stop. The folder has to be set before the start, since a bound runtime is not loaded again.
 */
#include "plugin/startup/gcx_probe.h"

#include <cstring>
#include <string>

#include "platform/gcx/gcx_api.h"
#include "platform/gcx/gcx_library_name.h"
#include "platform/library_loader.h"

namespace orx::plugin {
namespace {

// The libraries' names as the system quotes them, mapped to the platform's file names.
const std::string kRuntimeLibrary = gcx::GcxLibraryFileName("orxgcxrt.dll");
const std::string kCompilerLibrary = gcx::GcxLibraryFileName("orxgcxcl.dll");
constexpr size_t kFolderBytes = 512;
constexpr int kMaxDevices = 4;

// initialised is only set while bound is set. The folder and version are not cleared by a stop, so
// a later start finds the same libraries and the version can still be asked for.
struct GcxState {
  GcxBinding binding{};
  bool bound = false;
  bool initialised = false;
  GcxVersion version{};
  GcxDeviceEntry devices[kMaxDevices]{};
  int openedCount = 0;
  char folder[kFolderBytes] = {};
};
GcxState g_gcx;

// The binding holds untyped addresses, so the function type named at the call must match the
// symbol.
template <typename Fn>
Fn Entry(void* address) {
  return reinterpret_cast<Fn>(address);
}

// Cutting at 510 characters leaves room for the separator and a terminator within 512 bytes. Empty
// text stays empty and does not turn into "/", the root folder.
std::string FolderWithSeparator(const char* folder) {
  std::string text = folder ? std::string(folder).substr(0, kFolderBytes - 2) : std::string();
  if (!text.empty() && text.back() != '/') text += '/';
  return text;
}

// Counts the devices, starting the runtime when it is not bound.
int CountDevices() {
  // This path can return the negative codes of GcxRuntimeStart; a runtime bound but not
  // initialised counts as 0 devices.
  if (!g_gcx.bound) return GcxRuntimeStart(nullptr, nullptr, nullptr);
  uint32_t count = 0;
  if (!g_gcx.initialised || !g_gcx.binding.gcxDeviceGetCount ||
      Entry<gcx::PfnGcxDeviceGetCount>(g_gcx.binding.gcxDeviceGetCount)(&count) != 0) {
    return 0;
  }
  return static_cast<int>(count);
}

}  // namespace

void SetGcxRuntimeFolder(const char* folder) {
  std::memset(g_gcx.folder, 0, sizeof(g_gcx.folder));
  // At most 511 bytes are copied into the zeroed buffer, so the text stays terminated.
  if (folder) std::strncpy(g_gcx.folder, folder, kFolderBytes - 1);
}

const char* GcxRuntimeFolder() { return g_gcx.folder; }

GcxVersion GcxKnownVersion() { return g_gcx.version; }

int GcxOpenedDeviceCount() { return g_gcx.openedCount; }

// The folder is put before the file name as it stands and must already end in a separator; null
// leaves the bare names to the loader.
int GcxLoadLibraries(const char* folder, GcxBinding* binding) {
  std::string base = folder ? folder : "";
  binding->runtimeLibrary = platform::LoadLibrary((base + kRuntimeLibrary).c_str());
  if (!binding->runtimeLibrary) return 1;
  binding->compilerLibrary = platform::LoadLibrary((base + kCompilerLibrary).c_str());
  if (!binding->compilerLibrary) {
    // Leave nothing loaded behind a failed load.
    platform::FreeLibrary(binding->runtimeLibrary);
    binding->runtimeLibrary = nullptr;
    return 1;
  }
  return 0;
}

// The binding is overwritten without freeing what it held, so it must come in with no library
// loaded.
int GcxBindRuntime(GcxBinding* binding, const char* folder) {
  *binding = GcxBinding{};
  std::string path = folder ? FolderWithSeparator(folder) : std::string();
  if (GcxLoadLibraries(folder ? path.c_str() : nullptr, binding) != 0) return 1;
  void* lib = binding->runtimeLibrary;
  binding->gcxInit = platform::GetLibrarySymbol(lib, "gcxInit");
  binding->gcxGetVersion = platform::GetLibrarySymbol(lib, "gcxGetVersion");
  binding->gcxShutdown = platform::GetLibrarySymbol(lib, "gcxShutdown");
  binding->gcxDeviceGetCount = platform::GetLibrarySymbol(lib, "gcxDeviceGetCount");
  binding->gcxDeviceGetInfo = platform::GetLibrarySymbol(lib, "gcxDeviceGetInfo");
  binding->gcxDeviceGetAttribs = platform::GetLibrarySymbol(lib, "gcxDeviceGetAttribs");
  binding->gcxDeviceGetStatus = platform::GetLibrarySymbol(lib, "gcxDeviceGetStatus");
  binding->gcxDeviceOpen = platform::GetLibrarySymbol(lib, "gcxDeviceOpen");
  binding->gcxDeviceClose = platform::GetLibrarySymbol(lib, "gcxDeviceClose");
  // gcxDeviceGetAttribs and gcxDeviceGetStatus are left out: a runtime without them still binds,
  // so their callers must check for null.
  bool required = binding->gcxInit && binding->gcxGetVersion && binding->gcxShutdown &&
                  binding->gcxDeviceGetCount && binding->gcxDeviceGetInfo &&
                  binding->gcxDeviceOpen && binding->gcxDeviceClose;
  if (!required) {
    GcxUnbindRuntime(binding);  // a failed binding keeps no library loaded
    return 1;
  }
  return 0;
}

// Clearing the binding drops the entry points along with the libraries they point into, and makes
// a repeated call do nothing.
int GcxUnbindRuntime(GcxBinding* binding) {
  if (binding->runtimeLibrary) platform::FreeLibrary(binding->runtimeLibrary);
  if (binding->compilerLibrary) platform::FreeLibrary(binding->compilerLibrary);
  *binding = GcxBinding{};
  return 0;
}

// Each stage is skipped once done, so calling again on a running runtime just reports the version
// and counts the devices anew. A failed count gives 0, not an error code.
int GcxRuntimeStart(uint32_t* major, uint32_t* minor, uint32_t* patch) {
  if (!g_gcx.bound) {
    if (GcxBindRuntime(&g_gcx.binding, g_gcx.folder[0] ? g_gcx.folder : nullptr) != 0) return -1;
    g_gcx.bound = true;
    if (!g_gcx.binding.gcxGetVersion) return -2;
    int32_t v[3] = {0, 0, 0};
    Entry<gcx::PfnGcxGetVersion>(g_gcx.binding.gcxGetVersion)(&v[0], &v[1], &v[2]);
    // 0.9 and 1.0 are refused; 1.1 is the lowest version that passes.
    if (v[0] < 1 || (v[0] == 1 && v[1] == 0)) {
      // A runtime too old is not kept bound: a later start skipped this check and used it.
      GcxUnbindRuntime(&g_gcx.binding);
      g_gcx.bound = false;
      return -3;
    }
    g_gcx.version = GcxVersion{true, static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]),
                               static_cast<uint32_t>(v[2])};
  }
  if (major) *major = g_gcx.version.major;
  if (minor) *minor = g_gcx.version.minor;
  if (patch) *patch = g_gcx.version.patch;
  if (!g_gcx.initialised) {
    // After a failure here the libraries stay bound, and the next start goes straight to this call
    // again.
    if (Entry<gcx::PfnGcxInit>(g_gcx.binding.gcxInit)() != 0) return -1;
    g_gcx.initialised = true;
  }
  uint32_t count = 0;
  if (Entry<gcx::PfnGcxDeviceGetCount>(g_gcx.binding.gcxDeviceGetCount)(&count) != 0) return 0;
  return static_cast<int>(count);
}

int GcxGetDeviceCount() { return CountDevices(); }

// Opens at most four devices, so six counted give four opened. A negative count skips the loop and
// ends in -1, the same answer as when no device opens.
int GcxOpenDevices() {
  int count = CountDevices();
  int opened = 0;
  for (int i = 0; i < count && i < kMaxDevices; ++i) {
    GcxDeviceEntry& entry = g_gcx.devices[i];
    Entry<gcx::PfnGcxDeviceGetInfo>(g_gcx.binding.gcxDeviceGetInfo)(&entry.info, static_cast<uint32_t>(i));
    entry.device = 0;
    if (Entry<gcx::PfnGcxDeviceOpen>(g_gcx.binding.gcxDeviceOpen)(&entry.device,
                                                            static_cast<uint32_t>(i)) == 0) {
      entry.index = i;
      entry.open = 1;
      ++opened;
    }
  }
  g_gcx.openedCount = opened;
  return opened > 0 ? opened : -1;
}

int GcxProbeDeviceCount() {
  int count = CountDevices();
  // Devices that are counted but cannot be opened are reported as none; negative codes pass
  // through.
  if (count >= 1 && GcxOpenDevices() <= 0) return 0;
  return count;
}

// The runtime is stopped on each way out, so only the count, the folder and the known version
// remain afterwards.
int GcxProbeDevices(const char* folder) {
  if (folder) SetGcxRuntimeFolder(folder);
  int n = GcxProbeDeviceCount();
  if (n < 0) {
    GcxRuntimeStop();
    return n;
  }
  for (int i = 0; i < n; ++i) {
    gcx::GcxDeviceInfo info{};
    if (Entry<gcx::PfnGcxDeviceGetInfo>(g_gcx.binding.gcxDeviceGetInfo)(&info, static_cast<uint32_t>(i)) ==
            0 &&
        g_gcx.binding.gcxDeviceGetAttribs) {
      // The probe asks with a size word of 28; the record has room for the runtime's whole
      // answer all the same.
      gcx::GcxDeviceAttribs attribs{};
      attribs.size = 28;
      Entry<gcx::PfnGcxDeviceGetAttribs>(g_gcx.binding.gcxDeviceGetAttribs)(&attribs,
                                                                      static_cast<uint32_t>(i));
    }
  }
  if (g_gcx.bound && g_gcx.initialised) {
    uint32_t device = 0;
    // GcxOpenDevices may already hold device 0, which is why the answer 4 is accepted below.
    int32_t answer = Entry<gcx::PfnGcxDeviceOpen>(g_gcx.binding.gcxDeviceOpen)(&device, 0);
    // 4 is an answer of a device that is already open, which serves as well.
    if (answer != 0 && answer != 4) {
      GcxRuntimeStop();
      return 0;
    }
    // Closes only the handle opened just above; those in the device table are closed by
    // GcxRuntimeStop.
    if (answer == 0 && device != 0) Entry<gcx::PfnGcxDeviceClose>(g_gcx.binding.gcxDeviceClose)(device);
    uint32_t again = 0;
    if (Entry<gcx::PfnGcxDeviceGetCount>(g_gcx.binding.gcxDeviceGetCount)(&again) == 0) {
      // The fresh count replaces the first one; if it fails, the earlier number stands.
      n = static_cast<int>(again);
    }
  }
  GcxRuntimeStop();
  return n;
}

// The order matters: devices are closed and the runtime shut down while the entry points exist,
// and only then are the libraries freed. On a runtime that was never started it merely marks the
// table free.
int GcxRuntimeStop() {
  for (GcxDeviceEntry& entry : g_gcx.devices) {
    if (entry.open && g_gcx.binding.gcxDeviceClose) {
      Entry<gcx::PfnGcxDeviceClose>(g_gcx.binding.gcxDeviceClose)(entry.device);
    }
    entry.open = 0;
    entry.index = -1;
  }
  g_gcx.openedCount = 0;
  if (g_gcx.initialised) {
    Entry<gcx::PfnGcxShutdown>(g_gcx.binding.gcxShutdown)();
    g_gcx.initialised = false;
  }
  if (g_gcx.bound) {
    GcxUnbindRuntime(&g_gcx.binding);
    g_gcx.bound = false;
  }
  return 0;
}

}  // namespace orx::plugin
