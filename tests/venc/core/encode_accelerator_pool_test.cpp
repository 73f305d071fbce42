// The encode accelerator on its own: a pool whose workers record what they run (and can be held
// inside a job until the test lets them go), over a small frame store. The slot table, the
// worker plan of the settings, the threads a plan starts and where they are placed, the six
// operations, the stop that joins every thread, a thread that cannot be started, waits for jobs
// no slot holds, more posts than slots, entries with several kinds, two pools at once and the
// preprocess kind.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "tests/support/process_threads.h"
#include "tests/support/waiting.h"
#include "tests/support/debug_capture.h"
#include "tests/venc/common/settings_fixture.h"
#include "tests/venc/common/thread_start_refusal.h"
#include "venc/core/acc_job_slots.h"
#include "venc/core/acc_thread_plan.h"
#include "venc/core/encode_accelerator_pool.h"
#include "venc/core/usable_processors.h"

namespace orx::venc {
namespace {

using orx::test::CountingEvent;
using orx::test::PollUntil;

// A gate the workers pass one job at a time as the test opens it (never for a time), for any
// work object or for one named by its number.
class Gate {
 public:
  explicit Gate(bool open) : unlimited_(open) {}
  void Pass(int object) {
    std::unique_lock hold(mutex_);
    opened_.wait(hold, [&] { return unlimited_ || passes_ > 0 || objectPasses_[object] > 0; });
    if (unlimited_) return;
    if (objectPasses_[object] > 0) {
      --objectPasses_[object];
    } else {
      --passes_;
    }
  }
  void Let(int jobs) {
    {
      std::lock_guard hold(mutex_);
      passes_ += jobs;
    }
    opened_.notify_all();
  }
  void LetObject(int object) {
    {
      std::lock_guard hold(mutex_);
      ++objectPasses_[object];
    }
    opened_.notify_all();
  }
  void OpenForGood() {
    {
      std::lock_guard hold(mutex_);
      unlimited_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool unlimited_;
  int passes_ = 0;
  std::map<int, int> objectPasses_;
};

// What the recording work objects saw, in the order it happened.
struct Entry {
  int object;  // the work object's number, in the order the factory made them
  std::string what;  // "estimate", "refine", "compensate", "configure", "reset", "end"
  uint16_t kind = 0;
  uint16_t tag = 0;
  const AccContext* context = nullptr;
  int index = -1;
};

class Log {
 public:
  void Add(const Entry& e) {
    {
      std::lock_guard hold(mutex_);
      entries_.push_back(e);
    }
    added_.Raise();
  }
  std::vector<Entry> Entries() const {
    std::lock_guard hold(mutex_);
    return entries_;
  }
  std::vector<Entry> Of(const std::string& what) const {
    std::vector<Entry> out;
    for (const Entry& e : Entries()) {
      if (e.what == what) out.push_back(e);
    }
    return out;
  }
  CountingEvent& Added() { return added_; }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  CountingEvent added_;
};

class RecordingEstimation : public AccEstimationWork {
 public:
  RecordingEstimation(int object, Log& log, Gate& gate) : object_(object), log_(log), gate_(gate) {}
  bool EstimateRows(const EncAccJob* job) override { return Run("estimate", job); }
  bool RefineRows(const EncAccJob* job) override { return Run("refine", job); }
  void Configure(const AccContext* context) override {
    log_.Add({.object = object_, .what = "configure", .context = context});
  }
  void Reset() override { log_.Add({.object = object_, .what = "reset"}); }

 private:
  bool Run(const char* what, const EncAccJob* job) {
    log_.Add({.object = object_, .what = what, .kind = job->kind, .tag = job->tag});
    gate_.Pass(object_);
    log_.Add({.object = object_, .what = "end", .kind = job->kind, .tag = job->tag});
    return true;
  }
  int object_;
  Log& log_;
  Gate& gate_;
};

class RecordingPrediction : public AccPredictionWork {
 public:
  RecordingPrediction(int object, Log& log, Gate& gate) : object_(object), log_(log), gate_(gate) {}
  void Configure(const AccContext* context, int workerIndex) override {
    log_.Add({.object = object_, .what = "configure", .context = context, .index = workerIndex});
  }
  bool CompensateRow(const EncAccJob* job) override {
    log_.Add({.object = object_, .what = "compensate", .kind = job->kind, .tag = job->tag});
    gate_.Pass(object_);
    log_.Add({.object = object_, .what = "end", .kind = job->kind, .tag = job->tag});
    return true;
  }

 private:
  int object_;
  Log& log_;
  Gate& gate_;
};

class RecordingFactory : public AccWorkFactory {
 public:
  explicit RecordingFactory(bool gateOpen = true) : gate(gateOpen) {}
  std::unique_ptr<AccEstimationWork> MakeEstimation(bool mpeg4Style) override {
    mpeg4StyleAsked = mpeg4Style;
    estimationObjects.push_back(made_);
    return std::make_unique<RecordingEstimation>(made_++, log, gate);
  }
  std::unique_ptr<AccPredictionWork> MakePrediction() override {
    predictionObjects.push_back(made_);
    return std::make_unique<RecordingPrediction>(made_++, log, gate);
  }
  Log log;
  Gate gate;
  std::vector<int> estimationObjects;
  std::vector<int> predictionObjects;
  bool mpeg4StyleAsked = false;

 private:
  int made_ = 0;
};

AccThreadPlan PlanOf(const std::vector<uint32_t>& kinds) {
  AccThreadPlan plan{};
  plan.codedWidth = 352;
  plan.codedHeight = 288;
  plan.workerCount = static_cast<uint8_t>(kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) plan.workerKinds[i] = kinds[i];
  return plan;
}

// A pool built from a plan over the recording factory, destroyed with the test.
struct Pool {
  explicit Pool(const std::vector<uint32_t>& kinds, bool gateOpen = true, const CFrameStore* store = nullptr)
      : factory(gateOpen) {
    const AccThreadPlan plan = PlanOf(kinds);
    IEncodeAccelerator* made = nullptr;
    ok = CreateEncodeAccelerator(&plan, &made, store, factory);
    pool = static_cast<CEncAccelerationInst*>(made);
  }
  ~Pool() {
    factory.gate.OpenForGood();
    DestroyEncodeAccelerator(pool);
  }
  RecordingFactory factory;
  CEncAccelerationInst* pool = nullptr;
  bool ok = false;
};

EncAccJob Job(uint16_t kind, uint16_t tag, uint32_t mark = 0) {
  EncAccJob job{};
  job.kind = kind;
  job.tag = tag;
  job.count = 22;
  job.results[0] = mark;
  return job;
}

constexpr uint16_t kBand = ACC_JOB_REFINE | ACC_JOB_SEARCH;

// --- The slot table alone -----------------------------------------------------------------

TEST(AccSlots, ListIsTheReverseOfCreationAndStatesMoveInOrder) {
  AccJobSlots slots;
  ASSERT_TRUE(slots.Ready());
  // The head is the slot created last.
  const AccJobSlot* walk = slots.Head();
  for (int i = AccJobSlots::kCount - 1; i >= 0; --i) {
    ASSERT_EQ(walk, &slots.Created(i));
    walk = walk->next;
  }
  EXPECT_EQ(walk, nullptr);

  AccJobSlot* slot = slots.Post(Job(kBand, 44));
  ASSERT_EQ(slot, &slots.Created(AccJobSlots::kCount - 1));
  EXPECT_EQ(slot->job.state, ACC_JOB_POSTED);
  EXPECT_EQ(slots.TakePosted(), slot);
  EXPECT_EQ(slot->job.state, ACC_JOB_DISPATCHED);
  EXPECT_EQ(slots.TakePosted(), nullptr);
  EXPECT_EQ(slots.TakeDispatched(ACC_JOB_PREDICTION), nullptr);  // not a prediction worker's
  EXPECT_EQ(slots.TakeDispatched(kBand), slot);
  EXPECT_EQ(slot->job.state, ACC_JOB_RUNNING);
  EXPECT_TRUE(slots.AnyRunning());
  slot->job.state = ACC_JOB_DONE;  // the worker's step, under the pool's lock
  EXPECT_EQ(slots.FindLive(kBand, 44), slot);
  slots.Free(slot);
  EXPECT_EQ(slot->job.state, ACC_JOB_FREE);
  // A freed slot keeps its kind and tag but is no longer found.
  EXPECT_EQ(slot->job.tag, 44);
  EXPECT_EQ(slots.FindLive(kBand, 44), nullptr);
}

TEST(AccSlots, FreeAllFreesEveryStateAndResetsTheEvents) {
  AccJobSlots slots;
  // One slot in each live state.
  AccJobSlot* posted = slots.Post(Job(kBand, 0));
  AccJobSlot* dispatched = slots.Post(Job(kBand, 22));
  AccJobSlot* running = slots.Post(Job(kBand, 44));
  AccJobSlot* done = slots.Post(Job(kBand, 66));
  for (AccJobSlot* s : {dispatched, running, done}) s->job.state = ACC_JOB_DISPATCHED;
  running->job.state = ACC_JOB_RUNNING;
  done->job.state = ACC_JOB_DONE;
  platform::SetEvent(done->done);
  EXPECT_EQ(posted->job.state, ACC_JOB_POSTED);
  slots.FreeAll();
  for (int i = 0; i < AccJobSlots::kCount; ++i) EXPECT_EQ(slots.Created(i).job.state, ACC_JOB_FREE) << i;
  EXPECT_EQ(platform::WaitEvent(done->done, 0), platform::WaitResult::kTimedOut);
  EXPECT_FALSE(slots.AnyRunning());
}

TEST(AccSlots, SixteenSlotsThenNone) {
  AccJobSlots slots;
  for (int i = 0; i < AccJobSlots::kCount; ++i) EXPECT_NE(slots.Post(Job(kBand, static_cast<uint16_t>(i))), nullptr);
  EXPECT_FALSE(slots.AnyFree());
  EXPECT_EQ(slots.Post(Job(kBand, 99)), nullptr);
}

// The worker's scan stops at the first slot of another kind: jobs of one kind at a time.
TEST(AccSlots, ScanEndsAtASlotOfAnotherKind) {
  AccJobSlots slots;
  AccJobSlot* first = slots.Post(Job(ACC_JOB_PREDICTION, 0));
  slots.TakePosted();
  slots.Free(first);  // free, still carrying kind 4
  AccJobSlot* band = slots.Post(Job(kBand, 22));
  EXPECT_EQ(band, first);  // the head is reused first
  slots.TakePosted();
  EXPECT_EQ(slots.TakeDispatched(ACC_JOB_REFINE), band);  // a per-row worker serves kind 3 too
}

// --- The worker plan of the settings --------------------------------------------------------

struct PlanRow {
  const char* name;
  int32_t workerCounts;
  int estimation;
  int prediction;
  bool perRow;
  std::vector<uint32_t> kinds;
  bool clampLine = false;
};

TEST(AccPlan, WorkerCountWordTable) {
  const PlanRow rows[] = {
      {.name = "four", .workerCounts = 4, .estimation = 4, .prediction = 0, .perRow = false, .kinds = {3, 3, 3, 3}},
      {.name = "per_row", .workerCounts = 255, .estimation = 1, .prediction = 0, .perRow = true, .kinds = {1}},
      {.name = "prediction", .workerCounts = (2 << 8) | 4, .estimation = 4, .prediction = 2, .perRow = false,
       .kinds = {3, 3, 3, 3, 4, 4}},
      // The derivation's second count in bits 24-31 is not a prediction count.
      {.name = "derived", .workerCounts = (2 << 24) | 2, .estimation = 2, .prediction = 0, .perRow = false,
       .kinds = {3, 3}},
      {.name = "forty", .workerCounts = 40, .estimation = 8, .prediction = 0, .perRow = false,
       .kinds = {3, 3, 3, 3, 3, 3, 3, 3}, .clampLine = true},
      {.name = "seven_and_three", .workerCounts = (3 << 8) | 7, .estimation = 7, .prediction = 1, .perRow = false,
       .kinds = {3, 3, 3, 3, 3, 3, 3, 4}, .clampLine = true},
      {.name = "none", .workerCounts = 0, .estimation = 0, .prediction = 0, .perRow = false, .kinds = {}},
  };
  for (const PlanRow& row : rows) {
    SCOPED_TRACE(row.name);
    EncoderSettings s = test::Mpeg2Settings(352, 288);
    s.workerFlags = WORKER_ACCELERATOR;
    s.workerCounts = row.workerCounts;
    orx::test::DebugCapture debug;
    const AccWorkerPlan made = MakeAccWorkerPlan(s, 7);
    EXPECT_EQ(made.estimationWorkers, row.estimation);
    EXPECT_EQ(made.predictionWorkers, row.prediction);
    EXPECT_EQ(made.perRow, row.perRow);
    EXPECT_EQ(made.plan.workerCount, row.kinds.size());
    EXPECT_EQ(made.plan.estimationWorkers, row.estimation);
    EXPECT_EQ(made.plan.predictionWorkers, row.prediction);
    EXPECT_EQ(made.plan.codedWidth, 352u);
    EXPECT_EQ(made.plan.codedHeight, 288u);
    EXPECT_EQ(made.plan.settings, &s);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(made.plan.workerKinds[i], i < row.kinds.size() ? row.kinds[i] : 0u) << i;
    EXPECT_EQ(debug.Text().find("VIDEOENC#7:") != std::string::npos, row.clampLine) << debug.Text();
  }
}

// --- The pool ---------------------------------------------------------------------------------

TEST(AccPool, PlanWithoutEntriesBuildsOnlyTheDispatcher) {
  const int before = orx::test::BaselineThreadCount();
  {
    Pool p({});
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.pool->WorkerCount(), 0u);
    EXPECT_EQ(orx::test::ThreadCount(), before + 1);
    // Nothing serves a band job: it is refused rather than left waiting for ever.
    const EncAccJob band = Job(kBand, 0);
    EXPECT_FALSE(p.pool->PostJob(&band));
  }
  EXPECT_TRUE(PollUntil([&] { return orx::test::ThreadCount() == before; }));
}

TEST(AccPool, WaitForAJobNoSlotHoldsAnswersAtOnce) {
  Pool p({3});
  ASSERT_TRUE(p.ok);
  EncAccJob job = Job(kBand, 88, 12345);
  EXPECT_EQ(p.pool->WaitJob(&job), 1);
  EXPECT_EQ(job.results[0], 12345u);  // nothing copied
  EXPECT_TRUE(p.factory.log.Of("estimate").empty());
}

TEST(AccPool, NullPostOnlyWakesTheDispatcher) {
  Pool p({3, 4});
  ASSERT_TRUE(p.ok);
  EXPECT_TRUE(p.pool->PostJob(nullptr));
  for (int i = 0; i < AccJobSlots::kCount; ++i) EXPECT_EQ(p.pool->SlotState(i), ACC_JOB_FREE);
  // The dispatcher is still there: a real post runs.
  EncAccJob job = Job(kBand, 0);
  ASSERT_TRUE(p.pool->PostJob(&job));
  EXPECT_EQ(p.pool->WaitJob(&job), 1);
  EXPECT_EQ(p.factory.log.Of("estimate").size(), 1u);
  EXPECT_TRUE(p.factory.log.Of("compensate").empty());
}

// A small store of real frame buffers: indices inside it give planes, others none.
struct SmallStore {
  SmallStore() : store(0, 0) {
    settings = test::Mpeg2Settings(64, 32);
    EXPECT_TRUE(store.Init(&settings, 4, nullptr));
  }
  EncoderSettings settings;
  CFrameStore store;
};

AccConfig ConfigOf(uint16_t current, uint16_t forward, uint16_t backward) {
  AccConfig config{};
  config.currentSource = current;
  config.currentRecon = static_cast<uint16_t>(current + 1);
  config.forwardSource = forward;
  config.forwardRecon = forward;
  config.backwardSource = backward;
  config.backwardRecon = backward;
  config.mbCols = 4;
  config.mbRows = 2;
  config.constantOne = 1;
  return config;
}

TEST(AccPool, ConfigureResolvesIndicesAndANullConfigKeepsTheContext) {
  SmallStore small;
  Pool p({3, 3, 4}, true, &small.store);
  ASSERT_TRUE(p.ok);
  const AccConfig config = ConfigOf(0, 2, ACC_NO_BUFFER);
  p.pool->ConfigureME(&config);
  const AccContext& context = p.pool->EstimationContext();
  EXPECT_EQ(context.currentSource.luma, small.store.GetFrameBuffer(0).luma);
  EXPECT_EQ(context.currentRecon.chroma, small.store.GetFrameBuffer(1).chroma);
  EXPECT_EQ(context.forwardSource.luma, small.store.GetFrameBuffer(2).luma);
  EXPECT_NE(context.forwardSource.luma, nullptr);
  // 0xFFFF (no backward reference) resolves to null planes.
  EXPECT_EQ(context.backwardSource.luma, nullptr);
  EXPECT_EQ(context.backwardSource.chroma, nullptr);
  EXPECT_EQ(context.backwardRecon.luma, nullptr);
  EXPECT_EQ(context.config.mbCols, 4u);

  // A null config keeps the context and still reconfigures every estimation worker.
  p.pool->ConfigureME(nullptr);
  EXPECT_EQ(context.forwardSource.luma, small.store.GetFrameBuffer(2).luma);
  EXPECT_EQ(context.config.mbCols, 4u);
  const std::vector<Entry> configured = p.factory.log.Of("configure");
  ASSERT_EQ(configured.size(), 4u);  // two estimation workers, twice
  std::multiset<int> objects;
  for (const Entry& e : configured) {
    objects.insert(e.object);
    EXPECT_EQ(e.context, &context);
  }
  EXPECT_EQ(objects, (std::multiset<int>{p.factory.estimationObjects[0], p.factory.estimationObjects[0],
                                         p.factory.estimationObjects[1], p.factory.estimationObjects[1]}));

  // The prediction workers share the context and get their index.
  const AccConfig prediction = ConfigOf(1, 3, 0);
  p.pool->ConfigureMCP(&prediction);
  const std::vector<Entry> all = p.factory.log.Of("configure");
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all.back().object, p.factory.predictionObjects[0]);
  EXPECT_EQ(all.back().index, 0);
  EXPECT_EQ(all.back().context, &context);
  EXPECT_EQ(context.backwardSource.luma, small.store.GetFrameBuffer(0).luma);

  // The preprocess context is its own and tells no worker.
  const AccConfig preprocess = ConfigOf(2, ACC_NO_BUFFER, ACC_NO_BUFFER);
  p.pool->SetPreprocessConfig(&preprocess);
  EXPECT_EQ(p.pool->PreprocessContext().currentSource.luma, small.store.GetFrameBuffer(2).luma);
  EXPECT_EQ(p.pool->PreprocessContext().forwardSource.luma, nullptr);
  EXPECT_EQ(context.currentSource.luma, small.store.GetFrameBuffer(1).luma);
  EXPECT_EQ(p.factory.log.Of("configure").size(), 5u);
}

TEST(AccPool, PerRowWordBuildsOneRefineWorker) {
  EncoderSettings s = test::Mpeg2Settings(352, 288);
  s.workerFlags = WORKER_ACCELERATOR;
  s.workerCounts = 255;
  const AccWorkerPlan made = MakeAccWorkerPlan(s, 0);
  RecordingFactory factory;
  IEncodeAccelerator* out = nullptr;
  ASSERT_TRUE(CreateEncodeAccelerator(&made.plan, &out, nullptr, factory));
  auto* pool = static_cast<CEncAccelerationInst*>(out);
  ASSERT_EQ(pool->WorkerCount(), 1u);
  EXPECT_EQ(pool->Worker(0).kinds, ACC_JOB_REFINE);
  EXPECT_NE(pool->Worker(0).estimation, nullptr);
  // A refine job runs RefineRows; a search-only job has no worker and is refused.
  EncAccJob row = Job(ACC_JOB_REFINE, 22);
  ASSERT_TRUE(pool->PostJob(&row));
  EXPECT_EQ(pool->WaitJob(&row), 1);
  EXPECT_EQ(factory.log.Of("refine").size(), 1u);
  const EncAccJob search = Job(ACC_JOB_SEARCH, 44);
  EXPECT_FALSE(pool->PostJob(&search));
  DestroyEncodeAccelerator(pool);
}

// Where the threads are placed: the processor each asks for (dispatcher 1; estimation workers
// 1, 0, 2, ...; prediction workers 1, 0, then the estimation count; a preprocess worker after two
// prediction workers the estimation count) turned into an affinity mask against the usable
// processors. A mask of 0 leaves the thread's affinity alone (no call).
struct Placement {
  std::mutex mutex;
  std::vector<platform::NativeThread*> started;
  std::vector<std::pair<platform::NativeThread*, uint64_t>> pinned;
};
Placement* g_placement = nullptr;
uint32_t g_usableMask = 0;

platform::NativeThread* RecordStart(platform::ThreadProc proc, void* argument, size_t stackSize) {
  const platform::ThreadStartFn hook = platform::SetThreadStartHook(nullptr);
  platform::NativeThread* thread = platform::StartNativeThread(proc, argument, stackSize);
  platform::SetThreadStartHook(hook);
  std::lock_guard hold(g_placement->mutex);
  g_placement->started.push_back(thread);
  return thread;
}
bool RecordAffinity(platform::NativeThread* thread, uint64_t mask) {
  std::lock_guard hold(g_placement->mutex);
  g_placement->pinned.emplace_back(thread, mask);
  return true;
}
uint64_t UsableMask() { return g_usableMask; }

struct PlacementRow {
  const char* name;
  uint32_t usable;
  // Per thread in start order (dispatcher, E0, E1, E2, E3, P0, P1, preprocess): the mask set,
  // 0 for none.
  uint64_t masks[8];
};

TEST(AccPool, ThreadsArePlacedByTheProcessorRule) {
  // Processors asked for:          D  E0 E1 E2 E3 P0 P1 pre
  //                                1  1  0  2  3  1  0  4
  const PlacementRow rows[] = {
      {.name = "eight", .usable = 0xFF, .masks = {0x2, 0x2, 0x1, 0x4, 0x8, 0x2, 0x1, 0x10}},
      {.name = "two", .usable = 0x3, .masks = {0x2, 0x2, 0x1, 0x1, 0x2, 0x2, 0x1, 0x1}},
      // A CPU-1 request with mask 1 keeps its affinity; only CPU 0 is pinned.
      {.name = "one", .usable = 0x1, .masks = {0, 0, 0x1, 0, 0, 0, 0x1, 0}},
      // Below the usable mask numerically: the bit is set as asked, though not usable.
      {.name = "upper_four", .usable = 0xF0, .masks = {0x2, 0x2, 0x1, 0x4, 0x8, 0x2, 0x1, 0x10}},
  };
  EncoderSettings settings = test::Mpeg2Settings(352, 288);
  for (const PlacementRow& row : rows) {
    SCOPED_TRACE(row.name);
    Placement placement;
    g_placement = &placement;
    g_usableMask = row.usable;
    const auto previousQuery = SetAffinityQueryHook(UsableMask);
    const auto previousStart = platform::SetThreadStartHook(RecordStart);
    const auto previousAffinity = platform::SetThreadAffinityHook(RecordAffinity);
    {
      AccThreadPlan plan = PlanOf({3, 3, 3, 3, 4, 4, 32});
      plan.settings = &settings;
      RecordingFactory factory;
      IEncodeAccelerator* out = nullptr;
      ASSERT_TRUE(CreateEncodeAccelerator(&plan, &out, nullptr, factory));
      auto* pool = static_cast<CEncAccelerationInst*>(out);
      EXPECT_EQ(pool->UsableCpuMask(), row.usable);
      ASSERT_EQ(pool->WorkerCount(), 7u);
      const int cpus[] = {1, 0, 2, 3, 1, 0, 4};
      for (size_t i = 0; i < 7; ++i) EXPECT_EQ(pool->Worker(i).cpu, cpus[i]) << i;
      DestroyEncodeAccelerator(pool);
    }
    platform::SetThreadAffinityHook(previousAffinity);
    platform::SetThreadStartHook(previousStart);
    SetAffinityQueryHook(previousQuery);
    ASSERT_EQ(placement.started.size(), 8u);
    std::vector<std::pair<platform::NativeThread*, uint64_t>> expected;
    for (size_t i = 0; i < 8; ++i) {
      if (row.masks[i] != 0) expected.emplace_back(placement.started[i], row.masks[i]);
    }
    EXPECT_EQ(placement.pinned, expected);
    g_placement = nullptr;
  }
}

// The encoder thread pins itself to processor 0 before it builds its pool. The usable
// processors are still the process's, so the workers go to processors 1, 0 and 2 instead of all
// staying on the caller's one processor (their requests folded to 0 or 1 against a mask of 1).
TEST(AccPool, PinnedCallerStillSpreadsItsWorkers) {
  cpu_set_t process;
  CPU_ZERO(&process);
  ASSERT_EQ(sched_getaffinity(getpid(), sizeof process, &process), 0);
  for (int cpu = 0; cpu < 3; ++cpu) {
    if (!CPU_ISSET(cpu, &process)) GTEST_SKIP() << "needs processors 0, 1 and 2";
  }
  Placement placement;
  g_placement = &placement;
  const auto previousStart = platform::SetThreadStartHook(RecordStart);
  const auto previousAffinity = platform::SetThreadAffinityHook(nullptr);
  std::thread encoder([&] {
    // As the encoder thread does before it builds the pool.
    ASSERT_TRUE(platform::SetThreadAffinity(nullptr, 1));
    platform::SetThreadAffinityHook(RecordAffinity);
    AccThreadPlan plan = PlanOf({3, 3, 3});
    RecordingFactory factory;
    IEncodeAccelerator* out = nullptr;
    ASSERT_TRUE(CreateEncodeAccelerator(&plan, &out, nullptr, factory));
    EXPECT_EQ(static_cast<CEncAccelerationInst*>(out)->UsableCpuMask() & 0x7u, 0x7u);
    DestroyEncodeAccelerator(out);
  });
  encoder.join();
  platform::SetThreadAffinityHook(previousAffinity);
  platform::SetThreadStartHook(previousStart);
  g_placement = nullptr;
  ASSERT_EQ(placement.started.size(), 4u);
  const std::vector<std::pair<platform::NativeThread*, uint64_t>> expected = {
      {placement.started[0], 0x2}, {placement.started[1], 0x2}, {placement.started[2], 0x1},
      {placement.started[3], 0x4}};
  EXPECT_EQ(placement.pinned, expected);
}

// A worker looks for its next job for a moment before it sleeps only on a processor of its
// own: pinned to one processor that neither the thread building the pool (the encoder thread,
// which posts and waits; pinned to processor 0 here as CreateME pins it) nor another worker runs
// on. The encoder thread's waits sleep without spinning when a worker may run on its processor.
// Affinities pass through a hook that accepts them, usable processors through the query hook.
TEST(AccPool, WorkersSpinOnlyOnAProcessorOfTheirOwn) {
  cpu_set_t process;
  CPU_ZERO(&process);
  ASSERT_EQ(sched_getaffinity(getpid(), sizeof process, &process), 0);
  if (!CPU_ISSET(0, &process)) GTEST_SKIP() << "needs processor 0";
  struct Row {
    const char* name;
    uint32_t usable;
    std::vector<uint32_t> kinds;
    std::vector<bool> spins;
    bool callerShares;
  };
  const Row rows[] = {
      // Processors 1, 0, 2, 3: the second worker shares processor 0 with the encoder thread.
      {"four_of_eight", 0xFF, {3, 3, 3, 3}, {true, false, true, true}, true},
      // Prediction workers on 1 and 0: the first estimation worker shares processor 1.
      {"with_prediction", 0xFF, {3, 3, 3, 3, 4, 4}, {false, false, true, true, false, false}, true},
      // Folded onto two processors, every worker shares one.
      {"two_usable", 0x3, {3, 3, 3, 3}, {false, false, false, false}, true},
      {"one_worker", 0xFF, {3}, {true}, false},
      {"per_row", 0xFF, {1}, {true}, false},
      // One usable processor: nothing to spin for (a CPU-1 request keeps its affinity).
      {"one_usable", 0x1, {3, 3}, {false, false}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_usableMask = row.usable;
    const auto previousQuery = SetAffinityQueryHook(UsableMask);
    std::vector<bool> spins;
    bool callerShares = !row.callerShares;
    std::thread encoder([&] {
      ASSERT_TRUE(platform::SetThreadAffinity(nullptr, 1));
      const auto previousAffinity = platform::SetThreadAffinityHook([](platform::NativeThread*, uint64_t) {
        return true;
      });
      AccThreadPlan plan = PlanOf(row.kinds);
      RecordingFactory factory;
      IEncodeAccelerator* out = nullptr;
      const bool made = CreateEncodeAccelerator(&plan, &out, nullptr, factory);
      platform::SetThreadAffinityHook(previousAffinity);
      ASSERT_TRUE(made);
      auto* pool = static_cast<CEncAccelerationInst*>(out);
      for (size_t i = 0; i < pool->WorkerCount(); ++i) spins.push_back(pool->Worker(i).spins.load());
      callerShares = pool->CallerSharesProcessor();
      DestroyEncodeAccelerator(pool);
    });
    encoder.join();
    SetAffinityQueryHook(previousQuery);
    EXPECT_EQ(spins, row.spins);
    EXPECT_EQ(callerShares, row.callerShares);
  }
}

// Jobs are handed on through the dispatcher (the first job of a round, every worker asleep) or
// by the poster (a worker looking for a job, or another job in flight), and run on a worker or,
// for the caller beside a worker, on the caller's thread. Rounds of band posts and
// of the row pipeline, with pauses below and above the workers' spin, on workers that spin
// (built on an encoder thread pinned to processor 0): every job runs once on a worker, every
// wait returns after its own job has ended, and the pool stops with its workers spinning. With
// three workers one shares the encoder thread's processor (its waits sleep at once); with one
// none does (its waits spin first).
TEST(AccPool, EveryJobRunsWhateverWayItIsHandedOn) {
  cpu_set_t process;
  CPU_ZERO(&process);
  ASSERT_EQ(sched_getaffinity(getpid(), sizeof process, &process), 0);
  for (int cpu = 0; cpu < 3; ++cpu) {
    if (!CPU_ISSET(cpu, &process)) GTEST_SKIP() << "needs processors 0, 1 and 2";
  }
  const int before = orx::test::BaselineThreadCount();
  for (const std::vector<uint32_t>& kinds : {std::vector<uint32_t>{3, 3, 3}, std::vector<uint32_t>{3}}) {
    SCOPED_TRACE(kinds.size());
    std::thread encoder([&] {
      ASSERT_TRUE(platform::SetThreadAffinity(nullptr, 1));
      Pool p(kinds);
      ASSERT_TRUE(p.ok);
      ASSERT_TRUE(p.pool->Worker(0).spins.load());
      ASSERT_EQ(p.pool->CallerSharesProcessor(), kinds.size() > 1);
      const int pausesUs[] = {0, 20, 60, 150, 400};
      uint16_t tag = 0;
      int jobs = 0;
      const auto endedBeforeWait = [&](uint16_t t) {
        for (const Entry& e : p.factory.log.Entries()) {
          if (e.what == "end" && e.tag == t) return true;
        }
        return false;
      };
      for (int round = 0; round < 60; ++round) {
        const int pause = pausesUs[round % 5];
        std::this_thread::sleep_for(std::chrono::microseconds(pause));
        if (round % 2 == 0) {
          // Bands: all posts, then the waits in order.
          std::vector<EncAccJob> bands;
          for (int b = 0; b < 1 + round % 8; ++b) bands.push_back(Job(kBand, tag++));
          for (const EncAccJob& job : bands) ASSERT_TRUE(p.pool->PostJob(&job));
          for (EncAccJob& job : bands) {
            ASSERT_EQ(p.pool->WaitJob(&job), 1);
            EXPECT_TRUE(endedBeforeWait(job.tag)) << job.tag;
          }
          jobs += static_cast<int>(bands.size());
        } else {
          // Rows: post row r, then wait for row r - 1, a pause between rows.
          EncAccJob rows[2] = {};
          for (int r = 0; r < 12; ++r) {
            rows[r & 1] = Job(ACC_JOB_REFINE, tag++);
            ASSERT_TRUE(p.pool->PostJob(&rows[r & 1]));
            if (r > 0) {
              ASSERT_EQ(p.pool->WaitJob(&rows[(r - 1) & 1]), 1);
              EXPECT_TRUE(endedBeforeWait(rows[(r - 1) & 1].tag));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(pause / 4));
          }
          ASSERT_EQ(p.pool->WaitJob(&rows[1]), 1);
          jobs += 12;
        }
        p.pool->Reset(0);
      }
      // Each tag ran once.
      std::vector<int> runs(tag, 0);
      for (const Entry& e : p.factory.log.Entries()) {
        if (e.what == "estimate" || e.what == "refine") runs[e.tag]++;
      }
      EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), jobs);
      // No work object ran two jobs at once: the caller, which runs the jobs left to take on
      // the object of the worker beside it when it would sleep, and that worker never share it.
      std::map<int, int> inside;
      for (const Entry& e : p.factory.log.Entries()) {
        if (e.what == "estimate" || e.what == "refine") {
          EXPECT_EQ(inside[e.object]++, 0) << e.object;
        }
        if (e.what == "end") --inside[e.object];
      }
      // One last job, then the stop while the workers look for the next.
      EncAccJob last = Job(kBand, tag);
      ASSERT_TRUE(p.pool->PostJob(&last));
      ASSERT_EQ(p.pool->WaitJob(&last), 1);
    });
    encoder.join();
    EXPECT_TRUE(PollUntil([&] { return orx::test::ThreadCount() == before; }));
  }
}

// Whether the process may run on processors 0 and 1, which the waits of the encoder thread are
// tested on.
bool ProcessorsZeroAndOne() {
  cpu_set_t process;
  CPU_ZERO(&process);
  return sched_getaffinity(getpid(), sizeof process, &process) == 0 && CPU_ISSET(0, &process) &&
         CPU_ISSET(1, &process);
}

// Runs `body` on an encoder thread pinned to processor 0 with a pool of the given worker kinds
// built there, as CreateME builds it: the workers' affinities pass through a hook that accepts
// them. The workers start held at their jobs' gate.
void OnAPinnedEncoderThread(const std::vector<uint32_t>& kinds, const std::function<void(Pool&)>& body) {
  std::thread encoder([&] {
    ASSERT_TRUE(platform::SetThreadAffinity(nullptr, 1));
    const auto previousAffinity = platform::SetThreadAffinityHook([](platform::NativeThread*, uint64_t) {
      return true;
    });
    Pool p(kinds, false);
    platform::SetThreadAffinityHook(previousAffinity);
    ASSERT_TRUE(p.ok);
    body(p);
  });
  encoder.join();
}

// The encoder thread's waits, built as CreateME builds the pool (the encoder thread pinned to
// processor 0; the workers' affinities pass through a hook that accepts them). Two workers: the
// second is pinned to processor 0 beside the caller. A wait for the first worker's job sleeps
// while the second is inside a job, and looks for the job's end (then sleeps, when the job
// outlasts the look) once the second is out of its job with nothing left to take, also when the
// second's job ends during the wait. Either way it returns only after its own job has ended,
// with that job's results.
TEST(AccPool, ACallerBesideAWorkerGetsItsJobWhicheverWayItWaits) {
  if (!ProcessorsZeroAndOne()) GTEST_SKIP() << "needs processors 0 and 1";
  OnAPinnedEncoderThread({3, 3}, [&](Pool& p) {
    ASSERT_TRUE(p.pool->CallerSharesProcessor());
    ASSERT_FALSE(p.pool->Worker(0).onCallerProcessor);
    ASSERT_TRUE(p.pool->Worker(1).onCallerProcessor);
    const int beside = p.factory.estimationObjects[1];
    const int other = p.factory.estimationObjects[0];
    // The worker beside the caller during the wait: inside its job throughout, out of it before
    // the wait, or leaving it while the caller sleeps.
    enum Beside { kBusy, kIdle, kEndsDuringWait };
    struct Round {
      Beside beside;
      int holdMs;  // how long the awaited job is held after the wait began
    };
    uint16_t tag = 0;
    for (const Round round : {Round{kBusy, 0}, Round{kBusy, 20}, Round{kIdle, 0}, Round{kIdle, 20},
                              Round{kEndsDuringWait, 20}}) {
      SCOPED_TRACE(testing::Message() << round.beside << " " << round.holdMs);
      EncAccJob jobs[2] = {Job(kBand, tag, 7u + tag), Job(kBand, static_cast<uint16_t>(tag + 1), 8u + tag)};
      tag += 2;
      const size_t started = p.factory.log.Of("estimate").size();
      for (const EncAccJob& job : jobs) ASSERT_TRUE(p.pool->PostJob(&job));
      ASSERT_TRUE(PollUntil([&] { return p.factory.log.Of("estimate").size() == started + 2; }));
      // Which job each worker took.
      EncAccJob* onBeside = nullptr;
      EncAccJob* onOther = nullptr;
      for (const Entry& e : p.factory.log.Of("estimate")) {
        for (EncAccJob& job : jobs) {
          if (e.tag == job.tag) (e.object == beside ? onBeside : onOther) = &job;
        }
      }
      ASSERT_NE(onBeside, nullptr);
      ASSERT_NE(onOther, nullptr);
      if (round.beside == kIdle) {
        p.factory.gate.LetObject(beside);
        ASSERT_EQ(p.pool->WaitJob(onBeside), 1);
      }
      const uint32_t mark = onOther->results[0];
      onOther->results[0] = 0;
      CountingEvent returned;
      std::thread waiter([&] {
        EXPECT_EQ(p.pool->WaitJob(onOther), 1);
        p.factory.log.Add({.object = -1, .what = "wait returned", .tag = onOther->tag});
        returned.Raise();
      });
      if (round.beside == kEndsDuringWait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        p.factory.gate.LetObject(beside);
        ASSERT_TRUE(PollUntil([&] {
          for (const Entry& e : p.factory.log.Of("end")) {
            if (e.tag == onBeside->tag) return true;
          }
          return false;
        }));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(round.holdMs));
      EXPECT_FALSE(returned.Raised());
      p.factory.gate.LetObject(other);
      ASSERT_TRUE(returned.WaitFor());
      waiter.join();
      EXPECT_EQ(onOther->results[0], mark);
      const std::vector<Entry> entries = p.factory.log.Entries();
      size_t ended = entries.size();
      size_t returnedAt = entries.size();
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].what == "end" && entries[i].tag == onOther->tag) ended = i;
        if (entries[i].what == "wait returned" && entries[i].tag == onOther->tag) returnedAt = i;
      }
      EXPECT_LT(ended, returnedAt);
      if (round.beside == kBusy) p.factory.gate.LetObject(beside);
      if (round.beside != kIdle) {
        ASSERT_EQ(p.pool->WaitJob(onBeside), 1);
      }
      p.pool->Reset(0);
    }
  });
}

// A caller with a processor of its own (one worker, on processor 1) looks for its job's end
// before it sleeps: a job that ends at once, and one that outlasts the look and is waited for
// asleep, both return with their own results, after their job has ended.
TEST(AccPool, ACallerWithAProcessorOfItsOwnLooksThenSleeps) {
  if (!ProcessorsZeroAndOne()) GTEST_SKIP() << "needs processors 0 and 1";
  OnAPinnedEncoderThread({3}, [&](Pool& p) {
    ASSERT_FALSE(p.pool->CallerSharesProcessor());
    uint16_t tag = 0;
    for (const int holdMs : {0, 1, 30}) {
      SCOPED_TRACE(holdMs);
      EncAccJob job = Job(kBand, tag++, 100u + holdMs);
      ASSERT_TRUE(p.pool->PostJob(&job));
      job.results[0] = 0;
      std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        p.factory.gate.Let(1);
      });
      EXPECT_EQ(p.pool->WaitJob(&job), 1);
      const std::vector<Entry> ends = p.factory.log.Of("end");
      EXPECT_TRUE(!ends.empty() && ends.back().tag == job.tag);
      EXPECT_EQ(job.results[0], 100u + holdMs);
      releaser.join();
      // The slot is free again: a second wait answers at once.
      EXPECT_EQ(p.pool->WaitJob(&job), 1);
    }
  });
}

// free -> posted -> dispatched -> running -> done -> free, seen on a live pool with the worker
// held inside its job; then Reset frees every state, after the job that runs has finished.
TEST(AccPool, SlotStatesAndResetOnALivePool) {
  Pool p({3}, false);
  ASSERT_TRUE(p.ok);
  const int head = AccJobSlots::kCount - 1;  // the slot created last heads the list
  EncAccJob first = Job(kBand, 0, 1);
  ASSERT_TRUE(p.pool->PostJob(&first));
  EXPECT_TRUE(PollUntil([&] { return p.pool->SlotState(head) == ACC_JOB_RUNNING; }));
  // The one worker is busy: a second job is dispatched and waits for it.
  EncAccJob second = Job(kBand, 22, 2);
  ASSERT_TRUE(p.pool->PostJob(&second));
  EXPECT_TRUE(PollUntil([&] { return p.pool->SlotState(head - 1) == ACC_JOB_DISPATCHED; }));
  p.factory.gate.Let(1);
  EXPECT_TRUE(PollUntil([&] { return p.pool->SlotState(head) == ACC_JOB_DONE; }));
  EXPECT_TRUE(PollUntil([&] { return p.pool->SlotState(head - 1) == ACC_JOB_RUNNING; }));
  EXPECT_EQ(p.pool->WaitJob(&first), 1);
  EXPECT_EQ(first.results[0], 1u);
  EXPECT_EQ(p.pool->SlotState(head), ACC_JOB_FREE);

  // A third job waits behind the running one; Reset frees it, waits for the running job to end
  // and then frees that slot too.
  EncAccJob third = Job(kBand, 44, 3);
  ASSERT_TRUE(p.pool->PostJob(&third));
  EXPECT_TRUE(PollUntil([&] { return p.pool->SlotState(head) == ACC_JOB_DISPATCHED; }));
  CountingEvent resetReturned;
  std::thread resetter([&] {
    p.pool->Reset(0);
    p.factory.log.Add({.object = -1, .what = "reset returned"});
    resetReturned.Raise();
  });
  // Reset drops the job no worker has begun at once, then waits for the running one.
  EXPECT_TRUE(PollUntil([&] { return p.pool->SlotState(head) == ACC_JOB_FREE; }));
  EXPECT_EQ(p.pool->SlotState(head - 1), ACC_JOB_RUNNING);
  EXPECT_FALSE(resetReturned.Raised());
  p.factory.gate.Let(1);
  ASSERT_TRUE(resetReturned.WaitFor());
  resetter.join();
  for (int i = 0; i < AccJobSlots::kCount; ++i) EXPECT_EQ(p.pool->SlotState(i), ACC_JOB_FREE) << i;
  const std::vector<Entry> entries = p.factory.log.Entries();
  size_t secondEnd = entries.size();
  size_t returned = entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].what == "end" && entries[i].tag == 22) secondEnd = i;
    if (entries[i].what == "reset returned") returned = i;
  }
  EXPECT_LT(secondEnd, returned);
  // Reset reached every estimation work object; the dispatched third job never ran.
  EXPECT_EQ(p.factory.log.Of("reset").size(), 1u);
  for (const Entry& e : p.factory.log.Of("estimate")) EXPECT_NE(e.tag, 44);
  EXPECT_EQ(p.pool->WaitJob(&third), 1);  // no live slot holds it now
}

TEST(AccPool, JobsOfTwoKindsOneAfterTheOtherRunOnTheirWorkers) {
  Pool p({3, 4});
  ASSERT_TRUE(p.ok);
  EncAccJob band = Job(kBand, 0);
  ASSERT_TRUE(p.pool->PostJob(&band));
  EXPECT_EQ(p.pool->WaitJob(&band), 1);
  EncAccJob row = Job(ACC_JOB_PREDICTION, 22);
  ASSERT_TRUE(p.pool->PostJob(&row));
  EXPECT_EQ(p.pool->WaitJob(&row), 1);
  EncAccJob refine = Job(ACC_JOB_REFINE, 44);
  ASSERT_TRUE(p.pool->PostJob(&refine));
  EXPECT_EQ(p.pool->WaitJob(&refine), 1);
  const std::vector<Entry> estimated = p.factory.log.Of("estimate");
  const std::vector<Entry> refined = p.factory.log.Of("refine");
  const std::vector<Entry> compensated = p.factory.log.Of("compensate");
  ASSERT_EQ(estimated.size(), 1u);
  ASSERT_EQ(refined.size(), 1u);
  ASSERT_EQ(compensated.size(), 1u);
  EXPECT_EQ(estimated[0].object, p.factory.estimationObjects[0]);
  EXPECT_EQ(refined[0].object, p.factory.estimationObjects[0]);
  EXPECT_EQ(compensated[0].object, p.factory.predictionObjects[0]);
  EXPECT_EQ(compensated[0].tag, 22);
}

// A prediction job is timed with the time-stamp counter: the ticks come back in both words.
TEST(AccPool, PredictionJobsAreTimed) {
  Pool p({4});
  ASSERT_TRUE(p.ok);
  EncAccJob row = Job(ACC_JOB_PREDICTION, 0);
  row.results[0] = row.results[1] = 0xFFFFFFFFu;
  ASSERT_TRUE(p.pool->PostJob(&row));
  EXPECT_EQ(p.pool->WaitJob(&row), 1);
  const uint64_t ticks = (uint64_t{row.results[1]} << 32) | row.results[0];
  EXPECT_NE(ticks, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_LT(ticks, uint64_t{1} << 40);
}

// The fault: a wait for a job already waited for found the freed slot (it keeps its kind and
// tag) and waited for an event nobody sets.
TEST(AccPool, SecondWaitForTheSameJobAnswersAtOnce) {
  Pool p({3});
  ASSERT_TRUE(p.ok);
  EncAccJob job = Job(kBand, 66, 5);
  ASSERT_TRUE(p.pool->PostJob(&job));
  EXPECT_EQ(p.pool->WaitJob(&job), 1);
  job.results[0] = 77;
  EXPECT_EQ(p.pool->WaitJob(&job), 1);
  EXPECT_EQ(job.results[0], 77u);
}

// The fault: with 16 busy slots PostJob must wait for a free one without taking a slot's
// completion signal. 20 posts from one thread before any wait on another; each wait answers
// its own job's result words.
TEST(AccPool, TwentyPostsBeforeAnyWait) {
  Pool p({3, 3}, false);
  ASSERT_TRUE(p.ok);
  constexpr int kJobs = 20;
  CountingEvent posts;
  std::thread poster([&] {
    for (int i = 0; i < kJobs; ++i) {
      const EncAccJob job = Job(kBand, static_cast<uint16_t>(22 * i), 1000u + i);
      EXPECT_TRUE(p.pool->PostJob(&job));
      posts.Raise();
    }
  });
  // Sixteen posts fill the slots; the poster waits for a free one.
  ASSERT_TRUE(posts.WaitFor(AccJobSlots::kCount));
  p.factory.gate.OpenForGood();
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(posts.WaitFor(i + 1));
    EncAccJob job = Job(kBand, static_cast<uint16_t>(22 * i));
    EXPECT_EQ(p.pool->WaitJob(&job), 1);
    EXPECT_EQ(job.results[0], 1000u + i) << i;
  }
  poster.join();
  std::set<int> tags;
  for (const Entry& e : p.factory.log.Of("end")) tags.insert(e.tag);
  EXPECT_EQ(tags.size(), static_cast<size_t>(kJobs));
  EXPECT_EQ(p.factory.log.Of("estimate").size(), static_cast<size_t>(kJobs));
}

// The fault: an entry with several kinds kept only its last thread. Each kind gets its own
// record and thread, and both are joined at destruction.
TEST(AccPool, EntryWithTwoKindsStartsTwoThreadsAndJoinsBoth) {
  const int before = orx::test::BaselineThreadCount();
  {
    Pool p({3 | 4});
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(orx::test::ThreadCount(), before + 3);
    ASSERT_EQ(p.pool->WorkerCount(), 2u);
    EXPECT_EQ(p.pool->Worker(0).kinds, kBand);
    EXPECT_EQ(p.pool->Worker(1).kinds, ACC_JOB_PREDICTION);
    EncAccJob band = Job(kBand, 0);
    EncAccJob row = Job(ACC_JOB_PREDICTION, 22);
    ASSERT_TRUE(p.pool->PostJob(&band));
    EXPECT_EQ(p.pool->WaitJob(&band), 1);
    ASSERT_TRUE(p.pool->PostJob(&row));
    EXPECT_EQ(p.pool->WaitJob(&row), 1);
    EXPECT_EQ(p.factory.log.Of("compensate").size(), 1u);
  }
  EXPECT_TRUE(PollUntil([&] { return orx::test::ThreadCount() == before; }));
}

// The fault: a thread that cannot be started left its kind's jobs waiting for ever while the pool
// answered true. The n-th start refused (1: the dispatcher) fails the pool, and the threads
// started before it are joined.
TEST(AccPool, RefusedThreadStartFailsThePool) {
  const int before = orx::test::BaselineThreadCount();
  for (int n = 1; n <= 9; ++n) {
    SCOPED_TRACE(n);
    const AccThreadPlan plan = PlanOf({3, 3, 3, 3, 3, 3, 4, 4});
    RecordingFactory factory;
    IEncodeAccelerator* out = reinterpret_cast<IEncodeAccelerator*>(1);
    {
      test::ThreadStartRefusal refuse(n);
      EXPECT_FALSE(CreateEncodeAccelerator(&plan, &out, nullptr, factory));
    }
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(PollUntil([&] { return orx::test::ThreadCount() == before; }));
  }
}

// The fault: StopWorkers neither woke nor joined the workers before deleting their objects.
// 1000 pools of 8 workers made and destroyed (100 under the thread sanitizer), every other one with jobs still in flight (posted,
// never waited): no thread is left, and the sanitizers see no access after free and no leak.
bool LeaveAffinity(platform::NativeThread*, uint64_t) { return true; }

// A thread costs the thread sanitizer a hundred times what it costs elsewhere: there the cycles
// are cut to a tenth.
#if defined(__SANITIZE_THREAD__)
constexpr int kCycles = 100;
#else
constexpr int kCycles = 1000;
#endif

TEST(AccPool, ThousandCyclesLeaveNoThread) {
  // Unpinned: a pinned thread would wait for its one processor on a busy machine at every join.
  const auto previous = platform::SetThreadAffinityHook(LeaveAffinity);
  const int before = orx::test::BaselineThreadCount();
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    Pool p({3, 3, 3, 3, 3, 3, 4, 4});
    ASSERT_TRUE(p.ok);
    if (cycle % 2 == 1) {
      for (uint16_t i = 0; i < 6; ++i) {
        const EncAccJob band = Job(kBand, static_cast<uint16_t>(22 * i));
        ASSERT_TRUE(p.pool->PostJob(&band));
      }
      const EncAccJob row = Job(ACC_JOB_PREDICTION, 200);
      ASSERT_TRUE(p.pool->PostJob(&row));
    }
  }
  platform::SetThreadAffinityHook(previous);
  EXPECT_TRUE(PollUntil([&] { return orx::test::ThreadCount() == before; }));
}

// The fault: the wake-up semaphores carried fixed names, so a post in one pool could wake a
// worker of another, which found no slot of its own. Two pools at once, each with one worker
// held inside a job: a job posted in the second pool still runs on the second pool's worker.
TEST(AccPool, TwoPoolsWakeOnlyTheirOwnWorkers) {
  Pool a({3}, false);
  Pool b({3}, false);
  ASSERT_TRUE(a.ok && b.ok);
  EncAccJob inA = Job(kBand, 0);
  ASSERT_TRUE(a.pool->PostJob(&inA));
  ASSERT_TRUE(a.factory.log.Added().WaitFor(1));  // a's worker is inside its job
  b.factory.gate.OpenForGood();
  for (uint16_t i = 0; i < 50; ++i) {
    EncAccJob inB = Job(kBand, static_cast<uint16_t>(22 * i));
    ASSERT_TRUE(b.pool->PostJob(&inB));
    EXPECT_EQ(b.pool->WaitJob(&inB), 1);
  }
  EXPECT_EQ(b.factory.log.Of("estimate").size(), 50u);
  EXPECT_EQ(a.factory.log.Of("estimate").size(), 1u);
  a.factory.gate.OpenForGood();
  EXPECT_EQ(a.pool->WaitJob(&inA), 1);
}

// The preprocess kind: a worker with its own preprocessor, a posted job timed and completed,
// and the preprocessor finished and freed at the stop (the sanitizers watch the freeing).
TEST(AccPool, PreprocessJobIsTimedAndCompleted) {
  EncoderSettings settings = test::Mpeg2Settings(352, 288);
  AccThreadPlan plan = PlanOf({32});
  plan.settings = &settings;
  RecordingFactory factory;
  IEncodeAccelerator* out = nullptr;
  ASSERT_TRUE(CreateEncodeAccelerator(&plan, &out, nullptr, factory));
  auto* pool = static_cast<CEncAccelerationInst*>(out);
  ASSERT_EQ(pool->WorkerCount(), 1u);
  EXPECT_EQ(pool->Worker(0).kinds, ACC_JOB_PREPROCESS);
  EXPECT_NE(pool->Worker(0).preprocessor, nullptr);
  EXPECT_EQ(pool->Worker(0).cpu, 1);  // no prediction worker before it
  EncAccJob job = Job(ACC_JOB_PREPROCESS, 0);
  job.results[0] = job.results[1] = 0xFFFFFFFFu;
  ASSERT_TRUE(pool->PostJob(&job));
  EXPECT_EQ(pool->WaitJob(&job), 1);
  EXPECT_NE((uint64_t{job.results[1]} << 32) | job.results[0], 0xFFFFFFFFFFFFFFFFull);
  DestroyEncodeAccelerator(pool);

  // Without settings the preprocess worker cannot be made: the pool fails.
  plan.settings = nullptr;
  out = nullptr;
  EXPECT_FALSE(CreateEncodeAccelerator(&plan, &out, nullptr, factory));
}

TEST(AccPool, MpegFourStyleFlagReachesTheFactory) {
  AccThreadPlan plan = PlanOf({3});
  plan.mpeg4Style = 1;
  RecordingFactory factory;
  IEncodeAccelerator* out = nullptr;
  ASSERT_TRUE(CreateEncodeAccelerator(&plan, &out, nullptr, factory));
  EXPECT_TRUE(factory.mpeg4StyleAsked);
  DestroyEncodeAccelerator(out);
}

}  // namespace
}  // namespace orx::venc
