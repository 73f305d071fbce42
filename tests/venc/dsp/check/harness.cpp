/*
 * Runs registered kernel entries on a variant's cores and on reference cores and describes the
 * first disagreement as text. Entries gather in one registry during static initialisation;
 * RunEntry and RunCornerEntry both pass through RunTrials, which builds the two core sets, seeds a
 * generator and has the entry make its trial. Each round then generates inputs, runs the subject,
 * checks the x87 unit, runs the reference, compares, and looks at the canaries. An empty string
 * means agreement throughout this code, so any text ends the run.
 */
#include "tests/venc/dsp/check/harness.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sstream>

#include "platform/cpuid.h"
#include "tests/venc/dsp/model/preproc_models.h"
#include "venc/dsp/core_factories.h"
#include "venc/dsp/cpu_features.h"

namespace orx::dsp::check {
namespace {

constexpr size_t kCanaryBytes = 64;
constexpr uint8_t kCanary = 0xA5;
constexpr uint64_t kDefaultSeed = 0x0D5B5EEDu;

// k must lie in 1 to 63, since 0 would shift by the full 64 bits, which is undefined; the calls
// here use 7 and 45.
uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

uint64_t SplitMix(uint64_t& x) {
  uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A function-local static is built on first use, so registrars in other translation units can add
// entries whatever the order of static initialisation.
std::vector<KernelEntry>& Registry() {
  static std::vector<KernelEntry> entries;
  return entries;
}

}  // namespace

const char* FamilyName(Family family) {
  switch (family) {
    case Family::kMBCore:
      return "CMBCore";
    case Family::kMotionEstimationCore:
      return "CMotionEstimationCore";
    case Family::kPreprocCore:
      return "CPreprocCore";
    case Family::kMotionDetector:
      return "CMotionDetector";
    case Family::kInversePulldown:
      return "CInversePulldown";
  }
  return "?";
}

// SplitMix advances `seed` by reference, so the four words come from different inputs and differ.
// They can't all be zero, a state from which Next would return 0 for ever.
Rng::Rng(uint64_t seed) {
  for (auto& s : state_) s = SplitMix(seed);
}

// The result and `t` are taken from the old state_[1], before the xor steps change it; each step
// uses words already updated above it, so their order fixes the sequence.
uint64_t Rng::Next() {
  uint64_t result = Rotl(state_[1] * 5, 7) * 9;
  uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = Rotl(state_[3], 45);
  return result;
}

// low must not exceed high: low = high + 1 makes the span 0 and the remainder undefined. The span
// is computed in 64 bits, so even the full int range fits. Uniform(-300, 300) has span 601, and
// remainders 0 to 600 map to -300 to 300.
int Rng::Uniform(int low, int high) {
  uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(high) - low + 1);
  switch (corner_) {
    case Corner::kNone:
      break;
    case Corner::kLow:
      return low;
    case Corner::kHigh:
      return high;
    case Corner::kAlternate:
      // The flag flips before it is read, so the first draw gives low. SetCorner doesn't reset it,
      // so an odd number of draws makes the next alternating trial start with high.
      alternate_ = !alternate_;
      return alternate_ ? low : high;
    case Corner::kEnds:
      return Next() & 1 ? high : low;
    case Corner::kEndsOrUniform: {
      const uint64_t pick = Next() % 3;
      if (pick < 2) return pick ? high : low;
      break;
    }
  }
  return static_cast<int>(low + static_cast<int64_t>(Next() % span));
}

uint8_t Rng::Byte() {
  return static_cast<uint8_t>(corner_ == Corner::kNone ? Next() : Uniform(0, 255));
}

bool Rng::Chance(int percent) { return static_cast<int>(Next() % 100) < percent; }

uint64_t HarnessSeed() {
  const char* text = std::getenv("ORX_DSP_SEED");
  if (text == nullptr || *text == '\0') return kDefaultSeed;
  // Base 0 lets the text's prefix choose the radix, so the hexadecimal seed printed in a failure
  // message can be set again unchanged to replay the run.
  return std::strtoull(text, nullptr, 0);
}

// Alignment must not be 0. With size 128, alignment 16 and offset 0 the storage is 288 bytes: 64
// to 79 canaries come before the data, depending on where the allocation falls, and the remaining
// 81 to 96 after it. Bytes skipped by `offset` also count as front canaries.
GuardedBuffer::GuardedBuffer(size_t size, size_t alignment, size_t offset) : size_(size) {
  storage_.assign(size + offset + 2 * kCanaryBytes + 2 * alignment, kCanary);
  uintptr_t base = reinterpret_cast<uintptr_t>(storage_.data()) + kCanaryBytes;
  uintptr_t aligned = (base + alignment - 1) / alignment * alignment;
  data_ = reinterpret_cast<uint8_t*>(aligned + offset);
  before_ = static_cast<size_t>(data_ - storage_.data());
  std::memset(data_, 0, size_);
}

bool GuardedBuffer::CanariesIntact() const {
  for (size_t i = 0; i < before_; ++i) {
    if (storage_[i] != kCanary) return false;
  }
  for (size_t i = before_ + size_; i < storage_.size(); ++i) {
    if (storage_[i] != kCanary) return false;
  }
  return true;
}

// Each buffer is held by pointer, so the returned reference and its data stay put while buffers_
// grows.
GuardedBuffer& KernelTrial::NewBuffer(size_t size, size_t alignment, size_t offset) {
  buffers_.push_back(std::make_unique<GuardedBuffer>(size, alignment, offset));
  return *buffers_.back();
}

std::string KernelTrial::DamagedBuffer() const {
  for (size_t i = 0; i < buffers_.size(); ++i) {
    if (!buffers_[i]->CanariesIntact()) return "buffer " + std::to_string(i);
  }
  return {};
}

uint32_t PresentedProcessorWord(uint32_t edx) {
  // A static needs no capture, so the lambda below can read the word and still convert to a plain
  // function pointer.
  static thread_local uint32_t presentedEdx = 0;
  presentedEdx = edx;
  // A processor that answers leaf 1 with `edx` and every other leaf with zeros.
  platform::CpuidFn presented = [](uint32_t leaf, uint32_t) {
    platform::CpuidRegs regs;
    if (leaf == 1) regs.edx = presentedEdx;
    return regs;
  };
  return DetectCpuFeatures(presented);
}

std::vector<Variant> RunnableVariants() {
  constexpr uint32_t kMmxBit = 1u << 23, kSseBit = 1u << 25;
  std::vector<Variant> variants;
  const uint32_t edx = platform::HardwareCpuid(1).edx;
  if (edx & kMmxBit) variants.push_back({"MMX", PresentedProcessorWord(kMmxBit), kMmxClass});
  if ((edx & kMmxBit) && (edx & kSseBit)) {
    variants.push_back({"XMM", PresentedProcessorWord(kMmxBit | kSseBit), kXmmClass});
  }
  for (const Variant& running : RunningVariants()) variants.push_back(running);
  return variants;
}

std::vector<Variant> RunningVariants() {
  std::vector<Variant> variants = {
      {"XMM2", kCpuSse2 | kCpuSse2Second | kCpuSse | kCpuMmx, kXmm2Class}};
  uint32_t detected = DetectCpuFeatures();
  if (detected & kCpuSse3) variants.push_back({"XMM3", detected | kCpuSse2, kXmm3Class});
  return variants;
}

CoreSet MakeVariantCores(const Variant& variant) {
  CoreSet set;
  CMBCore* mb = nullptr;
  CMotionEstimationCore* me = nullptr;
  CPreprocCore* pp = nullptr;
  CreateMBCore(&mb, variant.features);
  CreateMotionEstimationCore(&me, variant.features);
  CreatePreprocCore(&pp, variant.features);
  set.mb.reset(mb);
  set.me.reset(me);
  set.pp.reset(pp);
  IMotionDetector* motion = nullptr;
  IInversePulldown* pulldown = nullptr;
  // Every variant the harness runs has SSE2, so it can run the integer-SSE classes.
  CreateMotionDetector(&motion, variant.features | kCpuIntegerSse);
  // Ownership is taken before the next factory call reuses `motion`; otherwise the first detector
  // would be lost. The same holds for `pulldown` below.
  set.motion.reset(static_cast<CMotionDetector*>(motion));
  CreateMotionDetector(&motion, variant.features & ~kCpuIntegerSse);
  set.motionMmx.reset(static_cast<CMotionDetector*>(motion));
  CreateInversePulldown(&pulldown, variant.features | kCpuIntegerSse);
  set.pulldown.reset(static_cast<CInversePulldown*>(pulldown));
  CreateInversePulldown(&pulldown, variant.features & ~kCpuIntegerSse);
  set.pulldownMmx.reset(static_cast<CInversePulldown*>(pulldown));
  return set;
}

CoreSet MakeReferenceCores() {
  CoreSet set;
  set.mb = std::make_unique<CMBCore>();
  set.me = std::make_unique<CMotionEstimationCore>();
  set.pp = model::MakeReferencePreprocCore();
  set.motion = std::make_unique<CMotionDetector>();
  set.motionMmx = std::make_unique<CMotionDetector>();
  set.pulldown = std::make_unique<CInversePulldown>();
  set.pulldownMmx = std::make_unique<CInversePulldown>();
  return set;
}

// Some lists name slots taken from the plain class, while the negated ones name slots the variant
// supplies itself. Motion estimation slot 11 is therefore plain for MMX but not for XMM. The XMM2
// and XMM3 classes get false for every slot.
bool TakesThePlainBody(Family family, int slot, VariantClass cls) {
  struct Range {
    int first, last;
  };
  auto in = [slot](std::initializer_list<Range> ranges) {
    for (const Range& r : ranges) {
      if (slot >= r.first && slot <= r.last) return true;
    }
    return false;
  };
  const bool mmx = cls == kMmxClass, xmm = cls == kXmmClass;
  switch (family) {
    case Family::kMBCore:
      // The integer-SSE class supplies every slot the MMX class leaves to the plain class.
      return mmx && in({{11, 11}, {35, 40}, {45, 46}, {50, 82}});
    case Family::kMotionEstimationCore:
      if (mmx) return !in({{5, 8}});
      if (xmm) return !in({{5, 8}, {11, 12}, {15, 17}, {19, 19}, {21, 21}, {31, 33}});
      return false;
    case Family::kPreprocCore:
      if (mmx) return in({{0, 1}, {5, 5}, {14, 18}, {24, 24}});
      if (xmm) return in({{0, 1}, {17, 18}, {24, 24}});
      return false;
    default:
      return false;
  }
}

// A long double product and sum of random integers, which the x87 unit computes exactly; with
// the MMX state left set by the body just run, the x87 registers are taken and the result is
// not a number.
std::string CheckX87Usable(Rng& rng) {
  const int a = rng.Uniform(-100000, 100000), b = rng.Uniform(-100000, 100000);
  const int c = rng.Uniform(-100000, 100000);
  // volatile keeps the compiler from working out the result ahead of time. The magnitude stays
  // within 10,000,100,000, which is why the expected value is computed in 64 bits. A NaN compares
  // unequal to everything and so reaches the message.
  volatile long double x = a, y = b, z = c;
  const long double got = x * y + z;
  const int64_t expected = int64_t{a} * b + c;
  if (got == static_cast<long double>(expected)) return {};
  return "a long double computation after the body gave " +
         std::to_string(static_cast<double>(got)) + " for " + std::to_string(expected) +
         " (the body left the MMX state set: no emms). ";
}

KernelEntry OnlyOn(unsigned variants, KernelEntry entry) {
  entry.variants = variants;
  return entry;
}

void RegisterKernel(KernelEntry entry) { Registry().push_back(std::move(entry)); }

const std::vector<KernelEntry>& RegisteredKernels() { return Registry(); }

namespace {

// Neither entry.variants nor entry.trials is read here: the caller picks the variant and the
// count.
std::string RunTrials(const KernelEntry& entry, const Variant& variant, int trials, uint64_t seed,
                      bool corners) {
  static constexpr Corner kCorners[] = {Corner::kLow, Corner::kHigh, Corner::kAlternate,
                                        Corner::kEnds, Corner::kEndsOrUniform};
  static constexpr const char* kCornerNames[] = {"all low", "all high", "low and high in turn",
                                                 "low or high", "low, high or uniform"};
  CoreSet subject = MakeVariantCores(variant);
  CoreSet reference = MakeReferenceCores();
  // Slot and family are mixed in, so different slots draw different sequences, while every variant
  // of one slot starts from the same state. The default seed with slot 29 of family 0 gives
  // 0x1D0D5B5EED.
  Rng rng(seed ^ (uint64_t(entry.slot) << 32) ^ uint64_t(static_cast<int>(entry.family)) << 48);
  std::unique_ptr<KernelTrial> trial = entry.make();
  for (int i = 0; i < trials; ++i) {
    const int corner = i % 5;
    if (corners) rng.SetCorner(kCorners[corner]);
    trial->Generate(rng);
    // The corner is lifted so that the x87 check draws ordinary random operands.
    rng.SetCorner(Corner::kNone);
    trial->RunSubject(subject);
    // This must come straight after the subject, before the reference or Compare runs other code
    // that could alter the x87 state.
    std::string failure = CheckX87Usable(rng);
    trial->RunReference(reference);
    if (failure.empty()) failure = trial->Compare();
    // Canaries are checked even when the x87 check has failed, so one message can report both.
    std::string damaged = trial->DamagedBuffer();
    if (!failure.empty() || !damaged.empty()) {
      std::ostringstream out;
      out << FamilyName(entry.family) << "::" << entry.operation << " on " << variant.name
          << ", " << (corners ? "corner " : "") << "trial " << i;
      if (corners) out << " (" << kCornerNames[corner] << ")";
      out << ", ORX_DSP_SEED=0x" << std::hex << seed << std::dec << ": ";
      if (!damaged.empty()) out << "canaries overwritten around " << damaged << ". ";
      out << failure;
      return out.str();
    }
  }
  return {};
}

}  // namespace

std::string RunEntry(const KernelEntry& entry, const Variant& variant, int trials, uint64_t seed) {
  return RunTrials(entry, variant, trials, seed, false);
}

std::string RunCornerEntry(const KernelEntry& entry, const Variant& variant, int trials,
                           uint64_t seed) {
  return RunTrials(entry, variant, trials, seed, true);
}

}  // namespace orx::dsp::check
