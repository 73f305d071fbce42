/*
 * Loads the recording software runtime once per process, reads its call list for the tests, and
 * brackets a test with library start and shutdown. The helpers and fixtures all share the one
 * state that Recorder() returns. HblOpenDevice checks that pointer before it starts the library,
 * then after shutdown reads the live-object counters from it to find leaks. HblJobFixture adds a
 * job plus the buffers and kernels a test asks for, and destroys them before the device closes.
 */
#include "tests/venc/gpu/hbl/hbl_test_support.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/test_paths.h"
#include "venc/gpu/dataflow/gcx_binding.h"

namespace orx::hbl::test {

// The static initialiser runs once, so a failed load is remembered as null and not tried again.
gcx::standin::GcxStandInState* Recorder() {
  static gcx::standin::GcxStandInState* state = [] {
    if (gcx::gcxLoadLibrary((orx::test::BinaryDir() + "/gcx-soft-testing").c_str(), 0) != 0)
      return static_cast<gcx::standin::GcxStandInState*>(nullptr);
    void* library = dlopen("orxgcxrt.so", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return static_cast<gcx::standin::GcxStandInState*>(nullptr);
    auto control = reinterpret_cast<gcx::standin::GcxStandInControlFn>(dlsym(library, gcx::standin::kControlEntryName));
    // Gives back just the reference that dlopen with RTLD_NOLOAD took. The control entry is called
    // after this, so the library must stay loaded through gcxLoadLibrary.
    dlclose(library);
    return control != nullptr ? control() : nullptr;
  }();
  return state;
}

std::string Format(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  // Output beyond 4095 characters is cut off, still terminated.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string StderrOf(const std::function<void()>& fn) {
  std::fflush(stderr);
  ::testing::internal::CaptureStderr();
  fn();
  std::fflush(stderr);
  return ::testing::internal::GetCapturedStderr();
}

int RecordedCalls(const char* entry) {
  gcx::standin::GcxStandInState* state = Recorder();
  int n = 0;
  // Clamped so the loop stays inside the recorded array when callCount is larger.
  uint32_t count = std::min<uint32_t>(state->callCount, gcx::standin::kMaxRecordedCalls);
  for (uint32_t i = 0; i < count; ++i)
    if (std::strcmp(state->calls[i].entry, entry) == 0) ++n;
  return n;
}

const gcx::standin::GcxStandInCall* LastRecordedCall(const char* entry) {
  gcx::standin::GcxStandInState* state = Recorder();
  const gcx::standin::GcxStandInCall* last = nullptr;
  uint32_t count = std::min<uint32_t>(state->callCount, gcx::standin::kMaxRecordedCalls);
  for (uint32_t i = 0; i < count; ++i)
    if (std::strcmp(state->calls[i].entry, entry) == 0) last = &state->calls[i];
  return last;
}

void ClearRecordedCalls() { Recorder()->callCount = 0; }

void HblOpenDevice::SetUp() {
  recorder_ = Recorder();
  ASSERT_NE(recorder_, nullptr);
  ASSERT_EQ(HblInit(), 0);
  ASSERT_EQ(HblDevOpen(0), 0);
}

void HblOpenDevice::TearDown() {
  // Cleared first, so a failure a test asked for does not hit the closing calls below.
  unsetenv("GCXSTANDIN_FAIL");
  EXPECT_EQ(HblDevClose(0), 0);
  EXPECT_EQ(HblShutdown(), 0);
  EXPECT_EQ(recorder_->liveResources, 0);
  EXPECT_EQ(recorder_->loadedModules, 0);
  EXPECT_EQ(recorder_->liveContexts, 0);
}

void HblJobFixture::SetUp() {
  HblOpenDevice::SetUp();
  job_.iDevice = 0;
  ASSERT_EQ(HblJobCreate(&job_), 0);
}

void HblJobFixture::TearDown() {
  // Kernels go first, then buffers, then the job, and the device last.
  for (HblKern& k : kernels_) EXPECT_EQ(HblKernDestroy(&k), 0);
  for (HblBuf& b : buffers_) EXPECT_EQ(HblBufDestroy(&b), 0);
  EXPECT_EQ(HblJobDestroy(&job_), 0);
  HblOpenDevice::TearDown();
}

HblBuf* HblJobFixture::Buffer(int32_t iType, int32_t planes, int32_t width, int32_t height, uint32_t remote,
                              uint32_t global) {
  // A deque keeps its elements in place on push_back, so earlier pConfig pointers and returned
  // buffers stay valid.
  configs_.push_back(HblBasicBufConfig{planes, width, height, remote, global, nullptr});
  buffers_.emplace_back();
  HblBuf& buf = buffers_.back();
  buf.iType = iType;
  buf.pConfig = &configs_.back();
  EXPECT_EQ(HblBufCreate(&buf), 0);
  return &buf;
}

HblKern* HblJobFixture::Kernel(int32_t iType, void* config) {
  kernels_.emplace_back();
  HblKern& k = kernels_.back();
  k.iType = iType;
  k.pConfig = config;
  EXPECT_EQ(StderrOf([&] { EXPECT_EQ(HblKernCreate(&k), 0); }), "");
  return &k;
}

}  // namespace orx::hbl::test
