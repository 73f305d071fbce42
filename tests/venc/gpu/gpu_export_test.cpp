// orx-export exports that ask for a GPU with the software GCX runtime on the loader path: the
// encoder runs the GPU motion search (the log says so, the runtime ran programs), and ffmpeg
// decodes the stream with the input's frame count and size, as good as the CPU path's. A GPU
// failure at the set-up or the first submit falls back to a stream equal to the CPU one; one
// half-way through the pictures or at the last keeps every picture, as good as the CPU path's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/plugin/export/export_readback.h"
#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {

using orx::test::ProcessResult;

int Frames(int release, int sanitized = 10) { return kOrxSanitizedBuild ? sanitized : release; }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The programs the recording runtime ran, from its trace.
int ProgramRuns(const std::string& trace) {
  const std::string entry = "gcxCtxRunProgram ";
  const size_t at = trace.find(entry);
  return at == std::string::npos ? 0 : std::atoi(trace.c_str() + at + entry.size());
}

std::string ReadText(const std::string& path) {
  std::string out;
  orx::test::ReadFileBytes(path, out);
  return out;
}

class GpuExport : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = orx::test::MakeTempDir("gpu_export");
    std::ofstream(dir_ + "/cpuid") << GatePassingProcessorTableText();
    options_.setEnv["ORX_REGISTRY"] = dir_ + "/registry";
    options_.setEnv["ORX_CPUID_TABLE"] = dir_ + "/cpuid";
    options_.workingDir = dir_;
  }

  // An MPEG-2 elementary stream of the pattern with gpus GPUs asked for; runtime: a folder put
  // on LD_LIBRARY_PATH, or "" for none. The log file is dir_/<name>.log.
  ProcessResult Export(const std::string& name, const std::string& size, int frames, int gpus,
                       const std::string& runtime, int encoders = 1) {
    std::ofstream(dir_ + "/registry")
        << "HKCU\\Software\\ORX\\AdobePluginCS4\\GPUFlags = dword:0x00000000\n"
        << "HKCU\\Software\\ORX\\AdobePluginCS4\\ShowOnGUI = dword:0x00020313\n"
        << "HKLM\\Software\\TYV Technologies\\Vidarc\\LogFilePath = string:" << dir_ << "/" << name << ".log\n";
    if (runtime.empty()) {
      options_.setEnv.erase("LD_LIBRARY_PATH");
      options_.unsetEnv.push_back("LD_LIBRARY_PATH");
    } else {
      options_.unsetEnv.clear();
      options_.setEnv["LD_LIBRARY_PATH"] = runtime;
    }
    std::vector<std::string> all = {orx::test::ProgramDir() + "/orx-export", "export", "--type", "MPG2",
                                    "--no-progress", "--output", dir_ + "/" + name, "--pattern", size,
                                    "--frames", std::to_string(frames), "--set", "ORXMultiplexerContainer=0",
                                    "--set", "ORXNumEncoders=" + std::to_string(encoders), "--set",
                                    "ORXNumGPUs=" + std::to_string(gpus)};
    return orx::test::RunProcess(all, options_);
  }
  std::string Log(const std::string& name) { return ReadText(dir_ + "/" + name + ".log"); }
  std::string Soft() { return orx::test::BinaryDir() + "/lib/gcx-soft"; }
  std::string Testing() { return orx::test::BinaryDir() + "/gcx-soft-testing"; }

  std::string dir_;
  orx::test::ProcessOptions options_;
};

TEST_F(GpuExport, TheGpuPathDecodesAsWellAsTheCpuPath) {
  struct Row {
    const char* size;
    int w, h;
    bool sanitized;
  };
  const Row rows[] = {{"352x288@29.97", 352, 288, true}, {"720x480@29.97", 720, 480, false}};
  for (const Row& row : rows) {
    if (kOrxSanitizedBuild && !row.sanitized) continue;
    const int frames = Frames(45, 15);
    const auto reference = PatternVideo(row.w, row.h, frames);
    const std::string gpuName = std::string("gpu") + row.size + ".m2v";
    const std::string cpuName = std::string("cpu") + row.size + ".m2v";
    // The software runtime behind its recording layer, which writes the calls it saw.
    const std::string trace = dir_ + "/" + gpuName + ".trace";
    options_.setEnv["GCXSTANDIN_TRACE"] = trace;
    ProcessResult r = Export(gpuName, row.size, frames, 1, Testing());
    options_.setEnv.erase("GCXSTANDIN_TRACE");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GT(ProgramRuns(ReadText(trace)), 0) << ReadText(trace);
    const std::string log = Log(gpuName);
    EXPECT_NE(log.find("EncodeGpuWaitSleep = 0x00000000"), std::string::npos) << log;
    EXPECT_EQ(Count(log, "Dataflow [GCX-SDK #1.02.0] [dev#0"), 1u) << log;
    EXPECT_EQ(Count(log, "Using GPU#0 accessible frame buffers"), 1u) << log;
    EXPECT_EQ(Count(log, "falling back"), 0u) << log;
    const auto gpu = ExpectVideoStream(dir_ + "/" + gpuName, reference);

    r = Export(cpuName, row.size, frames, 0, Soft());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Count(Log(cpuName), "Using GPU#"), 0u);
    const auto cpu = ExpectVideoStream(dir_ + "/" + cpuName, reference);
    std::printf("%s PSNR-Y GPU path %.2f dB, CPU path %.2f dB\n", row.size, gpu.lumaAverage, cpu.lumaAverage);
    EXPECT_GE(gpu.lumaAverage, cpu.lumaAverage - 0.5) << row.size;
  }
}

// Two encoders on two devices take one device each; on one device they share it.
TEST_F(GpuExport, TwoEncodersUseTwoDevices) {
  if (kOrxSanitizedBuild) GTEST_SKIP() << "release only";
  options_.setEnv["ORX_GCX_SOFT_DEVICES"] = "2";
  const int frames = 30;
  ProcessResult r = Export("two.m2v", "352x288@29.97", frames, 2, Soft(), 2);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string log = Log("two.m2v");
  EXPECT_EQ(Count(log, "Using GPU#0 accessible frame buffers"), 1u) << log;
  EXPECT_EQ(Count(log, "Using GPU#1 accessible frame buffers"), 1u) << log;
  EXPECT_EQ(Count(log, "falling back"), 0u) << log;
  ExpectVideoStream(dir_ + "/two.m2v", PatternVideo(352, 288, frames));
}

// Of two devices only the second opens: both encoders take the one open device (numbered 0)
// instead of the second asking for a device 1 that no open device carries and falling back.
TEST_F(GpuExport, EncodersShareTheDevicesThatOpened) {
  if (kOrxSanitizedBuild) GTEST_SKIP() << "release only";
  options_.setEnv["ORX_GCX_SOFT_DEVICES"] = "2";
  options_.setEnv["GCXSTANDIN_FAIL"] = "gcxDeviceOpen#1=4";
  const int frames = 30;
  ProcessResult r = Export("opened.m2v", "352x288@29.97", frames, 2, Testing(), 2);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string log = Log("opened.m2v");
  EXPECT_EQ(Count(log, "gcxDeviceOpen(*,0) failed"), 1u) << log;
  EXPECT_EQ(Count(log, "Using GPU#0 accessible frame buffers"), 2u) << log;
  EXPECT_EQ(Count(log, "falling back"), 0u) << log;
  ExpectVideoStream(dir_ + "/opened.m2v", PatternVideo(352, 288, frames));
}

// A failure at the frame buffers, at a kernel compile, at the first program run (the first
// submit: the search reached the runtime), at the first wait or on a device whose programs never
// end (that picture is estimated on the CPU too, not read from an unfinished search): the line
// is logged and the stream is the CPU path's, byte for byte; so is the stream without the
// runtime on the path.
TEST_F(GpuExport, AGpuFailureFallsBackToTheCpuStream) {
  const int frames = Frames(30, 10);
  ProcessResult r = Export("cpu.m2v", "352x288@29.97", frames, 0, "");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string cpu = ReadText(dir_ + "/cpu.m2v");
  ASSERT_FALSE(cpu.empty());
  ExpectVideoStream(dir_ + "/cpu.m2v", PatternVideo(352, 288, frames));
  struct Row {
    const char* fail;
    const char* line;
    const char* pendingPolls = nullptr;  // GCXSTANDIN_PENDING: a device whose programs never end
  };
  const Row rows[] = {
      {"gcxResAllocRemote2D=5", "FBAPI_Alloc(dev#0) failed (falling back on CPU)"},
      {"gcxclCompile#1=6", "CMPEG2ME: MSAPI_Initialize() failed (falling back on CPU)"},
      {"gcxCtxRunProgram#1=2", "MSAPI_Submit_MPEG2_PFrame() failed (will continue using CPU as fallback)"},
      {"gcxCtxIsEventDone#1=2", "MSAPI_WaitForCompletion() for B(forward) failed (will continue using CPU as fallback next time)"},
      // The wait gives up on the first search instead of polling for ever (the export hung for
      // minutes and then failed with nothing written).
      {"", "MSAPI_WaitForCompletion() for B(forward) failed (will continue using CPU as fallback next time)",
       "2000000000"},
      {"", ""},
  };
  int n = 0;
  for (const Row& row : rows) {
    const std::string name = "fail" + std::to_string(n++) + ".m2v";
    if (row.pendingPolls != nullptr) {
      options_.setEnv["GCXSTANDIN_PENDING"] = row.pendingPolls;
      r = Export(name, "352x288@29.97", frames, 1, Testing());
      options_.setEnv.erase("GCXSTANDIN_PENDING");
    } else if (*row.fail == 0) {
      // Without the runtime on the path the request changes nothing.
      r = Export(name, "352x288@29.97", frames, 1, "");
    } else {
      options_.setEnv["GCXSTANDIN_FAIL"] = row.fail;
      r = Export(name, "352x288@29.97", frames, 1, Testing());
      options_.setEnv.erase("GCXSTANDIN_FAIL");
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (*row.line != 0) {
      EXPECT_NE(Log(name).find(row.line), std::string::npos) << Log(name);
    }
    EXPECT_TRUE(ReadText(dir_ + "/" + name) == cpu) << row.fail;
  }
}

// The per-picture GPU calls (a program run, an event wait, a binding) failing half-way through
// the clean run's calls of that kind or at its last call (the last picture's search): the line
// is logged, the CPU estimates the rest, and every picture is coded once, decoding strictly as
// well as the CPU path's stream.
TEST_F(GpuExport, AGpuFailureMidStreamOrAtTheLastPictureKeepsEveryPicture) {
  if (kOrxSanitizedBuild) GTEST_SKIP() << "release only";
  const int frames = 30;
  const auto reference = PatternVideo(352, 288, frames);
  ProcessResult r = Export("cpu.m2v", "352x288@29.97", frames, 0, "");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const double cpu = ExpectVideoStream(dir_ + "/cpu.m2v", reference).lumaAverage;
  // The clean GPU run's calls per entry, so the rows need no knowledge of the kernel chain.
  options_.setEnv["GCXSTANDIN_TRACE"] = dir_ + "/clean.trace";
  r = Export("clean.m2v", "352x288@29.97", frames, 1, Testing());
  options_.setEnv.erase("GCXSTANDIN_TRACE");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string trace = ReadText(dir_ + "/clean.trace");
  auto calls = [&](const std::string& entry) {
    const size_t at = trace.find(entry + " ");
    return at == std::string::npos ? 0 : std::atoi(trace.c_str() + at + entry.size() + 1);
  };
  struct Row {
    const char* entry;
    const char* code;
    const char* line;
  };
  const Row rows[] = {
      {"gcxCtxRunProgram", "5", "gcxCtxRunProgram() failed for "},
      {"gcxCtxIsEventDone", "2", "gcxCtxWaitForEventDone() failed"},
      {"gcxCtxSetMem", "5", "gcxCtxSetMem("},
  };
  for (const Row& row : rows) {
    const int total = calls(row.entry);
    ASSERT_GT(total, 2) << row.entry << "\n" << trace;
    for (const int nth : {(total + 1) / 2, total}) {
      const std::string name = std::string(row.entry) + std::to_string(nth) + ".m2v";
      SCOPED_TRACE(name);
      options_.setEnv["GCXSTANDIN_FAIL"] = std::string(row.entry) + "#" + std::to_string(nth) + "=" + row.code;
      r = Export(name, "352x288@29.97", frames, 1, Testing());
      options_.setEnv.erase("GCXSTANDIN_FAIL");
      ASSERT_EQ(r.exitCode, 0) << r.err;
      const std::string log = Log(name);
      EXPECT_NE(log.find(row.line), std::string::npos) << log;
      EXPECT_EQ(Count(log, "continue using CPU as fallback"), 1u) << log;
      EXPECT_GE(ExpectVideoStream(dir_ + "/" + name, reference).lumaAverage, cpu - 0.5);
    }
  }
}

}  // namespace
}  // namespace orx::plugin::test
