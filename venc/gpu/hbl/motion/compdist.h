#pragma once
// The block-distance kernel type (COMPDIST, kernel type 0x110): a kernel fixes a pattern of
// candidate displacements (a window of whole-sample positions or the sub-pixel rings around
// the current vector), splits it into tiles of at most 32 candidates and compiles every
// program it needs at creation. Stage 0 of a run computes the SADs of every candidate for
// every block into the distance planes; stage 1 or 2 then forms each block's vector predictor
// and keeps the cheapest of its vector and the candidates (SAD + lambda x table cost).
#include <cstdint>
#include <vector>

#include "venc/gpu/hbl/core/hbl.h"

namespace orx::hbl {

// pConfig of a COMPDIST kernel; the creation fills the last four words.
struct HblCompdistConfig {
  // Bits 4-5 the second reference (0 none, 1 whole-sample vectors, 2 quarter-sample vectors),
  // cleared by the creation; the rest 0 full search, 1 sub-pixel rings (bilinear), 2 and 3
  // half-sample ring with the 4-tap or 6-tap filter.
  int32_t iSearchMode;
  int32_t iSearchRangeX;  // window width, or the sub-pixel region (3, 5 or 7)
  int32_t iSearchRangeY;
  int32_t bSearchIgnoreCenter;
  int32_t bSearchIgnoreAltern;  // 0 every position, 1 even running indexes, 2 odd ones
  int32_t iDistBufType = 0;     // out: the distance planes' buffer type
  int32_t iMaxDistPlanes = 0;   // out: planes of the temporary distance buffer
  int32_t iNumDistPlanes = 0;   // out: planes of the output distance buffer (8 order entries each)
  int32_t iNumCandidates = 0;   // out
};

// The params of a run.
struct HblCompdistParams {
  HblBuf* piBlkMV;      // vectors 0x110, plane 1; stages 1 and 2 write the chosen vectors here
  HblBuf* piCurImage;   // frame 0x100
  HblBuf* piRefImage;   // frame 0x100
  HblBuf* ptBlkDist;    // temporary distances, iDistBufType (not needed for 4x4 blocks)
  HblBuf* poBlkDist;    // distances, iDistBufType (or 0x120 for 0x125: its planes from 1)
  HblBuf* ptBlkMV;      // vector predictors 0x110, plane 1
  HblBuf* piDmvCost;    // vector-difference cost table 0x130, plane 1
  HblBuf* piBlkMV2;     // second reference: vectors 0x110
  HblBuf* piRef2Image;  // second reference: frame 0x100
  float fMvOffsetX;
  float fMvOffsetY;
  float fMvScaleX;
  float fMvScaleY;
  float fLambda;
  int32_t iBlkWidth;  // 4, 8 or 16
  int32_t iBlkHeight;
  int32_t iDecimationLevel;  // frame plane iDecimationLevel + 1
  int32_t iBlkX;
  int32_t iBlkY;
  int32_t iNumBlkX;
  int32_t iNumBlkY;
};

// Stages of HblJobRun.
inline constexpr int32_t kHblCompdistDistances = 0;
inline constexpr int32_t kHblCompdistChooseScaled = 1;  // predict with scaled vectors
inline constexpr int32_t kHblCompdistChoose = 2;

// One tile of the window: its first column and row, size, and variant (2 x in the last,
// partial row of tiles + in the last, partial column).
struct HblCompdistTile {
  int32_t x0;
  int32_t y0;
  int32_t width;
  int32_t height;
  int32_t variant;
};

// What the creation derives from a configuration before it builds anything.
struct HblCompdistPlan {
  int32_t searchMode = 0;     // without the second reference's bits
  int32_t bidi = 0;
  int32_t subpixelFlags = 0;  // ring mask | (searchMode - 1) << 16; 0 for the full search
  int32_t parity = 0;         // 0, or bSearchIgnoreAltern + 1
  int32_t candidates = 0;
  int32_t distBufType = 0;
  bool fourSad = false;
  int32_t tileWidth = 0;
  int32_t tileHeight = 0;
  int32_t remainderX = 0;
  int32_t remainderY = 0;
  int32_t variantOutputs[4] = {0, 0, 0, 0};  // 0: the variant does not occur
  int32_t maxPlanes = 0;
  int32_t numPlanes = 0;
  std::vector<HblCompdistTile> tiles;  // row-major
};

// Validates, counts and tiles a configuration (clearing bits 4-5 of its iSearchMode as the
// creation does). Null, or the failure's text.
const char* HblCompdistMakePlan(HblCompdistConfig* config, HblCompdistPlan* plan);

int32_t HblCompdistRegister();
int32_t HblCompdistUnregister();
int32_t HblCompdistCreate(HblKernType* type);
int32_t HblCompdistKernRun(HblKernType* type, HblJob* job, void* params, int32_t stage);
int32_t HblCompdistDestroy(HblKernType* type);
// what 0: the order map, 8 int16 entries per distance plane, (row << 8) + column of each
// candidate's displacement (quarter samples for the sub-pixel rings), 0x8080 for no candidate.
int32_t HblCompdistGetInfo(HblKernType* type, void* out, int32_t what);

}  // namespace orx::hbl
