/*
 * Supplies the trials behind the macroblock-core checks, along with their random blocks and
 * quantiser settings. BlockTrial runs an operation in place on one block of 64 coefficients;
 * ScenarioTrial runs a call with several buffers and integer arguments. Both keep the generated
 * input apart from the subject's and the reference's copies and restore those copies before each
 * run, so runs can be repeated after one Generate. Quantised trials draw a QuantState once per
 * Generate and apply it to both cores, so the two sides work with the same tables and index.
 */
#include "tests/venc/dsp/check/mb_trials.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace orx::dsp::check {

void FillUniform(Rng& rng, int16_t* block, int low, int high) {
  for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(rng.Uniform(low, high));
}

// Positions may repeat and a drawn value may be 0, so `count` is only an upper limit on the
// nonzero coefficients. Half the draws are confined to the first 16 positions; with the quarter of
// the others that land there, about 62.5% fall in that range.
void FillSparse(Rng& rng, int16_t* block, int low, int high) {
  std::memset(block, 0, 64 * sizeof(int16_t));
  int count = rng.Uniform(0, 20);
  for (int i = 0; i < count; ++i) {
    int position = rng.Chance(50) ? rng.Uniform(0, 15) : rng.Uniform(0, 63);
    block[position] = static_cast<int16_t>(rng.Uniform(low, high));
  }
}

namespace {

PreparedTables Build(const std::string& name, int codec, const uint8_t* intra, const uint8_t* inter,
                     bool mpegQuantisation) {
  PreparedTables set;
  set.name = name;
  set.params.codec = codec;
  std::memcpy(set.params.intraMatrix, intra, 64);
  std::memcpy(set.params.interMatrix, inter, 64);
  set.params.mpegQuantisation = mpegQuantisation;
  // Shared ownership keeps the block at one address while PreparedTables values are copied or
  // moved into the vector.
  set.block = std::make_shared<QuantTableBlock>();
  // One static work area serves every build. That works because the builds run one after another,
  // inside the one-time initialisation of QuantTableSets.
  alignas(128) static uint8_t work[kQuantWorkAreaSize];
  CMBCore builder;
  builder.InitQuantTables(set.params, set.block.get(), work);
  return set;
}

}  // namespace

// Built once on first use and constant afterwards. QuantState keeps pointers into this vector, so
// it must not be changed or rebuilt.
const std::vector<PreparedTables>& QuantTableSets() {
  static const std::vector<PreparedTables> sets = [] {
    uint8_t flat[64], small[64], rising[64], largest[64];
    for (int i = 0; i < 64; ++i) {
      flat[i] = 16;
      largest[i] = 255;  // with the non-linear scale's 112: multipliers of 28560, the largest
      small[i] = static_cast<uint8_t>(1 + (i % 5));  // user weights 1..5: levels beyond 2047
      // Weights grow by 2 along a row and 3 down a column, from 8 at index 0 to 8 + 21 + 14 = 43
      // at index 63, so a transposed matrix gives different results.
      rising[i] = static_cast<uint8_t>(8 + 3 * (i / 8) + 2 * (i % 8));
    }
    small[0] = 8;
    std::vector<PreparedTables> v;
    v.push_back(Build("MPEG-2 default", 1, kDefaultIntraQuantMatrix, flat, false));
    v.push_back(Build("MPEG-1 default", 0, kDefaultIntraQuantMatrix, flat, false));
    v.push_back(Build("MPEG-2 small weights", 1, small, small, false));
    v.push_back(Build("MPEG-2 largest weights", 1, largest, largest, false));
    v.push_back(Build("MPEG-4 MPEG-style", 3, rising, rising, true));
    v.push_back(Build("MPEG-4 H.263-style", 3, flat, flat, false));
    v.push_back(Build("VC-1", 4, flat, flat, false));
    return v;
  }();
  return sets;
}

// Subject and reference are separate objects, so each needs this before its run. Bit 5 of k
// becomes the scale-type offset while the selectors receive the whole index: k = 37 sets the
// offset to 32 and selects 37.
void QuantState::Apply(CMBCore& core) const {
  core.quantTables = tables->block.get();
  core.quantScaleTypeOffset = k & 32;
  core.SelectQuantizer(k, intra);
  if (intra) {
    core.SelectIntraDequantizer(k);
  } else {
    core.SelectInterDequantizer(k);
  }
}

std::string QuantState::Describe() const {
  std::ostringstream out;
  out << tables->name << ", index " << k << (intra ? ", intra" : ", inter");
  return out.str();
}

QuantState RandomQuantState(Rng& rng) {
  const auto& sets = QuantTableSets();
  QuantState state;
  state.tables = &sets[rng.Uniform(0, static_cast<int>(sets.size()) - 1)];
  // Yields 1 to 31 or 33 to 63, never 0 or 32. The upper half is picked by Chance, so corner
  // trials still reach both halves.
  state.k = rng.Uniform(1, 31) + (rng.Chance(50) ? 32 : 0);
  state.intra = rng.Chance(50);
  return state;
}

BlockTrial::BlockTrial(Generator generate, Operation operation, Reference reference, int tolerance,
                       bool quantised)
    : generate_(std::move(generate)),
      operation_(std::move(operation)),
      reference_(std::move(reference)),
      tolerance_(tolerance),
      quantised_(quantised) {
  // The base class owns these buffers, so the raw pointers stay valid for the trial's life. Each
  // holds 64 values of 16 bits.
  input_ = NewBuffer(128).as<int16_t>();
  subject_ = NewBuffer(128).as<int16_t>();
  expected_ = NewBuffer(128).as<int16_t>();
}

void BlockTrial::Generate(Rng& rng) {
  if (quantised_) state_ = RandomQuantState(rng);
  generate_(rng, input_);
}

void BlockTrial::RunSubject(CoreSet& subject) {
  if (quantised_) state_.Apply(*subject.mb);
  std::memcpy(subject_, input_, 128);
  operation_(*subject.mb, subject_);
}

void BlockTrial::RunReference(CoreSet& reference) {
  if (quantised_) state_.Apply(*reference.mb);
  std::memcpy(expected_, input_, 128);
  // The reference gets the whole core set, whereas the subject operation gets only the macroblock
  // core.
  reference_(reference, expected_);
}

std::string BlockTrial::Compare() {
  std::string difference = DescribeBlockDifference(input_, subject_, expected_, 64, tolerance_);
  if (!difference.empty() && quantised_) difference = state_.Describe() + ": " + difference;
  return difference;
}

// Each scenario buffer becomes three guarded ones, in the order input, subject, expected, all with
// the same offset. A report of damaged \"buffer 4\" therefore means the subject's copy of scenario
// buffer 1.
ScenarioTrial::ScenarioTrial(MbScenario scenario) : scenario_(std::move(scenario)) {
  for (size_t i = 0; i < scenario_.buffers.size(); ++i) {
    const BufferSpec& spec = scenario_.buffers[i];
    input_.buffer[i] = NewBuffer(spec.size, 16, spec.offset).data();
    subject_.buffer[i] = NewBuffer(spec.size, 16, spec.offset).data();
    expected_.buffer[i] = NewBuffer(spec.size, 16, spec.offset).data();
  }
}

void ScenarioTrial::Generate(Rng& rng) {
  if (scenario_.quantised) state_ = RandomQuantState(rng);
  for (size_t i = 0; i < scenario_.buffers.size(); ++i) {
    for (size_t b = 0; b < scenario_.buffers[i].size; ++b) {
      input_.buffer[i][b] = rng.Byte();
    }
  }
  // The scenario's own generator runs after the random fill so that it can overwrite bytes that
  // need structure, such as a table.
  scenario_.generate(rng, input_);
  for (size_t i = 0; i < scenario_.buffers.size(); ++i) {
    // Input-only buffers are copied once here; Prepare restores just the written ones, which keeps
    // repeated runs cheaper.
    if (scenario_.buffers[i].written) continue;
    std::memcpy(subject_.buffer[i], input_.buffer[i], scenario_.buffers[i].size);
    std::memcpy(expected_.buffer[i], input_.buffer[i], scenario_.buffers[i].size);
  }
}

void ScenarioTrial::Prepare(MbCall& call) const {
  for (size_t i = 0; i < scenario_.buffers.size(); ++i) {
    if (scenario_.buffers[i].written) {
      std::memcpy(call.buffer[i], input_.buffer[i], scenario_.buffers[i].size);
    }
  }
  std::memcpy(call.arg, input_.arg, sizeof call.arg);
}

void ScenarioTrial::RunSubject(CoreSet& subject) {
  if (scenario_.quantised) state_.Apply(*subject.mb);
  Prepare(subject_);
  subjectResult_ = scenario_.run(*subject.mb, subject_);
}

void ScenarioTrial::RunReference(CoreSet& reference) {
  if (scenario_.quantised) state_.Apply(*reference.mb);
  Prepare(expected_);
  // Without a reference of its own, a scenario is checked by making the same call on the reference
  // core.
  expectedResult_ = scenario_.reference ? scenario_.reference(reference, expected_)
                                        : scenario_.run(*reference.mb, expected_);
}

std::string ScenarioTrial::Compare() {
  std::ostringstream out;
  if (scenario_.quantised) out << state_.Describe() << "; ";
  out << "arguments";
  for (int a : input_.arg) out << ' ' << a;
  out << ": ";
  if (subjectResult_ != expectedResult_) {
    out << "result " << subjectResult_ << ", expected " << expectedResult_;
    return out.str();
  }
  for (size_t i = 0; i < scenario_.buffers.size(); ++i) {
    for (size_t b = 0; b < scenario_.buffers[i].size; ++b) {
      if (subject_.buffer[i][b] != expected_.buffer[i][b]) {
        out << "buffer " << i << " byte " << b << ": " << int{subject_.buffer[i][b]}
            << ", expected " << int{expected_.buffer[i][b]};
        // At an odd byte the lower half of the little-endian value has already matched, so the
        // whole value is shown too: byte 37 belongs to value 18.
        if (b % 2 == 1) {
          out << " (16-bit value " << i << "[" << b / 2 << "]: " << subject_.as<int16_t>(i)[b / 2]
              << ", expected " << expected_.as<int16_t>(i)[b / 2] << ")";
        }
        return out.str();
      }
    }
  }
  return {};
}

KernelEntry ScenarioEntry(int slot, const char* operation, const char* label,
                          const char* comparison, int trials, MbScenario scenario) {
  KernelEntry e;
  e.family = Family::kMBCore;
  e.slot = slot;
  e.operation = operation;
  e.label = label;
  e.comparison = comparison;
  e.trials = trials;
  // The scenario is captured by value, so the entry can outlive its registration and each call
  // makes an independent trial.
  e.make = [scenario] { return std::make_unique<ScenarioTrial>(scenario); };
  return e;
}

std::string DescribeBlockDifference(const int16_t* input, const int16_t* got,
                                    const int16_t* expected, int count, int tolerance) {
  for (int i = 0; i < count; ++i) {
    // The subtraction is done in int, so even 32767 - (-32768) doesn't overflow. Tolerance 0
    // demands equality; with 1, 5 against 6 passes and 5 against 7 is reported.
    if (std::abs(got[i] - expected[i]) > tolerance) {
      std::ostringstream out;
      out << "index " << i << ": got " << got[i] << ", expected " << expected[i] << "; input:";
      for (int j = 0; j < count; ++j) out << ' ' << input[j];
      return out.str();
    }
  }
  return {};
}

}  // namespace orx::dsp::check
