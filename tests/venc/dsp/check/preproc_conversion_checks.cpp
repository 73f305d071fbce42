// Harness entries of the packed 4:2:2 conversions (slots 0, 1, 25-34) against the models: the
// ten kernels at every even width from 2 pixels, unaligned rows and skips that leave gaps
// between destination rows (whose random bytes must survive); the dispatchers with every mode
// from -2 to 6 against the plain dispatcher driving the models. The "Band" entries convert the
// rows of a 1920-wide picture in mode 2 (the benchmark's case).
#include <cstdint>
#include <sstream>

#include "tests/venc/dsp/check/core_scenario.h"
#include "tests/venc/dsp/model/preproc_models.h"

namespace orx::dsp::check {
namespace {

// Converts random packed rows with each mode kernel and each dispatcher, and compares the
// destination planes and how far the source pointer advanced. GenerateRows draws the geometry into
// the call's arguments, which the run and reference lambdas then turn into pointers and skips.
// Kernel fixes the mode when the scenario is built, while Dispatcher draws a new one for each
// trial and reuses argument 3 as a pitch. The table at the end decides which processor classes run
// each scenario and which expectation they must meet.
constexpr int kTrials = 1500;
constexpr const char* kModel = "exact, against the model of the mode's averages";

// Arguments: 0 rows, 1 width (pixels), 2 source skip, 3 luma skip, 4 chroma skip, 5-7 offsets
// of source, luma and chroma from a 16-byte boundary, 8 mode (the dispatchers: destination
// pitch in argument 3).
constexpr int kMaxRows = 6, kMaxWidth = 72, kMaxSkip = 40;
// Two source bytes per pixel plus the largest skip, for every row: 6 * (144 + 40) + 16 = 1120. The
// last 16 bytes absorb a start offset of up to 15.
constexpr size_t kSourceBytes = kMaxRows * (2 * kMaxWidth + kMaxSkip) + 16;
// Luma needs one byte per pixel, yet the plane is sized for two because the dispatcher's mode 1
// doubles the pitch. At width 72 the pitch reaches 144 + 20 = 164, and 6 rows plus an offset of 15
// take 999 of the 1120 bytes.
constexpr size_t kPlaneBytes = kMaxRows * (2 * kMaxWidth + kMaxSkip) + 16;
constexpr int kBandRows = 16, kBandWidth = 1920, kBandSkip = 64;
// No slack for offsets is added here, since GenerateRows sets them to 0 for a band. The size is
// exact: 16 * (3840 + 64) = 62464 bytes.
constexpr size_t kBandSourceBytes = kBandRows * (2 * kBandWidth + kBandSkip);
constexpr size_t kBandPlaneBytes = kBandRows * (kBandWidth + kBandSkip);

// With pairs set the row count is 2, 4 or 6, as kernels that work on two rows at a time need. A
// band ignores pairs, its 16 rows being even already.
void GenerateRows(Rng& rng, CoreCall& call, bool band, bool pairs) {
  call.arg[0] = band    ? kBandRows
                : pairs ? 2 * rng.Uniform(1, kMaxRows / 2)
                        : rng.Uniform(1, kMaxRows);
  // In packed 4:2:2 two neighbouring pixels share one chroma pair, so the width must be even;
  // doubling a draw of 1 to 36 gives 2 to 72.
  call.arg[1] = band ? kBandWidth : 2 * rng.Uniform(1, kMaxWidth / 2);
  for (int i = 2; i < 5; ++i) call.arg[i] = band ? kBandSkip : rng.Uniform(0, kMaxSkip);
  // Each pointer gets its own misalignment, so source, luma and chroma are rarely aligned alike.
  for (int i = 5; i < 8; ++i) call.arg[i] = band ? 0 : rng.Uniform(0, 15);
}

std::string Describe(const CoreCall& c) {
  std::ostringstream out;
  out << "rows " << c.arg[0] << ", width " << c.arg[1] << ", skips " << c.arg[2] << '/' << c.arg[3]
      << '/' << c.arg[4] << ", offsets " << c.arg[5] << '/' << c.arg[6] << '/' << c.arg[7]
      << ", mode " << c.arg[8];
  return out.str();
}

// Calls the one kernel that matches the byte order and mode. The mode must be 0 to 4, because the
// switch has no default and would otherwise leave end null or pick a kernel of the other byte
// order.
int64_t RunKernel(CPreprocCore& core, CoreCall& c, bool uyvy, int mode) {
  const uint8_t* source = c.buffer[0] + c.arg[5];
  uint8_t* luma = c.buffer[1] + c.arg[6];
  uint8_t* chroma = c.buffer[2] + c.arg[7];
  const int rows = c.arg[0], width = c.arg[1], skip = c.arg[2], lumaSkip = c.arg[3],
            chromaSkip = c.arg[4];
  const uint8_t* end = nullptr;
  // UYVY modes map to cases 0 to 4 and YUY2 modes to 5 to 9, so YUY2 mode 2 becomes case 7.
  switch (mode + (uyvy ? 0 : 5)) {
    case 0:
      // Mode 0 writes luma only: it gets neither a chroma pointer nor a chroma skip, so the chroma
      // buffer must come out unchanged.
      end = core.ConvertUYVYMode0(rows, width, skip, lumaSkip, source, luma);
      break;
    case 1:
      end = core.ConvertUYVYMode1(rows, width, skip, lumaSkip, chromaSkip, source, luma, chroma);
      break;
    case 2:
      end = core.ConvertUYVYMode2(rows, width, skip, lumaSkip, chromaSkip, source, luma, chroma);
      break;
    case 3:
      end = core.ConvertUYVYMode3(rows, width, skip, lumaSkip, chromaSkip, source, luma, chroma);
      break;
    case 4:
      end = core.ConvertUYVYMode4(rows, width, skip, lumaSkip, chromaSkip, source, luma, chroma);
      break;
    case 5:
      end = core.ConvertYUY2Mode0(rows, width, skip, lumaSkip, source, luma);
      break;
    case 6:
      end = core.ConvertYUY2Mode1(rows, width, skip, lumaSkip, chromaSkip, source, luma, chroma);
      break;
    case 7:
      end = core.ConvertYUY2Mode2(rows, width, skip, lumaSkip, chromaSkip, source, luma, chroma);
      break;
    case 8:
      end = core.ConvertYUY2Mode3(rows, width, skip, lumaSkip, chromaSkip, source, luma, chroma);
      break;
    case 9:
      end = core.ConvertYUY2Mode4(rows, width, skip, lumaSkip, chromaSkip, source, luma, chroma);
      break;
  }
  // A distance instead of a pointer, so that runs on different buffers can be compared.
  return end - source;
}

// With `oneRowsChroma` the reference is the model of the MMX class's paired modes.
CoreScenario Kernel(bool uyvy, int mode, bool band, bool oneRowsChroma = false) {
  CoreScenario s;
  s.buffers = {{band ? kBandSourceBytes : kSourceBytes},
               {band ? kBandPlaneBytes : kPlaneBytes, true},
               {band ? kBandPlaneBytes : kPlaneBytes, true}};
  s.generate = [mode, band](Rng& rng, CoreCall& call) {
    // Mode 1 is the only one tried with odd row counts; the others, mode 0 included, get even
    // ones.
    GenerateRows(rng, call, band, mode != 1);
    // Serves the description only, as the run and reference lambdas use the captured mode.
    call.arg[8] = mode;
  };
  s.run = [uyvy, mode](CoreSet& cores, CoreCall& c) { return RunKernel(*cores.pp, c, uyvy, mode); };
  if (oneRowsChroma) {
    s.reference = [uyvy, mode](CoreSet&, CoreCall& c) -> int64_t {
      const uint8_t* source = c.buffer[0] + c.arg[5];
      // The model also returns the end of the source, reduced below to the same distance that
      // RunKernel returns.
      return model::ConvertPackedOneRowsChroma(uyvy, mode, c.arg[0], c.arg[1], c.arg[2], c.arg[3],
                                               c.arg[4], source, c.buffer[1] + c.arg[6],
                                               c.buffer[2] + c.arg[7]) -
             source;
    };
  }
  s.describe = Describe;
  return s;
}

CoreScenario Dispatcher(bool uyvy) {
  CoreScenario s;
  s.buffers = {{kSourceBytes}, {kPlaneBytes, true}, {kPlaneBytes, true}};
  s.generate = [](Rng& rng, CoreCall& call) {
    // The mode is not known yet, so the row count is even for all of them. This call must come
    // before argument 3 is set below, since it fills that argument with a plain skip.
    GenerateRows(rng, call, false, true);
    // Goes past the kernel modes 0 to 4 on both sides, so the handling of unknown modes is
    // compared too.
    const int mode = rng.Uniform(-2, 6);
    // Mode 1 writes chroma rows half a pitch apart: the pitch holds two rows.
    call.arg[3] = (mode == 1 ? 2 : 1) * call.arg[1] + rng.Uniform(0, kMaxSkip / 2);
    // The run lambda reads the mode from here, because it changes from trial to trial.
    call.arg[8] = mode;
  };
  s.run = [uyvy](CoreSet& cores, CoreCall& c) -> int64_t {
    const uint8_t* source = c.buffer[0] + c.arg[5];
    // Both planes go in as one array with a single pitch; the chroma skip in argument 4 is drawn
    // but not passed.
    uint8_t* const destinations[2] = {c.buffer[1] + c.arg[6], c.buffer[2] + c.arg[7]};
    CPreprocCore& core = *cores.pp;
    const uint8_t* end = uyvy ? core.ConvertUYVY(c.arg[0], c.arg[1], c.arg[2], c.arg[3], source,
                                                 destinations, c.arg[8])
                              : core.ConvertYUY2(c.arg[0], c.arg[1], c.arg[2], c.arg[3], source,
                                                 destinations, c.arg[8]);
    return end - source;
  };
  // Has its own text because argument 3 is a pitch here, which Describe would print as a skip.
  s.describe = [](const CoreCall& c) {
    std::ostringstream out;
    out << "rows " << c.arg[0] << ", width " << c.arg[1] << ", source skip " << c.arg[2]
        << ", destination pitch " << c.arg[3] << ", mode " << c.arg[8];
    return out.str();
  };
  return s;
}

KernelEntry Entry(int slot, const char* operation, const char* label, CoreScenario scenario,
                  int trials = kTrials, const char* comparison = kModel) {
  return CoreScenarioEntry(Family::kPreprocCore, slot, operation, label, comparison, trials,
                           std::move(scenario));
}

constexpr const char* kDispatch =
    "exact, against the plain dispatcher driving the models of the mode kernels";

// The paired modes average the two rows' chroma in the classes with a byte average; the MMX
// class takes one row's chroma.
constexpr unsigned kAveragingClasses = kXmmClass | kRunningClasses;
constexpr const char* kOneRow = "exact, against the model of one row's chroma per pair";

// Modes 0 and 1 have a single entry for all classes. Modes 2 to 4 have one entry for the averaging
// classes and one for the MMX class, as their expected chroma differs; running either on the wrong
// class would report false mismatches. The Band entries make only 3 trials, each converting 16 *
// 1920 pixels.
const KernelRegistrar kEntries[] = {
    KernelRegistrar(Entry(0, "ConvertUYVY", "", Dispatcher(true), kTrials, kDispatch)),
    KernelRegistrar(Entry(1, "ConvertYUY2", "", Dispatcher(false), kTrials, kDispatch)),
    KernelRegistrar(Entry(25, "ConvertUYVYMode0", "", Kernel(true, 0, false))),
    KernelRegistrar(Entry(26, "ConvertUYVYMode1", "", Kernel(true, 1, false))),
    KernelRegistrar(OnlyOn(kAveragingClasses, Entry(27, "ConvertUYVYMode2", "", Kernel(true, 2, false)))),
    KernelRegistrar(OnlyOn(kMmxClass, Entry(27, "ConvertUYVYMode2", "OneRowsChroma",
                                            Kernel(true, 2, false, true), kTrials, kOneRow))),
    KernelRegistrar(OnlyOn(kAveragingClasses, Entry(27, "ConvertUYVYMode2", "Band", Kernel(true, 2, true), 3))),
    KernelRegistrar(OnlyOn(kAveragingClasses, Entry(28, "ConvertUYVYMode3", "", Kernel(true, 3, false)))),
    KernelRegistrar(OnlyOn(kMmxClass, Entry(28, "ConvertUYVYMode3", "OneRowsChroma",
                                            Kernel(true, 3, false, true), kTrials, kOneRow))),
    KernelRegistrar(OnlyOn(kAveragingClasses, Entry(29, "ConvertUYVYMode4", "", Kernel(true, 4, false)))),
    KernelRegistrar(OnlyOn(kMmxClass, Entry(29, "ConvertUYVYMode4", "OneRowsChroma",
                                            Kernel(true, 4, false, true), kTrials, kOneRow))),
    KernelRegistrar(Entry(30, "ConvertYUY2Mode0", "", Kernel(false, 0, false))),
    KernelRegistrar(Entry(31, "ConvertYUY2Mode1", "", Kernel(false, 1, false))),
    KernelRegistrar(OnlyOn(kAveragingClasses, Entry(32, "ConvertYUY2Mode2", "", Kernel(false, 2, false)))),
    KernelRegistrar(OnlyOn(kMmxClass, Entry(32, "ConvertYUY2Mode2", "OneRowsChroma",
                                            Kernel(false, 2, false, true), kTrials, kOneRow))),
    KernelRegistrar(OnlyOn(kAveragingClasses, Entry(32, "ConvertYUY2Mode2", "Band", Kernel(false, 2, true), 3))),
    KernelRegistrar(OnlyOn(kAveragingClasses, Entry(33, "ConvertYUY2Mode3", "", Kernel(false, 3, false)))),
    KernelRegistrar(OnlyOn(kMmxClass, Entry(33, "ConvertYUY2Mode3", "OneRowsChroma",
                                            Kernel(false, 3, false, true), kTrials, kOneRow))),
    KernelRegistrar(OnlyOn(kAveragingClasses, Entry(34, "ConvertYUY2Mode4", "", Kernel(false, 4, false)))),
    KernelRegistrar(OnlyOn(kMmxClass, Entry(34, "ConvertYUY2Mode4", "OneRowsChroma",
                                            Kernel(false, 4, false, true), kTrials, kOneRow))),
};

}  // namespace
}  // namespace orx::dsp::check
