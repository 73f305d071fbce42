// The motion module's start and end.
#include "venc/gpu/hbl/core/hbl_modules.h"
#include "venc/gpu/hbl/motion/hbl_motion.h"

namespace orx::hbl {

// The buffer types of the searches. The block-distance kernel type (COMPDIST) joins here when
// the searches that use it are built; until then the motion module registers its buffer types
// only.
int32_t HblMotionInit() { return HblMotionBufRegister(); }

int32_t HblMotionShutdown() { return HblMotionBufUnregister(); }

}  // namespace orx::hbl
