#pragma once
// CMYME2, the tiled GPU motion search of 16x16 blocks: every block's window is split into 2 x 2
// tiles, each searched as a job of its own into its own vector buffer (L4x4 and L2x2 five
// times, then L1x1 five times); after every pass the CPU moves each block's smallest distance
// into tile 0's buffer and the blocks vote for their neighbours' candidates, and after each
// phase every block's candidates are sorted by votes. A last sub-pixel level refines tile 0's
// buffer, which holds the result in quarter samples.
#include <cstdint>
#include <vector>

#include "venc/gpu/hbl/core/hbl.h"
#include "venc/gpu/hbl/motion/compdist.h"
#include "venc/gpu/hbl/myme/myfb.h"
#include "venc/gpu/hbl/myme/myme.h"

namespace orx::hbl {

// A block's candidates: candidate i is its entry in the vector buffer of tile i.
struct Myme2CandidateList {
  MvBufferEntry* cand[4];
  int32_t votes[4];
};

class CMYME2 {
 public:
  static constexpr int32_t kTiles = 4;

  CMYFB2* m_pFB = nullptr;
  int32_t m_iRangeX = 0;
  int32_t m_iRangeY = 0;
  int32_t m_iMvBufCount = 0;  // N = tiles x references; buffer N is the temporary
  int32_t m_iBlkCols = 0;
  int32_t m_iBlkRows = 0;
  std::vector<HblBuf> m_pmvbuf;  // N + 1
  HblKern m_prim_bufsync{};
  std::vector<HblKern> m_prim_compdist_L4x4;  // one per tile
  std::vector<HblKern> m_prim_compdist_L2x2;
  std::vector<HblKern> m_prim_compdist_L1x1;
  HblKern m_prim_compdist_LSUB{};
  HblCompdistConfig m_cfg_L4x4{};
  HblCompdistConfig m_cfg_L2x2{};
  HblCompdistConfig m_cfg_L1x1{};
  HblCompdistConfig m_cfg_LSUB{};
  HblBuf m_dist_L4x4[2]{};  // temporary, output
  HblBuf m_dist_L2x2[2]{};
  HblBuf m_dist_L1x1[2]{};
  HblBuf m_dist_LSUB[2]{};
  std::vector<HblBuf> m_dmvcost_L4x4;  // one per tile
  std::vector<HblBuf> m_dmvcost_L2x2;
  std::vector<HblBuf> m_dmvcost_L1x1;
  HblBuf m_dmvcost_LSUB{};
  std::vector<HblJob> m_pJob;  // one per tile
  float m_fLambda1 = 0.0f;
  float m_fLambda2 = 0.0f;
  int32_t m_iTileCols = 0;
  int32_t m_iTileRows = 0;
  std::vector<Myme2CandidateList> m_pCand;  // m_iBlkCols x m_iBlkRows, row-major

  // Builds everything for `refs` references; a failure releases what was made and answers -1.
  int32_t CreateMYME2(int32_t rx, int32_t ry, int32_t refs);
  // One search of frame cur against ref for reference r, waited for. -1 for a frame or
  // reference outside the set or before any ResetCandidates (nothing run), or when a run failed.
  int32_t MotionSearchMYME2(int32_t cur, int32_t ref, int32_t r);
  // Resets reference r's vector buffers to (0, 0, 32767, 32767) and points the lists at them.
  void ResetCandidates(int32_t unused, int32_t r);
  // Plane 0 of vector buffer tiles x r + i (N: the temporary); null after a message otherwise.
  MvBufferEntry* GetMvBuffer(int32_t r, int32_t i);
  // Pitch in entries of reference r's buffers; -1 for r outside the set.
  int32_t GetMvPitch(int32_t r);
  int32_t GetTileCount() const { return m_iTileCols * m_iTileRows; }
  int32_t GetBlockCols() const { return m_iBlkCols; }
  int32_t GetBlockRows() const { return m_iBlkRows; }
  int32_t WaitJob(int32_t t);
  // The signed Exp-Golomb code lengths for differences up to h (from rx); 0 or -1.
  int32_t InitMvBits(int32_t rx, int32_t ry);
  // The code length of v; beyond the table, its end value.
  int32_t MvBits(int32_t v) const;
  // The block's vote in each neighbour's list: the neighbour's candidate of the smallest
  // dist + ((bits of the difference to the block's candidate 0) x lambda) >> 16.
  void SelectVectors(Myme2CandidateList* list, int32_t cols, int32_t x, int32_t y, int32_t lambda);
  static void AddVote(Myme2CandidateList* list, int32_t i) { ++list->votes[i]; }
  // Most votes first (stable), moving the entries' contents and the votes.
  void SortCandidates(Myme2CandidateList* list);
  // After a pass: each block's smallest distance (tile 0 kept on equal ones) moves into tile
  // 0's buffer of reference r, then every block votes (lambda 1).
  void MergeAndVote(int32_t r);
  // Releases everything made (also of a creation that never ran or stopped early); -1 when a
  // release fails.
  int32_t Destroy();

 private:
  // The buffers' configurations, which must outlive them.
  HblMotionBufConfig vectorConfig_{};
  HblMotionBufConfig costConfig_{};
  HblMotionBufConfig costConfigSub_{};
  HblDistBufConfig distConfig_[4][2]{};  // L4x4, L2x2, L1x1, LSUB: temporary, output
  std::vector<int16_t> mvBits_;
  int32_t mvBitsHalf_ = 0;  // h: mvBits_[h] is the entry of v = 0

  bool RunTile(int32_t t, int32_t r, HblBuf* cur, HblBuf* ref, float& s, int32_t phase);
};

}  // namespace orx::hbl
