// The plain inverse-pulldown detector: the sparse differences, the history and averages, the
// switch between video and film mode, and the film decision.
#include "venc/dsp/inverse_pulldown.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/debug_output.h"
#include "venc/dsp/cpu_features.h"
#include "venc/dsp/motion_detector.h"

namespace orx::dsp {
namespace {

// Measures sparse luma differences between woven frames and decides from the last twelve of them
// whether the input shows a film cadence. Init must run first, since disabled_ starts out true and
// makes ProcessFrame answer 0. Each measured call writes one difference into the ring history_,
// then either tests for entry into film mode (state_ 0) or judges the newest difference against
// running averages. ApplyOutputRules turns the match flags into an answer and updates
// matchRegister_; FinalStep then adjusts that answer and commits it to state_, which steers the
// next call.
constexpr int kHistory = 12;
constexpr int kMinimumHeight = 104;  // half height 52: the field measures sample one row
constexpr int kMinimumWidth = 48;    // one 16-pixel column inside the 16-pixel margins

void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogLine(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  platform::DebugOutput(text);
}

void MoveTowards(double& average, double value, double rate) { average += rate * (value - average); }

}  // namespace

void CInversePulldown::Release() { delete this; }

bool CInversePulldown::Init(int width, int height, bool disabled, int logLevel) {
  std::fill(std::begin(history_), std::end(history_), 0.0);
  historyCount_ = historyIndex_ = 0;
  frameActivity_ = fieldActivity_ = 0;
  averageFrameActivity_ = 100.0;
  averageFieldActivity_ = 100.0;
  averageMatch_ = 10.0;
  averageMismatch_ = 1000.0;
  match_ = parity_ = sceneChange_ = lastRepeat_ = false;
  output_ = state_ = badFrames_ = hold_ = filmFrames_ = 0;
  frameType_ = previousFrameType_ = safeCount_ = normalCount_ = 0;
  std::fill(std::begin(matchRegister_), std::end(matchRegister_), false);
  width_ = width;
  halfHeight_ = static_cast<int32_t>(static_cast<uint32_t>(height) >> 1);
  logLevel_ = logLevel;
  const bool measurable = width >= kMinimumWidth && height >= kMinimumHeight;
  disabled_ = disabled || !measurable;
  return measurable;
}

uint32_t CInversePulldown::BlockDifference(const uint8_t* a, const uint8_t* b, uint32_t fourcc,
                                           int rows, int pitchBytes) {
  const LumaLayout layout = LumaLayout::Of(fourcc, 0);
  uint32_t sum = 0;
  for (int row = 0; row < rows; ++row) {
    const uint8_t* pa = a + static_cast<ptrdiff_t>(row) * pitchBytes + layout.offset;
    const uint8_t* pb = b + static_cast<ptrdiff_t>(row) * pitchBytes + layout.offset;
    for (int k = 0; k < 16; ++k) {
      const int d = std::abs(pa[k * layout.step] - pb[k * layout.step]) - 2;
      if (d > 0) sum += static_cast<uint32_t>(d);
    }
  }
  return sum;
}

uint32_t CInversePulldown::SparseDifference(const uint8_t* a, const uint8_t* b, uint32_t fourcc,
                                            int width, int rowsParameter, int pitchBytes) {
  // The sparse difference, steps 1-4.
  const int columns = (width >> 4) - 2;
  if (columns < 1) return 0;
  // A width of 720 gives 43 columns, and 240 rows give (240 - 16) / 10 = 22 sampled rows. The
  // latest start row is 17, so the last row read is 17 + 210 = 227, inside the 240.
  const int rows = (rowsParameter - 16) / 10;
  const int bytesPerPixel = LumaLayout::Of(fourcc, 0).step;
  uint32_t sum = 0;
  for (int i = 0; i < columns; ++i) {
    const ptrdiff_t start = static_cast<ptrdiff_t>(8 + i % 10) * pitchBytes +
                            static_cast<ptrdiff_t>(16 + 16 * i) * bytesPerPixel;
    sum += BlockDifference(a + start, b + start, fourcc, rows, 10 * pitchBytes);
  }
  return sum;
}

int CInversePulldown::ProcessFrame(const PulldownFrameSet& frames) {
  // The frame procedure, steps 1-14.
  // 1. Video mode measures every second call.
  if (disabled_) return 0;
  if (state_ == 0) {
    // parity_ starts false, so after Init calls 1, 3 and 5 are measured and the even ones answer
    // 0. Steps of two fields through a five-field cycle still repeat after five measures, so the
    // pattern test in step 9 can look five entries apart.
    parity_ = !parity_;
    if (!parity_) return 0;
  }
  // 2. Missing frames.
  if (frames.frame[1] == nullptr && (state_ == 1 || state_ == 3)) return output_ = state_ = 4;
  for (const uint8_t* frame : frames.frame) {
    // Neither this return nor the one above reaches history_ or FinalStep. While frame 1 stays
    // missing in film mode the answers alternate between 4 and 3, because each answer is also the
    // next state_.
    if (frame == nullptr) return output_ = state_ = (state_ != 0 ? 3 : 0);
  }
  const uint8_t* const* f = frames.frame;
  const uint32_t fourcc = frames.fourcc;
  const bool packed = fourcc == kFourCCYUY2 || fourcc == kFourCCUYVY;
  const int p = frames.pitch * (packed ? 2 : 1);
  const int h2 = halfHeight_;
  // 3. The frame difference into the history.
  const double d0 = SparseDifference(f[1], f[3], fourcc, width_, h2, p);
  history_[historyIndex_] = d0;
  historyIndex_ = (historyIndex_ + 1) % kHistory;
  historyCount_ = std::min(historyCount_ + 1, kHistory);
  // 4. Field measures.
  auto field = [&](const uint8_t* a, const uint8_t* b) -> double {
    return SparseDifference(a, b, fourcc, width_, h2 >> 1, 2 * p);
  };
  const double d1 = field(f[3], f[3] + p), d2 = field(f[2], f[2] + p);
  const double d3 = field(f[2] + p, f[3] + p), d4 = field(f[2], f[3]);
  const double A = d3 + d4, B = d1 + d2;
  frameActivity_ = A;
  fieldActivity_ = B;
  // 5. Scene change and the activity averages.
  const bool previousSceneChange = sceneChange_;
  // Both tests use the average from before this measure; moving it first would pull it towards B
  // and hide part of the jump. With an average of 1000, B below 750 or above 1250 counts as a
  // change.
  sceneChange_ = B > 1.25 * averageFieldActivity_ || B < 0.75 * averageFieldActivity_;
  const double rate = sceneChange_ ? 0.4 : 0.2;
  MoveTowards(averageFrameActivity_, A, rate);
  MoveTowards(averageFieldActivity_, B, rate);
  // 6. Noise floor.
  const double N = static_cast<double>(((width_ >> 5) - 2) * (h2 - 16) / 10);
  // 7. Frame type.
  if (A > 2 * B && (B > N || A > 5 * N)) {
    frameType_ = -2;
  } else if ((2 * A > 3 * B && B > 2 * N) || ((d2 > 2 * d1 || d1 > 2 * d2) && d1 > N && d2 > N)) {
    frameType_ = -1;
  } else {
    frameType_ = 0;
  }
  // 8. Not enough history yet.
  if (historyCount_ < kHistory) {
    // state_ is still 0 here, since film mode needs a full history. With every second call
    // measured, the twelfth entry arrives on call 23 after Init at the earliest.
    output_ = 0;
    return FinalStep(frames);
  }
  double x[kHistory];
  // historyIndex_ already points at the next slot, so x[0] is the newest value and x[11] the
  // oldest; adding 2 * kHistory keeps the operand of % from going negative.
  for (int k = 0; k < kHistory; ++k) x[k] = history_[(historyIndex_ - 1 - k + 2 * kHistory) % kHistory];
  bool c[kHistory - 1];
  for (int k = 0; k < kHistory - 1; ++k) c[k] = x[k + 1] > x[k];

  if (state_ == 0) {
    // 9. Video mode: enter film mode on a clear pattern.
    const double xmax = std::max({x[0], x[5], x[10]});
    // The repeats of a film cadence leave small values at 0, 5 and 10, so the largest of those
    // must lie clearly below the smallest of the others: with xmax 1000, xmin has to exceed 1500.
    const double xmin = std::min({x[1], x[2], x[3], x[4], x[6], x[7], x[8], x[9]});
    const bool clear = 1.5 * xmax < xmin && xmax < 0.8 * A && c[0] && !c[1] && frameType_ == 0 &&
                       (sceneChange_ || previousSceneChange);
    if (clear) badFrames_ = 0;
    const bool uneven = (x[0] < 0.75 * xmax || x[5] < 0.75 * xmax || x[10] < 0.75 * xmax) && xmax > N;
    const bool tooLarge = xmax > 20 * N && (xmin < 10 * xmax || xmax > 40 * N);
    if (clear && 4 * B >= 5 * A && !uneven && !tooLarge) {
      if (logLevel_ > 0) {
        LogLine("Switching to FILM: xmin=%5.1f xmax=%5.1f frame_act=%5.1f field_act=%5.1f x[0]=%5.1f\n",
                xmin, xmax, A, B, x[0]);
      }
      match_ = true;
      ApplyOutputRules(c[1], c);
    } else {
      output_ = 0;
    }
    return FinalStep(frames);
  }

  double x0 = x[0];
  const double x1 = x[1];
  const bool previousMatch = filmFrames_ < 12 ? c[1] : matchRegister_[0];
  if (filmFrames_ < 12) {
    // 10. The first film calls follow the history.
    match_ = c[0];
    if (filmFrames_ == 0) {
      // The call that entered film mode had a repeat as its newest value. That value is now x1, so
      // it seeds the match average and the newer x0 seeds the mismatch average.
      averageMatch_ = x1;
      averageMismatch_ = x0;
    } else {
      MoveTowards(match_ ? averageMatch_ : averageMismatch_, x0, 0.25);
    }
  } else {
    // 11. Later film calls check the pattern against the averages.
    const double e = field(f[1], f[1] + p);
    const double m = std::max(averageMatch_, 0.5 * N);
    if (matchRegister_[0]) {
      match_ = x0 < x1 && x0 < 2 * m && x0 < averageMismatch_ && x0 < 1.25 * m &&
               (!lastRepeat_ || x0 + N < 0.2 * x1);
      if (0.5 * x1 > x0) hold_ = 12;
      if (match_) {
        if (x0 < 1.5 * m && x1 < 1.5 * m) {
          match_ = false;
        } else {
          // The field differences inside frames 3 and 1 have to agree within a factor of 1.5: d1 =
          // 100 passes with e = 140 (200 < 420, 280 < 300) but not with e = 160 (320 > 300).
          match_ = 2 * d1 < 3 * e && 2 * e < 3 * d1;
        }
      }
    } else {
      const double g = SparseDifference(f[0], f[2], fourcc, width_, h2, p);
      if (x0 > x1 && (x0 > 0.1 * averageMismatch_ || x0 > 1.25 * x1) &&
          (7 * e > 8 * d1 || 8 * e < 7 * d1) && 2 * d0 > g) {
        match_ = false;
        if (frameType_ >= 0 &&
            (std::min(A, B) >= 4 * x0 || x0 < 2 * N || x0 < 1.1 * averageMatch_ ||
             (1.5 * x0 <= x1 && 3 * A < 2 * B && x1 < 3 * averageMatch_))) {
          match_ = true;
          hold_ = 15;
        }
      } else if (x0 > 10 * m && (x0 > 0.75 * x1 || hold_ > 0 || x0 > 0.75 * averageMismatch_)) {
        match_ = false;
        hold_ = 15;
      } else {
        match_ = true;
      }
      // Zeroing x0 stops a huge difference from raising the averages in step 12; d0 keeps the
      // measured value, so the next line still sets hold_.
      if (x0 > 30 * N) x0 = 0;
      if (!(x0 < x1 && x0 <= 2 * m && d0 <= 5 * N)) hold_ = 15;
    }
  }
  // 12. Averages.
  if (match_) {
    if (3 * averageMatch_ < x0 && 0.5 * N < averageMatch_) {
      hold_ = 12;
      MoveTowards(averageMatch_, x0, 0.1);
    } else {
      MoveTowards(averageMatch_, x0, 0.25);
    }
  } else if (previousMatch) {
    MoveTowards(averageMismatch_, x0, 0.25);
  } else {
    MoveTowards(averageMismatch_, x0, 0.1);
    MoveTowards(averageMatch_, x0, 0.01);
  }
  // 13. Bad frames.
  if (x0 < 0.5 * N ||
      (match_ && x0 < 0.25 * averageMismatch_ && x0 < 30 * N && filmFrames_ > 12)) {
    badFrames_ = 0;
  } else if (!match_ && x0 > 0.25 * averageMismatch_) {
    ++badFrames_;
  }
  if (0.75 * averageMismatch_ < averageMatch_) hold_ = 15;
  // 14. Leave film mode when the pattern is gone.
  if (filmFrames_ >= 12) {
    bool flags[kHistory];
    flags[0] = match_;
    for (int k = 1; k < kHistory; ++k) flags[k] = matchRegister_[k - 1];
    int count = (match_ || x0 <= x1) ? 1 : 0;
    for (int k = 1; k <= 10; ++k) count += flags[k] ? 1 : 0;
    bool recentMatch = false;
    for (int k = 0; k <= 5; ++k) recentMatch = recentMatch || flags[k];
    int changes = 0, previousChange = 0;
    // A change counts only if it lies at least two positions after the previous one, so a single
    // set flag adds at most one. Flags set at 0, 5 and 10 change at 1, 5, 6 and 10, and changes
    // ends at 2.
    for (int k = 1; k <= 10; ++k) {
      if (flags[k] == flags[k - 1]) continue;
      if (k >= previousChange + 2) ++changes;
      previousChange = k;
    }
    const bool patternHolds = recentMatch && changes <= 3;
    const bool keep = (!sceneChange_ && 0.1 * averageFieldActivity_ > averageMatch_ && count > 0) ||
                      (badFrames_ < 24 && safeCount_ < normalCount_) || patternHolds;
    if (!keep) {
      if (logLevel_ > 0 && state_ != 0) {
        LogLine("Switching to VIDEO (scene_change=%d, frame_type=%d, avg_match=%5.1f, "
                "avg_mismatch=%5.1f safe_mode=%d/%d)\n",
                sceneChange_ ? 1 : 0, frameType_, averageMatch_, averageMismatch_, safeCount_,
                safeCount_ + normalCount_);
      }
      // ApplyOutputRules is skipped on this path, so matchRegister_ and filmFrames_ go stale; the
      // next entry into film mode rewrites both because state_ is 0 by then.
      output_ = 0;
      return FinalStep(frames);
    }
  }
  ApplyOutputRules(previousMatch, c);
  return FinalStep(frames);
}

void CInversePulldown::ApplyOutputRules(bool previousMatch, const bool* c) {
  // The film decision, rules 1-4.
  static constexpr int kOutput[2][2] = {{3, 2}, {1, 4}};  // [previous][current]
  output_ = kOutput[previousMatch][match_];
  if (frameType_ < 0) {
    if (state_ == 2 || state_ == 4) {
      match_ = false;
      output_ = 3;
    } else {
      output_ = 3 + (match_ ? 1 : 0);
    }
  }
  if (previousFrameType_ < 0) output_ = 3 + (match_ ? 1 : 0);
  // The register is written after match_ is final, as the rules above may clear it. Until twelve
  // film calls have passed it is rebuilt from the history flags, which end at index 10, so slot 11
  // gets false; later it shifts by one per call.
  if (state_ == 0 || filmFrames_ < 12) {
    matchRegister_[0] = match_;
    for (int k = 1; k <= 10; ++k) matchRegister_[k] = c[k];
    matchRegister_[11] = false;
  } else {
    for (int k = kHistory - 1; k > 0; --k) matchRegister_[k] = matchRegister_[k - 1];
    matchRegister_[0] = match_;
  }
  filmFrames_ = state_ == 0 ? 0 : std::min(filmFrames_ + 1, 16);
}

int CInversePulldown::FinalStep(const PulldownFrameSet& frames) {
  // The final step, rules 1-5.
  previousFrameType_ = frameType_;
  if (state_ != 0 && output_ == 0) {
    if (frames.endFlag == 0) {
      state_ = 0;
      lastRepeat_ = true;
      return 4;
    }
    if (lastRepeat_) {
      state_ = 0;
      lastRepeat_ = false;
      return 3;
    }
  }
  if ((output_ == 1 || output_ == 2) && hold_ > 0) {
    --hold_;
    output_ = output_ == 1 ? 3 : 4;
  } else {
    hold_ = std::max(hold_, 15);
  }
  // A 2 or 4 right after another one becomes 3. The hold_ step may already have turned 2 into 4,
  // so this test follows it and accepts both.
  if ((output_ == 2 || output_ == 4) && lastRepeat_) output_ = 3;
  lastRepeat_ = output_ == 2 || output_ == 4;
  state_ = output_;
  if (output_ == 0) {
    safeCount_ = normalCount_ = 0;
  } else if (output_ >= 3) {
    ++safeCount_;
  } else {
    ++normalCount_;
  }
  return output_;
}

namespace {

// A failed allocation leaves *out null and answers false. Otherwise the caller owns the detector
// and frees it through Release(), since the interface's destructor is protected.
bool Store(IInversePulldown** out, IInversePulldown* detector) {
  *out = detector;
  return detector != nullptr;
}

}  // namespace

bool CreateInversePulldown(IInversePulldown** detector, uint32_t features) {
  if (features & kCpuIntegerSse) return Store(detector, new (std::nothrow) CInversePulldown_MMXEX);
  return Store(detector, new (std::nothrow) CInversePulldown_MMX);
}

bool CreateInversePulldown(IInversePulldown** detector) {
  return CreateInversePulldown(detector, GetCpuFeatures());
}

}  // namespace orx::dsp
