// The basic module's start and end: its buffer types, then its kernel types.
#include "venc/gpu/hbl/basic/hbl_basic.h"
#include "venc/gpu/hbl/core/hbl_modules.h"

namespace orx::hbl {

int32_t HblBasicInit() {
  int32_t result = HblBasicBufRegister();
  return result != 0 ? result : HblBasicKernRegister();
}

int32_t HblBasicShutdown() {
  int32_t result = HblBasicBufUnregister();
  return result != 0 ? result : HblBasicKernUnregister();
}

}  // namespace orx::hbl
