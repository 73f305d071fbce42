// Runs every registered kernel check on every variant class the processor can execute.
#include "tests/venc/dsp/check/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>


namespace orx::dsp::check {
namespace {

struct HarnessCase {
  const KernelEntry* entry;
  Variant variant;
};

// Keeps the listed test names short and stable.
void PrintTo(const HarnessCase& c, std::ostream* out) { *out << c.variant.name; }

std::vector<HarnessCase> AllCases() {
  std::vector<HarnessCase> cases;
  for (const KernelEntry& entry : RegisteredKernels()) {
    for (const Variant& variant : RunnableVariants()) {
      if ((entry.variants & variant.cls) &&
          !TakesThePlainBody(entry.family, entry.slot, variant.cls)) {
        cases.push_back({&entry, variant});
      }
    }
  }
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<HarnessCase>& info) {
  const KernelEntry& e = *info.param.entry;
  char slot[8];
  std::snprintf(slot, sizeof slot, "%02d", e.slot);
  std::string name = std::string(FamilyName(e.family)) + "_" + slot + "_" + e.operation;
  if (*e.label) name += std::string("_") + e.label;
  return name + "_" + info.param.variant.name;
}

class KernelCheck : public ::testing::TestWithParam<HarnessCase> {};

TEST_P(KernelCheck, AgreesWithReference) {
  const HarnessCase& c = GetParam();
  std::string failure = RunEntry(*c.entry, c.variant, c.entry->trials, HarnessSeed());
  EXPECT_TRUE(failure.empty()) << failure << " [comparison: " << c.entry->comparison << "]";
}

// Inputs at the ends of the ranges each generator draws from (all low, all high, alternating,
// either end at random), where random inputs seldom go.
TEST_P(KernelCheck, AgreesAtTheCorners) {
  constexpr int kCornerTrials = 200;
  const HarnessCase& c = GetParam();
  std::string failure =
      RunCornerEntry(*c.entry, c.variant, std::min(c.entry->trials, kCornerTrials), HarnessSeed());
  EXPECT_TRUE(failure.empty()) << failure << " [comparison: " << c.entry->comparison << "]";
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KernelCheck);
INSTANTIATE_TEST_SUITE_P(Harness, KernelCheck, ::testing::ValuesIn(AllCases()), CaseName);

// Every slot of the three core families has a check: a kernel lands with its check.
TEST(Harness, EverySlotHasACheck) {
  for (Family family : {Family::kMBCore, Family::kMotionEstimationCore, Family::kPreprocCore}) {
    std::set<int> checked;
    for (const KernelEntry& e : RegisteredKernels()) {
      if (e.family == family) checked.insert(e.slot);
    }
    const auto& names = SlotNames(family);
    for (size_t slot = 0; slot < names.size(); ++slot) {
      EXPECT_EQ(checked.count(static_cast<int>(slot)), 1u) << FamilyName(family) << " slot " << slot << " "
                                                           << names[slot] << " has no check";
    }
  }
}

// The compilers may carry __m64 intrinsics in XMM registers, so this check is shown its fault
// with the instruction itself: a multimedia register written and no emms, then with emms.
TEST(Harness, X87CheckSeesTheMmxStateLeftSet) {
  Rng rng(HarnessSeed());
  asm volatile("pxor %%mm0, %%mm0" ::: "mm0");
  const std::string leftSet = CheckX87Usable(rng);
  asm volatile("emms");
  EXPECT_NE(leftSet.find("no emms"), std::string::npos) << leftSet;
  asm volatile("pxor %%mm0, %%mm0\n\temms" ::: "mm0");
  EXPECT_EQ(CheckX87Usable(rng), "");
}

TEST(Harness, GuardedBufferSeesWritesOutsideIt) {
  GuardedBuffer buffer(64, 16, 3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 16, 3u);
  buffer.data()[0] = 1;
  buffer.data()[63] = 1;
  EXPECT_TRUE(buffer.CanariesIntact());
  buffer.data()[64] = 0;
  EXPECT_FALSE(buffer.CanariesIntact());
}

}  // namespace
}  // namespace orx::dsp::check
