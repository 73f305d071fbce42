// The basic kernel types memcpy, memset and BCOPY: one create (generate, compile, link, load)
// and one destroy, three runs. memcpy and memset are pixel programs over the destination plane;
// BCOPY is a compute program of wavefront-sized groups writing linear global memory. Runs only
// queue their program into the job; copies carry the source's stamp to the destination.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/hbl/basic/hbl_basic.h"
#include "venc/gpu/hbl/basic/ilgen_basic.h"
#include "venc/gpu/hbl/core/hbl_program.h"

namespace orx::hbl {
namespace {

// Everything one kernel instance needs to run: the loaded module with its entry and binding names,
// and for BCOPY the shape the program was generated for. The program text lives inside the record,
// so it is freed with it.
struct BasicKernel {
  uint32_t device;
  uint32_t context;
  uint32_t target;
  uint32_t module;
  uint32_t entry;
  uint32_t input;   // "i0"
  uint32_t output;  // "o0" or "g[]"
  int32_t threads;  // BCOPY: the device's wavefront size
  int32_t blockWidth;
  int32_t exports;
  // Number of thread groups BCOPY dispatches, worked out by the generator from the plane's shape.
  int32_t groups;
  // Kept because the BCOPY program has these values built in; a run compares its buffers with the
  // type, width and height before binding them.
  int32_t config[4];  // BCOPY: type, width, height, pitch
  char text[kHblProgramTextSize];
};

uint32_t Hex(int32_t v) { return static_cast<uint32_t>(v); }

// Create and destroy are shared by the three types; the run function depends on the code. Only
// BCOPY gets a support test, as it alone needs compute shaders and memory export. The pointer
// stays null for the other two.
HblKernType KernRecord(int32_t iType) {
  HblKernType record{};
  record.iType = iType;
  record.pfnKernCreate = HblKernTypeCreate;
  record.pfnKernDestroy = HblKernTypeDestroy;
  if (iType == HBL_KERN_MEMCPY) record.pfnKernRun = HblKernTypeRunMemcpy;
  if (iType == HBL_KERN_MEMSET) record.pfnKernRun = HblKernTypeRunMemset;
  if (iType == HBL_KERN_BCOPY) {
    record.pfnKernRun = HblKernTypeRunBcopy;
    record.pfnIsSupported = HblBcopyIsSupported;
  }
  return record;
}

constexpr int32_t kKernelCodes[3] = {HBL_KERN_MEMCPY, HBL_KERN_MEMSET, HBL_KERN_BCOPY};

// For failures before a module is loaded, when the record is the only thing to give back.
int32_t FailCreate(BasicKernel* kernel) {
  std::free(kernel);
  return -1;
}

// Generates the type's program into the record's text; false after its message.
bool Generate(HblKernType* type, BasicKernel* k) {
  const void* config = type->pOwner->pConfig;
  int32_t result = -1;
  if (type->iType == HBL_KERN_MEMCPY) {
    // A null configuration is allowed for memcpy and memset and means the default-constructed
    // settings.
    HblMemcpyConfig c = config != nullptr ? *static_cast<const HblMemcpyConfig*>(config) : HblMemcpyConfig{};
    result = basic::ilgen_memcpy(k->text, kHblProgramTextSize, c.uintFlag, c.offsetX, c.offsetY);
  } else if (type->iType == HBL_KERN_MEMSET) {
    HblMemsetConfig c = config != nullptr ? *static_cast<const HblMemsetConfig*>(config) : HblMemsetConfig{};
    result = basic::ilgen_memset(k->text, kHblProgramTextSize, c.words);
  } else {
    const auto* c = static_cast<const HblBcopyConfig*>(config);
    // BCOPY has no default shape, so a missing configuration is an error here. Width and pitch
    // must be at least 16 elements and the height at least 1.
    if (c == nullptr || c->width < 16 || c->height < 1 || c->pitch < 16) {
      std::fprintf(stderr, "ERROR: HblKernTypeCreate: 'iType = 0x%08x' pConfig is not valid\n", Hex(type->iType));
      return false;
    }
    GcxDeviceAttribs attribs{};
    // The size is filled in before the call so that the query knows which structure layout it is
    // given.
    attribs.size = sizeof attribs;
    if (gcx::gcxDeviceGetAttribs(&attribs, static_cast<uint32_t>(type->pOwner->iDevice)) != 0) {
      std::fprintf(stderr, "ERROR: HblKernTypeCreate: 'iType = 0x%08x' gcxDeviceGetAttribs() (failed)\n", Hex(type->iType));
      return false;
    }
    // The same condition as HblBcopyIsSupported, repeated because creation can be reached without
    // that test.
    if (attribs.computeShader == 0 || attribs.memExport == 0) {
      std::fprintf(stderr, "ERROR: HblKernTypeCreate: 'iType = 0x%08x' not supported on this hardware (failed)\n",
                   Hex(type->iType));
      return false;
    }
    k->config[0] = c->bufType, k->config[1] = c->width, k->config[2] = c->height, k->config[3] = c->pitch;
    // The group size is the device's wavefront size, so the generated program fits this device and
    // the run must dispatch with the same number.
    k->threads = static_cast<int32_t>(attribs.wavefrontSize);
    // Besides the text, the generator returns the block width, export count and group count that
    // go with this shape.
    if (basic::ilgen_bcopy(k->text, kHblProgramTextSize, k->threads, c->bufType, c->width, c->height, c->pitch,
                           &k->blockWidth, &k->exports, &k->groups, c->mode) != 0) {
      std::fprintf(stderr, "ERROR: HblKernTypeCreate: 'iType = 0x%08x' IL code generation failed for BCOPY\n",
                   Hex(type->iType));
      return false;
    }
    // The BCOPY branch prints its own messages and returns directly, so the shared check below
    // reports only memcpy and memset.
    return true;
  }
  if (result != 0) {
    std::fprintf(stderr, "ERROR: HblKernTypeCreate: 'iType = 0x%08x' IL code generation failed\n", Hex(type->iType));
    return false;
  }
  return true;
}

// Binds a plane's memory to a program name; false after the message naming `label`.
bool Bind(const HblKernType* type, uint32_t context, uint32_t name, int32_t memory, const char* label) {
  // The name is a handle looked up in the module at creation; the label is only for the message.
  gcx::GcxResult r = gcx::gcxCtxSetMem(context, name, static_cast<uint32_t>(memory));
  if (r == 0) return true;
  std::fprintf(stderr, "ERROR: HblKernTypeRun: 'iType = 0x%08x' gcxCtxSetMem(%s) => 0x%08x (failed)\n", Hex(type->iType),
               label, Hex(r));
  return false;
}

// The memory handles of two planes; false after the message when either has none.
bool Memories(const HblKernType* type, HblBuf* src, int32_t srcPlane, HblBuf* dst, int32_t dstPlane, int32_t& srcMem,
              int32_t& dstMem) {
  // Both handles are fetched before the test, so one message covers either side. For the basic
  // buffers a plane out of range shows up here as -1.
  srcMem = src->pType->pfnGetMem(src->pType, srcPlane);
  dstMem = dst->pType->pfnGetMem(dst->pType, dstPlane);
  if (srcMem >= 0 && dstMem >= 0) return true;
  std::fprintf(stderr, "ERROR: HblKernTypeRun: 'iType = 0x%08x' pfnGetMem() returned invalid\n", Hex(type->iType));
  return false;
}

// The stamp of a plane, for the skip comparison.
int32_t StampOf(HblBuf* buf, int32_t plane) { return buf->pType->pfnGetStamp(buf->pType, plane); }

// Whether the buffer has the plane: a missing plane's stamp (-1) would equal another missing
// plane's and make a skipping copy answer success without copying anything.
bool HasPlane(const HblBuf* buf, int32_t plane) { return plane >= 0 && plane < buf->pType->iNumPlanes; }

}  // namespace

int32_t HblBcopyIsSupported(const GcxDeviceAttribs* attribs) {
  return attribs != nullptr && attribs->computeShader != 0 && attribs->memExport != 0 ? 1 : 0;
}

// All three codes are tried even after a failure; one or more refusals make the answer -1.
int32_t HblBasicKernRegister() {
  int32_t result = 0;
  for (int32_t iType : kKernelCodes) {
    HblKernType record = KernRecord(iType);
    if (HblKernRegister(&record) != 0) result = -1;
  }
  return result;
}

int32_t HblBasicKernUnregister() {
  int32_t result = 0;
  for (int32_t iType : kKernelCodes) {
    HblKernType record = KernRecord(iType);
    if (HblKernUnregister(&record) != 0) result = -1;
  }
  return result;
}

// Turns the owner's configuration into a loaded program: generate the text, compile and load it
// for the device's target, then look up the entry point and binding names. The instance is
// attached to the type only when every step has succeeded.
int32_t HblKernTypeCreate(HblKernType* type) {
  auto* k = static_cast<BasicKernel*>(std::calloc(1, sizeof(BasicKernel)));
  if (k == nullptr) {
    std::fprintf(stderr, "ERROR: HblKernTypeCreate: 'iType = 0x%08x' calloc() failed\n", Hex(type->iType));
    return -1;
  }
  DeviceHandles handles;
  if (!GetDeviceHandles(type->pOwner->iDevice, &handles)) {
    std::fprintf(stderr, "ERROR: HblKernTypeCreate: 'iType = 0x%08x' invlida/unopened GPU device selected\n",
                 Hex(type->iType));
    return FailCreate(k);
  }
  k->device = handles.device;
  k->context = handles.context;
  k->target = handles.target;
  if (!Generate(type, k)) return FailCreate(k);
  ProgramFailure failure{};
  // On failure the record tells which step went wrong and its code. No module is kept, so freeing
  // the record is enough.
  if (!LoadProgram(k->text, k->target, k->context, &k->module, &failure)) {
    std::fprintf(stderr, "ERROR: HblKernTypeCreate: 'iType = 0x%08x' %s() => 0x%08x\n", Hex(type->iType),
                 ProgramStepName(failure.step), Hex(failure.code));
    return FailCreate(k);
  }
  // From here a failure also unloads the module it leaves behind.
  auto failLoaded = [&] {
    // The unload must come before the free, since the context and module handles are read from the
    // record.
    gcx::gcxModuleUnload(k->context, k->module);
    return FailCreate(k);
  };
  gcx::GcxResult r = gcx::gcxModuleGetEntry(&k->entry, k->context, k->module, "main");
  if (r != 0) {
    std::fprintf(stderr, "ERROR: HblKernTypeCreate: 'iType = 0x%08x' gcxModuleGetEntry(main) => 0x%08x\n",
                 Hex(type->iType), Hex(r));
    return failLoaded();
  }
  // BCOPY writes to linear global memory, the pixel programs to a render output, so the name to
  // look up differs.
  const char* output = type->iType == HBL_KERN_BCOPY ? "g[]" : "o0";
  r = gcx::gcxModuleGetName(&k->output, k->context, k->module, output);
  if (r != 0) {
    std::fprintf(stderr, "ERROR: HblKernTypeCreate: 'iType = 0x%08x' gcxModuleGetName(%s) => 0x%08x\n", Hex(type->iType),
                 output, Hex(r));
    return failLoaded();
  }
  // memset reads no source, so its program has no input to look up and the field stays 0.
  if (type->iType != HBL_KERN_MEMSET) {
    r = gcx::gcxModuleGetName(&k->input, k->context, k->module, "i0");
    if (r != 0) {
      std::fprintf(stderr, "ERROR: HblKernTypeCreate: 'iType = 0x%08x' gcxModuleGetName(i0) => 0x%08x\n",
                   Hex(type->iType), Hex(r));
      return failLoaded();
    }
  }
  // Set last: after a failed creation the run functions still find no instance and answer -1.
  type->pPrivate = k;
  return 0;
}

// The unload's result is not checked; the record is freed and detached in either case. A second
// call finds no instance and answers -1.
int32_t HblKernTypeDestroy(HblKernType* type) {
  auto* k = static_cast<BasicKernel*>(type->pPrivate);
  if (k == nullptr) return -1;
  gcx::gcxModuleUnload(k->context, k->module);
  std::free(k);
  type->pPrivate = nullptr;
  return 0;
}

// Queues a copy of one plane to another through the job's context; the work has not finished when
// this returns. The last parameter is not used, as the skip option comes with the copy's
// parameters.
int32_t HblKernTypeRunMemcpy(HblKernType* type, HblJob* job, void* params, int32_t) {
  auto* k = static_cast<BasicKernel*>(type->pPrivate);
  auto* p = static_cast<HblMemcpyParams*>(params);
  if (job == nullptr || job->pRecord == nullptr || k == nullptr || p == nullptr) return -1;
  if (p->src == nullptr || p->src->pType == nullptr || p->dst == nullptr || p->dst->pType == nullptr) return -1;
  // Read once up front, so the value compared for the skip is also the one given to the
  // destination.
  int32_t stamp = StampOf(p->src, p->srcPlane);
  // Equal stamps mean the destination already holds this content. If the source has 0x00030005 and
  // an earlier copy gave the destination the same value, nothing is queued and the answer is 0;
  // after a NewStamp on the source they differ and the copy runs.
  if (p->skipUnchanged != 0 && HasPlane(p->src, p->srcPlane) && HasPlane(p->dst, p->dstPlane) &&
      StampOf(p->dst, p->dstPlane) == stamp)
    return 0;
  int32_t srcMem, dstMem;
  if (!Memories(type, p->src, p->srcPlane, p->dst, p->dstPlane, srcMem, dstMem)) return -1;
  if (!Bind(type, job->pRecord->context, k->input, srcMem, "i0") ||
      !Bind(type, job->pRecord->context, k->output, dstMem, "o0"))
    return -1;
  // The program runs once for each element of the destination plane, so the destination's size
  // decides how much is written.
  gcx::GcxDomain domain{0, 0, static_cast<uint32_t>(p->dst->pType->pfnGetWidth(p->dst->pType, p->dstPlane)),
                        static_cast<uint32_t>(p->dst->pType->pfnGetHeight(p->dst->pType, p->dstPlane))};
  // The event is stored in the job's record, which is how the queued work can be tracked later.
  gcx::GcxResult r = gcx::gcxCtxRunProgram(&job->pRecord->event, job->pRecord->context, k->entry, &domain);
  if (r != 0) {
    std::fprintf(stderr, "ERROR: HblKernTypeRun: 'iType = 0x%08x' _gcxCtxRunProgram(memcpy) => 0x%08x (failed)\n",
                 Hex(type->iType), Hex(r));
    return -1;
  }
  // Done only after the program was queued: a failed run leaves the old stamp, so a later skipping
  // copy does not take the plane as up to date.
  p->dst->pType->pfnSetStamp(p->dst->pType, p->dstPlane, stamp);
  return 0;
}

// Here params is the destination buffer itself and the last argument is the plane number, unlike
// the two copies, which take a parameter structure.
int32_t HblKernTypeRunMemset(HblKernType* type, HblJob* job, void* params, int32_t plane) {
  auto* k = static_cast<BasicKernel*>(type->pPrivate);
  auto* dst = static_cast<HblBuf*>(params);
  if (job == nullptr || job->pRecord == nullptr || k == nullptr || dst == nullptr || dst->pType == nullptr) return -1;
  // Also validates the plane: a basic buffer answers -1 for one it lacks, so the size queries
  // below are reached only with a real plane.
  int32_t dstMem = dst->pType->pfnGetMem(dst->pType, plane);
  if (dstMem < 0) {
    std::fprintf(stderr, "ERROR: HblKernTypeRun: 'iType = 0x%08x' pfnGetMem() returned invalid\n", Hex(type->iType));
    return -1;
  }
  if (!Bind(type, job->pRecord->context, k->output, dstMem, "o0")) return -1;
  gcx::GcxDomain domain{0, 0, static_cast<uint32_t>(dst->pType->pfnGetWidth(dst->pType, plane)),
                        static_cast<uint32_t>(dst->pType->pfnGetHeight(dst->pType, plane))};
  gcx::GcxResult r = gcx::gcxCtxRunProgram(&job->pRecord->event, job->pRecord->context, k->entry, &domain);
  if (r != 0) {
    std::fprintf(stderr, "ERROR: HblKernTypeRun: 'iType = 0x%08x' _gcxCtxRunProgram(memset) => 0x%08x (failed)\n",
                 Hex(type->iType), Hex(r));
    return -1;
  }
  // The fill is new content that matches no source, so the plane gets a fresh stamp and the next
  // skipping copy into it is not skipped.
  dst->pType->pfnNewStamp(dst->pType, plane);
  return 0;
}

// Queues the compute copy. The last argument carries flags here, and the skip option is one of
// them. Source and destination must have the type the instance was created for, and the source
// plane must have its size.
int32_t HblKernTypeRunBcopy(HblKernType* type, HblJob* job, void* params, int32_t flags) {
  auto* k = static_cast<BasicKernel*>(type->pPrivate);
  auto* p = static_cast<HblBcopyParams*>(params);
  if (job == nullptr || job->pRecord == nullptr || k == nullptr || p == nullptr) return -1;
  if (p->src == nullptr || p->src->pType == nullptr || p->dst == nullptr || p->dst->pType == nullptr) return -1;
  // No conversion takes place: the generated code is specific to one element type, so both buffers
  // must have exactly that one.
  if (p->src->iType != p->dst->iType || p->src->iType != k->config[0]) {
    std::fprintf(stderr, "ERROR: [BCOPY]Run: 'iType = 0x%08x' specified buffer type is different than configured\n",
                 Hex(type->iType));
    return -1;
  }
  // The group count was fixed at creation, so a source of another size would be copied only in
  // part or read past its edge.
  if (p->src->pType->pfnGetWidth(p->src->pType, p->srcPlane) != k->config[1] ||
      p->src->pType->pfnGetHeight(p->src->pType, p->srcPlane) != k->config[2]) {
    std::fprintf(stderr, "ERROR: [BCOPY]Run: 'iType = 0x%08x' specified buffer size is different than configured\n",
                 Hex(type->iType));
    return -1;
  }
  int32_t stamp = StampOf(p->src, p->srcPlane);
  if ((flags & kHblBcopySkipUnchanged) != 0 && StampOf(p->dst, p->dstPlane) == stamp) return 0;
  int32_t srcMem, dstMem;
  if (!Memories(type, p->src, p->srcPlane, p->dst, p->dstPlane, srcMem, dstMem)) return -1;
  if (!Bind(type, job->pRecord->context, k->input, srcMem, "i0") ||
      !Bind(type, job->pRecord->context, k->output, dstMem, "g[]"))
    return -1;
  // A dispatch in one dimension: groups of one wavefront each, so 64 threads and 10 groups start
  // 640 threads.
  gcx::GcxProgramGrid grid{k->entry, static_cast<uint32_t>(k->threads), 1, 1, static_cast<uint32_t>(k->groups), 1, 1, 0};
  gcx::GcxResult r = gcx::gcxCtxRunProgramGrid(&job->pRecord->event, job->pRecord->context, &grid);
  if (r != 0) {
    std::fprintf(stderr, "ERROR: HblKernTypeRun: 'iType = 0x%08x' gcxCtxRunGrid(bcopy) => 0x%08x (failed)\n",
                 Hex(type->iType), Hex(r));
    return -1;
  }
  // As in memcpy, the destination takes the source's stamp once the program is queued, which lets
  // the next unchanged copy be skipped.
  p->dst->pType->pfnSetStamp(p->dst->pType, p->dstPlane, stamp);
  return 0;
}

}  // namespace orx::hbl
