#pragma once
// What the encode accelerator's worker threads run: the work object of a motion-estimation
// worker (CEncAccCPUME, or CEncAccMPEG4CPUME for the MPEG-4 style estimator, each with its own
// block-matching core) and of a prediction worker (CEncAccCPUMC with its own macroblock core).
// The pool sees them through these two interfaces and gets them from a factory, so that a test
// can build a pool whose workers record what they run.
#include <memory>

#include "venc/common/encode_accelerator.h"

namespace orx::venc {

class AccEstimationWork {
 public:
  virtual ~AccEstimationWork() = default;
  // A job with ACC_JOB_SEARCH: search and refine its rows.
  virtual bool EstimateRows(const EncAccJob* job) = 0;
  // A refine-only job: refine the vectors already in its rows.
  virtual bool RefineRows(const EncAccJob* job) = 0;
  virtual void Configure(const AccContext* context) = 0;
  virtual void Reset() = 0;
};

class AccPredictionWork {
 public:
  virtual ~AccPredictionWork() = default;
  virtual void Configure(const AccContext* context, int workerIndex) = 0;
  virtual bool CompensateRow(const EncAccJob* job) = 0;
};

class AccWorkFactory {
 public:
  virtual ~AccWorkFactory() = default;
  // Null when the object or its core cannot be made.
  virtual std::unique_ptr<AccEstimationWork> MakeEstimation(bool mpeg4Style) = 0;
  virtual std::unique_ptr<AccPredictionWork> MakePrediction() = 0;
};

// The factory of the pool in the encoder: the worker classes on the deepest core variants the
// processor allows.
AccWorkFactory& CpuAccWorkFactory();

}  // namespace orx::venc
