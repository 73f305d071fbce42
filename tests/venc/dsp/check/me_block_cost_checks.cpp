// Harness entries of the motion-estimation block costs (slots 0-11): the running variant
// against the plain class where the results are equal, and against the two-step rounding model
// where a reference is interpolated in both directions.
#include <cstdint>

#include "tests/venc/dsp/check/me_geometry.h"
#include "tests/venc/dsp/model/motion_models.h"

namespace orx::dsp::check {
namespace {

constexpr int kTrials = 1500;
constexpr const char* kEqual = "exact, against the plain class";
constexpr const char* kTwoStep =
    "exact, against the two-step model: diagonal half samples take the horizontal means first";

// A flag as the callers may pass it: mostly 0 or 1, now and then another non-zero value.
int RandomFlag(Rng& rng) {
  // A flag tested for being non-zero treats -1 and 5 like 1, while one used as a number or an
  // index gives a different cost here.
  if (rng.Chance(10)) return rng.Chance(50) ? -1 : 5;
  return rng.Uniform(0, 1);
}

// Arguments 0 to 2 belong to the geometry, so a slot's own values start at 3.
void Flags(Rng& rng, CoreCall& call) {
  call.arg[3] = RandomFlag(rng);
  call.arg[4] = RandomFlag(rng);
}

// Runs after the geometry has been generated and leaves its arguments alone; the quarter-sample
// lambdas below pass these two values on unchanged.
void Fractions(Rng& rng, CoreCall& call) {
  call.arg[3] = rng.Uniform(0, 3);
  call.arg[4] = rng.Uniform(0, 4);  // 4: out of range, answers 0
}

// The second reference of the bidirectional cost, within a few samples of the first.
void BidirArguments(Rng& rng, CoreCall& call) {
  // An offset into buffer 0, built on the stride and position already in arguments 0 and 2. With
  // stride 32 and position 130 (row 4, column 2), moving by -2 rows and -2 columns gives 130 - 64
  // - 2 = 64, which is row 2, column 0.
  call.arg[3] = call.arg[2] + rng.Uniform(-2, 2) * call.arg[0] + rng.Uniform(-2, 2);
  for (int i = 4; i < 8; ++i) call.arg[i] = RandomFlag(rng);
}

constexpr const char* kHalfThePixels =
    "exact, against the model of the SAD estimated from half the pixels";
constexpr const char* kTruncating =
    "exact, against the model of the MMX half samples: truncating means, the full-pel case "
    "from half the pixels";

// The packed setting: buffer 1 holds the packed current block, the reference is a second
// packed block at the start of buffer 0; with `halfThePixels` the reference is the model of the
// estimate.
CoreScenario PackedSad(bool halfThePixels = false) {
  // This scenario does not use the shared geometry: both blocks are 16 rows of 16 samples without
  // gaps, hence 256 bytes each.
  CoreScenario s;
  s.buffers = {{256}, {256}};
  s.generate = [](Rng& rng, CoreCall& call) {
    if (rng.Chance(50)) {
      // XOR with 0 to 3 changes just the two low bits, so a sample moves by at most 3 and cannot
      // wrap. The sum then stays at or below 256 x 3 = 768, which exercises close matches; the
      // other trials leave both buffers as they came.
      for (int i = 0; i < 256; ++i) call.buffer[1][i] = call.buffer[0][i] ^ (rng.Uniform(0, 3));
    }
  };
  s.run = [](CoreSet& cores, CoreCall& call) -> int64_t {
    // The cost call receives the reference alone, so the current block has to be set on the core
    // first; stride 16 is what makes it packed.
    cores.me->SetBlock(call.buffer[1], 16);
    return cores.me->Sad16Packed(call.buffer[0]);
  };
  if (halfThePixels) {
    s.reference = [](CoreSet&, CoreCall& call) -> int64_t {
      // Both blocks come straight from the buffers, so the model needs no core to be aimed.
      return model::SadFromHalfThePixels(call.buffer[1], call.buffer[0], 16, 16);
    };
  }
  return s;
}

std::vector<KernelEntry> Entries() {
  // The right half is the one setting missing from the aligned list below, so it goes just to the
  // 8-wide slots 4, 9 and 10.
  const std::vector<MeSetting> all = {MeSetting::kWhole,      MeSetting::kTopHalf,
                                      MeSetting::kBottomHalf, MeSetting::kTopField,
                                      MeSetting::kBottomField, MeSetting::kRightHalf};
  const std::vector<MeSetting> whole = {MeSetting::kWhole};
  const std::vector<MeSetting> aligned = AlignedSettings();
  // A plain function pointer, which the cost lambdas capture by copy. They run after this function
  // has returned, so they must not hold references to its locals.
  auto ref = ReferencePosition;
  std::vector<KernelEntry> e;
  // Slots 5-8 of the MMX class and slot 5 of the integer-SSE class estimate from half the
  // pixels: their entries are the ones labelled so, the others leave those classes out.
  auto add = [&](int slot, const char* name, const char* label, const char* comparison,
                 CoreScenario scenario, unsigned variants = kEveryClass) {
    KernelEntry entry = CoreScenarioEntry(Family::kMotionEstimationCore, slot, name, label,
                                          comparison, kTrials, std::move(scenario));
    // The default mask doubles as "not specified": for slots 5 to 8 it is narrowed here, while an
    // explicit mask passes through. Slot 9 keeps every class, slot 6 without a mask becomes
    // kXmmClass | kRunningClasses, and slot 6 with kMmxClass stays as given.
    if (slot >= 5 && slot <= 8 && variants == kEveryClass) {
      variants = slot == 5 ? kRunningClasses : kXmmClass | kRunningClasses;
    }
    entry.variants = variants;
    e.push_back(std::move(entry));
  };
  add(0, "Satd16", "", kEqual, MeBlockScenario(aligned, {}, [=](auto& core, auto& c) {
        return core.Satd16(ref(c));
      }));
  add(1, "Satd8x16", "", kEqual, MeBlockScenario(whole, {}, [=](auto& core, auto& c) {
        return core.Satd8x16(ref(c));
      }));
  add(2, "SatdSubPel", "", kEqual, MeBlockScenario(whole, Fractions, [=](auto& core, auto& c) {
        return core.SatdSubPel(ref(c), c.arg[3], c.arg[4]);
      }));
  add(3, "QuarterPelSads16", "", kEqual, MeBlockScenario(aligned, Fractions, [=](auto& core, auto& c) {
        return core.QuarterPelSads16(ref(c), c.arg[3], c.arg[4]);
      }));
  add(4, "QuarterPelSads8", "", kEqual, MeBlockScenario(all, Fractions, [=](auto& core, auto& c) {
        return core.QuarterPelSads8(ref(c), c.arg[3], c.arg[4]);
      }));
  add(5, "Sad16Packed", "", kEqual, PackedSad());
  add(5, "Sad16Packed", "HalfThePixels", kHalfThePixels, PackedSad(true), kMmxClass | kXmmClass);
  auto halfThePixels = [=](CMotionEstimationCore& core, CoreCall& c) -> int64_t {
    // Block, stride and rows are read back from the aimed core, so one model serves 16-row and
    // 8-row settings and both field settings.
    return model::SadFromHalfThePixels(core.block, ref(c), core.stride, core.rows);
  };
  add(6, "Sad16", "HalfThePixels", kHalfThePixels,
      MeBlockScenario(
          aligned, {}, [=](auto& core, auto& c) { return core.Sad16(ref(c)); }, halfThePixels),
      kMmxClass);
  add(7, "Sad16Prefetch", "HalfThePixels", kHalfThePixels,
      MeBlockScenario(
          aligned, {}, [=](auto& core, auto& c) { return core.Sad16Prefetch(ref(c)); },
          halfThePixels),
      kMmxClass);
  add(6, "Sad16", "", kEqual, MeBlockScenario(aligned, {}, [=](auto& core, auto& c) {
        return core.Sad16(ref(c));
      }));
  add(7, "Sad16Prefetch", "", kEqual, MeBlockScenario(aligned, {}, [=](auto& core, auto& c) {
        return core.Sad16Prefetch(ref(c));
      }));
  // Shared by the three slot 8 entries, which differ in their flags, their reference model and the
  // classes they cover.
  auto halfPel = [=](auto& core, auto& c) -> int64_t {
    return core.SadHalfPel16(ref(c), c.arg[3], c.arg[4]);
  };
  auto halfPelModel = [=](CMotionEstimationCore& core, CoreCall& c) -> int64_t {
    return model::SadHalfPel16(core.block, core.stride, core.rows, ref(c), c.arg[3], c.arg[4]);
  };
  add(8, "SadHalfPel16", "", kTwoStep, MeBlockScenario(aligned, Flags, halfPel, halfPelModel));
  // Random flags are both non-zero in about 0.55 x 0.55, or 30 percent, of the trials. Fixing them
  // at 1 gives the diagonal case all the trials of this entry.
  add(8, "SadHalfPel16", "diagonal", kTwoStep,
      MeBlockScenario(aligned, [](Rng&, CoreCall& c) { c.arg[3] = c.arg[4] = 1; }, halfPel,
                halfPelModel));
  add(8, "SadHalfPel16", "Truncating", kTruncating,
      MeBlockScenario(aligned, Flags, halfPel,
                      [=](CMotionEstimationCore& core, CoreCall& c) -> int64_t {
                        return model::SadHalfPel16Truncating(core.block, core.stride, core.rows,
                                                             ref(c), c.arg[3], c.arg[4]);
                      }),
      kMmxClass);
  add(9, "Sad8", "", kEqual, MeBlockScenario(all, {}, [=](auto& core, auto& c) {
        return core.Sad8(ref(c));
      }));
  add(10, "SadHalfPel8", "", kEqual, MeBlockScenario(all, Flags, [=](auto& core, auto& c) {
        return core.SadHalfPel8(ref(c), c.arg[3], c.arg[4]);
      }));
  add(11, "SadBidirHalfPel16", "", kTwoStep,
      MeBlockScenario(
          aligned, BidirArguments,
          [=](auto& core, auto& c) -> int64_t {
            // Argument 3 is an offset here, not a flag, so this cost must be paired with
            // BidirArguments. With Flags it could be -1 and the second reference would start
            // before buffer 0.
            return core.SadBidirHalfPel16(ref(c), c.buffer[0] + c.arg[3], c.arg[4], c.arg[5],
                                          c.arg[6], c.arg[7]);
          },
          [=](CMotionEstimationCore& core, CoreCall& c) -> int64_t {
            // The model receives the same two positions and the four flags in the same order as
            // the slot; a change to one call has to be made in the other.
            return model::SadBidirHalfPel16(core.block, core.stride, core.rows, ref(c),
                                            c.buffer[0] + c.arg[3], c.arg[4], c.arg[5], c.arg[6],
                                            c.arg[7]);
          }));
  return e;
}

// The variable exists for its initialiser, which registers the entries during static
// initialisation without a call from elsewhere. In a static library, a linker may drop an object
// file that nothing refers to, and its entries with it.
const bool kRegistered = RegisterKernels(Entries());

}  // namespace
}  // namespace orx::dsp::check
