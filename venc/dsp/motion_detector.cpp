// The plain motion detector: region list, reference upkeep, the per-pixel measure and score,
// the BGRA overlay conversion, and the factory.
#include "venc/dsp/motion_detector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "venc/dsp/cpu_features.h"

namespace orx::dsp {

LumaLayout LumaLayout::Of(uint32_t fourcc, int pitch) {
  if (fourcc == kFourCCYUY2) return {2, 0, pitch * 2};
  if (fourcc == kFourCCUYVY) return {2, 1, pitch * 2};
  return {1, 0, pitch};
}

PairSpan PairSpan::Of(const MotionRegion& region, int referenceWidth) {
  PairSpan span;
  span.first = region.x & ~1;
  span.count = std::max((region.width + (region.x & 1)) & ~1, 2);
  // A one-column region at the last column of an odd-width reference would take its pair
  // past the row; the pair then starts one column to the left.
  if (span.first + span.count > referenceWidth) span.first = referenceWidth - span.count;
  if (span.first < 0) span = {};
  return span;
}

CMotionDetector::~CMotionDetector() {
  std::free(reference_);
  FreeList(freeRegions_);
  FreeList(activeRegions_);
}

void CMotionDetector::FreeList(MotionRegion* head) {
  while (head != nullptr) {
    MotionRegion* next = head->next;
    delete head;
    head = next;
  }
}

void CMotionDetector::Release() { delete this; }

bool CMotionDetector::Init(int width, int height) {
  if (width < 2 || height < 2) {
    // No reference, so every Detect measures nothing and answers 0.
    std::free(reference_);
    reference_ = nullptr;
    referenceWidth_ = referenceHeight_ = 0;
    ClearRegions();
    return false;
  }
  const uint32_t w = static_cast<uint32_t>(width) >> 1, h = static_cast<uint32_t>(height) >> 1;
  if (reference_ != nullptr && w == referenceWidth_ && h == referenceHeight_) {
    firstFrame_ = true;
    return true;
  }
  uint8_t* picture = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(w) * h));
  if (picture == nullptr) return false;
  std::free(reference_);
  reference_ = picture;
  referenceWidth_ = w;
  referenceHeight_ = h;
  // Regions were clipped to the old picture and could reach past the new one.
  ClearRegions();
  firstFrame_ = true;
  return true;
}

void CMotionDetector::ClearRegions() {
  while (activeRegions_ != nullptr) {
    MotionRegion* region = activeRegions_;
    activeRegions_ = region->next;
    region->next = freeRegions_;
    freeRegions_ = region;
  }
  firstFrame_ = true;
}

MotionRegion* CMotionDetector::AddRegion(int x, int y, int width, int height) {
  // AddRegion, steps 1-4.
  const int W = static_cast<int>(referenceWidth_), H = static_cast<int>(referenceHeight_);
  // 1. Half resolution, the corner clamped into the picture.
  const int rx = std::clamp(x >> 1, 0, W), ry = std::clamp(y >> 1, 0, H);
  int rw = static_cast<int>((static_cast<int64_t>(width) + 1) >> 1);
  int rh = static_cast<int>((static_cast<int64_t>(height) + 1) >> 1);
  // 2. The right edge may be reached, the last reference row never.
  if (rx + static_cast<int64_t>(rw) > W) rw = W - rx;
  if (ry + static_cast<int64_t>(rh) >= H) rh = H - ry - 1;
  // 3. An empty rectangle adds nothing.
  if (rw < 1 || rh < 1) return nullptr;
  // 4. Reuse a free record when there is one.
  MotionRegion* region = freeRegions_;
  if (region != nullptr) {
    freeRegions_ = region->next;
  } else {
    region = new (std::nothrow) MotionRegion;
    if (region == nullptr) return nullptr;
  }
  region->x = rx;
  region->y = ry;
  region->width = rw;
  region->height = rh;
  region->next = activeRegions_;
  activeRegions_ = region;
  return region;
}

int CMotionDetector::Detect(const uint8_t* frame, uint32_t fourcc, int pitch, int level) {
  // Detect, steps 1-5.
  if (frame == nullptr) return 0;
  level = std::clamp(level, 0, 8);
  MotionRegion whole;
  whole.width = static_cast<int32_t>(referenceWidth_);
  whole.height = static_cast<int32_t>(referenceHeight_);
  const MotionRegion* regions = activeRegions_ != nullptr ? activeRegions_ : &whole;
  int result = 0;
  for (const MotionRegion* r = regions; r != nullptr; r = r->next) {
    if (reference_ == nullptr) break;
    if (firstFrame_) {
      CopyRegion(frame, fourcc, pitch, *r);
    } else {
      result = std::max(result, MeasureRegion(frame, fourcc, pitch, *r, level));
    }
  }
  lastScore_ = result;
  firstFrame_ = false;
  return result;
}

bool CMotionDetector::GetReference(uint32_t* width, uint32_t* height, const uint8_t** picture) {
  *width = referenceWidth_;
  *height = referenceHeight_;
  *picture = reference_;
  return true;
}

namespace {

// The rounded mean of the four luma samples of reduced pixel (x, y).
int ReducedPixel(const uint8_t* frame, const LumaLayout& l, int x, int y) {
  const uint8_t* top = frame + static_cast<ptrdiff_t>(2 * y) * l.pitchBytes + l.offset;
  const uint8_t* bottom = top + l.pitchBytes;
  const int a = 2 * x * l.step, b = a + l.step;
  return (top[a] + top[b] + bottom[a] + bottom[b] + 2) >> 2;
}

}  // namespace

void CMotionDetector::CopyRegion(const uint8_t* frame, uint32_t fourcc, int pitch,
                                 const MotionRegion& region) {
  const LumaLayout layout = LumaLayout::Of(fourcc, pitch);
  for (int y = region.y; y < region.y + region.height; ++y) {
    uint8_t* ref = ReferenceRow(y);
    for (int x = region.x; x < region.x + region.width; ++x) {
      ref[x] = static_cast<uint8_t>(ReducedPixel(frame, layout, x, y));
    }
  }
}

int CMotionDetector::MeasureRegion(const uint8_t* frame, uint32_t fourcc, int pitch,
                                   const MotionRegion& region, int level) {
  // The region measure, steps 1-3 per reduced pixel; ComputeScore does steps 4-7.
  const LumaLayout layout = LumaLayout::Of(fourcc, pitch);
  uint64_t differenceSum = 0, lumaSum = 0;
  for (int y = region.y; y < region.y + region.height; ++y) {
    uint8_t* ref = ReferenceRow(y);
    for (int x = region.x; x < region.x + region.width; ++x) {
      const int a = ReducedPixel(frame, layout, x, y), r = ref[x];
      lumaSum += a;
      const int d = std::abs(a - r);
      if (d > 1) differenceSum += d - 1;
      ref[x] = static_cast<uint8_t>((3 * r + a + 2) >> 2);
    }
  }
  const uint64_t pixels = static_cast<uint64_t>(std::max(region.width, 0)) *
                          static_cast<uint64_t>(std::max(region.height, 0));
  return ComputeScore(differenceSum, lumaSum >> 2, pixels, level);
}

int CMotionDetector::ComputeScore(uint64_t differenceSum, uint64_t quarterLumaSum,
                                  uint64_t pixels, int level) const {
  // The region measure, steps 4-7. Sums are 64-bit so that large regions do not wrap.
  if (pixels == 0) return 0;
  const uint64_t q = quarterLumaSum / pixels;
  const uint64_t factor = ((255 - std::min<uint64_t>(q, 255)) >> 4) + 4;
  const uint64_t s = factor * differenceSum;
  const uint64_t t = static_cast<uint64_t>(level / 4 + 1) * pixels + 1;
  const uint64_t score = s < t ? (10 * s) / t : s / t + 9;
  const int64_t capped = static_cast<int64_t>(std::min<uint64_t>(score, uint64_t{1} << 30));
  if (capped <= scoreOffset_) return 0;
  return static_cast<int>(std::min<int64_t>(capped - scoreOffset_, 100));
}

bool CMotionDetector::ConvertBgraOverlay(const uint8_t* source, uint8_t* luma, uint8_t* chroma,
                                         uint8_t* alpha, uint8_t* chromaAlpha, int width,
                                         int height, int sourcePitch, int destinationPitch,
                                         bool topDown) {
  // The overlay conversion, steps 1-6, in 2x2 blocks. Only the caller's planes are written:
  // the transparent margin after a row is written when the pitch leaves room for it.
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1)) return false;
  constexpr int kMargin = 16;
  const bool margin = destinationPitch >= width + kMargin;
  for (int pair = 0; pair < height / 2; ++pair) {
    const uint8_t* rows[2];
    for (int i = 0; i < 2; ++i) {
      const int row = 2 * pair + i;
      rows[i] = source + static_cast<ptrdiff_t>(topDown ? row : height - 1 - row) * sourcePitch;
    }
    uint8_t* chromaRow = chroma + static_cast<ptrdiff_t>(pair) * destinationPitch;
    uint8_t* chromaAlphaRow = chromaAlpha + static_cast<ptrdiff_t>(pair) * destinationPitch;
    for (int i = 0; i < 2; ++i) {
      const ptrdiff_t rowStart = static_cast<ptrdiff_t>(2 * pair + i) * destinationPitch;
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = rows[i] + 4 * x;
        // 1. Luma: 16 added through the rounding constant, the rest truncated.
        luma[rowStart + x] = static_cast<uint8_t>((8415 * p[2] + 16520 * p[1] + 3209 * p[0] + 524288) >> 15);
        // 2. Alpha unchanged.
        alpha[rowStart + x] = p[3];
      }
      if (margin) std::memset(alpha + rowStart + width, 0, kMargin);
    }
    for (int x = 0; x < width; x += 2) {
      // 3. Chroma from the left column of the block, averaged vertically.
      const uint8_t* top = rows[0] + 4 * x;
      const uint8_t* bottom = rows[1] + 4 * x;
      const int b = (top[0] + bottom[0] + 1) >> 1, g = (top[1] + bottom[1] + 1) >> 1,
                r = (top[2] + bottom[2] + 1) >> 1;
      chromaRow[x] = static_cast<uint8_t>((14392 * b - 4865 * r - 9527 * g + 4194304) >> 15);
      chromaRow[x + 1] = static_cast<uint8_t>((14392 * r - 12061 * g - 2331 * b + 4194304) >> 15);
      // 4. Chroma alpha in both bytes of the pair.
      const uint8_t a = static_cast<uint8_t>((top[3] + bottom[3] + 1) >> 1);
      chromaAlphaRow[x] = chromaAlphaRow[x + 1] = a;
    }
    if (margin) std::memset(chromaAlphaRow + width, 0, kMargin);
  }
  return true;
}

namespace {

template <typename T>
bool Store(IMotionDetector** out, T* detector) {
  *out = detector;
  return detector != nullptr;
}

}  // namespace

bool CreateMotionDetector(IMotionDetector** detector, uint32_t features) {
  if (features & kCpuIntegerSse) return Store(detector, new (std::nothrow) CMotionDetector_MMXEX);
  return Store(detector, new (std::nothrow) CMotionDetector_MMX);
}

bool CreateMotionDetector(IMotionDetector** detector) {
  return CreateMotionDetector(detector, GetCpuFeatures());
}

}  // namespace orx::dsp
