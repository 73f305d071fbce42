#pragma once
// CMultiVideoEncoder: one stream coded by up to 16 CVideoEncoder sub-encoders, each meant to own
// a horizontal band of macroblock rows. The banded form needs the H.264 macroblock encoder's band
// mode, which the library does not have yet: a configuration of two or more bands fails to
// open. With one band (every codec but H.264, and H.264 with a sub-encoder count of 1) the
// object forwards to sub-encoder 0, and its stream is the plain encoder's byte for byte.
#include <cstdint>

#include "venc/core/mpeg_video_encoder.h"
#include "venc/core/video_encoder.h"

namespace orx::venc {

// The flags a configuration of two or more bands gives every sub-encoder (0 for one band).
inline constexpr uint32_t MULTI_BAND_FLAGS = 0xFFD000;
// Taken out of MULTI_BAND_FLAGS when a sub-encoder's loop filter is off: the second pass.
inline constexpr uint32_t MULTI_SECOND_PASS = 0x800000;

class CMultiVideoEncoder final : public IMPEGVideoEncoder {
 public:
  static constexpr int kMaxSubEncoders = 16;

  // Builds the object with its 16 sub-encoders (each takes an instance number); null when an
  // allocation fails.
  static CMultiVideoEncoder* Create();

  CMultiVideoEncoder(const CMultiVideoEncoder&) = delete;
  CMultiVideoEncoder& operator=(const CMultiVideoEncoder&) = delete;

  // Closes the sub-encoders when open, releases all 16 (their instance numbers come back) and
  // frees the object.
  void Release() override;
  // H.264 takes its band count from `subEncoderCount` (1..16); other codecs keep one band.
  bool Configure(const EncoderSettings* settings) override;
  bool Open() override;
  int EncodeFrame(const EncodeFrameRequest* request) override;
  bool Finish() override;
  bool Close() override;
  PictureLayout ComputePictureLayout(const PictureLayoutRequest& request, int* frameRateIndex) override;
  void GetCodedSize(int* width, int* height) override;
  void GetStatistics(int32_t out[5]) override;
  int SetAuxParams(const int32_t params[3]) override;
  void SetAspectRatio(int x, int y) override;
  void SetBitRate(int bitRate) override;
  int GetSequenceHeader(const EncoderSettings* settings, uint8_t* out) override;
  int SetGopLength(int gopLength) override;
  bool ForceKeyFrame() override;
  bool EnableGpu(int mode) override;
  int QueryGpu(int* deviceCount, int mode) override;
  int Drain() override;

  int SubEncoderCount() const { return count_; }
  uint32_t Flags() const { return flags_; }
  CVideoEncoder* SubEncoder(int index) const { return sub_[index]; }

 private:
  CMultiVideoEncoder() = default;
  ~CMultiVideoEncoder() = default;

  int count_ = 1;
  uint32_t flags_ = 0;
  bool open_ = false;
  CVideoEncoder* sub_[kMaxSubEncoders] = {};  // owned; released through their Release slot
};

}  // namespace orx::venc
