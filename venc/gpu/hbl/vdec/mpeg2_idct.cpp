// The MPEG2_IDCT kernel type: seven programs (one per coefficient layout) generated, compiled
// and loaded at creation for the picture size, the device's wavefront and the configured
// flags; a run binds coefficients and residues and queues the mode's program.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/hbl/basic/hbl_basic.h"
#include "venc/gpu/hbl/core/hbl_program.h"
#include "venc/gpu/hbl/vdec/hbl_vdec.h"

namespace orx::hbl {
namespace {

// Bytes for one program's text; IdctCreate reuses a single buffer of this size for all modes.
constexpr int32_t kTextSize = 32768;
constexpr int32_t kResidueType = 8;
// Indexed by mode. IdctRun accepts only the listed type, since each program decodes one fixed
// layout.
constexpr int32_t kCoefTypes[kHblMpeg2IdctModes] = {8, 15, 17, 17, 17, 17, 17};

// One loaded program with the handles of its coefficient input (i0) and its output (g[]). A module
// of 0 means not loaded, which FailCreate relies on.
struct IdctProgram {
  uint32_t module;
  uint32_t entry;
  uint32_t input;
  uint32_t output;
  int32_t groups;
};

// Held in pPrivate from a successful creation until IdctDestroy. It comes from calloc and goes
// back through free, so members must not need constructors or destructors. `attribs` is borrowed
// from the device layer and is not freed here.
struct IdctKernel {
  uint32_t device;
  uint32_t context;
  const GcxDeviceAttribs* attribs;
  IdctProgram mode[kHblMpeg2IdctModes];
  Mpeg2IdctConfig config;
  int32_t pitch;  // residue rows apart, in units of eight samples
  int32_t threads;
};

uint32_t Hex(int32_t v) { return static_cast<uint32_t>(v); }

// The attribute lets the compiler check arguments against the format. It sits on a separate
// declaration because GCC rejects it in this position on a definition.
void Message(const HblKernType* type, const char* step, const char* what, ...) __attribute__((format(printf, 3, 4)));
void Message(const HblKernType* type, const char* step, const char* what, ...) {
  std::fprintf(stderr, "ERROR: [HBLVDEC_KERN_MPEG2_IDCT]%s: 'iType = 0x%08x' ", step, Hex(type->iType));
  va_list args;
  va_start(args, what);
  std::vfprintf(stderr, what, args);
  va_end(args);
  std::fprintf(stderr, "\n");
}

// Unloads whatever was loaded so far; calloc left the other modules at 0. pPrivate has not been
// set at this point, so no pointer to the freed kernel remains.
int32_t FailCreate(IdctKernel* k) {
  for (IdctProgram& p : k->mode)
    if (p.module != 0) gcx::gcxModuleUnload(k->context, p.module);
  std::free(k);
  return -1;
}

int32_t IdctCreate(HblKernType* type) {
  auto* config = static_cast<Mpeg2IdctConfig*>(type->pOwner->pConfig);
  if (config == nullptr) {
    Message(type, "Create", "pConfig is NULL");
    return -1;
  }
  auto* k = static_cast<IdctKernel*>(std::calloc(1, sizeof(IdctKernel)));
  if (k == nullptr) {
    Message(type, "Create", "calloc() failed");
    return -1;
  }
  int32_t device = type->pOwner->iDevice;
  int32_t handle = HblDevGetHandle(device), context = HblDevGetContext(device);
  k->attribs = HblDevGetAttribs(device);
  // Negative handles are caught here, before the casts below would turn them into large unsigned
  // values.
  if (handle < 0 || context < 0 || k->attribs == nullptr) {
    Message(type, "Create", "invalid/unopened GPU device selected");
    return FailCreate(k);
  }
  k->device = static_cast<uint32_t>(handle);
  k->context = static_cast<uint32_t>(context);
  k->config = *config;
  // The width is counted in elements of four samples, and halving the aligned pitch gives units of
  // eight, the size of one g[] unit. For 1920 pixels that is 480 elements, so 240 units if
  // alignment adds nothing.
  k->pitch = HblBufTypeAlignedPitch(device, kResidueType, (config->width + 3) / 4) / 2;
  // One group fills one wavefront. The generator refuses sizes below 16 or not a power of two.
  k->threads = static_cast<int32_t>(k->attribs->wavefrontSize);
  std::unique_ptr<char[]> text(new char[kTextSize]);
  // Every mode is built with the same flags, and one failure abandons the whole kernel, so a
  // kernel that exists can run any mode.
  for (int32_t mode = 0; mode < kHblMpeg2IdctModes; ++mode) {
    IdctProgram& p = k->mode[mode];
    if (vdec::ilgen_mpeg2_idct(text.get(), kTextSize, config->width, config->height, k->pitch, k->threads, &p.groups,
                               config->flags, mode) != 0) {
      Message(type, "Create", "MPEG-2 IDCT IL code generation failed for mode=%d", mode);
      return FailCreate(k);
    }
    ProgramFailure failure{};
    // The module handle goes straight into the kernel, so a later failure in this or another mode
    // still unloads it.
    if (!LoadProgram(text.get(), k->attribs->target, k->context, &p.module, &failure)) {
      Message(type, "Create", "%s(mpeg2_idct[%d]) => 0x%08x", ProgramStepName(failure.step), mode, Hex(failure.code));
      return FailCreate(k);
    }
    gcx::GcxResult r = gcx::gcxModuleGetEntry(&p.entry, k->context, p.module, "main");
    if (r != 0) {
      Message(type, "Create", "gcxModuleGetEntry(mpeg2_idct[%d]:main) => 0x%08x", mode, Hex(r));
      return FailCreate(k);
    }
    r = gcx::gcxModuleGetName(&p.input, k->context, p.module, "i0");
    if (r != 0) {
      Message(type, "Create", "gcxModuleGetName(mpeg2_idct[%d]:%s) => 0x%08x", mode, "i0", Hex(r));
      return FailCreate(k);
    }
    r = gcx::gcxModuleGetName(&p.output, k->context, p.module, "g[]");
    if (r != 0) {
      Message(type, "Create", "gcxModuleGetName(mpeg2_idct[%d]:g[]) => 0x%08x", mode, Hex(r));
      return FailCreate(k);
    }
  }
  // Reports the thread count through the caller's own config, and publishes the kernel only now
  // that all programs are loaded.
  config->threads = k->threads;
  type->pPrivate = k;
  return 0;
}

int32_t IdctRun(HblKernType* type, HblJob* job, void* params, int32_t parval) {
  // parval 0x0b03 means mode 3 with 11 groups. With nothing above the low byte, the count stored
  // at creation applies.
  const int32_t mode = parval & 0xff, override = parval >> 8;
  if (mode >= kHblMpeg2IdctModes) {
    Message(type, "Run", "invalid parameter parval=%d", parval);
    return -1;
  }
  auto* k = static_cast<IdctKernel*>(type->pPrivate);
  auto* p = static_cast<Mpeg2IdctParams*>(params);
  if (job == nullptr || job->pRecord == nullptr || k == nullptr || p == nullptr || p->coef == nullptr ||
      p->residue == nullptr) {
    Message(type, "Run", "invalid parameters");
    return -1;
  }
  // The residue type must be the one whose pitch was built into the programs, or rows would land
  // at wrong offsets.
  if (p->coef->pType == nullptr || p->residue->pType == nullptr || p->residue->iType != kResidueType) {
    Message(type, "Run", "unsupported buffer types used");
    return -1;
  }
  if (p->coef->iType != kCoefTypes[mode]) {
    Message(type, "Run", "unsupported DCT buffer type used for mode = %d", mode);
    return -1;
  }
  // Memory handles come back signed, with negative values meaning failure, so they are tested
  // before the casts to unsigned.
  int32_t coefMem = p->coef->pType->pfnGetMem(p->coef->pType, p->coefPlane);
  int32_t residueMem = p->residue->pType->pfnGetMem(p->residue->pType, p->residuePlane);
  if (coefMem < 0 || residueMem < 0) {
    Message(type, "Run", "pfnGetMem() returned invalid");
    return -1;
  }
  const IdctProgram& program = k->mode[mode];
  // Bindings use the names of this mode's own module, so they are set on each run before the grid
  // is queued.
  gcx::GcxResult r = gcx::gcxCtxSetMem(k->context, program.input, static_cast<uint32_t>(coefMem));
  if (r != 0) {
    Message(type, "Run", "gcxCtxSetMem(i0) => 0x%08x (failed)", Hex(r));
    return -1;
  }
  r = gcx::gcxCtxSetMem(k->context, program.output, static_cast<uint32_t>(residueMem));
  if (r != 0) {
    Message(type, "Run", "gcxCtxSetMem(g[]) => 0x%08x (failed)", Hex(r));
    return -1;
  }
  uint32_t groups = static_cast<uint32_t>(override > 0 ? override : program.groups);
  // The grid is one-dimensional: `threads` by 1 by 1 in a group and `groups` by 1 by 1 groups. The
  // programs work out block positions from the linear thread number alone.
  gcx::GcxProgramGrid grid{program.entry, static_cast<uint32_t>(k->threads), 1, 1, groups, 1, 1, 0};
  r = gcx::gcxCtxRunProgramGrid(&job->pRecord->event, job->pRecord->context, &grid);
  if (r != 0) {
    Message(type, "Run", "gcxCtxRunGrid(mpeg2_idct) => 0x%08x (failed)", Hex(r));
    return -1;
  }
  return 0;
}

int32_t IdctDestroy(HblKernType* type) {
  auto* k = static_cast<IdctKernel*>(type->pPrivate);
  if (k == nullptr) return -1;
  // No test for 0 is needed, because pPrivate is set only after all modules have loaded.
  for (IdctProgram& p : k->mode) gcx::gcxModuleUnload(k->context, p.module);
  std::free(k);
  // Clearing the pointer makes a second destroy return -1 instead of freeing twice.
  type->pPrivate = nullptr;
  return 0;
}

// Registering and unregistering both build their record here, so the two calls pass the same type
// and functions.
HblKernType IdctRecord() {
  HblKernType record{};
  record.iType = HBL_KERN_MPEG2_IDCT;
  record.pfnKernCreate = IdctCreate;
  record.pfnKernRun = IdctRun;
  record.pfnKernDestroy = IdctDestroy;
  record.pfnIsSupported = HblVdecIsSupported;
  return record;
}

}  // namespace

int32_t HblVdecIdctRegister() {
  HblKernType record = IdctRecord();
  return HblKernRegister(&record);
}

int32_t HblVdecIdctUnregister() {
  HblKernType record = IdctRecord();
  return HblKernUnregister(&record);
}

}  // namespace orx::hbl
