#include "venc/core/gpu_kernel_library_search.h"

#include <cstdio>

#include "venc/gpu/hbl/myme/myme2.h"

namespace orx::venc {

bool RunKernelLibrarySearch(int mode, void* search, const CPicture* picture, int pictureType, bool forwardSearch,
                            bool backwardSearch, int mbRows, KernelLibraryResult* result) {
  *result = {};
  if (search == nullptr || picture == nullptr || pictureType == PICTURE_I) return false;
  GpuCollect what = GpuCollect::kP;
  const CPicture* reference = picture->forwardRef;
  int buffer = 0;
  if (pictureType != PICTURE_P) {
    if (forwardSearch && picture->forwardRef != nullptr) {
      what = GpuCollect::kBForward;
    } else if (backwardSearch && picture->backwardRef != nullptr) {
      what = GpuCollect::kBBackward, reference = picture->backwardRef, buffer = 1;
    } else {
      return false;
    }
  }
  if (reference == nullptr) return false;
  const int current = picture->sourceBufferIndex, referenceIndex = reference->reconBufferIndex;
  if (mode == kGpuModeTiledSearch) {
    auto* tiled = static_cast<hbl::CMYME2*>(search);
    tiled->m_pFB->MarkModified(current);
    tiled->ResetCandidates(0, 0);
    tiled->m_pFB->MarkModified(referenceIndex);
    if (tiled->MotionSearchMYME2(current, referenceIndex, 0) < 0) {
      std::printf("MotionEstimation_ZULME2: MotionSearchMYME2 failed\n");
      return false;
    }
    *result = {tiled->GetMvBuffer(0, 0), tiled->GetMvPitch(0), what};
    return result->entries != nullptr && result->pitch > 0;
  }
  auto* hierarchical = static_cast<hbl::CMYME*>(search);
  hierarchical->m_pFB->MarkFrameModified(current);
  hbl::MvBufferEntry* entries = hbl::MYME_GetMvBuffer(hierarchical, buffer);
  if (entries == nullptr) return false;
  const int pitch = hierarchical->m_iMvPitch;
  for (int i = 0; i < mbRows * pitch; ++i) entries[i] = {0, 0, 32767, 32767};
  hierarchical->m_pFB->MarkFrameModified(referenceIndex);
  // A search that did not start has nothing to wait for (the wait would never end); one that
  // did not finish leaves no vectors.
  if (hbl::MYME_StartMotionSearchP(hierarchical, current, referenceIndex, buffer) < 0) {
    std::printf("MotionEstimation_MYME: pfnStartMotionSearchP failed\n");
    return false;
  }
  int done = 0;
  while ((done = hbl::MYME_WaitForCompletion(hierarchical)) == 0) {
  }
  if (done != 1) {
    std::printf("MotionEstimation_MYME: pfnCheckForCompletion failed\n");
    return false;
  }
  *result = {entries, pitch, what};
  return true;
}

}  // namespace orx::venc
