#pragma once
// The kernel library's tests run on the recording software runtime, loaded into the test
// process once: it executes programs, counts live GCX objects and fails an entry on demand
// (GCXSTANDIN_FAIL). Every test starts and ends the library itself.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

#include "tests/support/gcx-stand-in/gcx_stand_in_control.h"
#include "venc/gpu/hbl/basic/hbl_basic.h"
#include "venc/gpu/hbl/core/hbl.h"

namespace orx::hbl::test {

// The recorder of the runtime loaded into this process (null when it cannot be loaded).
gcx::standin::GcxStandInState* Recorder();

// printf into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What fn wrote to standard error.
std::string StderrOf(const std::function<void()>& fn);

// Recorded calls of an entry since the recorder's call list was last cleared.
int RecordedCalls(const char* entry);
void ClearRecordedCalls();
// The last recorded call of an entry, or null.
const gcx::standin::GcxStandInCall* LastRecordedCall(const char* entry);

// The library started with device 0 open; ended (device closed) after the test.
class HblOpenDevice : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  gcx::standin::GcxStandInState* recorder_ = nullptr;
};

// With a job on device 0, and basic buffers and kernels kept until the test's end (destroyed
// before the device closes).
class HblJobFixture : public HblOpenDevice {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A basic buffer of `planes` planes; bit p of remote / global places plane p.
  HblBuf* Buffer(int32_t iType, int32_t planes, int32_t width, int32_t height, uint32_t remote, uint32_t global);
  // A kernel of the type on config (which must outlive it), created without a message.
  HblKern* Kernel(int32_t iType, void* config);

  HblJob job_{};
  std::deque<HblBuf> buffers_;
  std::deque<HblKern> kernels_;
  std::deque<HblBasicBufConfig> configs_;
};

}  // namespace orx::hbl::test
