// Jobs: a job belongs to one open device and holds its context and the event of the last
// program or copy queued into it; the context's events complete in order, so that event tells
// when the whole job is done.
#include <cstdio>
#include <cstdlib>

#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/hbl/core/hbl.h"
#include "venc/gpu/hbl/core/hbl_records.h"

namespace orx::hbl {
namespace {

// HblJobCreate sets pRecord as its last step, so a job that has one also has a context.
bool Exists(const HblJob* job) { return job != nullptr && job->pRecord != nullptr; }

}  // namespace

// The caller sets iDevice beforehand, and that device must be open. The job is written only after
// every check has passed, so a failed create leaves it as it was.
int32_t HblJobCreate(HblJob* job) {
  if (job == nullptr) return -1;
  auto* record = static_cast<HblJobRecord*>(std::calloc(1, sizeof(HblJobRecord)));
  if (record == nullptr) {
    std::fprintf(stderr, "ERROR: HblJobCreate: calloc() failed\n");
    return -1;
  }
  // A negative answer means there is no context to use; the record must be freed here because the
  // job does not own it yet.
  int32_t context = HblDevGetContext(job->iDevice);
  if (context < 0) {
    std::fprintf(stderr, "ERROR: HblJobCreate: selected GPU device is invalid/unopen\n");
    std::free(record);
    return -1;
  }
  record->context = static_cast<uint32_t>(context);
  // Event 0 stands for "nothing queued yet", which is how HblJobIsDone reads it.
  record->event = 0;
  job->pRecord = record;
  return 0;
}

// Only checks the job; it queues nothing and does not reset the event of earlier work.
int32_t HblJobBegin(HblJob* job) {
  if (!Exists(job)) {
    std::fprintf(stderr, "ERROR: HblJobBegin: inconsistent parameters\n");
    return -1;
  }
  return 0;
}

// Hands the job to the kernel type, which does the queuing, and returns the type's answer
// unchanged. pfnKernRun needs no null test because HblKernRegister refuses a type without it.
int32_t HblJobRun(HblJob* job, HblKern* kern, void* params, int32_t stage) {
  if (!Exists(job) || kern == nullptr || kern->pType == nullptr) {
    std::fprintf(stderr, "ERROR: HblJobRun: inconsistent parameters\n");
    return -1;
  }
  return kern->pType->pfnKernRun(kern->pType, job, params, stage);
}

// Queues a copy of one whole memory object. The copy's event replaces the one in the record, so
// HblJobIsDone then asks about this copy. Note that gcxMemCopy takes the source before the
// destination, the reverse of this function's parameters.
int32_t HblJobGcxMemCopy(HblJob* job, HblBuf* dst, int32_t dstPlane, HblBuf* src, int32_t srcPlane) {
  if (!Exists(job)) {
    std::fprintf(stderr, "ERROR: HblJobGcxMemCopy: invalid job parameters\n");
    return -1;
  }
  if (!Created(src)) {
    std::fprintf(stderr, "ERROR: HblJobGcxMemCopy: invalid source buffer\n");
    return -1;
  }
  if (!Created(dst)) {
    std::fprintf(stderr, "ERROR: HblJobGcxMemCopy: invalid destination buffer\n");
    return -1;
  }
  int32_t srcMem = src->pType->pfnGetMem(src->pType, srcPlane);
  int32_t dstMem = dst->pType->pfnGetMem(dst->pType, dstPlane);
  if (srcPlane < 0 || srcPlane >= src->pType->iNumPlanes || srcMem < 0) {
    std::fprintf(stderr, "ERROR: HblJobGcxMemCopy: invalid source plane\n");
    return -1;
  }
  if (dstPlane < 0 || dstPlane >= dst->pType->iNumPlanes || dstMem < 0) {
    std::fprintf(stderr, "ERROR: HblJobGcxMemCopy: invalid destination plane\n");
    return -1;
  }
  gcx::GcxResult r = gcx::gcxMemCopy(&job->pRecord->event, job->pRecord->context, static_cast<uint32_t>(srcMem),
                                     static_cast<uint32_t>(dstMem), 0);
  if (r != 0) {
    std::fprintf(stderr, "ERROR: HblJobGcxMemCopy: gcxMemCopy() => 0x%08x\n", static_cast<uint32_t>(r));
    return -1;
  }
  return 0;
}

// Flushes the context without asking whether the work has finished; completion is polled through
// HblJobIsDone.
int32_t HblJobEnd(HblJob* job) {
  if (!Exists(job)) {
    std::fprintf(stderr, "ERROR: HblJobEnd: inconsistent parameters\n");
    return -1;
  }
  gcx::GcxResult r = gcx::gcxCtxFlush(job->pRecord->context);
  if (r != 0) {
    std::fprintf(stderr, "ERROR: HblJobEnd: gcxCtxFlush() => 0x%08x [failed]\n", static_cast<uint32_t>(r));
    return -1;
  }
  return 0;
}

// Has three answers, so it must not be used as a plain truth value: 1 when the last event is done,
// 0 while it is pending or when nothing was queued, -1 on an error.
int32_t HblJobIsDone(HblJob* job) {
  if (!Exists(job)) {
    std::fprintf(stderr, "ERROR: HblJobIsDone: inconsistent parameters\n");
    return -1;
  }
  if (job->pRecord->event == 0) return 0;
  gcx::GcxResult r = gcx::gcxCtxIsEventDone(job->pRecord->context, job->pRecord->event);
  if (r == gcx::GCX_RESULT_PENDING) return 0;
  if (r == 0) return 1;
  std::fprintf(stderr, "ERROR: HblJobIsDone: gcxCtxIsEventDone() => 0x%08x [failed]\n", static_cast<uint32_t>(r));
  return -1;
}

int32_t HblJobDestroy(HblJob* job) {
  if (!Exists(job)) {
    std::fprintf(stderr, "ERROR: HblJobDestroy: inconsistent parameters\n");
    return -1;
  }
  // Only the record belongs to the job; the context came from the device and is left alone. The
  // reset that follows also clears iDevice, which has to be set again before the job is reused.
  std::free(job->pRecord);
  *job = HblJob{};
  return 0;
}

}  // namespace orx::hbl
