#pragma once
// CMultiVideoEncoder: one stream coded by up to 16 CVideoEncoder sub-encoders, each owning a
// horizontal band of macroblock rows of every picture (H.264 only: one slice per band). The
// sub-encoders share the picture store's frame memory and MBInfo arrays; each plans every
// picture alike, and the bands' analysis, motion search and coding run between merges that give
// every band the whole picture's measures. Threading mode 1 runs band i > 0 on worker thread i
// (start and done semaphores around each step), mode 0 runs the bands one after the other on
// the caller's thread; both do the same work, so their streams are equal. The deblocking pass
// and the ends of the pictures run band after band on the caller's thread.
// With one band (every codec but H.264, and H.264 with a sub-encoder count of 1) the object
// forwards to sub-encoder 0, and its stream is the plain encoder's byte for byte.
#include <atomic>
#include <cstdint>

#include "platform/semaphore.h"
#include "platform/thread.h"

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
  // Threading mode (1: worker threads, 0: all bands on the caller's thread) and hand-off mode
  // (0: the bands of a step start together, else one after the other); set before Open.
  void SetThreadingMode(int mode) { threadingMode_ = mode; }
  void SetHandOffMode(int mode) { handOffMode_ = mode; }
  // The first row and row count of band i after Open.
  int BandFirstRow(int i) const { return bandFirst_[i]; }
  int BandRows(int i) const { return bandRows_[i]; }
  // Worker threads running (for tests).
  int RunningWorkers() const { return workerCount_; }

 private:
  // The steps the bands run between merges.
  enum class Step { kAnalyse, kMotion, kEstimateB, kCode };
  struct Worker {
    int index = 0;
    CMultiVideoEncoder* owner = nullptr;
  };

  CMultiVideoEncoder() = default;
  ~CMultiVideoEncoder() = default;

  bool OpenBands();
  bool StartWorkers();
  // Stops the workers (stop flag, one start each), joins every one, frees the semaphores.
  void StopWorkers();
  static void WorkerProcedure(void* argument);
  // Runs the current step on every band: on the workers and the caller's thread, or band after
  // band on the caller's thread.
  void RunStep(Step step);
  void RunBand(int band);
  // Codes the pictures the sub-encoders planned (their pipelined pictures, alike in every band).
  void EncodeSubPictures();
  // One picture through every band: analysis (unless already analysed), motion, coding, and an
  // anchor's queued B pictures after it.
  void EncodeSubPicture(CPicture* const* pictures, bool analyse);
  // Coding of one picture in every band: begins, the coding step, the second pass, the merge of
  // the statistics and the ends, band after band where the bands share the output.
  void CodeBands(CPicture* const* pictures, bool listen);
  void MergeAnalysis(CPicture* const* pictures) const;
  void MergeMotion(CPicture* const* pictures, bool allFCodes) const;
  void MergeReconStatistics(CPicture* const* pictures) const;
  // The rate controllers plan the whole picture alike; each band's part of the picture's bits
  // (for its row plan and panic levels) follows what the bands spent on the last picture of the
  // same type.
  void WeighBands(int pictureType);
  // Gives every band's controller the whole picture's spending before the picture ends, and
  // keeps each band's part of it for the next picture of the type.
  void TallyBands(int pictureType);
  // The end of the input: the bands' last queued B pictures become anchors and are coded.
  void FlushBands();

  int count_ = 1;
  int threadingMode_ = 1;
  int handOffMode_ = 0;
  uint32_t flags_ = 0;
  bool open_ = false;
  std::atomic<bool> stop_{false};
  Worker workers_[kMaxSubEncoders - 1];
  platform::Semaphore* start_[kMaxSubEncoders - 1] = {};
  platform::Semaphore* done_[kMaxSubEncoders - 1] = {};
  platform::NativeThread* threads_[kMaxSubEncoders - 1] = {};
  int workerCount_ = 0;
  int bandFirst_[kMaxSubEncoders] = {};
  int bandRows_[kMaxSubEncoders] = {};
  // Bits x quantiser each band spent on the last picture of each type (0: none coded yet).
  double bandComplexity_[4][kMaxSubEncoders] = {};
  int64_t streamBits_ = 0;  // all the bits the bands delivered so far
  // The current step's pictures, one per band (set before the step starts).
  Step step_ = Step::kAnalyse;
  CPicture* stepPictures_[kMaxSubEncoders] = {};
  CPicture* stepAnchors_[kMaxSubEncoders] = {};
  int stepQueueIndex_ = 0;
  bool stepListen_ = false;
  CVideoEncoder* sub_[kMaxSubEncoders] = {};  // owned; released through their Release slot
};

}  // namespace orx::venc
