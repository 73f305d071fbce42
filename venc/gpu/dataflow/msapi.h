#pragma once
// The motion-search interface of the dataflow path, as far as the encoder's GPU set-up reaches it.
#include <cstdint>

namespace orx::dataflow {

// Fills and compiles the dataflow kernels for the open devices (InitDataflowKernels); always
// 0: a kernel that did not compile surfaces when a search creates its instance.
int32_t MSAPI_LibInit();

}  // namespace orx::dataflow
