/*
 * Builds the buffers, kernels and jobs of a four-tile block search and runs it, alternating GPU
 * passes with vector bookkeeping on the CPU. CreateMYME2 has to succeed first, then
 * ResetCandidates has to point the candidate lists at a reference's buffers before
 * MotionSearchMYME2 searches it. RunTile uploads one tile's vectors, refines and downloads them;
 * MergeAndVote and SortCandidates rearrange the same entries through their CPU addresses, and the
 * next RunTile uploads the result. The lists own nothing: they point into the vector buffers, so
 * Destroy drops both.
 */
#include "venc/gpu/hbl/myme/myme2.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "venc/gpu/hbl/motion/hbl_motion.h"

namespace orx::hbl {
namespace {

constexpr int32_t kDevice = 0;
// Two phases of 5 passes over 4 tiles queue 40 tile jobs; the sub-pixel job is the 41st.
constexpr int32_t kPhasePasses = 5;
constexpr int32_t kUpload = kHblBufsyncZeroOffset;
constexpr int32_t kDownload = kHblBufsyncZeroOffset | kHblBufsyncDownload;
// The largest int16_t, so under the strict comparison in MergeAndVote an entry that was only reset
// cannot displace another one.
constexpr int16_t kNoDistance = 32767;

// The config is kept by pointer in the buffer, so callers pass members of the object, not locals.
bool MakeBuffer(HblBuf& b, int32_t iType, void* config) {
  b = HblBuf{};
  b.iType = iType;
  b.iDevice = kDevice;
  b.pConfig = config;
  return HblBufCreate(&b) == 0;
}

bool MakeKernel(HblKern& k, int32_t iType, void* config) {
  k = HblKern{};
  k.iType = iType;
  k.iDevice = kDevice;
  k.pConfig = config;
  return HblKernCreate(&k) == 0;
}

// A vector-cost table of w x h, filled and stamped for its first upload.
bool MakeCostTable(HblBuf& b, HblMotionBufConfig* config) {
  if (!MakeBuffer(b, HBL_BUF_DMVCOST, config)) return false;
  auto* cpu = static_cast<float*>(b.GetCpuAddr(&b, 0));
  const int32_t pitch = b.GetPitch(&b, 0);
  // The cost grows from 0 at the top left entry and stays below 1, because x < width and y <
  // height: in the 3 x 3 table entry (2, 2) is 8 / 18 = 0.44. Rows are pitch floats apart, which
  // need not equal the width.
  for (int32_t y = 0; y < config->height; ++y)
    for (int32_t x = 0; x < config->width; ++x) cpu[y * pitch + x] = MvNormRatio(x, y, config->width, config->height);
  return b.NewStamp(&b, 0) == 0;
}

// A null pType marks an object that was never created and counts as released; this lets Destroy
// run after a creation that stopped halfway.
bool DestroyBuffer(HblBuf& b) { return b.pType == nullptr || HblBufDestroy(&b) == 0; }
bool DestroyKernel(HblKern& k) { return k.pType == nullptr || HblKernDestroy(&k) == 0; }

}  // namespace

// Sizes and fills the code length table from rx alone. For rx = 16, 8 x 16 + 13 = 141 gives n = 7,
// so the longest code has 17 bits and h = 255.
int32_t CMYME2::InitMvBits(int32_t rx, int32_t /*ry*/) {
  // A negative range has no code lengths (the logarithm of a value below 1 is no length), and
  // one whose longest code needs a half-width of 2^31 or more cannot be indexed: both refused.
  if (rx < 0) return -1;
  const double bits = std::floor(std::log(8.0 * rx + 13) / std::log(2.0) + 1e-10);
  if (bits >= 30) return -1;
  const int32_t n = static_cast<int32_t>(bits);
  const int32_t longest = 2 * n + 3;
  const int32_t h = (1 << (n + 1)) - 1;
  mvBits_.assign(static_cast<size_t>(2 * h + 1 + 128), 0);
  mvBitsHalf_ = h;
  int16_t* centre = &mvBits_[static_cast<size_t>(h)];
  centre[0] = 1;
  // Each odd length b covers the magnitudes from 2^(b/2 - 1) to 2^(b/2) - 1 (b/2 rounded down),
  // with both signs alike: 3 bits for 1, 5 for 2 and 3, 7 for 4 to 7. The longest length ends
  // exactly at h, so no entry from -h to h is left at 0.
  for (int32_t b = 3; b <= longest; b += 2)
    for (int32_t v = 1 << ((b >> 1) - 1); v < (1 << (b >> 1)) && v <= h; ++v) centre[v] = centre[-v] = static_cast<int16_t>(b);
  return 0;
}

// Without a table each length is 0, so SelectVectors then compares distances alone.
int32_t CMYME2::MvBits(int32_t v) const {
  if (mvBits_.empty()) return 0;
  if (v > mvBitsHalf_) v = mvBitsHalf_;
  if (v < -mvBitsHalf_) v = -mvBitsHalf_;
  return mvBits_[static_cast<size_t>(mvBitsHalf_ + v)];
}

int32_t CMYME2::CreateMYME2(int32_t rx, int32_t ry, int32_t refs) {
  m_iTileCols = 2, m_iTileRows = 2;
  m_iRangeX = rx, m_iRangeY = ry;
  m_iMvBufCount = kTiles * refs;
  if (m_pFB == nullptr || refs < 1) {
    std::fprintf(stderr, "ERROR: CGpuMYME2::CreateMYME2: invalid parameters\n");
    return -1;
  }
  // Rounded up, so a partly covered last column or row still gets its block: a height of 1080
  // gives 68 rows.
  m_iBlkCols = (m_pFB->GetWidth() + 15) >> 4;
  m_iBlkRows = (m_pFB->GetHeight() + 15) >> 4;
  m_pCand.assign(static_cast<size_t>(m_iBlkCols) * m_iBlkRows, Myme2CandidateList{});
  // Value-initialized entries have to exist before the first failure can happen, since Destroy
  // walks the whole vector and skips those without a type.
  m_pmvbuf.assign(static_cast<size_t>(m_iMvBufCount + 1), HblBuf{});
  if (InitMvBits(rx, ry) != 0) {
    std::fprintf(stderr, "ERROR: CGpuMYME2::CreateMYME2: unable to initialize mvbits\n");
    Destroy();
    return -1;
  }
  vectorConfig_ = {m_iBlkCols, m_iBlkRows};
  for (HblBuf& b : m_pmvbuf)
    if (!MakeBuffer(b, HBL_BUF_MV, &vectorConfig_)) {
      std::fprintf(stderr, "ERROR: CGpuMYME2::CreateMYME2: HblBufCreate(m_pmvbuf) failed\n");
      Destroy();
      return -1;
    }
  // The temporary's vectors and distances start at 0.
  HblBuf& temp = m_pmvbuf.back();
  auto* entries = static_cast<MvBufferEntry*>(temp.GetCpuAddr(&temp, 0));
  for (int32_t i = 0; i < temp.GetPitch(&temp, 0) * m_iBlkRows; ++i) entries[i].x = entries[i].y = entries[i].dist = 0;
  if (!MakeKernel(m_prim_bufsync, HBL_KERN_BUFSYNC, nullptr)) {
    std::fprintf(stderr, "ERROR: CGpuMYME2::CreateMYME2: HblKernCreate(m_prim_bufsync) failed\n");
    Destroy();
    return -1;
  }
  auto fail = [&](const char* what) {
    std::fprintf(stderr, "ERROR: CGpuMYME2::CreateMYME2: %s failed\n", what);
    Destroy();
    return -1;
  };
  // Half the range plus one per tile. With rx = 32 each tile is 17 columns wide while RunTile sets
  // neighbouring tiles 16 apart, so they share one column.
  costConfig_ = {rx / 2 + 1, ry / 2 + 1};
  costConfigSub_ = {3, 3};
  struct Level {
    HblCompdistConfig* config;
    std::vector<HblKern>* kernels;
    HblBuf* dist;
    std::vector<HblBuf>* tables;
    HblDistBufConfig* distConfig;
  };
  Level levels[3] = {{&m_cfg_L4x4, &m_prim_compdist_L4x4, m_dist_L4x4, &m_dmvcost_L4x4, distConfig_[0]},
                     {&m_cfg_L2x2, &m_prim_compdist_L2x2, m_dist_L2x2, &m_dmvcost_L2x2, distConfig_[1]},
                     {&m_cfg_L1x1, &m_prim_compdist_L1x1, m_dist_L1x1, &m_dmvcost_L1x1, distConfig_[2]}};
  // Kernels and cost tables are made once per tile, but a level's two distance buffers serve all
  // four tiles.
  for (Level& level : levels) {
    *level.config = {0, rx / 2 + 1, ry / 2 + 1, 0, 0};
    level.kernels->assign(kTiles, HblKern{});
    for (HblKern& k : *level.kernels)
      if (!MakeKernel(k, HBL_KERN_COMPDIST, level.config)) return fail("HblKernCreate(compdist)");
    // Four entries per block in each direction, so 120 x 68 blocks need 480 x 272. The plane
    // counts and the buffer type are read from the config only after the kernels were created with
    // it; keep that order.
    level.distConfig[0] = {4 * m_iBlkCols, 4 * m_iBlkRows, level.config->iMaxDistPlanes};
    level.distConfig[1] = {4 * m_iBlkCols, 4 * m_iBlkRows, level.config->iNumDistPlanes};
    for (int32_t d = 0; d < 2; ++d)
      if (!MakeBuffer(level.dist[d], level.config->iDistBufType, &level.distConfig[d])) return fail("HblBufCreate(dist)");
    level.tables->assign(kTiles, HblBuf{});
    for (HblBuf& table : *level.tables)
      if (!MakeCostTable(table, &costConfig_)) return fail("HblBufCreate(dmvcost)");
  }
  // One kernel and one 3 x 3 cost table are enough here, as only tile 0 runs the sub-pixel level.
  m_cfg_LSUB = {1, 3, 3, 1, 0};
  if (!MakeKernel(m_prim_compdist_LSUB, HBL_KERN_COMPDIST, &m_cfg_LSUB)) return fail("HblKernCreate(compdist_LSUB)");
  distConfig_[3][0] = {4 * m_iBlkCols, 4 * m_iBlkRows, m_cfg_LSUB.iMaxDistPlanes};
  distConfig_[3][1] = {4 * m_iBlkCols, 4 * m_iBlkRows, m_cfg_LSUB.iNumDistPlanes};
  for (int32_t d = 0; d < 2; ++d)
    if (!MakeBuffer(m_dist_LSUB[d], m_cfg_LSUB.iDistBufType, &distConfig_[3][d])) return fail("HblBufCreate(dist_LSUB)");
  if (!MakeCostTable(m_dmvcost_LSUB, &costConfigSub_)) return fail("HblBufCreate(dmvcost_LSUB)");
  m_pJob.assign(kTiles, HblJob{});
  for (HblJob& job : m_pJob) {
    job.iDevice = kDevice;
    if (HblJobCreate(&job) != 0) return fail("HblJobCreate()");
  }
  return 0;
}

// The lists serve one reference at a time: a reset for r redirects them from the reference reset
// before, so each search of r needs its own reset first. This is also the only place that clears
// the votes. An r outside the set changes nothing.
void CMYME2::ResetCandidates(int32_t /*unused*/, int32_t r) {
  const int32_t pitch = GetMvPitch(r);
  if (pitch < 0 || m_pCand.empty()) return;
  for (int32_t i = 0; i < kTiles; ++i) {
    HblBuf& b = m_pmvbuf[static_cast<size_t>(kTiles * r + i)];
    auto* entries = static_cast<MvBufferEntry*>(b.GetCpuAddr(&b, 0));
    for (int32_t y = 0; y < m_iBlkRows; ++y)
      for (int32_t x = 0; x < pitch; ++x) {
        MvBufferEntry* e = &entries[y * pitch + x];
        // Columns from m_iBlkCols up to the pitch are row padding: their entries are reset too,
        // but no list points at them.
        if (x < m_iBlkCols) {
          Myme2CandidateList& list = m_pCand[static_cast<size_t>(y * m_iBlkCols + x)];
          list.votes[0] = list.votes[1] = list.votes[2] = list.votes[3] = 0;
          list.cand[i] = e;
        }
        *e = MvBufferEntry{0, 0, kNoDistance, kNoDistance};
      }
  }
}

// Only the combined index is checked, not i against the tile count. With 2 references N is 8, so
// (2, 0) yields the temporary and (0, 5) is the same buffer as (1, 1). The 64-bit index keeps a
// large r from wrapping.
MvBufferEntry* CMYME2::GetMvBuffer(int32_t r, int32_t i) {
  const int64_t index = int64_t{kTiles} * r + i;
  if (r < 0 || i < 0 || index > m_iMvBufCount || m_pmvbuf.empty()) {
    std::fprintf(stderr, "ERROR: CMYME2::GetMvBuffer: invalid parameters\n");
    return nullptr;
  }
  HblBuf& b = m_pmvbuf[static_cast<size_t>(index)];
  return static_cast<MvBufferEntry*>(b.GetCpuAddr(&b, 0));
}

// Unlike GetMvBuffer this refuses index N and prints nothing, so the other methods use it as their
// test for a valid r.
int32_t CMYME2::GetMvPitch(int32_t r) {
  const int64_t index = int64_t{kTiles} * r;
  if (r < 0 || index >= m_iMvBufCount || m_pmvbuf.empty()) return -1;
  HblBuf& b = m_pmvbuf[static_cast<size_t>(index)];
  return b.GetPitch(&b, 0);
}

// 0 means still running, the value the search loops poll on; a tile without a job answers -1 and
// so ends such a loop.
int32_t CMYME2::WaitJob(int32_t t) {
  if (t < 0 || t >= static_cast<int32_t>(m_pJob.size())) return -1;
  return HblJobIsDone(&m_pJob[static_cast<size_t>(t)]);
}

// Tile t of reference r in phase 1 (L4x4 then L2x2), 2 (L1x1) or 3 (LSUB, tile 0): begin,
// upload the tile's vectors and both frames, run the levels with the running scale s,
// download, end.
bool CMYME2::RunTile(int32_t t, int32_t r, HblBuf* cur, HblBuf* ref, float& s, int32_t phase) {
  HblJob* job = &m_pJob[static_cast<size_t>(t)];
  HblBuf* vectors = &m_pmvbuf[static_cast<size_t>(kTiles * r + t)];
  auto sync = [&](HblBuf* b, int32_t stage) { return HblJobRun(job, &m_prim_bufsync, b, stage) == 0; };
  // The CPU has rewritten the vectors since the last run (reset, merge or sort), so they need a
  // new stamp before the upload.
  if (HblJobBegin(job) != 0 || vectors->NewStamp(vectors, 0) != 0 || !sync(vectors, kUpload) || !sync(cur, kUpload) ||
      !sync(ref, kUpload))
    return false;
  const int32_t tx = t % m_iTileCols, ty = t / m_iTileCols;
  // scale: the vectors' scale into the level's unit; the running scale s then becomes the unit.
  auto level = [&](HblKern* kern, HblBuf* dist, HblBuf* table, float unit, float scale, int32_t block,
                   int32_t decimation, float lambda, bool tiled) {
    HblCompdistParams p{};
    p.piBlkMV = vectors, p.piCurImage = cur, p.piRefImage = ref, p.ptBlkDist = &dist[0], p.poBlkDist = &dist[1];
    p.ptBlkMV = &m_pmvbuf.back(), p.piDmvCost = table;
    // With a range of 32, (1 - 32) >> 1 is -16, so the tiles start at -16 and 0. The sub-pixel
    // level is not tiled and stays centred on the vector it refines.
    p.fMvOffsetX = tiled ? static_cast<float>((1 - m_iRangeX) >> 1) + static_cast<float>((m_iRangeX / 2) * tx) : 0.0f;
    p.fMvOffsetY = tiled ? static_cast<float>((1 - m_iRangeY) >> 1) + static_cast<float>((m_iRangeY / 2) * ty) : 0.0f;
    p.fMvScaleX = p.fMvScaleY = scale, p.fLambda = lambda;
    // Block size and decimation go together: 4 << 2, 8 << 1 and 16 << 0 all cover the same 16 x 16
    // samples of the full picture.
    p.iBlkWidth = p.iBlkHeight = block, p.iDecimationLevel = decimation;
    p.iNumBlkX = m_iBlkCols, p.iNumBlkY = m_iBlkRows;
    // The choice reads the distances of the run before it, so the two stages cannot change places.
    if (!sync(table, kUpload) || HblJobRun(job, kern, &p, kHblCompdistDistances) != 0 ||
        HblJobRun(job, kern, &p, kHblCompdistChooseScaled) != 0)
      return false;
    s = unit;
    return true;
  };
  const size_t k = static_cast<size_t>(t);
  bool ok = true;
  // L4x4 scales by 1/16 whatever the buffer holds; the others by their unit over the running
  // scale, which all tiles share (a tile's buffer may still be in an earlier level's unit).
  if (phase == 1) {
    // With the running scale at 1/16 after L4x4, L2x2 gets 0.125 x 16 = 2, which turns
    // quarter-size units into half-size ones.
    ok = level(&m_prim_compdist_L4x4[k], m_dist_L4x4, &m_dmvcost_L4x4[k], 1.0f / 16, 1.0f / 16, 4, 2, m_fLambda1, true);
    ok = ok && level(&m_prim_compdist_L2x2[k], m_dist_L2x2, &m_dmvcost_L2x2[k], 0.125f, 0.125f / s, 8, 1, m_fLambda2, true);
  } else if (phase == 2) {
    ok = level(&m_prim_compdist_L1x1[k], m_dist_L1x1, &m_dmvcost_L1x1[k], 0.25f, 0.25f / s, 16, 0, m_fLambda1, true);
  } else {
    // After phase 2 the running scale is 0.25, so the factor is 4 and full samples become quarter
    // samples.
    ok = level(&m_prim_compdist_LSUB, m_dist_LSUB, &m_dmvcost_LSUB, 1.0f, 1.0f / s, 16, 0, m_fLambda1, false);
  }
  // The download is part of the job, so once WaitJob reports the end the CPU can read the new
  // vectors.
  return ok && sync(vectors, kDownload) && HblJobEnd(job) == 0;
}

void CMYME2::MergeAndVote(int32_t r) {
  const int32_t pitch = GetMvPitch(r);
  auto* b0 = GetMvBuffer(r, 0);
  for (int32_t i = 1; i < kTiles; ++i) {
    auto* bi = GetMvBuffer(r, i);
    for (int32_t y = 0; y < m_iBlkRows; ++y)
      for (int32_t x = 0; x < m_iBlkCols; ++x) {
        const int32_t e = y * pitch + x;
        // A swap, not a copy, so the displaced candidate survives in tile i's buffer. Distances
        // 50, 40, 60, 30 end as 30, 50, 60, 40.
        if (bi[e].dist < b0[e].dist) std::swap(bi[e], b0[e]);
      }
  }
  // Voting starts only after all blocks are merged, because a vote reads candidate 0 of the voter
  // and all candidates of its neighbours. It changes nothing but vote counts, so the order of the
  // blocks does not matter.
  for (int32_t y = 0; y < m_iBlkRows; ++y)
    for (int32_t x = 0; x < m_iBlkCols; ++x) SelectVectors(&m_pCand[static_cast<size_t>(y * m_iBlkCols + x)], m_iBlkCols, x, y, 1);
}

int32_t CMYME2::MotionSearchMYME2(int32_t cur, int32_t ref, int32_t r) {
  HblBuf* curFrame = m_pFB != nullptr ? m_pFB->Frame(cur) : nullptr;
  HblBuf* refFrame = m_pFB != nullptr ? m_pFB->Frame(ref) : nullptr;
  // The candidate lists point into vector buffers only after a reset; before one there is
  // nothing to merge or vote into.
  const bool listed = !m_pCand.empty() && m_pCand.front().cand[0] != nullptr;
  if (curFrame == nullptr || refFrame == nullptr || GetMvPitch(r) < 0 || m_pJob.size() != kTiles || !listed) return -1;
  // Set on each search, so values stored in these fields beforehand have no effect.
  m_fLambda1 = m_fLambda2 = 1.0f;
  // The running scale is one for all tiles, as the levels leave it.
  float s = 1.0f;
  bool ok = true;
  for (int32_t phase = 1; phase <= 2; ++phase) {
    for (int32_t pass = 0; pass < kPhasePasses; ++pass) {
      bool queued[kTiles];
      for (int32_t t = 0; t < kTiles; ++t) {
        // All four tiles are queued before the first wait. A failure does not stop the search: the
        // remaining passes still run and the result is -1 at the end.
        queued[t] = RunTile(t, r, curFrame, refFrame, s, phase);
        ok = ok && queued[t];
      }
      // A tile whose work failed has nothing to wait for.
      for (int32_t t = 0; t < kTiles; ++t)
        while (queued[t] && WaitJob(t) == 0) {
        }
      // Needs the downloads of all tiles, hence after the waits.
      MergeAndVote(r);
    }
    // Votes add up over the five passes, and phase 2 continues from the counts of phase 1. Sorting
    // puts the most voted candidate, not necessarily the one of smallest distance, into tile 0's
    // buffer, from which the next level starts.
    for (Myme2CandidateList& list : m_pCand) SortCandidates(&list);
  }
  const bool refined = RunTile(0, r, curFrame, refFrame, s, 3);
  while (refined && WaitJob(0) == 0) {
  }
  s = 1.0f;
  return ok && refined ? 0 : -1;
}

// The votes go to the neighbours' lists, not to the block's own. An inner block casts 8 votes and,
// over one MergeAndVote, receives 8.
void CMYME2::SelectVectors(Myme2CandidateList* list, int32_t cols, int32_t x, int32_t y, int32_t lambda) {
  const int32_t x0 = list->cand[0]->x, y0 = list->cand[0]->y;
  static constexpr int32_t kNeighbours[8][2] = {{-1, 0}, {-1, -1}, {-1, 1}, {0, -1}, {0, 1}, {1, 0}, {1, -1}, {1, 1}};
  for (const auto& d : kNeighbours) {
    const int32_t nx = x + d[0], ny = y + d[1];
    if (nx < 0 || ny < 0 || nx >= cols || ny >= m_iBlkRows) continue;
    Myme2CandidateList* n = &m_pCand[static_cast<size_t>(ny * cols + nx)];
    int32_t best = 0, bestCost = 0;
    for (int32_t c = 0; c < kTiles; ++c) {
      const MvBufferEntry* e = n->cand[c];
      // lambda has 16 fraction bits: at 65536 each bit of code length adds one unit of distance.
      // At the 1 MergeAndVote passes, the shift leaves 0 and the distance decides alone.
      const int32_t cost = e->dist + (((MvBits(e->x - x0) + MvBits(e->y - y0)) * lambda) >> 16);
      // Equal costs keep the lower candidate index.
      if (c == 0 || cost < bestCost) best = c, bestCost = cost;
    }
    AddVote(n, best);
  }
}

// A bubble sort that stops after a round without a swap. Votes 3, 9, 9, 1 become 9, 3, 9, 1 and
// then 9, 9, 3, 1; the strict comparison keeps equal counts in order.
void CMYME2::SortCandidates(Myme2CandidateList* list) {
  bool swapped = true;
  for (int32_t i = 1; i < kTiles && swapped; ++i) {
    swapped = false;
    for (int32_t j = kTiles - 1; j >= i; --j)
      if (list->votes[j] > list->votes[j - 1]) {
        // The entries move, not the pointers: cand[i] has to keep pointing into tile i's buffer,
        // since the GPU takes its vectors from there.
        std::swap(*list->cand[j], *list->cand[j - 1]);
        std::swap(list->votes[j], list->votes[j - 1]);
        swapped = true;
      }
  }
}

// Stops at the first release that fails. After a full run the emptied vectors make GetMvPitch and
// MotionSearchMYME2 answer -1 and GetMvBuffer null until the next creation.
int32_t CMYME2::Destroy() {
  mvBits_.clear();
  for (HblBuf& b : m_pmvbuf)
    if (!DestroyBuffer(b)) return -1;
  m_pmvbuf.clear();
  m_pCand.clear();
  if (!DestroyKernel(m_prim_bufsync)) return -1;
  for (auto* kernels : {&m_prim_compdist_L4x4, &m_prim_compdist_L2x2, &m_prim_compdist_L1x1})
    for (HblKern& k : *kernels)
      if (!DestroyKernel(k)) return -1;
  for (auto* tables : {&m_dmvcost_L4x4, &m_dmvcost_L2x2, &m_dmvcost_L1x1})
    for (HblBuf& b : *tables)
      if (!DestroyBuffer(b)) return -1;
  for (HblBuf* dist : {m_dist_L4x4, m_dist_L2x2, m_dist_L1x1, m_dist_LSUB})
    for (int32_t d = 0; d < 2; ++d)
      if (!DestroyBuffer(dist[d])) return -1;
  if (!DestroyKernel(m_prim_compdist_LSUB) || !DestroyBuffer(m_dmvcost_LSUB)) return -1;
  m_prim_compdist_L4x4.clear(), m_prim_compdist_L2x2.clear(), m_prim_compdist_L1x1.clear();
  m_dmvcost_L4x4.clear(), m_dmvcost_L2x2.clear(), m_dmvcost_L1x1.clear();
  // A job counts as made once it has a record, as pType does for buffers and kernels.
  for (HblJob& job : m_pJob)
    if (job.pRecord != nullptr && HblJobDestroy(&job) != 0) return -1;
  m_pJob.clear();
  return 0;
}

}  // namespace orx::hbl
