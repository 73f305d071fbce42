// The basic buffer types on the software runtime: element table, aligned pitch, planes in every
// placement, stamps and the failures of creation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/venc/gpu/hbl/hbl_test_support.h"
#include "venc/gpu/hbl/basic/hbl_basic.h"
#include "venc/gpu/hbl/core/hbl.h"

namespace orx::hbl::test {
namespace {

// Adds one creation helper to the opened-device fixture. Tests create a buffer through it, check
// the printed text and the result code, and destroy the buffer themselves.
class HblBasicBuffers : public HblOpenDevice {
 protected:
  // Creates buf of the type on config; the result of HblBufCreate and what it printed.
  std::string Create(HblBuf& buf, int32_t iType, HblBasicBufConfig& config, int32_t& result) {
    // Resetting first lets a test reuse one HblBuf after a destroy or a failed creation. The
    // buffer is given a pointer to the caller's config, which must therefore live through the
    // creation.
    buf = HblBuf{};
    buf.iType = iType;
    buf.iDevice = 0;
    buf.pConfig = &config;
    return StderrOf([&] { result = HblBufCreate(&buf); });
  }
};

TEST_F(HblBasicBuffers, ElementTableAndAlignedPitch) {
  struct Row {
    int32_t iType;
    int32_t comps;
    int32_t bytes;
    int32_t format;
    int32_t width;
    int32_t pitch;  // 64-element pitch alignment, 256-byte address alignment
  };
  // The pitch counts elements and must meet both alignments. Type 3 has 1-byte elements, so 256
  // bytes means steps of 256 elements and 720 becomes 768. Type 5 has 4-byte elements, where 64
  // elements already make 256 bytes, so 65 becomes 128. Type 0 shows the byte rule winning: width
  // 1 gives 256, not 64.
  const Row rows[] = {
      {0, 1, 1, 18, 1, 256},  {3, 1, 1, 0, 720, 768},  {5, 4, 1, 2, 65, 128},  {7, 2, 2, 9, 100, 128},
      {8, 4, 2, 10, 64, 64},  {11, 4, 2, 5, 1, 64},    {17, 4, 4, 6, 3, 64},   {18, 1, 4, 11, 720, 768},
      {20, 4, 4, 13, 130, 192}, {22, 2, 8, 15, 16, 64},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(HblBasicGetNumComps(r.iType), r.comps) << r.iType;
    EXPECT_EQ(HblBasicGetBytesPerComp(r.iType), r.bytes) << r.iType;
    EXPECT_EQ(HblBasicGetGcxFormat(r.iType), r.format) << r.iType;
    EXPECT_EQ(HblBufTypeAlignedPitch(0, r.iType, r.width), r.pitch) << r.iType;
    // The size is in bytes: type 3 at width 720 and height 3 gives 768 * 1 * 1 * 3 = 2304.
    EXPECT_EQ(HblBufTypeAlignedSize(0, r.iType, r.width, 3), r.pitch * r.comps * r.bytes * 3) << r.iType;
  }
  // Types run from 0 to 22, so 23 and -1 are the nearest values outside the table; both answer 0
  // instead of an error code.
  EXPECT_EQ(HblBasicGetNumComps(23), 0);
  EXPECT_EQ(HblBufTypeAlignedPitch(0, 23, 720), 0);
  EXPECT_EQ(HblBufTypeAlignedPitch(0, -1, 720), 0);
}

TEST_F(HblBasicBuffers, EveryTypeMakesRemoteLocalAndGlobalPlanes) {
  for (int32_t iType = 0; iType <= 22; ++iType) {
    // Three planes of 37x5. The two masks are indexed by plane: 0x1 makes plane 0 remote, 0x4
    // makes plane 2 a global buffer, and plane 1, in neither mask, is plain local memory.
    HblBasicBufConfig config{3, 37, 5, 0x1, 0x4, nullptr};
    HblBuf buf;
    int32_t result = 0;
    EXPECT_EQ(Create(buf, iType, config, result), "");
    ASSERT_EQ(result, 0) << iType;
    EXPECT_EQ(buf.GetPlanes(&buf), 3);
    int32_t pitch = HblBufTypeAlignedPitch(0, iType, 37);
    EXPECT_EQ(buf.GetPitch(&buf, 0), pitch) << iType;  // remote
    EXPECT_EQ(buf.GetPitch(&buf, 1), 0) << iType;      // local
    EXPECT_EQ(buf.GetPitch(&buf, 2), pitch) << iType;  // local global buffer
    EXPECT_NE(buf.GetCpuAddr(&buf, 0), nullptr);
    EXPECT_EQ(buf.GetCpuAddr(&buf, 1), nullptr);
    EXPECT_EQ(buf.GetCpuAddr(&buf, 2), nullptr);
    EXPECT_EQ(buf.GetWidth(&buf, 2), 37);
    EXPECT_EQ(buf.GetHeight(&buf, 2), 5);
    EXPECT_EQ(buf.GetBytesPerComp(&buf, 1), HblBasicGetBytesPerComp(iType));
    EXPECT_EQ(buf.GetNumComps(&buf, 1), HblBasicGetNumComps(iType));
    // A plane index equal to the plane count answers nothing.
    EXPECT_EQ(buf.GetWidth(&buf, 3), -1);
    EXPECT_EQ(buf.GetPitch(&buf, 3), -1);
    EXPECT_EQ(buf.GetCpuAddr(&buf, 3), nullptr);
    EXPECT_EQ(buf.NewStamp(&buf, 3), -1);
    EXPECT_EQ(buf.pType->pfnGetMem(buf.pType, 3), -1);
    EXPECT_EQ(HblBufDestroy(&buf), 0);
  }
  // Checked after all 23 types, so a plane left behind by one type's destroy shows here.
  EXPECT_EQ(recorder_->liveResources, 0);
}

// A stamp holds a plane's id in its upper 16 bits and a change count in its lower 16. Ids are
// handed out plane by plane and go on from one buffer to the next.
TEST_F(HblBasicBuffers, StampIdsCountAcrossBuffers) {
  HblBasicBufConfig two{2, 8, 8, 0, 0, nullptr};
  HblBasicBufConfig three{3, 8, 8, 0, 0, nullptr};
  HblBuf a, b;
  int32_t result = 0;
  Create(a, 9, two, result);
  ASSERT_EQ(result, 0);
  Create(b, 9, three, result);
  ASSERT_EQ(result, 0);
  auto stamp = [](HblBuf& buf, int32_t plane) { return static_cast<uint32_t>(buf.pType->pfnGetStamp(buf.pType, plane)); };
  // The first id is read, not assumed, because buffers created earlier in the process have already
  // used some.
  uint32_t first = stamp(a, 0) >> 16;
  EXPECT_EQ(stamp(a, 0), first << 16);
  EXPECT_EQ(stamp(a, 1), (first + 1) << 16);
  // Buffer a has two planes, which took first and first + 1, so b's three planes hold first + 2 to
  // first + 4.
  EXPECT_EQ(stamp(b, 0), (first + 2) << 16);
  EXPECT_EQ(stamp(b, 2), (first + 4) << 16);
  // A new stamp raises the count and leaves the id alone.
  EXPECT_EQ(b.NewStamp(&b, 2), 0);
  EXPECT_EQ(stamp(b, 2), ((first + 4) << 16) | 1);
  // Setting a stamp replaces the whole word, id included: 0x12345 puts 1 in the id half and 0x2345
  // in the count.
  EXPECT_EQ(b.pType->pfnSetStamp(b.pType, 0, 0x12345), 0);
  EXPECT_EQ(stamp(b, 0), 0x12345u);
  EXPECT_EQ(HblBufDestroy(&a), 0);
  EXPECT_EQ(HblBufDestroy(&b), 0);
}

TEST_F(HblBasicBuffers, ACallersMemoryBecomesARemotePlane) {
  int32_t size = HblBufTypeAlignedSize(0, 7, 50, 4);
  // Type 7 has two 2-byte components, 4 bytes per element, and width 50 is padded to 64 elements:
  // 64 * 4 bytes * 4 rows = 1024.
  ASSERT_EQ(size, 64 * 4 * 4);
  std::vector<uint8_t> memory(static_cast<size_t>(size));
  // Both planes are remote by the mask 0x3. The null entry asks for the buffer's own allocation,
  // so plane 1 must get an address different from the caller's.
  void* planes[2] = {memory.data(), nullptr};
  HblBasicBufConfig config{2, 50, 4, 0x3, 0, planes};
  HblBuf buf;
  int32_t result = 0;
  Create(buf, 7, config, result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(buf.GetCpuAddr(&buf, 0), memory.data());
  EXPECT_NE(buf.GetCpuAddr(&buf, 1), nullptr);
  EXPECT_NE(buf.GetCpuAddr(&buf, 1), memory.data());
  EXPECT_EQ(HblBufDestroy(&buf), 0);
}

TEST_F(HblBasicBuffers, InvalidConfigurationsAllocateNothing) {
  struct Case {
    HblBasicBufConfig config;
    bool nullConfig;
  };
  // Each row breaks one rule: too many planes, no planes, zero width, zero height, and a null
  // configuration whose values would otherwise pass.
  const Case cases[] = {
      {{33, 16, 16, 0, 0, nullptr}, false}, {{0, 16, 16, 0, 0, nullptr}, false}, {{1, 0, 16, 0, 0, nullptr}, false},
      {{1, 16, 0, 0, 0, nullptr}, false},   {{1, 16, 16, 0, 0, nullptr}, true},
  };
  // Cleared so that the allocation counts below cover these refused creations alone.
  ClearRecordedCalls();
  for (Case c : cases) {
    HblBuf buf{};
    buf.iType = 3;
    buf.pConfig = c.nullConfig ? nullptr : &c.config;
    int32_t result = 0;
    EXPECT_EQ(StderrOf([&] { result = HblBufCreate(&buf); }),
              "ERROR: HblBufTypeBufferCreate: 'iType = 0x00000003' invalid parameters\n"
              "ERROR: HblBufCreate: pfnBufferCreate('iType = 0x00000003') => 0xffffffff\n");
    EXPECT_EQ(result, -1);
    // A refused creation leaves no type on the buffer, so there is nothing to destroy.
    EXPECT_EQ(buf.pType, nullptr);
  }
  EXPECT_EQ(RecordedCalls("gcxResAllocLocal2D") + RecordedCalls("gcxResAllocRemote2D"), 0);
  // A device that is not open.
  HblBasicBufConfig config{1, 16, 16, 0, 0, nullptr};
  HblBuf buf{};
  buf.iType = 3;
  // The configuration is valid here, so the device index is the sole cause of the refusal.
  buf.iDevice = 2;
  buf.pConfig = &config;
  int32_t result = 0;
  EXPECT_EQ(StderrOf([&] { result = HblBufCreate(&buf); }),
            "ERROR: HblBufTypeBufferCreate: 'iType = 0x00000003' invalid/unopened GPU device selected\n"
            "ERROR: HblBufCreate: pfnBufferCreate('iType = 0x00000003') => 0xffffffff\n");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(RecordedCalls("gcxResAllocLocal2D") + RecordedCalls("gcxResAllocRemote2D"), 0);
}

TEST_F(HblBasicBuffers, AnAlignmentOfOneFailsRemotePlanesOnly) {
  GcxDeviceAttribs* attribs = HblDevGetAttribs(0);
  // The attributes are the open device's own, not a copy, so the value has to be put back at the
  // end.
  uint32_t saved = attribs->pitchAlign;
  attribs->pitchAlign = 1;
  EXPECT_EQ(HblBufTypeAlignedPitch(0, 3, 720), 0);
  // Mask 0x2 in the global field: plane 0 is local and plane 1 is global. Neither needs the
  // computed pitch, so the creation succeeds although that pitch is 0.
  HblBasicBufConfig local{2, 720, 4, 0, 0x2, nullptr};
  HblBuf buf;
  int32_t result = 0;
  EXPECT_EQ(Create(buf, 3, local, result), "");
  ASSERT_EQ(result, 0);
  EXPECT_EQ(buf.GetPitch(&buf, 1), 0);  // global, computed pitch 0
  EXPECT_EQ(HblBufDestroy(&buf), 0);
  // The same mask in the remote field. Plane 0 is made first, then plane 1 compares its real pitch
  // of 768 with the computed 0 and fails.
  HblBasicBufConfig remote{2, 720, 4, 0x2, 0, nullptr};
  EXPECT_EQ(Create(buf, 3, remote, result),
            "ERROR: HblBufTypeBufferCreate: 'iType = 0x00000003' pitch calculation failed for width=720 pitch=768 "
            "(calc-pitch = 0)\n"
            "ERROR: HblBufCreate: pfnBufferCreate('iType = 0x00000003') => 0xffffffff\n");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(recorder_->liveResources, 0);  // plane 0 and plane 1 released
  attribs->pitchAlign = saved;
}

TEST_F(HblBasicBuffers, AFailureAtALaterPlaneReleasesTheEarlierOnes) {
  struct Case {
    const char* fail;
    const char* text;
  };
  const Case cases[] = {
      {"gcxResCreate2D=5",
       "ERROR: HblBufTypeBufferCreate: 'iType = 0x00000003' gcxResCreate2D(0x%p, dim:64x8, pitch=256, size=2048) => "
       "0x00000005 (failed)\n"},
      {"gcxResMap=6", "ERROR: HblBufTypeBufferCreate: 'iType = 0x00000003' gcxResMap() => 0x00000006 (failed)\n"},
      {"gcxResUnmap=7", "ERROR: HblBufTypeBufferCreate: 'iType = 0x00000003' gcxResUnmap() => 0x00000007 (failed)\n"},
  };
  // 2048 bytes is what a 64x8 plane of type 3 needs: the 1-byte elements give a pitch of 256,
  // times 8 rows.
  std::vector<uint8_t> memory(2048);
  // Planes 0 to 2 local, plane 3 remote on the caller's memory: the failure comes at plane 3.
  void* planes[4] = {nullptr, nullptr, nullptr, memory.data()};
  for (const Case& c : cases) {
    HblBasicBufConfig config{4, 64, 8, 0x8, 0x1, planes};
    // The failure is switched on around the creation alone, so other runtime calls of the test are
    // not hit by it.
    setenv("GCXSTANDIN_FAIL", c.fail, 1);
    HblBuf buf;
    int32_t result = 0;
    std::string text = Create(buf, 3, config, result);
    unsetenv("GCXSTANDIN_FAIL");
    char expected[300];
    // The first text holds a %p for the caller's address; the other two ignore the extra argument.
    std::snprintf(expected, sizeof expected, c.text, static_cast<void*>(memory.data()));
    EXPECT_EQ(text, std::string(expected) + "ERROR: HblBufCreate: pfnBufferCreate('iType = 0x00000003') => 0xffffffff\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(recorder_->liveResources, 0) << c.fail;
  }
}

}  // namespace
}  // namespace orx::hbl::test
