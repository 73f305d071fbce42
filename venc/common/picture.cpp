/*
 * Ties a picture to its store, which supplies its macroblock records and frame-buffer planes and
 * takes it back at the last Release. A link holds a reference on another picture, which keeps that
 * one out of the pool meanwhile.
 */
#include "venc/common/picture.h"

#include <new>

#include "venc/common/frame_store.h"

namespace orx::venc {

bool CPicture::Init(CFrameStore* owner, const EncoderSettings* sequence, MBInfo* records) {
  if (records == nullptr) return false;
  store = owner;
  settings = sequence;
  mbInfo = records;
  srcLuma = srcChroma = reconLuma = reconChroma = nullptr;
  linkedPicture = nullptr;
  sourceBufferIndex = reconBufferIndex = -1;
  return true;
}

void CPicture::Free() {
  mbInfo = nullptr;  // the store's
  srcLuma = srcChroma = reconLuma = reconChroma = nullptr;
  // References and link are only forgotten here, not released, and refCount stays as it is.
  forwardRef = backwardRef = nullptr;
  linkedPicture = nullptr;
  mvCodeLength = nullptr;
  sourceBufferIndex = reconBufferIndex = -1;
}

void CPicture::Release() {
  refCount -= 1;
  if (refCount != 0) return;
  // The link goes before the picture returns to the pool, and may in turn send the linked picture
  // back.
  if (linkedPicture != nullptr) linkedPicture->Release();
  linkedPicture = nullptr;
  if (store != nullptr) store->PutPicture(this);
}

void CPicture::SetLink(CPicture* picture) {
  if (linkedPicture != nullptr) linkedPicture->Release();
  linkedPicture = picture;
  if (picture != nullptr) picture->AddRef();
}

void CPicture::SetSourceBuffer(int index) {
  // An index outside the store's table is still recorded, but both planes become null.
  sourceBufferIndex = static_cast<int16_t>(index);
  const FrameBufferPair pair = store->GetFrameBuffer(index);
  srcLuma = pair.luma;
  srcChroma = pair.chroma;
}

void CPicture::SetReconBuffer(int index) {
  reconBufferIndex = static_cast<int16_t>(index);
  const FrameBufferPair pair = store->GetFrameBuffer(index);
  reconLuma = pair.luma;
  reconChroma = pair.chroma;
}

}  // namespace orx::venc
