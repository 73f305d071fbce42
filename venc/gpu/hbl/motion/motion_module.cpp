// The motion module's start and end.
#include "venc/gpu/hbl/core/hbl_modules.h"

namespace orx::hbl {

// The motion buffer types and kernels are not built yet: nothing to register.
int32_t HblMotionInit() { return 0; }

int32_t HblMotionShutdown() { return 0; }

}  // namespace orx::hbl
