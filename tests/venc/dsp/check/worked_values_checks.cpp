// Harness entries of the worked values the DSP cores state for the MMX and integer-SSE classes:
// each entry is a table of small fixed cases of one slot, every case the slot's answer for one
// class. The trials step through the table (an entry's trial count is its table's length).
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/venc/dsp/check/core_scenario.h"
#include "tests/venc/dsp/check/h264_setup.h"
#include "venc/dsp/h264_blocks.h"

namespace orx::dsp::check {
namespace {

// One case: what it shows, the slot's run on the subject's cores (answering the value the case
// looks at) and the value the class gives.
struct WorkedCase {
  const char* what;
  std::function<int64_t(CoreSet&)> run;
  int64_t expected;
};

class WorkedTrial : public KernelTrial {
 public:
  explicit WorkedTrial(std::vector<WorkedCase> cases) : cases_(std::move(cases)) {}
  void Generate(Rng&) override { current_ = next_++ % cases_.size(); }
  void RunSubject(CoreSet& subject) override { got_ = cases_[current_].run(subject); }
  void RunReference(CoreSet&) override {}
  std::string Compare() override {
    const WorkedCase& c = cases_[current_];
    if (got_ == c.expected) return {};
    return std::string(c.what) + ": got " + std::to_string(got_) + ", expected " +
           std::to_string(c.expected);
  }

 private:
  std::vector<WorkedCase> cases_;
  size_t next_ = 0, current_ = 0;
  int64_t got_ = 0;
};

KernelEntry Worked(Family family, int slot, const char* operation, const char* label,
                   unsigned classes, std::vector<WorkedCase> cases) {
  KernelEntry e;
  e.family = family;
  e.slot = slot;
  e.operation = operation;
  e.label = label;
  e.comparison = "exact, the class's worked values";
  e.trials = static_cast<int>(cases.size());
  e.variants = classes;
  e.make = [cases] { return std::make_unique<WorkedTrial>(cases); };
  return e;
}

// Slot 7 on three rows of 16 equal bytes: the middle row folded between the others.
WorkedCase Fold(const char* what, int above, int x, int below, int expected) {
  return {what,
          [above, x, below](CoreSet& cores) -> int64_t {
            uint8_t rows[3 * 16];
            for (int i = 0; i < 16; ++i) {
              rows[i] = static_cast<uint8_t>(above);
              rows[16 + i] = static_cast<uint8_t>(x);
              rows[32 + i] = static_cast<uint8_t>(below);
            }
            cores.pp->FilterCombRows(rows, 16, 16, 2);
            return rows[16 + 7];
          },
          expected};
}

// A paired UYVY mode on two rows of 16 pixels whose chroma bytes are `first` and `second`.
WorkedCase PairedChroma(const char* what, int mode, int first, int second, int expected) {
  return {what,
          [mode, first, second](CoreSet& cores) -> int64_t {
            uint8_t source[2 * 32], luma[2 * 16], chroma[16];
            for (int i = 0; i < 32; i += 2) {
              source[i] = static_cast<uint8_t>(first);
              source[32 + i] = static_cast<uint8_t>(second);
              source[i + 1] = source[32 + i + 1] = 77;
            }
            CPreprocCore& pp = *cores.pp;
            if (mode == 2) pp.ConvertUYVYMode2(2, 16, 0, 0, 0, source, luma, chroma);
            if (mode == 3) pp.ConvertUYVYMode3(2, 16, 0, 0, 0, source, luma, chroma);
            if (mode == 4) pp.ConvertUYVYMode4(2, 16, 0, 0, 0, source, luma, chroma);
            return chroma[5];
          },
          expected};
}

WorkedCase Average(const char* what, int a, int b, int expected) {
  return {what,
          [a, b](CoreSet& cores) -> int64_t {
            std::vector<uint8_t> first(384, static_cast<uint8_t>(a)),
                second(384, static_cast<uint8_t>(b)), out(384);
            cores.mb->AverageMBBuffers(out.data(), first.data(), first.data() + 256, second.data(),
                                       second.data() + 256);
            return out[300];
          },
          expected};
}

// Slot 21 on identical blocks with threshold 0, or with one pixel differing.
WorkedCase Subtract(const char* what, bool oneDiffers, int expected) {
  return {what,
          [oneDiffers](CoreSet& cores) -> int64_t {
            alignas(16) int16_t block[64];
            uint8_t current[8 * 16], prediction[8 * 16];
            for (int i = 0; i < 8 * 16; ++i) current[i] = prediction[i] = static_cast<uint8_t>(i);
            if (oneDiffers) current[3 * 16 + 5] ^= 1;
            return cores.mb->SubtractBlock(block, current, prediction, 16, 16, 0);
          },
          expected};
}

// Slot 34 with a table whose entry 0 is 200 and a non-zero DC.
WorkedCase LastWithDc() {
  return {"a non-zero DC with table entry 0 of 200 gives 200 (all 64 positions looked at)",
          [](CoreSet& cores) -> int64_t {
            alignas(16) int16_t block[64] = {};
            alignas(16) uint8_t table[64];
            for (int i = 0; i < 64; ++i) table[i] = static_cast<uint8_t>(i);
            table[0] = 200;
            block[0] = 5;
            return cores.mb->FindLastCoefficient(block, table);
          },
          200};
}

// Slot 79 on a 4x4 block of `block` whose neighbours above are `top`, left `left` and the
// corner `corner`; answers the chosen mode times 256 plus the first prediction byte.
WorkedCase Intra4x4(const char* what, int top, int corner, int left, int block, uint32_t flags,
                    int expectedMode, int expectedFirst) {
  return {what,
          [=](CoreSet& cores) -> int64_t {
            constexpr int kStride = 16, kAt = 2 * kStride + 4;
            uint8_t plane[6 * kStride], current[6 * kStride];
            std::memset(plane, top, sizeof plane);
            std::memset(current, block, sizeof current);
            plane[kAt - kStride - 1] = static_cast<uint8_t>(corner);
            for (int y = 0; y < 4; ++y) plane[kAt + y * kStride - 1] = static_cast<uint8_t>(left);
            PrepareH264Core(*cores.mb, 0, 0);
            alignas(16) int16_t residual[16];
            alignas(16) uint8_t prediction[16];
            const int mode =
                cores.mb->PredictIntra4x4Best(residual, prediction, plane + kAt, current + kAt, kStride, flags);
            return mode * 256 + prediction[0];
          },
          expectedMode * 256 + expectedFirst};
}

std::vector<KernelEntry> Entries() {
  const unsigned both = kMmxClass | kXmmClass;
  return {
      Worked(Family::kPreprocCore, 7, "FilterCombRows", "WorkedMmx", kMmxClass,
             {Fold("100, 111, 50 gives 105", 100, 50, 111, 105),
              Fold("100, 110, 50 gives 105", 100, 50, 110, 105),
              Fold("100, 110, 97 gives 103", 100, 97, 110, 103),
              Fold("100, 110, 200 gives 105", 100, 200, 110, 105),
              Fold("100, 110, 104 stays", 100, 104, 110, 104)}),
      Worked(Family::kPreprocCore, 7, "FilterCombRows", "WorkedXmm", kXmmClass,
             {Fold("100, 111, 50 gives 106", 100, 50, 111, 106),
              Fold("100, 110, 50 gives 105", 100, 50, 110, 105),
              Fold("100, 110, 97 gives 103", 100, 97, 110, 103),
              Fold("100, 110, 200 gives 105", 100, 200, 110, 105),
              Fold("100, 110, 104 stays", 100, 104, 110, 104)}),
      Worked(Family::kPreprocCore, 27, "ConvertUYVYMode2", "WorkedMmx", kMmxClass,
             {PairedChroma("mode 2 is mode 3: the first row's chroma", 2, 10, 13, 10)}),
      Worked(Family::kPreprocCore, 28, "ConvertUYVYMode3", "WorkedMmx", kMmxClass,
             {PairedChroma("the first row's chroma", 3, 10, 13, 10),
              PairedChroma("0 and 255 give 0", 3, 0, 255, 0)}),
      Worked(Family::kPreprocCore, 29, "ConvertUYVYMode4", "WorkedMmx", kMmxClass,
             {PairedChroma("the second row's chroma", 4, 10, 13, 13),
              PairedChroma("0 and 255 give 255", 4, 0, 255, 255)}),
      Worked(Family::kPreprocCore, 27, "ConvertUYVYMode2", "WorkedXmm", kXmmClass,
             {PairedChroma("10 and 13 give 12", 2, 10, 13, 12)}),
      Worked(Family::kPreprocCore, 28, "ConvertUYVYMode3", "WorkedXmm", kXmmClass,
             {PairedChroma("10 and 13 give 11", 3, 10, 13, 11),
              PairedChroma("0 and 255 give 64", 3, 0, 255, 64)}),
      Worked(Family::kPreprocCore, 29, "ConvertUYVYMode4", "WorkedXmm", kXmmClass,
             {PairedChroma("10 and 13 give 13", 4, 10, 13, 13),
              PairedChroma("0 and 255 give 192", 4, 0, 255, 192)}),
      Worked(Family::kMBCore, 33, "AverageMBBuffers", "Worked", both,
             {Average("0 and 1 give 1", 0, 1, 1), Average("254 and 255 give 255", 254, 255, 255),
              Average("0 and 255 give 128", 0, 255, 128)}),
      Worked(Family::kMBCore, 21, "SubtractBlock", "WorkedMmx", kMmxClass,
             {Subtract("identical blocks are coded", false, 1),
              Subtract("one differing pixel is coded", true, 1)}),
      Worked(Family::kMBCore, 21, "SubtractBlock", "WorkedXmm", kXmmClass,
             {Subtract("identical blocks at threshold 0 are not coded", false, 0),
              Subtract("one differing pixel is coded", true, 1)}),
      Worked(Family::kMBCore, 34, "FindLastCoefficient", "Worked", both, {LastWithDc()}),
      Worked(Family::kMBCore, 79, "PredictIntra4x4Best", "WorkedXmm", kXmmClass,
             {Intra4x4("no neighbours: DC 128", 7, 7, 7, 200, 5 | 4095u << kIntraBiasShift, 2, 128),
              // Every candidate costs 4080: the predicted mode 4 wins (no starting key), and it
              // is a candidate with left and top even when the top-left bit is clear.
              Intra4x4("white on black, predicted 4, all bits", 0, 0, 0, 255,
                       kIntraLeftAvailable | kIntraTopAvailable | kIntraTopLeftAvailable | 4 |
                           100u << kIntraBiasShift,
                       4, 0),
              Intra4x4("white on black, predicted 4, top-left bit clear", 0, 0, 0, 255,
                       kIntraLeftAvailable | kIntraTopAvailable | 4 | 100u << kIntraBiasShift, 4, 0),
              // Predicted mode from bits 0-3 (0x17 reads as 7), the bias from bits 16-27 as an
              // unsigned value (0xFFFF reads as 4095): every top mode is exact, 7 wins.
              Intra4x4("flat top, predicted 0x17, bias field 0xFFFF", 100, 100, 100, 100,
                       kIntraTopAvailable | 0x17 | 0xFFFFu << kIntraBiasShift, 7, 100)}),
  };
}

const bool kRegistered = RegisterKernels(Entries());

}  // namespace
}  // namespace orx::dsp::check
