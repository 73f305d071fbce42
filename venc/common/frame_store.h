#pragma once
// The picture store of one video encoder: a fixed pool of reference-counted pictures and the
// frame buffers their pixels live in, all allocated once at Open.
#include <cstdint>
#include <vector>

#include "venc/common/encoder_settings.h"
#include "venc/common/picture.h"

namespace orx::venc {

// Frame buffers that a GPU layer allocated (the dataflow path's FBAPI set), as the store needs
// them: each buffer's base address and the layout the layer chose. Their owner frees them.
struct GpuFrameBufferRecord {
  int32_t count;
  uint32_t frameSize;     // bytes of one buffer
  uint32_t lumaOffset;    // of the top-left luma sample
  uint32_t chromaOffset;  // of the chroma area
  uint8_t* buffers[8];
  // The kernel library's buffers hold luma only: the store keeps every buffer's chroma plane
  // in memory of its own, with its origin padY / 2 rows and padX into the plane as in the
  // other layouts.
  bool lumaOnly = false;
};

struct FrameBufferPair {
  uint8_t* luma;
  uint8_t* chroma;
};

// Store flag: arrays and frame memory shared between the sub-encoders of CMultiVideoEncoder.
inline constexpr uint32_t FRAME_STORE_SHARED = 0x8000;

class CFrameStore {
 public:
  static constexpr int kMaxPictures = 30;
  static constexpr int kMaxFrameBuffers = 8;

  CFrameStore(uint32_t flags, int gpuIndex) : flags_(flags), gpuIndex_(gpuIndex) {}
  ~CFrameStore() { Free(); }
  CFrameStore(const CFrameStore&) = delete;
  CFrameStore& operator=(const CFrameStore&) = delete;

  // With FRAME_STORE_SHARED and a sub-encoder index (flag bits 8-11) above 0, the store takes
  // the MBInfo arrays and the frame memory of `first` (sub-encoder 0's store, initialised first
  // with the same sizes, kept alive until this store is freed). The owner of both stores hands
  // it over; nothing is recorded process-wide.
  void ShareFrom(const CFrameStore* first) { shareFrom_ = first; }

  // 2M + 4 pictures and frameBufferCount frame buffers: ordinary memory, or the GPU layer's
  // buffers of gpuRecord (GPU index 0; the record must hold frameBufferCount buffers). A shared
  // store of index 0 allocates the arrays the others take; a shared store of another index
  // without a matching first store, a shared store on GPU buffers and the kernel-library indices
  // answer false.
  bool Init(const EncoderSettings* settings, int frameBufferCount,
            const GpuFrameBufferRecord* gpuRecord);
  void Free();
  bool GetPicture(CPicture** picture);
  bool PutPicture(CPicture* picture);
  // (luma, chroma) origins of a frame buffer, (null, null) outside the table.
  FrameBufferPair GetFrameBuffer(int index) const;
  // Copies every byte of frame buffer `from` (borders included) into frame buffer `to`, luma and
  // chroma wherever the layout keeps them; false (nothing copied) for an index outside the table.
  bool CopyFrameBuffer(int from, int to) const;

  uint32_t Flags() const { return flags_; }
  int PictureCount() const { return pictureCount_; }
  int FrameBufferCount() const { return frameBufferCount_; }
  uint32_t FrameSize() const { return frameSize_; }
  uint32_t LumaOffset() const { return lumaOffset_; }
  uint32_t ChromaOffset() const { return chromaOffset_; }
  // Centre of the H.264 vector code-length table (null for other codecs): entry d is the
  // length of the signed Exp-Golomb code of a vector difference d.
  const int16_t* MvCodeLength() const { return mvCodeLengthCentre_; }
  int MvCodeLengthRange() const { return mvCodeLengthRange_; }

  // Frame size of a frame buffer: padded luma and chroma rows x stride, rounded up to 128, and
  // moved off multiples of 32 KB (to the next value whose low 15 bits are 2048).
  static uint32_t ComputeFrameSize(const EncoderSettings& settings);

 private:
  void BuildMvCodeLengthTable(int searchRangeX);
  bool Shared() const { return (flags_ & FRAME_STORE_SHARED) != 0; }
  bool TakesShared() const { return Shared() && (flags_ & 0xF00) != 0; }

  uint32_t flags_;
  int gpuIndex_;
  CPicture* pictures_[kMaxPictures] = {};  // every picture of the pool, owned
  int pictureCount_ = 0;
  int frameBufferCount_ = 0;
  const EncoderSettings* settings_ = nullptr;
  uint8_t* frameMemory_ = nullptr;  // owned unless taken from the first shared store
  size_t frameMemorySize_ = 0;
  const CFrameStore* shareFrom_ = nullptr;
  // The MBInfo arrays of every picture in one zeroed block on huge pages, owned (null for a
  // store that takes the arrays of a first shared store).
  MBInfo* mbInfoBlock_ = nullptr;
  size_t mbInfoBytes_ = 0;
  CPicture* freeSlots_[kMaxPictures] = {};
  FrameBufferPair frameBuffers_[kMaxFrameBuffers] = {};
  uint32_t frameSize_ = 0;
  uint32_t lumaOffset_ = 0;
  uint32_t chromaOffset_ = 0;
  // Bytes of a chroma plane that lives apart from its luma (the kernel library's buffers), else 0:
  // the frame size then covers both.
  size_t separateChromaSize_ = 0;
  std::vector<int16_t> mvCodeLength_;
  const int16_t* mvCodeLengthCentre_ = nullptr;
  int mvCodeLengthRange_ = 0;
};

}  // namespace orx::venc
