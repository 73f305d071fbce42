/*
 * Checks which class each core factory builds for a feature word, and what it leaves in the
 * caller's pointer when allocation fails. The words are literal flags, the result of
 * DetectCpuFeatures over a presented CPUID table, or the process word used when no word is passed.
 * A built object is identified by its dynamic type and deleted by the test. The presented table
 * and the failure flag are global, so the tests that set them put them back before their first
 * expectation.
 */
#include "venc/dsp/core_factories.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <typeinfo>

#include "platform/cpuid.h"
#include "venc/dsp/cpu_features.h"
#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/motion_estimation_core_variants.h"
#include "venc/dsp/preproc_core_variants.h"

// The nothrow allocation of this program fails on demand, so the factories' failure path can
// be seen. Other allocations go to the ordinary operator new.
namespace {
std::atomic<bool> g_failNothrowNew{false};
}  // namespace

// Replaces the global nothrow form for the whole program. Memory comes from the ordinary operator
// new, so the ordinary delete can release it. The catch is needed because this form is noexcept:
// an escaping bad_alloc would end the program instead of giving null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_failNothrowNew.load()) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace orx::dsp {
namespace {

// References suffice because type_info objects live until the program ends; they cannot be copied.
struct FactoryCase {
  uint32_t features;
  const std::type_info& mb;
  const std::type_info& me;
  const std::type_info& pp;
};

TEST(CoreFactories, ChooseTheDeepestVariantTheWordAllows) {
  const FactoryCase cases[] = {
      {kCpuSse3 | kCpuSse2, typeid(CMBCoreXMM3), typeid(CMotionEstimationCoreXMM3),
       typeid(CPreprocCoreXMM2)},
      {kCpuSse2, typeid(CMBCoreXMM2), typeid(CMotionEstimationCoreXMM2), typeid(CPreprocCoreXMM2)},
      {kCpuIntegerSse, typeid(CMBCoreXMM), typeid(CMotionEstimationCoreXMM),
       typeid(CPreprocCoreXMM)},
      {0, typeid(CMBCoreMMX), typeid(CMotionEstimationCoreMMX), typeid(CPreprocCoreMMX)},
  };
  for (const FactoryCase& c : cases) {
    CMBCore* mb = nullptr;
    CMotionEstimationCore* me = nullptr;
    CPreprocCore* pp = nullptr;
    ASSERT_TRUE(CreateMBCore(&mb, c.features));
    ASSERT_TRUE(CreateMotionEstimationCore(&me, c.features));
    ASSERT_TRUE(CreatePreprocCore(&pp, c.features));
    // typeid of the dereferenced pointer gives the dynamic type, so a class derived from the
    // expected one would fail here.
    EXPECT_EQ(typeid(*mb), c.mb) << "word 0x" << std::hex << c.features;
    EXPECT_EQ(typeid(*me), c.me) << "word 0x" << std::hex << c.features;
    EXPECT_EQ(typeid(*pp), c.pp) << "word 0x" << std::hex << c.features;
    delete mb;
    delete me;
    delete pp;
  }
}

// A processor presented through the CPUID table: the detected word builds the MMX or the
// integer-SSE classes, while the process word keeps the SSE2 bit and so the running classes.
TEST(CoreFactories, PresentedProcessorsBuildTheMmxAndIntegerSseClasses) {
  constexpr uint32_t kMmxBit = 1u << 23, kSseBit = 1u << 25;
  constexpr uint32_t kVorpxBit = 1u << 31, kMmxExtBit = 1u << 22;
  struct PresentedCase {
    const char* what;
    uint32_t leaf1Edx;
    uint32_t extendedEdx;  // 0: no extended leaves
    uint32_t word;
    const std::type_info& mb;
    const std::type_info& me;
    const std::type_info& pp;
  };
  // 0x0D and 0x07 share bit 0x04 on top of the MMX bit 0x01, and both expect the XMM classes; 0x01
  // alone expects the MMX ones.
  const PresentedCase cases[] = {
      {"MMX only", kMmxBit, 0, 0x01, typeid(CMBCoreMMX), typeid(CMotionEstimationCoreMMX),
       typeid(CPreprocCoreMMX)},
      {"MMX and SSE", kMmxBit | kSseBit, 0, 0x0D, typeid(CMBCoreXMM),
       typeid(CMotionEstimationCoreXMM), typeid(CPreprocCoreXMM)},
      {"MMX with the 3-D and MMX extensions", kMmxBit, kVorpxBit | kMmxExtBit, 0x07,
       typeid(CMBCoreXMM), typeid(CMotionEstimationCoreXMM), typeid(CPreprocCoreXMM)},
  };
  for (const PresentedCase& c : cases) {
    std::vector<platform::CpuidTableEntry> table = {{1, 0, {0x600, 0, 0, c.leaf1Edx}}};
    if (c.extendedEdx != 0) {
      // Leaf 0x80000000 reports the highest extended leaf in EAX, so it has to name 0x80000001 for
      // the bits of that leaf to count.
      table.push_back({0x80000000u, 0, {0x80000001u, 0, 0, 0}});
      table.push_back({0x80000001u, 0, {0, 0, 0, c.extendedEdx}});
    }
    platform::SetCpuidTable(table);
    const uint32_t word = DetectCpuFeatures();
    platform::SetCpuidTable({});
    EXPECT_EQ(word, c.word) << c.what;
    CMBCore* mb = nullptr;
    CMotionEstimationCore* me = nullptr;
    CPreprocCore* pp = nullptr;
    ASSERT_TRUE(CreateMBCore(&mb, word));
    ASSERT_TRUE(CreateMotionEstimationCore(&me, word));
    ASSERT_TRUE(CreatePreprocCore(&pp, word));
    EXPECT_EQ(typeid(*mb), c.mb) << c.what;
    EXPECT_EQ(typeid(*me), c.me) << c.what;
    EXPECT_EQ(typeid(*pp), c.pp) << c.what;
    delete mb;
    delete me;
    delete pp;
  }
  // The process word is computed once and then kept, so it must not be first read while a table is
  // presented.
  EXPECT_NE(GetCpuFeatures() & kCpuSse2, 0u);
  CMBCore* running = nullptr;
  ASSERT_TRUE(CreateMBCore(&running));
  // Unlike the typeid comparisons, dynamic_cast also accepts a class derived from CMBCoreXMM2.
  EXPECT_TRUE(dynamic_cast<CMBCoreXMM2*>(running) != nullptr);
  delete running;
}

TEST(CoreFactories, ProcessWordGivesTheSse2OrSse3Classes) {
  CMBCore* mb = nullptr;
  ASSERT_TRUE(CreateMBCore(&mb));
  bool sse3 = (GetCpuFeatures() & kCpuSse3) != 0;
  EXPECT_EQ(typeid(*mb), sse3 ? typeid(CMBCoreXMM3) : typeid(CMBCoreXMM2));
  delete mb;
}

TEST(CoreFactories, FreshMacroblockCoreHasNoTablesAndNoScratch) {
  CMBCore* mb = nullptr;
  ASSERT_TRUE(CreateMBCore(&mb, kCpuSse2));
  EXPECT_EQ(mb->quantTables, nullptr);
  EXPECT_EQ(mb->scratch, nullptr);
  EXPECT_EQ(mb->currentReciprocals, nullptr);
  EXPECT_EQ(mb->currentDeadZone, nullptr);
  EXPECT_EQ(mb->lumaKernels, nullptr);
  EXPECT_EQ(mb->quantScaleTypeOffset, 0);
  delete mb;
}

TEST(CoreFactories, AllocationFailureGivesFalseAndNull) {
  g_failNothrowNew = true;
  // A non-null marker, never dereferenced: the null checks below pass only if the factory itself
  // writes the pointer on failure.
  CMBCore* mb = reinterpret_cast<CMBCore*>(1);
  CMotionEstimationCore* me = reinterpret_cast<CMotionEstimationCore*>(1);
  CPreprocCore* pp = reinterpret_cast<CPreprocCore*>(1);
  bool mbMade = CreateMBCore(&mb, kCpuSse2);
  bool meMade = CreateMotionEstimationCore(&me, kCpuSse3);
  bool ppMade = CreatePreprocCore(&pp, 0);
  // Results are held in variables so that the flag is cleared before the test framework runs its
  // checks.
  g_failNothrowNew = false;
  EXPECT_FALSE(mbMade);
  EXPECT_FALSE(meMade);
  EXPECT_FALSE(ppMade);
  EXPECT_EQ(mb, nullptr);
  EXPECT_EQ(me, nullptr);
  EXPECT_EQ(pp, nullptr);
}

}  // namespace
}  // namespace orx::dsp
