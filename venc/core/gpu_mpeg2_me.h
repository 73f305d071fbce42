#pragma once
// CGpuMpeg2ME: the MPEG-1/2 block matcher with the GPU motion search of the dataflow path. In
// GPU mode 1 each picture's search is submitted through MSAPI and its vectors and costs are read
// back from the result buffers, with a neighbour check, the vector penalties, the intra rule and
// the picture statistics done on the CPU. Any failure of the GPU path logs one line and drops
// the estimator to GPU mode 0 for good: the base class then estimates every picture on the CPU.
// It lives with the encoder because it joins the estimators with the GPU layer.
#include <cstdint>

#include "venc/core/gpu_msapi_road.h"
#include "venc/core/gpu_read_out.h"
#include "venc/gpu/dataflow/fbapi.h"
#include "venc/gpu/hbl/myme/myme.h"
#include "venc/me/mpeg2_motion_estimator.h"

namespace orx::venc {

class CGpuMpeg2ME : public CGpuReadOut<CMPEG2MotionEstimator> {
 public:
  // hierarchicalObject: the kernel-library search of modes 2-5 (hbl::CMYME) or 6
  // (hbl::CMYME2); frames: the encoder's frame buffers after FBAPI_Alloc, which select mode 1
  // and build the GPU search.
  CGpuMpeg2ME(void* hierarchicalObject, const dataflow::FbapiFrameBuffers* frames, int mode);
  ~CGpuMpeg2ME() override;

  void EstimatePicture(MBInfo* mbInfo) override;

 private:
  // The entry's cost and vector, limited to the allowed block positions (the picture, or the
  // padded reference as far as the CPU search goes) and to the codec's largest f_code, then the
  // neighbour check: the left vector tried in place of the GPU's when it differs.
  void ReadMacroblock(const uint16_t* result, const uint8_t* reference, const MBInfo* mbInfo, int column, int row,
                      bool backwardPass, PackedMV left, int* cost, PackedMV* vector) const override;

  // Modes 2-6: the picture's search on the kernel library and its read-out; false when the CPU
  // estimates the picture (an I picture, no reference, or a search that failed to start or to
  // finish, so no stale vectors are read).
  bool EstimateOnKernelLibrary(MBInfo* mbInfo);

  void* hierarchical_ = nullptr;
  void* hierarchical2_ = nullptr;
  // The vector buffer being read out and its pitch in entries.
  const hbl::MvBufferEntry* kernelEntries_ = nullptr;
  int kernelPitch_ = 0;
  const dataflow::FbapiFrameBuffers* frames_ = nullptr;
};

}  // namespace orx::venc
