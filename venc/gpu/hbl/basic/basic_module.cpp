// The basic module's start and end: its buffer types, then its kernel types.
#include "venc/gpu/hbl/basic/hbl_basic.h"
#include "venc/gpu/hbl/core/hbl_modules.h"

namespace orx::hbl {

int32_t HblBasicInit() { return HblBasicBufRegister(); }

int32_t HblBasicShutdown() { return HblBasicBufUnregister(); }

}  // namespace orx::hbl
