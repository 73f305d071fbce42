// The block-distance kernel type's counting and tiling: which candidates a configuration keeps,
// the distance form they need and the tiles of at most 32 candidates the SAD programs take.
#include <algorithm>

#include "venc/gpu/hbl/motion/compdist.h"
#include "venc/gpu/hbl/motion/ilgen_sad4x4.h"

namespace orx::hbl {
namespace {

// Turns a block-distance configuration into a plan. The mode, range and flags are checked first,
// then the shared window counter gives the candidate count, which picks the distance format and
// decides whether the window must be split. The tiles are listed last, from the remainders and
// output counts worked out before them. Errors come back as text and success as null, so a plan
// may be partly filled after a failure.
constexpr int32_t kMaxTileCandidates = 32;
// Order entries hold a displacement as a signed byte.
constexpr int32_t kMaxRange = 127;
constexpr int32_t kBidiBits = 0x30;

// Halves rounding up.
int32_t Half(int32_t n) { return (n + 1) / 2; }

// Fixed shapes come first because they need fewer tiles: 9x5 splits into 6x5 and 3x5, where 8x4
// would give four. Otherwise sides are halved until the area fits, so 7x7 becomes 7x4 with a last
// row of height 3.
void ChooseTile(int32_t width, int32_t height, int32_t* tileWidth, int32_t* tileHeight) {
  if (width == 9 && height >= 5) {
    *tileWidth = 6, *tileHeight = 5;
  } else if (width == 5 && height >= 6) {
    *tileWidth = 5, *tileHeight = 6;
  } else if (width >= 9 && height >= 4) {
    *tileWidth = 8, *tileHeight = 4;
  } else {
    int32_t w = width, h = height;
    while (w * h > kMaxTileCandidates) {
      if (h > 8) h = Half(h);
      else if (w > 8) w = Half(w);
      else if (h > 4) h = Half(h);
      else w = Half(w);
    }
    *tileWidth = w, *tileHeight = h;
  }
}

}  // namespace

const char* HblCompdistMakePlan(HblCompdistConfig* config, HblCompdistPlan* plan) {
  *plan = HblCompdistPlan{};
  if (config == nullptr) return "configuration missing";
  plan->bidi = (config->iSearchMode & kBidiBits) >> 4;
  // The caller's configuration is changed here: the mode checks below need the bidi bits gone, and
  // planning it again yields bidi 0.
  config->iSearchMode &= ~kBidiBits;
  const int32_t mode = config->iSearchMode;
  if (mode < 0 || mode > 3) return "iSearchMode is not valid";
  plan->searchMode = mode;
  const int32_t width = config->iSearchRangeX, height = config->iSearchRangeY;
  const int32_t center = config->bSearchIgnoreCenter, altern = config->bSearchIgnoreAltern;
  if (mode != 0) {
    if (center != 1 || altern != 0) return "bSearchIgnoreCenter/bSearchIgnoreAltern not valid for sub-pixel search";
    int32_t rings = 0;
    if (width == 3 && height == 3) rings = 0x2;
    else if (width == 5 && height == 5) rings = 0x7;
    else if (width == 7 && height == 7) rings = 0xF;
    else return "sub-pixel search region not valid";
    // The sub-pixel generator reads its filter from the high half and its rings from the low bits;
    // mode 2 with 3x3 gives 0x10002.
    plan->subpixelFlags = ((mode - 1) << 16) | rings;
  }
  if (altern < 0 || altern > 2) return "bSearchIgnoreAltern is not valid";
  if (center != 0 && center != 1) return "bSearchIgnoreCenter is not valid";
  // The counter skips parity 0 and tests only the low bit otherwise, so 1 becomes 2 (even
  // positions) and 2 becomes 3 (odd).
  plan->parity = altern == 0 ? 0 : altern + 1;
  if (width < 1 || height < 1 || width > kMaxRange || height > kMaxRange) return "search range is not valid";
  // With no order array this only counts; a 1x1 window without its centre gives 0.
  const int32_t count = motion::ilgen_sad4x4window(width, height, center, plan->parity, nullptr, 0);
  if (count == 0) return "search range is not valid";
  plan->candidates = count;
  plan->fourSad = count <= 4;
  plan->distBufType = count > 4 ? HBL_BUF_DISTX8 : count >= 3 ? HBL_BUF_DIST16X4 : count == 2 ? HBL_BUF_DIST16X2 : HBL_BUF_DIST16X1;
  if (count <= kMaxTileCandidates) {
    plan->tileWidth = width, plan->tileHeight = height;
  } else {
    // Centre and parity are judged within the window a program is given, so tiles would each apply
    // them afresh.
    if (center != 0 || altern != 0) return "bSearchIgnoreCenter/bSearchIgnoreAltern not valid";
    ChooseTile(width, height, &plan->tileWidth, &plan->tileHeight);
  }
  plan->remainderX = width % plan->tileWidth;
  plan->remainderY = height % plan->tileHeight;
  const int32_t perOutput = plan->fourSad ? 4 : 8;
  // Bit 0 selects the narrower last column, bit 1 the shorter last row. For 9x5, variant 0 has 30
  // candidates in 4 outputs and variant 1 has 15 in 2, six planes in total.
  for (int32_t v = 0; v < 4; ++v) {
    const int32_t w = (v & 1) != 0 ? plan->remainderX : plan->tileWidth;
    const int32_t h = (v & 2) != 0 ? plan->remainderY : plan->tileHeight;
    if (w == 0 || h == 0) continue;
    const int32_t candidates = mode == 0 ? motion::ilgen_sad4x4window(w, h, center, plan->parity, nullptr, 0) : count;
    plan->variantOutputs[v] = (candidates + perOutput - 1) / perOutput;
    plan->maxPlanes = std::max(plan->maxPlanes, plan->variantOutputs[v]);
  }
  const int32_t columns = (width + plan->tileWidth - 1) / plan->tileWidth;
  const int32_t rows = (height + plan->tileHeight - 1) / plan->tileHeight;
  for (int32_t row = 0; row < rows; ++row)
    for (int32_t column = 0; column < columns; ++column) {
      HblCompdistTile tile;
      tile.x0 = column * plan->tileWidth, tile.y0 = row * plan->tileHeight;
      tile.width = std::min(plan->tileWidth, width - tile.x0);
      tile.height = std::min(plan->tileHeight, height - tile.y0);
      tile.variant = 2 * (plan->remainderY != 0 && row == rows - 1 ? 1 : 0) + (plan->remainderX != 0 && column == columns - 1 ? 1 : 0);
      plan->numPlanes += plan->variantOutputs[tile.variant];
      plan->tiles.push_back(tile);
    }
  return nullptr;
}

}  // namespace orx::hbl
