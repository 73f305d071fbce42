#pragma once
// CMotionSearch of the dataflow path: one vector per 16x16 macroblock, found on one device by a
// chain of dataflow kernels: a full search on quarter-resolution pictures, an optional 8x8
// refinement at half resolution, refinement passes and a last stage at full resolution, and a
// copy of the vectors and costs into a result buffer in system memory that the CPU reads. It
// keeps device copies (full, half, quarter) of the encoder's frame buffers and refreshes a
// slot's copies only when the slot was marked stale. Submits queue the programs and return at
// once; WaitForCompletion waits for them. The MSAPI functions are its only users, and every
// call but the wait runs under the frame-buffer interface's process lock.
#include <cstdint>

#include "venc/gpu/dataflow/dataflow_buffer.h"
#include "venc/gpu/dataflow/dataflow_device.h"
#include "venc/gpu/dataflow/fbapi.h"
#include "venc/gpu/dataflow/kernel.h"

namespace orx::dataflow {

inline constexpr int kMotionSearchMaxFrames = 16;

class CMotionSearch : public CDataflow {
 public:
  CMotionSearch();

  // Opens the record's device and builds every buffer and kernel instance; 0 or -1. A record
  // without buffers, or with more than 16 frames, is refused with a logged error.
  int32_t Initialize(const FbapiFrameBuffers* frames);
  // Frees the buffers, destroys the kernel instances and closes the device; -1 when an instance
  // cannot be destroyed (the others are destroyed and the device closed all the same).
  int32_t Release();

  // Marks both slots stale; nothing is queued.
  int32_t SubmitI(int32_t slotA, int32_t slotB);
  // Queues a P search of slot current against coarseRef (pyramid stages) and fineRef (full
  // resolution) into the P buffers; staleSlot, when not negative, is marked stale first.
  int32_t SubmitP(int32_t current, int32_t staleSlot, int32_t coarseRef, int32_t fineRef);
  // The backward search into the B buffers; the forward reference's two slots are not read.
  // Uploads the current picture as SubmitP does: not every B picture had a forward P search.
  int32_t SubmitB(int32_t current, int32_t staleSlot, int32_t forwardCoarse, int32_t forwardFine,
                  int32_t coarseRef, int32_t fineRef);
  int32_t WaitForCompletion(void* user) { return WaitForEvent(user); }

  // CPU addresses of the result buffers (four 16-bit words per macroblock: level, cost, x, y in
  // half samples) and their pitch in elements.
  uint16_t* GetMvBuffer(int32_t* pitch);
  uint16_t* GetMvbBuffer(int32_t* pitch);
  uint8_t* GetRefBuffer(int32_t slot, int32_t* pitch);
  void SetSearchParams(int32_t p0, int32_t p1, int32_t p2, int32_t p3);
  void GetSearchParams(int32_t* p0, int32_t* p1, int32_t* p2, int32_t* p3) const;

  int32_t FrameCount() const { return frameCount_; }
  int32_t MbColumns() const { return mbColumns_; }
  int32_t MbRows() const { return mbRows_; }
  bool IsStale(int32_t slot) const { return frameStale_[slot] != 0; }
  // The kernel instance of that name ("kiMemCpy" ...), null when none.
  const CKernel* FindKernel(const char* name) const;

 private:
  static constexpr int kInstanceCount = 17;
  // The per-direction buffers a search works on.
  struct Direction {
    DataflowBuffer* field;
    DataflowBuffer* result;
  };

  bool SlotValid(int32_t slot) const { return slot >= 0 && slot < frameCount_; }
  int32_t Step(CKernel& kernel, DataflowBuffer* i0, DataflowBuffer* i1, DataflowBuffer* i2, DataflowBuffer* i3,
               DataflowBuffer* i4, DataflowBuffer* o0, DataflowBuffer* o1 = nullptr);
  int32_t Upload(int32_t slot);
  int32_t BuildPyramid(int32_t slot);
  int32_t Search(const Direction& d, int32_t current, int32_t staleSlot, int32_t coarseRef, int32_t fineRef);

  // Kernel instances, in the order they are created and destroyed.
  CKernel kiMemCpy_;
  CKernel kiMvCpy2Gpu_;
  CKernel kiMvCpy2Cpu_;
  CKernel kiDecimate_;
  CKernel kiMvSelect4x4_;
  CKernel kiSad4x4Of8x8S_LT_;
  CKernel kiSad4x4Of8x8S_RT_;
  CKernel kiSad4x4Of8x8S_LB_;
  CKernel kiSad4x4Of8x8S_RB_;
  CKernel kiMvSelect8x8_;
  CKernel kiSad4x4Of16x16D_;
  CKernel kiSum2x2_;
  CKernel kiMvSelect16x16D_;
  CKernel kiSad4x4Of16x16B_;
  CKernel kiMvSelect16x16B_;
  CKernel kiSad4x4Of16x16BD_;
  CKernel kiMvbCpy2Cpu_;

  CKernel* instances_[kInstanceCount];  // the fields above, in that order

  DataflowBuffer frameShared_[kMotionSearchMaxFrames];
  DataflowBuffer frameFull_[kMotionSearchMaxFrames];
  DataflowBuffer frameHalf_[kMotionSearchMaxFrames];
  DataflowBuffer frameQuarter_[kMotionSearchMaxFrames];
  DataflowBuffer mvResultP_;
  DataflowBuffer mvResultB_;
  DataflowBuffer mvFieldP_;
  DataflowBuffer mvFieldB_;
  DataflowBuffer sadBlocksA_;
  DataflowBuffer sadBlocksB_;
  DataflowBuffer sad8x8_[4];
  DataflowBuffer spareBlocks_;  // allocated with the others, used by no search
  DataflowBuffer spare8x8_;

  int32_t createdCount_ = 0;  // instances created so far
  int32_t frameCount_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t mbColumns_ = 0;
  int32_t mbRows_ = 0;
  int32_t searchParams_[4] = {};
  uint8_t frameStale_[kMotionSearchMaxFrames] = {};
};

}  // namespace orx::dataflow
