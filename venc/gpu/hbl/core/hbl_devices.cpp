// The device table and the library's start and end: HblInit finds up to four GPUs and reads
// their attributes, then the four modules register their types; a device is opened (with one
// GCX context) by its first HblDevOpen and closed by its last HblDevClose.
#include <cstdio>
#include <cstring>

#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/hbl/core/hbl.h"
#include "venc/gpu/hbl/core/hbl_modules.h"

namespace orx::hbl {
namespace {

HblDevTable g_devices;
// Set by a successful HblInit, cleared by HblShutdown: a second HblInit would clear the table
// under open devices and then fail on the already registered types, so it is refused.
bool g_started = false;

// Our names for the GPU families of target codes 0 to 7.
constexpr const char* kFamilyNames[8] = {"Alder", "Beech", "Larch", "Maple", "Rowan", "Hazel", "Holly", "Yew"};

uint32_t Hex(int32_t code) { return static_cast<uint32_t>(code); }

bool ValidIndex(int32_t device) { return device >= 0 && device < g_devices.count; }
bool IsOpen(int32_t device) { return ValidIndex(device) && g_devices.openCount[device] > 0; }

void FormatInfo(int32_t device) {
  const GcxDeviceAttribs& a = g_devices.attribs[device];
  const char* family = a.target < 8 ? kFamilyNames[a.target] : "unknown";
  std::snprintf(g_devices.info[device], kHblDeviceInfoSize,
                "{%d %-5s (%02d) clock[eng %d MHz; mem %d MHz;] memory[CPU %d MB; GPU %d MB;] core[SIMD %d; WF %d; "
                "DP %d; EX %d; LDS %d; GDS %d; GGPR %d; CS %d;] align[addr %d(byte); pitch %d(elem);]}",
                device, family, a.target, a.engineClockMHz, a.memoryClockMHz, a.cpuMemMB, a.gpuMemMB, a.simdCount,
                a.wavefrontSize, a.doublePrecision, a.memExport, a.ldsSize, a.gdsSize, a.globalGprs, a.computeShader,
                a.addrAlign, a.pitchAlign);
}

// Destroys the context and closes the device of an open entry; the entry is cleared either way
// only when both succeed.
int32_t CloseDevice(int32_t device) {
  gcx::GcxResult r = gcx::gcxCtxDestroy(g_devices.context[device]);
  if (r != 0) {
    std::fprintf(stderr, "ERROR: HblDevClose: gcxCtxDestroy(*,%d) => 0x%08x (failed)\n", device, Hex(r));
    return -1;
  }
  g_devices.context[device] = 0;
  r = gcx::gcxDeviceClose(g_devices.handle[device]);
  if (r != 0) {
    std::fprintf(stderr, "ERROR: HblDevClose: gcxDeviceClose(%d) => 0x%08x (failed)\n", device, Hex(r));
    return -1;
  }
  g_devices.openCount[device] = 0;
  g_devices.handle[device] = 0;
  return 0;
}

}  // namespace

int32_t HblInit() {
  if (g_started) {
    std::fprintf(stderr, "ERROR: HblInit: library already started (failed)\n");
    return -1;
  }
  g_devices = HblDevTable{};
  gcx::GcxResult r = gcx::gcxInit();
  if (r != 0) {
    std::fprintf(stderr, "ERROR: HblInit: gcxInit() => 0x%08x (failed)\n", Hex(r));
    return -1;
  }
  uint32_t count = 0;
  r = gcx::gcxDeviceGetCount(&count);
  if (r != 0) {
    std::fprintf(stderr, "ERROR: HblInit: gcxDeviceGetCount() => 0x%08x (failed)\n", Hex(r));
    return -1;
  }
  if (count > static_cast<uint32_t>(kHblMaxDevices)) {
    std::fprintf(stderr, "INFO: HblInit: reducing number of usable GPUs from %d to %d\n", static_cast<int32_t>(count),
                 kHblMaxDevices);
    count = kHblMaxDevices;
  }
  g_devices.count = static_cast<int32_t>(count);
  for (int32_t i = 0; i < g_devices.count; ++i) {
    g_devices.attribs[i].size = sizeof(GcxDeviceAttribs);
    r = gcx::gcxDeviceGetAttribs(&g_devices.attribs[i], static_cast<uint32_t>(i));
    if (r != 0) {
      std::fprintf(stderr, "ERROR: HblInit: gcxDeviceGetAttribs(*,%d) => 0x%08x (failed)\n", i, Hex(r));
      return -1;
    }
    FormatInfo(i);
  }
  struct Module {
    int32_t (*init)();
    const char* name;
  };
  const Module modules[] = {{HblBasicInit, "HblBasicInit"},
                            {HblMotionInit, "HblMotionInit"},
                            {HblVdecInit, "HblVdecInit"},
                            {HblVideoInit, "HblVideoInit"}};
  for (const Module& m : modules) {
    if (m.init() < 0) {
      std::fprintf(stderr, "ERROR: HblInit: %s() (failed)\n", m.name);
      return -1;
    }
  }
  g_started = true;
  return 0;
}

int32_t HblShutdown() {
  struct Module {
    int32_t (*shutdown)();
    const char* name;
  };
  const Module modules[] = {{HblVideoShutdown, "HblVideoShutdown"},
                            {HblVdecShutdown, "HblVdecShutdown"},
                            {HblMotionShutdown, "HblMotionShutdown"},
                            {HblBasicShutdown, "HblBasicShutdown"}};
  for (const Module& m : modules) {
    if (m.shutdown() < 0) {
      std::fprintf(stderr, "ERROR: HblShutdown: %s() (failed)\n", m.name);
      return -1;
    }
  }
  // Devices still open are closed here: clearing the table alone would leave their GCX
  // contexts and device handles open for good.
  for (int32_t d = 0; d < g_devices.count; ++d)
    if (g_devices.openCount[d] > 0) CloseDevice(d);
  g_devices = HblDevTable{};
  g_started = false;
  gcx::GcxResult r = gcx::gcxShutdown();
  if (r != 0) {
    std::fprintf(stderr, "ERROR: HblShutdown: gcxShutdown() => 0x%08x (failed)\n", Hex(r));
    return -1;
  }
  return 0;
}

int32_t HblDevGetCount() { return g_devices.count; }

int32_t HblDevOpen(int32_t device) {
  if (!ValidIndex(device)) {
    std::fprintf(stderr, "ERROR: HblDevOpen: specified device doesn't exit (failed)\n");
    return -1;
  }
  if (g_devices.openCount[device] == 0) {
    gcx::GcxResult r = gcx::gcxDeviceOpen(&g_devices.handle[device], static_cast<uint32_t>(device));
    if (r != 0) {
      std::fprintf(stderr, "ERROR: HblDevOpen: gcxDeviceOpen(*,%d) => 0x%08x (failed)\n", device, Hex(r));
      g_devices.handle[device] = 0;
      return -1;
    }
    r = gcx::gcxCtxCreate(&g_devices.context[device], g_devices.handle[device]);
    if (r != 0) {
      std::fprintf(stderr, "ERROR: HblDevOpen: gcxCtxCreate(*,%d) => 0x%08x (failed)\n", device, Hex(r));
      // The device opened for this context is closed again rather than left behind.
      gcx::gcxDeviceClose(g_devices.handle[device]);
      g_devices.handle[device] = 0;
      g_devices.context[device] = 0;
      return -1;
    }
  }
  ++g_devices.openCount[device];
  return 0;
}

int32_t HblDevClose(int32_t device) {
  if (!ValidIndex(device)) {
    std::fprintf(stderr, "ERROR: HblDevClose: specified device doesn't exit (failed)\n");
    return -1;
  }
  if (g_devices.openCount[device] == 1) return CloseDevice(device);
  if (g_devices.openCount[device] > 1) --g_devices.openCount[device];
  return 0;
}

int32_t HblDevGetInfo(int32_t device, char* text, int32_t size) {
  if (!ValidIndex(device)) {
    std::fprintf(stderr, "ERROR: HblDevGetInfo: specified device doesn't exit (failed)\n");
    return -1;
  }
  // Without room for the terminating 0 nothing is written: position size - 1 would lie before
  // the caller's buffer.
  if (text == nullptr || size < 1) return 0;
  std::strncpy(text, g_devices.info[device], static_cast<size_t>(size - 1));
  text[size - 1] = '\0';
  return 0;
}

GcxDeviceAttribs* HblDevGetAttribs(int32_t device) { return ValidIndex(device) ? &g_devices.attribs[device] : nullptr; }

int32_t HblDevGetTarget(int32_t device) {
  return IsOpen(device) ? static_cast<int32_t>(g_devices.attribs[device].target) : -1;
}
int32_t HblDevGetContext(int32_t device) {
  return IsOpen(device) ? static_cast<int32_t>(g_devices.context[device]) : -1;
}
int32_t HblDevGetHandle(int32_t device) { return IsOpen(device) ? static_cast<int32_t>(g_devices.handle[device]) : -1; }

int32_t HblDevGetPitchAlign(int32_t device) {
  if (!ValidIndex(device)) {
    std::fprintf(stderr, "ERROR: HblDevGetPitchAlign: specified device doesn't exit (failed)\n");
    return -1;
  }
  return static_cast<int32_t>(g_devices.attribs[device].pitchAlign);
}

int32_t HblDevGetByteAlign(int32_t device) {
  if (!ValidIndex(device)) {
    std::fprintf(stderr, "ERROR: HblDevGetByteAlign: specified device doesn't exit (failed)\n");
    return -1;
  }
  return static_cast<int32_t>(g_devices.attribs[device].addrAlign);
}

}  // namespace orx::hbl
