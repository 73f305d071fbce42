#pragma once
// CEncAccelerationInst: the encode accelerator, the CPU worker pool of one encoder instance. The
// encoder thread posts jobs into 16 job slots; a dispatcher thread hands each posted job to the
// workers of its kind by releasing the wake-up semaphore of that kind; a worker runs the job on
// its own work object and sets the slot's completion event; the encoder thread waits for each job
// by kind and tag. The dispatcher is woken only for a job that finds every worker asleep and no
// other job in flight; the poster hands on every other job itself, with a job the dispatcher has
// not reached yet, so that a job costs no wake-up of the dispatcher, nor a wait for the
// dispatcher's processor, which the first worker woken may hold. A worker with a processor of its
// own, while its jobs come close together (the row jobs of the per-row mode), looks for its next
// job for a moment before it sleeps. A caller of WaitJob that shares its processor with a worker
// runs the estimation jobs no worker has taken yet on that worker's object before it sleeps; the
// worker takes no job meanwhile. Motion-estimation workers run band and row jobs of the threaded
// estimators, prediction workers the motion-compensated prediction of one macroblock row, and
// preprocess workers only time their jobs. Every thread the pool starts is woken and joined before
// its objects go; the three semaphores belong to this pool alone. The dispatcher, the worker loops
// and the thread start are in encode_accelerator_threads.cpp.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/event.h"
#include "platform/semaphore.h"
#include "platform/thread.h"
#include "venc/common/encode_accelerator.h"
#include "venc/common/frame_store.h"
#include "venc/core/acc_job_slots.h"
#include "venc/core/acc_work_objects.h"

namespace orx::venc {

class CPreprocessor;
class CEncAccelerationInst;

// The thread procedures: the dispatcher's argument is the pool, a worker's its record.
void AccDispatcherThread(void* pool);
void AccMeWorkerThread(void* worker);
void AccMcpWorkerThread(void* worker);
void AccPreprocessWorkerThread(void* worker);

// One record per worker thread. A plan entry with several kinds gets one record per kind.
struct AccWorker {
  uint16_t kinds = 0;  // the job kind bits the thread serves
  int index = 0;  // among the workers of its kind, in plan order
  int cpu = -1;  // the processor it asked for
  int priority = 0;  // thread priority level
  platform::Semaphore* wakeup = nullptr;  // the pool's semaphore of its kind
  std::atomic<uint32_t>* handedOut = nullptr;  // the pool's count of its kind's jobs not yet taken
  std::atomic<uint32_t>* looking = nullptr;  // the pool's count of its kind's workers spinning
  uint64_t mask = 0;  // the affinity set for its thread (0: left alone)
  // Whether the thread looks for its next job for a moment before it sleeps: only when it has a
  // processor to itself, where the spin holds no other thread of the encoder off.
  std::atomic<bool> spins{false};
  // Whether it is pinned to the one processor the thread that built the pool is pinned to (set
  // before any job): a caller of WaitJob that looks for its job's end would hold it off.
  bool onCallerProcessor = false;
  bool jobsClose = true;  // its last wait for a job was short; its own thread's alone
  platform::NativeThread* thread = nullptr;
  CEncAccelerationInst* pool = nullptr;
  std::unique_ptr<AccEstimationWork> estimation;
  std::unique_ptr<AccPredictionWork> prediction;
  std::unique_ptr<CPreprocessor> preprocessor;
  AccJobSlot* current = nullptr;  // the slot it runs until the job is done; under the pool's lock
  // Its work object runs a job on the caller's thread (a worker beside the caller only); the
  // worker takes no job until it is back. Under the pool's lock.
  bool lent = false;
  std::atomic<uint32_t> running{0};  // 1 from creation until its thread procedure returns
};

class CEncAccelerationInst final : public IEncodeAccelerator {
 public:
  // The store turns frame-buffer indices into planes (none: every plane is null).
  explicit CEncAccelerationInst(const CFrameStore* store);
  ~CEncAccelerationInst();
  CEncAccelerationInst(const CEncAccelerationInst&) = delete;
  CEncAccelerationInst& operator=(const CEncAccelerationInst&) = delete;

  // False when an event, semaphore or slot of the construction could not be made.
  bool Ready() const;
  // Starts the dispatcher and the workers of the plan. False when a work object or a thread
  // could not be made; the threads already started are then stopped and joined.
  bool Build(const AccThreadPlan& plan, AccWorkFactory& factory);
  // Sets the stop flag, wakes and joins every thread, then frees the work objects.
  void StopWorkers();

  void ConfigureME(const AccConfig* config) override;
  void ConfigureMCP(const AccConfig* config) override;
  void SetPreprocessConfig(const AccConfig* config) override;
  // Frees every slot (after the jobs that are running have finished) and resets the
  // estimation work objects.
  void Reset(int pictureIndex) override;
  // A null job only wakes the dispatcher. False for a job of a kind no worker serves (it would
  // never run) and once the pool is stopping; with every slot busy it waits for one to be freed.
  bool PostJob(const EncAccJob* job) override;
  // 1 when the job is done (its results copied back) or when no live slot holds that kind
  // and tag; 0 when the wait fails, the slot staying busy.
  int WaitJob(EncAccJob* job) override;

  // What tests look at.
  size_t WorkerCount() const { return workers_.size(); }
  const AccWorker& Worker(size_t i) const { return *workers_[i]; }
  uint16_t SlotState(int createdIndex);
  const AccContext& EstimationContext() const { return estimationContext_; }
  const AccContext& PreprocessContext() const { return preprocessContext_; }
  uint32_t UsableCpuMask() const { return usableCpuMask_; }
  bool CallerSharesProcessor() const { return callerSharesProcessor_; }

 private:
  friend void AccDispatcherThread(void* pool);
  friend void AccMeWorkerThread(void* worker);
  friend void AccMcpWorkerThread(void* worker);
  friend void AccPreprocessWorkerThread(void* worker);

  using JobBody = void (CEncAccelerationInst::*)(AccWorker* worker, AccJobSlot* slot);

  // Appends the worker of one kind of a plan entry; false when its objects cannot be made.
  bool AddWorker(uint16_t kinds, const AccThreadPlan& plan, AccWorkFactory& factory, int counts[3]);
  bool Serves(uint16_t kind) const { return (kind & servedKinds_) != 0; }

  // Threads (encode_accelerator_threads.cpp).
  // The affinity set goes to *mask when given (0 when the thread's affinity was left alone).
  platform::NativeThread* StartAccThread(platform::ThreadProc proc, void* argument, int cpu,
                                         uint64_t* mask = nullptr);
  // Which workers may spin: those pinned to one processor that no other worker and not the
  // thread building the pool (the encoder thread, which posts and waits) runs on; and whether
  // a worker may share a processor with that thread.
  void ChooseSpinningWorkers(uint64_t builderMask);
  // Hands dispatched jobs of one kind on to the workers of that kind: a count per job on each
  // semaphore the kind names.
  void WakeWorkersOf(uint16_t kind, uint32_t jobs);
  // Whether a worker of a semaphore the kind names is spinning for a job.
  bool WorkerLooking(uint16_t kind) const;
  // A worker's wait for its semaphore, spinning first when the worker may.
  bool WaitForWork(AccWorker* worker);
  void AccDispatcher();
  void WorkerLoop(AccWorker* worker, JobBody body);
  void AccRunMeJob(AccWorker* worker, AccJobSlot* slot);
  void AccRunMcpJob(AccWorker* worker, AccJobSlot* slot);
  void AccRunPreprocessJob(AccWorker* worker, AccJobSlot* slot);
  // Under the lock: the slot done, the elapsed ticks into its results when timed, its event set.
  void CompleteJob(AccWorker* worker, AccJobSlot* slot, bool timed, uint64_t ticks);
  // Under the lock: whether a caller of WaitJob may look for its job's end, holding no worker
  // off: the workers that may run on its processor are pinned to it alone, none of them is
  // inside a job, and no job is left for them to take.
  bool CallerMayLook() const;
  // Under the lock: a worker pinned to the caller's processor, of the estimation kinds, outside
  // any job, whose work object the caller may run a job on while it waits; null when none is.
  AccWorker* IdleEstimationWorkerBesideCaller() const;
  // Sets the dispatcher event.
  void WakeDispatcher();

  platform::NativeThread* dispatcher_ = nullptr;
  std::vector<std::unique_ptr<AccWorker>> workers_;
  std::atomic<uint32_t> stop_{0};
  const CFrameStore* store_;
  AccContext estimationContext_{};
  AccContext preprocessContext_{};
  AccJobSlots slots_;
  std::mutex lock_;
  std::condition_variable slotsChanged_;  // a slot freed, or the stop
  // A job finished that a sleeping WaitJob (the slot's waiters; every waiter when the job's worker
  // is pinned to the caller's processor and leaves it free, with no job left to take, for the
  // caller to look for its job's end) or Reset (resetWaiters_) waits for. Only those wake: the
  // caller of WaitJob shares its processor with a worker when it sleeps here, and a wake-up for
  // another band's job would take that processor from it.
  std::condition_variable jobDone_;
  // A work object lent to the caller is back with its worker.
  std::condition_variable objectReturned_;
  int resetWaiters_ = 0;  // under the lock
  int jobWaiters_ = 0;  // callers asleep in WaitJob; under the lock
  // The dispatcher event: an auto-reset flag under the lock, set by PostJob and the stop. The
  // dispatcher sleeps on it without spinning first, since it shares its processor with the
  // first estimation worker and, at its higher priority, a spin would hold that worker off.
  std::condition_variable dispatcherWake_;
  bool dispatcherSignalled_ = false;
  platform::Semaphore* meWakeup_ = nullptr;
  platform::Semaphore* mcpWakeup_ = nullptr;
  platform::Semaphore* preprocessWakeup_ = nullptr;
  // Per semaphore, the counts released for jobs and not yet taken by a worker: what a spinning
  // worker watches instead of the semaphore's lock.
  std::atomic<uint32_t> meHandedOut_{0};
  std::atomic<uint32_t> mcpHandedOut_{0};
  std::atomic<uint32_t> preprocessHandedOut_{0};
  // Per semaphore, the workers spinning for a job.
  std::atomic<uint32_t> meLooking_{0};
  std::atomic<uint32_t> mcpLooking_{0};
  std::atomic<uint32_t> preprocessLooking_{0};
  const uint32_t timeout_ = platform::kWaitForever;
  uint32_t usableCpuMask_ = 0;
  uint16_t servedKinds_ = 0;
  // Whether a worker may run on a processor of the thread that built the pool, which posts
  // and waits: that thread's waits then sleep without spinning first.
  bool callerSharesProcessor_ = false;
  // Whether every worker that may run on the caller's processor is pinned to it alone, so that
  // the caller's WaitJob may look for its job's end while those workers have nothing to run.
  bool callerMayLook_ = true;
  bool stopped_ = false;
};

// Creates the pool and builds its threads; false (and *out null) when it cannot be created.
bool CreateEncodeAccelerator(const AccThreadPlan* plan, IEncodeAccelerator** out, CFrameStore* store);
// The same with the work objects of a given factory.
bool CreateEncodeAccelerator(const AccThreadPlan* plan, IEncodeAccelerator** out, const CFrameStore* store,
                             AccWorkFactory& factory);
// StopWorkers, then the pool goes. Nothing for null or for an accelerator not made here.
void DestroyEncodeAccelerator(IEncodeAccelerator* pool);

}  // namespace orx::venc
