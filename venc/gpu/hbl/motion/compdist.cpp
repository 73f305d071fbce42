// COMPDIST: creation (programs, constant blocks), the distance run (constant upload, SAD per
// tile, sums up to the block size), the choice run (predictor, then each tile's choice) and the
// order map. Every pass reads only what the pass before it wrote: the sums alternate between the
// temporary plane and a scratch plane of the kernel, and the predictor and the tiles' choices
// pass the vector records along through two scratch vector planes, the last choice writing the
// caller's vectors. Runs wait for each program, so they are done on return.
#include "venc/gpu/hbl/motion/compdist.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/hbl/core/hbl_program.h"
#include "venc/gpu/hbl/motion/hbl_motion.h"
#include "venc/gpu/hbl/motion/ilgen_sad4x4.h"
#include "venc/gpu/hbl/motion/ilgen_vector_choice.h"

namespace orx::hbl {
namespace {

// The three text sizes are limits passed to the generators, while the buffer itself is made once
// with kLargeText characters, so neither of the smaller limits may grow beyond kLargeText.
constexpr int32_t kSmallText = 2048;
constexpr int32_t kPredictorText = 32768;
constexpr int32_t kLargeText = 65536;
// Four entries of common parameters plus sixteen for candidates: a tile has at most 32 candidates
// of two floats each, and an entry holds four floats, so 32 * 2 / 4 = 16.
constexpr uint32_t kConstantEntries = 20;
constexpr uint32_t kFormatF32x4 = 13;
constexpr uint32_t kFormatS16x4 = 10;
constexpr uint32_t kRemoteFlags = 2;
// Must equal the number of parameters Upload reads; DistanceRun lists them in its values array.
constexpr int32_t kCacheValues = 7;
constexpr int16_t kEmptySlot = static_cast<int16_t>(0x8080);

// Symbol names as the runtime knows them; kept as literals (the recorder keeps their addresses).
constexpr const char* kInputNames[8] = {"i0", "i1", "i2", "i3", "i4", "i5", "i6", "i7"};
constexpr const char* kOutputNames[4] = {"o0", "o1", "o2", "o3"};

// A zero module means nothing is loaded, which is what Unload tests. Only the names Build was
// asked for are filled in; the others stay zero.
struct Program {
  uint32_t module;
  uint32_t entry;
  uint32_t cb0;
  uint32_t input[8];
  uint32_t output[4];
};

// A zero handle means that part is not held, so a partly made block can be released. The cpu
// pointer refers to the storage of sysResource and is of no use once that resource is freed.
struct ConstantBlock {
  uint32_t sysResource;
  uint32_t sysMemory;
  uint32_t gpuResource;
  uint32_t gpuMemory;
  float* cpu;
};

// A plane of the kernel's own, made at the first run that needs it and again when the size
// the run needs changes.
struct ScratchPlane {
  uint32_t resource;
  uint32_t memory;
  int32_t width;
  int32_t height;
  uint32_t format;
};

// The state behind a kernel's pPrivate. It is created zeroed, so Release can run on it at whatever
// point a creation stops.
struct Compdist {
  HblCompdistConfig config;
  HblCompdistPlan plan;
  uint32_t iType;
  uint32_t device;
  uint32_t context;
  uint32_t target;
  Program copy;
  Program sums[3];  // 2x2, 2x1, 1x2
  Program sad[4];   // by variant
  Program choice[4];
  Program predictor[4];  // index bit 0 scales the vectors, bit 1 discards the distance
  // Distance planes each variant writes (1 to 4), as returned by its SAD generator; zero for a
  // variant that was not built. Each plane carries eight candidate slots.
  int32_t outputs[4];
  int32_t candidates[4];
  // Displacements relative to the tile's first column and row, in the order the SAD program
  // outputs them: the low byte is the signed column and the high byte the row. Only the first
  // candidates[v] entries of a variant count.
  int16_t order[4][32];
  bool cacheValid;  // the constant blocks hold the cached parameters
  float cache[kCacheValues];
  std::vector<ConstantBlock> blocks;  // per tile
  ScratchPlane sumScratch[4];
  ScratchPlane vectorScratch[2];
};

// Gives the %08x formats the unsigned type they need; a value of -1 prints as 0xffffffff.
uint32_t Hex(int32_t v) { return static_cast<uint32_t>(v); }

void Report(const char* prefix, uint32_t iType, const char* what, va_list args) {
  std::fprintf(stderr, "ERROR: %s: 'iType = 0x%08x' ", prefix, iType);
  std::vfprintf(stderr, what, args);
  std::fprintf(stderr, "\n");
}

// Each reporter returns -1 so that a failing function can report and return in one statement. The
// separate declaration is there to carry the format attribute, which lets the compiler check the
// arguments against the message.
#define ORX_COMPDIST_REPORTER(Name, prefix)                                      \
  int32_t Name(uint32_t iType, const char* what, ...) __attribute__((format(printf, 2, 3))); \
  int32_t Name(uint32_t iType, const char* what, ...) {                          \
    va_list args;                                                                \
    va_start(args, what);                                                        \
    Report(prefix, iType, what, args);                                           \
    va_end(args);                                                                \
    return -1;                                                                   \
  }
ORX_COMPDIST_REPORTER(CreateError, "[HBLMOTION-COMPDIST]KernCreate")
ORX_COMPDIST_REPORTER(RunError, "[HBLMOTION-COMPDIST]KernRun")
ORX_COMPDIST_REPORTER(ChoiceError, "[HBLMOTION-FINDBESTMV]KernRun")
ORX_COMPDIST_REPORTER(DestroyError, "[HBLMOTION-COMPDIST]KernDestroy")
ORX_COMPDIST_REPORTER(GetInfoError, "[HBLMOTION-COMPDIST]GetInfo")
#undef ORX_COMPDIST_REPORTER

// Compiles, links and loads text, then takes the entry and the names ("cb0" when cb0 is set,
// inputs i0 .. i(inputs - 1), outputs o0 .. o(outputs - 1)). False after its message.
bool Build(Compdist* k, const std::string& name, const char* text, Program& program, bool cb0, int32_t inputs,
           int32_t outputs) {
  // Build cleans up nothing itself: whatever it has stored in program by the time it fails is
  // unloaded by Release, which a failed creation runs.
  ProgramFailure failure{};
  if (!LoadProgram(text, k->target, k->context, &program.module, &failure)) {
    CreateError(k->iType, "%s(%s) => 0x%08x", ProgramStepName(failure.step), name.c_str(), Hex(failure.code));
    return false;
  }
  gcx::GcxResult r = gcx::gcxModuleGetEntry(&program.entry, k->context, program.module, "main");
  // The comma drops the reporter's -1, which would convert to true in a bool function. The same
  // form is used in the other bool functions here.
  if (r != 0) return CreateError(k->iType, "gcxModuleGetEntry(%s:main) => 0x%08x", name.c_str(), Hex(r)), false;
  if (cb0 && (r = gcx::gcxModuleGetName(&program.cb0, k->context, program.module, "cb0")) != 0)
    return CreateError(k->iType, "gcxModuleGetName(%s:cb0) => 0x%08x", name.c_str(), Hex(r)), false;
  // The largest request is a choice program with 3 + 4 = 7 inputs, within the eight names and
  // slots. Outputs are held to four by the check in BuildPrograms.
  for (int32_t i = 0; i < inputs; ++i)
    if ((r = gcx::gcxModuleGetName(&program.input[i], k->context, program.module, kInputNames[i])) != 0)
      return CreateError(k->iType, "gcxModuleGetName(%s:%s) => 0x%08x", name.c_str(), kInputNames[i], Hex(r)), false;
  for (int32_t o = 0; o < outputs; ++o)
    if ((r = gcx::gcxModuleGetName(&program.output[o], k->context, program.module, kOutputNames[o])) != 0)
      return CreateError(k->iType, "gcxModuleGetName(%s:%s) => 0x%08x", name.c_str(), kOutputNames[o], Hex(r)), false;
  return true;
}

// Clearing the handle makes a second call on the same program do nothing.
void Unload(Compdist* k, Program& program) {
  if (program.module != 0) gcx::gcxModuleUnload(k->context, program.module);
  program.module = 0;
}

// The memory handle taken from the resource goes first, then the resource. The reset leaves memory
// at zero, which makes EnsureScratch allocate again at the next request.
void FreeScratch(Compdist* k, ScratchPlane& plane) {
  if (plane.memory != 0) gcx::gcxCtxReleaseMem(k->context, plane.memory);
  if (plane.resource != 0) gcx::gcxResFree(plane.resource);
  plane = ScratchPlane{};
}

// Releases everything the state holds (a destroy, or a creation that stopped part-way). A
// constant block that cannot be released stops it (-1, the rest kept).
int32_t Release(Compdist* k) {
  // Failures while unloading programs or freeing scratch planes are ignored; only the constant
  // blocks below are checked.
  Unload(k, k->copy);
  for (int32_t i = 0; i < 4; ++i) Unload(k, k->sad[i]), Unload(k, k->choice[i]), Unload(k, k->predictor[i]);
  for (Program& p : k->sums) Unload(k, p);
  for (ScratchPlane& p : k->sumScratch) FreeScratch(k, p);
  for (ScratchPlane& p : k->vectorScratch) FreeScratch(k, p);
  // Each handle is cleared as soon as its release succeeds, so the block records exactly what is
  // still held. Both memory handles go before the resources they were taken from.
  for (ConstantBlock& b : k->blocks) {
    gcx::GcxResult r = 0;
    if (b.sysMemory != 0 && (r = gcx::gcxCtxReleaseMem(k->context, b.sysMemory)) != 0)
      return DestroyError(k->iType, "gcxCtxReleaseMem(mem_cb0_sys) => 0x%08x (failed)", Hex(r));
    b.sysMemory = 0;
    if (b.gpuMemory != 0 && (r = gcx::gcxCtxReleaseMem(k->context, b.gpuMemory)) != 0)
      return DestroyError(k->iType, "gcxCtxReleaseMem(mem_cb0_gpu) => 0x%08x (failed)", Hex(r));
    b.gpuMemory = 0;
    if (b.sysResource != 0 && (r = gcx::gcxResFree(b.sysResource)) != 0)
      return DestroyError(k->iType, "gcxResFree(res_cb0_sys) => 0x%08x (failed)", Hex(r));
    b.sysResource = 0;
    if (b.gpuResource != 0 && (r = gcx::gcxResFree(b.gpuResource)) != 0)
      return DestroyError(k->iType, "gcxResFree(res_cb0_gpu) => 0x%08x (failed)", Hex(r));
    b.gpuResource = 0;
  }
  delete k;
  return 0;
}

// The state must not be touched after this call, since Release normally deletes it. Nothing else
// refers to it yet, because pPrivate is set only at the end of a creation.
int32_t FailCreate(Compdist* k) {
  Release(k);
  return -1;
}

// Needs the plan, the configuration and the device handles already in the state. It also fills
// outputs, candidates and order, which the runs, Upload and the order map depend on.
bool BuildPrograms(Compdist* k) {
  // One buffer serves all the generators in turn, so each text has to go through Build before the
  // next one is generated over it.
  std::vector<char> text(kLargeText);
  const int32_t four = k->plan.fourSad ? 1 : 0;
  if (motion::ilgen_copy(text.data(), kSmallText) != 0) return CreateError(k->iType, "memcpy IL code generation failed"), false;
  if (!Build(k, "memcpy", text.data(), k->copy, false, 1, 1)) return false;
  // The order is fixed by DistanceRun, which picks a sum program by index: 0 halves both
  // directions, 1 only the width, 2 only the height.
  static constexpr int32_t kSumShapes[3][2] = {{2, 2}, {2, 1}, {1, 2}};
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t sx = kSumShapes[i][0], sy = kSumShapes[i][1];
    if (motion::ilgen_sum(text.data(), kSmallText, sx, sy, four) != 0)
      return CreateError(k->iType, "sum%dx%d IL code generation failed", sx, sy), false;
    if (!Build(k, "sum" + std::to_string(sx) + "x" + std::to_string(sy), text.data(), k->sums[i], false, 1, 1)) return false;
  }
  const HblCompdistPlan& plan = k->plan;
  // Vectors, current plane and reference plane, and with a second reference also its plane and its
  // vectors, in the order DistanceRun binds them.
  const int32_t sadInputs = plan.bidi != 0 ? 5 : 3;
  // Bit 0 of the variant takes the partial column's width and bit 1 the partial row's height. With
  // remainderX 4 and remainderY 0, for example, variants 0 and 1 are built, while 2 and 3 have
  // height 0 and are skipped with outputs left at zero.
  for (int32_t v = 0; v < 4; ++v) {
    const int32_t w = (v & 1) != 0 ? plan.remainderX : plan.tileWidth;
    const int32_t h = (v & 2) != 0 ? plan.remainderY : plan.tileHeight;
    if (w == 0 || h == 0) continue;
    // The generator returns the number of output planes and also fills in the candidate count and
    // order. Only the full search depends on the tile's size, its parity and whether the centre is
    // left out.
    k->outputs[v] = plan.searchMode == 0
                        ? motion::ilgen_sad4x4full(text.data(), kLargeText, w, h, four, k->config.bSearchIgnoreCenter,
                                                   plan.parity, &k->candidates[v], k->order[v], plan.bidi)
                        : motion::ilgen_sad4x4frac(text.data(), kLargeText, plan.subpixelFlags, &k->candidates[v],
                                                   k->order[v], plan.bidi);
    if (k->outputs[v] < 1)
      return CreateError(k->iType, "IL code generation failed for compdist #0x%08x", Hex(plan.subpixelFlags)), false;
    // Four is the size of Program::output, of kOutputNames and of the per-plane arrays in
    // DistanceRun, so a larger count would run past them.
    if (k->outputs[v] > 4) return CreateError(k->iType, "compdist IL code has more output than supported"), false;
    if (!Build(k, "compdist", text.data(), k->sad[v], true, sadInputs, k->outputs[v])) return false;
    // Has to follow the SAD generator, which has just set the candidate count for this variant.
    if (motion::ilgen_findbestmv(text.data(), kLargeText, k->candidates[v], four) != 0)
      return CreateError(k->iType, "IL code generation failed for findbestmv[%d]", v), false;
    // Three fixed inputs (vector records, cost table, predictors) come before the distance planes,
    // which start at i3; ChoiceRun binds them in that order.
    if (!Build(k, "findbestmv[" + std::to_string(v) + "]", text.data(), k->choice[v], true, k->outputs[v] + 3, 1))
      return false;
  }
  for (int32_t i = 0; i < 4; ++i) {
    if (motion::ilgen_computemvpred(text.data(), kPredictorText, i & 1, (i >> 1) & 1) != 0)
      return CreateError(k->iType, "IL code generation failed for computemvpred[%d]", i), false;
    if (!Build(k, "computemvpred[" + std::to_string(i) + "]", text.data(), k->predictor[i], true, 2, 2)) return false;
  }
  return true;
}

// A tile's constant block: a system copy the runs write and the GPU copy the programs read,
// each one row of 20 float4 entries (2-D, so the copy program can read and write them).
bool MakeConstantBlock(Compdist* k, ConstantBlock& b) {
  // On failure the handle is set back to zero, so that Release does not try to free whatever the
  // call may have left there. The other handles below are treated the same way.
  gcx::GcxResult r = gcx::gcxResAllocRemote2D(&b.sysResource, &k->device, 1, kConstantEntries, 1, kFormatF32x4, kRemoteFlags);
  if (r != 0) return b.sysResource = 0, CreateError(k->iType, "gcxResAllocRemote2D(cb0) => 0x%08x (failed)", Hex(r)), false;
  r = gcx::gcxResAllocLocal2D(&b.gpuResource, k->device, kConstantEntries, 1, kFormatF32x4, 0);
  if (r != 0) return b.gpuResource = 0, CreateError(k->iType, "gcxResAllocLocal2D(cb0) => 0x%08x (failed)", Hex(r)), false;
  // The system block's storage stays where the mapping shows it for the resource's life.
  void* address = nullptr;
  uint32_t pitch = 0;
  r = gcx::gcxResMap(&address, &pitch, b.sysResource, 0);
  if (r != 0 || address == nullptr) return CreateError(k->iType, "gcxResMap(cb0) => 0x%08x (failed)", Hex(r)), false;
  b.cpu = static_cast<float*>(address);
  r = gcx::gcxResUnmap(b.sysResource);
  if (r != 0) return CreateError(k->iType, "gcxResUnmap(cb0) => 0x%08x (failed)", Hex(r)), false;
  r = gcx::gcxCtxGetMem(&b.sysMemory, k->context, b.sysResource);
  if (r != 0) return b.sysMemory = 0, CreateError(k->iType, "gcxCtxGetMem(cb0) => 0x%08x (failed)", Hex(r)), false;
  r = gcx::gcxCtxGetMem(&b.gpuMemory, k->context, b.gpuResource);
  if (r != 0) return b.gpuMemory = 0, CreateError(k->iType, "gcxCtxGetMem(cb0) => 0x%08x (failed)", Hex(r)), false;
  return true;
}

// Registering and unregistering both build their record here, so the two calls present the same
// type and functions.
HblKernType CompdistRecord() {
  HblKernType record{};
  record.iType = HBL_KERN_COMPDIST;
  record.pfnKernCreate = HblCompdistCreate;
  record.pfnKernRun = HblCompdistKernRun;
  record.pfnKernDestroy = HblCompdistDestroy;
  record.pfnGetInfo = HblCompdistGetInfo;
  return record;
}

HblBufType* TypeOf(HblBuf* buf) { return buf != nullptr ? buf->pType : nullptr; }
// False for a null buffer or one without a type, so a passed check also makes Mem and MarkChanged
// usable on that buffer.
bool HasType(HblBuf* buf, int32_t iType) { return TypeOf(buf) != nullptr && buf->pType->iType == iType; }
// Dereferences the buffer and its type unchecked, so callers test them first with HasType or
// TypeOf.
int32_t Mem(HblBuf* buf, int32_t plane) { return buf->pType->pfnGetMem(buf->pType, plane); }
void MarkChanged(HblBuf* buf, int32_t plane) { buf->pType->pfnNewStamp(buf->pType, plane); }

// The scratch plane sized and formatted as asked; false after its message.
bool EnsureScratch(Compdist* k, ScratchPlane& plane, int32_t width, int32_t height, uint32_t format,
                   int32_t (*report)(uint32_t, const char*, ...)) {
  // Only an exact match is reused; a larger plane is not kept for a smaller request. A kernel
  // whose runs alternate between two sizes therefore reallocates each time.
  if (plane.memory != 0 && plane.width == width && plane.height == height && plane.format == format) return true;
  FreeScratch(k, plane);
  // The old plane is already gone here, so a refused size leaves the slot empty. The message goes
  // through the caller's reporter and so carries the prefix of the run that asked.
  if (width < 1 || height < 1) return report(k->iType, "scratch plane %dx%d not valid", width, height), false;
  gcx::GcxResult r = gcx::gcxResAllocLocal2D(&plane.resource, k->device, static_cast<uint32_t>(width),
                                             static_cast<uint32_t>(height), format, 0);
  if (r != 0) return plane.resource = 0, report(k->iType, "gcxResAllocLocal2D(scratch) => 0x%08x (failed)", Hex(r)), false;
  r = gcx::gcxCtxGetMem(&plane.memory, k->context, plane.resource);
  if (r != 0) {
    // Zeroed first so that FreeScratch frees only the resource and does not release a memory
    // handle that was never obtained.
    plane.memory = 0;
    FreeScratch(k, plane);
    return report(k->iType, "gcxCtxGetMem(scratch) => 0x%08x (failed)", Hex(r)), false;
  }
  // Recorded only once both handles exist, since the reuse test above relies on these fields
  // describing a complete plane.
  plane.width = width, plane.height = height, plane.format = format;
  return true;
}

// The scratch planes need the temporary planes' format, because the same sum programs read and
// write both kinds in turn.
uint32_t DistanceFormat(int32_t distBufType) {
  switch (distBufType) {
    case HBL_BUF_DISTX8: return 6;    // four 32-bit words
    case HBL_BUF_DIST16X4: return 5;  // four 16-bit values
    case HBL_BUF_DIST16X2: return 4;
    default: return 3;                // one 16-bit value
  }
}

// Both runs check job and pRecord before anything gets here. The result is returned unreported so
// that the caller can name the program that failed.
int32_t RunProgram(HblJob* job, const Program& program, const gcx::GcxDomain& domain) {
  return gcxCtxRunProgramX(&job->pRecord->event, job->pRecord->context, program.entry, &domain);
}

// Writes tile t's constant block and copies it to the GPU.
int32_t Upload(Compdist* k, HblJob* job, const HblCompdistParams* p, size_t t) {
  const HblCompdistTile& tile = k->plan.tiles[t];
  const int32_t v = tile.variant;
  ConstantBlock& b = k->blocks[t];
  float* c = b.cpu;
  // Clears the whole block, so the candidate slots a smaller tile does not use and the unassigned
  // common floats are zero.
  std::memset(c, 0, kConstantEntries * 4 * sizeof(float));
  // The tile's origin with the caller's offset added, which the candidate loop below uses as its
  // base.
  c[0] = static_cast<float>(tile.x0) + p->fMvOffsetX, c[1] = static_cast<float>(tile.y0) + p->fMvOffsetY;
  c[2] = p->fMvScaleX, c[3] = p->fMvScaleY;
  // Factors between blocks and the 4x4 grid the SADs are computed on: a block 16 wide gives 0.25
  // here and 4 in c[6], a block 4 wide gives 1 in both.
  c[4] = 4.0f / static_cast<float>(p->iBlkWidth), c[5] = 4.0f / static_cast<float>(p->iBlkHeight);
  c[6] = static_cast<float>(p->iBlkWidth) / 4.0f, c[7] = static_cast<float>(p->iBlkHeight) / 4.0f;
  c[12] = p->fLambda;
  // Candidates start at entry 4, two to an entry, as x and y with the origin included. In a tile
  // at x0 = -8, y0 = -4 with no offset, an order entry of 0x0103 (column 3, row 1) becomes (-5,
  // -3). The last possible index is 16 + 2 * 31 + 1 = 79, the end of the block.
  for (int32_t i = 0; i < k->candidates[v]; ++i) {
    const int16_t entry = k->order[v][i];
    c[16 + 2 * i] = c[0] + static_cast<float>(static_cast<int8_t>(entry & 0xFF));
    c[16 + 2 * i + 1] = c[1] + static_cast<float>(entry >> 8);
  }
  gcx::GcxResult r = gcx::gcxCtxSetMem(k->context, k->copy.input[0], b.sysMemory);
  if (r != 0) return RunError(k->iType, "gcxCtxSetMem(memcpy:i0) => 0x%08x (failed)", Hex(r));
  r = gcx::gcxCtxSetMem(k->context, k->copy.output[0], b.gpuMemory);
  if (r != 0) return RunError(k->iType, "gcxCtxSetMem(memcpy:o0) => 0x%08x (failed)", Hex(r));
  // Copies only the entries in use: the four common ones plus one per pair of candidates, rounded
  // up. Five candidates give a width of 4 + 3 = 7, and 32 give the full 20.
  const gcx::GcxDomain domain{0, 0, static_cast<uint32_t>(4 + (k->candidates[v] + 1) / 2), 1};
  r = RunProgram(job, k->copy, domain);
  if (r != 0) return RunError(k->iType, "_gcxCtxRunProgram(memcpy) => 0x%08x (failed)", Hex(r));
  return 0;
}

// These sizes are 4 times a power of two, so the doubling in DistanceRun lands exactly on the
// block size.
bool ValidBlockSize(int32_t n) { return n == 4 || n == 8 || n == 16; }

// Buffer types and plane counts are checked before any program runs, but the handles of the
// distance planes are fetched tile by tile. A failure there leaves the planes of earlier tiles
// already written.
int32_t DistanceRun(Compdist* k, HblJob* job, const HblCompdistParams* p) {
  const uint32_t t = k->iType;
  if (p == nullptr || job == nullptr || job->pRecord == nullptr) return RunError(t, "invalid parameters");
  if (!ValidBlockSize(p->iBlkWidth) || !ValidBlockSize(p->iBlkHeight)) return RunError(t, "block size not valid");
  if (!HasType(p->piBlkMV, HBL_BUF_MV) || !HasType(p->piCurImage, HBL_BUF_FRAME_Y8) || !HasType(p->piRefImage, HBL_BUF_FRAME_Y8))
    return RunError(t, "input buffers are not valid");
  const bool bidi = k->plan.bidi != 0;
  if (bidi && (!HasType(p->piBlkMV2, HBL_BUF_MV) || !HasType(p->piRef2Image, HBL_BUF_FRAME_Y8)))
    return RunError(t, "input buffers for bidi are not valid");
  // For 4x4 blocks the SADs are already the final distances, so they go straight to the output and
  // the temporary buffer is never touched; it may then be null.
  const bool whole4x4 = p->iBlkWidth == 4 && p->iBlkHeight == 4;
  const int32_t distType = k->plan.distBufType;
  if (!whole4x4 && (!HasType(p->ptBlkDist, distType) || p->ptBlkDist->pType->iNumPlanes < k->plan.maxPlanes))
    return RunError(t, "ptBlkDist is not valid");
  // A DIST16 buffer is accepted in place of DIST16X1. Its distances start at plane 1, so the plane
  // count needed rises by one and plane 0 is left alone.
  const bool sixteenBit = HasType(p->poBlkDist, HBL_BUF_DIST16) && distType == HBL_BUF_DIST16X1;
  if (!HasType(p->poBlkDist, distType) && !sixteenBit) return RunError(t, "poBlkDist is not valid");
  const int32_t base0 = sixteenBit ? 1 : 0;
  if (p->poBlkDist->pType->iNumPlanes < base0 + k->plan.numPlanes) return RunError(t, "poBlkDist is not valid");
  if (p->iDecimationLevel < 0) return RunError(t, "iDecimationLevel is not valid");
  const int32_t level = p->iDecimationLevel + 1;
  const int32_t mv = Mem(p->piBlkMV, 1), cur = Mem(p->piCurImage, level), ref = Mem(p->piRefImage, level);
  if (mv < 1) return RunError(t, "pfnGetMem(piBlkMV,1) returned invalid");
  if (cur < 1) return RunError(t, "pfnGetMem(piCurImage,%d) returned invalid", level);
  if (ref < 1) return RunError(t, "pfnGetMem(piRefImage,%d) returned invalid", level);
  int32_t ref2 = 0, mv2 = 0;
  if (bidi) {
    if ((ref2 = Mem(p->piRef2Image, level)) < 1) return RunError(t, "pfnGetMem(piRef2Image,%d) returned invalid", level);
    if ((mv2 = Mem(p->piBlkMV2, 1)) < 1) return RunError(t, "pfnGetMem(piBlkMV2,1) returned invalid");
  }
  // Holds each parameter Upload reads; one added there must be added here too, or a change in it
  // would leave stale constants on the GPU. The comparison is bytewise, so 0.0 and -0.0 count as
  // different, which costs only an extra upload.
  const float values[kCacheValues] = {static_cast<float>(p->iBlkWidth), static_cast<float>(p->iBlkHeight), p->fMvOffsetX,
                                      p->fMvOffsetY, p->fMvScaleX, p->fMvScaleY, p->fLambda};
  // The cache counts only once every tile's upload has succeeded, so a failed upload is
  // repeated by the next run with the same parameters.
  const bool changed = !k->cacheValid || std::memcmp(values, k->cache, sizeof values) != 0;
  if (changed) k->cacheValid = false;
  // The sum passes up to the block size: (program, domain after the pass).
  struct Pass { int32_t program; gcx::GcxDomain domain; };
  const int32_t sw = p->iBlkWidth / 4, sh = p->iBlkHeight / 4;
  // The block rectangle converted to 4x4 units. With blocks 16 wide, iBlkX 2 and iNumBlkX 10 give
  // x = 8 and width = 40.
  gcx::GcxDomain domain{static_cast<uint32_t>(sw * p->iBlkX), static_cast<uint32_t>(sh * p->iBlkY),
                        static_cast<uint32_t>(sw * p->iNumBlkX), static_cast<uint32_t>(sh * p->iNumBlkY)};
  const gcx::GcxDomain sadDomain = domain;
  std::vector<Pass> passes;
  // Both directions are halved until one reaches the block size, then only the other. For 16x8
  // blocks the first pass is 2x2 (index 0) and the second 2x1 (index 1), taking a width of 40 to
  // 20 and then to 10 blocks. 4x8 needs a single 1x2 pass, 16x16 two 2x2 passes, and 4x4 none.
  for (int32_t cx = 4, cy = 4; cx < p->iBlkWidth || cy < p->iBlkHeight;) {
    const int32_t s = cx >= p->iBlkWidth ? 2 : cy >= p->iBlkHeight ? 1 : 0;
    if (s != 2) domain.x >>= 1, domain.width >>= 1, cx *= 2;
    if (s != 1) domain.y >>= 1, domain.height >>= 1, cy *= 2;
    passes.push_back({s, domain});
  }
  int32_t base = base0;
  for (size_t tile = 0; tile < k->plan.tiles.size(); ++tile) {
    const int32_t v = k->plan.tiles[tile].variant;
    if (changed && Upload(k, job, p, tile) != 0) return -1;
    // For each distance plane, out is where the final distances go, work is where the SAD program
    // writes, and spare is the scratch plane, used only when there are two passes.
    int32_t out[4] = {0, 0, 0, 0}, work[4] = {0, 0, 0, 0}, spare[4] = {0, 0, 0, 0};
    for (int32_t j = 0; j < k->outputs[v]; ++j) {
      if ((out[j] = Mem(p->poBlkDist, base + j)) < 0) return RunError(t, "pfnGetMem(poBlkDist,%d) returned invalid", base + j);
      MarkChanged(p->poBlkDist, base + j);
      work[j] = out[j];
      if (!whole4x4) {
        // Indexed from zero for every tile, unlike the output: the temporary planes are used again
        // by the next tile once this tile's sums are finished.
        if ((work[j] = Mem(p->ptBlkDist, j)) < 0) return RunError(t, "pfnGetMem(ptBlkDist,%d) returned invalid", j);
        MarkChanged(p->ptBlkDist, j);
      }
      // Two passes occur only when a side is 16. A single pass goes from the temporary plane
      // directly to the output. Passes exist only for blocks other than 4x4, so ptBlkDist has been
      // checked by now.
      if (passes.size() > 1) {
        HblBufType* temp = p->ptBlkDist->pType;
        if (!EnsureScratch(k, k->sumScratch[j], temp->pfnGetWidth(temp, j), temp->pfnGetHeight(temp, j),
                           DistanceFormat(distType), RunError))
          return -1;
        spare[j] = static_cast<int32_t>(k->sumScratch[j].memory);
      }
    }
    const Program& sad = k->sad[v];
    gcx::GcxResult r = gcx::gcxCtxSetMem(k->context, sad.cb0, k->blocks[tile].gpuMemory);
    if (r != 0) return RunError(t, "gcxCtxSetMem(cb0) => 0x%08x (failed)", Hex(r));
    // The order matches i0 to i4 of the SAD programs, with the second reference's plane ahead of
    // its vectors. The last two are bound only when there is a second reference.
    const int32_t inputs[5] = {mv, cur, ref, ref2, mv2};
    for (int32_t i = 0; i < (bidi ? 5 : 3); ++i)
      if ((r = gcx::gcxCtxSetMem(k->context, sad.input[i], static_cast<uint32_t>(inputs[i]))) != 0)
        return RunError(t, "gcxCtxSetMem(i%d) => 0x%08x (failed)", i, Hex(r));
    for (int32_t j = 0; j < k->outputs[v]; ++j)
      if ((r = gcx::gcxCtxSetMem(k->context, sad.output[j], static_cast<uint32_t>(work[j]))) != 0)
        return RunError(t, "gcxCtxSetMem(o%d) => 0x%08x (failed)", j, Hex(r));
    if ((r = RunProgram(job, sad, sadDomain)) != 0) return RunError(t, "_gcxCtxRunProgram(compdist) => 0x%08x (failed)", Hex(r));
    // Pass n reads what pass n - 1 wrote: temporary, scratch, temporary, ..., the last the output.
    for (size_t n = 0; n < passes.size(); ++n) {
      const Pass& pass = passes[n];
      const Program& sum = k->sums[pass.program];
      // A sum program has one input and one output, so each distance plane is bound and run
      // separately.
      for (int32_t j = 0; j < k->outputs[v]; ++j) {
        const int32_t from = n == 0 ? work[j] : (n % 2 == 1 ? spare[j] : work[j]);
        const int32_t to = n + 1 == passes.size() ? out[j] : (n % 2 == 0 ? spare[j] : work[j]);
        if ((r = gcx::gcxCtxSetMem(k->context, sum.input[0], static_cast<uint32_t>(from))) != 0)
          return RunError(t, "gcxCtxSetMem(sum%d:i0) => 0x%08x (failed)", pass.program, Hex(r));
        if ((r = gcx::gcxCtxSetMem(k->context, sum.output[0], static_cast<uint32_t>(to))) != 0)
          return RunError(t, "gcxCtxSetMem(sum%d:o0) => 0x%08x (failed)", pass.program, Hex(r));
        if ((r = RunProgram(job, sum, pass.domain)) != 0)
          return RunError(t, "_gcxCtxRunProgram(sum%d) => 0x%08x (failed)", pass.program, Hex(r));
      }
    }
    // The next tile's distances follow directly after this tile's. ChoiceRun and the order map
    // step through the tiles in the same way, so the three must stay in agreement.
    base += k->outputs[v];
  }
  if (changed) {
    std::memcpy(k->cache, values, sizeof values);
    k->cacheValid = true;
  }
  return 0;
}

// Uses the constant blocks as the last distance run left them and uploads nothing, so the offsets,
// scales, lambda and block size in p have no effect here. A distance run with the wanted values,
// which also fills poBlkDist, has to come first.
int32_t ChoiceRun(Compdist* k, HblJob* job, const HblCompdistParams* p, int32_t scaleMv) {
  const uint32_t t = k->iType;
  if (p == nullptr || job == nullptr || job->pRecord == nullptr) return ChoiceError(t, "invalid parameters");
  if (TypeOf(p->piBlkMV) == nullptr || TypeOf(p->ptBlkMV) == nullptr || TypeOf(p->piDmvCost) == nullptr ||
      TypeOf(p->poBlkDist) == nullptr)
    return ChoiceError(t, "invalid buffers");
  if (!HasType(p->piDmvCost, HBL_BUF_DMVCOST)) return ChoiceError(t, "piDmvCost is not valid");
  // A full search uses program 0, or 3 when scaling, which scales the vectors and also discards
  // the distance. The sub-pixel modes use 0 or 1, so the distance already stored with the vector
  // is kept for comparison.
  const int32_t predictor = k->plan.searchMode == 0 ? (scaleMv != 0 ? 3 : 0) : scaleMv;
  const int32_t mv = Mem(p->piBlkMV, 1), cost = Mem(p->piDmvCost, 1), pred = Mem(p->ptBlkMV, 1);
  if (mv < 1) return ChoiceError(t, "pfnGetMem(piBlkMV,1) returned invalid");
  if (cost < 1) return ChoiceError(t, "pfnGetMem(piDmvCost,1) returned invalid");
  if (pred < 1) return ChoiceError(t, "pfnGetMem(ptBlkMV,1) returned invalid");
  // The predictor and every tile's choice but the last write a scratch record plane, in turn.
  HblBufType* vectors = p->piBlkMV->pType;
  // One step for the predictor and one for each tile.
  const int32_t steps = static_cast<int32_t>(k->plan.tiles.size()) + 1;
  // With a single tile only the predictor needs a scratch plane; with two or more tiles, two
  // planes are enough because a step's input is free again once that step is done.
  for (int32_t s = 0; s < 2 && s < steps - 1; ++s)
    if (!EnsureScratch(k, k->vectorScratch[s], vectors->pfnGetWidth(vectors, 1), vectors->pfnGetHeight(vectors, 1),
                       kFormatS16x4, ChoiceError))
      return -1;
  // Step n (0 the predictor) writes the caller's plane when it is the last, else scratch
  // plane (steps - 2 - n) % 2, so no step reads the plane it writes.
  auto target = [&](int32_t n) -> int32_t {
    return n == steps - 1 ? mv : static_cast<int32_t>(k->vectorScratch[(steps - 2 - n) % 2].memory);
  };
  // In whole blocks, not the 4x4 units the SAD programs run on.
  const gcx::GcxDomain domain{static_cast<uint32_t>(p->iBlkX), static_cast<uint32_t>(p->iBlkY),
                              static_cast<uint32_t>(p->iNumBlkX), static_cast<uint32_t>(p->iNumBlkY)};
  const Program& pp = k->predictor[predictor];
  // The first tile's block serves the predictor. The blocks differ only in their origin and
  // candidate entries; scales, block factors and lambda are the same in each.
  gcx::GcxResult r = gcx::gcxCtxSetMem(k->context, pp.cb0, k->blocks[0].gpuMemory);
  if (r != 0) return ChoiceError(t, "gcxCtxSetMem(computemvpred:cb0) => 0x%08x (failed)", Hex(r));
  // The second output is the predictor plane, which every tile's choice reads as i2.
  const int32_t predictorInputs[2] = {mv, cost}, predictorOutputs[2] = {target(0), pred};
  for (int32_t i = 0; i < 2; ++i)
    if ((r = gcx::gcxCtxSetMem(k->context, pp.input[i], static_cast<uint32_t>(predictorInputs[i]))) != 0)
      return ChoiceError(t, "gcxCtxSetMem(computemvpred:i%d) => 0x%08x (failed)", i, Hex(r));
  for (int32_t o = 0; o < 2; ++o)
    if ((r = gcx::gcxCtxSetMem(k->context, pp.output[o], static_cast<uint32_t>(predictorOutputs[o]))) != 0)
      return ChoiceError(t, "gcxCtxSetMem(computemvpred:o%d) => 0x%08x (failed) [%s]", o, Hex(r), gcx::gcxGetErrorString());
  if ((r = RunProgram(job, pp, domain)) != 0)
    return ChoiceError(t, "_gcxCtxRunProgram(computemvpred) => 0x%08x (failed) [%s]", Hex(r), gcx::gcxGetErrorString());
  // Skips plane 0 of a DIST16 buffer just as the distance run does, so both address the same
  // planes.
  int32_t base = HasType(p->poBlkDist, HBL_BUF_DIST16) ? 1 : 0;
  for (size_t tile = 0; tile < k->plan.tiles.size(); ++tile) {
    const int32_t v = k->plan.tiles[tile].variant;
    const int32_t n = static_cast<int32_t>(tile) + 1;
    int32_t inputs[7] = {target(n - 1), cost, pred, 0, 0, 0, 0};
    for (int32_t j = 0; j < k->outputs[v]; ++j)
      if ((inputs[3 + j] = Mem(p->poBlkDist, base + j)) < 0)
        return ChoiceError(t, "pfnGetMem(poBlkDist,%d) returned invalid", base + j);
    const Program& choice = k->choice[v];
    // Each choice needs its own tile's block, because the displacement of a candidate is stored
    // there at the candidate's index.
    if ((r = gcx::gcxCtxSetMem(k->context, choice.cb0, k->blocks[tile].gpuMemory)) != 0)
      return ChoiceError(t, "gcxCtxSetMem(findbestmv:cb0) => 0x%08x (failed)", Hex(r));
    for (int32_t i = 0; i < 3 + k->outputs[v]; ++i)
      if ((r = gcx::gcxCtxSetMem(k->context, choice.input[i], static_cast<uint32_t>(inputs[i]))) != 0)
        return ChoiceError(t, "gcxCtxSetMem(findbestmv:i%d) => 0x%08x (failed)", i, Hex(r));
    if ((r = gcx::gcxCtxSetMem(k->context, choice.output[0], static_cast<uint32_t>(target(n)))) != 0)
      return ChoiceError(t, "gcxCtxSetMem(findbestmv:o0) => 0x%08x (failed)", Hex(r));
    if ((r = RunProgram(job, choice, domain)) != 0)
      return ChoiceError(t, "_gcxCtxRunProgram(findbestmv) => 0x%08x (failed) [%s]", Hex(r), gcx::gcxGetErrorString());
    base += k->outputs[v];
  }
  MarkChanged(p->piBlkMV, 1);
  return 0;
}

}  // namespace

int32_t HblCompdistRegister() {
  HblKernType record = CompdistRecord();
  return HblKernRegister(&record);
}

int32_t HblCompdistUnregister() {
  HblKernType record = CompdistRecord();
  return HblKernUnregister(&record);
}

int32_t HblCompdistCreate(HblKernType* type) {
  const uint32_t iType = Hex(type->iType);
  auto* config = type->pOwner != nullptr ? static_cast<HblCompdistConfig*>(type->pOwner->pConfig) : nullptr;
  HblCompdistPlan plan;
  if (const char* failure = HblCompdistMakePlan(config, &plan)) return CreateError(iType, "%s", failure);
  // The empty braces zero all the handles, on which FailCreate depends.
  auto* k = new (std::nothrow) Compdist{};
  if (k == nullptr) return CreateError(iType, "calloc() failed");
  k->iType = iType;
  DeviceHandles handles;
  // The state is deleted directly here, since it holds no GPU objects yet and has no context to
  // release them with.
  if (!GetDeviceHandles(type->pOwner->iDevice, &handles)) {
    delete k;
    return CreateError(iType, "invalid/unopened GPU device selected");
  }
  k->device = handles.device, k->context = handles.context, k->target = handles.target;
  k->config = *config;
  // The local plan is moved from here on; later code must read k->plan.
  k->plan = std::move(plan);
  if (!BuildPrograms(k)) return FailCreate(k);
  // The new blocks start with zero handles, so if one of them fails, Release passes over the ones
  // not yet made.
  k->blocks.resize(k->plan.tiles.size());
  for (ConstantBlock& b : k->blocks)
    if (!MakeConstantBlock(k, b)) return FailCreate(k);
  // The caller's output fields are written only after everything has been built, so a failed
  // creation leaves them as they were.
  config->iDistBufType = k->plan.distBufType;
  config->iMaxDistPlanes = k->plan.maxPlanes;
  config->iNumDistPlanes = k->plan.numPlanes;
  config->iNumCandidates = k->plan.candidates;
  type->pPrivate = k;
  return 0;
}

// A missing state is tested within each stage so that the message carries that stage's prefix; an
// unknown stage is refused whether or not there is a state.
int32_t HblCompdistKernRun(HblKernType* type, HblJob* job, void* params, int32_t stage) {
  auto* k = static_cast<Compdist*>(type->pPrivate);
  auto* p = static_cast<const HblCompdistParams*>(params);
  switch (stage) {
    case kHblCompdistDistances:
      return k == nullptr ? RunError(Hex(type->iType), "invalid parameters") : DistanceRun(k, job, p);
    case kHblCompdistChooseScaled:
    case kHblCompdistChoose:
      return k == nullptr ? ChoiceError(Hex(type->iType), "invalid parameters")
                          : ChoiceRun(k, job, p, stage == kHblCompdistChooseScaled ? 1 : 0);
    default:
      return RunError(Hex(type->iType), "parval is invalid");
  }
}

int32_t HblCompdistDestroy(HblKernType* type) {
  auto* k = static_cast<Compdist*>(type->pPrivate);
  if (k == nullptr) return -1;
  // Cleared before the release, so a second destroy finds no state and returns -1.
  type->pPrivate = nullptr;
  return Release(k);
}

int32_t HblCompdistGetInfo(HblKernType* type, void* out, int32_t what) {
  auto* k = static_cast<Compdist*>(type->pPrivate);
  if (k == nullptr) return -1;
  if (what != 0) return GetInfoError(k->iType, "what => %d (not supported)", what);
  if (out == nullptr) return -1;
  // The caller's array needs room for eight entries per output plane, summed over all tiles; its
  // size is not passed in.
  auto* map = static_cast<int16_t*>(out);
  for (const HblCompdistTile& tile : k->plan.tiles) {
    const int32_t v = tile.variant;
    // The slots are filled up to whole planes: 21 candidates in three planes give 24 entries, the
    // last three empty. The value is an arithmetic sum, so a negative column borrows from the row:
    // origin (-8, -4) with entry 0x0103 gives -1024 + 259 - 8 = -773, which is row -3 times 256
    // plus column -5. A reader must subtract the signed low byte before dividing by 256.
    for (int32_t s = 0; s < 8 * k->outputs[v]; ++s)
      *map++ = s < k->candidates[v] ? static_cast<int16_t>((tile.y0 << 8) + k->order[v][s] + tile.x0) : kEmptySlot;
  }
  return 0;
}

}  // namespace orx::hbl
