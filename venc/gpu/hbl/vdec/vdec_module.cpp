// The decode module's start and end.
#include "venc/gpu/hbl/core/hbl_modules.h"

namespace orx::hbl {

// The MPEG-2 decode kernel types are not built yet: nothing to register.
int32_t HblVdecInit() { return 0; }

int32_t HblVdecShutdown() { return 0; }

}  // namespace orx::hbl
