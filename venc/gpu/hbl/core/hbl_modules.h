#pragma once
// The four type modules. HblInit calls the inits in the order basic, motion, vdec, video;
// HblShutdown the shutdowns in the order video, vdec, motion, basic. Each answers 0 or the
// first non-zero answer of its register (unregister) steps, stopping there.
#include <cstdint>

namespace orx::hbl {

int32_t HblBasicInit();
int32_t HblBasicShutdown();
int32_t HblMotionInit();
int32_t HblMotionShutdown();
int32_t HblVdecInit();
int32_t HblVdecShutdown();
int32_t HblVideoInit();
int32_t HblVideoShutdown();

}  // namespace orx::hbl
