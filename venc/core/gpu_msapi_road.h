#pragma once
// The MSAPI road that both GPU motion estimators (MPEG-1/2 and MPEG-4 style) take in GPU mode 1:
// the search built on the encoder's frame buffers, one submit per picture and direction, its
// wait, the result entries, and the fall-back: any failure logs its one line and sets the
// estimator's GPU mode to 0 for good. The estimators do their own read-out.
#include <cstdint>

#include "venc/common/picture.h"
#include "venc/gpu/dataflow/fbapi.h"
#include "venc/gpu/dataflow/msapi.h"

namespace orx::venc {

inline constexpr int32_t kGpuModeNone = 0;
inline constexpr int32_t kGpuModeMsapi = 1;

// The directions a collected search covers.
enum class GpuCollect { kNone, kP, kBForward, kBBackward, kBBackwardAsP };

// What a submit needs of the estimator's current picture.
struct GpuSubmitPicture {
  const CPicture* picture;
  int pictureType;
  bool forwardSearch;
  bool backwardSearch;
  // The MPEG-1/2 variant: a closed-GOP B picture whose backward reference is an I picture is
  // searched backward by a P search.
  bool backwardAsP;
};

class GpuMsapiRoad {
 public:
  // gpuMode: the estimator's GPU mode word, which a failure sets to 0.
  explicit GpuMsapiRoad(int32_t& gpuMode) : gpuMode_(gpuMode) {}
  ~GpuMsapiRoad();
  GpuMsapiRoad(const GpuMsapiRoad&) = delete;
  GpuMsapiRoad& operator=(const GpuMsapiRoad&) = delete;

  // Mode 1 on the frame buffers: builds the search; a failure logs and leaves mode 0.
  void Start(const dataflow::FbapiFrameBuffers* frames);
  // Submits the picture's search (starting profiling timer 2 of the instance); kNone when the
  // CPU estimates the picture.
  GpuCollect Submit(const GpuSubmitPicture& current, int profileInstance);
  // Waits for the search (timer 3), stopping both timers; false after a failed wait, which is
  // logged and leaves mode 0.
  bool Wait(GpuCollect what, void* user, int profileInstance);
  // The result buffer of a collected direction and macroblock (c, r)'s entry in it: word 1 the
  // cost, words 2 and 3 the vector in half samples.
  const uint16_t* Result(GpuCollect what) const;
  const uint16_t* Entry(const uint16_t* result, int column, int row) const;

  const dataflow::MsapiContext& Context() const { return context_; }
  dataflow::MsapiContext& MutableContext() { return context_; }

 private:
  void FallBack(const char* message);

  int32_t& gpuMode_;
  dataflow::MsapiContext context_{};
};

}  // namespace orx::venc
