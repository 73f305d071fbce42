// The six motion buffer types, one implementation. Most pair a CPU-addressable plane 0 with
// GPU-local planes from 1 on; the frame buffer adds its decimated levels and two one-element
// constant buffers holding its pad offsets (+pad and -pad) for BUFSYNC.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/hbl/motion/hbl_motion.h"

namespace orx::hbl {
namespace {

// Element format codes for the gcx allocators. HblMotionBufCreate picks one per buffer type and
// MakePlane uses it for CPU-addressable and local planes alike, so all planes of a buffer share
// one format; the constant buffers alone take kFormatF32x4.
constexpr uint32_t kFormatU8 = 0;
constexpr uint32_t kFormatU16 = 3;
constexpr uint32_t kFormatU16x2 = 4;
constexpr uint32_t kFormatU16x4 = 5;
constexpr uint32_t kFormatU32x4 = 6;
constexpr uint32_t kFormatS16x4 = 10;
constexpr uint32_t kFormatF32 = 11;
constexpr uint32_t kFormatF32x4 = 13;
constexpr uint32_t kRemoteFlags = 2;

// The private state behind HblBufType::pPrivate. Each pointer is an array of `planes` entries. The
// struct and its arrays come from calloc, and a resource or memory handle of 0 means "not held";
// HblMotionBufDestroy relies on this to take apart a buffer that was built halfway.
struct MotionBuffer {
  int32_t planes;
  int32_t* width;
  int32_t* height;
  uint32_t* resource;
  uint32_t* memory;
  // Pitch and CPU address are filled in for plane 0 when it is CPU-addressable; local planes keep
  // 0 and null.
  int32_t* pitch;
  void** cpuAddress;
  // A stamp is made of the id (upper 16 bits) and the running counter (lower 16 bits); `stamp`
  // holds the last value issued or set.
  uint32_t* stampId;
  uint32_t* stampCounter;
  uint32_t* stamp;
  int32_t padX;
  int32_t padY;
  // Set for the distance types whose plane count comes from the configuration: plane 0 is then
  // GPU-local too and has no CPU address.
  bool allLocal;
  uint32_t format;
  uint32_t device;
  uint32_t context;
  bool hasCb0;
  uint32_t cb0Resource[2];
  uint32_t cb0Memory[2];
};

uint32_t Hex(int32_t v) { return static_cast<uint32_t>(v); }

MotionBuffer* BufferOf(HblBufType* type) { return static_cast<MotionBuffer*>(type->pPrivate); }

// The plane index when it names a plane of the buffer, else -1 (negative indexes included).
int32_t Plane(HblBufType* type, int32_t plane) {
  // A negative index turns into a huge unsigned value, so one comparison refuses both ends of the
  // range. A null pPrivate, as HblMotionBufDestroy leaves it, answers -1 as well, which makes the
  // accessors below answer their error value instead of touching freed arrays.
  MotionBuffer* b = BufferOf(type);
  return b != nullptr && static_cast<uint32_t>(plane) < static_cast<uint32_t>(b->planes) ? plane : -1;
}

int32_t GetWidth(HblBufType* type, int32_t plane) {
  return Plane(type, plane) < 0 ? -1 : BufferOf(type)->width[plane];
}
int32_t GetHeight(HblBufType* type, int32_t plane) {
  return Plane(type, plane) < 0 ? -1 : BufferOf(type)->height[plane];
}
int32_t GetPitch(HblBufType* type, int32_t plane) {
  return Plane(type, plane) < 0 ? -1 : BufferOf(type)->pitch[plane];
}
void* GetCpuAddr(HblBufType* type, int32_t plane) {
  return Plane(type, plane) < 0 ? nullptr : BufferOf(type)->cpuAddress[plane];
}
// Issues the plane's next stamp. With id 5 and counter 3 the stamp is 0x00050003 and the following
// one 0x00050004. The counter is masked to 16 bits, so it cannot spill into the id, and the stamps
// of a plane repeat after 65536 calls.
int32_t NewStamp(HblBufType* type, int32_t plane) {
  if (Plane(type, plane) < 0) return -1;
  MotionBuffer* b = BufferOf(type);
  b->stamp[plane] = (b->stampId[plane] << 16) | (b->stampCounter[plane] & 0xFFFFu);
  ++b->stampCounter[plane];
  return 0;
}
// The stamp is returned as a signed value: an id with bit 15 set gives a negative answer, so test
// for -1 and not for "below zero". The same holds for the handles from GetMem and GetRes.
int32_t GetStamp(HblBufType* type, int32_t plane) {
  return Plane(type, plane) < 0 ? -1 : static_cast<int32_t>(BufferOf(type)->stamp[plane]);
}
// Stores the value as given and leaves the id and the counter alone, so a plane can take over
// another plane's stamp while its next NewStamp still continues its own sequence.
int32_t SetStamp(HblBufType* type, int32_t plane, int32_t stamp) {
  if (Plane(type, plane) < 0) return -1;
  BufferOf(type)->stamp[plane] = static_cast<uint32_t>(stamp);
  return 0;
}
int32_t GetMem(HblBufType* type, int32_t plane) {
  return Plane(type, plane) < 0 ? -1 : static_cast<int32_t>(BufferOf(type)->memory[plane]);
}
int32_t GetRes(HblBufType* type, int32_t plane) {
  return Plane(type, plane) < 0 ? -1 : static_cast<int32_t>(BufferOf(type)->resource[plane]);
}

// Registration and unregistration both walk this list, so the two stay in step.
// HBL_BUF_UNSUPPORTED is registered although HblMotionBufCreate refuses to build it.
constexpr int32_t kRegisteredCodes[6] = {HBL_BUF_FRAME_Y8, HBL_BUF_MV,          HBL_BUF_DIST16,
                                         HBL_BUF_DISTX8,   HBL_BUF_UNSUPPORTED, HBL_BUF_DMVCOST};

// All types share the same functions and differ in iType alone; HblMotionBufCreate and
// HblMotionBufGetCb0Mem branch on it. Members not set here stay zero.
HblBufType MotionRecord(int32_t iType) {
  HblBufType record{};
  record.iType = iType;
  record.pfnGetWidth = GetWidth;
  record.pfnGetHeight = GetHeight;
  record.pfnGetPitch = GetPitch;
  record.pfnGetCpuAddr = GetCpuAddr;
  record.pfnNewStamp = NewStamp;
  record.pfnGetStamp = GetStamp;
  record.pfnSetStamp = SetStamp;
  record.pfnBufferCreate = HblMotionBufCreate;
  record.pfnBufferDestroy = HblMotionBufDestroy;
  record.pfnGetMem = GetMem;
  record.pfnGetRes = GetRes;
  record.pfnGetCb0Mem = HblMotionBufGetCb0Mem;
  record.pfnGetInfo = HblMotionBufGetInfo;
  return record;
}

// Prints one creation failure, releases everything built so far and answers -1.
int32_t Fail(HblBufType* type, const char* what, ...) __attribute__((format(printf, 2, 3)));
// The constant -1 lets a caller write "return Fail(...)". HblMotionBufDestroy frees the
// MotionBuffer, so the caller must return at once and not use its pointer b again. pPrivate has to
// be set before the first call, since that is how the destroy finds what to release.
int32_t Fail(HblBufType* type, const char* what, ...) {
  std::fprintf(stderr, "ERROR: [HBLMOTION]BufferCreate: 'iType = 0x%08x' ", Hex(type->iType));
  va_list args;
  va_start(args, what);
  std::vfprintf(stderr, what, args);
  va_end(args);
  std::fprintf(stderr, "\n");
  HblMotionBufDestroy(type);
  type->iNumPlanes = 0;
  return -1;
}

// Allocates plane p (remote or local), its memory handle and its stamp id.
int32_t MakePlane(HblBufType* type, MotionBuffer* b, int32_t p, bool remote) {
  uint32_t width = static_cast<uint32_t>(b->width[p]);
  uint32_t height = static_cast<uint32_t>(b->height[p]);
  if (remote) {
    gcx::GcxResult r = gcx::gcxResAllocRemote2D(&b->resource[p], &b->device, 1, width, height, b->format, kRemoteFlags);
    if (r != 0) {
      // Whatever the failed call may have left in the handle is cleared, so that the destroy run
      // by Fail does not free a resource that was never allocated.
      b->resource[p] = 0;
      return Fail(type, "gcxResAllocRemote2D(%dx%d) => 0x%08x (failed)", b->width[p], b->height[p], Hex(r));
    }
    uint32_t pitch = 0;
    // The plane is mapped just to learn its CPU address and pitch, which are kept for the buffer's
    // lifetime, and is unmapped straight away.
    r = gcx::gcxResMap(&b->cpuAddress[p], &pitch, b->resource[p], 0);
    if (r != 0) return Fail(type, "gcxResMap() => 0x%08x (failed)", Hex(r));
    r = gcx::gcxResUnmap(b->resource[p]);
    if (r != 0) return Fail(type, "gcxResUnmap() => 0x%08x (failed)", Hex(r));
    b->pitch[p] = static_cast<int32_t>(pitch);
  } else {
    gcx::GcxResult r = gcx::gcxResAllocLocal2D(&b->resource[p], b->device, width, height, b->format, 0);
    if (r != 0) {
      b->resource[p] = 0;
      return Fail(type, "gcxResAllocLocal2D(%dx%d) => 0x%08x (failed)", b->width[p], b->height[p], Hex(r));
    }
  }
  // The memory handle is obtained from the resource, so the resource must exist first;
  // HblMotionBufDestroy releases the two in the opposite order.
  gcx::GcxResult r = gcx::gcxCtxGetMem(&b->memory[p], b->context, b->resource[p]);
  if (r != 0) {
    b->memory[p] = 0;
    return Fail(type, "gcxCtxGetMem() => 0x%08x (failed)", Hex(r));
  }
  // Taken once the plane is complete. The stamp itself stays 0 until HblMotionBufCreate calls
  // NewStamp at its end.
  b->stampId[p] = HblNextStampId();
  return 0;
}

// Constant buffer k of a frame buffer: one float4 (k = 0: +pad, k = 1: -pad).
int32_t MakeCb0(HblBufType* type, MotionBuffer* b, int32_t k) {
  gcx::GcxResult r = gcx::gcxResAllocLocal1D(&b->cb0Resource[k], b->device, 1, kFormatF32x4, 0);
  if (r != 0) {
    b->cb0Resource[k] = 0;
    return Fail(type, "gcxResAllocLocal1D(cb0) => 0x%08x (failed)", Hex(r));
  }
  void* address = nullptr;
  uint32_t pitch = 0;
  r = gcx::gcxResMap(&address, &pitch, b->cb0Resource[k], 0);
  if (r != 0 || address == nullptr) return Fail(type, "gcxResMap(cb0) => 0x%08x (failed)", Hex(r));
  // With a padding of 32 x 16, buffer 0 holds (32, 16, 0, 0) and buffer 1 holds (-32, -16, 0, 0).
  float sign = k == 0 ? 1.0f : -1.0f;
  const float values[4] = {sign * static_cast<float>(b->padX), sign * static_cast<float>(b->padY), 0.0f, 0.0f};
  std::memcpy(address, values, sizeof values);
  r = gcx::gcxResUnmap(b->cb0Resource[k]);
  if (r != 0) return Fail(type, "gcxResUnmap(cb0) => 0x%08x (failed)", Hex(r));
  r = gcx::gcxCtxGetMem(&b->cb0Memory[k], b->context, b->cb0Resource[k]);
  if (r != 0) {
    b->cb0Memory[k] = 0;
    return Fail(type, "gcxCtxGetMem(cb0) => 0x%08x (failed)", Hex(r));
  }
  return 0;
}

// The zero fill matters: handles that were never set read as 0 and are skipped on release. The
// count must be at least 1, which the caller checks first.
template <typename T>
bool AllocArray(T*& array, int32_t count) {
  array = static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
  return array != nullptr;
}

}  // namespace

// A failed registration does not stop the loop: the remaining codes are still tried, and a single
// failure makes the answer -1.
int32_t HblMotionBufRegister() {
  int32_t result = 0;
  for (int32_t iType : kRegisteredCodes) {
    HblBufType record = MotionRecord(iType);
    if (HblBufRegister(&record) != 0) result = -1;
  }
  return result;
}

int32_t HblMotionBufUnregister() {
  int32_t result = 0;
  for (int32_t iType : kRegisteredCodes) {
    HblBufType record = MotionRecord(iType);
    if (HblBufUnregister(&record) != 0) result = -1;
  }
  return result;
}

// Builds a buffer in a fixed order: configuration, private state, device, format and plane count
// by type, arrays, plane sizes, GPU planes, constant buffers, first stamps. From the moment
// pPrivate is set, each failure goes through Fail, which undoes the earlier steps; before that
// there is nothing to undo but the return value.
int32_t HblMotionBufCreate(HblBufType* type) {
  HblBuf* owner = type->pOwner;
  // The configuration is read as plain 32-bit words whatever its struct: word 0 is the width, word
  // 1 the height and, for the distance types with a free plane count, word 2 the number of planes.
  // A configuration struct for these types must keep that layout.
  const auto* words = owner != nullptr ? static_cast<const int32_t*>(owner->pConfig) : nullptr;
  if (words == nullptr) {
    std::fprintf(stderr, "ERROR: [HBLMOTION]BufferCreate: 'iType = 0x%08x' invalid parameters\n", Hex(type->iType));
    return -1;
  }
  auto* b = static_cast<MotionBuffer*>(std::calloc(1, sizeof(MotionBuffer)));
  if (b == nullptr) {
    std::fprintf(stderr, "ERROR: [HBLMOTION]BufferCreate: 'iType = 0x%08x' calloc() failed\n", Hex(type->iType));
    return -1;
  }
  type->pPrivate = b;
  int32_t handle = HblDevGetHandle(owner->iDevice);
  int32_t context = HblDevGetContext(owner->iDevice);
  if (handle < 0 || context < 0) return Fail(type, "invalid/unopened GPU device selected");
  b->device = static_cast<uint32_t>(handle);
  b->context = static_cast<uint32_t>(context);
  int32_t levels = 0;
  switch (type->iType) {
    case HBL_BUF_FRAME_Y8: {
      const auto* config = static_cast<const HblFrameBufConfig*>(owner->pConfig);
      b->padX = config->padX > 0 ? config->padX : 0;
      b->padY = config->padY > 0 ? config->padY : 0;
      // A frame buffer without padding gets no constant buffers, and HblMotionBufGetCb0Mem then
      // answers -1. Negative paddings were turned into 0 just above.
      b->hasCb0 = b->padX != 0 || b->padY != 0;
      levels = config->iNumDecimationLevels;
      if (levels < 0 || levels > kHblMaxDecimationLevels)
        return Fail(type, "specified iNumDecimationLevels not supported");
      b->format = kFormatU8;
      // Plane 0 is the padded CPU plane, plane 1 the unpadded GPU plane, and one more plane
      // follows per decimation level: two levels make four planes.
      b->planes = 2 + levels;
      break;
    }
    case HBL_BUF_MV:
      b->format = kFormatS16x4, b->planes = 2;
      break;
    case HBL_BUF_DIST16:
      b->format = kFormatU16, b->planes = 2;
      break;
    case HBL_BUF_DIST16X1:
    case HBL_BUF_DIST16X2:
    case HBL_BUF_DIST16X4:
      b->format = type->iType == HBL_BUF_DIST16X1 ? kFormatU16 : type->iType == HBL_BUF_DIST16X2 ? kFormatU16x2 : kFormatU16x4;
      b->planes = words[2], b->allLocal = true;
      break;
    case HBL_BUF_DISTX8:
      b->format = kFormatU32x4, b->planes = words[2], b->allLocal = true;
      break;
    case HBL_BUF_DMVCOST:
      b->format = kFormatF32, b->planes = 2;
      break;
    case HBL_BUF_UNSUPPORTED:
      return Fail(type, "internal error #3 (not supported right now)");
    default:
      return Fail(type, "internal error #1");
  }
  // A plane count below 1 is refused here: there would be no plane to hold anything.
  if (b->planes < 1) return Fail(type, "invalid parameters");
  type->iNumPlanes = b->planes;
  // The chain stops at the first array that cannot be had and leaves the later ones null. The
  // destroy copes with that: its plane loop needs both handle arrays, and free accepts null.
  if (!AllocArray(b->width, b->planes) || !AllocArray(b->height, b->planes) || !AllocArray(b->resource, b->planes) ||
      !AllocArray(b->memory, b->planes) || !AllocArray(b->pitch, b->planes) || !AllocArray(b->cpuAddress, b->planes) ||
      !AllocArray(b->stampId, b->planes) || !AllocArray(b->stampCounter, b->planes) || !AllocArray(b->stamp, b->planes))
    return Fail(type, "calloc() failed");
  int32_t width = words[0];
  int32_t height = words[1];
  // Each plane starts with the configured size; for frame buffers, plane 0 and the planes from 2
  // on are then replaced.
  for (int32_t p = 0; p < b->planes; ++p) {
    b->width[p] = width, b->height[p] = height;
  }
  if (type->iType == HBL_BUF_FRAME_Y8) {
    // The padded plane is sized in 64 bits: a size past what a plane can hold is refused
    // instead of wrapping round.
    const int64_t paddedWidth = int64_t{width} + 2 * int64_t{b->padX};
    const int64_t paddedHeight = int64_t{height} + 2 * int64_t{b->padY};
    if (paddedWidth > INT32_MAX || paddedHeight > INT32_MAX) return Fail(type, "invalid parameters");
    b->width[0] = static_cast<int32_t>(paddedWidth);
    b->height[0] = static_cast<int32_t>(paddedHeight);
    // Each level halves the one before, rounding up, and starts from the unpadded plane 1: a width
    // of 1921 gives 961, then 481. The sum is formed in 64 bits so that the + 1 cannot overflow.
    for (int32_t k = 2; k < b->planes; ++k) {
      b->width[k] = static_cast<int32_t>((int64_t{b->width[k - 1]} + 1) >> 1);
      b->height[k] = static_cast<int32_t>((int64_t{b->height[k - 1]} + 1) >> 1);
      // Halving with rounding up keeps a positive size at 1 or more, so this catches configured
      // sizes of zero or below.
      if (b->width[k] < 1 || b->height[k] < 1) return Fail(type, "specified iNumDecimationLevels not supported");
    }
  }
  // Plane sizes the runtime cannot hold are refused before any allocation.
  for (int32_t p = 0; p < b->planes; ++p)
    if (b->width[p] < 1 || b->height[p] < 1) return Fail(type, "invalid parameters");
  // Plane 0 is CPU-addressable unless the type is all local. On failure MakePlane has already gone
  // through Fail and b is gone, hence the bare return; MakeCb0 below works the same way.
  for (int32_t p = 0; p < b->planes; ++p)
    if (MakePlane(type, b, p, p == 0 && !b->allLocal) != 0) return -1;
  if (b->hasCb0)
    for (int32_t k = 0; k < 2; ++k)
      if (MakeCb0(type, b, k) != 0) return -1;
  // Gives each plane its first stamp, its id with counter 0, and moves the counter on to 1.
  for (int32_t p = 0; p < b->planes; ++p) NewStamp(type, p);
  return 0;
}

// Releases each memory handle before its resource and zeroes each handle once it is gone. A
// failing release stops the work with pPrivate and the arrays intact, so another call carries on
// where this one stopped. The arrays are freed after all GPU objects, because they hold the
// handles.
int32_t HblMotionBufDestroy(HblBufType* type) {
  MotionBuffer* b = BufferOf(type);
  if (b == nullptr) return -1;
  // The handle arrays are null if their allocation failed; no plane had been allocated by then, so
  // skipping the loop loses nothing.
  for (int32_t p = 0; p < b->planes && b->memory != nullptr && b->resource != nullptr; ++p) {
    if (b->context != 0 && b->memory[p] != 0) {
      gcx::GcxResult r = gcx::gcxCtxReleaseMem(b->context, b->memory[p]);
      if (r != 0) {
        std::fprintf(stderr, "ERROR: [HBLMOTION]BufferDestroy: 'iType = 0x%08x' gcxCtxReleaseMem(mem[%d]) => 0x%08x (failed)\n",
                     Hex(type->iType), p, Hex(r));
        return -1;
      }
      b->memory[p] = 0;
    }
    if (b->resource[p] != 0) {
      gcx::GcxResult r = gcx::gcxResFree(b->resource[p]);
      if (r != 0) {
        std::fprintf(stderr, "ERROR: [HBLMOTION]BufferDestroy: 'iType = 0x%08x' gcxResFree(res[%d]) => 0x%08x (failed)\n",
                     Hex(type->iType), p, Hex(r));
        return -1;
      }
      b->resource[p] = 0;
    }
  }
  // Needs no look at hasCb0: a buffer without constant buffers has zero handles here, and both
  // steps are skipped.
  for (int32_t k = 0; k < 2; ++k) {
    if (b->context != 0 && b->cb0Memory[k] != 0) {
      gcx::GcxResult r = gcx::gcxCtxReleaseMem(b->context, b->cb0Memory[k]);
      if (r != 0) {
        std::fprintf(stderr,
                     "ERROR: [HBLMOTION]BufferDestroy: 'iType = 0x%08x' gcxCtxReleaseMem(mem_cb0[%d]) => 0x%08x (failed)\n",
                     Hex(type->iType), k, Hex(r));
        return -1;
      }
      b->cb0Memory[k] = 0;
    }
    if (b->cb0Resource[k] != 0) {
      gcx::GcxResult r = gcx::gcxResFree(b->cb0Resource[k]);
      if (r != 0) {
        std::fprintf(stderr, "ERROR: [HBLMOTION]BufferDestroy: 'iType = 0x%08x' gcxResFree(res_cb0[%d]) => 0x%08x (failed)\n",
                     Hex(type->iType), k, Hex(r));
        return -1;
      }
      b->cb0Resource[k] = 0;
    }
  }
  std::free(b->width);
  std::free(b->height);
  std::free(b->resource);
  std::free(b->memory);
  std::free(b->pitch);
  std::free(b->cpuAddress);
  std::free(b->stampId);
  std::free(b->stampCounter);
  std::free(b->stamp);
  std::free(b);
  type->pPrivate = nullptr;
  return 0;
}

// The low bit of direction chooses: 0 answers the +pad buffer, 1 the -pad buffer.
int32_t HblMotionBufGetCb0Mem(HblBufType* type, int32_t direction) {
  MotionBuffer* b = BufferOf(type);
  if (b == nullptr || type->iType != HBL_BUF_FRAME_Y8 || !b->hasCb0) return -1;
  return static_cast<int32_t>(b->cb0Memory[direction & 1]);
}

// Only a 0x129 buffer would answer information, and no 0x129 buffer can be created, so every
// buffer that exists answers -1 without a message.
int32_t HblMotionBufGetInfo(HblBufType*, void*, int32_t) { return -1; }

}  // namespace orx::hbl
