// The video module's start and end.
#include "venc/gpu/hbl/core/hbl_modules.h"

namespace orx::hbl {

// The video kernel types are not built yet: nothing to register.
int32_t HblVideoInit() { return 0; }

int32_t HblVideoShutdown() { return 0; }

}  // namespace orx::hbl
