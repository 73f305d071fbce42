#pragma once
// One picture's motion search on the kernel library, for both GPU estimators: modes 2-5 on the
// hierarchical search (hbl::CMYME), mode 6 on the tiled one (hbl::CMYME2). The frames are the
// store's frame buffers, named by the current picture's source index and the reference's
// reconstruction index; both are marked changed so the search uploads them.
#include <cstdint>

#include "venc/common/picture.h"
#include "venc/core/gpu_msapi_road.h"
#include "venc/gpu/hbl/myme/myme.h"

namespace orx::venc {

inline constexpr int32_t kGpuModeTiledSearch = 6;

struct KernelLibraryResult {
  const hbl::MvBufferEntry* entries = nullptr;  // one per macroblock, x and y in quarter samples
  int pitch = 0;                                // entries a row
  GpuCollect what = GpuCollect::kNone;          // the direction searched
};

// Which search a picture needs: a P picture, or a B picture's forward pass (forward search on,
// vector buffer 0) or backward pass (vector buffer 1).
struct KernelLibrarySearchChoice {
  GpuCollect what = GpuCollect::kNone;
  const CPicture* reference = nullptr;
  int buffer = 0;
};

// False for an I picture, a B picture with neither search, or a missing reference.
bool ChooseKernelLibrarySearch(const CPicture* picture, int pictureType, bool forwardSearch, bool backwardSearch,
                               KernelLibrarySearchChoice* choice);

// The hierarchical search of one reference: vector buffer `buffer` reset (both costs 32767,
// and the vectors (0, 0) when resetVectors), the reference marked changed, the search of frame
// `current` started and waited for. On success *entries is the buffer. False after its line
// on standard output when the search did not start (nothing is waited for: the wait would
// never end) or did not finish, so no vectors of an earlier search are ever read.
bool SearchHierarchicalP(hbl::CMYME* search, int current, int reference, int buffer, bool resetVectors,
                         hbl::MvBufferEntry** entries);

// The two-reference hierarchical search: vector buffers outputs[0] and outputs[1] seeded with
// the vectors of buffers seeds[0] and seeds[1] in whole samples (quarter samples shifted right
// by 2) and both costs 32767, both references marked changed, the search started and waited
// for as the one-reference search is. On success entries[j] is buffer outputs[j].
bool SearchHierarchicalB(hbl::CMYME* search, int current, const int references[2], const int outputs[2],
                         const int seeds[2], hbl::MvBufferEntry* entries[2]);

// The search of a P picture, or of a B picture's pass, of the given mode. False when the CPU
// estimates the picture: no search needed, or one that did not start or did not finish.
bool RunKernelLibrarySearch(int mode, void* search, const CPicture* picture, int pictureType, bool forwardSearch,
                            bool backwardSearch, KernelLibraryResult* result);

}  // namespace orx::venc
