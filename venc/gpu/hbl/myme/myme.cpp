/*
 * Runs block motion searches on the GPU for one vector per 16 x 16 pixel block. CreateMotionSearch
 * builds one context with the kernels, vector buffers, distance planes, cost tables and job; each
 * start call then records uploads, kernel runs and a download of the vectors into that job. The P
 * search refines one vector buffer from the coarsest picture level to sub-pixel, while the B
 * search refines two against each other. Starting vectors and results both pass through the CPU
 * plane from MYME_GetMvBuffer. The frame set must exist before the context is created.
 */
#include "venc/gpu/hbl/myme/myme.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "venc/gpu/hbl/basic/hbl_basic.h"
#include "venc/gpu/hbl/motion/compdist.h"
#include "venc/gpu/hbl/motion/hbl_motion.h"

namespace orx::hbl {
namespace {

// The order matters: the four P levels come first, so that a P level number also indexes the
// iteration counts, lambdas and cost tables, which have kPLevels entries. The P search runs them
// in this order, coarse to fine.
enum Level { kL4x4, kL2x2, kL1x1, kLSUB, kBidi0, kBidi1, kBidi2, kLevels };
constexpr int32_t kPLevels = 4;
constexpr int32_t kMaxMvBuffers = 8;
constexpr int32_t kUpload = kHblBufsyncZeroOffset;
constexpr int32_t kDownload = kHblBufsyncZeroOffset | kHblBufsyncDownload;

// A level's fixed part: its unit against full-size pixels (the P levels) or its vector scale
// (the bidirectional kernels), block size, picture level and vector-cost table.
struct LevelShape {
  const char* name;
  // For a P level, how many of its samples make one unit of the finest vectors (LSUB is 1). For
  // the bidirectional kernels it is used directly as the scale.
  float unit;
  int32_t block;
  int32_t decimation;
  int32_t costTable;
};
// Block size shifted left by the picture level is 16 in each row (4 << 2, 8 << 1, 16 << 0), which
// is why a single grid of cols x rows vectors serves all levels.
constexpr LevelShape kShapes[kLevels] = {
    {"L4x4", 1.0f / 16, 4, 2, kL4x4},   {"L2x2", 1.0f / 8, 8, 1, kL2x2}, {"L1x1", 1.0f / 4, 16, 0, kL1x1},
    {"LSUB", 1.0f, 16, 0, kLSUB},       {"Bidi[0]", 1.0f, 16, 0, kL1x1}, {"Bidi[1]", 4.0f, 16, 0, kLSUB},
    {"Bidi[2]", 4.0f, 16, 0, kLSUB}};
constexpr const char* kCostNames[kPLevels] = {"DMVCOST-L4x4", "DMVCOST-L2x2", "DMVCOST-L1x1", "DMVCOST-LSUB"};

}  // namespace

// All state of one search. Buffers and kernels are given pointers to the configurations stored
// here, and the runs pointers to params, so the context stays at one heap address and is not
// copied. Creation with {} zeroes the handles, which lets ReleaseContext tell what exists.
struct MymeContext {
  int32_t device;
  int32_t cols;
  int32_t rows;
  int32_t subMode;
  int32_t iter[kPLevels];
  int32_t iterBidi[3];
  // Width and height shared by the four vector-cost tables.
  int32_t dmv[2];
  int32_t numMv;
  float lambda[kPLevels];
  HblMotionBufConfig mvConfig;
  HblDistBufConfig tempConfig;
  HblDistBufConfig distConfig[kLevels];
  HblMotionBufConfig costConfig[kPLevels];
  HblBuf mv[kMaxMvBuffers];
  HblBuf mvTmp;
  HblBuf distTmp;
  HblBuf dist[kLevels];
  HblBuf cost[kPLevels];
  HblJob job;
  HblMemsetConfig memsetConfig;
  HblKern memset;
  HblKern bufsync;
  HblCompdistConfig config[kLevels];
  float offset[kLevels][2];
  HblKern compdist[kLevels];
  std::vector<int16_t> orderMap[kLevels];
  HblCompdistParams params[kLevels];
};

namespace {

bool Created(const HblBuf& b) { return b.pType != nullptr; }
bool Created(const HblKern& k) { return k.pType != nullptr; }

// Destroys what exists, in the order of the destroy. report: stop at the first failure with
// its message (the destroy); else go on (a failed creation's clean-up).
int32_t ReleaseContext(MymeContext* c, bool report) {
  // Answers `report`, so the "&& fail(...)" chains below come out true, and stop the release, when
  // reporting; during clean-up they come out false and the next object is tried. When a reported
  // release stops, the context is not deleted and can be released again.
  auto fail = [&](const std::string& what) {
    if (report) std::fprintf(stderr, "ERROR: MYME_DestroyMotionSearch: %s failed\n", what.c_str());
    return report;
  };
  if (c->job.pRecord != nullptr && HblJobDestroy(&c->job) != 0 && fail("HblJobDestroy()")) return -1;
  auto buf = [&](HblBuf& b, const std::string& name) {
    return Created(b) && HblBufDestroy(&b) != 0 && fail("HblBufDestroy(" + name + ")");
  };
  auto kern = [&](HblKern& k, const std::string& name) {
    return Created(k) && HblKernDestroy(&k) != 0 && fail("HblKernDestroy(" + name + ")");
  };
  for (HblBuf& b : c->mv)
    if (buf(b, "MV")) return -1;
  if (buf(c->mvTmp, "MV_TMP") || buf(c->distTmp, "DISTx8_TMP")) return -1;
  for (int32_t l = 0; l < kLevels; ++l)
    if (buf(c->dist[l], std::string("DISTx8_") + kShapes[l].name)) return -1;
  for (int32_t t = 0; t < kPLevels; ++t)
    if (buf(c->cost[t], kCostNames[t])) return -1;
  if (kern(c->memset, "memset") || kern(c->bufsync, "bufsync")) return -1;
  for (int32_t l = 0; l < kLevels; ++l)
    if (kern(c->compdist[l], std::string("compdist_") + kShapes[l].name)) return -1;
  delete c;
  return 0;
}

// Releases the half-built context without further messages and clears m_pCtx, so that later calls
// see no search.
int32_t FailCreate(CMYME* me, const std::string& what) {
  std::fprintf(stderr, "ERROR: CMYME::CreateMotionSearch: %s\n", what.c_str());
  ReleaseContext(me->m_pCtx, false);
  me->m_pCtx = nullptr;
  return -1;
}

// config must point into the MymeContext, because the buffer keeps the pointer.
bool CreateBuffer(HblBuf& b, int32_t iType, int32_t device, void* config) {
  b = HblBuf{};
  b.iType = iType;
  b.iDevice = device;
  b.pConfig = config;
  return HblBufCreate(&b) == 0;
}

// Fills the CPU plane with the squared length of (x, y) relative to that of (w, h). For a 9 x 7
// table the values run from 0 at the origin to 100 / 130 at (8, 6). Rows are pitch elements apart,
// not w. The new stamp marks the plane as changed for the upload that precedes a level's run.
void FillCostTable(HblBuf& table, int32_t w, int32_t h) {
  auto* cpu = static_cast<float*>(table.GetCpuAddr(&table, 0));
  const int32_t pitch = table.GetPitch(&table, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) cpu[y * pitch + x] = MvNormRatio(x, y, w, h);
  table.NewStamp(&table, 0);
}

bool Sync(MymeContext* c, HblBuf* buf, int32_t stage) { return HblJobRun(&c->job, &c->bufsync, buf, stage) == 0; }

// Stage 0 once, stage 1 once, stage 2 passes - 1 more times.
bool RunLevel(MymeContext* c, int32_t level, int32_t passes) {
  // One pass means distances plus the scaled choice; three passes add two plain choices. The
  // vectors are scaled by the first choice alone, since scaling them again on each pass would
  // multiply them repeatedly. A negative count still runs the first two stages.
  HblCompdistParams* p = &c->params[level];
  if (HblJobRun(&c->job, &c->compdist[level], p, kHblCompdistDistances) != 0) return false;
  if (HblJobRun(&c->job, &c->compdist[level], p, kHblCompdistChooseScaled) != 0) return false;
  for (int32_t i = 1; i < passes; ++i)
    if (HblJobRun(&c->job, &c->compdist[level], p, kHblCompdistChoose) != 0) return false;
  return true;
}

// The level's run parameters over all blocks.
void FillParams(MymeContext* c, int32_t level, HblBuf* mv, HblBuf* cur, HblBuf* ref, HblBuf* mv2, HblBuf* ref2,
                float scale, float lambda) {
  // The entry is cleared first, so nothing of an earlier run stays in it; the P search passes null
  // for the second vector and reference. The cost table follows the level's shape: the two
  // sub-pixel bidirectional kernels use the LSUB table.
  const LevelShape& shape = kShapes[level];
  HblCompdistParams& p = c->params[level];
  p = HblCompdistParams{};
  p.piBlkMV = mv, p.piCurImage = cur, p.piRefImage = ref, p.ptBlkDist = &c->distTmp, p.poBlkDist = &c->dist[level];
  p.ptBlkMV = &c->mvTmp, p.piDmvCost = &c->cost[shape.costTable], p.piBlkMV2 = mv2, p.piRef2Image = ref2;
  p.fMvOffsetX = c->offset[level][0], p.fMvOffsetY = c->offset[level][1];
  p.fMvScaleX = p.fMvScaleY = scale, p.fLambda = lambda;
  p.iBlkWidth = p.iBlkHeight = shape.block, p.iDecimationLevel = shape.decimation;
  p.iBlkX = p.iBlkY = 0, p.iNumBlkX = c->cols, p.iNumBlkY = c->rows;
}

// One zero replaces both values: {16, 0} becomes {w, h}, not {16, h}.
void Default(int32_t range[2], int32_t w, int32_t h) {
  if (range[0] == 0 || range[1] == 0) range[0] = w, range[1] = h;
}

}  // namespace

// Ratio of two squared lengths: (3, 2) against (9, 7) is 13 / 130 = 0.1. The products are formed
// in 64 bits because squares of large 32-bit values would overflow; a zero size answers 0 instead
// of dividing by it.
float MvNormRatio(int32_t dx, int32_t dy, int32_t sx, int32_t sy) {
  const int64_t den = int64_t{sx} * sx + int64_t{sy} * sy;
  if (den == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(int64_t{dx} * dx + int64_t{dy} * dy) / static_cast<double>(den));
}

// Needs a frame set that MYFB_Create has filled. Kernels are created before buffers, because the
// plane counts and the distance buffer type are read from the kernel configurations afterwards.
// Zero settings are replaced by defaults in the CMYME object itself, so the caller can read back
// the values in use.
int32_t CMYME::CreateMotionSearch() {
  if (m_pFB == nullptr || m_pFB->m_pFrameSet == nullptr) return -1;
  auto* c = new (std::nothrow) MymeContext{};
  if (c == nullptr) {
    std::fprintf(stderr, "ERROR: CMYME::CreateMotionSearch: calloc() failed\n");
    return -1;
  }
  // Attached before the first step that can fail, because FailCreate releases the context through
  // m_pCtx.
  m_pCtx = c;
  Default(m_iRangeL4x4, 9, 7), Default(m_iRangeL2x2, 5, 3), Default(m_iRangeL1x1, 5, 3), Default(m_iRangeBidi, 5, 3);
  if (m_iNumMVBuf == 0) m_iNumMVBuf = 1;
  c->device = m_pFB->m_pFrameSet->device;
  c->subMode = m_iSubMode;
  const int32_t iters[kPLevels] = {m_iIterL4x4, m_iIterL2x2, m_iIterL1x1, m_iIterLSUB};
  const float lambdas[kPLevels] = {m_fLambdaL4x4, m_fLambdaL2x2, m_fLambdaL1x1, m_fLambdaLSUB};
  for (int32_t i = 0; i < kPLevels; ++i) c->iter[i] = iters[i], c->lambda[i] = lambdas[i];
  for (int32_t i = 0; i < 3; ++i) c->iterBidi[i] = m_iIterBidi[i];
  // Has to follow the range defaults above: a missing table size takes the L4x4 range, which is 9
  // x 7 if that was missing too.
  if (m_iDmvSize[0] == 0 || m_iDmvSize[1] == 0) m_iDmvSize[0] = m_iRangeL4x4[0], m_iDmvSize[1] = m_iRangeL4x4[1];
  c->dmv[0] = m_iDmvSize[0], c->dmv[1] = m_iDmvSize[1];
  c->numMv = m_iNumMVBuf;
  // The memset kernel writes (0, 0, 1, 1); no search runs it.
  const float fill[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  for (int32_t i = 0; i < 4; ++i) c->memsetConfig.words[i] = std::bit_cast<uint32_t>(fill[i]);
  c->memset.iType = HBL_KERN_MEMSET, c->memset.iDevice = c->device, c->memset.pConfig = &c->memsetConfig;
  if (HblKernCreate(&c->memset) != 0) return FailCreate(this, "HblKernCreate(memset) failed");
  c->bufsync.iType = HBL_KERN_BUFSYNC, c->bufsync.iDevice = c->device;
  if (HblKernCreate(&c->bufsync) != 0) return FailCreate(this, "HblKernCreate(bufsync) failed");
  // The levels' patterns: windows centred on the vector, the sub-pixel rings around it.
  const int32_t sub = m_iSubMode + 1, subRange = m_iSubMode == 0 ? 5 : 3;
  const HblCompdistConfig configs[kLevels] = {
      {0, m_iRangeL4x4[0], m_iRangeL4x4[1], 0, 0}, {0, m_iRangeL2x2[0], m_iRangeL2x2[1], 0, 0},
      {0, m_iRangeL1x1[0], m_iRangeL1x1[1], 0, 0}, {sub, subRange, subRange, 1, 0},
      {0x10, m_iRangeBidi[0], m_iRangeBidi[1], 0, 0}, {0x10 | sub, subRange, subRange, 1, 0},
      {0x20 | sub, subRange, subRange, 1, 0}};
  for (int32_t l = 0; l < kLevels; ++l) {
    c->config[l] = configs[l];
    // Full-sample windows are centred on the vector; the sub-pixel rings carry their own
    // displacements (an offset would move every candidate off its ring).
    const bool subPixel = (configs[l].iSearchMode & 0xF) != 0;
    // Half the window, rounded down, to the left and above: a 9 x 7 window gets (-4, -3) and so
    // reaches (4, 3). An even width of 8 covers -4 to 3.
    c->offset[l][0] = subPixel ? 0.0f : static_cast<float>(-(configs[l].iSearchRangeX >> 1));
    c->offset[l][1] = subPixel ? 0.0f : static_cast<float>(-(configs[l].iSearchRangeY >> 1));
    const std::string name = kShapes[l].name;
    HblKern& k = c->compdist[l];
    k.iType = HBL_KERN_COMPDIST, k.iDevice = c->device, k.pConfig = &c->config[l];
    if (HblKernCreate(&k) != 0) return FailCreate(this, "HblKernCreate(compdist_" + name + ") failed");
    // Eight entries per distance plane, one for each SAD slot, zeroed before GetInfo is asked for
    // them.
    c->orderMap[l].assign(static_cast<size_t>(c->config[l].iNumDistPlanes) * 8, 0);
    if (k.GetInfo(&k, c->orderMap[l].data(), 0) != 0) return FailCreate(this, "pfnGetInfo() for order_map_" + name + " failed");
  }
  // Partly covered blocks count as whole ones: a height of 1080 gives (1080 + 15) >> 4 = 68 rows.
  c->cols = (m_pFB->m_pFrameSet->config.width + 15) >> 4;
  c->rows = (m_pFB->m_pFrameSet->config.height + 15) >> 4;
  c->mvConfig = {c->cols, c->rows};
  // A count of 0 has become 1 by now, so this refuses negative counts and those beyond the fixed
  // array mv.
  if (m_iNumMVBuf < 1 || m_iNumMVBuf > kMaxMvBuffers) return FailCreate(this, "m_iNumMVBuf is not valid");
  for (int32_t i = 0; i < m_iNumMVBuf; ++i)
    if (!CreateBuffer(c->mv[i], HBL_BUF_MV, c->device, &c->mvConfig)) return FailCreate(this, "HblBufCreate(MV) failed");
  if (!CreateBuffer(c->mvTmp, HBL_BUF_MV, c->device, &c->mvConfig)) return FailCreate(this, "HblBufCreate(MV_TMP) failed");
  // Every kernel, the bidirectional ones included, sums its distances in these planes.
  int32_t depth = 0;
  // One temporary buffer serves all levels, so it takes the largest plane count among them. Its
  // size is four elements per block each way, enough for the sixteen 4 x 4 parts of a 16 x 16
  // block.
  for (int32_t l = 0; l < kLevels; ++l) depth = std::max(depth, c->config[l].iMaxDistPlanes);
  c->tempConfig = {c->cols * 4, c->rows * 4, depth};
  if (!CreateBuffer(c->distTmp, HBL_BUF_DISTX8, c->device, &c->tempConfig))
    return FailCreate(this, "HblBufCreate(DISTx8_TMP) failed");
  for (int32_t l = 0; l < kLevels; ++l) {
    // The final distances have one element per block, unlike the temporary planes.
    c->distConfig[l] = {c->cols, c->rows, c->config[l].iNumDistPlanes};
    if (!CreateBuffer(c->dist[l], c->config[l].iDistBufType, c->device, &c->distConfig[l]))
      return FailCreate(this, std::string("HblBufCreate(DISTx8_") + kShapes[l].name + ") failed");
  }
  for (int32_t t = 0; t < kPLevels; ++t) {
    c->costConfig[t] = {c->dmv[0], c->dmv[1]};
    if (!CreateBuffer(c->cost[t], HBL_BUF_DMVCOST, c->device, &c->costConfig[t]))
      return FailCreate(this, std::string("HblBufCreate(") + kCostNames[t] + ") failed");
    FillCostTable(c->cost[t], c->dmv[0], c->dmv[1]);
  }
  c->job.iDevice = c->device;
  if (HblJobCreate(&c->job) != 0) return FailCreate(this, "HblJobCreate() failed");
  m_iMvPitch = c->mv[0].GetPitch(&c->mv[0], 0);
  return 0;
}

// Records one P search: upload the starting vectors and both frames, run the enabled levels,
// download the vectors. The vectors in buffer mv are both input and output, so the caller fills
// them before the call and must not expect results until the job is done.
int32_t MYME_StartMotionSearchP(CMYME* me, int32_t cur, int32_t ref, int32_t mv) {
  MymeContext* c = me != nullptr ? me->m_pCtx : nullptr;
  HblBuf* curFrame = me != nullptr && me->m_pFB != nullptr ? me->m_pFB->Frame(cur) : nullptr;
  HblBuf* refFrame = me != nullptr && me->m_pFB != nullptr ? me->m_pFB->Frame(ref) : nullptr;
  if (c == nullptr || curFrame == nullptr || refFrame == nullptr || mv < 0 || mv >= c->numMv) {
    std::fprintf(stderr, "ERROR: MYME_StartMotionSearchP: invalid parameters\n");
    return -1;
  }
  // The new stamp makes the upload take the caller's current vectors. The frames get none here;
  // whoever changed their pixels must have called MarkFrameModified.
  HblBuf* vectors = &c->mv[mv];
  if (HblJobBegin(&c->job) != 0 || vectors->NewStamp(vectors, 0) != 0 || !Sync(c, vectors, kUpload) ||
      !Sync(c, curFrame, kUpload) || !Sync(c, refFrame, kUpload))
    return -1;
  // The unit the vectors are in at the moment. Each level scales by its own unit over this one:
  // with all levels on, the factors are 1/16, 2, 2 and 4. If L2x2 is off, L1x1 scales by (1/4) /
  // (1/16) = 4, so skipped levels need no special case.
  float s = 1.0f;
  for (int32_t l = 0; l < kPLevels; ++l) {
    const int32_t passes = c->iter[l];
    // The two coarse levels need a positive count, while L1x1 and LSUB run for any count but zero;
    // a negative one gives a single pass.
    const bool on = l < kL1x1 ? passes > 0 : passes != 0;
    if (!on) continue;
    FillParams(c, l, vectors, curFrame, refFrame, nullptr, nullptr, kShapes[l].unit / s, c->lambda[l]);
    if (!Sync(c, &c->cost[l], kUpload) || !RunLevel(c, l, passes)) return -1;
    if (l != kLSUB) s = kShapes[l].unit;
  }
  if (!Sync(c, vectors, kDownload) || HblJobEnd(&c->job) != 0) return -1;
  return 0;
}

// Refines two vector buffers, one per reference, each judged together with the other one's current
// vectors. A null ref or mv array is refused like a bad index, before the job begins.
int32_t MYME_StartMotionSearchB(CMYME* me, int32_t cur, const int32_t ref[2], const int32_t mv[2]) {
  MymeContext* c = me != nullptr ? me->m_pCtx : nullptr;
  CMYFB* fb = me != nullptr ? me->m_pFB : nullptr;
  HblBuf* curFrame = fb != nullptr ? fb->Frame(cur) : nullptr;
  HblBuf* refFrame[2] = {fb != nullptr && ref != nullptr ? fb->Frame(ref[0]) : nullptr,
                         fb != nullptr && ref != nullptr ? fb->Frame(ref[1]) : nullptr};
  const bool vectorsValid = c != nullptr && mv != nullptr && mv[0] >= 0 && mv[0] < c->numMv && mv[1] >= 0 && mv[1] < c->numMv;
  if (c == nullptr || curFrame == nullptr || refFrame[0] == nullptr || refFrame[1] == nullptr || !vectorsValid) {
    std::fprintf(stderr, "ERROR: MYME_StartMotionSearchB: invalid parameters\n");
    return -1;
  }
  HblBuf* vectors[2] = {&c->mv[mv[0]], &c->mv[mv[1]]};
  if (HblJobBegin(&c->job) != 0) return -1;
  for (HblBuf* v : vectors)
    if (v->NewStamp(v, 0) != 0 || !Sync(c, v, kUpload)) return -1;
  if (!Sync(c, curFrame, kUpload) || !Sync(c, refFrame[0], kUpload) || !Sync(c, refFrame[1], kUpload)) return -1;
  // The full-sample pass: kernel 0 for each direction in turn. Then the sub-pixel pass, one
  // kernel per direction: direction 0 on kernel 1 (the other vector still in whole samples),
  // direction 1 on kernel 2 (the other vector already in quarter samples). Each vector is
  // scaled into quarter samples once, by its own run.
  const auto run = [&](int32_t level, int32_t j, int32_t passes, float lambda) {
    FillParams(c, level, vectors[j], curFrame, refFrame[j], vectors[1 - j], refFrame[1 - j], kShapes[level].unit,
               lambda);
    return Sync(c, &c->cost[kShapes[level].costTable], kUpload) && RunLevel(c, level, passes);
  };
  if (c->iterBidi[0] != 0) {
    for (int32_t j = 0; j < 2; ++j)
      if (!run(kBidi0, j, c->iterBidi[0], c->lambda[kL1x1])) return -1;
  }
  // iterBidi[1] switches both directions on or off, so the two vector buffers change to quarter
  // samples together; iterBidi[2] merely sets the passes of direction 1, and a 0 there still gives
  // one.
  if (c->iterBidi[1] != 0) {
    for (int32_t j = 0; j < 2; ++j)
      if (!run(kBidi1 + j, j, c->iterBidi[1 + j], c->lambda[kLSUB])) return -1;
  }
  if (!Sync(c, vectors[0], kDownload) || !Sync(c, vectors[1], kDownload) || HblJobEnd(&c->job) != 0) return -1;
  return 0;
}

// Passes on the answer of HblJobIsDone for the context's one job, which the P and B searches
// share.
int32_t MYME_WaitForCompletion(CMYME* me) {
  if (me == nullptr || me->m_pCtx == nullptr) {
    std::fprintf(stderr, "ERROR: MYME_WaitForCompletion: invalid parameters\n");
    return -1;
  }
  return HblJobIsDone(&me->m_pCtx->job);
}

// The CPU plane of vector buffer i, used to write starting vectors before a search and to read the
// results after it. Rows are m_iMvPitch entries apart. The pointer belongs to the context and ends
// with MYME_DestroyMotionSearch.
MvBufferEntry* MYME_GetMvBuffer(CMYME* me, int32_t i) {
  MymeContext* c = me != nullptr ? me->m_pCtx : nullptr;
  if (c == nullptr || i < 0 || i >= c->numMv) {
    std::fprintf(stderr, "ERROR: MYME_GetMvBuffer: invalid parameters\n");
    return nullptr;
  }
  return static_cast<MvBufferEntry*>(c->mv[i].GetCpuAddr(&c->mv[i], 0));
}

int32_t MYME_DestroyMotionSearch(CMYME* me) {
  if (me == nullptr || me->m_pCtx == nullptr) {
    std::fprintf(stderr, "ERROR: MYME_DestroyMotionSearch: invalid parameters\n");
    return -1;
  }
  // On failure the context stays attached, so the caller can try again; the message has been
  // printed by then.
  if (ReleaseContext(me->m_pCtx, true) != 0) return -1;
  me->m_pCtx = nullptr;
  return 0;
}

}  // namespace orx::hbl
