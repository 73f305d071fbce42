// The motion module's start and end.
#include "venc/gpu/hbl/core/hbl_modules.h"
#include "venc/gpu/hbl/motion/compdist.h"
#include "venc/gpu/hbl/motion/hbl_motion.h"

namespace orx::hbl {

// The buffer types of the searches, then BUFSYNC and the block-distance kernel type.
int32_t HblMotionInit() {
  int32_t result = HblMotionBufRegister();
  if (result == 0) result = HblBufsyncRegister();
  return result != 0 ? result : HblCompdistRegister();
}

int32_t HblMotionShutdown() {
  int32_t result = HblMotionBufUnregister();
  if (result == 0) result = HblBufsyncUnregister();
  return result != 0 ? result : HblCompdistUnregister();
}

}  // namespace orx::hbl
