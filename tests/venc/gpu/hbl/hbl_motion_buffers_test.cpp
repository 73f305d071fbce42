// The motion buffer types on the software runtime: plane shapes and placement, decimated
// levels, the pad-offset constant buffers and the failures of creation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/venc/gpu/hbl/hbl_test_support.h"
#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/hbl/basic/hbl_basic.h"
#include "venc/gpu/hbl/core/hbl.h"
#include "venc/gpu/hbl/motion/hbl_motion.h"

namespace orx::hbl::test {
namespace {

// Drives the motion buffer types on the device that HblOpenDevice opens. A test describes a shape
// in a config, passes it through Create, which returns what was printed to stderr, and then
// queries the planes through the function pointers in the buffer. ReadCb0 gives the view of a GPU
// program, for the constant buffers. Tests that end by comparing recorder_->liveResources with 0
// rely on each successful buffer having been destroyed first.
class HblMotionBuffers : public HblOpenDevice {
 protected:
  // The buffer is reset first, so a pType left by an earlier creation cannot be mistaken for the
  // result of this one. The creation code goes out through result because the return value is the
  // stderr text, which is empty when nothing was reported.
  std::string Create(HblBuf& buf, int32_t iType, void* config, int32_t& result) {
    buf = HblBuf{};
    buf.iType = iType;
    buf.pConfig = config;
    return StderrOf([&] { result = HblBufCreate(&buf); });
  }
  // What a GPU program reads from the constant buffer bound as cb0: a one-element pixel program
  // copies cb0[0] into a CPU-visible float4 plane.
  void ReadCb0(int32_t memory, float out[4]) {
    // ASSERT_ macros need a void function, so the values come back through out. A failed ASSERT_
    // leaves only this helper: the calling test goes on, with out possibly unwritten.
    uint32_t context = static_cast<uint32_t>(HblDevGetContext(0));
    const char* text =
        " il_ps_2_0 \n dcl_input_position_interp(linear_noperspective) v0.xy__ \n dcl_cb cb0[1] \n"
        " dcl_output_generic o0 \n mov o0, cb0[0] \n end \n";
    gcx::GcxObject object = 0;
    gcx::GcxImage image = 0;
    gcx::GcxModule module = 0;
    ASSERT_EQ(gcx::gcxclCompile(&object, 1, text, static_cast<uint32_t>(HblDevGetTarget(0))), 0);
    ASSERT_EQ(gcx::gcxclLink(&image, &object, 1), 0);
    ASSERT_EQ(gcx::gcxModuleLoad(&module, context, image), 0);
    // The module is already loaded from the image, so the object and the image can go before the
    // program runs.
    gcx::gcxclFreeObject(object);
    gcx::gcxclFreeImage(image);
    // One float4 element is enough, since the program writes a single pixel; the 16 bytes copied
    // out below are its four floats.
    HblBasicBufConfig config{1, 1, 1, 0x1, 0, nullptr};
    HblBuf out4{};
    out4.iType = 20;
    out4.pConfig = &config;
    ASSERT_EQ(HblBufCreate(&out4), 0);
    gcx::GcxFunction entry = 0;
    gcx::GcxName cb0 = 0, o0 = 0;
    ASSERT_EQ(gcx::gcxModuleGetEntry(&entry, context, module, "main"), 0);
    ASSERT_EQ(gcx::gcxModuleGetName(&cb0, context, module, "cb0"), 0);
    ASSERT_EQ(gcx::gcxModuleGetName(&o0, context, module, "o0"), 0);
    ASSERT_EQ(gcx::gcxCtxSetMem(context, cb0, static_cast<uint32_t>(memory)), 0);
    ASSERT_EQ(gcx::gcxCtxSetMem(context, o0, static_cast<uint32_t>(out4.pType->pfnGetMem(out4.pType, 0))), 0);
    // A domain of 1x1 runs the pixel program once, which matches the single element of o0.
    gcx::GcxDomain domain{0, 0, 1, 1};
    gcx::GcxEvent event = 0;
    ASSERT_EQ(gcx::gcxCtxRunProgram(&event, context, entry, &domain), 0);
    std::memcpy(out, out4.GetCpuAddr(&out4, 0), 16);
    // Both names are unbound while the module still exists and before out4 is destroyed, so the
    // shared context is not left bound to memory that is gone.
    gcx::gcxCtxSetMem(context, cb0, 0);
    gcx::gcxCtxSetMem(context, o0, 0);
    gcx::gcxModuleUnload(context, module);
    EXPECT_EQ(HblBufDestroy(&out4), 0);
  }
};

TEST_F(HblMotionBuffers, AFrameBufferWithPadsAndTwoLevels) {
  HblFrameBufConfig config{720, 480, 32, 16, 2};
  HblBuf buf;
  int32_t result = 0;
  EXPECT_EQ(Create(buf, HBL_BUF_FRAME_Y8, &config, result), "");
  ASSERT_EQ(result, 0);
  // Plane 0 includes the pads on both sides: 720 + 2 * 32 = 784 and 480 + 2 * 16 = 512. Plane 1
  // has the plain frame size and each level after it halves the one before, so two levels make
  // four planes.
  const int32_t sizes[4][2] = {{784, 512}, {720, 480}, {360, 240}, {180, 120}};
  ASSERT_EQ(buf.GetPlanes(&buf), 4);
  for (int32_t p = 0; p < 4; ++p) {
    EXPECT_EQ(buf.GetWidth(&buf, p), sizes[p][0]) << p;
    EXPECT_EQ(buf.GetHeight(&buf, p), sizes[p][1]) << p;
    // Only the padded plane can be reached by the CPU; the others report a null address and a
    // pitch of 0. For plane 0 the width goes from 784 to 832 (a multiple of 64) and then to 1024
    // (a multiple of 256).
    EXPECT_EQ(buf.GetCpuAddr(&buf, p) != nullptr, p == 0) << p;
    EXPECT_EQ(buf.GetPitch(&buf, p), p == 0 ? 1024 : 0) << p;  // 784 rounded to 64, bytes to 256
  }
  EXPECT_EQ(buf.GetBytesPerComp(&buf, 0), -1);
  EXPECT_EQ(buf.GetNumComps(&buf, 0), -1);
  // Valid plane indices are 0 to 3, so these two calls probe just outside each end of the range.
  EXPECT_EQ(buf.GetWidth(&buf, -1), -1);
  EXPECT_EQ(buf.GetWidth(&buf, 4), -1);
  int32_t info[2];
  EXPECT_EQ(buf.GetInfo(&buf, info, 0), -1);
  float values[4];
  // Constant buffer 0 holds the horizontal and vertical pad as floats and constant buffer 1 holds
  // them negated. Reading them through a program checks the values as a kernel would see them.
  ReadCb0(buf.pType->pfnGetCb0Mem(buf.pType, 0), values);
  EXPECT_EQ(values[0], 32.0f);
  EXPECT_EQ(values[1], 16.0f);
  EXPECT_EQ(values[2], 0.0f);
  EXPECT_EQ(values[3], 0.0f);
  ReadCb0(buf.pType->pfnGetCb0Mem(buf.pType, 1), values);
  EXPECT_EQ(values[0], -32.0f);
  EXPECT_EQ(values[1], -16.0f);
  EXPECT_EQ(values[3], 0.0f);
  EXPECT_EQ(HblBufDestroy(&buf), 0);
}

TEST_F(HblMotionBuffers, DecimatedLevelsHalveRoundingUp) {
  struct Case {
    HblFrameBufConfig config;
    int32_t lastWidth;  // -1: refused
    int32_t lastHeight;
  };
  // Each level is (n + 1) / 2 of the one before, so 5 goes to 3, 2 and 1, and a size of 1 stays 1.
  // Sixteen levels are accepted and seventeen are not. Negative pads are accepted too and count as
  // no pads: the buffer has no constant buffers.
  const Case cases[] = {
      {{5, 5, 0, 0, 3}, 1, 1},     {{5, 5, -4, -2, 1}, 3, 3},  {{1, 1, 0, 0, 16}, 1, 1},
      {{1, 1, 0, 0, 17}, -1, -1},  {{0, 8, 0, 0, 1}, -1, -1},  {{6, 3, 0, 0, 0}, 6, 3},
      {{16, 16, 0, 0, -1}, -1, -1},
  };
  // The case is copied because pConfig takes a non-const pointer and the table is const.
  for (Case c : cases) {
    HblBuf buf;
    int32_t result = 0;
    std::string text = Create(buf, HBL_BUF_FRAME_Y8, &c.config, result);
    // A width of 0 is refused with the same message as a level count out of range, so one expected
    // text serves all refused cases.
    if (c.lastWidth < 0) {
      EXPECT_EQ(text,
                "ERROR: [HBLMOTION]BufferCreate: 'iType = 0x00000100' specified iNumDecimationLevels not supported\n"
                "ERROR: HblBufCreate: pfnBufferCreate('iType = 0x00000100') => 0xffffffff\n");
      EXPECT_EQ(result, -1);
      continue;
    }
    ASSERT_EQ(result, 0) << text;
    // Planes 0 and 1 come before the levels. With no levels the last plane is therefore plane 1
    // itself, which keeps the frame size of 6x3.
    int32_t last = buf.GetPlanes(&buf) - 1;
    EXPECT_EQ(last, 1 + c.config.iNumDecimationLevels);
    EXPECT_EQ(buf.GetWidth(&buf, last), c.lastWidth);
    EXPECT_EQ(buf.GetHeight(&buf, last), c.lastHeight);
    if (c.config.iNumDecimationLevels == 3) {
      EXPECT_EQ(buf.GetWidth(&buf, 2), 3);
      EXPECT_EQ(buf.GetWidth(&buf, 3), 2);
    }
    // No pads, no constant buffers.
    EXPECT_EQ(buf.pType->pfnGetCb0Mem(buf.pType, 0), -1);
    EXPECT_EQ(HblBufDestroy(&buf), 0);
  }
  EXPECT_EQ(recorder_->liveResources, 0);
}

TEST_F(HblMotionBuffers, VectorDistanceAndCostBuffers) {
  struct Case {
    int32_t iType;
    int32_t planes;
    int32_t pitch0;  // 0: plane 0 is GPU-local too
  };
  // The pitch counts elements, not bytes, and differs by type for the same width: 45 gives 64 for
  // two types and 128 for HBL_BUF_DIST16. HBL_BUF_DISTX8 has no plane that the CPU can reach.
  const Case cases[] = {{HBL_BUF_MV, 2, 64}, {HBL_BUF_DIST16, 2, 128}, {HBL_BUF_DMVCOST, 2, 64}, {HBL_BUF_DISTX8, 4, 0}};
  for (const Case& c : cases) {
    HblDistBufConfig config{45, 36, 4};
    HblBuf buf;
    int32_t result = 0;
    EXPECT_EQ(Create(buf, c.iType, &config, result), "");
    ASSERT_EQ(result, 0);
    ASSERT_EQ(buf.GetPlanes(&buf), c.planes);
    for (int32_t p = 0; p < c.planes; ++p) {
      EXPECT_EQ(buf.GetWidth(&buf, p), 45);
      EXPECT_EQ(buf.GetHeight(&buf, p), 36);
      EXPECT_EQ(buf.GetPitch(&buf, p), p == 0 ? c.pitch0 : 0) << c.iType;
      EXPECT_EQ(buf.GetCpuAddr(&buf, p) != nullptr, p == 0 && c.pitch0 != 0) << c.iType;
    }
    EXPECT_EQ(HblBufDestroy(&buf), 0);
  }
  EXPECT_EQ(recorder_->liveResources, 0);
}

TEST_F(HblMotionBuffers, CodesThatCannotBeCreated) {
  HblDistBufConfig config{16, 16, 2};
  struct Case {
    int32_t iType;
    const char* text;
  };
  // The two codes stop at different stages. The first reaches the motion module's create function,
  // which fails, so both layers print a line; the second is turned down by HblBufCreate beforehand
  // and prints only one.
  const Case cases[] = {
      {HBL_BUF_UNSUPPORTED,
       "ERROR: [HBLMOTION]BufferCreate: 'iType = 0x00000129' internal error #3 (not supported right now)\n"
       "ERROR: HblBufCreate: pfnBufferCreate('iType = 0x00000129') => 0xffffffff\n"},
      {HBL_BUF_DIST16X2, "ERROR: HblBufCreate: 'iType = 0x00000126' not supported on requested hardware\n"},
  };
  for (const Case& c : cases) {
    HblBuf buf;
    int32_t result = 0;
    EXPECT_EQ(Create(buf, c.iType, &config, result), c.text);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(buf.pType, nullptr);
  }
  // This buffer has a valid type and config, so the unopened device 3 is the only reason for the
  // refusal.
  HblBuf closed{};
  closed.iType = HBL_BUF_MV;
  closed.iDevice = 3;
  closed.pConfig = &config;
  int32_t result = 0;
  EXPECT_EQ(StderrOf([&] { result = HblBufCreate(&closed); }),
            "ERROR: [HBLMOTION]BufferCreate: 'iType = 0x00000110' invalid/unopened GPU device selected\n"
            "ERROR: HblBufCreate: pfnBufferCreate('iType = 0x00000110') => 0xffffffff\n");
  // Device 0 is selected again, which leaves the null config as the only cause.
  closed.pConfig = nullptr;
  closed.iDevice = 0;
  EXPECT_EQ(StderrOf([&] { result = HblBufCreate(&closed); }),
            "ERROR: [HBLMOTION]BufferCreate: 'iType = 0x00000110' invalid parameters\n"
            "ERROR: HblBufCreate: pfnBufferCreate('iType = 0x00000110') => 0xffffffff\n");
  EXPECT_EQ(recorder_->liveResources, 0);
}

// A padded frame plane larger than a plane size can hold is refused before anything is made,
// rather than its width or height overflowing; the largest sizes halve into their levels
// without overflowing and are then refused by the runtime.
TEST_F(HblMotionBuffers, PadsBeyondThePlaneSizeAreRefused) {
  struct Case {
    HblFrameBufConfig config;
    const char* text;
  };
  // The first width would be 0x7FFFFF00 + 2 * 0x100 = 0x80000100, just past the int32_t range; in
  // the second case doubling the pad already passes it. The third fits without pads, but adding 1
  // to it before halving would overflow.
  const Case cases[] = {
      {{0x7FFFFF00, 16, 0x100, 0, 2},
       "ERROR: [HBLMOTION]BufferCreate: 'iType = 0x00000100' invalid parameters\n"},
      {{16, 0x7FFFFFF0, 0, 0x40000000, 2},
       "ERROR: [HBLMOTION]BufferCreate: 'iType = 0x00000100' invalid parameters\n"},
      {{0x7FFFFFFF, 16, 0, 0, 2}, "ERROR: [HBLMOTION]BufferCreate: 'iType = 0x00000100' gcxResAllocRemote2D("},
  };
  for (const Case& c : cases) {
    HblFrameBufConfig copy = c.config;
    HblBuf buf;
    int32_t result = 0;
    const std::string text = Create(buf, HBL_BUF_FRAME_Y8, &copy, result);
    // rfind with position 0 can match only at the start, so this is a prefix test. The third text
    // stops at the opening parenthesis, leaving the arguments and the result code unchecked.
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << text;
    EXPECT_NE(text.find("ERROR: HblBufCreate: pfnBufferCreate('iType = 0x00000100') => 0xffffffff\n"), std::string::npos);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(buf.pType, nullptr);
  }
  EXPECT_EQ(recorder_->liveResources, 0);
}

TEST_F(HblMotionBuffers, AFailedCreationLeavesNoResource) {
  struct Case {
    const char* fail;
    const char* text;
  };
  // Each entry names a runtime call and the code it is made to return. The nonzero pads in the
  // config are what make constant buffers necessary, so without them the cb0 case would not be
  // reached. The last message names 720x480, which is plane 1, the first GPU-local plane.
  const Case cases[] = {
      {"gcxResAllocLocal1D=5", "gcxResAllocLocal1D(cb0) => 0x00000005 (failed)"},
      {"gcxResMap=6", "gcxResMap() => 0x00000006 (failed)"},
      {"gcxCtxGetMem=7", "gcxCtxGetMem() => 0x00000007 (failed)"},
      {"gcxResAllocLocal2D=8", "gcxResAllocLocal2D(720x480) => 0x00000008 (failed)"},
  };
  for (const Case& c : cases) {
    HblFrameBufConfig config{720, 480, 32, 16, 2};
    // The variable is set only around the creation, so the failure cannot reach later calls or the
    // next case.
    setenv("GCXSTANDIN_FAIL", c.fail, 1);
    HblBuf buf;
    int32_t result = 0;
    std::string text = Create(buf, HBL_BUF_FRAME_Y8, &config, result);
    unsetenv("GCXSTANDIN_FAIL");
    EXPECT_EQ(text, std::string("ERROR: [HBLMOTION]BufferCreate: 'iType = 0x00000100' ") + c.text +
                        "\nERROR: HblBufCreate: pfnBufferCreate('iType = 0x00000100') => 0xffffffff\n");
    EXPECT_EQ(result, -1);
    // Whatever had been made before the failing step must have been released by the creation
    // itself, since no buffer is left to destroy.
    EXPECT_EQ(recorder_->liveResources, 0) << c.fail;
  }
}

}  // namespace
}  // namespace orx::hbl::test
