// MPEG-4 Part 2 sweep streams, one per quantisation type: scripted levels, DC values, patterns,
// quantiser changes and macroblock modes make the encoder write every (last, run, level) of both
// TCOEF tables in both signs, every escape mode of the four tables (ties and +-2047 among them),
// every DC size of both components, every MCBPC, CBPY and B-VOP type, dquant and dbquant, and
// not-coded runs across the 32-bit chunks. What the coders wrote is recorded at their entry
// points and checked for coverage; ffmpeg decodes each stream strictly to the reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/venc/mbenc/code_table_files.h"
#include "tests/venc/mbenc/encode_harness.h"
#include "tests/venc/mbenc/kalder_reader.h"
#include "tests/venc/mbenc/scripted_mpeg4_encoder.h"
#include "tests/venc/mbenc/small_pictures.h"
#include "venc/mbenc/mpeg4_tables.h"

// The file's own names sit in a namespace of their own: test sources are compiled in batches, and
// the MPEG-1/2 sweep uses the same short names.
namespace orx::venc::test {
namespace {
namespace mpeg4_sweep {

// ---- packing (run, level) pairs into blocks ----

struct Pair {
  int run;
  int level;
};

bool IsLarge(int level) { return std::abs(level) > 8; }

// Blocks from scan position `first`: each block's pairs but its final one come from the not-last
// queue, the final one from the last queue (or a filler (0, 1)); no level lands where `allowed`
// is false (an allowed position keeps AC prediction out of intra blocks), and a block holds at
// most one large level. A filler pair (run r, level 1) moves the final pair onto an allowed
// position where needed.
std::vector<ScriptedBlock> PackBlocks(std::deque<Pair> notLast, std::deque<Pair> last, int first,
                                    const std::function<bool(int)>& allowed) {
  std::vector<ScriptedBlock> blocks;
  while (!notLast.empty() || !last.empty()) {
    const bool endFromQueue = !last.empty();
    const Pair end = endFromQueue ? last.front() : Pair{0, 1};
    if (endFromQueue) last.pop_front();
    const auto endFits = [&](int p) { return p + end.run <= 63 && allowed(p + end.run); };
    // A filler end can still be moved on by a filler pair, so it only needs room.
    const auto roomForEnd = [&](int p) { return endFromQueue ? endFits(p) : p <= 48; };
    ScriptedBlock block;
    int position = first;
    bool large = IsLarge(end.level);
    size_t taken = 0;
    // Takes the first queued pair that fits, again and again.
    const auto fill = [&] {
      for (bool placed = true; placed && block.size() < 12;) {
        placed = false;
        for (auto it = notLast.begin(); it != notLast.end(); ++it) {
          const int at = position + it->run;
          if (at <= 62 && allowed(at) && !(large && IsLarge(it->level)) && roomForEnd(at + 1)) {
            block.push_back({at, it->level});
            position = at + 1;
            large = large || IsLarge(it->level);
            notLast.erase(it);
            ++taken;
            placed = true;
            break;
          }
        }
      }
    };
    fill();
    if (taken == 0 && !notLast.empty()) {
      // A filler opens the block where the first queued pair can follow it.
      const int next = notLast.front().run;
      for (int r = 0; r <= 14; ++r) {
        const int at = position + r;
        if (at + 1 + next <= 62 && allowed(at) && allowed(at + 1 + next) && roomForEnd(at + 2 + next)) {
          block.push_back({at, 1});
          position = at + 1;
          break;
        }
      }
      fill();
    }
    if (!endFits(position)) {
      bool moved = false;
      for (int r = 0; r <= 14 && !moved; ++r) {
        const int at = position + r;
        if (at <= 62 && allowed(at) && endFits(at + 1)) {
          block.push_back({at, 1});
          position = at + 1;
          moved = true;
        }
      }
      if (!moved) {
        ADD_FAILURE() << "cannot place the pair (" << end.run << ", " << end.level << ")";
        continue;
      }
    }
    block.push_back({position + end.run, end.level});
    blocks.push_back(block);
    if (!endFromQueue && taken == 0) {
      ADD_FAILURE() << notLast.size() << " pairs cannot be placed, the first (" << notLast.front().run << ", "
                    << notLast.front().level << ")";
      break;
    }
  }
  return blocks;
}

// Pairs of both signs of every code of one table of the CSV file (last 0 or 1).
std::deque<Pair> TablePairs(const std::string& file, int last) {
  std::deque<Pair> pairs;
  for (const auto& row : CodeTableCsv("mpeg4", file)) {
    if (row.at("kind") != "coef" || std::stoi(row.at("last")) != last) continue;
    const int run = std::stoi(row.at("run")), level = std::stoi(row.at("level"));
    pairs.push_back({run, level});
    pairs.push_back({run, -level});
  }
  return pairs;
}

// Whether modes 1 and 2 both code (run, level) of the table, with equal lengths.
bool IsTie(const Mpeg4TcoefTable& table, int run, int level) {
  if (table.Entry(level, run) != 0) return false;
  const bool mode1 = run < table.lmaxCount && level <= 2 * table.lmax[run];
  const bool mode2 = level <= table.rmaxCount && run <= 2 * table.rmax[level - 1] + 1;
  if (!mode1 || !mode2) return false;
  const uint32_t e1 = table.Entry(level - table.lmax[run], run);
  const uint32_t e2 = table.Entry(level, run - table.rmax[level - 1] - 1);
  return e1 != 0 && e2 != 0 && PackedLength(e1) + 8 == PackedLength(e2) + 9;
}

int TieCount(const Mpeg4TcoefTable& table) {
  int ties = 0;
  for (int run = 0; run < 64; ++run) {
    for (int level = 1; level <= 64; ++level) ties += IsTie(table, run, level) ? 1 : 0;
  }
  return ties;
}

// Escape pairs of one table, both signs: the level-offset form (mode 1), the run-offset form
// (mode 2), every tie of the two, and the fixed-length form (mode 3) at +-mode3Level.
std::deque<Pair> EscapePairs(const Mpeg4TcoefTable& table, int mode3Level) {
  std::deque<Pair> pairs;
  const auto both = [&](int run, int level) {
    pairs.push_back({run, level});
    pairs.push_back({run, -level});
  };
  both(0, table.lmax[0] + 1);
  both(table.rmax[0] + 1, 1);
  for (int run = 0; run < 64; ++run) {
    for (int level = 1; level <= 64; ++level) {
      if (IsTie(table, run, level)) both(run, level);
    }
  }
  both(0, mode3Level);
  return pairs;
}

// The escape mode an escaped pair was written with (1, 2 or 3), and whether modes 1 and 2 tie.
std::pair<int, bool> EscapeMode(const Mpeg4TcoefTable& table, int run, int level) {
  int length = 0;
  const uint32_t code = Mpeg4Escape(table, level, run, &length);
  const int mode = !((code >> 24) & 1) ? 1 : !((code >> 23) & 1) ? 2 : 3;
  const bool tie = IsTie(table, run, std::abs(level));
  return {mode, tie};
}

// ---- the sweep stream ----

constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr int kCols = kWidth / 16;
constexpr int kRows = kHeight / 16;
constexpr int kLevelRows = 14;
// ffmpeg's strict decoding refuses what 8-bit pictures never give: a DC level whose
// reconstruction leaves 0..2047 (so DC sizes above 8 at dc_scaler 8) and a fixed-length escape
// level that dequantises beyond 2048 (at quantiser 1, beyond 1023). The Kalder reader takes the
// larger DC sizes and +-2047.
constexpr int kLargestMpeg4DcSize = 8;
constexpr int kMpeg4Mode3Level = 1023;
// With MPEG quantisation the weights (up to 83) scale the level: +-150 stays inside 2047.
constexpr int kMpeg4Mode3LevelMpegQuant = 150;  // rows 0..13 carry the table sweeps at quantiser 1
// Quantisers by column in rows 14 and below: steps +1, +2, -1, -2, +2, 0, -2, 0.
constexpr int kQuantiserCycle[8] = {1, 2, 4, 3, 1, 3, 3, 1};

int Index(int col, int row) { return row * kCols + col; }

// Intra blocks keep their levels off the first row and column, so that neither the AC stores
// nor the AC prediction ever hold a value: the levels go out as scripted.
bool OffTheEdges(const uint8_t* scan, int position) {
  const int index = scan[position];
  return index >= 8 && index % 8 != 0;
}

// Fills macroblocks from `start` (skipping those `skip` names) with patterns 1..63 in turn,
// each set bit taking the next block of `blocks`, or `filler` once they run out; answers the
// index after the last macroblock used.
int DealBlocks(std::map<int, ScriptedMacroblock>& picture, const std::vector<ScriptedBlock>& blocks,
               const ScriptedBlock& filler, int start, int end, const std::function<bool(int)>& skip,
               std::set<int>* patterns) {
  size_t next = 0;
  int cbp = 0;
  int mb = start;
  for (; mb < end && (next < blocks.size() || cbp < 63); ++mb) {
    if (skip(mb)) continue;
    cbp = cbp % 63 + 1;
    for (int b = 0; b < 6; ++b) {
      if (cbp & (0x20 >> b)) picture[mb].blocks[static_cast<size_t>(b)] = next < blocks.size() ? blocks[next++] : filler;
    }
    patterns->insert(cbp);
  }
  EXPECT_EQ(next, blocks.size()) << "blocks left over";
  return mb;
}

// The sweep in display order I0 B1 P2 B3 P4: I0 every intra TCOEF code and intra escape with
// every pattern; P2 every inter TCOEF code and escape with every pattern, isolated intra
// macroblocks with chroma patterns, vectors and not-coded macroblocks; P4 the DC walk on pairs
// of intra macroblocks; B1 and B3 every B type with and without a pattern and direct
// macroblocks with and without a delta. Rows 14 and below change the quantiser by column.
struct Mpeg4Sweep {
  EncodeSetup setup;
  ScriptedLevels levels;
  WriterLog log;
};

void BuildMpeg4Sweep(bool mpegQuant, const orx::test::RawVideo& video, Mpeg4Sweep& sweep) {
  const Mpeg4Tables& tables = GetMpeg4Tables();
  const int mode3Level = mpegQuant ? kMpeg4Mode3LevelMpegQuant : kMpeg4Mode3Level;
  const uint8_t* scan = Mpeg4ScanRaster(kScanZigzag);
  // The picture scan in the coefficient layout the encoder keeps (transposed): its positions
  // off the first row and column are the same set, the layout being symmetric in that.
  const auto offEdges = [scan](int p) { return OffTheEdges(scan, p); };
  std::set<int> patterns;

  // I0: intra codes and escapes (levels off the edges).
  {
    std::deque<Pair> notLast = TablePairs("tcoef-intra.csv", 0), last = TablePairs("tcoef-intra.csv", 1);
    for (const Pair& p : EscapePairs(tables.intra[0], mode3Level)) notLast.push_back(p);
    for (const Pair& p : EscapePairs(tables.intra[1], mode3Level)) last.push_back(p);
    const std::vector<ScriptedBlock> blocks = PackBlocks(notLast, last, 1, offEdges);
    int first = 0;
    while (!offEdges(first)) ++first;
    auto& i0 = sweep.levels[0];
    const int end = DealBlocks(i0, blocks, {{first, 1}}, 0, Index(0, kLevelRows), [](int) { return false; }, &patterns);
    EXPECT_LE(end, Index(0, kLevelRows));
    // The rows that change the quantiser: patterns again, with fillers.
    DealBlocks(i0, {}, {{first, -2}}, Index(0, kLevelRows), kCols * kRows, [](int) { return false; }, &patterns);
  }

  // P2: inter codes and escapes, every pattern; intra macroblocks at every third column of the
  // rows from row 14 with every chroma pattern.
  const auto intraInP2 = [](int mb) { return mb / kCols >= kLevelRows && (mb % kCols) % 3 == 1; };
  {
    std::deque<Pair> notLast = TablePairs("tcoef-inter.csv", 0), last = TablePairs("tcoef-inter.csv", 1);
    for (const Pair& p : EscapePairs(tables.inter[0], mode3Level)) notLast.push_back(p);
    for (const Pair& p : EscapePairs(tables.inter[1], mode3Level)) last.push_back(p);
    const std::vector<ScriptedBlock> blocks = PackBlocks(notLast, last, 0, [](int) { return true; });
    auto& p2 = sweep.levels[2];
    // Every fifth macroblock is left without levels (skipped, or coded for its vector).
    const int end = DealBlocks(p2, blocks, {{1, 2}}, 0, Index(0, kLevelRows), [](int mb) { return mb % 5 == 4; },
                               &patterns);
    EXPECT_LE(end, Index(0, kLevelRows));
    DealBlocks(p2, {}, {{0, -1}, {2, 1}}, Index(0, kLevelRows), kCols * kRows,
               [&](int mb) { return mb % 5 == 4 || intraInP2(mb); }, &patterns);
    int k = 0;
    int first = 0;
    while (!offEdges(first)) ++first;
    for (int mb = Index(0, kLevelRows); mb < kCols * kRows; ++mb) {
      if (!intraInP2(mb)) continue;
      ScriptedMacroblock& m = p2[mb];
      m = ScriptedMacroblock{};
      // Each column (with its own quantiser step) takes every chroma pattern down its rows.
      const int cbp = ((k % 16) << 2) | ((mb / kCols + (mb % kCols) / 3) % 4);
      ++k;
      for (int b = 0; b < 6; ++b) {
        if (cbp & (0x20 >> b)) m.blocks[static_cast<size_t>(b)] = {{first, b % 2 ? 3 : -1}};
      }
    }
  }

  // P4: the DC walk. The right macroblock of each intra pair predicts its block 0 and its
  // chroma DC from the left one's block 1 and chroma, so a pair (a, b) of DC levels codes the
  // differential b - a; each differential of sizes 0..9 in both signs, the smallest and the
  // largest of each size, as far as ffmpeg's limits allow.
  {
    std::vector<int> differentials = {0};
    for (int size = 1; size <= kLargestMpeg4DcSize; ++size) {
      for (int d : {(1 << size) - 1, 1 << (size - 1)}) {
        differentials.push_back(d);
        differentials.push_back(-d);
      }
    }
    auto& p4 = sweep.levels[4];
    size_t next = 0;
    for (int row = 0; row < kRows && next < differentials.size(); row += 2) {
      for (int col = 0; col + 1 < kCols && next < differentials.size(); col += 3) {
        const int d = differentials[next];
        const int chroma = differentials[(next + 7) % differentials.size()];
        ++next;
        const auto levels = [](int diff) {
          const int a = std::clamp(128 - diff / 2, std::max(0, -diff), std::min(255, 255 - diff));
          return std::make_pair(a, a + diff);
        };
        const auto [la, lb] = levels(d);
        const auto [ca, cb] = levels(chroma);
        ScriptedMacroblock& left = p4[Index(col, row)];
        ScriptedMacroblock& right = p4[Index(col + 1, row)];
        left.blocks[1] = {{0, la}};
        right.blocks[0] = {{0, lb}};
        left.blocks[4] = left.blocks[5] = {{0, ca}};
        right.blocks[4] = right.blocks[5] = {{0, cb}};
      }
    }
    EXPECT_EQ(next, differentials.size());
  }

  // B1 and B3: a pattern on two of every three macroblocks (none on direct ones).
  for (int display : {1, 3}) {
    for (int mb = 0; mb < kCols * kRows; ++mb) {
      if (mb % 3 != 0) sweep.levels[display][mb].blocks[static_cast<size_t>(mb % 6)] = {{mb % 4, 1 + mb % 3}};
    }
  }

  EncodeSetup& setup = sweep.setup;
  setup = MakeSetup(CODEC_MPEG4, video.width, video.height, 0, 15, 2, 1);
  setup.video = &video;
  setup.adjustSettings = [mpegQuant](EncoderSettings& s) { s.useMpegQuant = mpegQuant ? 1 : 0; };
  setup.adjustRateControl = [](TestRateControl& rc) {
    rc.macroblockQuantiser = [](const TestRateControl::Position& at) {
      return at.row < kLevelRows ? 1 : kQuantiserCycle[at.column % 8];
    };
  };
  const ScriptedLevels* script = &sweep.levels;
  WriterLog* log = &sweep.log;
  setup.makeEncoder = [mpegQuant, script, log]() -> std::unique_ptr<CMBEncoder> {
    if (mpegQuant) return std::make_unique<ScriptedMpeg4Encoder<CMBEncoder_MPEG4>>(script, log);
    return std::make_unique<ScriptedMpeg4Encoder<CMBEncoder_MPEG4_H263>>(script, log);
  };
  setup.script = [intraInP2](TestPlanner& planner) {
    for (PlannedPicture* pp : planner.CodingOrder()) {
      const int type = pp->picture.pictureType;
      for (size_t i = 0; i < pp->mbs.size(); ++i) {
        MBInfo& mb = pp->mbs[i];
        const int mbIndex = static_cast<int>(i);
        const int col = mbIndex % kCols, row = mbIndex / kCols;
        mb.flags = 0;
        mb.mv[0] = MBVectorPair{};
        if (type == PICTURE_I) continue;
        // Small vectors that keep the prediction inside the picture.
        const int16_t dx = col + 1 < kCols ? static_cast<int16_t>(1 + mbIndex % 3) : 0;
        const int16_t dy = row + 1 < kRows ? static_cast<int16_t>(mbIndex % 2) : 0;
        if (type == PICTURE_P) {
          const bool intra = pp->display == 4 ? (col % 3 != 2 && row % 2 == 0 && col + 1 < kCols &&
                                                  (col % 3 == 0 || col % 3 == 1))
                                              : intraInP2(mbIndex);
          if (intra) {
            mb.flags = MBINFO_INTRA;
          } else if (mbIndex % 4 != 1) {
            mb.flags = MBINFO_FORWARD;
            mb.mv[0].forward = PackedMV{dx, dy};
          }
          continue;
        }
        // B: forward, backward, both, and direct with a zero and a non-zero delta in turn.
        const int mode = mbIndex % 5;
        if (mode < 3) {
          const uint32_t directions[3] = {MBINFO_FORWARD, MBINFO_BACKWARD, MBINFO_BIDIRECTIONAL};
          mb.flags = directions[mode];
          if (mb.flags & MBINFO_FORWARD) mb.mv[0].forward = PackedMV{dx, 0};
          if (mb.flags & MBINFO_BACKWARD) mb.mv[0].backward = PackedMV{0, dy};
          continue;
        }
        const PlannedPicture& anchor = *pp->backward;
        const MBInfo& colocated = anchor.mbs[i];
        const PackedMV mv = (colocated.flags & MBINFO_INTRA) || !(colocated.flags & MBINFO_FORWARD)
                                ? PackedMV{}
                                : colocated.mv[0].forward;
        const int trb = pp->display - pp->forward->display;
        const int trd = anchor.display - pp->forward->display;
        const int ddx = mode == 4 ? 2 : 0, ddy = mode == 4 ? -1 : 0;
        const int fx = trb * mv.x / trd + ddx, fy = trb * mv.y / trd + ddy;
        mb.flags = MBINFO_BIDIRECTIONAL;
        mb.mv[0].forward = PackedMV{static_cast<int16_t>(fx), static_cast<int16_t>(fy)};
        mb.mv[0].backward = PackedMV{static_cast<int16_t>(ddx == 0 ? (trb - trd) * mv.x / trd : fx - mv.x),
                                     static_cast<int16_t>(ddy == 0 ? (trb - trd) * mv.y / trd : fy - mv.y)};
      }
      planner.UpdateFCodes(*pp);
    }
  };
}

// Direct macroblocks take no pattern: the levels scripted on them are dropped.
void DropDirectLevels(Mpeg4Sweep& sweep) {
  for (int display : {1, 3}) {
    for (int mb = 0; mb < kCols * kRows; ++mb) {
      if (mb % 5 >= 3) sweep.levels[display].erase(mb);
    }
  }
}

// Every code of both TCOEF tables in both signs, each escape mode of the four tables with their
// ties and +-2047, and DC sizes 0..11 of both components in both signs.
void CheckCoefficientCoverage(const WriterLog& log, int largestDcSize, int mode3Level) {
  const Mpeg4Tables& tables = GetMpeg4Tables();
  // Table codes: every row of both CSV files in both signs.
  std::set<std::tuple<bool, int, int, int>> coded;
  std::map<std::tuple<bool, int, int>, int> escapes;  // (intra, last, mode) -> count
  std::map<std::pair<bool, int>, int> ties;
  std::set<int> mode3Levels;
  for (const WriterLog::Coefficient& c : log.coefficients) {
    const Mpeg4TcoefTable& table = c.intra ? tables.intra[c.last] : tables.inter[c.last];
    if (table.Entry(c.level, c.run) != 0) {
      coded.insert({c.intra, c.last, c.run, c.level});
      continue;
    }
    const auto [mode, tie] = EscapeMode(table, c.run, c.level);
    ++escapes[{c.intra, c.last, mode}];
    if (tie) ++ties[{c.intra, c.last}];
    if (mode == 3) mode3Levels.insert(c.level);
  }
  for (const bool intra : {true, false}) {
    const std::string file = intra ? "tcoef-intra.csv" : "tcoef-inter.csv";
    for (const auto& row : CodeTableCsv("mpeg4", file)) {
      if (row.at("kind") != "coef") continue;
      const int last = std::stoi(row.at("last")), run = std::stoi(row.at("run")), level = std::stoi(row.at("level"));
      EXPECT_TRUE(coded.count({intra, last, run, level})) << file << " " << last << "/" << run << "/" << level;
      EXPECT_TRUE(coded.count({intra, last, run, -level})) << file << " " << last << "/" << run << "/-" << level;
    }
    for (int last = 0; last < 2; ++last) {
      for (int mode = 1; mode <= 3; ++mode) {
        EXPECT_GT((escapes[{intra, last, mode}]), 0) << "intra " << intra << " last " << last << " mode " << mode;
      }
      const Mpeg4TcoefTable& table = intra ? tables.intra[last] : tables.inter[last];
      if (TieCount(table) > 0) {
        EXPECT_GT((ties[{intra, last}]), 0) << "intra " << intra << " last " << last;
      }
    }
  }
  EXPECT_TRUE(mode3Levels.count(mode3Level));
  EXPECT_TRUE(mode3Levels.count(-mode3Level));

  // DC sizes 0..11 of both components in both signs.
  std::set<std::pair<int, int>> dcSizes;  // (component, signed size)
  for (const auto& [component, d] : log.dc) {
    int size = 0;
    while ((std::abs(d) >> size) != 0) ++size;
    dcSizes.insert({component, d < 0 ? -size : size});
  }
  for (int component = 0; component < 2; ++component) {
    for (int size = -largestDcSize; size <= largestDcSize; ++size) EXPECT_TRUE(dcSizes.count({component, size})) << component << " " << size;
  }

}

// The MCBPC (type, cbpc) and CBPY patterns that the I and P macroblocks of a log use.
struct IntraInterPatterns {
  std::set<std::pair<int, int>> mcbpcI, mcbpcP;
  std::set<int> cbpyIntra, cbpyInter;

  void Add(const WriterLog::Macroblock& m) {
    const bool intra = m.flags & MBINFO_INTRA, quant = m.flags & MBINFO_QUANT;
    if (m.pictureType == PICTURE_I) {
      mcbpcI.insert({quant ? 4 : 3, m.cbp & 3});
    } else {
      mcbpcP.insert({intra ? (quant ? 4 : 3) : (quant ? 1 : 0), m.cbp & 3});
    }
    (intra ? cbpyIntra : cbpyInter).insert(m.cbp >> 2);
  }

  // Every MCBPC of both picture types and all 16 CBPY of intra and of inter macroblocks.
  void ExpectAll() const {
    for (int cbpc = 0; cbpc < 4; ++cbpc) {
      for (int type : {3, 4}) EXPECT_TRUE(mcbpcI.count({type, cbpc})) << "I " << type << " " << cbpc;
      for (int type : {0, 1, 3, 4}) EXPECT_TRUE(mcbpcP.count({type, cbpc})) << "P " << type << " " << cbpc;
    }
    EXPECT_EQ(cbpyIntra.size(), 16u);
    EXPECT_EQ(cbpyInter.size(), 16u);
  }
};

// MCBPC, CBPY, dquant, and the B-VOP types with dbquant.
void CheckMacroblockCoverage(const WriterLog& log) {
  IntraInterPatterns patterns;
  std::set<int> dquant, dbquant;
  std::set<std::string> bTypes;
  for (const WriterLog::Macroblock& m : log.macroblocks) {
    if (m.pictureType == PICTURE_B) {
      if (m.flags & MBINFO_DIRECT) {
        bTypes.insert((m.flags & MBINFO_BIDIRECTIONAL) ? "direct with a delta" : "direct");
        continue;
      }
      const bool f = m.flags & MBINFO_FORWARD, b = m.flags & MBINFO_BACKWARD;
      bTypes.insert(std::string(f && b ? "both" : f ? "forward" : "backward") + (m.cbp ? " coded" : ""));
      if (m.cbp != 0) dbquant.insert(m.quantiserChange);
      continue;
    }
    if (m.flags & MBINFO_QUANT) dquant.insert(m.quantiserChange);
    patterns.Add(m);
  }
  patterns.ExpectAll();
  EXPECT_EQ(dquant, (std::set<int>{-2, -1, 1, 2}));
  EXPECT_EQ(dbquant, (std::set<int>{-2, 0, 2}));
  EXPECT_EQ(bTypes, (std::set<std::string>{"direct", "direct with a delta", "forward", "forward coded", "backward",
                                           "backward coded", "both", "both coded"}));
}

TEST(Mpeg4Sweep, CodeTablesEscapesDcSizesAndMacroblockTypes) {
  const orx::test::RawVideo video =
      DrawVideo(kWidth, kHeight, 5, [](int, int plane, int, int) { return static_cast<uint8_t>(plane ? 128 : 110); });
  for (const bool mpegQuant : {false, true}) {
    SCOPED_TRACE(mpegQuant ? "MPEG quantisation" : "H.263 quantisation");
    Mpeg4Sweep sweep;
    BuildMpeg4Sweep(mpegQuant, video, sweep);
    DropDirectLevels(sweep);
    const EncodeRun run = RunEncode(sweep.setup);
    ASSERT_TRUE(run.initialised);
    EXPECT_TRUE(run.guardsIntact);
    CheckCoefficientCoverage(sweep.log, kLargestMpeg4DcSize, mpegQuant ? kMpeg4Mode3LevelMpegQuant : kMpeg4Mode3Level);
    CheckMacroblockCoverage(sweep.log);
    CheckDecodesToReconstruction(run, mpegQuant ? "sweep_mpeg4_mpeg_quant" : "sweep_mpeg4_h263");
  }
}

// Not-coded runs of 1, 2, 31, 32, 33, 34, 63 and 64 (the writer's 31-bit chunks and their
// edges) in a P picture 66 macroblocks wide whose coded macroblocks carry a zero vector.
constexpr int kWide = 66;
const std::vector<std::vector<int>>& CodedColumns() {
  static const std::vector<std::vector<int>> coded = {{0, 64, 65}, {0, 32, 65}, {0, 63, 65}, {0, 31, 65}};
  return coded;
}
const std::multiset<int> kNotCodedRuns = {1, 1, 1, 1, 64, 1, 32, 33, 63, 2, 31, 34};

EncodeRun NotCodedRunEncode(int codec, WriterLog& log) {
  const std::vector<std::vector<int>>& coded = CodedColumns();
  static const orx::test::RawVideo video = DrawVideo(16 * kWide, 16 * static_cast<int>(coded.size()), 2, Texture);
  EncodeSetup setup = MakeSetup(codec, video.width, video.height, 0, 15, 1, 4);
  setup.video = &video;
  if (codec == CODEC_KALDER) setup.adjustSettings = LoadKalderReaderMatrices;
  static const ScriptedLevels none;
  setup.makeEncoder = [codec, &log]() -> std::unique_ptr<CMBEncoder> {
    if (codec == CODEC_KALDER) return std::make_unique<ScriptedMpeg4Encoder<CMBEncoder_Kalder>>(&none, &log);
    return std::make_unique<ScriptedMpeg4Encoder<CMBEncoder_MPEG4_H263>>(&none, &log);
  };
  setup.script = [&coded](TestPlanner& planner) {
    for (PlannedPicture* p : planner.CodingOrder()) {
      if (p->picture.pictureType != PICTURE_P) {
        for (MBInfo& mb : p->mbs) mb.flags = MBINFO_INTRA;
        continue;
      }
      for (MBInfo& mb : p->mbs) mb = MBInfo{};
      for (size_t row = 0; row < coded.size(); ++row) {
        for (int col : coded[row]) p->mbs[row * kWide + static_cast<size_t>(col)].flags = MBINFO_FORWARD;
      }
      planner.UpdateFCodes(*p);
    }
  };
  return RunEncode(setup);
}

// The runs (1 + the macroblocks not coded before each coded one) of a P picture's rows.
std::multiset<int> Runs(const std::function<bool(int row, int col)>& skipped) {
  std::multiset<int> runs;
  for (int row = 0; row < static_cast<int>(CodedColumns().size()); ++row) {
    int n = 1;
    for (int col = 0; col < kWide; ++col) {
      if (skipped(row, col)) {
        ++n;
      } else {
        runs.insert(n);
        n = 1;
      }
    }
  }
  return runs;
}

TEST(Mpeg4Sweep, NotCodedRunsAcrossTheChunks) {
  WriterLog log;
  const EncodeRun run = NotCodedRunEncode(CODEC_MPEG4, log);
  ASSERT_TRUE(run.initialised);
  ASSERT_EQ(run.pictureTypes.size(), 2u);
  ASSERT_EQ(run.pictureTypes[1], 'P');
  const std::vector<MBInfo>& plan = run.plans[1];
  EXPECT_EQ(Runs([&](int row, int col) { return (plan[static_cast<size_t>(row * kWide + col)].flags & MBINFO_SKIPPED) != 0; }),
            kNotCodedRuns);
  CheckDecodesToReconstruction(run, "mpeg4_not_coded_runs");
}

// ---- the Kalder stream, read back by the test's own reader ----

// Compares the reader's macroblocks with what the encoder wrote (types, patterns, quantisers,
// vectors, levels) and its rebuilt pictures with the encoder's reconstruction.
void CheckReadBack(const EncodeRun& run, const WriterLog& log, const std::string& tag) {
  const KalderStream stream = ReadKalder(run.stream);
  ASSERT_EQ(stream.error, "") << tag;
  EXPECT_EQ(stream.chromaFormat, 0);
  ASSERT_EQ(stream.pictures.size(), run.pictureTypes.size());
  std::map<int, const KalderPicture*> byDisplay;
  for (size_t c = 0; c < stream.pictures.size(); ++c) {
    const KalderPicture& p = stream.pictures[c];
    EXPECT_EQ("?IPB"[p.type], run.pictureTypes[c]) << "picture " << c;
    EXPECT_EQ(p.display, run.displayNumbers[c]) << "picture " << c;
    byDisplay[p.display] = &p;
  }
  int compared = 0;
  for (const WriterLog::Macroblock& w : log.macroblocks) {
    ASSERT_TRUE(byDisplay.count(w.display));
    const KalderMacroblock& r = byDisplay[w.display]->mbs[static_cast<size_t>(w.index)];
    SCOPED_TRACE(tag + " display " + std::to_string(w.display) + " macroblock " + std::to_string(w.index));
    EXPECT_FALSE(r.skipped);
    const uint32_t kinds = MBINFO_INTRA | MBINFO_FORWARD | MBINFO_BACKWARD | MBINFO_QUANT;
    EXPECT_EQ(r.flags & kinds, w.flags & kinds);
    const bool intra = w.flags & MBINFO_INTRA;
    EXPECT_EQ(r.cbp, w.cbp);
    // The quantiser is written where it matters: with levels beyond the intra DC.
    if (w.cbp != 0) {
      EXPECT_EQ(r.quantiser, w.quantiser);
    }
    if (w.flags & MBINFO_FORWARD && !intra) {
      EXPECT_EQ(r.forward, (KalderVector{w.forward.x, w.forward.y}));
    }
    if (w.flags & MBINFO_BACKWARD && !intra) {
      EXPECT_EQ(r.backward, (KalderVector{w.backward.x, w.backward.y}));
    }
    for (int b = 0; b < 6; ++b) {
      if (!intra && !(w.cbp & (0x20 >> b))) continue;
      std::array<int, 64> expected = w.levels[static_cast<size_t>(b)];
      // An intra block without its pattern bit carries its DC only.
      if (intra && !(w.cbp & (0x20 >> b))) std::fill(expected.begin() + 1, expected.end(), 0);
      EXPECT_EQ(r.levels[static_cast<size_t>(b)], expected) << "block " << b;
    }
    if (::testing::Test::HasFailure()) return;
    ++compared;
  }
  EXPECT_GT(compared, 0);
  for (const auto& [display, picture] : byDisplay) {
    const std::vector<uint8_t> rebuilt = KalderDisplayPicture(*picture, run.width, run.height);
    const std::vector<uint8_t>& reconstruction = run.reconstructions[static_cast<size_t>(display)];
    ASSERT_EQ(rebuilt.size(), reconstruction.size());
    const double psnr = orx::test::PlanePsnr(rebuilt.data(), reconstruction.data(), rebuilt.size());
    EXPECT_GE(psnr, 45.0) << tag << " display " << display;
  }
}

// DC levels whose steps walk every DC size of 0..11 in both signs (the smallest and largest
// differential of each size), as (from, to) pairs.
std::vector<int> KalderDcWalk() {
  std::vector<int> levels = {1024, 1024, 0, 2047, 2047, 0, 0, 1024, 1024, 0};
  for (int size = 1; size <= 10; ++size) {
    for (int d : {(1 << size) - 1, 1 << (size - 1)}) {
      for (int sign : {1, -1}) {
        levels.push_back(1024);
        levels.push_back(1024 + sign * d);
      }
    }
  }
  return levels;
}

// The Kalder sweep in display order I0 B1 P2 B3 P4: I0 every intra code and escape with every
// pattern; P2 every inter code and escape with every pattern, intra macroblocks with every
// chroma pattern and quantiser changes; P4 the DC walk on rows of intra macroblocks (each row
// starts from the predictors' reset value); B1 and B3 every B macroblock type with and without
// a pattern, intra ones among them.
void BuildKalderSweep(const orx::test::RawVideo& video, Mpeg4Sweep& sweep) {
  const Mpeg4Tables& tables = GetMpeg4Tables();
  std::set<int> patterns;
  const auto anywhere = [](int) { return true; };
  {
    std::deque<Pair> notLast = TablePairs("tcoef-intra.csv", 0), last = TablePairs("tcoef-intra.csv", 1);
    for (const Pair& p : EscapePairs(tables.intra[0], 2047)) notLast.push_back(p);
    for (const Pair& p : EscapePairs(tables.intra[1], 2047)) last.push_back(p);
    const std::vector<ScriptedBlock> blocks = PackBlocks(notLast, last, 1, anywhere);
    const int end = DealBlocks(sweep.levels[0], blocks, {{1, 1}}, 0, Index(0, kLevelRows), [](int) { return false; },
                               &patterns);
    EXPECT_LE(end, Index(0, kLevelRows));
    DealBlocks(sweep.levels[0], {}, {{2, -2}}, Index(0, kLevelRows), kCols * kRows, [](int) { return false; }, &patterns);
  }
  const auto intraInP = [](int mb) { return mb / kCols >= kLevelRows && (mb % kCols) % 3 == 1; };
  {
    std::deque<Pair> notLast = TablePairs("tcoef-inter.csv", 0), last = TablePairs("tcoef-inter.csv", 1);
    for (const Pair& p : EscapePairs(tables.inter[0], 2047)) notLast.push_back(p);
    for (const Pair& p : EscapePairs(tables.inter[1], 2047)) last.push_back(p);
    const std::vector<ScriptedBlock> blocks = PackBlocks(notLast, last, 0, anywhere);
    auto& p2 = sweep.levels[2];
    const int end = DealBlocks(p2, blocks, {{1, 2}}, 0, Index(0, kLevelRows), [](int mb) { return mb % 5 == 4; }, &patterns);
    EXPECT_LE(end, Index(0, kLevelRows));
    DealBlocks(p2, {}, {{0, -1}, {2, 1}}, Index(0, kLevelRows), kCols * kRows,
               [&](int mb) { return mb % 5 == 4 || intraInP(mb); }, &patterns);
    int k = 0;
    for (int mb = Index(0, kLevelRows); mb < kCols * kRows; ++mb) {
      if (!intraInP(mb)) continue;
      const int cbp = (k++ * 11) % 64;
      for (int b = 0; b < 6; ++b) {
        if (cbp & (0x20 >> b)) p2[mb].blocks[static_cast<size_t>(b)] = {{3, b % 2 ? 3 : -1}};
      }
    }
  }
  {
    // Luma in rows 0-1, four levels a macroblock; chroma in rows 2-6, one level a macroblock.
    const std::vector<int> walk = KalderDcWalk();
    auto& p4 = sweep.levels[4];
    for (size_t i = 0; i < walk.size(); ++i) {
      const int luma = static_cast<int>(i);
      p4[luma / 4].blocks[static_cast<size_t>(luma % 4)] = {{0, walk[i]}};
      const int chroma = Index(0, 2) + static_cast<int>(i);
      p4[chroma].blocks[4] = p4[chroma].blocks[5] = {{0, walk[i]}};
    }
    EXPECT_LE(static_cast<int>(walk.size()), 2 * 4 * kCols);
    EXPECT_LE(static_cast<int>(walk.size()), 5 * kCols);
  }
  for (int display : {1, 3}) {
    for (int mb = 0; mb < kCols * kRows; ++mb) {
      if ((mb / 3) % 3 != 0) sweep.levels[display][mb].blocks[static_cast<size_t>(mb % 6)] = {{mb % 4, 1 + mb % 3}};
      if (mb % 7 == 6) sweep.levels[display][mb].blocks[5] = {{0, 100}, {mb % 5 + 1, 2}};
    }
  }

  EncodeSetup& setup = sweep.setup;
  setup = MakeSetup(CODEC_KALDER, video.width, video.height, 0, 15, 2, 1);
  setup.video = &video;
  setup.adjustSettings = LoadKalderReaderMatrices;
  setup.adjustRateControl = [](TestRateControl& rc) {
    rc.macroblockQuantiser = [](const TestRateControl::Position& at) {
      return at.row < kLevelRows ? 1 : kQuantiserCycle[at.column % 8];
    };
  };
  const ScriptedLevels* script = &sweep.levels;
  WriterLog* log = &sweep.log;
  setup.makeEncoder = [script, log]() -> std::unique_ptr<CMBEncoder> {
    return std::make_unique<ScriptedMpeg4Encoder<CMBEncoder_Kalder>>(script, log);
  };
  setup.script = [intraInP](TestPlanner& planner) {
    for (PlannedPicture* pp : planner.CodingOrder()) {
      const int type = pp->picture.pictureType;
      for (size_t i = 0; i < pp->mbs.size(); ++i) {
        MBInfo& mb = pp->mbs[i];
        const int mbIndex = static_cast<int>(i);
        const int col = mbIndex % kCols, row = mbIndex / kCols;
        mb.flags = 0;
        mb.mv[0] = MBVectorPair{};
        if (type == PICTURE_I) {
          mb.flags = MBINFO_INTRA;
          continue;
        }
        const int16_t dx = col + 1 < kCols ? static_cast<int16_t>(1 + mbIndex % 3) : 0;
        const int16_t dy = row + 1 < kRows ? static_cast<int16_t>(mbIndex % 2) : 0;
        if (type == PICTURE_P) {
          if ((pp->display == 4 && row < 7) || (pp->display == 2 && intraInP(mbIndex))) {
            mb.flags = MBINFO_INTRA;
          } else if (mbIndex % 4 != 1) {
            mb.flags = MBINFO_FORWARD;
            mb.mv[0].forward = PackedMV{dx, dy};
          }
          continue;
        }
        if (mbIndex % 7 == 6) {
          mb.flags = MBINFO_INTRA;
          continue;
        }
        const uint32_t directions[3] = {MBINFO_FORWARD, MBINFO_BACKWARD, MBINFO_BIDIRECTIONAL};
        mb.flags = directions[mbIndex % 3];
        if (mb.flags & MBINFO_FORWARD) mb.mv[0].forward = PackedMV{dx, 0};
        if (mb.flags & MBINFO_BACKWARD) mb.mv[0].backward = PackedMV{0, dy};
      }
      planner.UpdateFCodes(*pp);
    }
  };
}

// MCBPC and CBPY of I and P pictures, and every MPEG-2 B macroblock type with and without a
// pattern and a quantiser, intra among them.
void CheckKalderMacroblockCoverage(const WriterLog& log) {
  IntraInterPatterns patterns;
  std::set<uint32_t> bTypes;
  for (const WriterLog::Macroblock& m : log.macroblocks) {
    if (m.pictureType == PICTURE_B) {
      bTypes.insert(m.flags & (MBINFO_INTRA | MBINFO_PATTERN | MBINFO_FORWARD | MBINFO_BACKWARD | MBINFO_QUANT));
      continue;
    }
    patterns.Add(m);
  }
  patterns.ExpectAll();
  std::set<uint32_t> expected = {MBINFO_INTRA, MBINFO_INTRA | MBINFO_QUANT};
  for (uint32_t direction : {MBINFO_FORWARD, MBINFO_BACKWARD, MBINFO_BIDIRECTIONAL}) {
    expected.insert(direction);
    expected.insert(direction | MBINFO_PATTERN);
    expected.insert(direction | MBINFO_PATTERN | MBINFO_QUANT);
  }
  EXPECT_EQ(bTypes, expected);
}

// The same runs as Kalder macroblock address increments, as the reader finds them.
TEST(KalderSweep, NotCodedRunsAcrossTheChunks) {
  WriterLog log;
  const EncodeRun run = NotCodedRunEncode(CODEC_KALDER, log);
  ASSERT_TRUE(run.initialised);
  const KalderStream stream = ReadKalder(run.stream);
  ASSERT_EQ(stream.error, "");
  ASSERT_EQ(stream.pictures.size(), 2u);
  const KalderPicture& p = stream.pictures[1];
  ASSERT_EQ(p.type, PICTURE_P);
  EXPECT_EQ(Runs([&](int row, int col) { return p.mbs[static_cast<size_t>(row * kWide + col)].skipped; }), kNotCodedRuns);
  CheckReadBack(run, log, "kalder_not_coded_runs");
}

TEST(KalderSweep, TheReaderFindsEveryCodeAndRebuildsThePictures) {
  const orx::test::RawVideo video =
      DrawVideo(kWidth, kHeight, 5, [](int, int plane, int, int) { return static_cast<uint8_t>(plane ? 128 : 110); });
  Mpeg4Sweep sweep;
  BuildKalderSweep(video, sweep);
  const EncodeRun run = RunEncode(sweep.setup);
  ASSERT_TRUE(run.initialised);
  EXPECT_TRUE(run.guardsIntact);
  CheckCoefficientCoverage(sweep.log, 11, 2047);
  CheckKalderMacroblockCoverage(sweep.log);
  CheckReadBack(run, sweep.log, "kalder_sweep");
}

// Whole Kalder encodes of testsrc2 with the encoder's own coding: I, P and B pictures with
// estimated vectors, per-macroblock quantisers and DC-only macroblocks, read back to what was
// written and rebuilt to the reconstruction; one of them on the non-linear quantiser scale.
TEST(KalderSweep, EncodesReadBackToTheirLevelsVectorsAndQuantisers) {
  const struct {
    const char* name;
    int n, m, frames;
    bool interlaced;
    bool releaseOnly;
    bool nonLinear = false;
  } cases[] = {{"ibbp", 15, 3, 7, false, false},
               {"ibbp_non_linear_scale", 15, 3, 7, false, false, true},
               {"ippp_two_gops", 4, 1, 7, false, true},
               {"ibbp_interlaced", 15, 3, 4, true, true}};
  for (const auto& c : cases) {
    if (c.releaseOnly && kOrxSanitizedBuild) continue;
    SCOPED_TRACE(c.name);
    WriterLog log;
    EncodeSetup setup = MakeSetup(CODEC_KALDER, 352, 288, c.frames, c.n, c.m, 4);
    setup.plan.interlaced = c.interlaced;
    setup.adjustSettings = LoadKalderReaderMatrices;
    setup.adjustRateControl = [nonLinear = c.nonLinear](TestRateControl& rc) {
      ScatterQuantisersAndOverflow(rc, 7);
      rc.qScaleType = nonLinear ? 1 : 0;
    };
    setup.makeEncoder = [&log]() -> std::unique_ptr<CMBEncoder> {
      return std::make_unique<ScriptedMpeg4Encoder<CMBEncoder_Kalder>>(nullptr, &log);
    };
    const EncodeRun run = RunEncode(setup);
    ASSERT_TRUE(run.initialised);
    CheckReadBack(run, log, c.name);
    for (const KalderPicture& p : ReadKalder(run.stream).pictures) EXPECT_EQ(p.nonLinearScale, c.nonLinear);
  }
}

}  // namespace mpeg4_sweep
}  // namespace
}  // namespace orx::venc::test
