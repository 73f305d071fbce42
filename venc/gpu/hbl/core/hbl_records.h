#pragma once
// Whole-record comparison of type records, field by field (the records hold padding, so their
// bytes cannot be compared).
#include "venc/gpu/hbl/core/hbl.h"

namespace orx::hbl {

inline bool SameRecord(const HblKernType& a, const HblKernType& b) {
  return a.pPrivate == b.pPrivate && a.pOwner == b.pOwner && a.iType == b.iType &&
         a.pfnKernCreate == b.pfnKernCreate && a.pfnKernRun == b.pfnKernRun && a.pfnKernDestroy == b.pfnKernDestroy &&
         a.pfnGetInfo == b.pfnGetInfo && a.pfnIsSupported == b.pfnIsSupported;
}

inline bool SameRecord(const HblBufType& a, const HblBufType& b) {
  return a.pPrivate == b.pPrivate && a.pOwner == b.pOwner && a.iType == b.iType && a.iNumPlanes == b.iNumPlanes &&
         a.pfnGetWidth == b.pfnGetWidth && a.pfnGetHeight == b.pfnGetHeight && a.pfnGetPitch == b.pfnGetPitch &&
         a.pfnGetCpuAddr == b.pfnGetCpuAddr && a.pfnGetBytesPerComp == b.pfnGetBytesPerComp &&
         a.pfnGetNumComps == b.pfnGetNumComps && a.pfnNewStamp == b.pfnNewStamp && a.pfnGetStamp == b.pfnGetStamp &&
         a.pfnSetStamp == b.pfnSetStamp && a.pfnBufferCreate == b.pfnBufferCreate &&
         a.pfnBufferDestroy == b.pfnBufferDestroy && a.pfnGetMem == b.pfnGetMem && a.pfnGetRes == b.pfnGetRes &&
         a.pfnGetCb0Mem == b.pfnGetCb0Mem && a.pfnGetInfo == b.pfnGetInfo && a.pfnIsSupported == b.pfnIsSupported;
}

// What every method checks before forwarding: a type copy of the object's code.
inline bool Usable(const HblKern* kern) {
  return kern != nullptr && kern->pType != nullptr && kern->pType->iType == kern->iType;
}
inline bool Usable(const HblBuf* buf) {
  return buf != nullptr && buf->pType != nullptr && buf->pType->iType == buf->iType;
}

// A created object's type copy: pType set, owned by the object, of the object's code.
inline bool Created(const HblKern* kern) {
  return kern != nullptr && kern->pType != nullptr && kern->pType->pOwner == kern && kern->pType->iType == kern->iType;
}
inline bool Created(const HblBuf* buf) {
  return buf != nullptr && buf->pType != nullptr && buf->pType->pOwner == buf && buf->pType->iType == buf->iType;
}

}  // namespace orx::hbl
