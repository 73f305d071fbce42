// Harness entries of block load, residual and reconstruction (slots 20-27, 41-44). The residual
// slots are checked against the model of the running variant's coded flags; the others against
// the plain class, with residuals and offsets of any 16-bit value.
#include "tests/venc/dsp/check/mb_trials.h"
#include "tests/venc/dsp/model/models.h"

namespace orx::dsp::check {
namespace {

constexpr int kTrials = 5000;
constexpr const char* kEqual = "exact, against the plain class";

// 8 rows of up to 16 bytes at a stride of up to 48 bytes.
constexpr size_t kPixels = 8 * 48;

// Strides are 16, 32 or 48. As multiples of 16 they give every row the alignment of the first, so
// a buffer's start offset decides the alignment of the whole access.
void Stride(Rng& rng, MbCall& call, int argument) { call.arg[argument] = 16 * rng.Uniform(1, 3); }

// Residual blocks: mostly reconstruction-sized, sometimes any 16-bit value.
void Residuals(Rng& rng, int16_t* blocks, int count) {
  // The upper bound is range - 1 so that the wide case covers exactly -32768..32767 and the cast
  // loses nothing. The usual case is -300..299, enough to push a reconstructed pixel past either
  // end of 0..255.
  int range = rng.Chance(20) ? 32768 : 300;
  for (int i = 0; i < count; ++i) blocks[i] = static_cast<int16_t>(rng.Uniform(-range, range - 1));
}

// Similar current and prediction pixels, so that thresholds land on both sides.
void SimilarPixels(Rng& rng, uint8_t* current, uint8_t* prediction) {
  // One spread is drawn for the whole trial. At 0 the two pictures are identical. At 8 the
  // differences of a 64-pixel block can sum to 512, so the sums reach both below and above the
  // thresholds of 0..400 that Subtract draws.
  int spread = rng.Uniform(0, 8);
  for (size_t i = 0; i < kPixels; ++i) {
    prediction[i] = static_cast<uint8_t>(rng.Uniform(0, 255));
    // Clamping keeps the pixels similar at the ends of the range: 250 + 8 becomes 255, where the
    // bare cast would wrap to 2 and give a difference of 248.
    current[i] =
        static_cast<uint8_t>(std::clamp(prediction[i] + rng.Uniform(-spread, spread), 0, 255));
  }
}

// Serves the four load slots 20, 22, 41 and 43. Buffer 0 has room for two blocks of 64 values: a
// chroma load fills both, Cb first and Cr from value 64, while a luma load fills one. The source
// offset sets the alignment of the pixels read.
MbScenario Load(bool chroma, bool offset, size_t sourceOffset) {
  MbScenario s;
  s.buffers = {{256}, {kPixels, sourceOffset, false}};
  s.generate = [offset](Rng& rng, MbCall& call) {
    Stride(rng, call, 0);
    // The offset is subtracted from each pixel, and extreme values take the result out of 16 bits:
    // 0 - (-32768) is 32768. The variants must agree with the plain class there too.
    call.arg[1] = offset ? rng.Uniform(-32768, 32767) : 0;
  };
  s.run = [chroma, offset](CMBCore& core, MbCall& call) {
    int16_t* blocks = call.as<int16_t>(0);
    // Exactly one of the four conditions holds for a given pair of flags, so each run makes a
    // single load.
    if (chroma && offset)
      core.LoadChromaPairOffset(blocks, call.buffer[1], call.arg[0], call.arg[1]);
    if (chroma && !offset) core.LoadChromaPair(blocks, call.buffer[1], call.arg[0]);
    if (!chroma && offset) core.LoadBlockOffset(blocks, call.buffer[1], call.arg[0], call.arg[1]);
    if (!chroma && !offset) core.LoadBlock(blocks, call.buffer[1], call.arg[0]);
    return 0;
  };
  return s;
}

// The residual against the model of the coded flags, or (byThreshold false) against the plain
// class, which codes every block.
MbScenario Subtract(bool chroma, size_t rowOffset, bool byThreshold = true) {
  MbScenario s;
  // Current and prediction share the same offset from alignment, but their strides are drawn
  // separately below.
  s.buffers = {{256}, {kPixels, rowOffset, false}, {kPixels, rowOffset, false}};
  s.generate = [](Rng& rng, MbCall& call) {
    SimilarPixels(rng, call.buffer[1], call.buffer[2]);
    Stride(rng, call, 0);
    Stride(rng, call, 1);
    // Zero gets extra weight because it is the edge of the decision: together with a spread of 0
    // it sets a difference sum of 0 against a threshold of 0.
    call.arg[2] = rng.Chance(10) ? 0 : rng.Uniform(0, 400);
  };
  // Unpacks the call in one place, so that the slots and the model functions receive the same six
  // arguments in the same order.
  auto invoke = [](auto&& slot, MbCall& call) {
    return slot(call.as<int16_t>(0), call.buffer[1], call.buffer[2], call.arg[0], call.arg[1],
                call.arg[2]);
  };
  s.run = [chroma, invoke](CMBCore& core, MbCall& call) {
    // A member function cannot be passed without its object, so a lambda binds the core and
    // forwards whatever invoke supplies. The returned coded flags are the scenario's result.
    return chroma ? invoke([&](auto... a) { return core.SubtractChromaPair(a...); }, call)
                  : invoke([&](auto... a) { return core.SubtractBlock(a...); }, call);
  };
  // Without a reference the scenario is run on the reference core as well. The plain class returns
  // 1 for a luma block and 3 for a chroma pair whatever the threshold, which suits the classes
  // that code every block.
  if (byThreshold) {
    s.reference = [chroma, invoke](CoreSet&, MbCall& call) {
      return chroma ? invoke(model::SubtractChromaPair, call) : invoke(model::SubtractBlock, call);
    };
  }
  return s;
}

// Buffer 1 holds both blocks back to back, 128 values in 256 bytes. A row of the output is 16
// pixels wide, so at a stride of 48 each row is followed by 32 bytes that the store must leave as
// they were.
MbScenario Store(bool chroma) {
  MbScenario s;
  s.buffers = {{kPixels}, {256, 0, false}};
  s.generate = [](Rng& rng, MbCall& call) {
    Residuals(rng, call.as<int16_t>(1), 128);
    Stride(rng, call, 0);
  };
  s.run = [chroma](CMBCore& core, MbCall& call) {
    if (chroma) {
      core.StoreChromaPair(call.buffer[0], call.as<int16_t>(1), call.arg[0]);
    } else {
      core.StoreBlockPair(call.buffer[0], call.as<int16_t>(1), call.arg[0]);
    }
    return 0;
  };
  return s;
}

// The output and prediction strides are drawn separately, so a slot that mixes them up differs
// from the plain class.
MbScenario Add(bool chroma) {
  MbScenario s;
  s.buffers = {{kPixels}, {kPixels, 0, false}, {256, 0, false}};
  s.generate = [](Rng& rng, MbCall& call) {
    Residuals(rng, call.as<int16_t>(2), 128);
    Stride(rng, call, 0);
    Stride(rng, call, 1);
    // Covers all four flag combinations. For a block pair, 2 adds the left residual and 1 the
    // right one, and a half whose bit is clear is a copy of the prediction, even though its
    // residual block is filled with random values.
    call.arg[2] = rng.Uniform(0, 3);
  };
  s.run = [chroma](CMBCore& core, MbCall& call) {
    if (chroma) {
      core.AddChromaPair(call.buffer[0], call.buffer[1], call.as<int16_t>(2), call.arg[0],
                         call.arg[1], call.arg[2]);
    } else {
      core.AddBlockPair(call.buffer[0], call.buffer[1], call.as<int16_t>(2), call.arg[0],
                        call.arg[1], call.arg[2]);
    }
    return 0;
  };
  return s;
}

// Unlike the stores without an offset, these slots take the two blocks through separate pointers,
// so each has its own buffer of 64 values.
MbScenario StoreOffset(bool chroma) {
  MbScenario s;
  s.buffers = {{kPixels}, {128, 0, false}, {128, 0, false}};
  s.generate = [](Rng& rng, MbCall& call) {
    Residuals(rng, call.as<int16_t>(1), 64);
    Residuals(rng, call.as<int16_t>(2), 64);
    Stride(rng, call, 0);
    // Half the draws use 128, the level that maps -128..127 back to 0..255. The others take any
    // 16-bit value, so that sums beyond 16 bits are compared as well.
    call.arg[1] = rng.Chance(50) ? 128 : rng.Uniform(-32768, 32767);
    // The row count is 2, 4, 6 or 8, never odd. Rows past the count must stay untouched.
    call.arg[2] = 2 * rng.Uniform(1, 4);
  };
  s.run = [chroma](CMBCore& core, MbCall& call) {
    if (chroma) {
      core.StoreChromaPairOffset(call.buffer[0], call.as<int16_t>(1), call.as<int16_t>(2),
                                 call.arg[0], call.arg[1], call.arg[2]);
    } else {
      core.StoreBlockPairOffset(call.buffer[0], call.as<int16_t>(1), call.as<int16_t>(2),
                                call.arg[0], call.arg[1], call.arg[2]);
    }
    return 0;
  };
  return s;
}

constexpr const char* kFlags = "exact, against the model of the running variant's coded flags";
constexpr const char* kAlwaysCoded = "exact, against the plain class: every block coded";

// Slots 21 and 23 have two entries each because the expected flags depend on the class. The class
// masks of such a pair do not overlap, so a class that changes how it decides its flags has to
// move from one mask to the other.
const KernelRegistrar kEntries[] = {
    KernelRegistrar(ScenarioEntry(20, "LoadBlock", "", kEqual, kTrials, Load(false, false, 5))),
    // The MMX class codes every luma block, the integer-SSE class decides by the threshold.
    KernelRegistrar(OnlyOn(kXmmClass | kRunningClasses, ScenarioEntry(21, "SubtractBlock",
                                                                      "Unaligned", kFlags, kTrials,
                                                                      Subtract(false, 3)))),
    KernelRegistrar(OnlyOn(kMmxClass, ScenarioEntry(21, "SubtractBlock", "AlwaysCoded",
                                                    kAlwaysCoded, kTrials,
                                                    Subtract(false, 3, false)))),
    KernelRegistrar(ScenarioEntry(22, "LoadChromaPair", "", kEqual, kTrials, Load(true, false, 0))),
    // Only the running classes decide a chroma pair's flags by the threshold.
    KernelRegistrar(OnlyOn(kRunningClasses, ScenarioEntry(23, "SubtractChromaPair", "", kFlags,
                                                          kTrials, Subtract(true, 0)))),
    KernelRegistrar(OnlyOn(kMmxClass | kXmmClass,
                           ScenarioEntry(23, "SubtractChromaPair", "AlwaysCoded", kAlwaysCoded,
                                         kTrials, Subtract(true, 5, false)))),
    KernelRegistrar(ScenarioEntry(24, "StoreBlockPair", "", kEqual, kTrials, Store(false))),
    KernelRegistrar(ScenarioEntry(25, "AddBlockPair", "", kEqual, kTrials, Add(false))),
    KernelRegistrar(ScenarioEntry(26, "StoreChromaPair", "", kEqual, kTrials, Store(true))),
    KernelRegistrar(ScenarioEntry(27, "AddChromaPair", "", kEqual, kTrials, Add(true))),
    KernelRegistrar(
        ScenarioEntry(41, "LoadBlockOffset", "", kEqual, kTrials, Load(false, true, 11))),
    KernelRegistrar(
        ScenarioEntry(42, "StoreBlockPairOffset", "", kEqual, kTrials, StoreOffset(false))),
    KernelRegistrar(
        ScenarioEntry(43, "LoadChromaPairOffset", "", kEqual, kTrials, Load(true, true, 0))),
    KernelRegistrar(
        ScenarioEntry(44, "StoreChromaPairOffset", "", kEqual, kTrials, StoreOffset(true))),
};

}  // namespace
}  // namespace orx::dsp::check
