// The decode module's start and end.
#include "venc/gpu/hbl/core/hbl_modules.h"
#include "venc/gpu/hbl/vdec/hbl_vdec.h"

namespace orx::hbl {

// The motion-compensation kernel type. The inverse-transform type (MPEG2_IDCT) is not built
// yet; it registers before this one when it is.
int32_t HblVdecInit() { return HblVdecMcRegister(); }

int32_t HblVdecShutdown() { return HblVdecMcUnregister(); }

}  // namespace orx::hbl
