#pragma once
// The checking harness of the DSP cores: a registry of kernel checks, each of which runs a
// slot of a variant class and a reference (the plain body where the results are meant to be
// equal, otherwise a scalar model of the variant) on the same seeded random inputs and
// compares them, with canary bytes around every buffer. The test program runs every entry on
// every variant class the processor can execute; bench/dsp_bench times the same entries.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "venc/dsp/inverse_pulldown.h"
#include "venc/dsp/mb_core.h"
#include "venc/dsp/motion_detector.h"
#include "venc/dsp/motion_estimation_core.h"
#include "venc/dsp/preproc_core.h"

namespace orx::dsp::check {

enum class Family { kMBCore, kMotionEstimationCore, kPreprocCore, kMotionDetector, kInversePulldown };
const char* FamilyName(Family family);

// Where a corner trial puts the values it draws: random inputs rarely reach the ends of their
// ranges, where packed arithmetic saturates, sums overflow and rounding differs. A corner
// answers every Uniform with its low end, its high end, the two in turn (a checkerboard in fill
// order), one of the two at random, or one of the two or a uniform value at random (so sizes
// and offsets still vary between the ends).
enum class Corner { kNone, kLow, kHigh, kAlternate, kEnds, kEndsOrUniform };

// xoshiro-style generator; every run starts from the harness seed.
class Rng {
 public:
  explicit Rng(uint64_t seed);
  uint64_t Next();
  // Uniform in [low, high], or the corner's choice among them.
  int Uniform(int low, int high);
  // Unbiased by the corner: decisions between kinds of input stay random.
  bool Chance(int percent);
  // A random byte, or the corner's choice of 0 and 255.
  uint8_t Byte();
  void SetCorner(Corner corner) { corner_ = corner; }

 private:
  uint64_t state_[4];
  Corner corner_ = Corner::kNone;
  bool alternate_ = false;
};

// The seed of this run: ORX_DSP_SEED (decimal or 0x-hexadecimal) when set, else a fixed value.
uint64_t HarnessSeed();

// Bytes with canaries before and after; the data starts `offset` bytes past an `alignment`
// boundary, so kernels can be fed odd alignments where their contract allows.
class GuardedBuffer {
 public:
  GuardedBuffer(size_t size, size_t alignment = 16, size_t offset = 0);
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  template <typename T>
  T* as() {
    return reinterpret_cast<T*>(data_);
  }
  size_t size() const { return size_; }
  bool CanariesIntact() const;

 private:
  std::vector<uint8_t> storage_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t before_ = 0;
};

// The cores of one variant class, or the reference classes. The preprocessing reference class
// is abstract: the reference set holds it with scalar models in its pure slots. The detectors'
// factories choose between an MMX and an integer-SSE class: the variant set holds both (the
// `Mmx` members the MMX class), the reference set the plain class in every member.
struct CoreSet {
  std::unique_ptr<CMBCore> mb;
  std::unique_ptr<CMotionEstimationCore> me;
  std::unique_ptr<CPreprocCore> pp;
  std::unique_ptr<CMotionDetector> motion, motionMmx;
  std::unique_ptr<CInversePulldown> pulldown, pulldownMmx;
};

// The variant classes, as bits of a set: an entry names the classes whose bodies its reference
// describes.
enum VariantClass : unsigned {
  kMmxClass = 1u << 0,
  kXmmClass = 1u << 1,
  kXmm2Class = 1u << 2,
  kXmm3Class = 1u << 3,
  kRunningClasses = kXmm2Class | kXmm3Class,
  kEveryClass = kMmxClass | kXmmClass | kXmm2Class | kXmm3Class,
};

// A variant the harness can run: its name, its class and the feature word its factories receive.
struct Variant {
  const char* name;
  uint32_t features;
  VariantClass cls = kXmm2Class;
};
// MMX and XMM when the real processor reports MMX (and SSE), with the words DetectCpuFeatures
// answers for a processor presented with only those bits; XMM2 always; XMM3 when the processor
// reports SSE3 (with the HTT bit, as the feature word requires).
std::vector<Variant> RunnableVariants();
// The classes the encoder runs: XMM2, and XMM3 with SSE3. Tests of worked values on the
// running classes iterate these.
std::vector<Variant> RunningVariants();
// The word DetectCpuFeatures answers for a presented processor whose leaf 1 EDX holds `edx`.
uint32_t PresentedProcessorWord(uint32_t edx);
CoreSet MakeVariantCores(const Variant& variant);
CoreSet MakeReferenceCores();

// One check of one slot. Generate fills the inputs (honouring the slot's alignment, count and
// value preconditions); RunSubject calls the slot on the variant's cores and RunReference
// computes the expected outputs; both must be repeatable after one Generate (in-place kernels
// copy their input first), so the benchmark can call them in a loop. Compare answers an empty
// string when the outputs agree within the entry's contract.
class KernelTrial {
 public:
  virtual ~KernelTrial() = default;
  virtual void Generate(Rng& rng) = 0;
  virtual void RunSubject(CoreSet& subject) = 0;
  virtual void RunReference(CoreSet& reference) = 0;
  virtual std::string Compare() = 0;
  // Every buffer made here is checked for intact canaries after each run.
  GuardedBuffer& NewBuffer(size_t size, size_t alignment = 16, size_t offset = 0);
  // The name of the first buffer whose canaries were overwritten, empty when all are intact.
  std::string DamagedBuffer() const;

 private:
  std::vector<std::unique_ptr<GuardedBuffer>> buffers_;
};

struct KernelEntry {
  Family family = Family::kMBCore;
  int slot = 0;
  const char* operation = "";
  const char* label = "";       // tells several entries of one slot apart ("" for one)
  const char* comparison = "";  // "exact", "within 1", or what differs and why
  int trials = 1000;            // trials per variant in the test program
  // The benchmark times RunSubject on the plain class against the variant; false when the
  // plain class has no body for the slot (it then times RunReference).
  bool plainBody = true;
  // The variant classes the entry runs on (VariantClass bits).
  unsigned variants = kEveryClass;
  std::function<std::unique_ptr<KernelTrial>()> make;
};

// Whether the variant class takes the slot's body from the plain class of its family (the
// supplier tables): its entries then have nothing of the variant's own to check.
bool TakesThePlainBody(Family family, int slot, VariantClass cls);

// Empty when a long double computation on random integers gives the exact result; else what
// went wrong: a body that left the MMX state set (no emms) makes the x87 unit answer NaN.
std::string CheckX87Usable(Rng& rng);

// The entry, run only on the given variant classes (VariantClass bits): for references that
// describe some classes' bodies and not the others'.
KernelEntry OnlyOn(unsigned variants, KernelEntry entry);

void RegisterKernel(KernelEntry entry);
const std::vector<KernelEntry>& RegisteredKernels();

// Registers an entry at static initialisation: `static KernelRegistrar r({...});`.
struct KernelRegistrar {
  explicit KernelRegistrar(KernelEntry entry) { RegisterKernel(std::move(entry)); }
};

// Runs `trials` trials of an entry on one variant; answers the first failure (with the seed
// and trial number) or an empty string. After every call of the variant's slot a long double
// computation is checked: a body that leaves the MMX state set (no emms) makes it fail.
std::string RunEntry(const KernelEntry& entry, const Variant& variant, int trials, uint64_t seed);
// The same with corner trials, the corners taken in turn, every value within the ranges the
// entry's generator honours.
std::string RunCornerEntry(const KernelEntry& entry, const Variant& variant, int trials,
                           uint64_t seed);

// Slot names of each family in slot order, for listing the slots that have no check yet.
const std::vector<const char*>& SlotNames(Family family);

}  // namespace orx::dsp::check
