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

// BUFSYNC (kernel type 0x100, no configuration). Run with the HblBuf* to synchronise as params
// and these flags as stage; the run waits for its programs.
inline constexpr int32_t kHblBufsyncDownload = 1;    // plane 1 to plane 0 (else plane 0 to 1)
inline constexpr int32_t kHblBufsyncZeroOffset = 2;  // buffers without pad offsets copy at 0
int32_t HblBufsyncRegister();
int32_t HblBufsyncUnregister();
int32_t HblBufsyncCreate(HblKernType* type);
int32_t HblBufsyncRun(HblKernType* type, HblJob* job, void* params, int32_t stage);
int32_t HblBufsyncDestroy(HblKernType* type);

// Queues a pixel program into the job's event and polls that event, without pause, until it
// is no longer pending; the last answer (0: finished) or the queueing failure.
int32_t gcxCtxRunProgramX(uint32_t* event, uint32_t context, uint32_t function, const gcx::GcxDomain* domain);

namespace motion {

// Pixel program: output = input read at (x, y) + cb0[0].xy, as uint or float.
int32_t ilgen_memcpy(char* text, int32_t size, int32_t uintFlag);
// Pixel program: output = mean of the 2 x 2 input block at (2x, 2y) (sampler 1 in fetch-four).
int32_t ilgen_scaledown(char* text, int32_t size);

}  // namespace motion

}  // namespace orx::hbl
