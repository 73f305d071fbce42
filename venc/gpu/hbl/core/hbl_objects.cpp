// Kernel and buffer objects: creation gives the caller's object a private copy of the
// registered type record and lets the type build its private record; destruction checks that
// the copy still matches the registry before the type releases it.
#include <cstdio>
#include <cstdlib>

#include "venc/gpu/hbl/core/hbl.h"
#include "venc/gpu/hbl/core/hbl_records.h"

namespace orx::hbl {
namespace {

// Shared by the whole process; after 4294967295 it wraps round to 0.
uint32_t g_nextStampId = 0;

// The messages print type codes with %08x, which takes an unsigned value.
uint32_t Code(int32_t iType) { return static_cast<uint32_t>(iType); }

// This and the forwarders below become the buffer's own function pointers in HblBufCreate. They
// test Usable rather than Created, so the owner is not compared, and a buffer that fails the test
// yields -1, or null for the CPU address.
int32_t BufGetPlanes(HblBuf* buf) { return Usable(buf) ? buf->pType->iNumPlanes : -1; }
int32_t BufGetWidth(HblBuf* buf, int32_t plane) { return Usable(buf) ? buf->pType->pfnGetWidth(buf->pType, plane) : -1; }
int32_t BufGetHeight(HblBuf* buf, int32_t plane) {
  return Usable(buf) ? buf->pType->pfnGetHeight(buf->pType, plane) : -1;
}
int32_t BufGetPitch(HblBuf* buf, int32_t plane) { return Usable(buf) ? buf->pType->pfnGetPitch(buf->pType, plane) : -1; }
void* BufGetCpuAddr(HblBuf* buf, int32_t plane) {
  return Usable(buf) ? buf->pType->pfnGetCpuAddr(buf->pType, plane) : nullptr;
}
// Registration does not insist on pfnGetBytesPerComp, pfnGetNumComps or pfnGetInfo, so the
// forwarders to these three test the pointer as well.
int32_t BufGetBytesPerComp(HblBuf* buf, int32_t plane) {
  if (!Usable(buf) || buf->pType->pfnGetBytesPerComp == nullptr) return -1;
  return buf->pType->pfnGetBytesPerComp(buf->pType, plane);
}
int32_t BufGetNumComps(HblBuf* buf, int32_t plane) {
  if (!Usable(buf) || buf->pType->pfnGetNumComps == nullptr) return -1;
  return buf->pType->pfnGetNumComps(buf->pType, plane);
}
int32_t BufNewStamp(HblBuf* buf, int32_t plane) { return Usable(buf) ? buf->pType->pfnNewStamp(buf->pType, plane) : -1; }
int32_t BufGetInfo(HblBuf* buf, void* out, int32_t what) {
  if (!Usable(buf) || buf->pType->pfnGetInfo == nullptr || out == nullptr) return -1;
  return buf->pType->pfnGetInfo(buf->pType, out, what);
}

}  // namespace

// The increment comes after the read, so the first id handed out is 0.
uint32_t HblNextStampId() { return g_nextStampId++; }

// The caller fills in iDevice and iType first. On success the kernel owns a heap copy of the type
// record, which HblKernDestroy frees; on failure pType and GetInfo are not written.
int32_t HblKernCreate(HblKern* kern) {
  if (kern == nullptr) return -1;
  // An unregistered type also answers 0 here, so it is reported as unsupported. The lookup below
  // still has to be tested before it is dereferenced.
  if (HblKernIsSupported(kern->iDevice, kern->iType) == 0) {
    std::fprintf(stderr, "ERROR: HblKernCreate: 'iType = 0x%08x' not supported on requested hardware\n", Code(kern->iType));
    return -1;
  }
  const HblKernType* registered = HblKernFindType(kern->iType);
  if (registered == nullptr) {
    std::fprintf(stderr, "ERROR: HblKernCreate: 'iType = 0x%08x' not registered\n", Code(kern->iType));
    return -1;
  }
  auto* copy = static_cast<HblKernType*>(std::calloc(1, sizeof(HblKernType)));
  if (copy == nullptr) {
    std::fprintf(stderr, "ERROR: HblKernCreate: calloc() failed for 'iType = 0x%08x'\n", Code(kern->iType));
    return -1;
  }
  *copy = *registered;
  // Set before pfnKernCreate runs, so the type can reach the caller's object through its copy. At
  // that moment kern->pType is not set yet.
  copy->pOwner = kern;
  int32_t result = copy->pfnKernCreate(copy);
  // Only the copy is freed here and pfnKernDestroy is not called, so a create that fails has to
  // release whatever it had built itself.
  if (result < 0) {
    std::fprintf(stderr, "ERROR: HblKernCreate: pfnKernCreate('iType = 0x%08x') => 0x%08x\n", Code(kern->iType),
                 static_cast<uint32_t>(result));
    std::free(copy);
    return -1;
  }
  kern->pType = copy;
  kern->GetInfo = HblKernGetInfo;
  return 0;
}

// Needs the type to be registered still, so kernels must be destroyed before their module
// unregisters. On each error the kernel keeps its copy and stays as it was.
int32_t HblKernDestroy(HblKern* kern) {
  if (kern == nullptr) return -1;
  if (!Created(kern)) {
    std::fprintf(stderr, "ERROR: HblKernDestroy: 'iType = 0x%08x' has inconsistent parameters\n", Code(kern->iType));
    return -1;
  }
  const HblKernType* registered = HblKernFindType(kern->iType);
  if (registered == nullptr) {
    std::fprintf(stderr, "ERROR: HblKernDestroy: 'iType = 0x%08x' not registered\n", Code(kern->iType));
    return -1;
  }
  HblKernType* copy = kern->pType;
  HblKernType compared = *copy;
  // These two fields differ by design: the copy carries its own private record and owner, while
  // HblKernRegister stores both as null. Without clearing them the comparison would fail for each
  // live kernel.
  compared.pPrivate = nullptr;
  compared.pOwner = nullptr;
  if (!SameRecord(compared, *registered)) {
    std::fprintf(stderr, "ERROR: HblKernDestroy: 'iType = 0x%08x' has inconsistent parameters\n", Code(kern->iType));
    return -1;
  }
  int32_t result = copy->pfnKernDestroy(copy);
  if (result < 0) {
    std::fprintf(stderr, "ERROR: HblKernDestroy: pfnKernDestroy('iType = 0x%08x') => 0x%08x\n", Code(kern->iType),
                 static_cast<uint32_t>(result));
    return -1;
  }
  // Freed only after pfnKernDestroy has succeeded, because that call works on the copy.
  std::free(copy);
  *kern = HblKern{};
  return 0;
}

// Installed as the kernel's GetInfo and also callable directly; a null out is refused before the
// type sees it.
int32_t HblKernGetInfo(HblKern* kern, void* out, int32_t what) {
  if (!Usable(kern) || kern->pType->pfnGetInfo == nullptr || out == nullptr) return -1;
  return kern->pType->pfnGetInfo(kern->pType, out, what);
}

// Follows the same steps as HblKernCreate, with an extra check that the type produced at least one
// plane.
int32_t HblBufCreate(HblBuf* buf) {
  if (buf == nullptr) return -1;
  if (HblBufIsSupported(buf->iDevice, buf->iType) == 0) {
    std::fprintf(stderr, "ERROR: HblBufCreate: 'iType = 0x%08x' not supported on requested hardware\n", Code(buf->iType));
    return -1;
  }
  const HblBufType* registered = HblBufFindType(buf->iType);
  if (registered == nullptr) {
    std::fprintf(stderr, "ERROR: HblBufCreate: 'iType = 0x%08x' not registered\n", Code(buf->iType));
    return -1;
  }
  auto* copy = static_cast<HblBufType*>(std::calloc(1, sizeof(HblBufType)));
  if (copy == nullptr) {
    std::fprintf(stderr, "ERROR: HblBufCreate: calloc() failed for 'iType = 0x%08x'\n", Code(buf->iType));
    return -1;
  }
  *copy = *registered;
  copy->pOwner = buf;
  // The type is expected to set iNumPlanes in the copy during this call, as the test below shows.
  int32_t result = copy->pfnBufferCreate(copy);
  if (result < 0) {
    std::fprintf(stderr, "ERROR: HblBufCreate: pfnBufferCreate('iType = 0x%08x') => 0x%08x\n", Code(buf->iType),
                 static_cast<uint32_t>(result));
    std::free(copy);
    return -1;
  }
  if (copy->iNumPlanes < 1) {
    std::fprintf(stderr, "ERROR: HblBufCreate: pfnBufferCreate('iType = 0x%08x') returned %d planes\n", Code(buf->iType),
                 copy->iNumPlanes);
    // A type that built planes and still answered none gets to release them.
    if (copy->pPrivate != nullptr) copy->pfnBufferDestroy(copy);
    std::free(copy);
    return -1;
  }
  // The copy and the method pointers are attached only now, so a failed create does not leave the
  // buffer pointing at freed memory.
  buf->pType = copy;
  buf->GetPlanes = BufGetPlanes;
  buf->GetWidth = BufGetWidth;
  buf->GetHeight = BufGetHeight;
  buf->GetPitch = BufGetPitch;
  buf->GetCpuAddr = BufGetCpuAddr;
  buf->GetBytesPerComp = BufGetBytesPerComp;
  buf->GetNumComps = BufGetNumComps;
  buf->NewStamp = BufNewStamp;
  buf->GetInfo = BufGetInfo;
  return 0;
}

// Mirrors HblKernDestroy: the type must still be registered, and a refused or failed destroy
// leaves the buffer and its copy in place.
int32_t HblBufDestroy(HblBuf* buf) {
  if (buf == nullptr) return -1;
  if (!Created(buf)) {
    std::fprintf(stderr, "ERROR: HblBufDestroy: 'iType = 0x%08x' has inconsistent parameters\n", Code(buf->iType));
    return -1;
  }
  const HblBufType* registered = HblBufFindType(buf->iType);
  if (registered == nullptr) {
    std::fprintf(stderr, "ERROR: HblBufDestroy: 'iType = 0x%08x' not registered\n", Code(buf->iType));
    return -1;
  }
  HblBufType* copy = buf->pType;
  HblBufType compared = *copy;
  compared.pPrivate = nullptr;
  compared.pOwner = nullptr;
  // The plane count belongs to the single buffer, so it is cleared along with the private record
  // and the owner. The match therefore relies on types being registered with a plane count of 0
  // and no private record.
  compared.iNumPlanes = 0;
  if (!SameRecord(compared, *registered)) {
    std::fprintf(stderr, "ERROR: HblBufDestroy: 'iType = 0x%08x' has inconsistent parameters\n", Code(buf->iType));
    return -1;
  }
  // On failure the copy is kept, since the type may still hold resources that are reachable only
  // through it.
  int32_t result = copy->pfnBufferDestroy(copy);
  if (result < 0) {
    std::fprintf(stderr, "ERROR: HblBufDestroy: pfnBufferDestroy('iType = 0x%08x') => 0x%08x\n", Code(buf->iType),
                 static_cast<uint32_t>(result));
    return -1;
  }
  std::free(copy);
  *buf = HblBuf{};
  return 0;
}

}  // namespace orx::hbl
