#pragma once
// The 24 dataflow kernels as process-wide CKernelCode descriptions, in the order
// InitDataflowKernels fills them, and the GPU set-up that fills and compiles them.
#include <cstdint>

#include "venc/gpu/dataflow/kernel_code.h"

namespace orx::dataflow {

enum DataflowKernelId : int32_t {
  kKernelMemCpy = 0,
  kKernelMvCpy2Gpu,
  kKernelMvCpy2Cpu,
  kKernelDecimate,
  kKernelInterpolateBiH,
  kKernelInterpolateBiV,
  kKernelInterpolateBiHV,
  kKernelMvSelect4x4,
  kKernelSad4x4Of8x8S,
  kKernelMvSelect8x8,
  kKernelSad4x4Of16x16D,
  kKernelSum2x2,
  kKernelMvSelect16x16D,
  kKernelSad4x4Of16x16H,
  kKernelSad4x4Of16x16V,
  kKernelSad4x4Of16x16S,
  kKernelMvSelect16x16Half,
  kKernelTweakAllCreate,
  kKernelTweakAllSad,
  kKernelTweakAllSelect,
  kKernelSad4x4Of16x16B,
  kKernelMvSelect16x16B,
  kKernelSad4x4Of16x16BD,
  kKernelMvbCpy2Cpu,
  kDataflowKernelCount,
};

// The description of a kernel; null outside the table.
CKernelCode* GetDataflowKernel(int32_t id);

// When the top byte of g_dataflow_config_flags is set, rewrites MvSelect4x4's search range (W =
// byte 3, H = byte 2 or 4 when 0) in its text, once per process, and clears bits 16-31 of the
// word; then fills and compiles every description. Answers the last compile's result (earlier
// failures are only logged).
int32_t InitDataflowKernels();

// Gives the compiler back every description's images, at the GPU's shutdown.
void ReleaseDataflowKernels();

}  // namespace orx::dataflow
