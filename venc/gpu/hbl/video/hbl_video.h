#pragma once
// The video module: the SCALE (0x300) and DEINTERLACE (0x310) kernel types, placeholders whose
// program text is "TBD" and whose run only checks its arguments.
#include <cstdint>

#include "venc/gpu/hbl/core/hbl.h"

namespace orx::hbl {

int32_t HblScaleRegister();
int32_t HblScaleUnregister();
int32_t HblDeinterlaceRegister();
int32_t HblDeinterlaceUnregister();

}  // namespace orx::hbl
