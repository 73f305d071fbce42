// The video module's start and end.
#include "venc/gpu/hbl/core/hbl_modules.h"
#include "venc/gpu/hbl/video/hbl_video.h"

namespace orx::hbl {

int32_t HblVideoInit() {
  int32_t result = HblScaleRegister();
  return result != 0 ? result : HblDeinterlaceRegister();
}

int32_t HblVideoShutdown() {
  int32_t result = HblScaleUnregister();
  return result != 0 ? result : HblDeinterlaceUnregister();
}

}  // namespace orx::hbl
