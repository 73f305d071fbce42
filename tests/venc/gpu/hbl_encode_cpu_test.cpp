// The kernel-library GPU modes with no runtime: the set-up logs why it falls back, and the
// encode is the CPU encode byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_paths.h"
#include "tests/venc/gpu/gpu_test_support.h"
#include "tests/venc/gpu/hbl_encode_fixture.h"

namespace orx::venc::test {
namespace {

TEST(HblEncodeWithoutRuntime, EachModeLogsItsSetUpFailureAndEncodesAsTheCpu) {
  const std::string dir = orx::test::MakeTempDir("hbl_encode_cpu");
  const std::string log = dir + "/encoder.log";
  setenv("ORX_REGISTRY", orx::test::gpu::MakeEncoderRegistry(dir, log).c_str(), 1);
  const HblEncoded cpu = EncodeHblPan(0);
  for (int mode = 2; mode <= 6; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    std::remove(log.c_str());
    const HblEncoded fallback = EncodeHblPan(mode);
    const std::string text = orx::test::gpu::ReadText(log);
    const size_t init = text.find("VIDEOENC: MYFB_Init() failed (falling back on CPU)\n");
    const size_t count = text.find("VIDEOENC: UVKGetDeviceCount() failed (falling back on CPU)\n");
    EXPECT_NE(init, std::string::npos) << text;
    EXPECT_NE(count, std::string::npos) << text;
    EXPECT_LT(init, count) << text;
    EXPECT_EQ(fallback.printed.find("***UVKME"), std::string::npos);
    EXPECT_EQ(fallback.gpuWord, 0);
    EXPECT_EQ(fallback.stream, cpu.stream);
  }
  unsetenv("ORX_REGISTRY");
}

}  // namespace
}  // namespace orx::venc::test
