// The 23 basic buffer types: one implementation, one row of the element table per type code.
// Remote planes are mapped once at creation and keep that CPU address for the buffer's life.
#include <cstdio>
#include <cstdlib>

#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/hbl/basic/hbl_basic.h"

namespace orx::hbl {
namespace {

// Rows are indexed directly by the type code, so their order must match the codes.
struct ElementRow {
  int32_t components;
  int32_t bytesPerComp;
  int32_t gcxFormat;
};

// Signed and unsigned 8-, 16- and 32-bit integers with 1, 2, 4 components, floats with 1, 2,
// 4 and doubles with 1, 2.
constexpr ElementRow kElements[23] = {
    {1, 1, 18}, {2, 1, 19}, {4, 1, 7},  {1, 1, 0},  {2, 1, 1},  {4, 1, 2},  {1, 2, 8},  {2, 2, 9},
    {4, 2, 10}, {1, 2, 3},  {2, 2, 4},  {4, 2, 5},  {1, 4, 20}, {2, 4, 21}, {4, 4, 22}, {1, 4, 16},
    {2, 4, 17}, {4, 4, 6},  {1, 4, 11}, {2, 4, 12}, {4, 4, 13}, {1, 8, 14}, {2, 8, 15}};

// Every lookup in the element table must pass this check first, since the code is used as the
// index without further bounds tests.
bool IsBasic(int32_t iType) { return iType >= HBL_BUF_BASIC_FIRST && iType <= HBL_BUF_BASIC_LAST; }

// One plane's GCX handles and CPU view. Zero in resource or memory means nothing is held, which is
// what the release code tests. The pitch counts elements, not bytes, and stays 0 for a local plane
// that is not global.
struct BasicPlane {
  uint32_t resource;
  uint32_t memory;
  int32_t pitch;
  void* cpuAddress;
  uint32_t stampId;
  uint32_t stampCounter;
  uint32_t stamp;
};

// Private record behind a buffer type's pPrivate. It comes from calloc, so planes not reached by a
// failed creation hold zero handles and can be walked safely by the release loop.
struct BasicBuffer {
  int32_t planes;
  int32_t width;
  int32_t height;
  // Bit p of each mask describes plane p: 0b10 in remoteMask puts plane 1 in remote memory and
  // leaves plane 0 local.
  uint32_t remoteMask;
  uint32_t globalMask;
  int32_t gcxFormat;
  uint32_t device;
  uint32_t context;
  BasicPlane plane[kHblBasicMaxPlanes];
};

// The common gate of the accessors: a destroyed buffer or a plane number out of range gives null,
// which they turn into -1 or a null address.
BasicPlane* PlaneOf(HblBufType* type, int32_t plane) {
  auto* buffer = static_cast<BasicBuffer*>(type->pPrivate);
  if (buffer == nullptr || plane < 0 || plane >= buffer->planes) return nullptr;
  return &buffer->plane[plane];
}

// Width and height are kept once per buffer, so the plane number is only validated and every plane
// reports the same size.
int32_t GetWidth(HblBufType* type, int32_t plane) {
  return PlaneOf(type, plane) != nullptr ? static_cast<BasicBuffer*>(type->pPrivate)->width : -1;
}
int32_t GetHeight(HblBufType* type, int32_t plane) {
  return PlaneOf(type, plane) != nullptr ? static_cast<BasicBuffer*>(type->pPrivate)->height : -1;
}
int32_t GetPitch(HblBufType* type, int32_t plane) {
  BasicPlane* p = PlaneOf(type, plane);
  return p != nullptr ? p->pitch : -1;
}
// Null for a local plane as well as for a missing one, because only remote planes are mapped.
void* GetCpuAddr(HblBufType* type, int32_t plane) {
  BasicPlane* p = PlaneOf(type, plane);
  return p != nullptr ? p->cpuAddress : nullptr;
}
int32_t GetBytesPerComp(HblBufType* type, int32_t plane) {
  return PlaneOf(type, plane) != nullptr ? HblBasicGetBytesPerComp(type->iType) : -1;
}
int32_t GetNumComps(HblBufType* type, int32_t plane) {
  return PlaneOf(type, plane) != nullptr ? HblBasicGetNumComps(type->iType) : -1;
}
// Marks the plane's content as changed. The id fills the high 16 bits and a per-plane counter the
// low 16: id 3 with counter 5 gives 0x00030005. The counter wraps after 65536 stamps, so an old
// value can then come back.
int32_t NewStamp(HblBufType* type, int32_t plane) {
  BasicPlane* p = PlaneOf(type, plane);
  if (p == nullptr) return -1;
  p->stamp = (p->stampId << 16) | (p->stampCounter & 0xFFFFu);
  ++p->stampCounter;
  return 0;
}
int32_t GetStamp(HblBufType* type, int32_t plane) {
  BasicPlane* p = PlaneOf(type, plane);
  return p != nullptr ? static_cast<int32_t>(p->stamp) : -1;
}
// Lets a copy give the destination its source's stamp, so equal stamps mean equal content. The
// plane's own id and counter stay as they are, and the next NewStamp continues from them.
int32_t SetStamp(HblBufType* type, int32_t plane, int32_t stamp) {
  BasicPlane* p = PlaneOf(type, plane);
  if (p == nullptr) return -1;
  p->stamp = static_cast<uint32_t>(stamp);
  return 0;
}
// The handle is unsigned in the record but returned signed; callers treat a negative answer as no
// memory.
int32_t GetMem(HblBufType* type, int32_t plane) {
  BasicPlane* p = PlaneOf(type, plane);
  return p != nullptr ? static_cast<int32_t>(p->memory) : -1;
}
int32_t GetRes(HblBufType* type, int32_t plane) {
  BasicPlane* p = PlaneOf(type, plane);
  return p != nullptr ? static_cast<int32_t>(p->resource) : -1;
}

// The record registered for every basic code; only iType differs.
HblBufType BasicRecord(int32_t iType) {
  HblBufType record{};
  record.iType = iType;
  record.pfnGetWidth = GetWidth;
  record.pfnGetHeight = GetHeight;
  record.pfnGetPitch = GetPitch;
  record.pfnGetCpuAddr = GetCpuAddr;
  record.pfnGetBytesPerComp = GetBytesPerComp;
  record.pfnGetNumComps = GetNumComps;
  record.pfnNewStamp = NewStamp;
  record.pfnGetStamp = GetStamp;
  record.pfnSetStamp = SetStamp;
  record.pfnBufferCreate = HblBufTypeBufferCreate;
  record.pfnBufferDestroy = HblBufTypeBufferDestroy;
  record.pfnGetMem = GetMem;
  record.pfnGetRes = GetRes;
  return record;
}

uint32_t Hex(int32_t v) { return static_cast<uint32_t>(v); }

// Releases the memory handles and resources of every plane made so far, then the record.
// false (with its message) at the first release that fails.
bool ReleasePlanes(HblBufType* type, BasicBuffer* buffer) {
  for (int32_t p = 0; p < buffer->planes; ++p) {
    BasicPlane& plane = buffer->plane[p];
    if (plane.memory != 0) {
      // The memory handle was obtained from the resource, so it goes back before the resource is
      // freed, the reverse of creation.
      gcx::GcxResult r = gcx::gcxCtxReleaseMem(buffer->context, plane.memory);
      if (r != 0) {
        std::fprintf(stderr, "ERROR: HblBufTypeBufferDestroy: 'iType = 0x%08x' gcxCtxReleaseMem() => 0x%08x (failed)\n",
                     Hex(type->iType), Hex(r));
        return false;
      }
      // Clearing each handle once it is released lets a destroy that stopped at a failure be
      // called again: it skips what is gone and resumes at the handle that failed.
      plane.memory = 0;
    }
    if (plane.resource != 0) {
      gcx::GcxResult r = gcx::gcxResFree(plane.resource);
      if (r != 0) {
        std::fprintf(stderr, "ERROR: HblBufTypeBufferDestroy: 'iType = 0x%08x' gcxResFree() => 0x%08x (failed)\n",
                     Hex(type->iType), Hex(r));
        return false;
      }
      plane.resource = 0;
    }
  }
  return true;
}

// A creation that failed after the private record existed: every plane already made is
// released with it, so no GCX resource or memory handle outlives the failed buffer.
int32_t FailCreate(HblBufType* type, BasicBuffer* buffer) {
  // The result is ignored because the creation fails either way; a release error still prints its
  // message.
  ReleasePlanes(type, buffer);
  std::free(buffer);
  type->pPrivate = nullptr;
  type->iNumPlanes = 0;
  return -1;
}

}  // namespace

// An unknown code gives 0 here and for the component count, but -1 for the format, because 0 is a
// valid format in the table.
int32_t HblBasicGetBytesPerComp(int32_t iType) { return IsBasic(iType) ? kElements[iType].bytesPerComp : 0; }
int32_t HblBasicGetNumComps(int32_t iType) { return IsBasic(iType) ? kElements[iType].components : 0; }
int32_t HblBasicGetGcxFormat(int32_t iType) { return IsBasic(iType) ? kElements[iType].gcxFormat : -1; }

// A refused code does not stop the loop: the remaining codes are still registered and the answer
// is -1 if one or more failed.
int32_t HblBasicBufRegister() {
  int32_t result = 0;
  for (int32_t iType = HBL_BUF_BASIC_FIRST; iType <= HBL_BUF_BASIC_LAST; ++iType) {
    HblBufType record = BasicRecord(iType);
    if (HblBufRegister(&record) != 0) result = -1;
  }
  return result;
}

// Builds the same records as registration and likewise tries all codes before reporting a failure.
int32_t HblBasicBufUnregister() {
  int32_t result = 0;
  for (int32_t iType = HBL_BUF_BASIC_FIRST; iType <= HBL_BUF_BASIC_LAST; ++iType) {
    HblBufType record = BasicRecord(iType);
    if (HblBufUnregister(&record) != 0) result = -1;
  }
  return result;
}

// The row pitch in elements that GCX is expected to use, computed ahead of allocation; 0 when the
// code is not basic or an alignment is 1 or less.
int32_t HblBufTypeAlignedPitch(int32_t device, int32_t iType, int32_t width) {
  // Alignment minus one serves as a bit mask, which works only for powers of two. The sums are
  // 64-bit so that wide rows do not overflow before the final narrowing.
  int64_t pa = HblDevGetPitchAlign(device) - 1;
  int64_t ba = HblDevGetByteAlign(device) - 1;
  if (pa <= 0 || ba <= 0 || !IsBasic(iType)) return 0;
  int64_t e = kElements[iType].components * kElements[iType].bytesPerComp;
  // The width is rounded up to the pitch alignment in elements, then the row to the byte
  // alignment. With alignments 64 and 256, width 100 becomes 128 elements. Four-byte elements make
  // 512 bytes, already aligned, so the pitch is 128; one-byte elements make 128 bytes, rounded to
  // 256, so the pitch is 256.
  int64_t rowBytes = ((((width + pa) & ~pa) * e) + ba) & ~ba;
  return static_cast<int32_t>(rowBytes / e);
}

// Bytes of a whole plane: the same aligned row as in HblBufTypeAlignedPitch, times the height. The
// result must fit 32 bits.
int32_t HblBufTypeAlignedSize(int32_t device, int32_t iType, int32_t width, int32_t height) {
  int64_t pa = HblDevGetPitchAlign(device) - 1;
  int64_t ba = HblDevGetByteAlign(device) - 1;
  if (pa <= 0 || ba <= 0 || !IsBasic(iType)) return 0;
  int64_t e = kElements[iType].components * kElements[iType].bytesPerComp;
  int64_t rowBytes = ((((width + pa) & ~pa) * e) + ba) & ~ba;
  return static_cast<int32_t>(rowBytes * height);
}

// Builds all planes or none. Checks that need no GCX call come first and simply free the record;
// once the loop starts, every failure goes through FailCreate, which also releases the planes
// already made. Success leaves each plane with a resource, a memory handle in the device's context
// and a fresh stamp.
int32_t HblBufTypeBufferCreate(HblBufType* type) {
  HblBuf* owner = type->pOwner;
  auto* config = owner != nullptr ? static_cast<const HblBasicBufConfig*>(owner->pConfig) : nullptr;
  if (config == nullptr || config->planes > kHblBasicMaxPlanes || config->planes < 1 || config->width < 1 ||
      config->height < 1) {
    std::fprintf(stderr, "ERROR: HblBufTypeBufferCreate: 'iType = 0x%08x' invalid parameters\n", Hex(type->iType));
    return -1;
  }
  auto* buffer = static_cast<BasicBuffer*>(std::calloc(1, sizeof(BasicBuffer)));
  if (buffer == nullptr) {
    std::fprintf(stderr, "ERROR: HblBufTypeBufferCreate: 'iType = 0x%08x' calloc() failed\n", Hex(type->iType));
    return -1;
  }
  int32_t device = owner->iDevice;
  int32_t handle = HblDevGetHandle(device);
  int32_t context = HblDevGetContext(device);
  // A negative handle or context is how the device layer reports a device that is not open, so
  // this test must precede the casts to unsigned below.
  if (handle < 0 || context < 0) {
    std::fprintf(stderr, "ERROR: HblBufTypeBufferCreate: 'iType = 0x%08x' invalid/unopened GPU device selected\n",
                 Hex(type->iType));
    std::free(buffer);
    return -1;
  }
  if (!IsBasic(type->iType)) {
    std::fprintf(stderr, "ERROR: HblBufTypeBufferCreate: 'iType = 0x%08x' internal error #1\n", Hex(type->iType));
    std::free(buffer);
    return -1;
  }
  buffer->gcxFormat = kElements[type->iType].gcxFormat;
  buffer->planes = config->planes;
  buffer->width = config->width;
  buffer->height = config->height;
  buffer->remoteMask = config->remoteMask;
  buffer->globalMask = config->globalMask;
  buffer->device = static_cast<uint32_t>(handle);
  buffer->context = static_cast<uint32_t>(context);
  // Attached before the planes are made because NewStamp at the end of the loop finds its plane
  // through pPrivate.
  type->pPrivate = buffer;
  type->iNumPlanes = config->planes;
  int32_t calcPitch = HblBufTypeAlignedPitch(device, type->iType, config->width);
  int32_t size = HblBufTypeAlignedSize(device, type->iType, config->width, config->height);
  uint32_t width = static_cast<uint32_t>(config->width);
  uint32_t height = static_cast<uint32_t>(config->height);
  uint32_t format = static_cast<uint32_t>(buffer->gcxFormat);
  for (int32_t p = 0; p < config->planes; ++p) {
    BasicPlane& plane = buffer->plane[p];
    // Reduces the plane's global bit to 0 or 1; the remote allocation combines it with another
    // flag, the local one passes it alone.
    uint32_t flags = (config->globalMask >> p) & 1u;
    if ((config->remoteMask >> p) & 1u) {
      void* memory = config->memory != nullptr ? config->memory[p] : nullptr;
      gcx::GcxResult r;
      if (memory != nullptr) {
        // Wraps memory supplied by the caller for this plane. It must hold at least size bytes,
        // that is the aligned pitch times the height, not just width times height.
        r = gcx::gcxResCreate2D(&plane.resource, buffer->device, memory, width, height, format,
                                static_cast<uint32_t>(size), 0);
        if (r != 0) {
          std::fprintf(stderr,
                       "ERROR: HblBufTypeBufferCreate: 'iType = 0x%08x' gcxResCreate2D(0x%p, dim:%dx%d, pitch=%d, "
                       "size=%d) => 0x%08x (failed)\n",
                       Hex(type->iType), memory, config->width, config->height, calcPitch, size, Hex(r));
          // A failed call may have left something in the output, so it is zeroed to keep the
          // release loop from freeing it.
          plane.resource = 0;
          return FailCreate(type, buffer);
        }
      } else {
        r = gcx::gcxResAllocRemote2D(&plane.resource, &buffer->device, 1, width, height, format, flags | 2u);
        if (r != 0) {
          std::fprintf(stderr, "ERROR: HblBufTypeBufferCreate: 'iType = 0x%08x' gcxResAllocRemote2D() => 0x%08x (failed)\n",
                       Hex(type->iType), Hex(r));
          plane.resource = 0;
          return FailCreate(type, buffer);
        }
      }
      uint32_t pitch = 0;
      // The mapping serves to learn the plane's CPU address and its real pitch; the unmap follows
      // at once, and a failure of either call frees the resource.
      r = gcx::gcxResMap(&plane.cpuAddress, &pitch, plane.resource, 0);
      if (r != 0) {
        std::fprintf(stderr, "ERROR: HblBufTypeBufferCreate: 'iType = 0x%08x' gcxResMap() => 0x%08x (failed)\n",
                     Hex(type->iType), Hex(r));
        return FailCreate(type, buffer);
      }
      r = gcx::gcxResUnmap(plane.resource);
      if (r != 0) {
        std::fprintf(stderr, "ERROR: HblBufTypeBufferCreate: 'iType = 0x%08x' gcxResUnmap() => 0x%08x (failed)\n",
                     Hex(type->iType), Hex(r));
        return FailCreate(type, buffer);
      }
      plane.pitch = static_cast<int32_t>(pitch);
      // Callers and the size passed for wrapped memory rely on the calculated pitch, so a plane
      // laid out differently is refused rather than read with wrong row offsets.
      if (plane.pitch != calcPitch) {
        std::fprintf(stderr,
                     "ERROR: HblBufTypeBufferCreate: 'iType = 0x%08x' pitch calculation failed for width=%d pitch=%d "
                     "(calc-pitch = %d)\n",
                     Hex(type->iType), config->width, plane.pitch, calcPitch);
        return FailCreate(type, buffer);
      }
    } else {
      gcx::GcxResult r = gcx::gcxResAllocLocal2D(&plane.resource, buffer->device, width, height, format, flags);
      if (r != 0) {
        std::fprintf(stderr, "ERROR: HblBufTypeBufferCreate: 'iType = 0x%08x' gcxResAllocLocal2D() => 0x%08x (failed)\n",
                     Hex(type->iType), Hex(r));
        plane.resource = 0;
        return FailCreate(type, buffer);
      }
      // Only a global local plane gets a pitch, since it is addressed linearly; otherwise GetPitch
      // answers 0.
      if (flags != 0) plane.pitch = calcPitch;
    }
    // Kernels bind planes by this handle, not by the resource, and it belongs to the buffer's
    // context.
    gcx::GcxResult r = gcx::gcxCtxGetMem(&plane.memory, buffer->context, plane.resource);
    if (r != 0) {
      std::fprintf(stderr, "ERROR: HblBufTypeBufferCreate: 'iType = 0x%08x' gcxCtxGetMem() => 0x%08x (failed)\n",
                   Hex(type->iType), Hex(r));
      plane.memory = 0;
      return FailCreate(type, buffer);
    }
    // Each plane takes its own id, so fresh planes do not start with matching stamps and a
    // skipping copy does not mistake them for equal.
    plane.stampId = HblNextStampId();
    NewStamp(type, p);
  }
  return 0;
}

// Answers -1 when there is nothing to destroy, including a second call after success. If a release
// fails, the private record stays attached so the call can be repeated.
int32_t HblBufTypeBufferDestroy(HblBufType* type) {
  auto* buffer = static_cast<BasicBuffer*>(type->pPrivate);
  if (buffer == nullptr) return -1;
  if (!ReleasePlanes(type, buffer)) return -1;
  std::free(buffer);
  type->pPrivate = nullptr;
  return 0;
}

}  // namespace orx::hbl
