#pragma once
// The basic module: buffer types 0 to 22 (one per GCX element format, 1 to 32 planes of one
// size, each plane GPU-local or CPU-visible) and the kernel types BCOPY, memcpy and memset.
#include <cstdint>

#include "venc/gpu/hbl/core/hbl.h"

namespace orx::hbl {

inline constexpr int32_t kHblBasicMaxPlanes = 32;

// The pConfig of a basic buffer, owned by the caller.
struct HblBasicBufConfig {
  int32_t planes;       // 1 to 32
  int32_t width;        // elements, at least 1
  int32_t height;       // rows, at least 1
  uint32_t remoteMask;  // bit p: plane p lives in CPU-addressable system memory
  uint32_t globalMask;  // bit p: plane p is a global buffer a compute program writes linearly
  void** memory;        // per plane, or null: a remote plane with an entry is built on that memory
};

int32_t HblBasicBufRegister();
int32_t HblBasicBufUnregister();
// Bytes per component and components of a basic type; 0 for a code outside 0 .. 22.
int32_t HblBasicGetBytesPerComp(int32_t iType);
int32_t HblBasicGetNumComps(int32_t iType);
// The GCX format code of a basic type; -1 for a code outside 0 .. 22.
int32_t HblBasicGetGcxFormat(int32_t iType);
// Row pitch in elements / plane size in bytes that the device's alignments give; 0 when an
// alignment is 1 or less, the device index is bad or the code is not basic.
int32_t HblBufTypeAlignedPitch(int32_t device, int32_t iType, int32_t width);
int32_t HblBufTypeAlignedSize(int32_t device, int32_t iType, int32_t width, int32_t height);
int32_t HblBufTypeBufferCreate(HblBufType* type);
int32_t HblBufTypeBufferDestroy(HblBufType* type);

}  // namespace orx::hbl
