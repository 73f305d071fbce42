#include "venc/common/frame_store.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/heap.h"
#include "venc/common/debug_printf.h"

namespace orx::venc {

uint32_t CFrameStore::ComputeFrameSize(const EncoderSettings& settings) {
  const uint32_t rows = static_cast<uint32_t>(settings.codedHeight + 2 * settings.padY);
  uint32_t size = (rows + rows / 2) * static_cast<uint32_t>(settings.stride);
  size = (size + 127) & ~127u;
  if (size % 32768 < 2048) size = (size & ~0x77FFu) | 0x800u;
  return size;
}

void CFrameStore::BuildMvCodeLengthTable(int searchRangeX) {
  const int lengthBits =
      static_cast<int>(std::ceil(std::log2(8.0 * searchRangeX + 13.0) + 1e-10));
  const int range = (1 << (lengthBits + 1)) - 1;
  mvCodeLength_.assign(2 * range + 129, 0);
  int16_t* centre = mvCodeLength_.data() + range;
  centre[0] = 1;
  for (int length = 3; length <= 2 * lengthBits + 3; length += 2) {
    const int k = (length - 1) / 2;
    for (int d = 1 << (k - 1); d < (1 << k); ++d) {
      centre[d] = static_cast<int16_t>(length);
      centre[-d] = static_cast<int16_t>(length);
    }
  }
  mvCodeLengthCentre_ = centre;
  mvCodeLengthRange_ = range;
}

bool CFrameStore::Init(const EncoderSettings* settings, int frameBufferCount,
                       const GpuFrameBufferRecord* gpuRecord) {
  Free();
  settings_ = settings;
  if (gpuIndex_ != 0 || (gpuRecord != nullptr && (gpuRecord->count != frameBufferCount ||
                                                    gpuRecord->count > kMaxFrameBuffers))) {
    DebugPrintf("VIDEOENC: GPU frame buffers are not available\n");
    return false;
  }
  const int pictureCount = 2 * settings->anchorDistance + 4;
  if (Shared() && gpuRecord != nullptr) {
    DebugPrintf("VIDEOENC: shared picture stores on GPU frame buffers are not available\n");
    return false;
  }
  if (TakesShared() &&
      (shareFrom_ == nullptr || shareFrom_->pictureCount_ != pictureCount ||
       shareFrom_->frameBufferCount_ != frameBufferCount || shareFrom_->frameMemory_ == nullptr ||
       shareFrom_->frameSize_ != ComputeFrameSize(*settings) ||
       shareFrom_->settings_->mbCols * shareFrom_->settings_->mbRows != settings->mbCols * settings->mbRows)) {
    // A sub-encoder store with nothing (or something else) to share from: refused, so no
    // store ever takes arrays it does not fit.
    DebugPrintf("VIDEOENC: no matching first picture store to share\n");
    return false;
  }
  if (pictureCount > kMaxPictures || frameBufferCount < 1 ||
      frameBufferCount > kMaxFrameBuffers) {
    DebugPrintf("VIDEOENC: picture store sizes out of range (%d pictures, %d frame buffers)\n",
                pictureCount, frameBufferCount);
    return false;
  }

  // CFrameStore::Init, the picture store's set-up (the kernel-library buffers of step 6 are
  // refused above):
  // 1-3. The pictures, and before them the H.264 vector code-length table.
  if (settings->codec == CODEC_H264) BuildMvCodeLengthTable(settings->searchRangeX);
  // The pictures' MBInfo arrays, zeroed, in one block: one allocation instead of one per
  // picture, and fresh memory comes zeroed from the system, so nothing clears it page by page
  // before the encoder writes it (each instance of a multi-instance export opens its encoder on
  // its first frame, all at about the same time). On huge pages: in an arena of the heap it
  // took a page fault per 4 KB page.
  const size_t arrayLength = static_cast<size_t>(std::max(settings->mbCols * settings->mbRows, 1));
  if (!TakesShared()) {
    mbInfoBytes_ = arrayLength * static_cast<size_t>(pictureCount) * sizeof(MBInfo);
    mbInfoBlock_ = static_cast<MBInfo*>(platform::MapHugePageBlock(mbInfoBytes_));
    if (mbInfoBlock_ == nullptr) {
      DebugPrintf("VIDEOENC: cannot allocate the macroblock records of %d pictures\n", pictureCount);
      Free();
      return false;
    }
  }
  for (int i = 0; i < pictureCount; ++i) {
    auto* picture = new CPicture;
    pictures_[i] = picture;
    pictureCount_ = i + 1;
    MBInfo* const array = TakesShared() ? shareFrom_->pictures_[i]->mbInfo : mbInfoBlock_ + arrayLength * i;
    if (!picture->Init(this, settings, array)) {
      Free();
      return false;
    }
    picture->mvCodeLength = mvCodeLengthCentre_;
    freeSlots_[i] = picture;
  }

  const uint32_t stride = static_cast<uint32_t>(settings->stride);
  const uint32_t padX = static_cast<uint32_t>(settings->padX);
  const uint32_t padY = static_cast<uint32_t>(settings->padY);
  const uint32_t codedHeight = static_cast<uint32_t>(settings->codedHeight);
  // 5. The GPU layer's buffers: its frame size and origins, its memory.
  if (gpuRecord != nullptr && gpuRecord->lumaOnly) {
    // 6. The kernel library's luma planes; the chroma planes of all buffers in one block.
    const size_t chromaSize = ((static_cast<size_t>(codedHeight + 2 * padY) / 2) * stride + 63) & ~size_t{63};
    frameMemorySize_ = static_cast<size_t>(frameBufferCount) * chromaSize;
    void* memory = platform::MapHugePageBlock(frameMemorySize_);
    if (memory == nullptr) {
      DebugPrintf("VIDEOENC: cannot reserve %zu bytes of chroma memory\n", frameMemorySize_);
      frameMemorySize_ = 0;
      Free();
      return false;
    }
    frameMemory_ = static_cast<uint8_t*>(memory);
    separateChromaSize_ = chromaSize;
    frameSize_ = gpuRecord->frameSize;
    lumaOffset_ = gpuRecord->lumaOffset;
    chromaOffset_ = (padY / 2) * stride + padX;
    frameBufferCount_ = frameBufferCount;
    for (int i = 0; i < frameBufferCount; ++i)
      frameBuffers_[i] = {gpuRecord->buffers[i] + lumaOffset_, frameMemory_ + i * chromaSize + chromaOffset_};
    return true;
  }
  if (gpuRecord != nullptr) {
    frameSize_ = gpuRecord->frameSize;
    lumaOffset_ = gpuRecord->lumaOffset;
    chromaOffset_ = gpuRecord->chromaOffset;
    frameBufferCount_ = frameBufferCount;
    for (int i = 0; i < frameBufferCount; ++i) {
      uint8_t* luma = gpuRecord->buffers[i] + lumaOffset_;
      frameBuffers_[i] = {luma, luma + (codedHeight + padY + padY / 2) * stride};
    }
    return true;
  }

  // 4. Ordinary frame buffers in one 128-aligned reservation (zeroed pages).
  frameSize_ = ComputeFrameSize(*settings);
  lumaOffset_ = stride * padY + padX;
  chromaOffset_ = (codedHeight + 2 * padY + padY / 2) * stride + padX;
  frameMemorySize_ = static_cast<size_t>(frameBufferCount) * frameSize_;
  void* memory = nullptr;
  if (TakesShared()) {
    // The first store's memory, forgotten (not unmapped) by Free.
    frameMemory_ = shareFrom_->frameMemory_;
    frameBufferCount_ = frameBufferCount;
    for (int i = 0; i < frameBufferCount; ++i) frameBuffers_[i] = shareFrom_->frameBuffers_[i];
    return true;
  }
  // On huge pages where the system has them, from the first byte to the last: the buffers are
  // written whole as pictures arrive, and each 4 KB page's first fault costs more than the
  // picture copied into it.
  memory = platform::MapHugePageBlock(frameMemorySize_);
  if (memory == nullptr) {
    DebugPrintf("VIDEOENC: cannot reserve %zu bytes of frame memory\n", frameMemorySize_);
    frameMemorySize_ = 0;
    Free();
    return false;
  }
  frameMemory_ = static_cast<uint8_t*>(memory);  // 2 MB aligned, so 128-aligned
  frameBufferCount_ = frameBufferCount;
  for (int i = 0; i < frameBufferCount; ++i) {
    uint8_t* luma = frameMemory_ + static_cast<size_t>(i) * frameSize_ + lumaOffset_;
    frameBuffers_[i] = {luma, luma + (codedHeight + padY + padY / 2) * stride};
  }
  return true;
}

void CFrameStore::Free() {
  for (int i = 0; i < kMaxPictures; ++i) {
    if (pictures_[i] != nullptr) {
      pictures_[i]->Free();
      delete pictures_[i];
    }
    pictures_[i] = nullptr;
    freeSlots_[i] = nullptr;
  }
  mvCodeLength_.clear();
  mvCodeLength_.shrink_to_fit();
  mvCodeLengthCentre_ = nullptr;
  mvCodeLengthRange_ = 0;
  for (FrameBufferPair& pair : frameBuffers_) pair = {nullptr, nullptr};
  pictureCount_ = 0;
  frameBufferCount_ = 0;
  platform::UnmapHugePageBlock(mbInfoBlock_, mbInfoBytes_);
  mbInfoBlock_ = nullptr;
  mbInfoBytes_ = 0;
  if (frameMemory_ != nullptr && !TakesShared()) platform::UnmapHugePageBlock(frameMemory_, frameMemorySize_);
  frameMemory_ = nullptr;
  frameMemorySize_ = 0;
  separateChromaSize_ = 0;
}

bool CFrameStore::GetPicture(CPicture** picture) {
  for (CPicture*& slot : freeSlots_) {
    if (slot == nullptr) continue;
    CPicture* taken = slot;
    slot = nullptr;
    taken->refCount += 1;
    taken->sourceBufferIndex = -1;
    taken->reconBufferIndex = -1;
    taken->srcLuma = taken->srcChroma = nullptr;
    taken->reconLuma = taken->reconChroma = nullptr;
    taken->linkedPicture = nullptr;
    *picture = taken;
    return true;
  }
  *picture = nullptr;
  return false;
}

bool CFrameStore::PutPicture(CPicture* picture) {
  picture->srcLuma = picture->srcChroma = nullptr;
  picture->reconLuma = picture->reconChroma = nullptr;
  picture->linkedPicture = nullptr;
  for (CPicture*& slot : freeSlots_) {
    if (slot == nullptr) {
      slot = picture;
      return true;
    }
  }
  return false;
}

FrameBufferPair CFrameStore::GetFrameBuffer(int index) const {
  if (index < 0 || index >= frameBufferCount_) return {nullptr, nullptr};
  return frameBuffers_[index];
}

bool CFrameStore::CopyFrameBuffer(int from, int to) const {
  const FrameBufferPair source = GetFrameBuffer(from);
  const FrameBufferPair target = GetFrameBuffer(to);
  if (source.luma == nullptr || target.luma == nullptr) return false;
  if (from == to) return true;
  std::memcpy(target.luma - lumaOffset_, source.luma - lumaOffset_, frameSize_);
  if (separateChromaSize_ != 0) {
    std::memcpy(target.chroma - chromaOffset_, source.chroma - chromaOffset_, separateChromaSize_);
  }
  return true;
}

}  // namespace orx::venc
