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

// pConfig of a memcpy kernel (null: all 0).
struct HblMemcpyConfig {
  int32_t offsetX;   // the source is read at (x + offsetX, y + offsetY)
  int32_t offsetY;
  int32_t uintFlag;  // non-zero: the input is read as unsigned integers, else as floats
};

// pConfig of a memset kernel (null: all 0): the bit patterns of x, y, z and w.
struct HblMemsetConfig {
  uint32_t words[4];
};
static_assert(sizeof(HblMemsetConfig) == 16);

// pConfig of a BCOPY kernel (required).
struct HblBcopyConfig {
  int32_t bufType;  // 3, 7 or 8
  int32_t width;    // elements, at least 16
  int32_t height;   // rows, at least 1
  int32_t pitch;    // output pitch in elements, at least 16
  int32_t mode;     // 0 plain; 1 even bytes first, 2 odd bytes first (type 3 only)
};

// Run parameters of memcpy (memset takes the destination HblBuf* itself, its plane as stage).
struct HblMemcpyParams {
  HblBuf* src;
  HblBuf* dst;
  int32_t srcPlane;
  int32_t dstPlane;
  int32_t skipUnchanged;  // non-zero: nothing is copied when dst already has src's stamp
};

// Run parameters of BCOPY; its stage holds flags.
struct HblBcopyParams {
  HblBuf* src;
  HblBuf* dst;
  int32_t srcPlane;
  int32_t dstPlane;
};
inline constexpr int32_t kHblBcopySkipUnchanged = 0x100;

inline constexpr int32_t kHblProgramTextSize = 16384;

int32_t HblBasicKernRegister();
int32_t HblBasicKernUnregister();
// 1 when the device runs compute programs that write global memory.
int32_t HblBcopyIsSupported(const GcxDeviceAttribs* attribs);
int32_t HblKernTypeCreate(HblKernType* type);
int32_t HblKernTypeDestroy(HblKernType* type);
int32_t HblKernTypeRunMemcpy(HblKernType* type, HblJob* job, void* params, int32_t stage);
int32_t HblKernTypeRunMemset(HblKernType* type, HblJob* job, void* params, int32_t stage);
int32_t HblKernTypeRunBcopy(HblKernType* type, HblJob* job, void* params, int32_t stage);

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
