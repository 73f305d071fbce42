// CMultiVideoEncoder's slots: with one band every call goes to sub-encoder 0, setters reach
// every active sub-encoder so the bands would stay alike.
#include "venc/core/multi_video_encoder.h"

#include <algorithm>
#include <new>

#include "venc/common/debug_printf.h"

namespace orx::venc {

CMultiVideoEncoder* CMultiVideoEncoder::Create() {
  CMultiVideoEncoder* multi = new (std::nothrow) CMultiVideoEncoder();
  if (multi == nullptr) return nullptr;
  for (CVideoEncoder*& sub : multi->sub_) {
    IMPEGVideoEncoder* made = nullptr;
    if (!NewMPEGVideoEncoder(&made, 0)) {
      multi->Release();
      return nullptr;
    }
    sub = static_cast<CVideoEncoder*>(made);
  }
  return multi;
}

void CMultiVideoEncoder::Release() {
  // Every sub-encoder is released, so its components and buffers go, its instance number comes
  // back and the last encoder of the process still shuts the GPU layer down.
  if (open_) Close();
  for (CVideoEncoder*& sub : sub_) {
    if (sub != nullptr) sub->Release();
    sub = nullptr;
  }
  delete this;
}

bool CMultiVideoEncoder::Configure(const EncoderSettings* settings) {
  if (settings->codec == CODEC_H264) count_ = std::clamp(settings->subEncoderCount, 1, kMaxSubEncoders);
  flags_ = count_ >= 2 ? MULTI_BAND_FLAGS : 0;
  EncoderSettings band = *settings;
  // One slice per band.
  if (count_ >= 2) band.sliceLayout = count_;
  bool result = false;
  for (int i = 0; i < count_; ++i) {
    const bool ok = sub_[i]->Configure(&band);
    if (i == 0) result = ok;
  }
  if (count_ >= 2 && sub_[0]->Settings().loopFilter == 0) flags_ &= ~MULTI_SECOND_PASS;
  return result;
}

bool CMultiVideoEncoder::Open() {
  if (count_ >= 2) {
    // The H.264 macroblock encoder has no band mode yet: a banded stream would be wrong.
    DebugPrintf("VIDEOENC: encoding in %d bands is not available\n", count_);
    return false;
  }
  sub_[0]->SetFlags(flags_);
  open_ = sub_[0]->Open();
  return open_;
}

int CMultiVideoEncoder::EncodeFrame(const EncodeFrameRequest* request) {
  return sub_[0]->EncodeFrame(request);
}

bool CMultiVideoEncoder::Finish() { return sub_[0]->Finish(); }

bool CMultiVideoEncoder::Close() {
  bool result = true;
  for (int i = 0; i < count_; ++i) {
    const bool ok = sub_[i]->Close();
    if (i == 0) result = ok;
  }
  open_ = false;
  return result;
}

PictureLayout CMultiVideoEncoder::ComputePictureLayout(const PictureLayoutRequest& request,
                                                       int* frameRateIndex) {
  PictureLayout layout = sub_[0]->ComputePictureLayout(request, frameRateIndex);
  for (int i = 1; i < kMaxSubEncoders; ++i) sub_[i]->ComputePictureLayout(request, nullptr);
  return layout;
}

// The queries read sub-encoder 0, whose answers the bands share.
void CMultiVideoEncoder::GetCodedSize(int* width, int* height) { sub_[0]->GetCodedSize(width, height); }

void CMultiVideoEncoder::GetStatistics(int32_t out[5]) { sub_[0]->GetStatistics(out); }

int CMultiVideoEncoder::GetSequenceHeader(const EncoderSettings* settings, uint8_t* out) {
  return sub_[0]->GetSequenceHeader(settings, out);
}

int CMultiVideoEncoder::SetAuxParams(const int32_t params[3]) {
  const int result = sub_[0]->SetAuxParams(params);
  for (int i = 1; i < count_; ++i) sub_[i]->SetAuxParams(params);
  return result;
}

void CMultiVideoEncoder::SetAspectRatio(int x, int y) {
  for (int i = 0; i < count_; ++i) sub_[i]->SetAspectRatio(x, y);
}

void CMultiVideoEncoder::SetBitRate(int bitRate) {
  for (int i = 0; i < count_; ++i) sub_[i]->SetBitRate(bitRate);
}

int CMultiVideoEncoder::SetGopLength(int gopLength) {
  const int result = sub_[0]->SetGopLength(gopLength);
  for (int i = 1; i < count_; ++i) sub_[i]->SetGopLength(gopLength);
  return result;
}

bool CMultiVideoEncoder::ForceKeyFrame() {
  const bool result = sub_[0]->ForceKeyFrame();
  for (int i = 1; i < count_; ++i) sub_[i]->ForceKeyFrame();
  return result;
}

bool CMultiVideoEncoder::EnableGpu(int mode) { return sub_[0]->EnableGpu(mode); }

int CMultiVideoEncoder::QueryGpu(int* deviceCount, int mode) { return sub_[0]->QueryGpu(deviceCount, mode); }

int CMultiVideoEncoder::Drain() { return sub_[0]->Drain(); }

}  // namespace orx::venc
