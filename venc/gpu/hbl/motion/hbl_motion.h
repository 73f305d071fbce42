#pragma once
// The motion module: the buffer types of the GPU motion searches (frame buffer "Y8" with its
// decimated levels, vectors, distances, vector costs) and the BUFSYNC kernel that keeps a
// frame buffer's CPU and GPU copies in step.
#include <cstdint>

#include "venc/gpu/hbl/core/hbl.h"

namespace orx::hbl {

inline constexpr int32_t kHblMaxDecimationLevels = 16;

// pConfig of a 0x100 frame buffer. A negative pad counts as 0.
struct HblFrameBufConfig {
  int32_t width;
  int32_t height;
  int32_t padX;
  int32_t padY;
  int32_t iNumDecimationLevels;  // 0 to 16
};

// pConfig of the 0x110, 0x120 and 0x130 buffers.
struct HblMotionBufConfig {
  int32_t width;
  int32_t height;
};

// pConfig of a 0x128 buffer (and the unregistered 0x125 to 0x127).
struct HblDistBufConfig {
  int32_t width;
  int32_t height;
  int32_t planes;
};

int32_t HblMotionBufRegister();
int32_t HblMotionBufUnregister();
int32_t HblMotionBufCreate(HblBufType* type);
int32_t HblMotionBufDestroy(HblBufType* type);
// Memory handle of a frame buffer's pad-offset constant buffer (direction 0: +pad, 1: -pad);
// -1 for other buffers and frame buffers without pads.
int32_t HblMotionBufGetCb0Mem(HblBufType* type, int32_t direction);
// Information of a motion buffer: -1 for every buffer that can be created.
int32_t HblMotionBufGetInfo(HblBufType* type, void* out, int32_t what);

}  // namespace orx::hbl
