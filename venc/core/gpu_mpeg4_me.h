#pragma once
// CGpuMpeg4ME: the MPEG-4 style estimator (H.264, VC-1 advanced) with the GPU motion search of
// the dataflow path. In GPU mode 1 each picture's search goes through MSAPI as for the MPEG-1/2
// estimator, and the read-out works in quarter samples: the GPU's half-sample vectors doubled,
// the median vector predictor as the neighbour check's candidate, P macroblocks flagged as one
// 16x16 forward partition, and for H.264 the B pictures' forward predictors stored. Any failure
// logs one line and drops the estimator to the CPU for good. Mode 8 (the estimator option) runs
// the CPU candidate search instead: four candidates a macroblock settled by neighbour votes and
// refined to quarter samples. Modes 2-6 search on the kernel library (its vectors already in
// quarter samples, kept inside the allowed block positions). Every other mode runs the base
// estimation.
#include <cstdint>

#include "venc/core/gpu_kernel_library_search.h"
#include "venc/core/gpu_msapi_road.h"
#include "venc/core/gpu_read_out.h"
#include "venc/gpu/dataflow/fbapi.h"
#include "venc/me/candidate_search.h"
#include "venc/me/mpeg4_motion_estimator.h"

namespace orx::venc {

inline constexpr int32_t kGpuModeCandidateSearch = 8;

class CGpuMpeg4ME : public CGpuReadOut<CMPEG4MotionEstimator> {
 public:
  // hierarchicalObject: the kernel-library search of modes 2-5 (hbl::CMYME) or 6
  // (hbl::CMYME2); frames: the encoder's frame buffers after FBAPI_Alloc, which select mode 1 and
  // build the GPU search; candidateSearch: the estimator option, mode 8 without an object.
  CGpuMpeg4ME(void* hierarchicalObject, const dataflow::FbapiFrameBuffers* frames, int mode, int candidateSearch);
  ~CGpuMpeg4ME() override;

  void EstimatePicture(MBInfo* mbInfo) override;

  // Mode 8: the candidate search of a P picture or of one pass of a B picture, read out as the
  // macroblocks' vectors, costs, directions and intra decisions. A B picture with neither
  // search, or lists that cannot be had, gets the base estimation; an I picture only its
  // statistics.
  void EstimateCandidatesCpu(MBInfo* mbInfo);
  // The sweeps of the candidate search over the picture in plane (the grid searches, the +-3
  // refinements of every candidate, the votes) and the quarter-pel refinement of the winner.
  void RefineCandidates(MBInfo* mbInfo, CCandidateLists& lists, const uint8_t* plane);

  // Modes 2-5, the hierarchical search of one reference (the current frame already marked
  // changed): vector buffer `buffer` reset (both costs 32767, the vectors (0, 0) when
  // resetVectors), the reference frame marked changed, the search started and waited for. On
  // success *entries is the buffer, its vectors in quarter samples; false after its line on
  // standard output when the search did not start or did not finish.
  bool SearchMYMEP(hbl::MvBufferEntry** entries, int current, int reference, int buffer, bool resetVectors);
  // The two-reference search, which the picture bodies never ask for: output buffers
  // outputs[0..1] seeded with the vectors of buffers seeds[0..1] in whole samples and both
  // costs 32767, both reference frames marked changed, the search started and waited for as
  // the one-reference search is. On success entries[j] is buffer outputs[j].
  bool SearchMYMEB(hbl::MvBufferEntry* entries[2], int current, const int references[2], const int outputs[2],
                   const int seeds[2]);

 private:
  // The entry's vector doubled into quarter samples, then the neighbour check against the
  // median candidate.
  void ReadMacroblock(const uint16_t* result, const uint8_t* reference, const MBInfo* mbInfo, int column, int row,
                      bool backwardPass, PackedMV left, int* cost, PackedMV* vector) const override;
  // H.264 B pictures: the forward predictors of the 16x16 partition with the macroblock's
  // neighbour availability, and the vector in all four partitions.
  void ForwardPassStored(MBInfo* mbInfo, int column, int row) override;
  // The median predictor of the direction's vectors of the left, upper and upper-right
  // macroblocks (upper-left in the last column); in the first row the left vector.
  PackedMV MedianCandidate(const MBInfo* mbInfo, int column, int row, bool backward) const;
  // Mode 8's read-out of candidate 0 of every macroblock (the forward or backward pass of a B
  // picture), and an I picture's statistics.
  void ReadCandidates(MBInfo* mbInfo, bool backwardPass);
  void IntraStatistics();

  // Modes 2-6: the picture's search on the kernel library and its read-out; false when the CPU
  // estimates the picture.
  bool EstimateOnKernelLibrary(MBInfo* mbInfo);

  void* hierarchical_ = nullptr;
  void* hierarchical2_ = nullptr;
  KernelLibraryResult kernel_{};  // the buffer being read out (entries null otherwise)
  const dataflow::FbapiFrameBuffers* frames_ = nullptr;
  // Mode 8's lists of one picture and their grid of sub-windows (empty and 0 until it runs).
  CCandidateLists candidates_;
  int gridColumns_ = 0;
  int gridRows_ = 0;
  CCandidateSearch candidateSearch_{*this};
};

}  // namespace orx::venc
