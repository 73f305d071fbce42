// CEncAccelerationInst: construction, building from the plan, the six operations and the stop.
#include "venc/core/encode_accelerator_pool.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <new>

#include "venc/common/debug_printf.h"
#include "venc/core/preprocessor.h"
#include "venc/core/usable_processors.h"

namespace orx::venc {
namespace {

constexpr uint16_t kEstimationKinds = ACC_JOB_REFINE | ACC_JOB_SEARCH;
constexpr uint32_t kWakeupMaximum = 255;
constexpr uint32_t kMeaninglessKindBit = 0x80000000u;
constexpr int kWorkerPriority = 0;
// How long a caller of WaitJob with a processor of its own looks for its job's end before it
// sleeps: about the band of a standard-definition picture searched by one worker.
constexpr auto kCallerSpin = std::chrono::milliseconds(2);

// Counters of the workers built so far, by kind.
enum WorkerCount { kEstimationCount, kPredictionCount, kPreprocessCount };

}  // namespace

CEncAccelerationInst::CEncAccelerationInst(const CFrameStore* store) : store_(store) {
  // The names label the semaphores in debug lines only: each pool has its own three.
  meWakeup_ = platform::CreateSemaphore(0, kWakeupMaximum, "Encode ME Wakeup Semaphore");
  mcpWakeup_ = platform::CreateSemaphore(0, kWakeupMaximum, "Encode MCP Wakeup Semaphore");
  preprocessWakeup_ = platform::CreateSemaphore(0, kWakeupMaximum, "ProProcess Wakeup Semaphore");
}

CEncAccelerationInst::~CEncAccelerationInst() {
  StopWorkers();
  platform::DestroySemaphore(meWakeup_);
  platform::DestroySemaphore(mcpWakeup_);
  platform::DestroySemaphore(preprocessWakeup_);
}

bool CEncAccelerationInst::Ready() const {
  return slots_.Ready() && meWakeup_ != nullptr && mcpWakeup_ != nullptr && preprocessWakeup_ != nullptr;
}

bool CEncAccelerationInst::AddWorker(uint16_t kinds, const AccThreadPlan& plan, AccWorkFactory& factory,
                                     int counts[3]) {
  auto worker = std::unique_ptr<AccWorker>(new (std::nothrow) AccWorker);
  if (worker == nullptr) return false;
  worker->kinds = kinds;
  worker->pool = this;
  worker->priority = kWorkerPriority;
  // The processors: estimation worker i asks for 1, 0, then i; the others for 1 and 0 while
  // they are the first two of their kind, then for the number of estimation workers so far.
  const auto cpuOf = [&](int index) { return index == 0 ? 1 : index == 1 ? 0 : counts[kEstimationCount]; };
  if ((kinds & kEstimationKinds) != 0) {
    worker->wakeup = meWakeup_;
    worker->handedOut = &meHandedOut_;
    worker->looking = &meLooking_;
    worker->estimation = factory.MakeEstimation(plan.mpeg4Style != 0);
    if (worker->estimation == nullptr) return false;
    worker->index = counts[kEstimationCount]++;
    worker->cpu = worker->index == 0 ? 1 : worker->index == 1 ? 0 : worker->index;
  } else if (kinds == ACC_JOB_PREDICTION) {
    worker->wakeup = mcpWakeup_;
    worker->handedOut = &mcpHandedOut_;
    worker->looking = &mcpLooking_;
    worker->prediction = factory.MakePrediction();
    if (worker->prediction == nullptr) return false;
    worker->index = counts[kPredictionCount]++;
    worker->cpu = cpuOf(worker->index);
  } else {
    worker->wakeup = preprocessWakeup_;
    worker->handedOut = &preprocessHandedOut_;
    worker->looking = &preprocessLooking_;
    worker->preprocessor.reset(new (std::nothrow) CPreprocessor());
    if (worker->preprocessor == nullptr || plan.settings == nullptr) return false;
    worker->preprocessor->Init(plan.settings, nullptr);
    worker->index = counts[kPreprocessCount]++;
    worker->cpu = cpuOf(counts[kPredictionCount]);
  }
  workers_.push_back(std::move(worker));
  return true;
}

bool CEncAccelerationInst::Build(const AccThreadPlan& plan, AccWorkFactory& factory) {
  if (!Ready()) return false;
  // BuildEncodeAccelerator:
  // 1. The processors the process may use.
  GetUsableCpuMask(&usableCpuMask_);
  // The processors of the thread that builds the pool, the one that will post and wait.
  const uint64_t builderMask = CallingThreadAffinity();
  // 2. The dispatcher.
  dispatcher_ = StartAccThread(AccDispatcherThread, this, 1);
  if (dispatcher_ == nullptr) {
    DebugPrintf("VIDEOENC: the encode accelerator's dispatcher thread could not be started\n");
    return false;
  }
  // 3. A worker for every kind of every entry, in plan order.
  int counts[3] = {0, 0, 0};
  const int entries = std::min<int>(plan.workerCount, 8);
  for (int i = 0; i < entries; ++i) {
    const uint32_t kinds = plan.workerKinds[i] & ~kMeaninglessKindBit;
    const uint16_t perThread[] = {static_cast<uint16_t>(kinds & kEstimationKinds),
                                  static_cast<uint16_t>(kinds & ACC_JOB_PREDICTION),
                                  static_cast<uint16_t>(kinds & ACC_JOB_PREPROCESS)};
    for (uint16_t threadKinds : perThread) {
      if (threadKinds == 0) continue;
      if (!AddWorker(threadKinds, plan, factory, counts)) {
        DebugPrintf("VIDEOENC: the encode accelerator's worker objects could not be made\n");
        return false;
      }
      AccWorker* worker = workers_.back().get();
      const platform::ThreadProc proc = (threadKinds & kEstimationKinds) != 0 ? AccMeWorkerThread
                                        : threadKinds == ACC_JOB_PREDICTION   ? AccMcpWorkerThread
                                                                              : AccPreprocessWorkerThread;
      worker->running.store(1, std::memory_order_release);
      worker->thread = StartAccThread(proc, worker, worker->cpu, &worker->mask);
      if (worker->thread == nullptr) {
        // A kind without its thread would leave its jobs waiting for ever.
        worker->running.store(0, std::memory_order_release);
        DebugPrintf("VIDEOENC: an encode accelerator worker thread could not be started\n");
        return false;
      }
      servedKinds_ |= threadKinds;
    }
  }
  ChooseSpinningWorkers(builderMask);
  return true;
}

void CEncAccelerationInst::ChooseSpinningWorkers(uint64_t builderMask) {
  for (const auto& worker : workers_) {
    // A worker left free to run anywhere may run on the caller's processor too.
    if (worker->mask == 0 || (worker->mask & builderMask) != 0) callerSharesProcessor_ = true;
    worker->onCallerProcessor = std::popcount(builderMask) == 1 && worker->mask == builderMask;
    // A worker that may run on the caller's processor without being pinned to it alone could
    // be held off by a caller looking for its job's end at any time.
    if ((worker->mask == 0 || (worker->mask & builderMask) != 0) && !worker->onCallerProcessor) {
      callerMayLook_ = false;
    }
  }
  // A processor count of 1 leaves nothing to spin for; the dispatcher, which sleeps nearly
  // always, does not count.
  if (std::popcount(usableCpuMask_) < 2) return;
  for (const auto& worker : workers_) {
    const uint64_t mask = worker->mask;
    if (mask == 0 || (mask & (mask - 1)) != 0 || (mask & builderMask) != 0) continue;
    bool alone = true;
    for (const auto& other : workers_) {
      if (other != worker && (other->mask == 0 || (other->mask & mask) != 0)) alone = false;
    }
    worker->spins.store(alone, std::memory_order_relaxed);
  }
}

void CEncAccelerationInst::StopWorkers() {
  if (stopped_) return;
  stopped_ = true;
  {
    std::lock_guard hold(lock_);
    stop_.store(1, std::memory_order_release);
  }
  slotsChanged_.notify_all();
  jobDone_.notify_all();
  objectReturned_.notify_all();
  // One count per worker of each semaphore: a worker asleep, or about to sleep, wakes once more,
  // sees the stop flag and ends.
  for (const auto& worker : workers_) {
    if (worker->thread == nullptr) continue;
    worker->handedOut->fetch_add(1, std::memory_order_release);
    if (!platform::ReleaseSemaphore(worker->wakeup, 1)) {
      DebugPrintf("VIDEOENC: %s is full at the stop\n", platform::SemaphoreLabel(worker->wakeup));
    }
  }
  WakeDispatcher();
  platform::JoinNativeThread(dispatcher_);
  dispatcher_ = nullptr;
  for (const auto& worker : workers_) {
    platform::JoinNativeThread(worker->thread);
    worker->thread = nullptr;
  }
  // Only now, with no thread left, do the work objects go.
  for (const auto& worker : workers_) {
    if (worker->preprocessor != nullptr) worker->preprocessor->Finish();
  }
  workers_.clear();
}

void CEncAccelerationInst::ConfigureME(const AccConfig* config) {
  if (config != nullptr) ResolveAccContext(store_, *config, &estimationContext_);
  for (const auto& worker : workers_) {
    if (worker->estimation != nullptr) worker->estimation->Configure(&estimationContext_);
  }
}

void CEncAccelerationInst::ConfigureMCP(const AccConfig* config) {
  if (config != nullptr) ResolveAccContext(store_, *config, &estimationContext_);
  for (const auto& worker : workers_) {
    if (worker->prediction != nullptr) worker->prediction->Configure(&estimationContext_, worker->index);
  }
}

void CEncAccelerationInst::SetPreprocessConfig(const AccConfig* config) {
  if (config != nullptr) ResolveAccContext(store_, *config, &preprocessContext_);
}

void CEncAccelerationInst::Reset(int /*pictureIndex*/) {
  {
    // The jobs no worker has begun are dropped at once; a job that is running keeps its slot
    // until it is done, since freeing it under the worker would let a new job share the slot
    // with the old one's completion.
    std::unique_lock hold(lock_);
    slots_.FreeIdle();
    ++resetWaiters_;
    jobDone_.wait(hold, [this] { return !slots_.AnyRunning(); });
    --resetWaiters_;
    slots_.FreeAll();
  }
  slotsChanged_.notify_all();
  for (const auto& worker : workers_) {
    if (worker->estimation != nullptr) worker->estimation->Reset();
  }
}

bool CEncAccelerationInst::PostJob(const EncAccJob* job) {
  if (job == nullptr) {
    WakeDispatcher();
    return true;
  }
  if (!Serves(job->kind)) return false;
  uint32_t handedOn = 1;  // this job and the earlier ones of its kind handed on with it
  uint16_t otherKinds[AccJobSlots::kCount];  // those of other kinds
  int others = 0;
  {
    // With every slot busy, wait for WaitJob or Reset to free one: the slots' own completion
    // events belong to their waiters.
    std::unique_lock hold(lock_);
    bool othersInFlight = false;
    AccJobSlot* slot = nullptr;
    for (;;) {
      othersInFlight = slots_.AnyInFlight();
      slot = slots_.Post(*job);
      if (slot != nullptr) break;
      if (stop_.load(std::memory_order_acquire) != 0) return false;
      slotsChanged_.wait(hold);
    }
    // The first job of a picture, every worker asleep, goes through the dispatcher, whose
    // priority gets it onto its processor at once. A worker that is looking for a job gets it
    // straight from here, as do the workers while another job is in flight: the dispatcher
    // would then wait for its processor, which the first worker woken may hold.
    if (!othersInFlight && !WorkerLooking(job->kind)) {
      dispatcherSignalled_ = true;
      hold.unlock();
      dispatcherWake_.notify_one();
      return true;
    }
    slot->job.state = ACC_JOB_DISPATCHED;
    // A job the dispatcher has not reached yet (the first of the picture, posted a moment ago)
    // is handed on from here as well. The dispatcher, woken on the first worker's processor,
    // runs only once the worker woken there yields it; meanwhile the workers woken for the
    // later jobs took those and left the first, which the caller waits for first, to start
    // last. The dispatcher then finds nothing posted and sleeps again.
    while (AccJobSlot* earlier = slots_.TakePosted()) {
      if (earlier->job.kind == job->kind) {
        ++handedOn;
      } else {
        otherKinds[others++] = earlier->job.kind;
      }
    }
  }
  WakeWorkersOf(job->kind, handedOn);
  for (int i = 0; i < others; ++i) WakeWorkersOf(otherKinds[i], 1);
  return true;
}

int CEncAccelerationInst::WaitJob(EncAccJob* job) {
  if (job == nullptr) return 1;
  AccJobSlot* slot = nullptr;
  {
    std::lock_guard hold(lock_);
    slot = slots_.FindLive(job->kind, job->tag);
  }
  if (slot == nullptr) return 1;
  if (callerSharesProcessor_) {
    // A worker runs on the caller's processor: the event's wait, which spins before it
    // sleeps, would hold that worker off. The caller, once it has run the jobs left to take
    // (below), sleeps until the job is done, or
    // until the workers pinned to its processor are out of their jobs with none left to take
    // (the caller posts nothing while it waits), as for the last bands of a picture: it then
    // looks for the job's end below, since a caller woken from its sleep comes a while after
    // the job's end.
    std::unique_lock hold(lock_);
    // Before it sleeps, the caller runs the jobs no worker has taken yet on the work object of
    // the worker beside it, which could run them only while the caller sleeps, and only after
    // a wake-up: the caller's processor does that work without two thread switches, and the
    // caller, which then has nothing left to take, need not sleep at all. Any worker's object
    // gives a job the same results.
    while (slot->job.state != ACC_JOB_DONE) {
      AccWorker* beside = IdleEstimationWorkerBesideCaller();
      AccJobSlot* left = beside != nullptr ? slots_.TakeDispatched(beside->kinds) : nullptr;
      if (left == nullptr) break;
      beside->current = left;
      beside->lent = true;
      hold.unlock();
      AccRunMeJob(beside, left);
      hold.lock();
      beside->lent = false;
      objectReturned_.notify_all();
    }
    if (!CallerMayLook()) {
      ++slot->waiters;
      ++jobWaiters_;
      jobDone_.wait(hold, [this, slot] { return slot->job.state == ACC_JOB_DONE || CallerMayLook(); });
      --jobWaiters_;
      --slot->waiters;
    }
  }
  // The caller's processor has nothing else of this pool to run: the caller looks at the event
  // until the job is done, for as long as the band of a standard-definition picture takes,
  // instead of sleeping after the event's own brief spin (with one worker its band is the whole
  // picture's search, which lasts longer than that spin). A job that is done is taken at once.
  bool taken = false;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; !taken; ++i) {
    taken = platform::WaitEvent(slot->done, 0) == platform::WaitResult::kSignalled;
    if (taken || (i % 32 == 0 && std::chrono::steady_clock::now() - start > kCallerSpin)) break;
    _mm_pause();
  }
  if (!taken && platform::WaitEvent(slot->done, timeout_) != platform::WaitResult::kSignalled) return 0;
  {
    std::lock_guard hold(lock_);
    job->results[0] = slot->job.results[0];
    job->results[1] = slot->job.results[1];
    slots_.Free(slot);
  }
  slotsChanged_.notify_all();
  return 1;
}

bool CEncAccelerationInst::CallerMayLook() const {
  if (!callerMayLook_ || slots_.AnyWaitingToRun()) return false;
  for (const auto& worker : workers_) {
    if (worker->onCallerProcessor && worker->current != nullptr) return false;
  }
  return true;
}

AccWorker* CEncAccelerationInst::IdleEstimationWorkerBesideCaller() const {
  for (const auto& worker : workers_) {
    if (worker->onCallerProcessor && worker->estimation != nullptr && worker->current == nullptr && !worker->lent) {
      return worker.get();
    }
  }
  return nullptr;
}

uint16_t CEncAccelerationInst::SlotState(int createdIndex) {
  std::lock_guard hold(lock_);
  return slots_.Created(createdIndex).job.state;
}

bool CreateEncodeAccelerator(const AccThreadPlan* plan, IEncodeAccelerator** out, const CFrameStore* store,
                             AccWorkFactory& factory) {
  if (out == nullptr) return false;
  *out = nullptr;
  if (plan == nullptr) return false;
  auto pool = std::unique_ptr<CEncAccelerationInst>(new (std::nothrow) CEncAccelerationInst(store));
  if (pool == nullptr || !pool->Build(*plan, factory)) return false;  // the destructor joins
  *out = pool.release();
  return true;
}

bool CreateEncodeAccelerator(const AccThreadPlan* plan, IEncodeAccelerator** out, CFrameStore* store) {
  return CreateEncodeAccelerator(plan, out, store, CpuAccWorkFactory());
}

void DestroyEncodeAccelerator(IEncodeAccelerator* pool) {
  delete dynamic_cast<CEncAccelerationInst*>(pool);
}

}  // namespace orx::venc
