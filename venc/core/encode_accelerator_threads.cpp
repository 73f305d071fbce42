// The encode accelerator's threads: the start with priority and processor, the dispatcher, the
// three worker loops and the job bodies they run.
#include <x86intrin.h>

#include <chrono>

#include "venc/core/encode_accelerator_pool.h"
#include "venc/core/preprocessor.h"

namespace orx::venc {
namespace {

constexpr uint16_t kEstimationKinds = ACC_JOB_REFINE | ACC_JOB_SEARCH;
constexpr int kDispatcherPriority = 15;  // time critical: a posted job reaches a worker at once

}  // namespace

// The thread procedures. Each thread applies its own priority level first.
void AccDispatcherThread(void* pool) {
  auto* self = static_cast<CEncAccelerationInst*>(pool);
  platform::SetThreadPriorityLevel(platform::CurrentThreadId(), kDispatcherPriority);
  self->AccDispatcher();
}

void AccMeWorkerThread(void* argument) {
  auto* worker = static_cast<AccWorker*>(argument);
  platform::SetThreadPriorityLevel(platform::CurrentThreadId(), worker->priority);
  worker->pool->WorkerLoop(worker, &CEncAccelerationInst::AccRunMeJob);
  worker->running.store(0, std::memory_order_release);
}

void AccMcpWorkerThread(void* argument) {
  auto* worker = static_cast<AccWorker*>(argument);
  platform::SetThreadPriorityLevel(platform::CurrentThreadId(), worker->priority);
  worker->pool->WorkerLoop(worker, &CEncAccelerationInst::AccRunMcpJob);
  worker->running.store(0, std::memory_order_release);
}

void AccPreprocessWorkerThread(void* argument) {
  auto* worker = static_cast<AccWorker*>(argument);
  platform::SetThreadPriorityLevel(platform::CurrentThreadId(), worker->priority);
  worker->pool->WorkerLoop(worker, &CEncAccelerationInst::AccRunPreprocessJob);
  worker->running.store(0, std::memory_order_release);
}

platform::NativeThread* CEncAccelerationInst::StartAccThread(platform::ThreadProc proc, void* argument, int cpu,
                                                             uint64_t* applied) {
  if (applied != nullptr) *applied = 0;
  platform::NativeThread* thread = platform::StartNativeThread(proc, argument, 0);
  if (thread == nullptr || cpu == -1) return thread;
  // The processor's bit; one outside the usable set is folded into it by the remainder. A mask
  // of 0 leaves the affinity as it is, and a refused affinity is ignored.
  uint32_t mask = 1u << (static_cast<uint32_t>(cpu) % 32);
  if (usableCpuMask_ != 0 && mask > usableCpuMask_) mask %= usableCpuMask_;
  if (mask != 0 && platform::SetThreadAffinity(thread, mask) && applied != nullptr) *applied = mask;
  return thread;
}

void CEncAccelerationInst::AccDispatcher() {
  std::unique_lock hold(lock_);
  while (stop_.load(std::memory_order_acquire) == 0) {
    // TakePostedJob: the first posted slot becomes dispatched; with none, sleep until a post.
    AccJobSlot* slot = slots_.TakePosted();
    if (slot == nullptr) {
      dispatcherWake_.wait(hold, [this] { return dispatcherSignalled_; });
      dispatcherSignalled_ = false;
      continue;
    }
    const uint16_t kind = slot->job.kind;
    hold.unlock();
    WakeWorkersOf(kind, 1);
    hold.lock();
  }
}

void CEncAccelerationInst::WakeWorkersOf(uint16_t kind, uint32_t jobs) {
  const auto wake = [jobs](platform::Semaphore* semaphore, std::atomic<uint32_t>& handedOut) {
    // Counted before the release, so a spinning worker that sees the count finds the
    // semaphore's count too, or waits for it only as long as the release takes. Several jobs
    // go in one release, which wakes as many sleeping workers at once.
    handedOut.fetch_add(jobs, std::memory_order_release);
    if (!platform::ReleaseSemaphore(semaphore, jobs)) handedOut.fetch_sub(jobs, std::memory_order_relaxed);
  };
  if ((kind & kEstimationKinds) != 0) wake(meWakeup_, meHandedOut_);
  if ((kind & ACC_JOB_PREDICTION) != 0) wake(mcpWakeup_, mcpHandedOut_);
  if ((kind & ACC_JOB_PREPROCESS) != 0) wake(preprocessWakeup_, preprocessHandedOut_);
}

bool CEncAccelerationInst::WorkerLooking(uint16_t kind) const {
  return ((kind & kEstimationKinds) != 0 && meLooking_.load(std::memory_order_acquire) != 0) ||
         ((kind & ACC_JOB_PREDICTION) != 0 && mcpLooking_.load(std::memory_order_acquire) != 0) ||
         ((kind & ACC_JOB_PREPROCESS) != 0 && preprocessLooking_.load(std::memory_order_acquire) != 0);
}

bool CEncAccelerationInst::WaitForWork(AccWorker* worker) {
  // Long enough to catch the next row job of the per-row pipeline, which comes one row's
  // full-pel search after the last; short against a picture, so that a worker idle between
  // pictures soon sleeps.
  constexpr auto kSpin = std::chrono::microseconds(100);
  // The spin is worth its processor time only while jobs follow each other closely: after a
  // wait longer than this (band jobs come one a picture) the worker sleeps at once.
  constexpr auto kCloseJobs = 4 * kSpin;
  const auto start = std::chrono::steady_clock::now();
  if (worker->spins.load(std::memory_order_relaxed) && worker->jobsClose) {
    worker->looking->fetch_add(1, std::memory_order_acq_rel);
    for (;;) {
      bool seen = false;
      for (int i = 0; i < 32 && !seen; ++i) {
        seen = worker->handedOut->load(std::memory_order_acquire) != 0 ||
               stop_.load(std::memory_order_relaxed) != 0;
        if (!seen) _mm_pause();
      }
      if (seen || std::chrono::steady_clock::now() - start > kSpin) break;
    }
    worker->looking->fetch_sub(1, std::memory_order_acq_rel);
  }
  if (platform::WaitSemaphore(worker->wakeup, timeout_) != platform::WaitResult::kSignalled) return false;
  worker->handedOut->fetch_sub(1, std::memory_order_relaxed);
  worker->jobsClose = std::chrono::steady_clock::now() - start < kCloseJobs;
  return true;
}

void CEncAccelerationInst::WakeDispatcher() {
  {
    std::lock_guard hold(lock_);
    dispatcherSignalled_ = true;
  }
  dispatcherWake_.notify_one();
}

void CEncAccelerationInst::WorkerLoop(AccWorker* worker, JobBody body) {
  if (stop_.load(std::memory_order_acquire) != 0) return;
  for (;;) {
    if (!WaitForWork(worker)) return;
    AccJobSlot* slot = nullptr;
    {
      std::unique_lock hold(lock_);
      objectReturned_.wait(hold, [&] { return !worker->lent || stop_.load(std::memory_order_relaxed) != 0; });
      if (worker->lent) return;
      slot = slots_.TakeDispatched(worker->kinds);
      worker->current = slot;
    }
    // The slot is running: nothing else writes it until this worker marks it done.
    if (slot != nullptr) (this->*body)(worker, slot);
    if (stop_.load(std::memory_order_acquire) != 0) return;
  }
}

void CEncAccelerationInst::CompleteJob(AccWorker* worker, AccJobSlot* slot, bool timed, uint64_t ticks) {
  bool awaited = false;
  {
    std::lock_guard hold(lock_);
    slot->job.state = ACC_JOB_DONE;
    worker->current = nullptr;
    if (timed) {
      slot->job.results[0] = static_cast<uint32_t>(ticks);
      slot->job.results[1] = static_cast<uint32_t>(ticks >> 32);
    }
    // Set under the lock, so that a Reset never sees the job done before its event is set.
    platform::SetEvent(slot->done);
    // A caller asleep beside this worker is woken for another job's end only when it may now
    // look for its own (CallerMayLook): with a job still left to take it would find that out
    // and sleep again, having taken the processor from this worker, which takes that job next.
    awaited = slot->waiters > 0 || resetWaiters_ > 0 ||
              (worker->onCallerProcessor && jobWaiters_ > 0 && CallerMayLook());
  }
  if (awaited) jobDone_.notify_all();
}

void CEncAccelerationInst::AccRunMeJob(AccWorker* worker, AccJobSlot* slot) {
  const EncAccJob* job = &slot->job;
  if ((job->kind & ACC_JOB_SEARCH) != 0) {
    worker->estimation->EstimateRows(job);
  } else {
    worker->estimation->RefineRows(job);
  }
  CompleteJob(worker, slot, false, 0);
}

void CEncAccelerationInst::AccRunMcpJob(AccWorker* worker, AccJobSlot* slot) {
  const uint64_t start = __rdtsc();
  worker->prediction->CompensateRow(&slot->job);
  const uint64_t end = __rdtsc();
  CompleteJob(worker, slot, true, end - start);
}

void CEncAccelerationInst::AccRunPreprocessJob(AccWorker* worker, AccJobSlot* slot) {
  // The preprocess kind has no work of its own: the job is only timed.
  const uint64_t start = __rdtsc();
  const uint64_t end = __rdtsc();
  CompleteJob(worker, slot, true, end - start);
}

}  // namespace orx::venc
