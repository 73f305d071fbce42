// The motion module's start and end.
#include "venc/gpu/hbl/core/hbl_modules.h"
#include "venc/gpu/hbl/motion/hbl_motion.h"

namespace orx::hbl {

// The buffer types of the searches, then BUFSYNC. The block-distance kernel type (COMPDIST)
// joins here when the searches that use it are built; until then the motion module registers
// its buffer types and BUFSYNC only.
int32_t HblMotionInit() {
  int32_t result = HblMotionBufRegister();
  return result != 0 ? result : HblBufsyncRegister();
}

int32_t HblMotionShutdown() {
  int32_t result = HblMotionBufUnregister();
  return result != 0 ? result : HblBufsyncUnregister();
}

}  // namespace orx::hbl
