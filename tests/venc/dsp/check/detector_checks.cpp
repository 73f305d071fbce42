// Harness entries of the detectors' processor classes. The motion detector's region measure
// (slot 9): the MMX class against the plain class on regions whose pair span is the region
// itself, and both processor classes against scalar models of their pair-wise arithmetic on
// any region (the integer-SSE class rounds differently by design). The inverse-pulldown block
// difference (slot 4): both processor classes against the plain class, with rows enough for
// 16-bit partial sums to wrap. Frames of odd sizes and pitches in the three luma layouts, with
// canaries around every frame.
#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include "tests/venc/dsp/check/harness.h"
#include "tests/venc/dsp/model/detector_models.h"

namespace orx::dsp::check {
namespace {

constexpr uint32_t kLayouts[] = {kFourCCYUY2, kFourCCUYVY, FourCC('Y', 'V', '1', '2')};

const char* LayoutName(uint32_t fourcc) {
  if (fourcc == kFourCCYUY2) return "YUY2";
  if (fourcc == kFourCCUYVY) return "UYVY";
  return "planar";
}

enum class MeasureSubject { kIntegerSse, kMmx };
enum class MeasureReference { kPlainClass, kPairModel };

class MeasureRegionTrial : public KernelTrial {
 public:
  MeasureRegionTrial(MeasureSubject subject, MeasureReference reference)
      : subject_(subject), reference_(reference) {}

  void Generate(Rng& rng) override {
    const bool evenSpan = reference_ == MeasureReference::kPlainClass;
    referenceWidth_ = rng.Uniform(evenSpan ? 2 : 1, 60);
    referenceHeight_ = rng.Uniform(2, 40);
    width_ = 2 * referenceWidth_ + rng.Uniform(0, 1);
    height_ = 2 * referenceHeight_ + rng.Uniform(0, 1);
    fourcc_ = kLayouts[rng.Uniform(0, 2)];
    pitch_ = width_ + rng.Uniform(0, 9);
    const bool packed = fourcc_ != kLayouts[2];
    const size_t bytes = static_cast<size_t>(pitch_) * (packed ? 2 : 1) * height_;
    previous_ = &NewBuffer(bytes, 16, rng.Uniform(0, 7));
    current_ = &NewBuffer(bytes, 16, rng.Uniform(0, 7));
    const int kind = rng.Uniform(0, 3), base = rng.Uniform(0, 255);
    for (size_t i = 0; i < bytes; ++i) {
      const int before = kind == 2 ? base : rng.Uniform(0, 255);
      int after = before;
      if (kind == 0) after = rng.Uniform(0, 255);
      if (kind == 1 || kind == 2) after = before + rng.Uniform(-2, 2);
      if (kind == 3) after = rng.Chance(50) ? 0 : 255;
      previous_->data()[i] = static_cast<uint8_t>(before);
      current_->data()[i] = static_cast<uint8_t>(std::clamp(after, 0, 255));
    }
    // A region as AddRegion stores them, or the whole picture (last row included) as Detect
    // measures without regions.
    if (rng.Chance(15) && (!evenSpan || referenceWidth_ % 2 == 0)) {
      region_ = {0, 0, referenceWidth_, referenceHeight_, nullptr};
    } else {
      region_.x = rng.Uniform(0, referenceWidth_ - 1);
      region_.y = rng.Uniform(0, referenceHeight_ - 2);
      region_.width = rng.Uniform(1, referenceWidth_ - region_.x);
      region_.height = rng.Uniform(1, referenceHeight_ - 1 - region_.y);
      if (evenSpan) {
        region_.x &= ~1;
        region_.width = std::max(2, (referenceWidth_ - region_.x >= 2 ? region_.width : 2) & ~1);
        if (region_.x + region_.width > referenceWidth_) region_.x = (referenceWidth_ - region_.width) & ~1;
      }
    }
    level_ = rng.Uniform(0, 8);
    offset_ = rng.Uniform(-3, 10);
  }

  void RunSubject(CoreSet& cores) override {
    got_ = Measure(subject_ == MeasureSubject::kMmx ? *cores.motionMmx : *cores.motion, false);
  }

  void RunReference(CoreSet& cores) override {
    expected_ = Measure(*cores.motion, reference_ == MeasureReference::kPairModel);
  }

  std::string Compare() override {
    std::ostringstream out;
    if (got_.score != expected_.score) {
      out << "score " << got_.score << ", expected " << expected_.score << "; ";
    } else if (got_.reference != expected_.reference) {
      out << "the updated reference differs; ";
    } else {
      return {};
    }
    out << LayoutName(fourcc_) << " " << width_ << "x" << height_ << " pitch " << pitch_
        << ", region (" << region_.x << ", " << region_.y << ", " << region_.width << ", "
        << region_.height << "), level " << level_ << ", offset " << offset_;
    return out.str();
  }

 private:
  struct Outcome {
    int score = 0;
    std::vector<uint8_t> reference;
  };

  // Sizes the detector and fills its reference from the previous frame; then measures the
  // current frame with the detector's own slot, or with the model on a copy of the reference.
  Outcome Measure(CMotionDetector& detector, bool useModel) {
    detector.ClearRegions();
    detector.Init(width_, height_);
    detector.SetScoreOffset(offset_);
    detector.Detect(previous_->data(), fourcc_, pitch_, level_);
    uint32_t w = 0, h = 0;
    const uint8_t* picture = nullptr;
    detector.GetReference(&w, &h, &picture);
    Outcome outcome;
    outcome.reference.assign(picture, picture + static_cast<size_t>(w) * h);
    if (useModel) {
      const auto arithmetic = subject_ == MeasureSubject::kMmx ? model::PairArithmetic::kPlain
                                                               : model::PairArithmetic::kAveraged;
      outcome.score = model::MeasurePairs(arithmetic, outcome.reference.data(), referenceWidth_,
                                          current_->data(), fourcc_, pitch_, region_, level_, offset_);
    } else {
      outcome.score = detector.MeasureRegion(current_->data(), fourcc_, pitch_, region_, level_);
      outcome.reference.assign(picture, picture + static_cast<size_t>(w) * h);
    }
    return outcome;
  }

  MeasureSubject subject_;
  MeasureReference reference_;
  int referenceWidth_ = 0, referenceHeight_ = 0, width_ = 0, height_ = 0, pitch_ = 0;
  uint32_t fourcc_ = 0;
  GuardedBuffer* previous_ = nullptr;
  GuardedBuffer* current_ = nullptr;
  MotionRegion region_;
  int level_ = 0, offset_ = 0;
  Outcome got_, expected_;
};

// The block difference of one class against the plain class.
class BlockDifferenceTrial : public KernelTrial {
 public:
  explicit BlockDifferenceTrial(bool mmx) : mmx_(mmx) {}

  void Generate(Rng& rng) override {
    fourcc_ = kLayouts[rng.Uniform(0, 2)];
    const int step = fourcc_ == kLayouts[2] ? 1 : 2;
    // Up to 216 rows: the rows of a 2160-line frame's field measure, where 16-bit partial
    // sums of the largest differences wrap.
    rows_ = rng.Chance(20) ? 216 : rng.Uniform(0, 120);
    pitchBytes_ = 16 * step + rng.Uniform(0, 40);
    const size_t bytes = static_cast<size_t>(std::max(rows_ - 1, 0)) * pitchBytes_ + 16 * step;
    a_ = &NewBuffer(bytes, 16, rng.Uniform(0, 7));
    b_ = &NewBuffer(bytes, 16, rng.Uniform(0, 7));
    const int kind = rng.Uniform(0, 2);
    for (size_t i = 0; i < bytes; ++i) {
      int va = rng.Uniform(0, 255), vb = rng.Uniform(0, 255);
      if (kind == 1) {  // the largest terms
        va = 0;
        vb = 255;
      }
      if (kind == 2) vb = std::clamp(va + rng.Uniform(-4, 4), 0, 255);  // around the threshold
      a_->data()[i] = static_cast<uint8_t>(va);
      b_->data()[i] = static_cast<uint8_t>(vb);
    }
  }

  void RunSubject(CoreSet& cores) override {
    got_ = (mmx_ ? *cores.pulldownMmx : *cores.pulldown)
               .BlockDifference(a_->data(), b_->data(), fourcc_, rows_, pitchBytes_);
  }

  void RunReference(CoreSet& cores) override {
    expected_ = cores.pulldown->BlockDifference(a_->data(), b_->data(), fourcc_, rows_, pitchBytes_);
  }

  std::string Compare() override {
    if (got_ == expected_) return {};
    std::ostringstream out;
    out << "sum " << got_ << ", expected " << expected_ << "; " << LayoutName(fourcc_) << ", "
        << rows_ << " rows, pitch " << pitchBytes_;
    return out.str();
  }

 private:
  bool mmx_;
  uint32_t fourcc_ = 0;
  int rows_ = 0, pitchBytes_ = 0;
  GuardedBuffer* a_ = nullptr;
  GuardedBuffer* b_ = nullptr;
  uint32_t got_ = 0, expected_ = 0;
};

KernelEntry MeasureEntry(const char* label, const char* comparison, MeasureSubject subject,
                         MeasureReference reference) {
  KernelEntry e;
  e.family = Family::kMotionDetector;
  e.slot = 9;
  e.operation = "MeasureRegion";
  e.label = label;
  e.comparison = comparison;
  e.trials = 400;
  e.plainBody = reference == MeasureReference::kPlainClass;
  e.make = [subject, reference] { return std::make_unique<MeasureRegionTrial>(subject, reference); };
  return e;
}

KernelEntry BlockDifferenceEntry(const char* label, bool mmx) {
  KernelEntry e;
  e.family = Family::kInversePulldown;
  e.slot = 4;
  e.operation = "BlockDifference";
  e.label = label;
  e.comparison = "exact, against the plain class";
  e.trials = 400;
  e.make = [mmx] { return std::make_unique<BlockDifferenceTrial>(mmx); };
  return e;
}

KernelRegistrar mmxPlain(MeasureEntry("MMX", "exact, against the plain class (even pair spans)",
                                      MeasureSubject::kMmx, MeasureReference::kPlainClass));
KernelRegistrar mmxPairs(MeasureEntry("MMX_AnyRegion",
                                      "exact, against a model of the plain arithmetic on the pair span",
                                      MeasureSubject::kMmx, MeasureReference::kPairModel));
KernelRegistrar mmxexPairs(MeasureEntry("MMXEX",
                                        "exact, against a model of the byte-average arithmetic",
                                        MeasureSubject::kIntegerSse, MeasureReference::kPairModel));
KernelRegistrar mmxBlocks(BlockDifferenceEntry("MMX", true));
KernelRegistrar mmxexBlocks(BlockDifferenceEntry("MMXEX", false));

}  // namespace
}  // namespace orx::dsp::check
