/*
 * Runs the GPU motion search of one picture at a time through the active call table. Submit picks
 * the call from the picture type, search flags and references, and answers which direction to
 * collect. The caller hands that value to Wait and, if the wait succeeds, to Result, whose buffer
 * Entry indexes. The methods share context_ and the estimator's mode word, which drops to 0 when
 * initialising, submitting or waiting answers a negative value.
 */
#include "venc/core/gpu_msapi_road.h"

#include <cstring>

#include "venc/common/profiling.h"
#include "venc/core/msapi_calls.h"
#include "venc/gpu/dataflow/dataflow_log.h"

namespace orx::venc {
namespace {

constexpr int kTimerSearch = 2;  // from a successful submit to its collection
constexpr int kTimerWait = 3;

constexpr const char* kSubmitPFailed = "MSAPI_Submit_MPEG2_PFrame() failed (will continue using CPU as fallback)";
constexpr const char* kSubmitBFailed = "MSAPI_Submit_MPEG2_BFrame() failed (will continue using CPU as fallback)";

}  // namespace

GpuMsapiRoad::~GpuMsapiRoad() {
  // A search whose mode fell to 0 after a failure still holds its context and buffers: it is
  // shut down whenever the context holds one.
  if (context_.search != nullptr && ActiveMsapiCalls().shutdown(&context_) < 0)
    dataflow::DataflowLog("CMPEG2ME: MSAPI_Shutdown() failed");
}

void GpuMsapiRoad::FallBack(const char* message) {
  dataflow::DataflowLog(message);
  gpuMode_ = kGpuModeNone;
}

void GpuMsapiRoad::Start(const dataflow::FbapiFrameBuffers* frames) {
  // Nulls context_.search as well, which the destructor tests to decide on a shutdown.
  std::memset(&context_, 0, sizeof(context_));
  // Set before the initialise call, so that the 0 from a failure is what remains.
  gpuMode_ = kGpuModeMsapi;
  if (ActiveMsapiCalls().initialize(&context_, frames) < 0)
    FallBack("CMPEG2ME: MSAPI_Initialize() failed (falling back on CPU)");
}

GpuCollect GpuMsapiRoad::Submit(const GpuSubmitPicture& now, int profileInstance) {
  const CPicture* picture = now.picture;
  const int current = picture->sourceBufferIndex;
  const int currentRecon = picture->reconBufferIndex;
  const CPicture* forward = picture->forwardRef;
  const CPicture* backward = picture->backwardRef;
  // Timer 2 starts only for a search that will be collected, since Wait is what stops it.
  auto started = [&](GpuCollect what) {
    ProfileTimerStart(profileInstance, kTimerSearch);
    return what;
  };
  auto submitP = [&](const CPicture* reference, const char* failure, GpuCollect what) {
    if (ActiveMsapiCalls().submitP(&context_, current, currentRecon, reference->sourceBufferIndex,
                                   reference->reconBufferIndex) < 0) {
      FallBack(failure);
      return GpuCollect::kNone;
    }
    return started(what);
  };

  if (now.pictureType == PICTURE_I) {
    if (ActiveMsapiCalls().submitI(&context_, current, currentRecon) < 0)
      FallBack("MSAPI_Submit_MPEG2_IFrame() failed (will continue using CPU as fallback)");
    return GpuCollect::kNone;  // an I picture is estimated on the CPU in any case
  }
  if (now.pictureType == PICTURE_P) {
    if (forward == nullptr) return GpuCollect::kNone;
    return submitP(forward, kSubmitPFailed, GpuCollect::kP);
  }
  // Forward wins when both flags are set: one call submits at most one search.
  if (now.forwardSearch && forward != nullptr) return submitP(forward, kSubmitPFailed, GpuCollect::kBForward);
  // A B picture with neither search has nothing to collect: the CPU estimates it.
  if (!now.backwardSearch || backward == nullptr) return GpuCollect::kNone;
  // Unlike submitB's, this search is read from resultP, so it needs its own GpuCollect value.
  if (now.backwardAsP && backward->pictureType == PICTURE_I)
    return submitP(backward, kSubmitBFailed, GpuCollect::kBBackwardAsP);
  // Without a forward reference both forward slots are -1: backward source 4 and recon 2 give
  // submitB the slots -1, -1, 4, 2.
  const int fs = forward != nullptr ? forward->sourceBufferIndex : -1;
  const int fr = forward != nullptr ? forward->reconBufferIndex : -1;
  if (ActiveMsapiCalls().submitB(&context_, current, currentRecon, fs, fr, backward->sourceBufferIndex,
                                 backward->reconBufferIndex) < 0) {
    FallBack(kSubmitBFailed);
    return GpuCollect::kNone;
  }
  return started(GpuCollect::kBBackward);
}

bool GpuMsapiRoad::Wait(GpuCollect what, void* user, int profileInstance) {
  ProfileTimerStart(profileInstance, kTimerWait);
  const int waited = ActiveMsapiCalls().wait(&context_, user);
  ProfileTimerStop(profileInstance, kTimerWait);
  // Both timers stop before the answer is tested, so a failed wait leaves neither running.
  ProfileTimerStop(profileInstance, kTimerSearch);
  if (waited >= 0) return true;
  FallBack(what == GpuCollect::kP          ? "MSAPI_WaitForCompletion() for P failed (will continue using CPU as fallback next time)"
           : what == GpuCollect::kBForward ? "MSAPI_WaitForCompletion() for B(forward) failed (will continue using CPU as fallback next time)"
                                           : "MSAPI_WaitForCompletion() for B(backward) failed (will continue using CPU as fallback next time)");
  return false;
}

const uint16_t* GpuMsapiRoad::Result(GpuCollect what) const {
  return what == GpuCollect::kBBackward ? context_.resultB : context_.resultP;
}

const uint16_t* GpuMsapiRoad::Entry(const uint16_t* result, int column, int row) const {
  // An entry is four 16-bit words and the pitch counts entries: with pitch 48, row 2 and column 5
  // give (96 + 5) * 4 = word 404. The cast widens the product before it can overflow int.
  return result + (static_cast<ptrdiff_t>(row) * context_.resultPitch + column) * 4;
}

}  // namespace orx::venc
