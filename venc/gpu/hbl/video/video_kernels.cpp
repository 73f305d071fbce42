// SCALE and DEINTERLACE: placeholder kernel types. Creation compiles the program text "TBD",
// which is no IL program, so a compiler that checks its input refuses it; a kernel created on a
// compiler that accepts any text runs as a no-op that queues nothing.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/hbl/core/hbl_program.h"
#include "venc/gpu/hbl/video/hbl_video.h"

namespace orx::hbl {
namespace {

// Two kernel types share one set of create, run and destroy functions and differ only in the iType
// of their records, which also selects the name in error messages. Creation loads a program,
// resolves its entry, input and output, and stores the resulting VideoKernel in pPrivate. Run
// requires that pointer and destroy releases it. The struct comes from calloc and goes back
// through free, so it must stay plain data.
struct VideoKernel {
  uint32_t device;
  uint32_t context;
  uint32_t target;
  uint32_t module;
  uint32_t entry;
  uint32_t input;
  uint32_t output;
};

uint32_t Hex(int32_t v) { return static_cast<uint32_t>(v); }

// Any type other than SCALE gets the DEINTERLACE name, so a third kernel type would need its own
// case here.
const char* Tag(int32_t iType) { return iType == HBL_KERN_SCALE ? "HBLVIDEO_KERN_SCALE" : "HBLVIDEO_KERN_DEINTERLACE"; }

// The separate declaration carries the format attribute, which GCC does not accept on a
// definition.
void Error(const HblKernType* type, const char* step, const char* what, ...) __attribute__((format(printf, 3, 4)));
void Error(const HblKernType* type, const char* step, const char* what, ...) {
  std::fprintf(stderr, "ERROR: [%s]%s: 'iType = 0x%08x' ", Tag(type->iType), step, Hex(type->iType));
  va_list args;
  va_start(args, what);
  std::vfprintf(stderr, what, args);
  va_end(args);
  std::fprintf(stderr, "\n");
}

// The module is 0 until loading succeeds, so this also serves failures that come before the
// context is known.
int32_t FailCreate(VideoKernel* k) {
  if (k->module != 0) gcx::gcxModuleUnload(k->context, k->module);
  std::free(k);
  return -1;
}

int32_t VideoCreate(HblKernType* type) {
  // The configuration only has to exist; none of its contents are read.
  if (type->pOwner->pConfig == nullptr) {
    Error(type, "Create", "pConfig is NULL");
    return -1;
  }
  auto* k = static_cast<VideoKernel*>(std::calloc(1, sizeof(VideoKernel)));
  if (k == nullptr) {
    Error(type, "Create", "calloc() failed");
    return -1;
  }
  DeviceHandles handles;
  if (!GetDeviceHandles(type->pOwner->iDevice, &handles)) {
    Error(type, "Create", "invalid/unopened GPU device selected");
    return FailCreate(k);
  }
  k->device = handles.device;
  k->context = handles.context;
  k->target = handles.target;
  ProgramFailure failure{};
  if (!LoadProgram("TBD", k->target, k->context, &k->module, &failure)) {
    Error(type, "Create", "%s() => 0x%08x", ProgramStepName(failure.step), Hex(failure.code));
    return FailCreate(k);
  }
  // From here on a module is loaded, and each failure must go through FailCreate to unload it.
  gcx::GcxResult r = gcx::gcxModuleGetEntry(&k->entry, k->context, k->module, "main");
  if (r != 0) {
    Error(type, "Create", "gcxModuleGetEntry(main) => 0x%08x", Hex(r));
    return FailCreate(k);
  }
  r = gcx::gcxModuleGetName(&k->input, k->context, k->module, "i0");
  if (r != 0) {
    Error(type, "Create", "gcxModuleGetName(%s) => 0x%08x", "i0", Hex(r));
    return FailCreate(k);
  }
  r = gcx::gcxModuleGetName(&k->output, k->context, k->module, "o0");
  if (r != 0) {
    Error(type, "Create", "gcxModuleGetName(%s) => 0x%08x", "o0", Hex(r));
    return FailCreate(k);
  }
  // Set last, so VideoRun and VideoDestroy see only kernels whose handles were all resolved.
  type->pPrivate = k;
  return 0;
}

// The parameters and the mode are ignored, and a valid call returns 0 without touching the job's
// record.
int32_t VideoRun(HblKernType* type, HblJob* job, void*, int32_t) {
  if (job == nullptr || job->pRecord == nullptr || type->pPrivate == nullptr) {
    Error(type, "Run", "invalid kernel/job object");
    return -1;
  }
  return 0;
}

// Returns -1 if there is no kernel, which is also the result of a second call, since the first
// clears pPrivate.
int32_t VideoDestroy(HblKernType* type) {
  auto* k = static_cast<VideoKernel*>(type->pPrivate);
  if (k == nullptr) return -1;
  gcx::gcxModuleUnload(k->context, k->module);
  std::free(k);
  type->pPrivate = nullptr;
  return 0;
}

// Fields not assigned here, pfnIsSupported among them, stay null through the value initialization.
HblKernType VideoRecord(int32_t iType) {
  HblKernType record{};
  record.iType = iType;
  record.pfnKernCreate = VideoCreate;
  record.pfnKernRun = VideoRun;
  record.pfnKernDestroy = VideoDestroy;
  return record;
}

}  // namespace

// The four functions below pass the registry's result on unchanged; the module's start and end
// stop at the first nonzero one.
int32_t HblScaleRegister() {
  HblKernType record = VideoRecord(HBL_KERN_SCALE);
  return HblKernRegister(&record);
}
int32_t HblScaleUnregister() {
  HblKernType record = VideoRecord(HBL_KERN_SCALE);
  return HblKernUnregister(&record);
}
int32_t HblDeinterlaceRegister() {
  HblKernType record = VideoRecord(HBL_KERN_DEINTERLACE);
  return HblKernRegister(&record);
}
int32_t HblDeinterlaceUnregister() {
  HblKernType record = VideoRecord(HBL_KERN_DEINTERLACE);
  return HblKernUnregister(&record);
}

}  // namespace orx::hbl
