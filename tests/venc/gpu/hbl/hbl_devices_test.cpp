// The device table: start and end of the library, counted opening, the accessors and jobs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/venc/gpu/hbl/hbl_test_support.h"
#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/hbl/basic/hbl_basic.h"
#include "venc/gpu/hbl/core/hbl.h"

namespace orx::hbl::test {
namespace {

class HblDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder_ = Recorder();
    ASSERT_NE(recorder_, nullptr);
  }
  void TearDown() override {
    unsetenv("GCXSTANDIN_FAIL");
    unsetenv("ORX_GCX_SOFT_DEVICES");
    EXPECT_EQ(recorder_->liveInitialisations, 0);
    EXPECT_EQ(recorder_->openDevices, 0);
    EXPECT_EQ(recorder_->liveContexts, 0);
  }
  gcx::standin::GcxStandInState* recorder_ = nullptr;
};

// The count is cut to 4 with a notice, not an error: HblInit still returns 0. Indices 0 to 3 are
// then usable and 4 is the first one refused.
TEST_F(HblDevices, SixGpusAreReducedToFour) {
  setenv("ORX_GCX_SOFT_DEVICES", "6", 1);
  int32_t result = 0;
  EXPECT_EQ(StderrOf([&] { result = HblInit(); }), "INFO: HblInit: reducing number of usable GPUs from 6 to 4\n");
  ASSERT_EQ(result, 0);
  EXPECT_EQ(HblDevGetCount(), 4);
  for (int32_t d = 0; d < 4; ++d) {
    ASSERT_NE(HblDevGetAttribs(d), nullptr);
    EXPECT_EQ(HblDevGetAttribs(d)->size, 68u);
    EXPECT_EQ(HblDevGetAttribs(d)->wavefrontSize, 64u);
  }
  // For an index outside the table this accessor answers null, where HblDevOpen prints an error
  // and returns -1.
  EXPECT_EQ(HblDevGetAttribs(4), nullptr);
  EXPECT_EQ(StderrOf([&] { result = HblDevOpen(4); }), "ERROR: HblDevOpen: specified device doesn't exit (failed)\n");
  EXPECT_EQ(result, -1);
  // Index 3 is the last one kept after the reduction, so it must open and close like any other.
  EXPECT_EQ(HblDevOpen(3), 0);
  EXPECT_EQ(HblDevClose(3), 0);
  EXPECT_EQ(HblShutdown(), 0);
  // Shutdown empties the table, so the count falls from 4 back to 0.
  EXPECT_EQ(HblDevGetCount(), 0);
}

TEST_F(HblDevices, TheInfoLineNamesTheFamilyAndTheAttributes) {
  ASSERT_EQ(HblInit(), 0);
  char text[300];
  // The size passed is that of the whole buffer, terminator included, and a text that is cut short
  // still returns 0.
  ASSERT_EQ(HblDevGetInfo(0, text, sizeof text), 0);
  EXPECT_STREQ(text,
               "{0 Beech (01) clock[eng 750 MHz; mem 900 MHz;] memory[CPU 512 MB; GPU 1024 MB;] core[SIMD 10; WF 64; "
               "DP 1; EX 1; LDS 32768; GDS 0; GGPR 0; CS 1;] align[addr 256(byte); pitch 64(elem);]}");
  // Ten bytes: nine characters and the 0.
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(HblDevGetInfo(0, text, 10), 0);
  EXPECT_STREQ(text, "{0 Beech ");
  // The 'x' fill shows where writing stopped: the terminator sits at index 9, so index 10 must be
  // untouched.
  EXPECT_EQ(text[10], 'x');
  // One byte: empty.
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(HblDevGetInfo(0, text, 1), 0);
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(text[1], 'x');
  // No room at all: nothing written, not even before the buffer.
  std::memset(text, 'x', sizeof text);
  // Passing text + 1 keeps a byte of the array in front of the buffer. With size 0, a terminator
  // put at size - 1 would land in text[0], which is checked below.
  EXPECT_EQ(HblDevGetInfo(0, text + 1, 0), 0);
  EXPECT_EQ(HblDevGetInfo(0, text + 1, -4), 0);
  EXPECT_EQ(text[0], 'x');
  EXPECT_EQ(text[1], 'x');
  // A null buffer is accepted even with a positive size, and counts as success.
  EXPECT_EQ(HblDevGetInfo(0, nullptr, 10), 0);
  int32_t result = 0;
  // No device count is set in this test, so the table holds one device and index 1 is the first
  // outside it.
  EXPECT_EQ(StderrOf([&] { result = HblDevGetInfo(1, text, 10); }),
            "ERROR: HblDevGetInfo: specified device doesn't exit (failed)\n");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(HblShutdown(), 0);
}

// Opening is counted per device: two opens create one runtime device and one context, and only the
// close that brings the count from 2 to 0 releases them. A further close returns 0 and does
// nothing.
TEST_F(HblDevices, OpenTwiceCloseThreeTimes) {
  ASSERT_EQ(HblInit(), 0);
  // Closed: the handle accessors answer -1, the attribute ones answer.
  EXPECT_EQ(HblDevGetTarget(0), -1);
  EXPECT_EQ(HblDevGetContext(0), -1);
  EXPECT_EQ(HblDevGetHandle(0), -1);
  EXPECT_EQ(HblDevGetPitchAlign(0), 64);
  EXPECT_EQ(HblDevGetByteAlign(0), 256);
  ASSERT_EQ(HblDevOpen(0), 0);
  ASSERT_EQ(HblDevOpen(0), 0);
  EXPECT_EQ(recorder_->openDevices, 1);
  EXPECT_EQ(recorder_->liveContexts, 1);
  EXPECT_EQ(HblDevGetTarget(0), 1);
  EXPECT_GT(HblDevGetContext(0), 0);
  EXPECT_GT(HblDevGetHandle(0), 0);
  // The count goes from 2 to 1, so the context has to survive this close and stay readable.
  EXPECT_EQ(HblDevClose(0), 0);
  EXPECT_EQ(recorder_->liveContexts, 1);
  EXPECT_GT(HblDevGetContext(0), 0);
  EXPECT_EQ(HblDevClose(0), 0);
  EXPECT_EQ(recorder_->liveContexts, 0);
  EXPECT_EQ(recorder_->openDevices, 0);
  EXPECT_EQ(HblDevGetContext(0), -1);
  EXPECT_EQ(HblDevClose(0), 0);  // not open: nothing happens
  int32_t result = 0;
  // Both ends of the range are tried: -1 here and 1, one past the only device, below.
  EXPECT_EQ(StderrOf([&] { result = HblDevGetPitchAlign(-1); }),
            "ERROR: HblDevGetPitchAlign: specified device doesn't exit (failed)\n");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(StderrOf([&] { result = HblDevGetByteAlign(1); }),
            "ERROR: HblDevGetByteAlign: specified device doesn't exit (failed)\n");
  // Closing a valid device that is not open succeeds, but an index outside the table is an error.
  EXPECT_EQ(StderrOf([&] { result = HblDevClose(1); }), "ERROR: HblDevClose: specified device doesn't exit (failed)\n");
  EXPECT_EQ(HblShutdown(), 0);
}

// Shutdown must not depend on matching closes: with the open count still at 2, one call releases
// both the context and the device.
TEST_F(HblDevices, ShutdownClosesDevicesLeftOpen) {
  ASSERT_EQ(HblInit(), 0);
  ASSERT_EQ(HblDevOpen(0), 0);
  ASSERT_EQ(HblDevOpen(0), 0);
  EXPECT_EQ(HblShutdown(), 0);
  EXPECT_EQ(recorder_->openDevices, 0);
  EXPECT_EQ(recorder_->liveContexts, 0);
}

TEST_F(HblDevices, ASecondInitIsRefusedAndChangesNothing) {
  ASSERT_EQ(HblInit(), 0);
  ASSERT_EQ(HblDevOpen(0), 0);
  // Kept to show that the refused HblInit leaves the open device with the same context instead of
  // replacing it.
  int32_t context = HblDevGetContext(0);
  int32_t result = 0;
  EXPECT_EQ(StderrOf([&] { result = HblInit(); }), "ERROR: HblInit: library already started (failed)\n");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(HblDevGetCount(), 1);
  EXPECT_EQ(HblDevGetContext(0), context);
  EXPECT_NE(HblBufFindType(3), nullptr);
  // Still one: the refused start must not leave a second runtime initialisation behind, because
  // the single HblShutdown below ends only one.
  EXPECT_EQ(recorder_->liveInitialisations, 1);
  EXPECT_EQ(HblDevClose(0), 0);
  EXPECT_EQ(HblShutdown(), 0);
  // Ended, it starts again.
  ASSERT_EQ(HblInit(), 0);
  EXPECT_EQ(HblShutdown(), 0);
}

// GCXSTANDIN_FAIL has the form call=code. The code comes back in the message as eight hex digits,
// so gcxDeviceGetCount=3 gives 0x00000003, while the library call itself returns -1.
TEST_F(HblDevices, FailedRuntimeStepsAreReported) {
  struct Case {
    const char* fail;
    const char* text;
  };
  const Case cases[] = {
      {"gcxInit=1", "ERROR: HblInit: gcxInit() => 0x00000001 (failed)\n"},
      {"gcxDeviceGetCount=3", "ERROR: HblInit: gcxDeviceGetCount() => 0x00000003 (failed)\n"},
      {"gcxDeviceGetAttribs=2", "ERROR: HblInit: gcxDeviceGetAttribs(*,0) => 0x00000002 (failed)\n"},
  };
  for (const Case& c : cases) {
    // Set before HblInit because the failing calls are made during the start. It is removed again
    // at the end of the pass, so that the cleanup and the next case run without it.
    setenv("GCXSTANDIN_FAIL", c.fail, 1);
    int32_t result = 0;
    EXPECT_EQ(StderrOf([&] { result = HblInit(); }), c.text) << c.fail;
    EXPECT_EQ(result, -1);
    unsetenv("GCXSTANDIN_FAIL");
    // A start that failed after the runtime's leaves the runtime to its caller.
    if (recorder_->liveInitialisations > 0) {
      EXPECT_EQ(gcx::gcxShutdown(), 0);
    }
  }
  ASSERT_EQ(HblInit(), 0);
  setenv("GCXSTANDIN_FAIL", "gcxCtxCreate=5", 1);
  int32_t result = 0;
  EXPECT_EQ(StderrOf([&] { result = HblDevOpen(0); }), "ERROR: HblDevOpen: gcxCtxCreate(*,0) => 0x00000005 (failed)\n");
  EXPECT_EQ(result, -1);
  // When the context can't be created, no runtime device may stay open, as the caller has no
  // successful open to close.
  EXPECT_EQ(recorder_->openDevices, 0);
  setenv("GCXSTANDIN_FAIL", "gcxShutdown=4", 1);
  EXPECT_EQ(StderrOf([&] { result = HblShutdown(); }), "ERROR: HblShutdown: gcxShutdown() => 0x00000004 (failed)\n");
  EXPECT_EQ(result, -1);
  // Has to come before the direct gcxShutdown call, since the setting names that very call.
  unsetenv("GCXSTANDIN_FAIL");
  EXPECT_EQ(gcx::gcxShutdown(), 0);  // the runtime refused to end: ended here
}

// These tests call neither HblInit nor HblDevOpen; they rely on the base fixture for device 0.
class HblJobs : public HblOpenDevice {};

TEST_F(HblJobs, AJobNeedsAnOpenDevice) {
  HblJob job{};
  job.iDevice = 0;
  ASSERT_EQ(HblJobCreate(&job), 0);
  EXPECT_EQ(HblJobIsDone(&job), 0);  // nothing queued yet
  EXPECT_EQ(HblJobBegin(&job), 0);
  EXPECT_EQ(HblJobEnd(&job), 0);
  EXPECT_EQ(HblJobDestroy(&job), 0);
  // Destroy clears the record pointer, so the job reads as uncreated afterwards.
  EXPECT_EQ(job.pRecord, nullptr);
  struct Case {
    const char* text;
    std::function<int32_t()> call;
  };
  // A zeroed job has no record, which is how the calls recognise one that was never created. The
  // lambdas below hold it by reference, so it must outlive the loop.
  HblJob none{};
  const Case cases[] = {
      {"ERROR: HblJobBegin: inconsistent parameters\n", [&] { return HblJobBegin(&none); }},
      {"ERROR: HblJobEnd: inconsistent parameters\n", [&] { return HblJobEnd(&none); }},
      {"ERROR: HblJobIsDone: inconsistent parameters\n", [&] { return HblJobIsDone(&none); }},
      {"ERROR: HblJobDestroy: inconsistent parameters\n", [&] { return HblJobDestroy(nullptr); }},
      {"ERROR: HblJobRun: inconsistent parameters\n", [&] { return HblJobRun(&none, nullptr, nullptr, 0); }},
      {"ERROR: HblJobGcxMemCopy: invalid job parameters\n",
       [&] { return HblJobGcxMemCopy(&none, nullptr, 0, nullptr, 0); }},
  };
  for (const Case& c : cases) {
    int32_t result = 0;
    EXPECT_EQ(StderrOf([&] { result = c.call(); }), c.text);
    EXPECT_EQ(result, -1) << c.text;
  }
  HblJob closed{};
  // Device 1 is not open here, so creation is refused and the record pointer stays null.
  closed.iDevice = 1;
  int32_t result = 0;
  EXPECT_EQ(StderrOf([&] { result = HblJobCreate(&closed); }),
            "ERROR: HblJobCreate: selected GPU device is invalid/unopen\n");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(closed.pRecord, nullptr);
}

// The copy takes its destination buffer and plane first, then the source. Both are the same buffer
// here, with two planes of 20 x 6, so the valid plane numbers are 0 and 1.
TEST_F(HblJobs, AMemoryCopyBetweenPlanes) {
  HblBasicBufConfig config{2, 20, 6, 0x3, 0, nullptr};
  HblBuf buf{};
  buf.iType = 3;
  buf.pConfig = &config;
  ASSERT_EQ(HblBufCreate(&buf), 0);
  auto* p0 = static_cast<uint8_t*>(buf.GetCpuAddr(&buf, 0));
  auto* p1 = static_cast<uint8_t*>(buf.GetCpuAddr(&buf, 1));
  int32_t pitch = buf.GetPitch(&buf, 0);
  // With y below 7, x * 7 + y differs for all 120 samples, so a shifted row or column can't pass
  // unnoticed. The largest value, 19 * 7 + 5 = 138, fits a byte.
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 20; ++x) p0[y * pitch + x] = static_cast<uint8_t>(x * 7 + y);
  HblJob job{};
  ASSERT_EQ(HblJobCreate(&job), 0);
  // Starts the call count afresh, so the check after the four refusals proves that none of them
  // reached gcxMemCopy.
  ClearRecordedCalls();
  int32_t result = 0;
  EXPECT_EQ(StderrOf([&] { result = HblJobGcxMemCopy(&job, &buf, 1, &buf, 2); }),
            "ERROR: HblJobGcxMemCopy: invalid source plane\n");
  EXPECT_EQ(StderrOf([&] { result = HblJobGcxMemCopy(&job, &buf, -1, &buf, 0); }),
            "ERROR: HblJobGcxMemCopy: invalid destination plane\n");
  HblBuf uncreated{};
  EXPECT_EQ(StderrOf([&] { result = HblJobGcxMemCopy(&job, &buf, 1, &uncreated, 0); }),
            "ERROR: HblJobGcxMemCopy: invalid source buffer\n");
  EXPECT_EQ(StderrOf([&] { result = HblJobGcxMemCopy(&job, &uncreated, 1, &buf, 0); }),
            "ERROR: HblJobGcxMemCopy: invalid destination buffer\n");
  EXPECT_EQ(RecordedCalls("gcxMemCopy"), 0);
  // Copies plane 0 into plane 1. The job's event becomes non-zero, and that is what HblJobIsDone
  // asks about later.
  ASSERT_EQ(HblJobGcxMemCopy(&job, &buf, 1, &buf, 0), 0);
  EXPECT_NE(job.pRecord->event, 0u);
  // The job is ended before plane 1 is read through its CPU address; the comparison relies on the
  // copy having finished.
  ASSERT_EQ(HblJobEnd(&job), 0);
  EXPECT_EQ(HblJobIsDone(&job), 1);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(p1[y * pitch + x], p0[y * pitch + x]);
  // HblJobIsDone has three answers: 1 for done, 0 for not yet and -1 when the query fails. A
  // caller must not take any non-zero value as done.
  setenv("GCXSTANDIN_FAIL", "gcxCtxIsEventDone=9", 1);
  EXPECT_EQ(StderrOf([&] { result = HblJobIsDone(&job); }),
            "ERROR: HblJobIsDone: gcxCtxIsEventDone() => 0x00000009 [failed]\n");
  EXPECT_EQ(result, -1);
  unsetenv("GCXSTANDIN_FAIL");
  EXPECT_EQ(HblJobDestroy(&job), 0);
  EXPECT_EQ(HblBufDestroy(&buf), 0);
}

}  // namespace
}  // namespace orx::hbl::test
