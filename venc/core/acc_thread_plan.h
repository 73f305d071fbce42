#pragma once
// The worker plan of an encoder's accelerator, read from the settings' worker-count word: the
// low byte is the number of motion-estimation workers (255: one worker in the per-row mode),
// bits 8-15 the number of prediction workers. The settings derivation puts its second count in
// bits 24-31, so an encoder set up from engine parameters gets no prediction workers.
#include "venc/common/encode_accelerator.h"
#include "venc/common/encoder_settings.h"

namespace orx::venc {

inline constexpr int kAccMaxWorkers = 8;  // the plan's entries and the band estimator's bands
inline constexpr int kAccPerRowCount = 255;

struct AccWorkerPlan {
  AccThreadPlan plan;
  int estimationWorkers;  // after the clamp
  int predictionWorkers;
  bool perRow;
};

// Estimation entries (kind 3, kind 1 per row) first, then prediction entries (kind 4). More
// than 8 workers are cut to 8, estimation first, with a debugger line naming the instance.
AccWorkerPlan MakeAccWorkerPlan(const EncoderSettings& settings, int instance);

}  // namespace orx::venc
