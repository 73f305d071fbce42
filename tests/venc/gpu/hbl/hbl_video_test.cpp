// The video module's placeholder kernels and the library's start on the GCX stand-in, in
// child processes (one runtime per process).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.h"
#include "tests/support/test_paths.h"
#include "tests/venc/gpu/hbl/hbl_test_support.h"
#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/hbl/core/hbl.h"
#include "venc/gpu/hbl/core/hbl_modules.h"
#include "venc/gpu/hbl/video/hbl_video.h"

namespace orx::hbl::test {
namespace {

// Runs one hbl_probe command in a child process with env added to its environment. When env names
// no LD_LIBRARY_PATH the variable is removed, so the child cannot inherit the one this test
// process was started with and pick up a runtime from it.
orx::test::ProcessResult Probe(const std::string& command, const std::map<std::string, std::string>& env) {
  orx::test::ProcessOptions options;
  options.setEnv = env;
  if (env.count("LD_LIBRARY_PATH") == 0) options.unsetEnv = {"LD_LIBRARY_PATH"};
  return orx::test::RunProcess({orx::test::ProgramDir() + "/hbl_probe", command}, options);
}

TEST(HblOnTheStandIn, SixGpusAreReducedToFour) {
  orx::test::ProcessResult run =
      Probe("init", {{"LD_LIBRARY_PATH", orx::test::BinaryDir() + "/gcx-stand-in/all"}, {"GCXSTANDIN_DEVICES", "6"}});
  ASSERT_TRUE(run.started);
  // Standard error is compared whole, so a further message would fail the test as well as a
  // missing one.
  EXPECT_EQ(run.err, "INFO: HblInit: reducing number of usable GPUs from 6 to 4\n");
  EXPECT_EQ(run.out, "HblInit=0\ncount=4\n");
}

TEST(HblOnTheStandIn, ACreatedScaleKernelRunsAsANoOp) {
  orx::test::ProcessResult run = Probe("scale", {{"LD_LIBRARY_PATH", orx::test::BinaryDir() + "/gcx-stand-in/all"}});
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "HblInit=0\ncount=1\ncreate=0\nrun=0\nevent-changed=0\ndestroy=0\n");
}

TEST(HblWithoutRuntime, InitFailsAtTheRuntimeStart) {
  orx::test::ProcessResult run = Probe("init", {});
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.err, "ERROR: HblInit: gcxInit() => 0x00000001 (failed)\n");
  EXPECT_EQ(run.out, "HblInit=-1\ncount=0\n");
}

class HblVideo : public HblOpenDevice {};

TEST_F(HblVideo, PlaceholdersFailOnTheirProgramText) {
  // Serves as a non-null pConfig; the first creation has to get past the NULL check to reach the
  // compiler.
  int32_t config = 0;
  for (int32_t iType : {int32_t{HBL_KERN_SCALE}, int32_t{HBL_KERN_DEINTERLACE}}) {
    HblKern k{};
    k.iType = iType;
    k.pConfig = &config;
    int32_t result = 0;
    std::string tag = iType == HBL_KERN_SCALE ? "HBLVIDEO_KERN_SCALE" : "HBLVIDEO_KERN_DEINTERLACE";
    char code[16];
    // Eight hex digits, as the library prints them: 0x300 becomes 0x00000300. That is ten
    // characters and the terminator, which fit in 16.
    std::snprintf(code, sizeof code, "0x%08x", iType);
    // The software compiler refuses "TBD" and says why.
    EXPECT_EQ(StderrOf([&] { result = HblKernCreate(&k); }),
              "ERROR: [" + tag + "]Create: 'iType = " + code + "' gcxclCompile() => 0x00000006\n" +
                  "ERROR: HblKernCreate: pfnKernCreate('iType = " + code + "') => 0xffffffff\n");
    EXPECT_EQ(result, -1);
    const char* reason = gcx::gcxclGetErrorString();
    ASSERT_NE(reason, nullptr);
    // rfind from position 0 can match at the start alone, so this is a prefix test that leaves the
    // rest of the compiler's text free.
    EXPECT_EQ(std::string(reason).rfind("line 1: ", 0), 0u) << reason;
    // Without a config the creation stops earlier: the expected text has the NULL message in place
    // of the gcxclCompile() one.
    k.pConfig = nullptr;
    EXPECT_EQ(StderrOf([&] { result = HblKernCreate(&k); }),
              "ERROR: [" + tag + "]Create: 'iType = " + code + "' pConfig is NULL\n" +
                  "ERROR: HblKernCreate: pfnKernCreate('iType = " + code + "') => 0xffffffff\n");
  }
  EXPECT_EQ(recorder_->loadedModules, 0);
}

TEST_F(HblVideo, ASecondVideoInitStopsAtScale) {
  ClearRecordedCalls();
  int32_t result = 0;
  // The fixture has already registered both kernels. One error line is expected, for scale, so the
  // repeated start gives up before it tries deinterlace.
  EXPECT_EQ(StderrOf([&] { result = HblVideoInit(); }), "ERROR: HblKernRegister: 'iType = 0x00000300' already registered\n");
  EXPECT_EQ(result, -1);
  // Unregistering with the record filled the same way works once.
  EXPECT_EQ(HblDeinterlaceUnregister(), 0);
  EXPECT_EQ(StderrOf([&] { result = HblDeinterlaceUnregister(); }),
            "ERROR: HblKernUnregister: 'iType = 0x00000310' not registered\n");
  // Puts back the registration removed above, so the kernel table is left as the test found it.
  EXPECT_EQ(HblDeinterlaceRegister(), 0);
}

}  // namespace
}  // namespace orx::hbl::test
