/*
 * Runs one picture's motion search on the hbl library and hands back a pointer to the vector
 * buffer it filled. RunKernelLibrarySearch asks ChooseKernelLibrarySearch for a direction and
 * reference, then drives the tiled search itself or goes through SearchHierarchicalP;
 * SearchHierarchicalB is a separate entry for two references. Both hierarchical searches keep one
 * order: prepare the vector buffers, mark the references, start, wait, and only then publish the
 * entries. They leave marking the current frame to their caller.
 */
#include "venc/core/gpu_kernel_library_search.h"

#include <cstdio>

#include "venc/gpu/hbl/myme/myme2.h"

namespace orx::venc {
namespace {

// Every entry of a vector buffer: the frame set's block rows, the search's pitch.
int BufferEntries(const hbl::CMYME* search) { return (search->m_pFB->m_iHeight + 15) / 16 * search->m_iMvPitch; }

// Polls the search until it answers; false (after its line) unless it finished.
bool WaitForSearch(hbl::CMYME* search) {
  // 0 means still running and 1 finished; other answers are a failure. Only a nonzero answer ends
  // the loop, so call this only after a start that succeeded.
  int done = 0;
  while ((done = hbl::MYME_WaitForCompletion(search)) == 0) {
  }
  if (done != 1) {
    std::printf("MotionEstimation_MYME: pfnCheckForCompletion failed\n");
    return false;
  }
  return true;
}

}  // namespace

bool ChooseKernelLibrarySearch(const CPicture* picture, int pictureType, bool forwardSearch, bool backwardSearch,
                               KernelLibrarySearchChoice* choice) {
  *choice = {};
  if (picture == nullptr || pictureType == PICTURE_I) return false;
  // With both flags set, a B picture gets its forward pass whenever it has a forward reference, so
  // asking for the backward pass means turning forwardSearch off.
  if (pictureType == PICTURE_P) {
    *choice = {GpuCollect::kP, picture->forwardRef, 0};
  } else if (forwardSearch && picture->forwardRef != nullptr) {
    *choice = {GpuCollect::kBForward, picture->forwardRef, 0};
  } else if (backwardSearch && picture->backwardRef != nullptr) {
    *choice = {GpuCollect::kBBackward, picture->backwardRef, 1};
  }
  // A P picture without a forward reference gets here with what already set to kP, so callers must
  // go by the return value and not by what.
  return choice->reference != nullptr;
}

bool SearchHierarchicalP(hbl::CMYME* search, int current, int reference, int buffer, bool resetVectors,
                         hbl::MvBufferEntry** entries) {
  *entries = nullptr;
  hbl::MvBufferEntry* vectors = hbl::MYME_GetMvBuffer(search, buffer);
  if (vectors == nullptr) return false;
  // Whole block rows times the pitch: a height of 1080 gives 1095 / 16 = 68 rows, and with a pitch
  // of 120 that is 8160 entries.
  const int count = BufferEntries(search);
  for (int i = 0; i < count; ++i) {
    if (resetVectors) vectors[i].x = vectors[i].y = 0;
    vectors[i].dist = vectors[i].mvcost = 32767;
  }
  search->m_pFB->MarkFrameModified(reference);
  if (hbl::MYME_StartMotionSearchP(search, current, reference, buffer) < 0) {
    std::printf("MotionEstimation_MYME: pfnStartMotionSearchP failed\n");
    return false;
  }
  if (!WaitForSearch(search)) return false;
  *entries = vectors;
  return true;
}

bool SearchHierarchicalB(hbl::CMYME* search, int current, const int references[2], const int outputs[2],
                         const int seeds[2], hbl::MvBufferEntry* entries[2]) {
  entries[0] = entries[1] = nullptr;
  hbl::MvBufferEntry* out[2];
  const hbl::MvBufferEntry* seed[2];
  for (int j = 0; j < 2; ++j) {
    out[j] = hbl::MYME_GetMvBuffer(search, outputs[j]);
    seed[j] = hbl::MYME_GetMvBuffer(search, seeds[j]);
    if (out[j] == nullptr || seed[j] == nullptr) return false;
  }
  // Entry by entry, both seeds read before either output is written: a seed buffer may also be
  // an output.
  const int count = BufferEntries(search);
  for (int i = 0; i < count; ++i) {
    const hbl::MvBufferEntry s0 = seed[0][i], s1 = seed[1][i];
    // The shift rounds down, not toward zero: 10 quarter samples become 2, and -5 become -2.
    out[0][i] = {static_cast<int16_t>(s0.x >> 2), static_cast<int16_t>(s0.y >> 2), 32767, 32767};
    out[1][i] = {static_cast<int16_t>(s1.x >> 2), static_cast<int16_t>(s1.y >> 2), 32767, 32767};
  }
  search->m_pFB->MarkFrameModified(references[0]);
  search->m_pFB->MarkFrameModified(references[1]);
  if (hbl::MYME_StartMotionSearchB(search, current, references, outputs) < 0) {
    std::printf("MotionEstimation_MYME: pfnStartMotionSearchB failed\n");
    return false;
  }
  if (!WaitForSearch(search)) return false;
  entries[0] = out[0];
  entries[1] = out[1];
  return true;
}

bool RunKernelLibrarySearch(int mode, void* search, const CPicture* picture, int pictureType, bool forwardSearch,
                            bool backwardSearch, KernelLibraryResult* result) {
  *result = {};
  KernelLibrarySearchChoice choice;
  if (search == nullptr || !ChooseKernelLibrarySearch(picture, pictureType, forwardSearch, backwardSearch, &choice)) {
    return false;
  }
  const int current = picture->sourceBufferIndex, referenceIndex = choice.reference->reconBufferIndex;
  if (mode == kGpuModeTiledSearch) {
    // The pointer is untyped and the mode alone decides the cast, so mode 6 must come with a
    // CMYME2 and other modes with a CMYME.
    auto* tiled = static_cast<hbl::CMYME2*>(search);
    tiled->m_pFB->MarkModified(current);
    tiled->ResetCandidates(0, 0);
    tiled->m_pFB->MarkModified(referenceIndex);
    if (tiled->MotionSearchMYME2(current, referenceIndex, 0) < 0) {
      std::printf("MotionEstimation_ZULME2: MotionSearchMYME2 failed\n");
      return false;
    }
    *result = {tiled->GetMvBuffer(0, 0), tiled->GetMvPitch(0), choice.what};
    // *result is already filled in when this test fails, so its fields count only after a true
    // return.
    return result->entries != nullptr && result->pitch > 0;
  }
  auto* hierarchical = static_cast<hbl::CMYME*>(search);
  hierarchical->m_pFB->MarkFrameModified(current);
  hbl::MvBufferEntry* entries = nullptr;
  if (!SearchHierarchicalP(hierarchical, current, referenceIndex, choice.buffer, true, &entries)) return false;
  *result = {entries, hierarchical->m_iMvPitch, choice.what};
  return true;
}

}  // namespace orx::venc
