// The dataflow motion search on the recording software runtime, loaded in this process: the
// programs a P search queues by its parameters and by which references are stale, and a
// failed Initialize that leaves no context, resource or module behind.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/gcx-stand-in/gcx_stand_in_control.h"
#include "tests/support/test_paths.h"
#include "venc/gpu/dataflow/dataflow_device.h"
#include "venc/gpu/dataflow/fbapi.h"
#include "venc/gpu/dataflow/dataflow_kernels.h"
#include "venc/gpu/dataflow/gcx_binding.h"
#include "venc/gpu/dataflow/kernel.h"
#include "venc/gpu/dataflow/msapi.h"

namespace orx::dataflow {
namespace {

using gcx::standin::GcxStandInState;

GcxStandInState* Recorder() {
  static GcxStandInState* state = [] {
    if (gcx::gcxLoadLibrary((orx::test::BinaryDir() + "/gcx-soft-testing").c_str(), 0) != 0) return static_cast<GcxStandInState*>(nullptr);
    void* library = dlopen("orxgcxrt.so", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return static_cast<GcxStandInState*>(nullptr);
    auto control = reinterpret_cast<gcx::standin::GcxStandInControlFn>(dlsym(library, gcx::standin::kControlEntryName));
    dlclose(library);
    return control != nullptr ? control() : nullptr;
  }();
  return state;
}

int Runs(const GcxStandInState* state) {
  int n = 0;
  for (uint32_t i = 0; i < state->callCount && i < static_cast<uint32_t>(gcx::standin::kMaxRecordedCalls); ++i)
    if (std::strcmp(state->calls[i].entry, "gcxCtxRunProgram") == 0) ++n;
  return n;
}

class SearchTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = Recorder();
    ASSERT_NE(state_, nullptr);
    ASSERT_GE(FBAPI_Initialize(kDataflowDeviceGcx, 0), 1);
    MSAPI_LibInit();
    frames_.count = 6;
    frames_.width = 64;
    frames_.height = 48;
    ASSERT_EQ(FBAPI_Alloc(&frames_), 0);
  }
  void TearDown() override {
    if (context_.search != nullptr) MSAPI_Shutdown(&context_);
    if (frames_.buffers != nullptr) FBAPI_Free(&frames_);
    FBAPI_Shutdown();
    unsetenv("GCXSTANDIN_FAIL");
  }
  // The programs one P search queued.
  int P(int current, int stale, int coarse, int fine) {
    state_->callCount = 0;
    EXPECT_EQ(MSAPI_Submit_MPEG2_PFrame(&context_, current, stale, coarse, fine), 0);
    EXPECT_EQ(MSAPI_WaitForCompletion(&context_, nullptr), 0);
    return Runs(state_);
  }

  GcxStandInState* state_ = nullptr;
  FbapiFrameBuffers frames_{};
  MsapiContext context_{};
};

TEST_F(SearchTrace, ProgramsOfAPSearch) {
  ASSERT_EQ(MSAPI_Initialize(&context_, &frames_), 0);
  EXPECT_EQ(P(0, 1, 2, 3), 24);  // both references stale, two slots
  EXPECT_EQ(P(0, 1, 2, 3), 20);  // both fresh now
  EXPECT_EQ(P(0, 1, 4, 4), 23);  // one stale slot used twice
  // No refinement passes for this search only.
  context_.searchParams[1] = 0;
  EXPECT_EQ(P(0, 1, 2, 3), 14);
  context_.searchParams[1] = 2;
  EXPECT_EQ(P(0, 1, 2, 3), 20);
  // (0, 0, 0, 0): the result buffer to the field and back.
  std::memset(context_.searchParams, 0, sizeof(context_.searchParams));
  EXPECT_EQ(P(0, 1, 2, 3), 3);  // the current picture's upload, the two copies
  // An I submit queues nothing and the wait answers at once.
  state_->callCount = 0;
  EXPECT_EQ(MSAPI_Submit_MPEG2_IFrame(&context_, 2, 3), 0);
  EXPECT_EQ(MSAPI_WaitForCompletion(&context_, nullptr), 0);
  EXPECT_EQ(Runs(state_), 0);
}

// The number, counted from 1 since callCount was zeroed, of the first call to entry; 0 when none.
uint32_t FirstCall(const GcxStandInState* state, const char* entry) {
  for (uint32_t i = 0; i < state->callCount && i < static_cast<uint32_t>(gcx::standin::kMaxRecordedCalls); ++i)
    if (std::strcmp(state->calls[i].entry, entry) == 0) return i + 1;
  return 0;
}

// A search that fails half-way through Initialize is released: its context, resources and
// modules are gone, the context stays empty. That holds also when the failing step lies inside
// a kernel instance's creation, after its module was loaded or its constant buffer allocated.
TEST_F(SearchTrace, AFailedInitializeLeavesNothing) {
  // The call that binds the first instance's constant buffer into the context: the one right
  // after that buffer's allocation, counted on a search that succeeds.
  state_->callCount = 0;
  ASSERT_EQ(MSAPI_Initialize(&context_, &frames_), 0);
  const uint32_t constantBuffer = FirstCall(state_, "gcxResAllocLocal1D");
  ASSERT_GT(constantBuffer, 0u);
  ASSERT_STREQ(state_->calls[constantBuffer].entry, "gcxCtxGetMem");
  ASSERT_EQ(MSAPI_Shutdown(&context_), 0);
  const std::string bindConstantBuffer = "*#" + std::to_string(constantBuffer + 1) + "=2";

  for (const std::string& fail : {std::string("gcxResAllocLocal2D=5"), std::string("gcxModuleLoad=2"),
                                  std::string("gcxCtxCreate=2"), std::string("gcxModuleGetEntry=2"),
                                  std::string("gcxResAllocLocal1D=5"), bindConstantBuffer}) {
    const int contexts = state_->liveContexts, resources = state_->liveResources, modules = state_->loadedModules;
    state_->callCount = 0;
    setenv("GCXSTANDIN_FAIL", fail.c_str(), 1);
    EXPECT_EQ(MSAPI_Initialize(&context_, &frames_), -1) << fail;
    unsetenv("GCXSTANDIN_FAIL");
    EXPECT_EQ(context_.search, nullptr);
    EXPECT_EQ(state_->liveContexts, contexts) << fail;
    EXPECT_EQ(state_->liveResources, resources) << fail;
    EXPECT_EQ(state_->loadedModules, modules) << fail;
  }
}

// A shutdown whose kernel instances cannot be unloaded still frees their constant buffers and
// ends the search's context: MSAPI_Shutdown frees the search in any case, and nothing could end
// them later.
TEST_F(SearchTrace, AShutdownWithAFailedUnloadEndsTheContext) {
  const int contexts = state_->liveContexts, resources = state_->liveResources;
  ASSERT_EQ(MSAPI_Initialize(&context_, &frames_), 0);
  ASSERT_EQ(state_->liveContexts, contexts + 1);
  setenv("GCXSTANDIN_FAIL", "gcxModuleUnload=2", 1);
  state_->callCount = 0;
  MSAPI_Shutdown(&context_);
  unsetenv("GCXSTANDIN_FAIL");
  EXPECT_EQ(context_.search, nullptr);
  EXPECT_EQ(state_->liveContexts, contexts);
  // Every one of the 17 instances was asked to unload, although each was refused.
  int unloads = 0;
  for (uint32_t i = 0; i < state_->callCount && i < static_cast<uint32_t>(gcx::standin::kMaxRecordedCalls); ++i)
    if (std::strcmp(state_->calls[i].entry, "gcxModuleUnload") == 0) ++unloads;
  EXPECT_EQ(unloads, 17);
  EXPECT_EQ(state_->liveResources, resources);
}

// A search shut down while its last submit's programs may still run (the wait never came, or
// failed) waits for them before it gives back the buffers and memory those programs write: every
// poll of the event, the one that finds it done last, comes before the first release.
TEST_F(SearchTrace, AShutdownWaitsForQueuedProgramsBeforeFreeing) {
  ASSERT_EQ(MSAPI_Initialize(&context_, &frames_), 0);
  ASSERT_EQ(MSAPI_Submit_MPEG2_PFrame(&context_, 0, 1, 2, 3), 0);
  setenv("GCXSTANDIN_PENDING", "3", 1);
  state_->callCount = 0;
  EXPECT_EQ(MSAPI_Shutdown(&context_), 0);
  unsetenv("GCXSTANDIN_PENDING");
  uint32_t polls = 0, lastPoll = 0, firstRelease = 0;
  for (uint32_t i = 0; i < state_->callCount && i < static_cast<uint32_t>(gcx::standin::kMaxRecordedCalls); ++i) {
    const char* entry = state_->calls[i].entry;
    if (std::strcmp(entry, "gcxCtxIsEventDone") == 0) ++polls, lastPoll = i + 1;
    const bool release = std::strcmp(entry, "gcxCtxReleaseMem") == 0 || std::strcmp(entry, "gcxResFree") == 0;
    if (release && firstRelease == 0) firstRelease = i + 1;
  }
  EXPECT_EQ(polls, 4u);  // three answers of still running, then done
  ASSERT_GT(firstRelease, 0u);
  EXPECT_LT(lastPoll, firstRelease);
}

// A frame-buffer set whose release the runtime refuses for one buffer still gives back every
// other buffer and the record array: the encoder drops the record whatever FBAPI_Free answers.
TEST_F(SearchTrace, AFrameBufferReleaseWithARefusedBufferFreesTheOthers) {
  for (int refused : {1, 3, 6}) {
    SCOPED_TRACE("refused buffer " + std::to_string(refused));
    FbapiFrameBuffers set{};
    set.count = 6;
    set.width = 64;
    set.height = 48;
    const int resources = state_->liveResources;
    ASSERT_EQ(FBAPI_Alloc(&set), 0);
    ASSERT_EQ(state_->liveResources, resources + 6);
    // The release makes one runtime call per buffer: fail the call of the chosen one.
    state_->callCount = 0;
    const std::string fail = "*#" + std::to_string(refused) + "=2";
    setenv("GCXSTANDIN_FAIL", fail.c_str(), 1);
    EXPECT_EQ(FBAPI_Free(&set), -1);
    unsetenv("GCXSTANDIN_FAIL");
    EXPECT_EQ(state_->callCount, 6u);
    EXPECT_EQ(set.buffers, nullptr);
    EXPECT_EQ(state_->liveResources, resources + 1);  // only the refused one
  }
}

// A GPU kernel run on the processor after the mapping of its output failed writes into no
// other buffer: the output's emulation slot still named the previous run's output, which took
// every element of the new run.
TEST_F(SearchTrace, ACpuRunWhoseOutputMappingFailedWritesNoOtherBuffer) {
  CDataflow dataflow;
  ASSERT_EQ(dataflow.OpenDevice(0), 0);
  DataflowBuffer input{}, earlier{}, refused{};
  ASSERT_EQ(dataflow.AllocSysBuffer(&input, 8, 8, kDataflowF32x4), 0);
  ASSERT_EQ(dataflow.AllocSysBuffer(&earlier, 4, 4, kDataflowF32x4), 0);
  ASSERT_EQ(dataflow.AllocSysBuffer(&refused, 4, 4, kDataflowF32x4), 0);
  CKernel kernel;
  ASSERT_EQ(kernel.Create(&dataflow, "kiSum2x2", GetDataflowKernel(kKernelSum2x2), 0), 0);
  ASSERT_EQ(dataflow.MapI(&kernel, &input), 0);
  ASSERT_EQ(dataflow.MapO(&kernel, &earlier), 0);
  ASSERT_EQ(kernel.Run(kKernelRunOnCpu), 0);
  dataflow.UnmapO(&kernel, &earlier);
  const size_t bytes = size_t{earlier.pitch} * earlier.height * 16;
  std::memset(earlier.cpuAddress, 0x5A, bytes);

  setenv("GCXSTANDIN_FAIL", "gcxResMap=5", 1);
  dataflow.MapO(&kernel, &refused);
  unsetenv("GCXSTANDIN_FAIL");
  EXPECT_EQ(kernel.Run(kKernelRunOnCpu), 0);
  const std::vector<uint8_t> marked(bytes, 0x5A);
  EXPECT_EQ(std::memcmp(earlier.cpuAddress, marked.data(), bytes), 0);

  dataflow.UnmapI(&kernel, &input);
  EXPECT_EQ(kernel.Destroy(), 0);
  for (DataflowBuffer* b : {&input, &earlier, &refused}) dataflow.FreeBuffer(b);
  dataflow.CloseDevice();
}

}  // namespace
}  // namespace orx::dataflow
