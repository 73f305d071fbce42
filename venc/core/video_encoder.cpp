// CVideoEncoder: construction and release, configuration, opening (CreateME) and closing, and the
// small operations of the interface. EncodeFrame and the drain are in video_encoder_encode.cpp.
#include "venc/core/video_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/thread.h"
#include "venc/core/acc_thread_plan.h"
#include "venc/core/aspect_ratio.h"
#include "venc/core/encode_accelerator_pool.h"
#include "venc/common/debug_printf.h"
#include "venc/core/encoder_lock.h"
#include "venc/core/gpu_setup.h"
#include "venc/core/gpu_mpeg2_me.h"
#include "venc/core/gpu_mpeg4_me.h"
#include "venc/gpu/dataflow/dataflow_log.h"
#include "venc/core/multi_video_encoder.h"
#include "venc/common/profiling.h"
#include "venc/core/sequence_checks.h"
#include "venc/core/sequence_header.h"
#include "venc/core/sequence_setup.h"
#include "venc/dsp/cpu_features.h"
#include "venc/mbenc/mb_encoder_mpeg12.h"
#include "venc/mbenc/h264_encoder.h"
#include "venc/mbenc/mb_encoder_mpeg4.h"
#include "venc/mbenc/mb_encoder_vc1.h"
#include "venc/mbenc/mb_encoder_vc1_interlaced.h"
#include "venc/me/acc_mpeg2_motion_estimator.h"
#include "venc/me/acc_mpeg4_motion_estimator.h"
#include "venc/me/mpeg2_motion_estimator.h"
#include "venc/me/mpeg4_motion_estimator.h"

namespace orx::venc {
namespace {

// The fields Configure copies: the 67 derived from the parameter block and those after the
// derived sequence block; the encoder's own derived fields stay.
void CopySequenceFields(EncoderSettings& to, const EncoderSettings& from) {
  constexpr size_t kDerivedStart = offsetof(EncoderSettings, codedWidth);
  constexpr size_t kDerivedEnd = offsetof(EncoderSettings, loadIntraMatrix);
  std::memcpy(static_cast<void*>(&to), &from, kDerivedStart);
  std::memcpy(reinterpret_cast<uint8_t*>(&to) + kDerivedEnd, reinterpret_cast<const uint8_t*>(&from) + kDerivedEnd,
              sizeof(EncoderSettings) - kDerivedEnd);
}

}  // namespace

bool NewMPEGVideoEncoder(IMPEGVideoEncoder** out, int multi) {
  if (out == nullptr) return false;
  *out = nullptr;
  if (multi != 0) {
    *out = CMultiVideoEncoder::Create();
    return *out != nullptr;
  }
  *out = new (std::nothrow) CVideoEncoder();
  return *out != nullptr;
}

CVideoEncoder::CVideoEncoder() : instance_(TakeInstanceNumber()) {}

CVideoEncoder::~CVideoEncoder() = default;

void CVideoEncoder::Release() {
  PrintInstanceTimings(instance_);
  DestroyComponents();
  // What a GPU mode kept past the components goes now, the frame buffers after the estimator
  // and the store that use them, while the GPU layer is still set up.
  ReleaseGpuComponents();
  {
    EncoderSetupLock hold;
    if (ReturnInstanceNumber(instance_)) ShutdownGpuAcceleration();
  }
  delete this;
}

bool CVideoEncoder::Configure(const EncoderSettings* settings) {
  CopySequenceFields(settings_, *settings);
  return ConfigureSequence(settings_, dsp::GetCpuFeatures());
}

bool CVideoEncoder::Open() {
  // Opened again without a close: the open sequence is closed first, as the banded encoder does,
  // so that the next one is built as after a close. Building it over the open one freed the
  // picture store under the estimator and the accelerator's pool it kept.
  if ((flags_ & ENCODER_SKIP_CREATE) == 0 && mbEncoder_ != nullptr) Close();
  if ((flags_ & ENCODER_SKIP_CREATE) == 0 && !CreateME()) {
    DestroyComponents();
    return false;
  }
  bool ok = rateControl_ != nullptr && mbEncoder_ != nullptr && estimator_ != nullptr && preprocessor_ != nullptr;
  if (ok) {
    rateOutput_ = std::make_unique<MBEncoderRateOutput>(mbEncoder_.get());
    ok = rateControl_->Init(&settings_, rateOutput_.get(), &statistics_) &&
         mbEncoder_->Init(&settings_, rateControl_.get()) && estimator_->Init(&settings_, mbEncoder_.get());
    if (ok) {
      preprocessor_->SetPaddingCore(mbEncoder_->GetCore());
      ok = preprocessor_->Init(&settings_, estimator_);
    }
  }
  // The components of a failed open are not left for the next EncodeFrame to use.
  if (!ok) DestroyComponents();
  return ok;
}

bool CVideoEncoder::CreateME() {
  EncoderSettings& s = settings_;
  // CVideoEncoder::CreateME, the sequence set-up that builds the encoder's parts:
  // 1. Geometry.
  SetCodedGeometry(s);

  // 2. Noise-filter region and the aspect code.
  s.noiseFilterRegion = 0;
  SetAspectRatio(s.aspectX, s.aspectY);

  // 3. Frame buffers.
  frameBufferCount_ = std::max(s.anchorDistance + 3, 4);
  if (s.pictureCallback != nullptr || (s.codec == CODEC_H264 && s.anchorDistance >= 2)) frameBufferCount_ += 1;

  // 4. GPU state: the process's, as the GPU set-up left it. With no GPU devices the encoder
  // stays on the CPU and the process GPU mode drops to 0.
  estimatorOption_ = (s.gpuDeviceWord >> 3) & 1;
  displayCounter_ = repeatCounter_ = 0;
  queuedCount_ = 0;
  gpuModeMinusOne_ = 0;
  int processMode = 0;
  int deviceCount = 0;
  {
    EncoderSetupLock hold;
    processMode = GpuProcessMode();
    deviceCount = GpuProcessDeviceCount();
    if (deviceCount > 0 && processMode > 1) gpuModeMinusOne_ = processMode - 1;
    if (deviceCount < 1) {
      s.workerFlags &= ~WORKER_GPU;
      ClearGpuProcessMode();
      processMode = 0;
    }
  }

  // 5. Dataflow frame buffers for the GPU estimators.
  const bool gpuBuffers = (s.workerFlags & WORKER_GPU) != 0 && processMode == 1;
  // An earlier sequence's GPU frame buffers, with the store and estimator built on them, are
  // kept only for a sequence that searches on the GPU again (which checks their geometry): any
  // other sequence would code on that store and search with that estimator.
  const bool kernelLibrary = (s.workerFlags & WORKER_GPU) != 0 && processMode >= 2 && processMode <= 6;
  if ((gpuFrameBufferMode_ == 1 && !gpuBuffers) || (gpuFrameBufferMode_ == 2 && !kernelLibrary)) {
    ReleaseGpuComponents();
  }
  if (gpuBuffers) {
    const bool keep = gpuFrameBufferMode_ == 1 && gpuFrames_.count == frameBufferCount_ &&
                      gpuFrames_.width == s.codedWidth && gpuFrames_.height == s.codedHeight &&
                      gpuFrames_.padX == s.padX && gpuFrames_.padY == s.padY;
    if (!keep) {
      ReleaseGpuComponents();
      const int d = (s.gpuDeviceWord >> 8) & 0xFF;
      const int device = d == 0 ? instance_ % std::max(deviceCount, 1) : (d == 15 ? 0 : d - 1);
      gpuFrames_ = {};
      gpuFrames_.deviceIndex = device;
      gpuFrames_.count = frameBufferCount_;
      gpuFrames_.width = s.codedWidth;
      gpuFrames_.height = s.codedHeight;
      gpuFrames_.padX = s.padX;
      gpuFrames_.padY = s.padY;
      if (dataflow::FBAPI_Alloc(&gpuFrames_) >= 0) {
        gpuFrameBufferMode_ = 1;
        dataflow::DataflowLogf(
            "VIDEOENC#%d: Using GPU#%d accessible frame buffers ************* size(%dx%d) stride(%d) pad(%dx%d)",
            instance_, device, s.codedWidth, s.codedHeight, gpuFrames_.pitch, gpuFrames_.padX, gpuFrames_.padY);
      } else {
        dataflow::DataflowLogf(
            "VIDEOENC#%d: FBAPI_Alloc(dev#%d) failed (falling back on CPU) size(%dx%d) stride(%d) pad(%dx%d)",
            instance_, device, s.codedWidth, s.codedHeight, s.stride, s.padX, s.padY);
        s.workerFlags &= ~WORKER_GPU;
      }
    }
    if (gpuFrameBufferMode_ == 1) {
      s.stride = gpuFrames_.pitch;
      s.padX = gpuFrames_.padX;
      s.padY = gpuFrames_.padY;
    }
  }

  // 6. The kernel library's frame buffers and search (modes 2-6).
  if ((s.workerFlags & WORKER_GPU) != 0 && processMode >= 2 && processMode <= 6 &&
      !CreateKernelLibrarySearch(s, processMode))
    return false;

  // An estimator kept with the frame buffers serves only a sequence of its own kind: one of
  // another kind goes now, before the store whose pictures it holds is touched, and step 9 or 10
  // builds the right one on the kept buffers.
  const EstimatorKind kind{s.mpeg4StyleEstimator != 0, estimatorOption_, (s.workerFlags & WORKER_ACCELERATOR) != 0};
  if (estimator_ != nullptr && !(estimatorKind_ == kind)) {
    estimator_->Release();
    estimator_ = nullptr;
  }
  estimatorKind_ = kind;

  // 5 and 7. The picture store, on the GPU frame buffers when this encoder holds them (a store
  // kept with them is used again).
  if (gpuFrameBufferMode_ == 2) {
    if (store_ == nullptr) {
      GpuFrameBufferRecord record{};
      record.count = frameBufferCount_;
      record.lumaOnly = true;
      record.lumaOffset = static_cast<uint32_t>(s.stride * s.padY + s.padX);
      record.frameSize = static_cast<uint32_t>(s.stride * (s.codedHeight + 2 * s.padY));
      for (int i = 0; i < frameBufferCount_ && i < 8; ++i) {
        record.buffers[i] = static_cast<uint8_t*>(kernelFrames_.mode == 6 ? myfb2_.GetAddress(i) : myfb_.GetFrameAddress(i));
      }
      store_ = std::make_unique<CFrameStore>(flags_, 0);
      if (!store_->Init(&s, frameBufferCount_, &record)) return false;
    }
  } else if (gpuFrameBufferMode_ == 1) {
    if (store_ == nullptr) {
      GpuFrameBufferRecord record{};
      record.count = gpuFrames_.count;
      record.frameSize = static_cast<uint32_t>(gpuFrames_.planeSize);
      record.lumaOffset = static_cast<uint32_t>(gpuFrames_.lumaOrigin);
      record.chromaOffset = static_cast<uint32_t>(gpuFrames_.chromaOrigin);
      for (int i = 0; i < gpuFrames_.count && i < 8; ++i) record.buffers[i] = dataflow::FBAPI_GetBuffer(&gpuFrames_, i);
      store_ = std::make_unique<CFrameStore>(flags_, 0);
      if (!store_->Init(&s, frameBufferCount_, &record)) return false;
    }
  } else {
    store_ = std::make_unique<CFrameStore>(flags_, 0);
    store_->ShareFrom(storeSource_);
    if (!store_->Init(&s, frameBufferCount_, nullptr)) return false;
  }
  if ((s.workerFlags & WORKER_GPU) != 0) {
    DebugPrintf("VIDEOENC#%d: size(%dx%d) stride(%d) %c%c\n", instance_, s.codedWidth, s.codedHeight, s.stride,
                gpuFrameBufferMode_ == 1 ? 'G' : 'C', '0');
  }

  // 8. Preprocessor, rate controller and the codec's macroblock encoder.
  preprocessor_ = std::make_unique<CPreprocessor>();
  rateControl_ = std::make_unique<CRateControl>();
  switch (s.codec) {
    case CODEC_MPEG2:
      mbEncoder_ = std::make_unique<CMBEncoder_MPEG2>();
      break;
    case CODEC_KALDER:
      mbEncoder_ = std::make_unique<CMBEncoder_Kalder>();
      break;
    case CODEC_MPEG4:
      if (s.useMpegQuant) {
        mbEncoder_ = std::make_unique<CMBEncoder_MPEG4>();
      } else {
        mbEncoder_ = std::make_unique<CMBEncoder_MPEG4_H263>();
      }
      break;
    case CODEC_VC1:
      // Progressive sequences in every profile; interlaced ones (always advanced profile) as
      // frame pictures with frame and field macroblocks.
      if (s.progressiveSequence != 0) {
        mbEncoder_ = std::make_unique<CMBEncoder_WMV9>();
      } else {
        mbEncoder_ = std::make_unique<CMBEncoder_WMVAI>();
      }
      break;
    case CODEC_H264:
      // Interlaced sequences are coded as macroblock pairs, with or without the in-loop filter.
      mbEncoder_ = std::make_unique<CMBEncoder_H264>();
      break;
    default:
      mbEncoder_ = std::make_unique<CMBEncoder_MPEG1>();
      break;
  }

  // 9. The encode accelerator (workerFlags bit 0): the encoder thread on processor 0 at the
  // highest priority, the pool of the plan, and the threaded estimator when the plan has
  // estimation workers. A pool that cannot be built fails the encoder.
  int predictionWorkers = 0;
  if ((s.workerFlags & WORKER_ACCELERATOR) != 0) {
    platform::SetThreadAffinity(nullptr, 1);
    platform::SetThreadPriorityLevel(platform::CurrentThreadId(), 15);
    const AccWorkerPlan workers = MakeAccWorkerPlan(s, instance_);
    // A pool already here is kept (Open closes an open sequence first, which ends its pool).
    if (accelerator_ == nullptr && !CreateEncodeAccelerator(&workers.plan, &accelerator_, store_.get())) {
      DebugPrintf("VIDEOENC#%d: the encode accelerator could not be created\n", instance_);
      return false;
    }
    const int e = workers.estimationWorkers;
    predictionWorkers = workers.predictionWorkers;
    if (estimator_ == nullptr && s.mpeg4StyleEstimator != 0) {
      estimator_ = e > 0 ? static_cast<CMotionEstimator*>(new (std::nothrow)
                                                             CAccMPEG4MotionEstimator(accelerator_, e, workers.perRow))
                         : new (std::nothrow) CMPEG4MotionEstimator();
    } else if (estimator_ == nullptr) {
      estimator_ = e > 0 ? static_cast<CMotionEstimator*>(new (std::nothrow)
                                                             CAccMPEG2MotionEstimator(accelerator_, e, workers.perRow))
                         : new (std::nothrow) CMPEG2MotionEstimator();
    }
  } else if (estimator_ == nullptr) {
    // 10. Without the accelerator: the MPEG-4 style estimator (H.264, VC-1 advanced), its GPU
    // form on this encoder's dataflow frame buffers or with the estimator option, the MPEG-1/2
    // GPU estimator on the frame buffers, or the MPEG-2 block matcher.
    if (s.mpeg4StyleEstimator != 0) {
      if (gpuFrameBufferMode_ == 0 && estimatorOption_ == 0) {
        estimator_ = new (std::nothrow) CMPEG4MotionEstimator();
      } else {
        void* search = gpuFrameBufferMode_ != 2 ? nullptr
                       : kernelFrames_.mode == 6 ? static_cast<void*>(&myme2_) : static_cast<void*>(&myme_);
        const int mode = gpuFrameBufferMode_ == 2 ? kernelFrames_.mode : gpuFrameBufferMode_;
        estimator_ = new (std::nothrow) CGpuMpeg4ME(search, gpuFrameBufferMode_ == 1 ? &gpuFrames_ : nullptr, mode,
                                                    estimatorOption_);
      }
    } else if (gpuFrameBufferMode_ == 2) {
      void* search = kernelFrames_.mode == 6 ? static_cast<void*>(&myme2_) : static_cast<void*>(&myme_);
      estimator_ = new (std::nothrow) CGpuMpeg2ME(search, nullptr, kernelFrames_.mode);
    } else if (gpuFrameBufferMode_ == 1) {
      estimator_ = new (std::nothrow) CGpuMpeg2ME(nullptr, &gpuFrames_, kGpuModeMsapi);
    } else {
      estimator_ = new (std::nothrow) CMPEG2MotionEstimator();
    }
  }

  // 11. Every part must exist; the mode flags reach them.
  if (!mbEncoder_ || estimator_ == nullptr) return false;
  preprocessor_->SetFlags(flags_);
  rateControl_->SetFlags(flags_);
  estimator_->SetModeFlags(flags_);
  estimator_->SetProfileInstance(instance_);
  mbEncoder_->SetModeFlags(flags_);
  // The macroblock encoder posts its prediction rows to the pool's prediction workers.
  mbEncoder_->SetAccelerator(accelerator_, predictionWorkers);
  return true;
}

void CVideoEncoder::DestroyComponents() {
  for (CPicture* picture : pipelined_) picture->Release();
  pipelined_.clear();
  for (int i = 0; i < queuedCount_; ++i) {
    if (queuedB_[i] != nullptr) queuedB_[i]->Release();
    queuedB_[i] = nullptr;
  }
  queuedCount_ = 0;
  // The estimator holds pictures of the store: it goes first. While a GPU mode is active both
  // stay for the next CreateME, with the frame buffers they use; but an estimator built for the
  // accelerator posts into the pool, which goes below, so it goes too (the next CreateME builds
  // it again on the new pool).
  if ((gpuFrameBufferMode_ == 0 || estimatorKind_.accelerated) && estimator_ != nullptr) {
    estimator_->Release();
    estimator_ = nullptr;
  }
  if (gpuFrameBufferMode_ == 0) {
    if (store_ != nullptr) store_->Free();
    store_.reset();
  }
  preprocessor_.reset();
  mbEncoder_.reset();
  rateOutput_.reset();
  rateControl_.reset();
  // The estimator and the macroblock encoder post into the pool: it goes after them.
  DestroyEncodeAccelerator(accelerator_);
  accelerator_ = nullptr;
}

void CVideoEncoder::ReleaseGpuComponents() {
  if (gpuFrameBufferMode_ == 0) return;
  if (estimator_ != nullptr) {
    estimator_->Release();
    estimator_ = nullptr;
  }
  if (store_ != nullptr) store_->Free();
  store_.reset();
  if (gpuFrameBufferMode_ == 2) {
    if (kernelFrames_.mode == 6) {
      myfb2_.FreeBuffers();
      myme2_.Destroy();
    } else {
      if (myme_.m_pCtx != nullptr) hbl::MYME_DestroyMotionSearch(&myme_);
      myfb_.Destroy();
    }
    kernelFrames_ = {};
  } else if (dataflow::FBAPI_Free(&gpuFrames_) < 0) {
    DebugPrintf("VIDEOENC#%d: FBAPI_Free() failed\n", instance_);
  }
  gpuFrames_ = {};
  gpuFrameBufferMode_ = 0;
}

bool CVideoEncoder::CreateKernelLibrarySearch(EncoderSettings& s, int mode) {
  const KernelLibraryFrames wanted{mode, frameBufferCount_, s.codedWidth, s.codedHeight, s.padX, s.padY};
  const bool keep = gpuFrameBufferMode_ == 2 && std::memcmp(&kernelFrames_, &wanted, sizeof wanted) == 0;
  if (!keep) {
    ReleaseGpuComponents();
    int pitch = 0;
    bool made = false;
    if (mode == 6) {
      made = myfb2_.CreateFB(s.codedWidth, s.codedHeight, s.padX, s.padY, frameBufferCount_, 0) == 0;
      if (made) pitch = myfb2_.GetPitch();
      else myfb2_.FreeBuffers(), myme2_.Destroy();
    } else {
      myfb_ = hbl::CMYFB{};
      myfb_.m_iDevice = 0, myfb_.m_iNumFB = frameBufferCount_, myfb_.m_iWidth = s.codedWidth;
      myfb_.m_iHeight = s.codedHeight, myfb_.m_iPadX = s.padX, myfb_.m_iPadY = s.padY;
      myme_.m_pFB = &myfb_;
      made = hbl::MYFB_Create(&myfb_) == 0;
      if (made) pitch = myfb_.m_iPitch;
      else myfb_.Destroy();
    }
    if (!made) {
      dataflow::DataflowLogf(
          "VIDEOENC#%d: FBAPI_Alloc(dev#%d) failed (falling back on CPU) size(%dx%d) stride(%d) pad(%dx%d)", instance_,
          0, s.codedWidth, s.codedHeight, s.stride, s.padX, s.padY);
      s.workerFlags &= ~WORKER_GPU;
      return true;
    }
    char device[1024] = {};
    hbl::UVKGetDeviceInfo(0, device, sizeof device);
    std::printf("***UVKME initialized: device %s\n", device);
    std::printf("***UVKME MYFB: size:%dx%d pitch:%d frame buffers:%d\n", s.codedWidth, s.codedHeight, pitch,
                frameBufferCount_);
    gpuFrameBufferMode_ = 2;
    kernelFrames_ = wanted;
    s.stride = pitch;
    if (mode == 6) {
      myme2_.m_pFB = &myfb2_;
      if (myme2_.CreateMYME2(s.searchRangeX / 4, s.searchRangeY / 4, 2) != 0) {
        std::printf("VIDEOENC: CMYME2::CreateMotionSearch() failed\n");
        return false;
      }
      return true;
    }
    // The hierarchy by preset (mode - 1) & 15: which levels run and their windows.
    const int preset = (mode - 1) & 15;
    const int sx = s.searchRangeX, sy = s.searchRangeY;
    myme_ = hbl::CMYME{};
    myme_.m_pFB = &myfb_;
    auto level = [](int32_t range[2], int32_t* iter, bool on, int w, int h) {
      *iter = on ? 1 : 0;
      if (on) range[0] = w, range[1] = h;
    };
    level(myme_.m_iRangeL4x4, &myme_.m_iIterL4x4, preset >= 3, preset == 3 ? sx / 8 - 1 : 9, preset == 3 ? sy / 8 - 1 : 7);
    level(myme_.m_iRangeL2x2, &myme_.m_iIterL2x2, preset >= 2, preset == 2 ? sx / 4 - 1 : preset == 3 ? 3 : 5,
          preset == 2 ? sy / 4 - 1 : 3);
    level(myme_.m_iRangeL1x1, &myme_.m_iIterL1x1, true, preset == 1 ? sx / 2 - 1 : preset <= 3 ? 3 : 5,
          preset == 1 ? sy / 2 - 1 : 3);
    myme_.m_iIterLSUB = 1;
    myme_.m_iSubMode = s.searchParams[0].subPel;
    myme_.m_iIterBidi[0] = myme_.m_iIterBidi[1] = myme_.m_iIterBidi[2] = 1;
    myme_.m_iDmvSize[0] = myme_.m_iDmvSize[1] = 16;
    myme_.m_iNumMVBuf = 4;
    if (myme_.CreateMotionSearch() != 0) {
      std::printf("VIDEOENC: m_MYME.CreateMotionSearch() failed\n");
      return false;
    }
    std::printf("***UVKME CreateME:: using MYME: H4V4:%d:%dx%d H2V2:%d:%dx%d H1V1:%d:%dx%d SUB:%d:%d DMV:%dx%d MVBuf:%d\n",
                myme_.m_iIterL4x4, myme_.m_iRangeL4x4[0], myme_.m_iRangeL4x4[1], myme_.m_iIterL2x2,
                myme_.m_iRangeL2x2[0], myme_.m_iRangeL2x2[1], myme_.m_iIterL1x1, myme_.m_iRangeL1x1[0],
                myme_.m_iRangeL1x1[1], myme_.m_iIterLSUB, myme_.m_iSubMode, myme_.m_iDmvSize[0], myme_.m_iDmvSize[1],
                myme_.m_iNumMVBuf);
    return true;
  }
  s.stride = kernelFrames_.mode == 6 ? myfb2_.GetPitch() : myfb_.m_iPitch;
  return true;
}

bool CVideoEncoder::Finish() {
  // The B pictures still waiting for an anchor are coded before the sequence ends.
  Drain();
  return mbEncoder_ != nullptr && mbEncoder_->Finish();
}

bool CVideoEncoder::Close() {
  if (preprocessor_ != nullptr) preprocessor_->Finish();
  if (estimator_ != nullptr) estimator_->Close();
  if (mbEncoder_ != nullptr) mbEncoder_->Close();
  DestroyComponents();
  return true;
}

void CVideoEncoder::GetCodedSize(int* width, int* height) {
  if (width != nullptr) *width = settings_.codedWidth;
  if (height != nullptr) *height = settings_.codedHeight;
}

void CVideoEncoder::GetStatistics(int32_t out[5]) {
  out[0] = static_cast<int32_t>(statistics_.vbvUnderflows);
  out[1] = static_cast<int32_t>(statistics_.stuffingBytes);
  out[2] = displayCounter_;
  out[3] = repeatCounter_;
  const auto* gpuMpeg2 = dynamic_cast<const CGpuMpeg2ME*>(estimator_);
  const auto* gpuMpeg4 = dynamic_cast<const CGpuMpeg4ME*>(estimator_);
  const bool gpuSearch = gpuModeMinusOne_ != 0 || (gpuMpeg2 != nullptr && gpuMpeg2->GpuMode() != 0) ||
                         (gpuMpeg4 != nullptr && gpuMpeg4->GpuMode() != 0);
  out[4] = estimator_ == nullptr ? -1 : (gpuSearch ? 1 : 0);
}

int CVideoEncoder::SetAuxParams(const int32_t params[3]) {
  settings_.noiseFilterMode = params[0];
  settings_.noiseFilterLevel = params[1];
  if (params[2] >= 0) settings_.noiseFilterRegion = params[2];
  return params[1];
}

void CVideoEncoder::SetAspectRatio(int x, int y) { venc::SetAspectRatio(settings_, x, y); }

void CVideoEncoder::SetBitRate(int bitRate) {
  if (bitRate == settings_.bitRate) return;
  if (rateControl_ == nullptr) {
    settings_.bitRate = bitRate;
    return;
  }
  rateControl_->SetBitRate(&settings_, bitRate);
  rateControl_->TuneWeights(&settings_);
}

int CVideoEncoder::GetSequenceHeader(const EncoderSettings* settings, uint8_t* out) {
  return venc::GetSequenceHeader(*settings, out, dsp::GetCpuFeatures());
}

int CVideoEncoder::SetGopLength(int gopLength) {
  if (gopLength != 0) settings_.gopLength = gopLength;
  return gopLength;
}

bool CVideoEncoder::ForceKeyFrame() {
  if (estimator_ == nullptr) return false;
  estimator_->ForceKeyFrame();
  return true;
}

bool CVideoEncoder::EnableGpu(int mode) {
  if (mode == GPU_MODE_NONE) return true;
  EncoderSetupLock hold;
  gpuDeviceCount_ = InitGpuAcceleration(mode);
  return gpuDeviceCount_ != 0;
}

int CVideoEncoder::QueryGpu(int* deviceCount, int mode) {
  EncoderSetupLock hold;
  const int count = InitGpuAcceleration(mode);
  if (deviceCount != nullptr) *deviceCount = count;
  return 0;
}

PictureLayout CVideoEncoder::ComputePictureLayout(const PictureLayoutRequest& r, int* frameRateIndex) {
  PictureLayout layout{};
  const int h = r.interleave ? 2 * r.height : r.height;
  const bool tall = r.interleave ? !r.interlaced : (r.height >= 480 && !r.interlaced);
  int align = r.interlaced ? 32 : 16;
  const int tallAlign = r.interlaced ? 64 : 32;
  if (tall && h % tallAlign == 0) {
    align = tallAlign;
  } else if ((!r.interlaced && r.mode == 0) || h == 218 || r.mode >= 4) {
    align = 2;
  }
  const int xAlign = r.alignMode == 1 ? 32 : 16;
  layout.xCount = r.width / xAlign * xAlign;
  layout.yCount = h / align * align;
  layout.xOffset = (r.width - layout.xCount) / 2;
  layout.yOffset = (h - layout.yCount) / 2;
  layout.xEnd = layout.xCount + layout.xOffset;
  layout.yEnd = layout.yCount + layout.yOffset;
  auto margin = [](int size, int overscan, int offset) {
    const int cut = static_cast<int>(std::trunc(static_cast<double>(size) * overscan / 200.0 + 0.5));
    return std::max(((cut * 2 + 4) & ~7) - offset, 0);
  };
  layout.xMargin = margin(r.width, r.overscanX, layout.xOffset);
  layout.yMargin = margin(h, r.overscanY, layout.yOffset);
  if (r.alignMode == 1) {
    layout.xCount /= 2;
    layout.xMargin /= 2;
  }
  if (r.interlaced) {
    layout.yCount /= 2;
    layout.yMargin /= 2;
  }
  layout.xMargin &= ~7;
  layout.yMargin &= ~1;
  if (r.interleave && frameRateIndex != nullptr && *frameRateIndex >= 0 && *frameRateIndex < 12) {
    const double rate = kFrameRateTable[*frameRateIndex].rate;
    if (rate > 30.1) {
      for (int i = 0; i < 12; ++i) {
        if (std::fabs(kFrameRateTable[i].rate - rate / 2) < 0.0001) {
          *frameRateIndex = i;
          break;
        }
      }
    } else if (settings_.quietChecks == 0) {
      DebugPrintf("WARNING: Can't interleave if frame rate <= 30Hz!\n");
    }
  }
  return layout;
}

}  // namespace orx::venc
