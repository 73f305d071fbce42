/*
 * Runs posted estimation and prediction jobs on real worker threads, with one mutex and one
 * condition variable guarding the shared slot list. A job enters as posted, is marked running by a
 * worker of the matching kind, then done, and leaves the list when WaitJob collects its results.
 * The contexts must be configured before jobs that depend on them are posted.
 */
#include "tests/venc/me/test_pool.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "venc/dsp/core_factories.h"

namespace orx::venc::test {

TestPool::TestPool(int estimationWorkers, int predictionWorkers, bool mpeg4Style) {
  for (int i = 0; i < estimationWorkers + predictionWorkers; ++i) {
    auto worker = std::make_unique<Worker>();
    // The first estimationWorkers entries estimate and the rest predict: with 2 and 1, workers 0
    // and 1 estimate and worker 2 predicts.
    if (i < estimationWorkers) {
      dsp::CMotionEstimationCore* core = nullptr;
      EXPECT_TRUE(dsp::CreateMotionEstimationCore(&core));
      worker->meCore.reset(core);
      if (mpeg4Style) {
        worker->estimation = std::make_unique<CEncAccMPEG4CPUME>(core);
      } else {
        worker->estimation = std::make_unique<CEncAccCPUME>(core);
      }
    } else {
      dsp::CMBCore* core = nullptr;
      EXPECT_TRUE(dsp::CreateMBCore(&core));
      worker->mbCore.reset(core);
      worker->prediction = std::make_unique<CEncAccCPUMC>(core);
    }
    workers_.push_back(std::move(worker));
  }
  // Threads start only after the workers are fully built, because Run reads its role from
  // worker->estimation once, at entry.
  for (auto& worker : workers_) worker->thread = std::thread(&TestPool::Run, this, worker.get());
}

TestPool::~TestPool() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a worker between testing its wait condition and going to sleep
    // cannot miss the wake-up.
    stop_ = true;
  }
  changed_.notify_all();
  for (auto& worker : workers_) worker->thread.join();
}

void TestPool::ConfigureME(const AccConfig* config) {
  std::lock_guard lock(mutex_);
  // A null config keeps the context resolved earlier and just hands it to the workers again.
  if (config != nullptr) ResolveAccContext(store_, *config, &estimationContext_);
  for (auto& worker : workers_) {
    if (worker->estimation != nullptr) worker->estimation->Configure(&estimationContext_);
  }
}

void TestPool::ConfigureMCP(const AccConfig* config) {
  std::lock_guard lock(mutex_);
  if (config != nullptr) ResolveAccContext(store_, *config, &estimationContext_);
  int index = 0;
  for (auto& worker : workers_) {
    // The index counts prediction workers only, so it starts at 0 whatever number of estimation
    // workers precede them.
    if (worker->prediction != nullptr) worker->prediction->Configure(&estimationContext_, index++);
  }
}

void TestPool::SetPreprocessConfig(const AccConfig* config) {
  std::lock_guard lock(mutex_);
  if (config != nullptr) ResolveAccContext(store_, *config, &preprocessContext_);
}

void TestPool::Reset(int /*pictureIndex*/) {
  std::unique_lock lock(mutex_);
  // A running job keeps its slot until it is done.
  changed_.wait(lock, [this] {
    return std::none_of(slots_.begin(), slots_.end(),
                        [](const EncAccJob& j) { return j.state == ACC_JOB_RUNNING; });
  });
  // Jobs posted but not yet started are dropped here, along with finished ones nobody collected.
  slots_.clear();
  for (auto& worker : workers_) {
    if (worker->estimation != nullptr) worker->estimation->Reset();
  }
  ++resets;
}

bool TestPool::PostJob(const EncAccJob* job) {
  if (job == nullptr) return true;
  if (refusals_ > 0) {
    --refusals_;
    return false;
  }
  posted.push_back(*job);
  {
    std::lock_guard lock(mutex_);
    slots_.push_back(*job);
    slots_.back().state = ACC_JOB_POSTED;
  }
  changed_.notify_all();
  return true;
}

int TestPool::WaitJob(EncAccJob* job) {
  std::unique_lock lock(mutex_);
  const auto slot = std::find_if(slots_.begin(), slots_.end(), [job](const EncAccJob& j) {
    return j.kind == job->kind && j.tag == job->tag;
  });
  // An unknown or already collected job returns at once, with its results left untouched.
  if (slot == slots_.end()) return 1;
  changed_.wait(lock, [&slot] { return slot->state == ACC_JOB_DONE; });
  job->results[0] = slot->results[0];
  job->results[1] = slot->results[1];
  slots_.erase(slot);
  return 1;
}

// Returns the earliest posted job of the wanted kind, or null; the caller must hold the mutex.
EncAccJob* TestPool::NextJob(bool estimation) {
  for (EncAccJob& job : slots_) {
    const bool estimationJob = (job.kind & (ACC_JOB_SEARCH | ACC_JOB_REFINE)) != 0;
    if (job.state == ACC_JOB_POSTED && estimationJob == estimation) return &job;
  }
  return nullptr;
}

void TestPool::Run(Worker* worker) {
  const bool estimation = worker->estimation != nullptr;
  std::unique_lock lock(mutex_);
  for (;;) {
    EncAccJob* job = nullptr;
    changed_.wait(lock, [&] { return stop_ || (job = NextJob(estimation)) != nullptr; });
    // Stopping wins over waiting work, so jobs still posted at destruction are not run.
    if (stop_) return;
    job->state = ACC_JOB_RUNNING;
    // The work runs unlocked so that other workers and callers can proceed; the running state
    // keeps this job from being picked twice.
    lock.unlock();
    // As the pool does: search jobs run EstimateRows, refine-only jobs RefineRows.
    if (!estimation) {
      EXPECT_TRUE(worker->prediction->CompensateRow(job));
    } else if ((job->kind & ACC_JOB_SEARCH) != 0) {
      EXPECT_TRUE(worker->estimation->EstimateRows(job));
    } else {
      EXPECT_TRUE(worker->estimation->RefineRows(job));
    }
    lock.lock();
    job->state = ACC_JOB_DONE;
    changed_.notify_all();
  }
}

}  // namespace orx::venc::test
