#include "venc/core/gpu_mpeg2_me.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "venc/core/gpu_kernel_library_search.h"

namespace orx::venc {
namespace {


bool SameVector(PackedMV a, PackedMV b) { return a.x == b.x && a.y == b.y; }

// The largest vector component magnitude (half samples) that the codec's largest f_code
// carries, f_code f covering -(16 << (f - 1))..(16 << (f - 1)) - 1: MPEG-1 writes f in three
// bits (at most 7), MPEG-4 Part 2 writes f - 1 in three bits (f at most 8), MPEG-2 at most 9.
// A vector the GPU found beyond it could not be coded.
int FCodeLimit(int codec) {
  if (codec == CODEC_MPEG1) return 16 << 6;
  if (codec == CODEC_MPEG4) return 16 << 7;
  return 16 << 8;
}

}  // namespace

CGpuMpeg2ME::CGpuMpeg2ME(void* hierarchicalObject, const dataflow::FbapiFrameBuffers* frames, int mode) {
  gpuMode_ = hierarchicalObject != nullptr ? mode : kGpuModeNone;
  if (mode == kGpuModeTiledSearch) {
    hierarchical2_ = hierarchicalObject;
  } else {
    hierarchical_ = hierarchicalObject;
  }
  frames_ = frames;
  if (frames != nullptr) road_.Start(frames);
}

CGpuMpeg2ME::~CGpuMpeg2ME() {
  frames_ = nullptr;
}

void CGpuMpeg2ME::EstimatePicture(MBInfo* mbInfo) {
  if (gpuMode_ >= 2 && gpuMode_ <= kGpuModeTiledSearch && EstimateOnKernelLibrary(mbInfo)) return;
  if (gpuMode_ == kGpuModeMsapi) {
    const GpuCollect what = road_.Submit(
        {currentPicture_, pictureType_, forwardSearch_, backwardSearch_, settings_->closedGops != 0}, ProfileInstance());
    // The result buffers of a failed wait hold an unfinished search: the CPU estimates this
    // picture as well as the later ones.
    if (what != GpuCollect::kNone && road_.Wait(what, this, ProfileInstance())) {
      ReadOut(mbInfo, road_.Result(what), what, 0);
      return;
    }
  }
  CMPEG2MotionEstimator::EstimatePicture(mbInfo);
}

bool CGpuMpeg2ME::EstimateOnKernelLibrary(MBInfo* mbInfo) {
  KernelLibraryResult found;
  void* search = gpuMode_ == kGpuModeTiledSearch ? hierarchical2_ : hierarchical_;
  if (!RunKernelLibrarySearch(gpuMode_, search, currentPicture_, pictureType_, forwardSearch_, backwardSearch_, &found)) {
    return false;
  }
  kernelEntries_ = found.entries;
  kernelPitch_ = found.pitch;
  ReadOut(mbInfo, nullptr, found.what, 0);
  kernelEntries_ = nullptr;
  return true;
}

void CGpuMpeg2ME::ReadMacroblock(const uint16_t* result, const uint8_t* reference, const MBInfo* /*mbInfo*/,
                                 int column, int row, bool /*backwardPass*/, PackedMV left, int* cost,
                                 PackedMV* vector) const {
  if (kernelEntries_ != nullptr) {
    // Quarter samples to half samples, the 16x16 block kept inside the picture and the vector
    // within the codec's largest f_code.
    const hbl::MvBufferEntry& e = kernelEntries_[row * kernelPitch_ + column];
    *cost = e.dist;
    const int limit = FCodeLimit(settings_->codec);
    const int lowX = std::max(-32 * column, -limit), highX = std::min(32 * (mbCols - column - 1), limit - 1);
    const int lowY = std::max(-32 * row, -limit), highY = std::min(32 * (mbRows - row - 1), limit - 1);
    const int x = std::clamp(e.x >> 1, lowX, highX);
    const int y = std::clamp(e.y >> 1, lowY, highY);
    *vector = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
    // The search's frames have borders, these frame buffers none: a vector pulled back inside
    // the picture no longer points where the search measured, so its block is costed again.
    if ((x != e.x >> 1 || y != e.y >> 1) && reference != nullptr) {
      const int px = column * 32 + x, py = row * 32 + y;
      *cost = static_cast<int>(
          core->SadHalfPel16(reference + static_cast<ptrdiff_t>(py >> 1) * stride + (px >> 1), px & 1, py & 1));
    }
    return;
  }
  const uint16_t* entry = road_.Entry(result, column, row);
  *cost = entry[1];
  // A vector is limited to the allowed block positions (half samples): inside the picture for
  // MPEG-1/2, whose frame buffers have no border, up to 15 samples into the border of a padded
  // one, as the CPU search allows; and to the range of the codec's largest f_code.
  const int limit = FCodeLimit(settings_->codec);
  const int lowX = std::max(2 * minX, column * 32 - limit), highX = std::min(2 * maxX, column * 32 + limit - 1);
  const int lowY = std::max(2 * minY, row * 32 - limit), highY = std::min(2 * maxY, row * 32 + limit - 1);
  const int gpuX = column * 32 + static_cast<int16_t>(entry[2]);
  const int gpuY = row * 32 + static_cast<int16_t>(entry[3]);
  const int gx = std::clamp(gpuX, lowX, highX);
  const int gy = std::clamp(gpuY, lowY, highY);
  *vector = {static_cast<int16_t>(gx - column * 32), static_cast<int16_t>(gy - row * 32)};
  // A vector pulled back no longer points where the search measured: the intra and direction
  // decisions need the cost of the block it now points at.
  if ((gx != gpuX || gy != gpuY) && reference != nullptr) {
    *cost = static_cast<int>(
        core->SadHalfPel16(reference + static_cast<ptrdiff_t>(gy >> 1) * stride + (gx >> 1), gx & 1, gy & 1));
  }

  if (SameVector(*vector, left) || reference == nullptr) return;
  // The candidate's block position (half samples), limited like the GPU's vectors.
  const int px = std::clamp(column * 32 + left.x, lowX, highX);
  const int py = std::clamp(row * 32 + left.y, lowY, highY);
  const uint8_t* at = reference + static_cast<ptrdiff_t>(py >> 1) * stride + (px >> 1);
  const int candidate = static_cast<int>(core->SadHalfPel16(at, px & 1, py & 1));
  if (candidate <= *cost + vectorPenalty) {
    *cost = candidate;
    *vector = {static_cast<int16_t>(px - column * 32), static_cast<int16_t>(py - row * 32)};
  }
}

}  // namespace orx::venc
