/*
 * Each entry point follows one pattern: it rejects an empty context, takes the process lock
 * through a scoped guard, checks that a search exists and forwards the call to it. Initialize
 * creates the search and copies its parameters, macroblock counts and result addresses into the
 * context, so the caller can read results without another call. The P and B submits copy the
 * context's parameters back into the search first. The wait skips the lock, so a blocked encoder
 * does not hold up the others.
 */
#include "venc/gpu/dataflow/msapi.h"

#include <new>

#include "venc/gpu/dataflow/dataflow_kernels.h"
#include "venc/gpu/dataflow/motion_search.h"

namespace orx::dataflow {
namespace {

// Holds the process lock for one call; a call outside the lock's lifetime fails.
class MsapiLock {
 public:
  // The answer is taken once and kept, so the destructor unlocks exactly when the constructor
  // locked, even if the lock's existence changes in between.
  MsapiLock() : held_(FBAPI_LockExists()) {
    if (held_) FBAPI_Lock();
  }
  ~MsapiLock() {
    if (held_) FBAPI_Unlock();
  }
  bool Held() const { return held_; }

 private:
  bool held_;
};

}  // namespace

int32_t MSAPI_LibInit() {
  InitDataflowKernels();
  return 0;
}

int32_t MSAPI_Initialize(MsapiContext* context, const FbapiFrameBuffers* frames) {
  if (context == nullptr) return -1;
  MsapiLock lock;
  if (!lock.Held()) return -1;
  auto* search = new (std::nothrow) CMotionSearch();
  if (search == nullptr) return -1;
  if (search->Initialize(frames) < 0) {
    // A half-built search would keep its context, buffers and kernel modules: release it.
    search->Release();
    delete search;
    context->search = nullptr;
    return -1;
  }
  // Published only after a successful build, so the other entry points never see a half-built
  // search.
  context->search = search;
  search->GetSearchParams(&context->searchParams[0], &context->searchParams[1], &context->searchParams[2],
                          &context->searchParams[3]);
  // Rounds up to whole macroblocks: 1920x1080 gives 120 columns and 68 rows, the last row only
  // partly covered by picture.
  context->mbColumns = (frames->width + 15) / 16;
  context->mbRows = (frames->height + 15) / 16;
  context->resultP = search->GetMvBuffer(&context->resultPitch);
  context->resultB = search->GetMvbBuffer(nullptr);
  return 0;
}

int32_t MSAPI_Shutdown(MsapiContext* context) {
  if (context == nullptr) return -1;
  MsapiLock lock;
  if (!lock.Held() || context->search == nullptr) return -1;
  context->search->Release();
  delete context->search;
  context->search = nullptr;
  return 0;
}

int32_t MSAPI_Submit_MPEG2_IFrame(MsapiContext* context, int32_t slotA, int32_t slotB) {
  if (context == nullptr) return -1;
  MsapiLock lock;
  if (!lock.Held() || context->search == nullptr) return -1;
  return context->search->SubmitI(slotA, slotB);
}

int32_t MSAPI_Submit_MPEG2_PFrame(MsapiContext* context, int32_t current, int32_t staleSlot, int32_t coarseRef,
                                  int32_t fineRef) {
  if (context == nullptr) return -1;
  MsapiLock lock;
  if (!lock.Held() || context->search == nullptr) return -1;
  const int32_t* p = context->searchParams;
  // Changes a caller made to the context since the last submit take effect here, before any
  // program is queued.
  context->search->SetSearchParams(p[0], p[1], p[2], p[3]);
  return context->search->SubmitP(current, staleSlot, coarseRef, fineRef);
}

int32_t MSAPI_Submit_MPEG2_BFrame(MsapiContext* context, int32_t current, int32_t staleSlot, int32_t forwardCoarse,
                                  int32_t forwardFine, int32_t coarseRef, int32_t fineRef) {
  if (context == nullptr) return -1;
  MsapiLock lock;
  if (!lock.Held() || context->search == nullptr) return -1;
  const int32_t* p = context->searchParams;
  context->search->SetSearchParams(p[0], p[1], p[2], p[3]);
  return context->search->SubmitB(current, staleSlot, forwardCoarse, forwardFine, coarseRef, fineRef);
}

int32_t MSAPI_WaitForCompletion(MsapiContext* context, void* user) {
  if (context == nullptr || context->search == nullptr) return -1;
  return context->search->WaitForCompletion(user);
}

}  // namespace orx::dataflow
