// Harness entries of border padding, macroblock buffers and the last-coefficient search
// (slots 28-34), against the plain class.
#include <algorithm>
#include <numeric>

#include "tests/venc/dsp/check/mb_trials.h"

namespace orx::dsp::check {
namespace {

// Trials per variant for each entry below, in place of the KernelEntry default of 1000.
constexpr int kTrials = 3000;
constexpr const char* kEqual = "exact, against the plain class";

// A padded plane: up to 4 rows of up to 64 bytes with 32-byte borders, stride up to 160.
constexpr size_t kPlane = 4 * 160;

// The running class needs widths and strides of multiples of 16 and aligned rows; with
// `anyAlignment` (the MMX and integer-SSE classes) rows start anywhere, widths are any count
// of at least 8 bytes (pairs for chroma) and strides any length.
MbScenario PadHorizontal(bool chroma, bool anyAlignment = false) {
  MbScenario s;
  s.buffers = {{kPlane}};
  s.generate = [chroma, anyAlignment](Rng& rng, MbCall& call) {
    if (anyAlignment) {
      call.arg[0] = chroma ? 2 * rng.Uniform(4, 32) : rng.Uniform(8, 64);
      // The 64 extra bytes leave room for a 32-byte border on both sides of a row. Width 17 with
      // slack 3 gives stride 84: with arg[3] = 5 the row covers bytes 37 to 53, its right border
      // ends at 85 and the next row's left border begins at 89.
      call.arg[1] = call.arg[0] + 64 + rng.Uniform(0, 16);
      call.arg[3] = rng.Uniform(0, 15);
    } else {
      call.arg[0] = 16 * rng.Uniform(1, 4);
      call.arg[1] = call.arg[0] + 64 + 16 * rng.Uniform(0, 1);
      call.arg[3] = 0;
    }
    call.arg[2] = rng.Uniform(1, 3);  // rows
  };
  s.run = [chroma](CMBCore& core, MbCall& call) {
    // arg[3] only shifts the starting address and isn't passed to the slot. Even four rows at the
    // widest stride, 144, end at 47 + 3 * 144 + 64 + 32 = 575, inside the 640-byte plane.
    uint8_t* first = call.buffer[0] + 32 + call.arg[3];
    if (chroma) {
      core.PadChromaBordersHorizontal(first, call.arg[0], call.arg[1], call.arg[2]);
    } else {
      core.PadBordersHorizontal(first, call.arg[0], call.arg[1], call.arg[2]);
    }
    return 0;
  };
  return s;
}

MbScenario PadVertical(bool anyAlignment = false) {
  MbScenario s;
  // The two offsets differ, so bringing one pointer to an 8 or 16-byte boundary leaves the other
  // off it. The second buffer is input only.
  s.buffers = {{1024, anyAlignment ? 3u : 0u}, {128, anyAlignment ? 7u : 0u, false}};
  s.generate = [anyAlignment](Rng& rng, MbCall& call) {
    call.arg[0] = 16 * rng.Uniform(1, 4);  // length
    call.arg[1] = rng.Uniform(1, 4);       // count
    const int extra = anyAlignment ? rng.Uniform(1, 64) : 16 * rng.Uniform(1, 4);
    // The draw above never gives 0, so a zero step comes from Chance alone, which corners leave
    // random. An all-high trial thus meets both 0 and 64.
    call.arg[2] = rng.Chance(50) ? 0 : extra;  // extra step
  };
  s.run = [](CMBCore& core, MbCall& call) {
    core.PadBordersVertical(call.buffer[0], call.buffer[1], call.arg[0], call.arg[1], call.arg[2]);
    return 0;
  };
  return s;
}

MbScenario CopyBand(bool anyAlignment = false) {
  MbScenario s;
  // Eight rows at the widest stride, 48 bytes, fill each buffer exactly, so touching a ninth row
  // at that stride would run into the canaries.
  s.buffers = {{8 * 48, anyAlignment ? 5u : 0u}, {8 * 48, anyAlignment ? 9u : 0u, false}};
  s.generate = [anyAlignment](Rng& rng, MbCall& call) {
    // The two strides are drawn separately and usually differ, which shows up a body that mixes
    // them. The smallest, 16, leaves no gap between 16-byte rows.
    call.arg[0] = anyAlignment ? rng.Uniform(16, 48) : 16 * rng.Uniform(1, 3);
    call.arg[1] = anyAlignment ? rng.Uniform(16, 48) : 16 * rng.Uniform(1, 3);
  };
  s.run = [](CMBCore& core, MbCall& call) {
    core.Copy16x16(call.buffer[0], call.buffer[1], call.arg[0], call.arg[1]);
    return 0;
  };
  return s;
}

// The destination's 384 bytes equal one 256-byte and one 128-byte source together. Copying uses
// only the first three buffers; averaging takes a second pair of sources as well.
MbScenario MacroblockBuffers(bool average, bool anyAlignment = false) {
  MbScenario s;
  if (anyAlignment) {
    s.buffers = {{384, 1}, {256, 3, false}, {128, 5, false}, {256, 7, false}, {128, 9, false}};
  } else {
    s.buffers = {{384}, {256, 0, false}, {128, 0, false}, {256, 0, false}, {128, 0, false}};
  }
  // Nothing is left to draw, as ScenarioTrial::Generate has already filled every buffer with
  // random bytes, but it calls this function unconditionally, so it must be set.
  s.generate = [](Rng&, MbCall&) {};
  s.run = [average](CMBCore& core, MbCall& call) {
    if (average) {
      core.AverageMBBuffers(call.buffer[0], call.buffer[1], call.buffer[2], call.buffer[3],
                            call.buffer[4]);
    } else {
      core.CopyMBBuffer(call.buffer[0], call.buffer[1], call.buffer[2]);
    }
    return 0;
  };
  return s;
}

MbScenario LastCoefficient() {
  MbScenario s;
  // Both buffers are inputs, so the returned index is the real result; the byte comparison still
  // notices a stray write to either.
  s.buffers = {{128, 0, false}, {64, 0, false}};
  s.generate = [](Rng& rng, MbCall& call) {
    // In an all-low corner the drawn count is 0, so the search also meets a block with no nonzero
    // coefficient.
    FillSparse(rng, call.as<int16_t>(0), -300, 300);
    // A position-to-scan table: a permutation of 0..63 with entry 0 = 0.
    uint8_t* table = call.buffer[1];
    std::iota(table, table + 64, 0);
    // Swapping keeps the table a permutation whatever the corner answers. The lower bound of 1 and
    // the stop at i = 2 leave entry 0 in place; an all-high corner swaps each entry with itself
    // and keeps the identity.
    for (int i = 63; i > 1; --i) std::swap(table[i], table[rng.Uniform(1, i)]);
  };
  s.run = [](CMBCore& core, MbCall& call) {
    return core.FindLastCoefficient(call.as<int16_t>(0), call.buffer[1]);
  };
  return s;
}

// Building this array registers the entries during static initialisation. Slots 28 to 33 appear
// twice: the aligned form runs on every class, the AnyAlignment form on the MMX and integer-SSE
// classes only. Slot 34 has just the first form.
const KernelRegistrar kEntries[] = {
    KernelRegistrar(
        ScenarioEntry(28, "PadBordersHorizontal", "", kEqual, kTrials, PadHorizontal(false))),
    KernelRegistrar(
        ScenarioEntry(29, "PadChromaBordersHorizontal", "", kEqual, kTrials, PadHorizontal(true))),
    KernelRegistrar(ScenarioEntry(30, "PadBordersVertical", "", kEqual, kTrials, PadVertical())),
    KernelRegistrar(ScenarioEntry(31, "Copy16x16", "", kEqual, kTrials, CopyBand())),
    KernelRegistrar(
        ScenarioEntry(32, "CopyMBBuffer", "", kEqual, kTrials, MacroblockBuffers(false))),
    KernelRegistrar(
        ScenarioEntry(33, "AverageMBBuffers", "", kEqual, kTrials, MacroblockBuffers(true))),
    KernelRegistrar(
        ScenarioEntry(34, "FindLastCoefficient", "", kEqual, kTrials, LastCoefficient())),
    // The MMX and integer-SSE bodies take any alignment and (padding) widths of 8 and more.
    KernelRegistrar(OnlyOn(kMmxClass | kXmmClass,
                           ScenarioEntry(28, "PadBordersHorizontal", "AnyAlignment", kEqual,
                                         kTrials, PadHorizontal(false, true)))),
    KernelRegistrar(OnlyOn(kMmxClass | kXmmClass,
                           ScenarioEntry(29, "PadChromaBordersHorizontal", "AnyAlignment", kEqual,
                                         kTrials, PadHorizontal(true, true)))),
    KernelRegistrar(OnlyOn(kMmxClass | kXmmClass,
                           ScenarioEntry(30, "PadBordersVertical", "AnyAlignment", kEqual,
                                         kTrials, PadVertical(true)))),
    KernelRegistrar(OnlyOn(kMmxClass | kXmmClass, ScenarioEntry(31, "Copy16x16", "AnyAlignment",
                                                                kEqual, kTrials, CopyBand(true)))),
    KernelRegistrar(OnlyOn(kMmxClass | kXmmClass,
                           ScenarioEntry(32, "CopyMBBuffer", "AnyAlignment", kEqual, kTrials,
                                         MacroblockBuffers(false, true)))),
    KernelRegistrar(OnlyOn(kMmxClass | kXmmClass,
                           ScenarioEntry(33, "AverageMBBuffers", "AnyAlignment", kEqual, kTrials,
                                         MacroblockBuffers(true, true)))),
};

}  // namespace
}  // namespace orx::dsp::check
