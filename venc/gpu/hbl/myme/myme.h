#pragma once
// CMYME, the hierarchical GPU motion search of 16x16 blocks: full-sample searches on the
// quarter-size, half-size and full-size pictures (L4x4, L2x2, L1x1), then the sub-pixel rings
// (LSUB), each level starting from the vectors the level before left, scaled to its unit; a B
// search adds a bidirectional full-sample pass and two bidirectional sub-pixel passes. One
// start runs the whole search (every kernel waits for its programs); the caller then polls
// MYME_WaitForCompletion and reads the vector buffer.
#include <cstdint>

#include "venc/gpu/hbl/core/hbl.h"
#include "venc/gpu/hbl/myme/myfb.h"

namespace orx::hbl {

// One per 16x16 block, rows of m_iMvPitch entries; the caller resets entries to
// (0, 0, 32767, 32767) before a search. After a search ending with LSUB x and y are in
// quarter samples.
struct MvBufferEntry {
  int16_t x;
  int16_t y;
  int16_t dist;
  int16_t mvcost;
};
static_assert(sizeof(MvBufferEntry) == 8);

struct MymeContext;

// (dx^2 + dy^2) / (sx^2 + sy^2), the integer sums' quotient rounded to a float.
float MvNormRatio(int32_t dx, int32_t dy, int32_t sx, int32_t sy);

class CMYME {
 public:
  CMYFB* m_pFB = nullptr;
  int32_t m_iRangeL4x4[2] = {0, 0};  // 0: 9 x 7
  int32_t m_iRangeL2x2[2] = {0, 0};  // 0: 5 x 3
  int32_t m_iRangeL1x1[2] = {0, 0};  // 0: 5 x 3
  int32_t m_iSubMode = 0;            // the sub-pixel kernels' search mode - 1
  int32_t m_iIterL4x4 = 0;           // L4x4 and L2x2 run when above 0, L1x1 and LSUB when not 0
  int32_t m_iIterL2x2 = 0;
  int32_t m_iIterL1x1 = 0;
  int32_t m_iIterLSUB = 0;
  int32_t m_iRangeBidi[2] = {0, 0};  // 0: 5 x 3
  int32_t m_iIterBidi[3] = {0, 0, 0};
  int32_t m_iDmvSize[2] = {0, 0};    // 0: the L4x4 window; written back by the creation
  float m_fLambdaL4x4 = 0.0f;
  float m_fLambdaL2x2 = 0.0f;
  float m_fLambdaL1x1 = 0.0f;  // also the bidirectional full-sample pass
  float m_fLambdaLSUB = 0.0f;  // also the bidirectional sub-pixel passes
  int32_t m_iNumMVBuf = 0;     // 1 to 8; 0: 1
  int32_t m_iMvPitch = 0;      // out
  MymeContext* m_pCtx = nullptr;

  // Builds the context; a failure prints its line, releases what was made and answers -1.
  int32_t CreateMotionSearch();
};

// A P search of frame cur against ref into vector buffer mv; -1 for invalid arguments (nothing
// queued) and when any upload, level or download failed.
int32_t MYME_StartMotionSearchP(CMYME* me, int32_t cur, int32_t ref, int32_t mv);
int32_t MYME_StartMotionSearchB(CMYME* me, int32_t cur, const int32_t ref[2], const int32_t mv[2]);
// 1 finished, 0 pending (also before any search was queued), -1 on an error or without context.
int32_t MYME_WaitForCompletion(CMYME* me);
// Plane 0 of vector buffer i, or null.
MvBufferEntry* MYME_GetMvBuffer(CMYME* me, int32_t i);
// Releases the context (also a partly built one); -1 without one.
int32_t MYME_DestroyMotionSearch(CMYME* me);

}  // namespace orx::hbl
