/*
 * Runs a block motion search on a dataflow device and leaves four 16-bit words per 16x16
 * macroblock in host memory. Initialize opens the device, allocates buffers, creates the kernel
 * instances and sets their constants; it must succeed before a submit, and Release undoes it. P
 * and B submits share Search, which uploads pictures, refines a field of float records from
 * quarter size to full size, and copies it to the result buffer. Stale flags, kept between
 * submits, tell which references need a new upload. Search does not wait for the GPU, so results
 * are to be read only after the device's wait.
 */
#include "venc/gpu/dataflow/motion_search.h"

#include <cstring>
#include <initializer_list>

#include "venc/gpu/dataflow/dataflow_kernels.h"

namespace orx::dataflow {
namespace {

// Rows may share a kernel number: the four kiSad4x4Of8x8S rows use one compiled program, but each
// instance has its own constant buffer and so its own offset.
struct InstanceRow {
  const char* name;
  int32_t kernel;
};

// The instances in creation order (the fields of the class in the same order).
constexpr InstanceRow kInstances[] = {
    {"kiMemCpy", kKernelMemCpy},
    {"kiMvCpy2Gpu", kKernelMvCpy2Gpu},
    {"kiMvCpy2Cpu", kKernelMvCpy2Cpu},
    {"kiDecimate", kKernelDecimate},
    {"kiMvSelect4x4", kKernelMvSelect4x4},
    {"kiSad4x4Of8x8S_LT", kKernelSad4x4Of8x8S},
    {"kiSad4x4Of8x8S_RT", kKernelSad4x4Of8x8S},
    {"kiSad4x4Of8x8S_LB", kKernelSad4x4Of8x8S},
    {"kiSad4x4Of8x8S_RB", kKernelSad4x4Of8x8S},
    {"kiMvSelect8x8", kKernelMvSelect8x8},
    {"kiSad4x4Of16x16D", kKernelSad4x4Of16x16D},
    {"kiSum2x2", kKernelSum2x2},
    {"kiMvSelect16x16D", kKernelMvSelect16x16D},
    {"kiSad4x4Of16x16B", kKernelSad4x4Of16x16B},
    {"kiMvSelect16x16B", kKernelMvSelect16x16B},
    {"kiSad4x4Of16x16BD", kKernelSad4x4Of16x16BD},
    {"kiMvbCpy2Cpu", kKernelMvbCpy2Cpu},
};

// Zero bytes give resource 0 and a null cpuAddress, which is how Release recognizes a buffer that
// was never allocated.
void Clear(DataflowBuffer* buffer) { std::memset(static_cast<void*>(buffer), 0, sizeof(*buffer)); }

}  // namespace

// The pointers are paired with kInstances by index, so both lists must keep the same order.
CMotionSearch::CMotionSearch()
    : instances_{&kiMemCpy_,          &kiMvCpy2Gpu_,       &kiMvCpy2Cpu_,       &kiDecimate_,
                 &kiMvSelect4x4_,     &kiSad4x4Of8x8S_LT_, &kiSad4x4Of8x8S_RT_, &kiSad4x4Of8x8S_LB_,
                 &kiSad4x4Of8x8S_RB_, &kiMvSelect8x8_,     &kiSad4x4Of16x16D_,  &kiSum2x2_,
                 &kiMvSelect16x16D_,  &kiSad4x4Of16x16B_,  &kiMvSelect16x16B_,  &kiSad4x4Of16x16BD_,
                 &kiMvbCpy2Cpu_} {
  // Checks only the number of rows. Two swapped rows would still compile and give an instance the
  // wrong name and program.
  static_assert(sizeof(kInstances) / sizeof(kInstances[0]) == kInstanceCount);
  for (int k = 0; k < kMotionSearchMaxFrames; ++k) {
    Clear(&frameShared_[k]);
    Clear(&frameFull_[k]);
    Clear(&frameHalf_[k]);
    Clear(&frameQuarter_[k]);
  }
  for (DataflowBuffer* b : {&mvResultP_, &mvResultB_, &mvFieldP_, &mvFieldB_, &sadBlocksA_, &sadBlocksB_,
                            &sad8x8_[0], &sad8x8_[1], &sad8x8_[2], &sad8x8_[3], &spareBlocks_, &spare8x8_})
    Clear(b);
}

// Compares the text of the names, so name must not be null. It answers the instance even before
// Initialize has created it, and null for an unknown name.
const CKernel* CMotionSearch::FindKernel(const char* name) const {
  for (int i = 0; i < kInstanceCount; ++i) {
    if (std::strcmp(kInstances[i].name, name) == 0) return instances_[i];
  }
  return nullptr;
}

// Any failure answers -1 and leaves what was made so far in place; Release is the way to give it
// back.
int32_t CMotionSearch::Initialize(const FbapiFrameBuffers* frames) {
  if (frames == nullptr || frames->buffers == nullptr) {
    LogError("CMotionSearch::Initialize() frame buffer not initialized");
    return -1;
  }
  // The device copies are kept for at most 16 frame slots: a larger set is refused rather than
  // written past the slot arrays.
  if (frames->count < 1 || frames->count > kMotionSearchMaxFrames) {
    LogError("CMotionSearch::Initialize() %d frame buffers (at most %d)", frames->count, kMotionSearchMaxFrames);
    return -1;
  }
  frameCount_ = frames->count;
  width_ = frames->width;
  height_ = frames->height;
  // Rounded up, so a partly filled last macroblock counts: a height of 1080 gives 1095 / 16 = 68
  // rows.
  mbColumns_ = (width_ + 15) / 16;
  mbRows_ = (height_ + 15) / 16;
  // These defaults replace whatever was set earlier, so a caller's own SetSearchParams has to come
  // after Initialize.
  SetSearchParams(3, 2, 7, 0);
  if (OpenDevice(frames->deviceIndex) != 0) return -1;

  const uint32_t w = static_cast<uint32_t>(width_), h = static_cast<uint32_t>(height_);
  const uint32_t c = static_cast<uint32_t>(mbColumns_), r = static_cast<uint32_t>(mbRows_);
  for (int k = 0; k < frameCount_; ++k) {
    // A copy of the caller's description. Its memory handle is zeroed first, because Release takes
    // a non-zero handle as the sign that UnuseCommonBuffer is due.
    frameShared_[k] = frames->buffers[k];
    frameShared_[k].memory = 0;
    UseCommonBuffer(&frameShared_[k]);
    // Nothing has been uploaded yet, so the first use of a slot as a reference must copy it.
    frameStale_[k] = 1;
    AllocGpuBuffer(&frameFull_[k], w, h, kDataflowU8x1);
    AllocGpuBuffer(&frameHalf_[k], w >> 1, h >> 1, kDataflowU8x1);
    AllocGpuBuffer(&frameQuarter_[k], w >> 2, h >> 2, kDataflowU8x1);
  }
  // Sizes follow the macroblock grid: one element per macroblock for results and fields, 2x2 for
  // the sad8x8 buffers, 4x4 for the block buffers. A 1920x1080 picture has 120x68, 240x136 and
  // 480x272 elements.
  AllocSysBuffer(&mvResultP_, c, r, kDataflowU16x4);
  AllocGpuBuffer(&mvFieldP_, c, r, kDataflowF32x4);
  for (DataflowBuffer& b : sad8x8_) AllocGpuBuffer(&b, 2 * c, 2 * r, kDataflowF32x4);
  AllocGpuBuffer(&sadBlocksB_, 4 * c, 4 * r, kDataflowF32x4);
  AllocGpuBuffer(&sadBlocksA_, 4 * c, 4 * r, kDataflowF32x4);
  AllocGpuBuffer(&spareBlocks_, 4 * c, 4 * r, kDataflowF32x1);
  AllocGpuBuffer(&spare8x8_, 2 * c, 2 * r, kDataflowF32x1);
  AllocSysBuffer(&mvResultB_, c, r, kDataflowU16x4);
  AllocGpuBuffer(&mvFieldB_, c, r, kDataflowF32x4);
  // The allocations above are not tested one by one; this single check covers them.
  if (HasError()) return -1;

  for (int i = 0; i < kInstanceCount; ++i) {
    // Set before Create, so that when instance i fails, Release destroys only the ones before it.
    createdCount_ = i;
    if (instances_[i]->Create(this, kInstances[i].name, GetDataflowKernel(kInstances[i].kernel), 0) != 0) return -1;
  }
  createdCount_ = kInstanceCount;
  if (HasError()) return -1;

  const float cf = static_cast<float>(mbColumns_), rf = static_cast<float>(mbRows_);
  const float wf = static_cast<float>(width_), hf = static_cast<float>(height_);
  struct ConstantRow {
    CKernel* kernel;
    float x, y, z, w;
  };
  // For 1920x1080 the two limits are 476 and 268 for kiMvSelect4x4, where a macroblock is 4
  // samples wide, and 1904 and 1064 for the 16x16 selections. The four kiSad4x4Of8x8S rows differ
  // only in the signs of x and y, one per quarter of the block.
  const ConstantRow constants[] = {
      {&kiMemCpy_, static_cast<float>(frames->padX), static_cast<float>(frames->padY), 0, 0},
      {&kiMvSelect4x4_, (cf - 1) * 4, (rf - 1) * 4, 0, 0},
      {&kiSad4x4Of8x8S_LT_, -1, -1, 0.5f, 0.5f},
      {&kiSad4x4Of8x8S_RT_, 1, -1, 0.5f, 0.5f},
      {&kiSad4x4Of8x8S_LB_, -1, 1, 0.5f, 0.5f},
      {&kiSad4x4Of8x8S_RB_, 1, 1, 0.5f, 0.5f},
      {&kiMvSelect8x8_, (cf - 1) * 16, (rf - 1) * 16, 0, 0},
      {&kiMvSelect16x16D_, wf - 16, hf - 16, 0, 0},
      {&kiMvSelect16x16B_, wf - 16, hf - 16, 0, 0},
  };
  for (const ConstantRow& row : constants) {
    if (row.kernel->SetConstant(0, row.x, row.y, row.z, row.w) != 0) return -1;
  }
  return HasError() ? -1 : 0;
}

// Only what was made is undone, so that a search whose Initialize failed half-way releases
// cleanly too.
int32_t CMotionSearch::Release() {
  // Programs of a search whose wait never came, or failed, may still write the buffers and the
  // result memory freed below: they are waited for first, within the wait's own limit.
  WaitForEvent(nullptr);
  // Skips buffers that were never allocated, as after an Initialize that stopped early.
  auto freeHeld = [this](DataflowBuffer* b) {
    if (b->resource != 0 || b->cpuAddress != nullptr) FreeBuffer(b);
  };
  for (int k = 0; k < frameCount_; ++k) {
    if (frameShared_[k].memory != 0) UnuseCommonBuffer(&frameShared_[k]);
    frameShared_[k].cpuAddress = nullptr;  // the frame-buffer interface owns that memory
    freeHeld(&frameFull_[k]);
    freeHeld(&frameHalf_[k]);
    freeHeld(&frameQuarter_[k]);
  }
  for (DataflowBuffer* b : {&mvResultP_, &mvFieldP_, &sad8x8_[0], &sad8x8_[1], &sad8x8_[2], &sad8x8_[3],
                            &sadBlocksB_, &sadBlocksA_, &spareBlocks_, &spare8x8_, &mvResultB_, &mvFieldB_})
    freeHeld(b);
  // Every instance is destroyed and the device closed even when one instance refuses: the
  // caller frees this object whatever the answer, and nothing could end them afterwards.
  int32_t result = 0;
  // Only instances whose Create succeeded are counted here. This runs before CloseDevice, while
  // the device they belong to is still open.
  for (int i = 0; i < createdCount_; ++i) {
    if (instances_[i]->Destroy() != 0) result = -1;
  }
  createdCount_ = 0;
  frameCount_ = 0;
  CloseDevice();
  return result;
}

// Binds and runs one kernel over the whole of its first output, since SetOutputs resets the
// domain. Null inputs are skipped, but the rest must match the kernel's input count exactly, or
// the step fails before anything runs.
int32_t CMotionSearch::Step(CKernel& kernel, DataflowBuffer* i0, DataflowBuffer* i1, DataflowBuffer* i2,
                            DataflowBuffer* i3, DataflowBuffer* i4, DataflowBuffer* o0, DataflowBuffer* o1) {
  if (kernel.SetInputs(i0, i1, i2, i3, i4) != 0) return -1;
  if (kernel.SetOutputs(o0, o1) != 0) return -1;
  return kernel.Run(0);
}

int32_t CMotionSearch::Upload(int32_t slot) {
  // SetDomain has to come last, because SetOutputs would reset the domain.
  if (kiMemCpy_.SetInputs(&frameShared_[slot]) != 0 || kiMemCpy_.SetOutputs(&frameFull_[slot]) != 0 ||
      kiMemCpy_.SetDomain(0, 0, width_, height_) != 0)
    return -1;
  return kiMemCpy_.Run(0);
}

// The half-size picture must be made first, as the second step reads it. Both steps use the same
// instance with its buffers bound anew.
int32_t CMotionSearch::BuildPyramid(int32_t slot) {
  if (Step(kiDecimate_, &frameFull_[slot], nullptr, nullptr, nullptr, nullptr, &frameHalf_[slot]) != 0) return -1;
  return Step(kiDecimate_, &frameHalf_[slot], nullptr, nullptr, nullptr, nullptr, &frameQuarter_[slot]);
}

int32_t CMotionSearch::SubmitI(int32_t slotA, int32_t slotB) {
  if (SlotValid(slotA)) frameStale_[slotA] = 1;
  if (SlotValid(slotB)) frameStale_[slotB] = 1;
  return 0;
}

int32_t CMotionSearch::SubmitP(int32_t current, int32_t staleSlot, int32_t coarseRef, int32_t fineRef) {
  return Search({&mvFieldP_, &mvResultP_}, current, staleSlot, coarseRef, fineRef);
}

int32_t CMotionSearch::SubmitB(int32_t current, int32_t staleSlot, int32_t /*forwardCoarse*/,
                               int32_t /*forwardFine*/, int32_t coarseRef, int32_t fineRef) {
  // The current picture is uploaded here too: a B picture without a forward pass (one that
  // leads a closed GOP) had no P search of its own, and its slot's device copies would still
  // hold the picture that used the slot before.
  return Search({&mvFieldB_, &mvResultB_}, current, staleSlot, coarseRef, fineRef);
}

// With the default parameters and references already on the device, one search runs 20 programs: 3
// for the current picture, 6 on the pyramid, 6 in two full-size passes, 4 in the last stage and 1
// copy back.
int32_t CMotionSearch::Search(const Direction& d, int32_t current, int32_t staleSlot,
                              int32_t coarseRef, int32_t fineRef) {
  // A slot outside the set would index past the slot arrays: the submit is refused.
  if (!SlotValid(current) || !SlotValid(coarseRef) || !SlotValid(fineRef) || staleSlot >= frameCount_) return -1;
  // A negative staleSlot means none. The mark is set before the flag of current is cleared, so if
  // both name one slot it ends up as fresh, while a stale slot that is also a reference is
  // uploaded again below.
  if (staleSlot >= 0) frameStale_[staleSlot] = 1;
  const bool pyramid = searchParams_[0] != 0;
  // The current picture is always uploaded: its slot is written with each new picture.
  frameStale_[current] = 0;
  if (Upload(current) != 0) return -1;
  if (pyramid && BuildPyramid(current) != 0) return -1;
  if (frameStale_[coarseRef] != 0) {
    frameStale_[coarseRef] = 0;
    if (Upload(coarseRef) != 0) return -1;
    if (pyramid && BuildPyramid(coarseRef) != 0) return -1;
  }
  if (pyramid) {
    // Starts the field from the two quarter-size pictures alone; no earlier vectors go in.
    if (Step(kiMvSelect4x4_, &frameQuarter_[current], &frameQuarter_[coarseRef], nullptr, nullptr, nullptr,
             d.field) != 0)
      return -1;
    // Bit 1 adds the half-size refinement: with parameter 0 equal to 1 the quarter-size result
    // goes straight on, with 3 it is refined first.
    if ((searchParams_[0] & 2) != 0) {
      CKernel* quarters[4] = {&kiSad4x4Of8x8S_LT_, &kiSad4x4Of8x8S_RT_, &kiSad4x4Of8x8S_LB_, &kiSad4x4Of8x8S_RB_};
      for (int q = 0; q < 4; ++q) {
        if (Step(*quarters[q], d.field, &frameHalf_[current], &frameHalf_[coarseRef], nullptr, nullptr,
                 &sad8x8_[q]) != 0)
          return -1;
      }
      // The field is both input and output, so the next stage starts from the refined vectors.
      if (Step(kiMvSelect8x8_, &sad8x8_[0], &sad8x8_[1], &sad8x8_[2], &sad8x8_[3], d.field, d.field) != 0)
        return -1;
    }
  } else {
    // No pyramid: the previous result, or what the caller left in the result buffer, starts.
    if (Step(kiMvCpy2Gpu_, d.result, nullptr, nullptr, nullptr, nullptr, d.field) != 0) return -1;
  }

  // Parameter 3 runs no kernel of its own here; alone it only causes the upload of a stale
  // fineRef.
  if (searchParams_[1] != 0 || searchParams_[2] != 0 || searchParams_[3] != 0) {
    if (frameStale_[fineRef] != 0) {
      frameStale_[fineRef] = 0;
      if (Upload(fineRef) != 0) return -1;
    }
    // Parameter 1 is the number of passes, each starting from the field the last one wrote. Block
    // sums of 4x4 per macroblock are reduced by Sum2x2 to 2x2 and then selected from. The pass
    // overwrites sad8x8_[0], so the half-size stage must have used it before.
    for (int pass = 0; pass < searchParams_[1]; ++pass) {
      if (Step(kiSad4x4Of16x16D_, d.field, &frameFull_[current], &frameFull_[fineRef], nullptr, nullptr,
               &sadBlocksB_) != 0 ||
          Step(kiSum2x2_, &sadBlocksB_, nullptr, nullptr, nullptr, nullptr, &sad8x8_[0]) != 0 ||
          Step(kiMvSelect16x16D_, &sad8x8_[0], d.field, nullptr, nullptr, nullptr, d.field) != 0)
        return -1;
    }
    // Tested only for non-zero, so 7 and 1 act alike here. The kernel fills two block buffers in
    // one run, and each needs its own Sum2x2 before the selection reads both.
    if (searchParams_[2] != 0) {
      if (Step(kiSad4x4Of16x16B_, d.field, &frameFull_[current], &frameFull_[fineRef], nullptr, nullptr,
               &sadBlocksA_, &sadBlocksB_) != 0 ||
          Step(kiSum2x2_, &sadBlocksA_, nullptr, nullptr, nullptr, nullptr, &sad8x8_[0]) != 0 ||
          Step(kiSum2x2_, &sadBlocksB_, nullptr, nullptr, nullptr, nullptr, &sad8x8_[1]) != 0 ||
          Step(kiMvSelect16x16B_, &sad8x8_[0], &sad8x8_[1], d.field, nullptr, nullptr, d.field) != 0)
        return -1;
    }
  }
  // Runs whichever stages were chosen, since the caller can read only the result buffer, not the
  // field.
  if (Step(kiMvCpy2Cpu_, d.field, nullptr, nullptr, nullptr, nullptr, d.result) != 0) return -1;
  Flush();
  return 0;
}

// Each macroblock has four words: level, cost, x and y, the vector in half samples as two's
// complement. The memory belongs to this object and ends with Release; pitch may be null.
uint16_t* CMotionSearch::GetMvBuffer(int32_t* pitch) {
  if (pitch != nullptr) *pitch = static_cast<int32_t>(mvResultP_.pitch);
  return static_cast<uint16_t*>(mvResultP_.cpuAddress);
}

uint16_t* CMotionSearch::GetMvbBuffer(int32_t* pitch) {
  if (pitch != nullptr) *pitch = static_cast<int32_t>(mvResultB_.pitch);
  return static_cast<uint16_t*>(mvResultB_.cpuAddress);
}

// Gives the shared frame itself, not the device copy. It includes the padding, so the picture
// starts padX across and padY down.
uint8_t* CMotionSearch::GetRefBuffer(int32_t slot, int32_t* pitch) {
  if (!SlotValid(slot)) return nullptr;
  if (pitch != nullptr) *pitch = static_cast<int32_t>(frameShared_[slot].pitch);
  return static_cast<uint8_t*>(frameShared_[slot].cpuAddress);
}

// Values are stored unchecked and apply from the next P or B submit.
void CMotionSearch::SetSearchParams(int32_t p0, int32_t p1, int32_t p2, int32_t p3) {
  searchParams_[0] = p0;
  searchParams_[1] = p1;
  searchParams_[2] = p2;
  searchParams_[3] = p3;
}

// Unlike the pitch arguments above, none of these pointers may be null.
void CMotionSearch::GetSearchParams(int32_t* p0, int32_t* p1, int32_t* p2, int32_t* p3) const {
  *p0 = searchParams_[0];
  *p1 = searchParams_[1];
  *p2 = searchParams_[2];
  *p3 = searchParams_[3];
}

}  // namespace orx::dataflow
