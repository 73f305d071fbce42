// Every dataflow kernel's IL text, run by the software GCX runtime, gives the same bytes as its
// CPU form on the same random inputs: every output, every element, pictures of the sizes the
// search uses and an odd one, vectors and costs over their whole ranges.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/venc/gpu/kernel_inputs.h"
#include "tests/venc/gpu/kernel_runner.h"
#include "venc/gpu/dataflow/dataflow_kernels.h"

namespace orx::test::gpu {
namespace {

using namespace orx::dataflow;

// The first differing element of two planes, as text; empty when they are equal.
std::string FirstDifference(const Plane& a, const Plane& b) {
  if (a.bytes == b.bytes) return "";
  const uint32_t size = a.ElementSize();
  for (uint32_t y = 0; y < a.height; ++y)
    for (uint32_t x = 0; x < a.width; ++x)
      if (std::memcmp(a.At(x, y), b.At(x, y), size) != 0) {
        std::string text = "element (" + std::to_string(x) + ", " + std::to_string(y) + ")";
        if (a.format == kDataflowF32x4) {
          const float4 u = a.F4(x, y), v = b.F4(x, y);
          text += " cpu (" + std::to_string(u.x) + ", " + std::to_string(u.y) + ", " + std::to_string(u.z) + ", " +
                  std::to_string(u.w) + ") il (" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " +
                  std::to_string(v.z) + ", " + std::to_string(v.w) + ")";
        }
        return text;
      }
  return "size";
}

// Runs a case both ways, each on its own copy of the outputs' previous content.
void ExpectAgreement(KernelCase& c) {
  KernelRunner& runner = KernelRunner::Get();
  std::vector<Plane> ilOutputs, before;
  for (Plane* out : c.run.outputs) ilOutputs.push_back(*out);
  before = ilOutputs;
  KernelRun ilRun = c.run;
  for (size_t k = 0; k < ilOutputs.size(); ++k) ilRun.outputs[k] = &ilOutputs[k];
  ASSERT_EQ(runner.Run(Device::kCpu, c.run), 0) << runner.LastError();
  ASSERT_EQ(runner.Run(Device::kIl, ilRun), 0) << runner.LastError();
  for (size_t k = 0; k < ilOutputs.size(); ++k) {
    EXPECT_EQ(FirstDifference(*c.run.outputs[k], ilOutputs[k]), "") << c.name << " output " << k;
    EXPECT_NE(before[k].bytes, ilOutputs[k].bytes) << c.name << " output " << k << " was not written";
  }
}

TEST(KernelAgreement, EveryKernelItsIlEqualsItsCpuForm) {
  KernelRunner& runner = KernelRunner::Get();
  ASSERT_EQ(runner.Problem(), "");
  const PictureSize sizes[] = {{64, 48}, {176, 144}, {88, 40}, {70, 45}, {37, 23}};
  for (int kernel = 0; kernel < kDataflowKernelCount; ++kernel) {
    for (const PictureSize& size : sizes) {
      for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(std::string(GetDataflowKernel(kernel)->GetName()) + " " + std::to_string(size.width) + "x" +
                     std::to_string(size.height) + " seed " + std::to_string(seed));
        KernelInputs in(seed * 7919 + static_cast<uint32_t>(kernel) * 31 + size.width);
        KernelCase c = MakeKernelCase(kernel, size, in);
        ExpectAgreement(c);
      }
    }
  }
}

}  // namespace
}  // namespace orx::test::gpu
