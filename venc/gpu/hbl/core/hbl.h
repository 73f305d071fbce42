#pragma once
// The kernel library's core: the process-wide device table (up to four GPUs, each opened with
// one GCX context on first use), the registries of kernel types and buffer types, the
// caller-owned kernel, buffer and job objects built from them, and the debug printers.
//
// Conventions: every operation answers 0 on success and -1 on failure unless its comment says
// otherwise; a failure writes one "ERROR: <operation>: ..." line to standard error. Nothing
// here takes a lock: the registries, the device table and the plane stamp counter are used
// from the encoder's GPU thread only.
#include <cstdint>

#include "platform/gcx/gcx_api.h"

namespace orx::hbl {

using gcx::GcxDeviceAttribs;

// Type codes. Kernel types and buffer types are separate name spaces.
enum HBL_ITYPE : int32_t {
  // Kernel types.
  HBL_KERN_BCOPY = 0,
  HBL_KERN_MEMCPY = 10,
  HBL_KERN_MEMSET = 11,
  HBL_KERN_BUFSYNC = 0x100,
  HBL_KERN_COMPDIST = 0x110,
  HBL_KERN_MPEG2_IDCT = 0x200,
  HBL_KERN_MPEG2_MC = 0x201,
  HBL_KERN_SCALE = 0x300,
  HBL_KERN_DEINTERLACE = 0x310,
  // Buffer types: 0 to 22 are the basic element buffers.
  HBL_BUF_BASIC_FIRST = 0,
  HBL_BUF_BASIC_LAST = 22,
  HBL_BUF_FRAME_Y8 = 0x100,
  HBL_BUF_MV = 0x110,
  HBL_BUF_DIST16 = 0x120,
  HBL_BUF_DIST16X1 = 0x125,  // known to the motion module, never registered
  HBL_BUF_DIST16X2 = 0x126,  // known to the motion module, never registered
  HBL_BUF_DIST16X4 = 0x127,  // known to the motion module, never registered
  HBL_BUF_DISTX8 = 0x128,
  HBL_BUF_UNSUPPORTED = 0x129,  // registered, but its creation always fails
  HBL_BUF_DMVCOST = 0x130,
};

struct HblKern;
struct HblBuf;
struct HblJob;
struct HblKernType;
struct HblBufType;

using PfnHblKernCreate = int32_t (*)(HblKernType* type);
using PfnHblKernRun = int32_t (*)(HblKernType* type, HblJob* job, void* params, int32_t stage);
using PfnHblKernDestroy = int32_t (*)(HblKernType* type);
using PfnHblKernGetInfo = int32_t (*)(HblKernType* type, void* out, int32_t what);
using PfnHblIsSupported = int32_t (*)(const GcxDeviceAttribs* attribs);

// A kernel type as a module registers it; the registry and every kernel object keep copies.
struct HblKernType {
  void* pPrivate;   // the kernel's private record (0 in a registered record)
  HblKern* pOwner;  // the kernel object owning this copy (0 in a registered record)
  int32_t iType;
  PfnHblKernCreate pfnKernCreate;     // required
  PfnHblKernRun pfnKernRun;           // required
  PfnHblKernDestroy pfnKernDestroy;   // required
  PfnHblKernGetInfo pfnGetInfo;       // optional
  PfnHblIsSupported pfnIsSupported;   // optional: null = every device
};

using PfnHblPlaneInt = int32_t (*)(HblBufType* type, int32_t plane);
using PfnHblPlaneAddr = void* (*)(HblBufType* type, int32_t plane);
using PfnHblSetStamp = int32_t (*)(HblBufType* type, int32_t plane, int32_t stamp);
using PfnHblBufOp = int32_t (*)(HblBufType* type);
using PfnHblGetCb0Mem = int32_t (*)(HblBufType* type, int32_t direction);
using PfnHblBufGetInfo = int32_t (*)(HblBufType* type, void* out, int32_t what);

// A buffer type as a module registers it. Plane operations answer -1 (an address: null) for a
// plane outside 0 .. iNumPlanes - 1.
struct HblBufType {
  void* pPrivate;    // the buffer's private record (0 in a registered record)
  HblBuf* pOwner;    // the buffer object owning this copy (must be 0 when registered)
  int32_t iType;
  int32_t iNumPlanes;  // set by pfnBufferCreate (0 in a registered record)
  PfnHblPlaneInt pfnGetWidth;         // required
  PfnHblPlaneInt pfnGetHeight;        // required
  PfnHblPlaneInt pfnGetPitch;         // required: elements, 0 without a CPU copy
  PfnHblPlaneAddr pfnGetCpuAddr;      // required: null without a CPU copy
  PfnHblPlaneInt pfnGetBytesPerComp;  // optional
  PfnHblPlaneInt pfnGetNumComps;      // optional
  PfnHblPlaneInt pfnNewStamp;         // required
  PfnHblPlaneInt pfnGetStamp;         // required
  PfnHblSetStamp pfnSetStamp;         // required
  PfnHblBufOp pfnBufferCreate;        // required
  PfnHblBufOp pfnBufferDestroy;       // required
  PfnHblPlaneInt pfnGetMem;           // required: GCX memory handle, negative = none
  PfnHblPlaneInt pfnGetRes;           // optional: GCX resource
  PfnHblGetCb0Mem pfnGetCb0Mem;       // optional: offset constant buffer of a frame buffer
  PfnHblBufGetInfo pfnGetInfo;        // optional
  PfnHblIsSupported pfnIsSupported;   // optional: null = every device
};

// A kernel object: the caller fills iType, iDevice and pConfig; HblKernCreate the rest.
struct HblKern {
  HblKernType* pType;
  int32_t iType;
  int32_t iDevice;
  void* pConfig;
  int32_t (*GetInfo)(HblKern* kern, void* out, int32_t what);
};

// A buffer object: the caller fills iType, iDevice and pConfig (which must outlive the buffer);
// HblBufCreate the type copy and the nine methods. A method of an object that is not created
// answers -1 (GetCpuAddr null).
struct HblBuf {
  HblBufType* pType;
  int32_t iType;
  int32_t iDevice;
  void* pConfig;
  int32_t (*GetPlanes)(HblBuf* buf);
  int32_t (*GetWidth)(HblBuf* buf, int32_t plane);
  int32_t (*GetHeight)(HblBuf* buf, int32_t plane);
  int32_t (*GetPitch)(HblBuf* buf, int32_t plane);
  void* (*GetCpuAddr)(HblBuf* buf, int32_t plane);
  int32_t (*GetBytesPerComp)(HblBuf* buf, int32_t plane);
  int32_t (*GetNumComps)(HblBuf* buf, int32_t plane);
  int32_t (*NewStamp)(HblBuf* buf, int32_t plane);  // the caller changed the plane's content
  int32_t (*GetInfo)(HblBuf* buf, void* out, int32_t what);
};

// The device's context and the event of the last operation queued (0: nothing queued yet).
// Events of one context complete in order, so the last one stands for the whole job.
struct HblJobRecord {
  uint32_t context;
  uint32_t event;
};

struct HblJob {
  HblJobRecord* pRecord;  // set by HblJobCreate
  int32_t iDevice;        // set by the caller
};

inline constexpr int kHblMaxDevices = 4;
inline constexpr int kHblDeviceInfoSize = 256;

// One per process, zeroed by HblInit and HblShutdown.
struct HblDevTable {
  int32_t count;
  char info[kHblMaxDevices][kHblDeviceInfoSize];
  uint32_t handle[kHblMaxDevices];
  uint32_t context[kHblMaxDevices];
  int32_t openCount[kHblMaxDevices];
  GcxDeviceAttribs attribs[kHblMaxDevices];
};

// Library and devices.
int32_t HblInit();
int32_t HblShutdown();
int32_t HblDevGetCount();
int32_t HblDevOpen(int32_t device);
int32_t HblDevClose(int32_t device);
int32_t HblDevGetInfo(int32_t device, char* text, int32_t size);
GcxDeviceAttribs* HblDevGetAttribs(int32_t device);
int32_t HblDevGetTarget(int32_t device);
int32_t HblDevGetContext(int32_t device);
int32_t HblDevGetHandle(int32_t device);
int32_t HblDevGetPitchAlign(int32_t device);
int32_t HblDevGetByteAlign(int32_t device);

// Registries.
int32_t HblKernRegister(const HblKernType* type);
int32_t HblKernUnregister(const HblKernType* type);
int32_t HblBufRegister(const HblBufType* type);
int32_t HblBufUnregister(const HblBufType* type);
// 1 when the type is registered and the device can run it, else 0; never a message.
int32_t HblKernIsSupported(int32_t device, int32_t iType);
int32_t HblBufIsSupported(int32_t device, int32_t iType);
// The registered records (null when not registered), for the consistency checks of objects.
const HblKernType* HblKernFindType(int32_t iType);
const HblBufType* HblBufFindType(int32_t iType);

// Objects.
int32_t HblKernCreate(HblKern* kern);
int32_t HblKernDestroy(HblKern* kern);
int32_t HblKernGetInfo(HblKern* kern, void* out, int32_t what);
int32_t HblBufCreate(HblBuf* buf);
int32_t HblBufDestroy(HblBuf* buf);

// The next plane stamp id of the process-wide counter (starts at 0, one per plane created).
uint32_t HblNextStampId();

// Jobs.
int32_t HblJobCreate(HblJob* job);
int32_t HblJobBegin(HblJob* job);
int32_t HblJobRun(HblJob* job, HblKern* kern, void* params, int32_t stage);
int32_t HblJobGcxMemCopy(HblJob* job, HblBuf* dst, int32_t dstPlane, HblBuf* src, int32_t srcPlane);
int32_t HblJobEnd(HblJob* job);
// 1 done, 0 still running (or nothing queued yet), -1 failure.
int32_t HblJobIsDone(HblJob* job);
int32_t HblJobDestroy(HblJob* job);

// Debug printers: map the plane and print its values to standard output.
int32_t HblBufDumpU16(HblBuf* buf, int32_t plane, const char* name, int32_t x, int32_t y, int32_t width,
                      int32_t height, int32_t comps);
int32_t HblBufDumpS16(HblBuf* buf, int32_t plane, const char* name, int32_t x, int32_t y, int32_t width,
                      int32_t height, int32_t comps);
int32_t HblBufDumpF32(HblBuf* buf, int32_t plane, const char* name, int32_t x, int32_t y, int32_t width,
                      int32_t height);
int32_t HblBufDumpU8(HblBuf* buf, int32_t plane, const char* name, int32_t x, int32_t y, int32_t width,
                     int32_t height);
int32_t HblBufDumpSAD(HblBuf* cur, HblBuf* ref, int32_t plane, const char* name, int32_t x, int32_t y,
                      int32_t width, int32_t height, int32_t blockX, int32_t blockY, int32_t blockWidth,
                      int32_t blockHeight);

}  // namespace orx::hbl
