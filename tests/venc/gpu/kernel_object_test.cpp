// The kernel objects in a child process each: the MvSelect4x4 range rewrite of the set-up, the
// compile per device target, and CKernel's checks and GCX failures on the recording stand-in
// and on the CPU device.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/venc/gpu/gpu_test_support.h"

namespace orx::test::gpu {
namespace {

int CountCalls(const ProbeOutput& out, const std::string& entry, const std::string& key = "call") {
  int n = 0;
  for (const std::string& call : out.All(key)) n += call == entry || call.rfind(entry + " ", 0) == 0 ? 1 : 0;
  return n;
}

// The lines the set-up printed that start with "MvSelect4x4".
std::vector<std::string> RangeLines(const std::string& out) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    if (line.rfind("MvSelect4x4", 0) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string Literal(int spaces, const char* name, const char* bits) {
  return std::string(static_cast<size_t>(spaces), ' ') + "dcl_literal " + name + ", " + bits + ", " + bits + ", " + bits +
         ", " + bits;
}

TEST(KernelSetUp, SearchRangeRewrite) {
  struct Row {
    const char* name;
    const char* word;
    std::vector<std::string> lines;  // printed by the first set-up
    std::vector<size_t> again;       // those a second set-up prints again (H = 4 leaves l32, l33 as they were)
    const char* wordAfter;
    const char* range;
  };
  const std::vector<Row> rows = {
      {"5 and 3", "0x05030000",
       {"MvSelect4x4: g_dataflow_config_flags=0x05030000 search-range=11x7",
        "MvSelect4x4[-W] " + Literal(4, "l25", "0xC0A00000"), "MvSelect4x4[ W] " + Literal(8, "l26", "0x40A00000"),
        "MvSelect4x4[-H] " + Literal(8, "l32", "0xC0400000"), "MvSelect4x4[ H] " + Literal(12, "l33", "0x40400000")},
       {0}, "0x00000000", "5:3"},
      {"5 and 0: H is 4", "0x0500000F",
       {"MvSelect4x4: g_dataflow_config_flags=0x0500000f search-range=11x9",
        "MvSelect4x4[-W] " + Literal(4, "l25", "0xC0A00000"), "MvSelect4x4[ W] " + Literal(8, "l26", "0x40A00000"),
        "MvSelect4x4[-H] " + Literal(8, "l32", "0xC0800000"), "MvSelect4x4[ H] " + Literal(12, "l33", "0x40800000")},
       {0, 3, 4}, "0x0000000f", "5:4"},
      {"0 and 3: nothing", "0x00030000", {}, {}, "0x00030000", "7:4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptRun first = RunDataflowScript({std::string("kinit:") + row.word}, "");
    ASSERT_EQ(first.out.exitCode, 0) << first.out.err;
    EXPECT_EQ(RangeLines(first.out.out), row.lines);
    EXPECT_EQ(first.out.One("word"), row.wordAfter);
    EXPECT_EQ(first.out.One("range"), row.range);
    const std::string length = first.out.One("textlen");
    // A second set-up of the process: the lines are patched already and nothing more is printed.
    ScriptRun twice = RunDataflowScript({std::string("kinit:") + row.word, std::string("kinit:") + row.word}, "");
    std::vector<std::string> expected = row.lines;
    for (size_t k : row.again) expected.push_back(row.lines[k]);
    EXPECT_EQ(RangeLines(twice.out.out), expected);
    EXPECT_EQ(twice.out.All("textlen"), (std::vector<std::string>{length, length}));
    EXPECT_EQ(twice.out.All("range").back(), row.range);
  }
}

TEST(KernelSetUp, CompilesOncePerTargetAndNothingForTheCpu) {
  struct Row {
    const char* name;
    std::vector<std::string> steps;
    int compiles;
  };
  const std::vector<Row> rows = {
      {"two GPUs of one target", {"init:1:0", "mark", "kinit:0", "cltrace"}, 24},
      {"two GPUs of two targets", {"init:1:0", "target:1:22", "mark", "kinit:0", "cltrace"}, 48},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptRun run = RunDataflowScript(row.steps, "all", {{"GCXSTANDIN_DEVICES", "2"}});
    ASSERT_EQ(run.out.exitCode, 0) << run.out.err;
    EXPECT_EQ(run.out.One("kinit"), "0");
    EXPECT_EQ(CountCalls(run.out, "gcxclCompile", "clcall"), row.compiles);
    EXPECT_EQ(CountCalls(run.out, "gcxclLink", "clcall"), row.compiles);
    EXPECT_EQ(CountCalls(run.out, "gcxclFreeObject", "clcall"), row.compiles);
    EXPECT_EQ(run.out.One("images"), "24");
  }
  // A second set-up frees the images of the first before it compiles again.
  ScriptRun again = RunDataflowScript({"init:1:0", "kinit:0", "mark", "kinit:0", "cltrace"}, "all");
  ASSERT_EQ(again.out.exitCode, 0) << again.out.err;
  EXPECT_EQ(CountCalls(again.out, "gcxclFreeImage", "clcall"), 24);
  EXPECT_EQ(CountCalls(again.out, "gcxclCompile", "clcall"), 24);
  // The GPU's shutdown gives them back too: the encoder library is unloaded after every export
  // while the compiler stays loaded, and it kept 24 images (166 KB of the software runtime's heap)
  // for every export on a GPU in a host's process. A set-up after it compiles afresh.
  ScriptRun shutdown =
      RunDataflowScript({"init:1:0", "kinit:0", "mark", "shutdown", "cltrace", "init:1:0", "kinit:0"}, "all");
  ASSERT_EQ(shutdown.out.exitCode, 0) << shutdown.out.err;
  EXPECT_EQ(CountCalls(shutdown.out, "gcxclFreeImage", "clcall"), 24);
  EXPECT_EQ(shutdown.out.All("kinit"), (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(shutdown.out.All("images"), (std::vector<std::string>{"24", "24"}));
  // A CPU set-up with a runtime on the path compiles nothing and logs nothing.
  ScriptRun cpu = RunDataflowScript({"init:0:0", "mark", "kinit:0", "trace", "cltrace"}, "all");
  ASSERT_EQ(cpu.out.exitCode, 0) << cpu.out.err;
  EXPECT_EQ(cpu.out.One("kinit"), "0");
  EXPECT_EQ(cpu.out.All("call"), std::vector<std::string>{});
  EXPECT_EQ(cpu.out.All("clcall"), std::vector<std::string>{});
  EXPECT_EQ(cpu.log, "");
  // Compile failures are only logged, each row's first; the set-up answers the last row's result.
  // Every object the compiler made is given back, also when its link failed.
  struct Failure {
    const char* fail;
    const char* text;  // after "LOG: ", before the kernel's name
    const char* after;
    long objectFrees;  // gcxclFreeObject calls of the set-up
  };
  const Failure failures[] = {
      {"gcxclCompile=3", "gcxclCompile(GCX_LANGUAGE_IL) failed for ", ": stand-in compiler error", 0},
      {"gcxclLink=3", "gcxclLink() failed for ", "", 24},
      {"gcxclFreeObject=3", "gcxclFreeObject() failed for ", "", 24}};
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.fail);
    ScriptRun failing =
        RunDataflowScript({"init:1:0", "mark", "kinit:0", "cltrace"}, "all", {{"GCXSTANDIN_FAIL", f.fail}});
    EXPECT_EQ(failing.out.One("kinit"), "-1");
    const std::vector<std::string> calls = failing.out.All("clcall");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "gcxclFreeObject"), f.objectFrees);
    for (const char* kernel : {"MemCpy", "MvbCpy2Cpu"})
      EXPECT_NE(failing.log.find(std::string("LOG: ") + f.text + kernel + f.after + "\n"), std::string::npos) << failing.log;
    EXPECT_EQ(std::count(failing.log.begin(), failing.log.end(), '\n'), 1 + 24) << failing.log;  // the device line, then one a row
  }
  // A later row that compiles answers 0 although earlier ones failed.
  ScriptRun first = RunDataflowScript({"init:1:0", "kinit:0"}, "all", {{"GCXSTANDIN_FAIL", "gcxclCompile#1=3"}});
  EXPECT_EQ(first.out.One("kinit"), "0");
}

// With no runtime on the path the CPU set-up and a CPU kernel run work and nothing is loaded.
TEST(KernelSetUp, CpuDeviceWithoutAnyRuntime) {
  ScriptRun run = RunDataflowScript({"init:0:0", "msapi", "open:0", "kcreate:11", "kbuf:8:8:7", "kbuf:4:4:7",
                                     "kin:0", "kout:1", "krun:0", "live"},
                                    "");
  ASSERT_EQ(run.out.exitCode, 0) << run.out.err;
  EXPECT_EQ(run.out.One("init"), "1");
  EXPECT_EQ(run.out.One("msapi"), "0");
  EXPECT_EQ(run.out.One("kcreate"), "0");
  EXPECT_EQ(run.out.One("krun"), "0");
  EXPECT_EQ(run.out.One("flag"), "0");
  EXPECT_EQ(run.out.All("flag").back(), "0");  // the binding never loaded anything
}

TEST(KernelObject, ChecksAndFailures) {
  struct Row {
    const char* name;
    std::string scenario;  // "all" the stand-in, "" the CPU device without a runtime
    std::string fail;      // GCXSTANDIN_FAIL
    std::vector<std::string> steps;
    std::string key;       // the step whose answer is -1
    std::string message;
  };
  // On the stand-in: two devices, the kernels compiled, an object on device 0. Kernels: 0 MemCpy
  // (one constant), 1 MvCpy2Gpu (none), 7 MvSelect4x4 (two inputs, one constant).
  const std::vector<std::string> gpu = {"init:1:0", "kinit:0", "open:0"};
  const std::vector<std::string> cpu = {"init:0:0", "kinit:0", "open:0"};
  auto with = [](std::vector<std::string> base, std::vector<std::string> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  const std::vector<std::string> memCpyRun = {"kcreate:0", "kbuf:8:8:0", "kbuf:8:8:0", "kconst:0:0", "kin:0", "kout:1",
                                              "krun:0"};
  const std::vector<Row> rows = {
      {"no image: its compile failed", "all", "gcxclCompile#1=3", with(gpu, {"kcreate:0"}), "kcreate",
       "GCXimage of kiMemCpy is not available"},
      {"run before the constant is set", "all", "", with(gpu, {"kcreate:0", "kbuf:8:8:0", "kbuf:8:8:0", "kin:0", "kout:1", "krun:0"}),
       "krun", "Not all kernel constants are initialized for kiMemCpy"},
      {"run before the constant is set, CPU", "", "", with(cpu, {"kcreate:0", "kbuf:8:8:0", "kbuf:8:8:0", "kin:0", "kout:1", "krun:0"}),
       "krun", "Not all kernel constants are initialized for kiMemCpy"},
      {"constant 1 of a one-constant kernel", "all", "", with(gpu, {"kcreate:0", "kconst:1:0"}), "kconst",
       "Number of constants exceeded MAX for kiMemCpy"},
      {"constant 1 of a one-constant kernel, CPU", "", "", with(cpu, {"kcreate:0", "kconst:1:0"}), "kconst",
       "Number of constants exceeded MAX for kiMemCpy"},
      {"no domain", "all", "", with(gpu, {"kcreate:1", "kbuf:4:4:3", "kin:0", "krun:0"}), "krun",
       "target domain is not properly set for kiMvCpy2Gpu"},
      {"no domain, CPU", "", "", with(cpu, {"kcreate:1", "kbuf:4:4:3", "kin:0", "krun:0"}), "krun",
       "target domain is not properly set for kiMvCpy2Gpu"},
      {"an empty domain", "", "", with(cpu, {"kcreate:1", "kbuf:4:4:3", "kbuf:4:4:7", "kin:0", "kout:1", "kdomain:0:0:0:4", "krun:0"}),
       "krun", "target domain is not properly set for kiMvCpy2Gpu"},
      {"one input of two", "all", "", with(gpu, {"kcreate:7", "kbuf:4:4:0", "kin:0"}), "kin",
       "Not all input buffers are set for kiMvSelect4x4"},
      {"no output", "", "", with(cpu, {"kcreate:1", "kout:-"}), "kout", "Not all output buffers are set for kiMvCpy2Gpu"},
      {"gcxModuleLoad", "all", "gcxModuleLoad=3", with(gpu, {"kcreate:0"}), "kcreate", "gcxModuleLoad() failed for kiMemCpy"},
      {"gcxModuleGetEntry", "all", "gcxModuleGetEntry=3", with(gpu, {"kcreate:0"}), "kcreate",
       "gcxModuleGetEntry() failed for kiMemCpy"},
      {"gcxResAllocLocal1D", "all", "gcxResAllocLocal1D=3", with(gpu, {"kcreate:0"}), "kcreate",
       "gcxResAllocLocal1D() failed for kiMemCpy"},
      {"gcxCtxGetMem", "all", "gcxCtxGetMem=3", with(gpu, {"kcreate:0"}), "kcreate", "gcxCtxGetMem() failed for kiMemCpy"},
      {"gcxModuleUnload", "all", "gcxModuleUnload=3", with(gpu, {"kcreate:0", "kdestroy"}), "kdestroy",
       "gcxModuleUnload() failed for kiMemCpy"},
      {"gcxCtxReleaseMem", "all", "gcxCtxReleaseMem=3", with(gpu, {"kcreate:0", "kdestroy"}), "kdestroy",
       "gcxCtxReleaseMem() failed for kiMemCpy"},
      {"gcxResFree", "all", "gcxResFree=3", with(gpu, {"kcreate:0", "kdestroy"}), "kdestroy",
       "gcxResFree() failed for kiMemCpy"},
      {"gcxResMap", "all", "gcxResMap=3", with(gpu, {"kcreate:0", "kconst:0:1"}), "kconst", "gcxResMap() failed for kiMemCpy"},
      {"gcxResUnmap", "all", "gcxResUnmap=3", with(gpu, {"kcreate:0", "kconst:0:1"}), "kconst",
       "gcxResUnmap() failed for kiMemCpy"},
      {"gcxModuleGetName of an input", "all", "gcxModuleGetName#1=3", with(gpu, memCpyRun), "kin",
       "gcxModuleGetName(i0) failed for kiMemCpy"},
      {"gcxCtxSetMem of an output", "all", "gcxCtxSetMem#2=3", with(gpu, memCpyRun), "kout",
       "gcxCtxSetMem(o0) failed for kiMemCpy"},
      {"gcxModuleGetName of cb0", "all", "gcxModuleGetName#3=3", with(gpu, memCpyRun), "krun",
       "gcxModuleGetName(cb0) failed for kiMemCpy"},
      {"gcxCtxSetMem of cb0", "all", "gcxCtxSetMem#3=3", with(gpu, memCpyRun), "krun", "gcxCtxSetMem(cb0) failed for kiMemCpy"},
      {"gcxCtxRunProgram", "all", "gcxCtxRunProgram=3", with(gpu, memCpyRun), "krun", "gcxCtxRunProgram() failed for kiMemCpy"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, std::string> env = {{"GCXSTANDIN_DEVICES", "2"}};
    if (!row.fail.empty()) env["GCXSTANDIN_FAIL"] = row.fail;
    // The script ends with the step that fails.
    std::vector<std::string> steps;
    for (const std::string& step : row.steps) {
      steps.push_back(step);
      if (step.rfind(row.key + ":", 0) == 0 || step == row.key) break;
    }
    ScriptRun run = RunDataflowScript(steps, row.scenario, env);
    ASSERT_EQ(run.out.exitCode, 0) << run.out.err;
    EXPECT_EQ(run.out.All(row.key).back(), "-1");
    EXPECT_EQ(run.out.All("error").back(), row.message);
    EXPECT_EQ(run.out.All("flag").back(), "1");
    EXPECT_NE(run.log.find("LOG: " + row.message + "\n"), std::string::npos) << run.log;
    EXPECT_NE(run.out.err.find(row.message + "\n"), std::string::npos) << run.out.err;
  }
}

// SetInputs (A, null, B) binds A and B in order: on the stand-in A's memory goes to the first
// symbol and B's to the second; on the CPU device to emulation slots 0 and 1.
TEST(KernelObject, NullInputsAreSkipped) {
  ScriptRun gpu = RunDataflowScript({"init:1:0", "kinit:0", "open:0", "kcreate:7", "kbuf:4:4:0", "kbuf:4:4:0", "mark",
                                     "kin:0,-,1", "trace"},
                                    "all");
  ASSERT_EQ(gpu.out.exitCode, 0) << gpu.out.err;
  EXPECT_EQ(gpu.out.One("kin"), "0");
  const std::vector<std::string> memories = gpu.out.All("bufmem");
  std::vector<std::string> setMem;
  for (const std::string& call : gpu.out.All("call"))
    if (call.rfind("gcxCtxSetMem ", 0) == 0) setMem.push_back(call.substr(call.rfind(' ') + 1));
  EXPECT_EQ(setMem, memories);
  EXPECT_EQ(CountCalls(gpu.out, "gcxModuleGetName"), 2);

  ScriptRun cpu = RunDataflowScript({"init:0:0", "kinit:0", "open:0", "kcreate:7", "kbuf:4:4:0", "kbuf:4:4:0",
                                     "kin:0,-,1", "kslots"},
                                    "");
  ASSERT_EQ(cpu.out.exitCode, 0) << cpu.out.err;
  EXPECT_EQ(cpu.out.One("kin"), "0");
  EXPECT_EQ(cpu.out.One("slot0"), "0");
  EXPECT_EQ(cpu.out.One("slot1"), "1");
}

}  // namespace
}  // namespace orx::test::gpu
