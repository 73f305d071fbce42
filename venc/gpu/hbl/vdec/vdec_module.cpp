// The decode module's start and end: the inverse transform, then motion compensation (ended
// in the reverse order).
#include "venc/gpu/hbl/core/hbl_modules.h"
#include "venc/gpu/hbl/vdec/hbl_vdec.h"

namespace orx::hbl {

int32_t HblVdecInit() {
  int32_t result = HblVdecIdctRegister();
  return result != 0 ? result : HblVdecMcRegister();
}

int32_t HblVdecShutdown() {
  int32_t result = HblVdecMcUnregister();
  return result != 0 ? result : HblVdecIdctUnregister();
}

}  // namespace orx::hbl
