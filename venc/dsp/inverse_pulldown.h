#pragma once
// An inverse-pulldown detector: watches interlaced frames for the one-small-difference-in-five
// pattern that 3:2 pulldown leaves, switches between video mode and film mode, and answers a
// code per call: 0 video, 1 and 2 film frames, 3 and 4 film frames in safe mode or at a
// transition. Nothing in the encoder calls it; the classes are DSP cores of their own.
#include <cstddef>
#include <cstdint>

namespace orx::dsp {

// The frames of one call. The detector is called once per field, and each frame is a weave of
// two consecutive fields: frame 3 the newest field with the one before it, frame 1 the weave
// one field earlier, frame 2 two fields earlier, frame 0 three fields earlier. Frames 1 and 3
// then differ only where the newest field differs from the field two before it, which a 3:2
// telecined clip repeats once every five fields; in this order such a clip reaches film mode
// (the test InversePulldownClips.TelecinedClipsReachFilmModeInTheirPattern).
struct PulldownFrameSet {
  const uint8_t* frame[4] = {};
  uint32_t fourcc = 0;   // "YUY2", "UYVY" or a planar format
  int32_t pitch = 0;     // luma samples per row
  uint32_t unread = 0;   // carried for the caller; the detector does not read it
  uint32_t endFlag = 0;  // set on the clip's last calls: leaving film mode then answers 3
};

class IInversePulldown {
 public:
  virtual void Release() = 0;
  // False (and every call answering 0) for frames under 104 lines or 48 pixels wide, which
  // leave the sparse measures without a row or a column.
  virtual bool Init(int width, int height, bool disabled, int logLevel) = 0;
  virtual int ProcessFrame(const PulldownFrameSet& frames) = 0;

 protected:
  virtual ~IInversePulldown() = default;
};

class CInversePulldown : public IInversePulldown {
 public:
  void Release() override;
  bool Init(int width, int height, bool disabled, int logLevel) override;
  int ProcessFrame(const PulldownFrameSet& frames) override;

  // Sum over `rows` rows (`pitchBytes` apart) of 16 luma samples of max(|a - b| - 2, 0).
  virtual uint32_t BlockDifference(const uint8_t* a, const uint8_t* b, uint32_t fourcc, int rows,
                                   int pitchBytes);
  // BlockDifference over 16-pixel columns every 16 pixels inside a 16-pixel margin, every
  // 10th row, start rows staggered over 10 rows.
  uint32_t SparseDifference(const uint8_t* a, const uint8_t* b, uint32_t fourcc, int width,
                            int rowsParameter, int pitchBytes);

  virtual ~CInversePulldown() = default;

 private:
  // The film decision for match flags (previous, current); c1..c10 are the history flags.
  void ApplyOutputRules(bool previousMatch, const bool* c);
  int FinalStep(const PulldownFrameSet& frames);

  int32_t width_ = 0;
  int32_t halfHeight_ = 0;
  double history_[12] = {};
  int32_t historyCount_ = 0;
  int32_t historyIndex_ = 0;
  double frameActivity_ = 0;
  double fieldActivity_ = 0;
  double averageFrameActivity_ = 0;
  double averageFieldActivity_ = 0;
  double averageMatch_ = 0;
  double averageMismatch_ = 0;
  bool match_ = false;
  bool parity_ = false;
  int32_t output_ = 0;
  int32_t state_ = 0;
  int32_t badFrames_ = 0;
  bool sceneChange_ = false;
  bool lastRepeat_ = false;
  int32_t hold_ = 0;
  int32_t filmFrames_ = 0;
  int32_t frameType_ = 0;
  int32_t previousFrameType_ = 0;
  int32_t safeCount_ = 0;
  int32_t normalCount_ = 0;
  bool matchRegister_[12] = {};
  bool disabled_ = true;
  int32_t logLevel_ = 0;

  friend struct InversePulldownProbe;  // tests read and set the state
};

// Four 16-bit partial sums per row set, widened before they can wrap.
class CInversePulldown_MMX : public CInversePulldown {
 public:
  uint32_t BlockDifference(const uint8_t* a, const uint8_t* b, uint32_t fourcc, int rows,
                           int pitchBytes) override;
};

class CInversePulldown_MMXEX : public CInversePulldown {
 public:
  uint32_t BlockDifference(const uint8_t* a, const uint8_t* b, uint32_t fourcc, int rows,
                           int pitchBytes) override;
};

// CInversePulldown_MMXEX with kCpuIntegerSse in the feature word, else CInversePulldown_MMX.
bool CreateInversePulldown(IInversePulldown** detector);
bool CreateInversePulldown(IInversePulldown** detector, uint32_t features);

}  // namespace orx::dsp
