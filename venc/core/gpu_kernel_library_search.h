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

// The search of a P picture, or of a B picture's forward pass (forward search on) or backward
// pass (vector buffer 1). False when the CPU estimates the picture: an I picture, no
// reference, or a search that did not start or did not finish (after its line on standard
// output), so no vectors of an earlier picture are ever read.
bool RunKernelLibrarySearch(int mode, void* search, const CPicture* picture, int pictureType, bool forwardSearch,
                            bool backwardSearch, int mbRows, KernelLibraryResult* result);

}  // namespace orx::venc
