#include "venc/gpu/dataflow/msapi.h"

#include "venc/gpu/dataflow/dataflow_kernels.h"

namespace orx::dataflow {

int32_t MSAPI_LibInit() {
  InitDataflowKernels();
  return 0;
}

}  // namespace orx::dataflow
