// The MPEG2_MC kernel type: six programs (luma and chroma for one reference, two references
// and none) generated, compiled and loaded at creation for the picture's width and the device's
// wavefront; a run binds residue, vectors and references and queues the mode's program.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/hbl/core/hbl_program.h"
#include "venc/gpu/hbl/vdec/hbl_vdec.h"

namespace orx::hbl {
namespace {

// A kernel moves through create, run and destroy, reached through the function pointers of the
// HblKernType record that registration hands over. Creation builds a McKernel with one loaded
// program per mode and stores it in pPrivate; runs only read it, and destroy unloads the programs
// and frees it. The mode number links the steps: even modes are luma and odd ones chroma, while
// the pairs 0-1, 2-3 and 4-5 use one, two and no references. Creation and run must agree on that
// numbering and on the input order.
constexpr int32_t kSegments = 4;  // 16-pixel segments across a thread group
constexpr int32_t kTextSize = 32768;
// Buffer type numbers that McRun compares with iType. Residue and two-vector buffers share the
// number 8, so the check cannot tell those two apart.
constexpr int32_t kLumaType = 3, kResidueType = 8, kOneVectorType = 7, kTwoVectorType = 8;

// Handles of one mode's program. Only the first `inputs` entries of `input` are resolved; the rest
// stay 0 and are not bound.
struct McProgram {
  uint32_t module;
  uint32_t entry;
  int32_t inputs;
  uint32_t input[4];
  uint32_t output;
};

// Allocated with calloc and released with free, so its members must stay plain data without
// constructors or destructors.
struct McKernel {
  uint32_t device;
  uint32_t context;
  uint32_t target;
  McProgram mode[kHblMpeg2McModes];
  int32_t width;
  int32_t height;
  int32_t width16;
  int32_t pitch;
  int32_t threads;
  int32_t lumaGroups;
  int32_t chromaGroups;
};

// The %08x conversion expects an unsigned argument; a result of -1 prints as 0xffffffff.
uint32_t Hex(int32_t v) { return static_cast<uint32_t>(v); }

// Declared apart from its definition because GCC does not accept the format attribute on a
// function definition. The attribute makes the compiler check the arguments from the fourth on
// against `what`.
void Message(const HblKernType* type, const char* step, const char* what, ...) __attribute__((format(printf, 3, 4)));
void Message(const HblKernType* type, const char* step, const char* what, ...) {
  std::fprintf(stderr, "ERROR: [HBLVDEC_KERN_MPEG2_MC]%s: 'iType = 0x%08x' ", step, Hex(type->iType));
  va_list args;
  va_start(args, what);
  std::vfprintf(stderr, what, args);
  va_end(args);
  std::fprintf(stderr, "\n");
}

// Works at any stage of creation: calloc left unloaded modules at 0, so only loaded ones are
// unloaded, and the context is not used before it has been set.
int32_t FailCreate(McKernel* k) {
  for (McProgram& p : k->mode)
    if (p.module != 0) gcx::gcxModuleUnload(k->context, p.module);
  std::free(k);
  return -1;
}

int32_t McCreate(HblKernType* type) {
  const auto* config = static_cast<const Mpeg2McConfig*>(type->pOwner->pConfig);
  if (config == nullptr) {
    Message(type, "Create", "pConfig is NULL");
    return -1;
  }
  auto* k = static_cast<McKernel*>(std::calloc(1, sizeof(McKernel)));
  if (k == nullptr) {
    Message(type, "Create", "calloc() failed");
    return -1;
  }
  const int32_t device = type->pOwner->iDevice;
  DeviceHandles handles;
  if (!GetDeviceHandles(device, &handles)) {
    Message(type, "Create", "invalid/unopened GPU device selected");
    return FailCreate(k);
  }
  k->device = handles.device;
  k->context = handles.context;
  k->target = handles.target;
  GcxDeviceAttribs attribs{};
  attribs.size = sizeof attribs;
  if (gcx::gcxDeviceGetAttribs(&attribs, static_cast<uint32_t>(device)) != 0) {
    Message(type, "Create", "gcxDeviceGetAttribs() (failed)");
    return FailCreate(k);
  }
  if (attribs.computeShader == 0 || attribs.memExport == 0) {
    Message(type, "Create", "not supported on this hardware (failed)");
    return FailCreate(k);
  }
  k->width = config->width;
  k->height = config->height;
  // Rounds up to whole 16-pixel macroblocks: a width of 1366 becomes 1376.
  k->width16 = (config->width + 15) & ~15;
  int32_t align = attribs.addrAlign > 0 ? static_cast<int32_t>(attribs.addrAlign) : 1;
  // Rounds up by division, so the alignment need not be a power of two: 1376 with an alignment of
  // 256 gives 1536. An alignment reported as 0 counts as 1, which avoids dividing by zero.
  k->pitch = (k->width16 + align - 1) / align * align;
  k->threads = static_cast<int32_t>(attribs.wavefrontSize);
  // Counts 16-pixel segments after rounding the width up to 64, the span of kSegments segments. A
  // width16 of 1376 gives 1408 / 16 = 88. The 64-bit type keeps the products below from
  // overflowing.
  int64_t columns = ((int64_t{k->width16} + 63) & ~int64_t{63}) / 16;
  // Guards the divisions; with a wavefront of 0 both group counts stay 0 from calloc. Columns are
  // a multiple of 4 and rows of 16, so the division is exact for wavefronts of 16, 32 or 64. For
  // 1366x768 and a wavefront of 64, luma needs 88 * 768 / 64 = 1056 groups and chroma 88 * 384 /
  // 64 = 528.
  if (k->threads > 0) {
    k->lumaGroups = static_cast<int32_t>(columns * ((int64_t{k->height} + 15) & ~int64_t{15}) / k->threads);
    k->chromaGroups = static_cast<int32_t>(columns * ((int64_t{k->height} / 2 + 15) & ~int64_t{15}) / k->threads);
  }
  // One heap buffer serves each mode in turn, as a program's text is no longer needed once it is
  // loaded.
  std::unique_ptr<char[]> text(new char[kTextSize]);
  static const char* const kInputs[4] = {"i0", "i1", "i2", "i3"};
  for (int32_t mode = 0; mode < kHblMpeg2McModes; ++mode) {
    McProgram& p = k->mode[mode];
    // Chroma programs cover half the rows but get the same width and pitch as luma.
    int32_t rows = (mode & 1) != 0 ? k->height / 2 : k->height;
    if (vdec::ilgen_mpeg2_mc(text.get(), kTextSize, k->width16, k->pitch, rows, k->threads, kSegments, mode) != 0) {
      Message(type, "Create", "MPEG-2 MC IL code generation failed for mode=%d", mode);
      return FailCreate(k);
    }
    ProgramFailure failure{};
    if (!LoadProgram(text.get(), k->target, k->context, &p.module, &failure)) {
      Message(type, "Create", "%s(mpeg2_mc) => 0x%08x", ProgramStepName(failure.step), Hex(failure.code));
      return FailCreate(k);
    }
    gcx::GcxResult r = gcx::gcxModuleGetEntry(&p.entry, k->context, p.module, "main");
    if (r != 0) {
      Message(type, "Create", "gcxModuleGetEntry(mpeg2_mc:main) => 0x%08x", Hex(r));
      return FailCreate(k);
    }
    // One reference takes residue, vectors and ref0; two references add ref1; without prediction
    // only the residue is read.
    p.inputs = mode < 2 ? 3 : mode < 4 ? 4 : 1;
    for (int32_t i = 0; i < p.inputs; ++i) {
      r = gcx::gcxModuleGetName(&p.input[i], k->context, p.module, kInputs[i]);
      if (r != 0) {
        Message(type, "Create", "gcxModuleGetName(mpeg2_mc:%s) => 0x%08x", kInputs[i], Hex(r));
        return FailCreate(k);
      }
    }
    r = gcx::gcxModuleGetName(&p.output, k->context, p.module, "g[]");
    if (r != 0) {
      Message(type, "Create", "gcxModuleGetName(mpeg2_mc:g[]) => 0x%08x", Hex(r));
      return FailCreate(k);
    }
  }
  // Published only after each mode has succeeded, so a failed creation leaves no pointer to the
  // freed kernel here.
  type->pPrivate = k;
  return 0;
}

// A buffer counts as given only if it also has its type object, since the run calls pfnGetMem
// through it.
bool Present(const HblBuf* buf) { return buf != nullptr && buf->pType != nullptr; }

// Checks the arguments first, then binds memory and queues the program. Each failure returns -1
// before anything is queued, though a failed binding leaves the earlier ones set. A result of 0
// means queued, not finished.
int32_t McRun(HblKernType* type, HblJob* job, void* params, int32_t mode) {
  auto* p = static_cast<Mpeg2McParams*>(params);
  if (mode < 0 || mode >= kHblMpeg2McModes || p == nullptr) {
    Message(type, "Run", "invalid parameters");
    return -1;
  }
  const bool predicted = mode < 4, twoRefs = mode == 2 || mode == 3;
  if (!Present(p->dst) || !Present(p->residue)) {
    Message(type, "Run", "invalid parameters: residue/recon buffers");
    return -1;
  }
  if (predicted && (!Present(p->mv) || !Present(p->ref0))) {
    Message(type, "Run", "invalid parameters: mv/ref0 buffers");
    return -1;
  }
  if (twoRefs && !Present(p->ref1)) {
    Message(type, "Run", "invalid parameters: ref1 buffer");
    return -1;
  }
  if (p->residue->iType != kResidueType || p->dst->iType != kLumaType) {
    Message(type, "Run", "invalid buffer types used for residue/recon");
    return -1;
  }
  if (predicted && p->mv->iType != (twoRefs ? kTwoVectorType : kOneVectorType)) {
    Message(type, "Run", "invalid buffer types used for MV");
    return -1;
  }
  // Tested whenever a ref0 is given, even in the modes that do not read it.
  if (Present(p->ref0) && p->ref0->iType != kLumaType) {
    Message(type, "Run", "invalid buffer types used for ref0");
    return -1;
  }
  // With one reference ref0 stands in here, so a ref1 passed by the caller is ignored in those
  // modes.
  HblBuf* second = twoRefs ? p->ref1 : p->ref0;
  if (Present(second) && second->iType != kLumaType) {
    Message(type, "Run", "invalid buffer types used for ref1");
    return -1;
  }
  auto* k = static_cast<McKernel*>(type->pPrivate);
  if (k == nullptr || job == nullptr || job->pRecord == nullptr) {
    Message(type, "Run", "invalid kernel/job object");
    return -1;
  }
  // An absent buffer yields 0, which passes the test for negative handles; the checks above ensure
  // that this happens only for buffers the mode does not bind.
  auto memory = [](HblBuf* buf, int32_t plane) { return Present(buf) ? buf->pType->pfnGetMem(buf->pType, plane) : 0; };
  int32_t dstMem = memory(p->dst, p->dstPlane), residueMem = memory(p->residue, p->residuePlane);
  int32_t mvMem = memory(p->mv, p->mvPlane), ref0Mem = memory(p->ref0, p->ref0Plane);
  int32_t ref1Mem = memory(second, p->ref1Plane);
  if (dstMem < 0 || residueMem < 0 || mvMem < 0 || ref0Mem < 0 || ref1Mem < 0) {
    Message(type, "Run", "pfnGetMem() returned invalid");
    return -1;
  }
  const McProgram& program = k->mode[mode];
  // The order must match i0 to i3 as resolved at creation, because `program.inputs` simply cuts
  // the list short.
  const int32_t inputs[4] = {residueMem, mvMem, ref0Mem, ref1Mem};
  for (int32_t i = 0; i < program.inputs; ++i) {
    gcx::GcxResult r = gcx::gcxCtxSetMem(k->context, program.input[i], static_cast<uint32_t>(inputs[i]));
    if (r != 0) {
      Message(type, "Run", "gcxCtxSetMem(i0) => 0x%08x (failed)", Hex(r));
      return -1;
    }
  }
  gcx::GcxResult r = gcx::gcxCtxSetMem(k->context, program.output, static_cast<uint32_t>(dstMem));
  if (r != 0) {
    Message(type, "Run", "gcxCtxSetMem(g[]) => 0x%08x (failed)", Hex(r));
    return -1;
  }
  uint32_t groups = static_cast<uint32_t>((mode & 1) != 0 ? k->chromaGroups : k->lumaGroups);
  // One group is a full wavefront of threads, and the group count alone covers the picture.
  gcx::GcxProgramGrid grid{program.entry, static_cast<uint32_t>(k->threads), 1, 1, groups, 1, 1, 0};
  r = gcx::gcxCtxRunProgramGrid(&job->pRecord->event, job->pRecord->context, &grid);
  if (r != 0) {
    Message(type, "Run", "gcxCtxRunGrid(mpeg2_mc) => 0x%08x (failed)", Hex(r));
    return -1;
  }
  return 0;
}

// Clearing pPrivate makes a second call return -1 instead of freeing twice.
int32_t McDestroy(HblKernType* type) {
  auto* k = static_cast<McKernel*>(type->pPrivate);
  if (k == nullptr) return -1;
  for (McProgram& p : k->mode) gcx::gcxModuleUnload(k->context, p.module);
  std::free(k);
  type->pPrivate = nullptr;
  return 0;
}

// Register and unregister both build their record here, so the two always describe the same type.
HblKernType McRecord() {
  HblKernType record{};
  record.iType = HBL_KERN_MPEG2_MC;
  record.pfnKernCreate = McCreate;
  record.pfnKernRun = McRun;
  record.pfnKernDestroy = McDestroy;
  record.pfnIsSupported = HblVdecIsSupported;
  return record;
}

}  // namespace

// Tests the same two attributes as McCreate, so a change to the requirements belongs in both
// places. Null attributes count as unsupported.
int32_t HblVdecIsSupported(const GcxDeviceAttribs* attribs) {
  return attribs != nullptr && attribs->computeShader != 0 && attribs->memExport != 0 ? 1 : 0;
}

int32_t HblVdecMcRegister() {
  HblKernType record = McRecord();
  return HblKernRegister(&record);
}

int32_t HblVdecMcUnregister() {
  HblKernType record = McRecord();
  return HblKernUnregister(&record);
}

}  // namespace orx::hbl
