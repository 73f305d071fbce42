#pragma once
// CGpuMpeg2ME: the MPEG-1/2 block matcher with the GPU motion search of the dataflow path. In
// GPU mode 1 each picture's search is submitted through MSAPI and its vectors and costs are read
// back from the result buffers, with a neighbour check, the vector penalties, the intra rule and
// the picture statistics done on the CPU. Any failure of the GPU path logs one line and drops
// the estimator to GPU mode 0 for good: the base class then estimates every picture on the CPU.
// It lives with the encoder because it joins the estimators with the GPU layer.
#include <cstdint>

#include "venc/core/gpu_msapi_road.h"
#include "venc/gpu/dataflow/fbapi.h"
#include "venc/me/mpeg2_motion_estimator.h"

namespace orx::venc {

class CGpuMpeg2ME : public CMPEG2MotionEstimator {
 public:
  // hierarchicalObject: the kernel-library search object of modes 2-6 (none exists in this
  // system, so those modes keep the base estimation); frames: the encoder's frame buffers after
  // FBAPI_Alloc, which select mode 1 and build the GPU search.
  CGpuMpeg2ME(void* hierarchicalObject, const dataflow::FbapiFrameBuffers* frames, int mode);
  ~CGpuMpeg2ME() override;

  void EstimatePicture(MBInfo* mbInfo) override;

  int GpuMode() const { return gpuMode_; }
  const dataflow::MsapiContext& Context() const { return road_.Context(); }
  dataflow::MsapiContext& MutableContext() { return road_.MutableContext(); }

 private:
  void CollectMSAPI(MBInfo* mbInfo, GpuCollect what);
  // Reads one result entry: cost and vector; the vector keeps the 16x16 block in the picture.
  void ReadEntry(const uint16_t* result, int column, int row, int* cost, PackedMV* vector) const;
  // The neighbour check: the left vector tried in place of the GPU's when it differs.
  void CheckNeighbour(const uint8_t* reference, int column, int row, PackedMV left, int* cost,
                      PackedMV* vector) const;
  int PenaltyTerm(PackedMV vector, PackedMV left) const;

  void* hierarchical_ = nullptr;
  void* hierarchical2_ = nullptr;
  const dataflow::FbapiFrameBuffers* frames_ = nullptr;
  GpuMsapiRoad road_{gpuMode_};
};

}  // namespace orx::venc
