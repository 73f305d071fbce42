/*
 * Turns the packed worker counts of the settings into a table of job kinds, one entry per worker,
 * estimation first and prediction after. Counts that do not fit are cut down with a debug message,
 * not refused.
 */
#include "venc/core/acc_thread_plan.h"

#include "venc/common/debug_printf.h"

namespace orx::venc {

AccWorkerPlan MakeAccWorkerPlan(const EncoderSettings& settings, int instance) {
  AccWorkerPlan result{};
  // The low byte is the estimation count, the next byte the prediction count: 0x0302 asks for 2
  // and 3.
  const uint32_t word = static_cast<uint32_t>(settings.workerCounts);
  int estimation = static_cast<int>(word & 0xFF);
  int prediction = static_cast<int>((word >> 8) & 0xFF);
  result.perRow = estimation >= kAccPerRowCount;
  // Done before the cap below, so a count this large becomes one worker without a message.
  if (result.perRow) estimation = 1;
  // The plan holds 8 entries and the band estimator 8 bands.
  if (estimation > kAccMaxWorkers) {
    DebugPrintf("VIDEOENC#%d: %d motion-estimation workers asked for, %d used\n", instance, estimation,
                kAccMaxWorkers);
    estimation = kAccMaxWorkers;
  }
  if (estimation + prediction > kAccMaxWorkers) {
    DebugPrintf("VIDEOENC#%d: %d prediction workers asked for, %d used\n", instance, prediction,
                kAccMaxWorkers - estimation);
    // Estimation keeps its share: with 6 and 5, prediction gets 8 - 6 = 2.
    prediction = kAccMaxWorkers - estimation;
  }
  AccThreadPlan& plan = result.plan;
  plan.codedWidth = static_cast<uint32_t>(settings.codedWidth);
  plan.codedHeight = static_cast<uint32_t>(settings.codedHeight);
  plan.workerCount = static_cast<uint8_t>((estimation + prediction) & 0xFF);
  plan.estimationWorkers = static_cast<uint8_t>(estimation);
  plan.predictionWorkers = static_cast<uint8_t>(prediction);
  plan.mpeg4Style = settings.mpeg4StyleEstimator != 0 ? 1 : 0;
  const uint32_t estimationKind = result.perRow ? ACC_JOB_REFINE : ACC_JOB_REFINE | ACC_JOB_SEARCH;
  for (int i = 0; i < estimation + prediction; ++i) {
    plan.workerKinds[i] = i < estimation ? estimationKind : ACC_JOB_PREDICTION;
  }
  // Only the address is kept, so the settings must outlive the plan's use of them.
  plan.settings = &settings;
  result.estimationWorkers = estimation;
  result.predictionWorkers = prediction;
  return result;
}

}  // namespace orx::venc
