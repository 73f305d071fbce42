// The 24 kernel descriptions against the kernel table, their texts on the software runtime,
// the shader statistics of a compiled kernel, and the mapping operations that let a GPU
// kernel run on the CPU.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/venc/gpu/kernel_inputs.h"
#include "tests/venc/gpu/kernel_runner.h"
#include "venc/common/dataflow_hooks.h"
#include "venc/gpu/dataflow/dataflow_kernels.h"
#include "venc/gpu/dataflow/kernel.h"
#include "venc/gpu/dataflow/kernels/kernel_texts.h"
#include "venc/gpu/dataflow/shader_stats.h"

namespace orx::test::gpu {
namespace {

using namespace orx::dataflow;

// The class of a description as its shape name.
std::string Shape(const CKernelCode* code) {
  if (dynamic_cast<const CKernelCode_1i_1o*>(code)) return "1i_1o";
  if (dynamic_cast<const CKernelCode_2i_1o*>(code)) return "2i_1o";
  if (dynamic_cast<const CKernelCode_3i_1o*>(code)) return "3i_1o";
  if (dynamic_cast<const CKernelCode_4i_1o*>(code)) return "4i_1o";
  if (dynamic_cast<const CKernelCode_5i_1o*>(code)) return "5i_1o";
  if (dynamic_cast<const CKernelCode_3i_2o*>(code)) return "3i_2o";
  return "?";
}

TEST(KernelTable, TwentyFourRowsCompiledOnTheSoftwareRuntime) {
  struct Row {
    const char* name;
    const char* shape;
    int constants;
    uint32_t uploadMask, fetch4Mask;
  };
  const Row rows[kDataflowKernelCount] = {
      {"MemCpy", "1i_1o", 1, 1, 0},           {"MvCpy2Gpu", "1i_1o", 0, 0, 0},
      {"MvCpy2Cpu", "1i_1o", 0, 0, 0},        {"Decimate", "1i_1o", 0, 0, 1},
      {"InterpolateBiH", "1i_1o", 1, 1, 1},   {"InterpolateBiV", "1i_1o", 1, 1, 1},
      {"InterpolateBiHV", "1i_1o", 1, 1, 1},  {"MvSelect4x4", "2i_1o", 1, 1, 3},
      {"Sad4x4Of8x8S", "3i_1o", 1, 1, 6},     {"MvSelect8x8", "5i_1o", 1, 1, 0},
      {"Sad4x4Of16x16D", "3i_1o", 0, 0, 6},   {"Sum2x2", "1i_1o", 0, 0, 0},
      {"MvSelect16x16D", "2i_1o", 1, 1, 0},   {"Sad4x4Of16x16H", "3i_1o", 1, 1, 6},
      {"Sad4x4Of16x16V", "3i_1o", 1, 1, 6},   {"Sad4x4Of16x16S", "3i_1o", 1, 1, 6},
      {"MvSelect16x16Half", "4i_1o", 4, 15, 0}, {"TweakAllCreate", "1i_1o", 1, 1, 0},
      {"TweakAllSad", "3i_1o", 2, 3, 6},      {"TweakAllSelect", "2i_1o", 1, 1, 0},
      {"Sad4x4Of16x16B", "3i_2o", 0, 0, 6},   {"MvSelect16x16B", "3i_1o", 1, 1, 0},
      {"Sad4x4Of16x16BD", "5i_1o", 0, 0, 28}, {"MvbCpy2Cpu", "2i_1o", 0, 0, 0},
  };
  ASSERT_EQ(KernelRunner::Get().Problem(), "");
  for (int id = 0; id < kDataflowKernelCount; ++id) {
    const Row& row = rows[id];
    SCOPED_TRACE(row.name);
    const CKernelCode* code = GetDataflowKernel(id);
    ASSERT_NE(code, nullptr);
    EXPECT_STREQ(code->GetName(), row.name);
    EXPECT_STREQ(code->GetType(), "IL");
    EXPECT_EQ(Shape(code), row.shape);
    const std::string shape = row.shape;
    EXPECT_EQ(code->GetInputs(), shape[0] - '0');
    EXPECT_EQ(code->GetOutputs(), shape[3] - '0');
    EXPECT_EQ(code->GetConstants(), row.constants);
    EXPECT_EQ(code->GetUploadMask(), row.uploadMask);
    EXPECT_EQ(code->GetFetch4Mask(), row.fetch4Mask);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(code->IsUploaded(k), k < row.constants) << k;
    EXPECT_EQ(std::strncmp(code->GetText(), "il_ps_2_0", 9), 0);
    // Compiled for the software runtime's one target, 1.
    EXPECT_EQ(code->GetImageCount(), 2);
    EXPECT_NE(code->GetImage(1), 0u);
    EXPECT_EQ(code->GetImage(0), 0u);
  }
  EXPECT_EQ(GetDataflowKernel(kDataflowKernelCount), nullptr);
  // The four literal lines the set-up may rewrite, each a whole line with its indentation.
  for (const char* line : {"\n    dcl_literal l25, 0xC0E00000, 0xC0E00000, 0xC0E00000, 0xC0E00000\n",
                           "\n        dcl_literal l26, 0x40E00000, 0x40E00000, 0x40E00000, 0x40E00000\n",
                           "\n        dcl_literal l32, 0xC0800000, 0xC0800000, 0xC0800000, 0xC0800000\n",
                           "\n            dcl_literal l33, 0x40800000, 0x40800000, 0x40800000, 0x40800000\n"})
    EXPECT_NE(std::strstr(g_ilMvSelect4x4, line), nullptr) << line;
}

TEST(KernelTable, ShaderStatistics) {
  // Registers below 100 at word starts, constant indices, ALU and texture lines.
  ShaderStatsReset(2, 0);
  for (const char* line : {"0 x: ADD R3.x, R1.x, KC0[1].x", "1 SAMPLE R7.xyzw, R0.xy", "2 CF: RET", "3 y: MOV R120.x, R2.x",
                           "4 t: MUL R4.x, xR9.y, KC0[0].x", "5 w: DP4 R5.x, R5, KC0[3]", "no number"})
    ShaderStatsLine(line);
  char text[128];
  ShaderStatsFormat(text, sizeof(text));
  EXPECT_STREQ(text, "[NUM-REG  8] [NUM-KC0  4] [NUM-ALU   4] [NUM-TEX   1]ERROR");
  ShaderStatsReset(0, 0);
  ShaderStatsFormat(text, sizeof(text));
  EXPECT_STREQ(text, "[NUM-REG  0] [NUM-KC0  0] [NUM-ALU   0] [NUM-TEX   0]");

  // A kernel created with statistics flags prints its line from the compiler's disassembly.
  KernelRunner& runner = KernelRunner::Get();
  ASSERT_EQ(runner.Problem(), "");
  CKernel kernel;
  testing::internal::CaptureStdout();
  ASSERT_EQ(kernel.Create(runner.IlDataflow(), "kiStats", GetDataflowKernel(kKernelMemCpy), 1), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "SHADER STATS [NUM-REG  2] [NUM-KC0  1] [NUM-ALU   2] [NUM-TEX   1] - [ Target 1 ] kiStats\n");
  kernel.Destroy();
}

std::vector<std::string> g_logged;
void Capture(const char* text) { g_logged.push_back(text); }

// A description of another type than "IL" does not compile; KernelLogError formats into the log.
TEST(KernelTable, UnsupportedTypeAndKernelLogError) {
  ASSERT_EQ(KernelRunner::Get().Problem(), "");
  g_logged.clear();
  g_dataflow_log_callback.store(&Capture);
  CKernelCode_1i_1o other;
  char text[] = "il_ps_2_0\nend\n";
  EXPECT_EQ(other.Create("Other", "CAL", text, 1, 1, 0, 0, 0), -1);
  EXPECT_EQ(other.GetImage(1), 0u);
  KernelLogError("kernel %s failed", "kiOther");
  const std::string longText(2000, 'x');
  KernelLogError("%s", longText.c_str());
  g_dataflow_log_callback.store(nullptr);
  ASSERT_EQ(g_logged.size(), 3u);
  EXPECT_EQ(g_logged[0], "Other: kernel code type 'CAL' not supported");
  EXPECT_EQ(g_logged[1], "kernel kiOther failed");
  EXPECT_EQ(g_logged[2], std::string(1023, 'x'));
}

// A CPU run over a domain larger than its output writes nothing beyond the output: the rows
// after it in memory keep their bytes (the GPU runtime refuses such a run).
TEST(KernelTable, CpuRunBeyondItsOutputWritesNothingOutside) {
  KernelRunner& runner = KernelRunner::Get();
  ASSERT_EQ(runner.Problem(), "");
  std::vector<uint8_t> input(16 * 16, 9), memory(8 * 8 + 64, 0xA5);
  DataflowBuffer in{16, 16, kDataflowU8x1, 16, 0, 1, 0, 0, input.data()};
  DataflowBuffer out{8, 8, kDataflowU8x1, 8, 0, 1, 0, 0, memory.data()};
  CKernel kernel;
  ASSERT_EQ(kernel.Create(runner.CpuDataflow(), "kiMemCpy", GetDataflowKernel(kKernelMemCpy), 0), 0);
  ASSERT_EQ(kernel.SetConstant(0, 0, 0, 0, 0), 0);
  ASSERT_EQ(kernel.SetInputs(&in), 0);
  ASSERT_EQ(kernel.SetOutputs(&out), 0);
  kernel.SetDomain(0, 0, 16, 16);
  ASSERT_EQ(kernel.Run(0), 0);
  for (size_t i = 0; i < memory.size(); ++i) EXPECT_EQ(memory[i], i < 64 ? 9 : 0xA5) << i;
}

// A GPU kernel run on the CPU through the mapping operations gives what the GPU gives.
TEST(KernelTable, MappedGpuKernelRunsOnTheCpu) {
  KernelRunner& runner = KernelRunner::Get();
  ASSERT_EQ(runner.Problem(), "");
  CDataflow& il = *runner.IlDataflow();
  KernelInputs in(77);
  const Plane costs = in.Costs(64, 32, 4000);
  DataflowBuffer input{}, gpuOut{}, cpuOut{};
  // 64 elements wide: the mapped pitch equals the width.
  ASSERT_EQ(il.AllocSysBuffer(&input, 64, 32, kDataflowF32x4), 0);
  ASSERT_EQ(il.AllocSysBuffer(&gpuOut, 32, 16, kDataflowF32x4), 0);
  ASSERT_EQ(il.AllocSysBuffer(&cpuOut, 32, 16, kDataflowF32x4), 0);
  ASSERT_EQ(input.pitch, 64u);
  for (uint32_t y = 0; y < 32; ++y)
    std::memcpy(static_cast<uint8_t*>(input.cpuAddress) + size_t{y} * input.pitch * 16, costs.At(0, y), 64 * 16);
  CKernel kernel;
  ASSERT_EQ(kernel.Create(&il, "kiSum2x2", GetDataflowKernel(kKernelSum2x2), 0), 0);
  ASSERT_EQ(kernel.SetInputs(&input), 0);
  ASSERT_EQ(kernel.SetOutputs(&gpuOut), 0);
  ASSERT_EQ(kernel.Run(0), 0);
  ASSERT_EQ(il.MapI(&kernel, &input), 0);
  ASSERT_EQ(il.MapO(&kernel, &cpuOut), 0);
  ASSERT_EQ(kernel.Run(kKernelRunOnCpu), 0);
  EXPECT_EQ(il.UnmapI(&kernel, &input), 0);
  EXPECT_EQ(il.UnmapO(&kernel, &cpuOut), 0);
  for (uint32_t y = 0; y < 16; ++y)
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(gpuOut.cpuAddress) + size_t{y} * gpuOut.pitch * 16,
                          static_cast<uint8_t*>(cpuOut.cpuAddress) + size_t{y} * cpuOut.pitch * 16, 32 * 16),
              0)
        << "row " << y;
  EXPECT_EQ(kernel.Destroy(), 0);
  il.FreeBuffer(&input);
  il.FreeBuffer(&gpuOut);
  il.FreeBuffer(&cpuOut);
}

}  // namespace
}  // namespace orx::test::gpu
