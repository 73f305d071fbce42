/*
 * Estimates a picture by the path gpuMode_ selects: a kernel-library search, the MSAPI search, the
 * CPU candidate search, or the base class when none of these applies or a GPU search gives no
 * result. Both GPU paths end in ReadOut, and ReadMacroblock turns a search entry into a
 * quarter-sample vector and a cost. The member kernel_ links the two: it is set just before a
 * kernel-library read-out and cleared right after, and ReadMacroblock tells the entry format by
 * it.
 */
#include "venc/core/gpu_mpeg4_me.h"

#include <algorithm>
#include <cstdlib>

#include "venc/me/mpeg4_search.h"

namespace orx::venc {
namespace {


bool SameVector(PackedMV a, PackedMV b) { return a.x == b.x && a.y == b.y; }

// A record whose forward vector is the direction's vector of mb (the median reads forward).
MBInfo AsForward(const MBInfo& mb, bool backward) {
  MBInfo copy = mb;
  if (backward) copy.mv[0].forward = mb.mv[0].backward;
  return copy;
}

}  // namespace

CGpuMpeg4ME::CGpuMpeg4ME(void* hierarchicalObject, const dataflow::FbapiFrameBuffers* frames, int mode,
                         int candidateSearch) {
  // Without a search object the option is multiplied into the mode: 0 gives mode 0 and 1 gives
  // mode 8. Other values would give a mode that no branch of EstimatePicture handles.
  gpuMode_ = hierarchicalObject != nullptr ? mode : kGpuModeCandidateSearch * candidateSearch;
  if (mode == kGpuModeTiledSearch) {
    hierarchical2_ = hierarchicalObject;
  } else {
    hierarchical_ = hierarchicalObject;
  }
  frames_ = frames;
  if (frames != nullptr) road_.Start(frames);
}

CGpuMpeg4ME::~CGpuMpeg4ME() { frames_ = nullptr; }

void CGpuMpeg4ME::EstimatePicture(MBInfo* mbInfo) {
  // A failed kernel-library search leaves gpuMode_ as it is: this picture falls through to the
  // base estimation, and the next one tries the library again.
  if (gpuMode_ >= 2 && gpuMode_ <= kGpuModeTiledSearch && EstimateOnKernelLibrary(mbInfo)) return;
  if (gpuMode_ == kGpuModeMsapi) {
    const GpuCollect what =
        road_.Submit({currentPicture_, pictureType_, forwardSearch_, backwardSearch_, false}, ProfileInstance());
    // A failed wait leaves an unfinished search in the result buffers: the CPU estimates.
    if (what != GpuCollect::kNone && road_.Wait(what, this, ProfileInstance())) {
      ReadOut(mbInfo, road_.Result(what), what, MBINFO_PART_16X16);
      return;
    }
  }
  if (gpuMode_ == kGpuModeCandidateSearch) {
    EstimateCandidatesCpu(mbInfo);
    return;
  }
  CMPEG4MotionEstimator::EstimatePicture(mbInfo);
}

bool CGpuMpeg4ME::EstimateOnKernelLibrary(MBInfo* mbInfo) {
  if (gpuMode_ == kGpuModeTiledSearch) {
    if (!RunKernelLibrarySearch(gpuMode_, hierarchical2_, currentPicture_, pictureType_, forwardSearch_,
                                backwardSearch_, &kernel_)) {
      return false;
    }
  } else {
    // The hierarchical search of modes 2-5: the current frame marked changed, then the one
    // search the picture needs.
    KernelLibrarySearchChoice choice;
    if (hierarchical_ == nullptr ||
        !ChooseKernelLibrarySearch(currentPicture_, pictureType_, forwardSearch_, backwardSearch_, &choice)) {
      return false;
    }
    auto* search = static_cast<hbl::CMYME*>(hierarchical_);
    // SearchMYMEP marks only the reference, so the current frame has to be marked here, before the
    // search starts.
    search->m_pFB->MarkFrameModified(currentPicture_->sourceBufferIndex);
    hbl::MvBufferEntry* entries = nullptr;
    if (!SearchMYMEP(&entries, currentPicture_->sourceBufferIndex, choice.reference->reconBufferIndex, choice.buffer,
                     true)) {
      return false;
    }
    kernel_ = {entries, search->m_iMvPitch, choice.what};
  }
  ReadOut(mbInfo, nullptr, kernel_.what, MBINFO_PART_16X16);
  // While entries is set, ReadMacroblock ignores its result argument, so the buffer must not stay
  // set beyond this read-out.
  kernel_ = {};
  return true;
}

bool CGpuMpeg4ME::SearchMYMEP(hbl::MvBufferEntry** entries, int current, int reference, int buffer,
                              bool resetVectors) {
  *entries = nullptr;
  if (hierarchical_ == nullptr) return false;
  return SearchHierarchicalP(static_cast<hbl::CMYME*>(hierarchical_), current, reference, buffer, resetVectors,
                             entries);
}

bool CGpuMpeg4ME::SearchMYMEB(hbl::MvBufferEntry* entries[2], int current, const int references[2],
                              const int outputs[2], const int seeds[2]) {
  entries[0] = entries[1] = nullptr;
  if (hierarchical_ == nullptr) return false;
  // As with the one-reference search, only the references get marked on the way, so the caller
  // marks the current frame first.
  return SearchHierarchicalB(static_cast<hbl::CMYME*>(hierarchical_), current, references, outputs, seeds, entries);
}

PackedMV CGpuMpeg4ME::MedianCandidate(const MBInfo* mbInfo, int column, int row, bool backward) const {
  const MBInfo* here = mbInfo + static_cast<ptrdiff_t>(row) * mbCols;
  if (row == 0) {
    // The first row has just the left neighbour to offer; with none, or an intra one, the
    // candidate is the zero vector.
    if (column == 0 || (here[column - 1].flags & MBINFO_INTRA) != 0) return {};
    return backward ? here[column - 1].mv[0].backward : here[column - 1].mv[0].forward;
  }
  const MBInfo* above = here - mbCols;
  const MBInfo left = column > 0 ? AsForward(here[column - 1], backward) : MBInfo{};
  const MBInfo up = AsForward(above[column], backward);
  // The last column has no upper-right neighbour and takes the upper-left one: with 45 columns,
  // column 44 reads above[43]. In a picture one column wide, max keeps the index at 0, the
  // macroblock directly above.
  const MBInfo upRight = AsForward(column + 1 < mbCols ? above[column + 1] : above[std::max(column - 1, 0)], backward);
  return MedianForwardPredictor(column > 0 ? &left : nullptr, up, upRight);
}

void CGpuMpeg4ME::ReadMacroblock(const uint16_t* result, const uint8_t* reference, const MBInfo* mbInfo,
                                 int column, int row, bool backwardPass, PackedMV /*left*/, int* cost,
                                 PackedMV* vector) const {
  if (kernel_.entries != nullptr) {
    // Quarter samples already; the block kept inside four times the allowed block positions.
    const hbl::MvBufferEntry& e = kernel_.entries[row * kernel_.pitch + column];
    *cost = e.dist;
    // Clamping works on the block's absolute position, 64 quarter samples a macroblock, and the
    // vector is what remains after subtracting the origin. With minX 0, column 3 and x = -200 give
    // 192 - 200 = -8, clamped to 0, so the vector becomes -192.
    const int qx = std::clamp(column * 64 + e.x, 4 * minX, 4 * maxX);
    const int qy = std::clamp(row * 64 + e.y, 4 * minY, 4 * maxY);
    *vector = {static_cast<int16_t>(qx - column * 64), static_cast<int16_t>(qy - row * 64)};
    return;
  }
  const uint16_t* entry = road_.Entry(result, column, row);
  *cost = entry[1];
  // Doubled to quarter samples and, like the candidate below, kept inside four times the
  // allowed block positions: a block beyond them would be predicted from outside the
  // reference's border. A vector pulled back no longer points where the GPU measured, so its
  // block is costed again.
  const int gpuX = column * 64 + 2 * static_cast<int16_t>(entry[2]);
  // The result words are unsigned, and the cast brings the sign back: 65531 is read as -5 half
  // samples, doubled to -10, so row 2 gives 128 - 10 = 118.
  const int gpuY = row * 64 + 2 * static_cast<int16_t>(entry[3]);
  const int gx = std::clamp(gpuX, 4 * minX, 4 * maxX);
  const int gy = std::clamp(gpuY, 4 * minY, 4 * maxY);
  *vector = {static_cast<int16_t>(gx - column * 64), static_cast<int16_t>(gy - row * 64)};
  if ((gx != gpuX || gy != gpuY) && reference != nullptr) {
    const uint8_t* block = reference + static_cast<ptrdiff_t>(gy >> 2) * stride + (gx >> 2);
    *cost = static_cast<int>(core->SadHalfPel16(block, (gx >> 1) & 1, (gy >> 1) & 1));
  }
  const PackedMV candidate = MedianCandidate(mbInfo, column, row, backwardPass);
  // An equal candidate would cost the same block again, and without a reference nothing can be
  // costed; either way the GPU's vector stands.
  if (SameVector(*vector, candidate) || reference == nullptr) return;
  // The candidate's block position in quarter samples, inside four times the allowed block
  // positions, costed at its half-sample position.
  const int qx = std::clamp(column * 64 + candidate.x, 4 * minX, 4 * maxX);
  const int qy = std::clamp(row * 64 + candidate.y, 4 * minY, 4 * maxY);
  // Shifting by 2 gives the whole sample and bit 1 the half sample; the quarter bit is dropped for
  // costing only. Position 139 is costed at 34.5, like 138, yet the vector keeps 139.
  const uint8_t* at = reference + static_cast<ptrdiff_t>(qy >> 2) * stride + (qx >> 2);
  const int candidateCost = static_cast<int>(core->SadHalfPel16(at, (qx >> 1) & 1, (qy >> 1) & 1));
  // The candidate may cost up to vectorPenalty more and still win: with a GPU cost of 500 and a
  // penalty of 20, 520 is taken and 521 is not. The stored cost is the plain one, without the
  // penalty.
  if (candidateCost <= *cost + vectorPenalty) {
    *cost = candidateCost;
    *vector = {static_cast<int16_t>(qx - column * 64), static_cast<int16_t>(qy - row * 64)};
  }
}

void CGpuMpeg4ME::ForwardPassStored(MBInfo* mbInfo, int column, int row) {
  if (settings_->codec != CODEC_H264) return;
  MBInfo& mb = mbInfo[row * mbCols + column];
  Neighbourhood& here = CurrentNeighbourhood();
  const CPicture* backward = currentPicture_->backwardRef;
  // Without a backward reference that has macroblock records, this picture's own records stand in,
  // so the colocated pointer below is still formed from an array.
  const MBInfo* colocated = backward != nullptr && backward->mbInfo != nullptr ? backward->mbInfo : mbInfo;
  here.picture = mbInfo;
  here.field = !progressivePicture_ && (mb.flags & MBINFO_FIELD) != 0;
  here.upperRow = row > 0;
  // The last column has no macroblock up and to the right, just as column 0 has none up and to the
  // left.
  here.upperRight = row > 0 && column + 1 < mbCols;
  here.upperLeft = row > 0 && column > 0;
  here.colocated = colocated + row * mbCols + column;
  StoreVectors(&mb, column, 0, 5, false);
  // Only the forward half of each pair is written, so backward vectors already in the record
  // survive.
  for (MBVectorPair& partition : mb.mv) partition.forward = mb.mv[0].forward;
}

}  // namespace orx::venc
