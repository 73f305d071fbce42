#pragma once
// A region motion detector: keeps a half-resolution luma reference of the frames it is shown
// and scores the motion inside a list of rectangles (or the whole picture) from 0 to 100,
// updating the reference as it goes. It also converts a BGRA overlay with alpha into the luma,
// interleaved chroma and alpha planes that CPreprocCore::BlendWeighted takes. Nothing in the
// encoder calls it; the classes are DSP cores of their own.
#include <cstddef>
#include <cstdint>

namespace orx::dsp {

// A rectangle in reference (half-resolution) pixels, linked into the active or free list.
struct MotionRegion {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  MotionRegion* next = nullptr;
};

// Where the luma of a frame is: packed 4:2:2 ("YUY2", "UYVY") or a planar luma plane.
struct LumaLayout {
  int step = 1;        // bytes from one luma sample to the next
  int offset = 0;      // byte of the first luma sample in a row
  int pitchBytes = 0;  // bytes per row
  static LumaLayout Of(uint32_t fourcc, int pitch);
};

inline constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}
inline constexpr uint32_t kFourCCYUY2 = FourCC('Y', 'U', 'Y', '2');
inline constexpr uint32_t kFourCCUYVY = FourCC('U', 'Y', 'V', 'Y');

class IMotionDetector {
 public:
  // Destroys and frees the detector.
  virtual void Release() = 0;
  // Sizes the reference for width x height frames (kept when the size is unchanged); the next
  // Detect fills it. False when width or height is below 2 or the allocation fails.
  virtual bool Init(int width, int height) = 0;
  // Moves every region to the free list; the next Detect fills the reference.
  virtual void ClearRegions() = 0;
  // Adds a rectangle given in full-resolution pixels; null when nothing was added.
  virtual MotionRegion* AddRegion(int x, int y, int width, int height) = 0;
  // Scores the frame against the reference (0 to 100); a null frame gives 0.
  virtual int Detect(const uint8_t* frame, uint32_t fourcc, int pitch, int level) = 0;
  virtual void SetScoreOffset(int offset) = 0;
  virtual bool GetReference(uint32_t* width, uint32_t* height, const uint8_t** picture) = 0;
  // BGRA (bottom-up unless topDown) to luma, interleaved Cb/Cr, alpha and chroma-alpha planes
  // of `destinationPitch` bytes per row (chroma planes one row per row pair). False for an odd
  // width or height.
  virtual bool ConvertBgraOverlay(const uint8_t* source, uint8_t* luma, uint8_t* chroma,
                                  uint8_t* alpha, uint8_t* chromaAlpha, int width, int height,
                                  int sourcePitch, int destinationPitch, bool topDown) = 0;

 protected:
  virtual ~IMotionDetector() = default;
};

class CMotionDetector : public IMotionDetector {
 public:
  CMotionDetector() = default;
  CMotionDetector(const CMotionDetector&) = delete;
  CMotionDetector& operator=(const CMotionDetector&) = delete;

  void Release() override;
  bool Init(int width, int height) override;
  void ClearRegions() override;
  MotionRegion* AddRegion(int x, int y, int width, int height) override;
  int Detect(const uint8_t* frame, uint32_t fourcc, int pitch, int level) override;
  void SetScoreOffset(int offset) override { scoreOffset_ = offset; }
  bool GetReference(uint32_t* width, uint32_t* height, const uint8_t** picture) override;
  bool ConvertBgraOverlay(const uint8_t* source, uint8_t* luma, uint8_t* chroma, uint8_t* alpha,
                          uint8_t* chromaAlpha, int width, int height, int sourcePitch,
                          int destinationPitch, bool topDown) override;

  // Measures the region against the reference, updating it; answers the region's score.
  virtual int MeasureRegion(const uint8_t* frame, uint32_t fourcc, int pitch,
                            const MotionRegion& region, int level);
  // Fills the region of the reference from the frame.
  virtual void CopyRegion(const uint8_t* frame, uint32_t fourcc, int pitch,
                          const MotionRegion& region);
  // The score of a region of `pixels` reduced pixels from its difference sum and its luma sum
  // divided by 4, less the score offset, within 0..100; a region of no pixels scores 0.
  int ComputeScore(uint64_t differenceSum, uint64_t quarterLumaSum, uint64_t pixels,
                   int level) const;

  virtual ~CMotionDetector();

 protected:
  uint8_t* ReferenceRow(int y) { return reference_ + static_cast<size_t>(y) * referenceWidth_; }
  uint32_t referenceWidth() const { return referenceWidth_; }

 private:
  void FreeList(MotionRegion* head);

  bool firstFrame_ = true;
  int32_t scoreOffset_ = 0;
  int32_t lastScore_ = 0;
  uint32_t referenceWidth_ = 0;
  uint32_t referenceHeight_ = 0;
  uint8_t* reference_ = nullptr;
  MotionRegion* freeRegions_ = nullptr;
  MotionRegion* activeRegions_ = nullptr;
};

// The measure over pairs of reduced pixels with the plain class's arithmetic.
class CMotionDetector_MMX : public CMotionDetector {
 public:
  int MeasureRegion(const uint8_t* frame, uint32_t fourcc, int pitch, const MotionRegion& region,
                    int level) override;
};

// The measure over pairs with byte averages: it differs from the plain class by design.
class CMotionDetector_MMXEX : public CMotionDetector {
 public:
  int MeasureRegion(const uint8_t* frame, uint32_t fourcc, int pitch, const MotionRegion& region,
                    int level) override;
};

// The columns a pair-wise measure covers: from x rounded down to even over the width plus
// that rounding, rounded down to even, at least one pair, kept inside a reference of
// `referenceWidth` columns. `count` is 0 when the reference is narrower than a pair.
struct PairSpan {
  int first = 0;
  int count = 0;
  static PairSpan Of(const MotionRegion& region, int referenceWidth);
};

// Builds CMotionDetector_MMXEX with kCpuIntegerSse in the feature word, else
// CMotionDetector_MMX; null and false on allocation failure.
bool CreateMotionDetector(IMotionDetector** detector);
bool CreateMotionDetector(IMotionDetector** detector, uint32_t features);

}  // namespace orx::dsp
