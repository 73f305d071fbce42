/*
 * Wraps the concrete motion-estimation and prediction classes in the two interfaces the pool's
 * threads call. A factory call creates a dsp core, then a wrapper that owns it and builds its
 * worker on a plain pointer to that core; from then on the interface calls go straight to the
 * worker. A failed step gives null, so the pool gets a complete object or nothing.
 */
#include "venc/core/acc_work_objects.h"

#include <new>

#include "venc/dsp/core_factories.h"
#include "venc/me/enc_acc_cpu_mc.h"
#include "venc/me/enc_acc_cpu_me.h"
#include "venc/me/enc_acc_mpeg4_cpu_me.h"

namespace orx::venc {
namespace {

// The core is made before the worker object that uses it and outlives it.
class CpuEstimationWork : public AccEstimationWork {
 public:
  CpuEstimationWork(std::unique_ptr<dsp::CMotionEstimationCore> core, bool mpeg4Style) : core_(std::move(core)) {
    if (mpeg4Style) {
      worker_.reset(new (std::nothrow) CEncAccMPEG4CPUME(core_.get()));
    } else {
      worker_.reset(new (std::nothrow) CEncAccCPUME(core_.get()));
    }
  }
  // A constructor cannot return a failure, so a failed allocation stays visible as a null worker_.
  // The factory must ask this before handing the object out, because the forwarding methods
  // dereference worker_ unchecked.
  bool Made() const { return worker_ != nullptr; }

  bool EstimateRows(const EncAccJob* job) override { return worker_->EstimateRows(job); }
  bool RefineRows(const EncAccJob* job) override { return worker_->RefineRows(job); }
  void Configure(const AccContext* context) override { worker_->Configure(context); }
  void Reset() override { worker_->Reset(); }

 private:
  // Members are destroyed in reverse order of declaration, so worker_ goes while its core still
  // exists. Swapping these two lines would leave the worker with a dangling core pointer during
  // its destruction.
  std::unique_ptr<dsp::CMotionEstimationCore> core_;
  std::unique_ptr<CEncAccCPUME> worker_;
};

class CpuPredictionWork : public AccPredictionWork {
 public:
  explicit CpuPredictionWork(std::unique_ptr<dsp::CMBCore> core) : core_(std::move(core)) {
    worker_.reset(new (std::nothrow) CEncAccCPUMC(core_.get()));
  }
  bool Made() const { return worker_ != nullptr; }

  void Configure(const AccContext* context, int workerIndex) override { worker_->Configure(context, workerIndex); }
  bool CompensateRow(const EncAccJob* job) override { return worker_->CompensateRow(job); }

 private:
  std::unique_ptr<dsp::CMBCore> core_;
  std::unique_ptr<CEncAccCPUMC> worker_;
};

class CpuFactory : public AccWorkFactory {
 public:
  std::unique_ptr<AccEstimationWork> MakeEstimation(bool mpeg4Style) override {
    dsp::CMotionEstimationCore* raw = nullptr;
    if (!dsp::CreateMotionEstimationCore(&raw)) return nullptr;
    // Owned from here on, so the early returns below release the core.
    std::unique_ptr<dsp::CMotionEstimationCore> core(raw);
    auto work = std::unique_ptr<CpuEstimationWork>(new (std::nothrow) CpuEstimationWork(std::move(core), mpeg4Style));
    if (work == nullptr || !work->Made()) return nullptr;
    return work;
  }

  std::unique_ptr<AccPredictionWork> MakePrediction() override {
    dsp::CMBCore* raw = nullptr;
    if (!dsp::CreateMBCore(&raw)) return nullptr;
    std::unique_ptr<dsp::CMBCore> core(raw);
    auto work = std::unique_ptr<CpuPredictionWork>(new (std::nothrow) CpuPredictionWork(std::move(core)));
    if (work == nullptr || !work->Made()) return nullptr;
    return work;
  }
};

}  // namespace

AccWorkFactory& CpuAccWorkFactory() {
  static CpuFactory factory;
  return factory;
}

}  // namespace orx::venc
