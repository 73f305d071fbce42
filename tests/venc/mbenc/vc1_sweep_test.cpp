// VC-1 sweep streams, one per profile: scripted levels, DC values and vectors that make the
// encoder write every entry of its code tables (every run/level/last of the eight AC coding
// sets in both signs, escape modes 1, 2 and 3 with the escape sizes at four quantisers, every DC
// differential up to the escape at quantisers 1, 2 and 3, every MVDATA symbol with the escape at
// the vector limits, every CBPCY pattern, MQDIFF and the hybrid bit), decoded strictly by ffmpeg
// and compared with the reconstruction, which the encoder computes from the same scripted
// values. The picture statistics choose each picture's tables; what the encoder chose and wrote
// is recorded and checked against what the sweep set out to cover. Beside them, levels beyond
// what escape mode 3 carries are limited, and the stream still decodes to the reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/orx_test.h"
#include "tests/venc/mbenc/encode_harness.h"
#include "tests/venc/mbenc/scripted_vc1_encoder.h"
#include "tests/venc/mbenc/small_pictures.h"
#include "venc/dsp/mb_core_variants.h"
#include "venc/dsp/quant_tables.h"

// A namespace of its own: the MPEG sweep's file-local names (IsLarge, SweepEncoder, ...) live
// beside these in the same batch of the unity build.
namespace orx::venc::test::vc1_sweep {
namespace {

constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr int kMbCols = kWidth / 16;
constexpr int kMbRows = kHeight / 16;
constexpr int kMbCount = kMbCols * kMbRows;

enum class Profile { kSimple, kMain, kAdvanced };

// ---- what the sweep writes, and what it covered ----

using ScriptBlock = Vc1ScriptBlock;
using ScriptMacroblock = Vc1ScriptMacroblock;
using ScriptPicture = Vc1ScriptPicture;

struct Coverage {
  // (quantiser, chroma) -> DC differentials written.
  std::map<std::pair<int, int>, std::set<int>> dc;
  std::set<int> cbpI;                      // I-picture CBPCY as written (predicted)
  std::map<int, std::set<int>> cbpP;       // CBPTAB -> patterns
  std::map<int, std::set<int>> mvSymbols;  // MVTAB -> MVDATA symbols
  std::set<std::pair<int, bool>> hybrid;   // (code, skipped)
  std::set<bool> mqdiff;
};

bool IsLarge(int level) { return std::abs(level) > 8; }

// The MVDATA symbol of a differential (the size classes and limits of the progressive MVDATA
// tables).
int MvSymbol(int dx, int dy, bool more, bool quarterPel) {
  const int limit = quarterPel ? 158 : 94;
  const auto sizeClass = [](int v) {
    const int m = std::abs(v);
    if (m == 0) return 0;
    int k = 1;
    while (k < 5 && m > (1 << (k + 1)) - 2) ++k;
    return k;
  };
  int index = sizeClass(dx) + 6 * sizeClass(dy);
  if (dx < -limit || dx >= limit || dy < -limit || dy >= limit) index = 35;
  return index - 1 + (more ? 37 : 0);
}

// What the writer log says was written.
Coverage CoverageOf(const Vc1WriterLog& log, bool quarterPel) {
  Coverage c;
  for (const Vc1WriterLog::Macroblock& m : log.macroblocks) {
    const Vc1WriterLog::Picture& p = log.pictures.at(m.display);
    const bool intra = (m.flags & MBINFO_INTRA) != 0;
    if (intra) {
      for (int b = 0; b < 6; ++b) c.dc[{m.quantiser, b >= 4 ? 1 : 0}].insert(m.dcDifferential[b]);
    }
    if (m.pictureType == PICTURE_I) {
      c.cbpI.insert(m.writtenIntraCbp);
    } else if (intra) {
      c.mvSymbols[p.mvTab].insert(m.cbp != 0 ? 72 : 35);
      if (m.cbp != 0) c.cbpP[p.cbpTab].insert(m.cbp);
    } else {
      if (!m.skipped) {
        c.mvSymbols[p.mvTab].insert(MvSymbol(m.forwardDifferential.x, m.forwardDifferential.y, m.cbp != 0, quarterPel));
      }
      if (m.hybrid != 0) c.hybrid.insert({m.hybrid, m.skipped});
      if (m.cbp != 0) c.cbpP[p.cbpTab].insert(m.cbp);
    }
    if (p.dquantFrame != 0 && (intra || m.cbp != 0)) c.mqdiff.insert(m.quantiser == p.altPquant);
  }
  return c;
}

// ---- packing run/level pairs into blocks ----

struct Pair {
  int run;
  int level;
};

// Places a pair in the block from `position`: where its level would land on a position that is
// not allowed, level-1 fillers at allowed positions move the start on first (at most eight).
// Answers false, leaving the block as it was, when the pair does not fit.
bool PlaceWithFillers(ScriptBlock& block, int& position, bool& large, const Pair& pair, int limit,
                      const std::function<bool(int)>& allowed) {
  if (large && IsLarge(pair.level)) return false;
  ScriptBlock fillers;
  int at = position;
  for (int shifts = 0; shifts <= 8; ++shifts) {
    if (at + pair.run <= limit && allowed(at + pair.run)) {
      block.insert(block.end(), fillers.begin(), fillers.end());
      block.push_back({at + pair.run, pair.level});
      position = at + pair.run + 1;
      large = large || IsLarge(pair.level);
      return true;
    }
    int filler = at;
    while (filler < limit && !allowed(filler)) ++filler;
    if (filler >= limit) return false;
    fillers.push_back({filler, 1});
    at = filler + 1;
  }
  return false;
}

// Packs the pairs into blocks from scan position `first`: each block is some non-last pairs and
// ends with one last pair, levels land only where allowed(position) says, and a block holds at
// most one large level. Pairs that find no place stay in the lists.
std::vector<ScriptBlock> PackBlocks(std::vector<Pair>& notLast, std::vector<Pair>& last, int first,
                                    const std::function<bool(int)>& allowed) {
  std::vector<ScriptBlock> blocks;
  const std::vector<Pair> fillerLast = {{0, 1}};
  while (!last.empty() || !notLast.empty()) {
    ScriptBlock block;
    int position = first;
    bool large = false;
    // The non-last pairs taken, with the block as it stood before each (to give them back).
    struct Taken {
      Pair pair;
      size_t blockSize;
      int position;
      bool large;
    };
    std::vector<Taken> taken;
    for (size_t i = 0; i < notLast.size() && taken.size() < 5;) {
      const Taken before{notLast[i], block.size(), position, large};
      if (PlaceWithFillers(block, position, large, notLast[i], 62, allowed)) {
        taken.push_back(before);
        notLast.erase(notLast.begin() + static_cast<ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    // The block's last pair: a scripted one that fits, else a filler; when none fits, the
    // non-last pairs go back one by one.
    bool closed = false;
    bool realLast = false;
    while (!closed) {
      const std::vector<Pair>& pool = last.empty() ? fillerLast : last;
      for (size_t j = 0; j < pool.size() && !closed; ++j) {
        if (PlaceWithFillers(block, position, large, pool[j], 63, allowed)) {
          closed = true;
          realLast = !last.empty();
          if (realLast) last.erase(last.begin() + static_cast<ptrdiff_t>(j));
        }
      }
      if (closed || taken.empty()) break;
      const Taken back = taken.back();
      taken.pop_back();
      notLast.insert(notLast.begin(), back.pair);
      block.resize(back.blockSize);
      position = back.position;
      large = back.large;
    }
    if (!closed || (taken.empty() && !realLast)) break;  // nothing more finds a place
    blocks.push_back(block);
  }
  return blocks;
}

// Every pair of a coding set (both signs), and its escapes: mode 1 and mode 2 for every run and
// level that has one, mode 3 with a long run and with a level beyond the mode-1 reach (at most
// escape3Level).
struct SetPairs {
  std::vector<Pair> notLast, last;
  int mode1 = 0, mode2 = 0, mode3 = 0;
};

int EscapeMode(const AcCodeTable& table, int run, int level) {
  if (std::abs(level) < 64 && table.direct[run][std::abs(level)].length != 0) return 0;
  const Vc1LongCode code = Vc1EscapeCode(table, run, level);
  if (code.length == 0) return 3;
  const int bitAfterEscape = static_cast<int>((code.code >> (code.length - table.escape.length - 1)) & 1);
  return bitAfterEscape == 1 ? 1 : 2;
}

SetPairs PairsOfSet(int set, int escape3Level) {
  SetPairs out;
  for (const Vc1AcRow& row : Vc1AcRows(set)) {
    if (row.last < 0) continue;
    std::vector<Pair>& to = row.last ? out.last : out.notLast;
    to.push_back({row.run, row.level});
    to.push_back({row.run, -row.level});
  }
  const Vc1Tables& tables = GetVc1Tables();
  for (int last = 0; last < 2; ++last) {
    const AcCodeTable& table = tables.ac[set][last];
    std::vector<Pair>& to = last ? out.last : out.notLast;
    const auto add = [&](int run, int level, int* count) {
      to.push_back({run, level});
      to.push_back({run, -level});
      ++*count;
    };
    for (int run = 0; run <= table.maxRun; ++run) {
      if (table.lmax[run] > 0 && EscapeMode(table, run, table.lmax[run] + 1) == 1) add(run, table.lmax[run] + 1, &out.mode1);
    }
    for (int level = 1; level <= table.maxLevel; ++level) {
      const int run = table.rmax[level] + 1;
      if (table.rmax[level] >= 0 && run < 48 && EscapeMode(table, run, level) == 2) add(run, level, &out.mode2);
    }
    for (const Pair& p : std::vector<Pair>{{0, escape3Level}, {40, 2}, {0, 2 * table.lmax[0] + 1}}) {
      if (std::abs(p.level) <= escape3Level && EscapeMode(table, p.run, p.level) == 3) add(p.run, p.level, &out.mode3);
    }
  }
  return out;
}

// Intra levels stay off the first row and column of their blocks, so that no neighbour offers
// an AC predictor and no block gains from one: the blocks go out with the levels as scripted.
std::function<bool(int)> OffTheEdges(int scan) {
  const uint8_t* raster = Vc1ScanRaster(scan);
  return [raster](int position) { return raster[position] >= 8 && raster[position] % 8 != 0; };
}

// The largest mode-3 level of a picture at quantiser q: within what the escape's level field
// holds, and dequantised within +-1023, so that with the block's other levels every sum of the
// inverse transform stays in the range a real picture's residual reaches (beyond it decoders
// that keep 16-bit intermediates and those that do not part ways).
int Escape3Level(int q) {
  const int size = q >= 8 ? 7 : q >= 4 ? 8 : q >= 2 ? 9 : 10;
  return std::min((1 << size) - 1, (1023 - q) / (2 * q));
}

// Fills a P picture with the pairs of an intra and an inter coding set: intra macroblocks carry
// the intra set in their luma blocks, inter macroblocks (zero vectors) the inter set in all six,
// with coded-block patterns that walk 1..63. Answers what found no place ("" when all did).
std::string FillCoefficientPicture(ScriptPicture& picture, int intraSet, int interSet) {
  const int q = picture.quantiser;
  SetPairs intraPairs = PairsOfSet(intraSet, Escape3Level(q));
  SetPairs interPairs = PairsOfSet(interSet, Escape3Level(q));
  if (intraPairs.mode1 == 0 || intraPairs.mode2 == 0 || intraPairs.mode3 == 0 || interPairs.mode1 == 0 ||
      interPairs.mode2 == 0 || interPairs.mode3 == 0) {
    ADD_FAILURE() << "sets " << intraSet << " and " << interSet << " miss an escape mode";
  }
  std::vector<ScriptBlock> intraBlocks = PackBlocks(intraPairs.notLast, intraPairs.last, 1, OffTheEdges(0));
  std::vector<ScriptBlock> interBlocks =
      PackBlocks(interPairs.notLast, interPairs.last, 0, [](int) { return true; });
  std::string left;
  const auto count = [&left](const char* what, size_t n) {
    if (n != 0) left += std::string(what) + " " + std::to_string(n) + "; ";
  };
  count("intra non-last pairs", intraPairs.notLast.size());
  count("intra last pairs", intraPairs.last.size());
  count("inter non-last pairs", interPairs.notLast.size());
  count("inter last pairs", interPairs.last.size());
  int mb = 0;
  size_t next = 0;
  for (int pattern = 1; mb < kMbCount && (next < interBlocks.size() || pattern <= 63); ++mb, ++pattern) {
    ScriptMacroblock& m = picture.mbs[static_cast<size_t>(mb)];
    const int cbp = (pattern - 1) % 63 + 1;
    for (int b = 0; b < 6; ++b) {
      if (!(cbp & (0x20 >> b))) continue;
      m.blocks[static_cast<size_t>(b)] = next < interBlocks.size() ? interBlocks[next++] : ScriptBlock{{b, 1}};
    }
  }
  for (size_t i = 0; i < intraBlocks.size() && mb < kMbCount; ++mb) {
    ScriptMacroblock& m = picture.mbs[static_cast<size_t>(mb)];
    m.intra = true;
    for (int b = 0; b < 4 && i < intraBlocks.size(); ++b) m.blocks[static_cast<size_t>(b)] = intraBlocks[i++];
  }
  count("inter blocks", interBlocks.size() - next);
  if (mb >= kMbCount) left += "no macroblock to spare; ";
  return left;
}

// ---- DC walks ----

// Every DC differential at quantiser q: each code index of the table in both signs, and the
// escape at its threshold and at the largest difference the picture gives (twice the largest
// DC level that keeps the samples within 0..255).
std::vector<int> DcTargets(int q, int range) {
  const int m = q == 1 ? 2 : q == 2 ? 1 : 0;
  std::vector<int> targets = {0};
  for (int index = 1; index < 119; ++index) {
    const int magnitude = (index << m) - (index % (1 << m));  // varies the extra bits
    targets.push_back(magnitude);
    targets.push_back(-magnitude);
  }
  const int threshold = (119 << m) - ((1 << m) - 1);
  // The range itself too: a DC level at the range's end is what lets twice the range follow.
  for (int magnitude : {threshold, 2 * range, range}) {
    targets.push_back(magnitude);
    targets.push_back(-magnitude);
  }
  std::sort(targets.begin(), targets.end(), [](int a, int b) { return std::abs(a) > std::abs(b); });
  return targets;
}

// Intra macroblock pairs side by side (rows alternate which pairs of four columns they take, so
// no intra macroblock has one above): the first of a pair predicts from nothing, the second from
// the first (its left neighbour), and within a macroblock blocks 1 and 2 predict from block 0.
// Each prediction is given a DC level that makes a differential still to be walked.
void FillDcPicture(ScriptPicture& picture) {
  const int q = picture.quantiser;
  const int step = dsp::kVc1DcStep[q];
  const int range = 900 / step;  // 128 +- 126 samples
  std::vector<int> luma = DcTargets(q, range);
  std::vector<int> chroma = luma;
  const auto take = [range](std::vector<int>& targets, int predictor) {
    for (size_t i = 0; i < targets.size(); ++i) {
      const int value = predictor + targets[i];
      if (std::abs(value) <= range) {
        targets.erase(targets.begin() + static_cast<ptrdiff_t>(i));
        return value;
      }
    }
    return predictor;
  };
  for (int row = 0; row < kMbRows; ++row) {
    for (int first = 2 * (row % 2); first + 1 < kMbCols; first += 4) {
      ScriptMacroblock& a = picture.mbs[static_cast<size_t>(row * kMbCols + first)];
      ScriptMacroblock& b = picture.mbs[static_cast<size_t>(row * kMbCols + first + 1)];
      a.intra = b.intra = a.hasDc = b.hasDc = true;
      a.dc[0] = take(luma, 0);
      a.dc[1] = take(luma, a.dc[0]);
      a.dc[2] = take(luma, a.dc[0]);
      a.dc[3] = a.dc[0];
      b.dc[0] = take(luma, a.dc[1]);
      b.dc[1] = take(luma, b.dc[0]);
      b.dc[2] = b.dc[3] = b.dc[0];
      for (int c = 4; c < 6; ++c) {
        a.dc[static_cast<size_t>(c)] = take(chroma, 0);
        b.dc[static_cast<size_t>(c)] = take(chroma, a.dc[static_cast<size_t>(c)]);
      }
    }
  }
}

// ---- motion vectors ----

// The vector window (vector units) that keeps a macroblock's prediction, interpolation taps
// included, inside the reference and its borders of 32 x 16 samples.
std::pair<int, int> VectorWindow(int index, int size, int border, int unit) {
  const int low = -(16 * index + border - 2) * unit;
  const int high = (size - 16 * index - 16 + border - 3) * unit;
  return {low, high};
}

// Probes whose vector is the whole differential: in odd rows every even column is inter, and its
// left, upper and upper-right neighbours are intra (zero vectors), so the predictor is zero.
// The probes walk every MVDATA symbol without and with coded blocks, and the differentials at
// the escape limits. Half the probes with coded blocks use the alternative quantiser. Answers
// the number of probes without a place.
int FillMotionPicture(ScriptPicture& picture, bool quarterPel, bool extendedMv, int probeRows) {
  const int limit = quarterPel ? 158 : 94;
  const int unit = quarterPel ? 4 : 2;
  // The vertical reach without EXTENDED_MV: the escape's 7-bit y field.
  const int yLow = extendedMv ? -limit - 1 : -64;
  const int yHigh = extendedMv ? limit : 63;
  const auto valueOf = [&](int sizeClass, int sign) {
    static constexpr int kMagnitudes[6] = {0, 2, 5, 11, 23, 40};
    return sign * kMagnitudes[sizeClass];
  };
  struct Probe {
    PackedMV v;
    bool coded;
  };
  std::vector<Probe> probes;
  int sign = 1;
  for (int coded = 0; coded < 2; ++coded) {
    for (int index = coded ? 0 : 1; index < 36; ++index) {
      const int cx = index % 6, cy = index / 6;
      PackedMV v{static_cast<int16_t>(valueOf(cx, sign)), static_cast<int16_t>(valueOf(cy, -sign))};
      if (index == 35) v = {static_cast<int16_t>(sign * (limit + 2)), 3};  // an escape
      probes.push_back({v, coded != 0});
      sign = -sign;
    }
  }
  for (int x : {limit - 1, -limit, limit, -limit - 1}) probes.push_back({{static_cast<int16_t>(x), 0}, x > 0});
  for (int y : {yHigh - 1, yLow + 1, yHigh, yLow}) probes.push_back({{0, static_cast<int16_t>(y)}, y < 0});
  // Both components in class 5 make the escape as well.
  probes.push_back({{40, static_cast<int16_t>(std::min(40, yHigh))}, false});

  for (ScriptMacroblock& m : picture.mbs) m.intra = true;
  // An intra macroblock with coded blocks for the coded intra marker.
  const auto allowed = OffTheEdges(0);
  int position = 9;
  while (!allowed(position)) ++position;
  picture.mbs[0].blocks[1] = {{position, 1}};
  // The longest vectors first, each into the first probe slot whose window holds it.
  std::vector<size_t> order(probes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const auto reach = [&](size_t i) { return std::max(std::abs(probes[i].v.x), std::abs(probes[i].v.y)); };
    return reach(a) > reach(b);
  });
  std::vector<bool> used(probes.size(), false);
  int altToggle = 0;
  for (size_t i : order) {
    const PackedMV v = probes[i].v;
    for (int row = 1; row < probeRows && !used[i]; row += 2) {
      for (int col = 0; col < kMbCols && !used[i]; col += 2) {
        ScriptMacroblock& m = picture.mbs[static_cast<size_t>(row * kMbCols + col)];
        const auto [xLow, xHigh] = VectorWindow(col, kWidth, 32, unit);
        const auto [yMin, yMax] = VectorWindow(row, kHeight, 16, unit);
        if (!m.intra || v.x < xLow || v.x > xHigh || v.y < yMin || v.y > yMax) continue;
        used[i] = true;
        m.intra = false;
        m.forward = v;
        if (probes[i].coded) {
          m.blocks[i % 6] = {{static_cast<int>(i % 5), 1}};
          m.altQuantiser = (altToggle++ % 2) != 0;
        }
      }
    }
  }
  return static_cast<int>(std::count(used.begin(), used.end(), false));
}

// The hybrid predictor in a row below a row of intra macroblocks: the predictor (median of the
// left vector and two zero vectors) is zero, and a left vector far from it leaves the choice
// between left and above to the vector itself, coded or skipped.
void FillHybridRows(ScriptPicture& picture, int row, bool quarterPel) {
  const int unit = quarterPel ? 2 : 1;
  for (int col = 0; col < kMbCols; ++col) picture.mbs[static_cast<size_t>((row - 1) * kMbCols + col)].intra = true;
  struct Step {
    int x;
    bool coded;
  };
  // (24) far; (22) near the left one: left; (24); (2) near zero: above; (24); (24) uncoded: left,
  // skipped; (0) uncoded: above, skipped; then again.
  const Step steps[] = {{24, true}, {22, true}, {24, true}, {2, true}, {24, true}, {24, false}, {0, false}};
  for (int col = 0; col < kMbCols; ++col) {
    const Step& s = steps[col % 7];
    ScriptMacroblock& m = picture.mbs[static_cast<size_t>(row * kMbCols + col)];
    m = ScriptMacroblock{};
    m.forward = {static_cast<int16_t>(s.x * unit), 0};
    if (s.coded) m.blocks[4] = {{0, 1}};
  }
}

// ---- I picture: every written CBPCY ----

void FillIntraPatterns(ScriptPicture& picture) {
  // Pseudo-random patterns (fixed seed); the written, predicted patterns cover all 64 codes.
  uint32_t seed = 12345;
  const auto allowed = OffTheEdges(1);
  int position = 9;
  while (!allowed(position)) ++position;
  for (ScriptMacroblock& m : picture.mbs) {
    seed = seed * 1103515245u + 12345u;
    const int pattern = static_cast<int>((seed >> 16) & 63);
    m.intra = true;
    for (int b = 0; b < 6; ++b) {
      if (pattern & (0x20 >> b)) m.blocks[static_cast<size_t>(b)] = {{position, (b % 2) ? 1 : -1}};
    }
  }
}

// ---- the streams ----

struct SweepStream {
  std::map<int, ScriptPicture> pictures;
  std::string unplaced;  // what the script could not place
};

// Display order (M 1): I0 with the CBPCY patterns; P1-P4 with the coding sets (6, 7), (4, 5),
// (0, 1) and (2, 3) at quantisers 1, 5, 3 and 10, each with all three escape modes (mode 3 at
// the picture's largest level); P5 and P6 with the MVDATA symbols of MVTAB 3 and 0 (and the
// hybrid rows); P7-P9 with the DC walks at quantisers 1, 2 and 3 (DC tables alternating by
// profile, so that the three streams take both at each quantiser).
SweepStream BuildSweep(Profile profile) {
  SweepStream s;
  const bool quarterPel = profile == Profile::kAdvanced;
  const bool extendedMv = profile != Profile::kSimple;
  const int64_t u1 = 2 * kMbCount;  // u of the picture parameters per unit of quantiser
  {
    ScriptPicture& i0 = s.pictures[0];
    i0.quantiser = 4;
    i0.mbs.resize(kMbCount);
    FillIntraPatterns(i0);
  }
  struct CoefficientPicture {
    int display, quantiser, intraSet, interSet;
    int64_t totalCostInU;  // S in units of u
  };
  const CoefficientPicture coefficientPictures[] = {
      {1, 1, 6, 7, 160},  // S >= 100u at quantiser 1: the high-rate sets; CBPTAB 0
      {2, 5, 4, 5, 92},   // (50 - 5) x 2u <= S < 95u: the mid-rate sets; CBPTAB 2
      {3, 3, 0, 1, 70},   // otherwise the high-motion sets; CBPTAB 2
      {4, 10, 2, 3, 5},   // S < 10u above quantiser 8: the low-motion sets; CBPTAB 3
  };
  for (const CoefficientPicture& c : coefficientPictures) {
    ScriptPicture& p = s.pictures[c.display];
    p.quantiser = c.quantiser;
    p.mbs.resize(kMbCount);
    p.totalCost = c.totalCostInU * u1 * c.quantiser;
    const std::string left = FillCoefficientPicture(p, c.intraSet, c.interSet);
    if (!left.empty()) s.unplaced += "picture " + std::to_string(c.display) + ": " + left;
  }
  {
    ScriptPicture& mv3 = s.pictures[5];
    mv3.quantiser = 4;
    mv3.mbs.resize(kMbCount);
    mv3.spread = 14;  // the alternative quantiser 7 above: PQDIFF 110
    mv3.totalCost = 200 * u1 * 4;  // S >= 150u with few intra macroblocks: MVTAB 3
    if (const int left = FillMotionPicture(mv3, quarterPel, extendedMv, kMbRows - 2)) {
      s.unplaced += "picture 5: probes " + std::to_string(left) + "; ";
    }
    ScriptPicture& mv0 = s.pictures[6];
    mv0.quantiser = 4;
    mv0.mbs.resize(kMbCount);
    mv0.totalCost = 50 * u1 * 4;  // MVTAB 0, CBPTAB 3
    if (const int left = FillMotionPicture(mv0, quarterPel, extendedMv, kMbRows - 2)) {
      s.unplaced += "picture 6: probes " + std::to_string(left) + "; ";
    }
    FillHybridRows(mv0, kMbRows - 1, quarterPel);
    FillHybridRows(mv3, kMbRows - 1, quarterPel);
  }
  const int dcTables[3][3] = {{0, 1, 0}, {1, 0, 1}, {0, 1, 0}};
  for (int q = 1; q <= 3; ++q) {
    ScriptPicture& dc = s.pictures[6 + q];
    dc.quantiser = q;
    dc.mbs.resize(kMbCount);
    FillDcPicture(dc);
    // TRANSDCTAB 0 when C < 80 x DC step x NI.
    dc.intraMbs = dcTables[static_cast<int>(profile)][q - 1] == 0 ? 1 : 0;
    dc.intraCost = 0;
  }
  return s;
}

EncodeSetup SweepSetup(Profile profile, const orx::test::RawVideo& video, const SweepStream& sweep,
                       Vc1WriterLog* log) {
  EncodeSetup setup = MakeSetup(CODEC_VC1, kWidth, kHeight, 0, 100, 1, 4);
  setup.video = &video;
  setup.plan.searchRange = 0;
  setup.adjustSettings = [profile](EncoderSettings& s) {
    s.loopFilter = profile == Profile::kSimple ? 0 : 1;
    s.vc1Dquant = profile == Profile::kSimple ? 0 : 1;
    s.vc1MvFlags = profile == Profile::kSimple ? 2 : 3;
    s.profileLevel = profile == Profile::kSimple ? 0x01 : profile == Profile::kMain ? 0x12 : 0x32;
    s.vc1Advanced = profile == Profile::kAdvanced ? 1 : 0;
    s.mpeg4StyleEstimator = profile == Profile::kAdvanced ? 1 : 0;
  };
  UseVc1Script(setup, &sweep.pictures, log, kMbCols);
  return setup;
}

struct ProfileCase {
  const char* name;
  Profile profile;
};

void PrintTo(const ProfileCase& c, std::ostream* out) { *out << c.name; }

class Vc1Sweep : public testing::TestWithParam<ProfileCase> {};

TEST_P(Vc1Sweep, EveryCodeDecodesToTheReconstruction) {
  const ProfileCase& c = GetParam();
  const Profile profile = c.profile;
  const SweepStream sweep = BuildSweep(profile);
  ASSERT_EQ(sweep.unplaced, "");
  const orx::test::RawVideo video = DrawVideo(kWidth, kHeight, static_cast<int>(sweep.pictures.size()), Texture);
  Vc1WriterLog log;
  const EncodeRun run = RunEncode(SweepSetup(profile, video, sweep, &log));
  ASSERT_TRUE(run.initialised);
  CheckDecodesToReconstruction(run, std::string("sweep_") + c.name, 45.0, true);
  Coverage coverage = CoverageOf(log, profile == Profile::kAdvanced);

  // Every block went out as scripted: no AC prediction anywhere.
  for (const std::vector<MBInfo>& plan : run.plans) {
    for (const MBInfo& mb : plan) EXPECT_FALSE(mb.flags & MBINFO_AC_PRED);
  }
  // The picture parameters chose the tables the sweep set up.
  const auto& pictures = log.pictures;
  struct Expected {
    int display, pquant, lumaSet, otherSet, cbpTab;
  };
  for (const Expected& e : std::vector<Expected>{{1, 1, 6, 7, 0}, {2, 5, 4, 5, 2}, {3, 3, 0, 1, 2}, {4, 10, 2, 3, 3}}) {
    SCOPED_TRACE(e.display);
    const Vc1WriterLog::Picture& r = pictures.at(e.display);
    EXPECT_EQ(r.pquant, e.pquant);
    EXPECT_EQ(r.lumaSet, e.lumaSet);
    EXPECT_EQ(r.otherSet, e.otherSet);
    EXPECT_EQ(r.cbpTab, e.cbpTab);
    EXPECT_TRUE(r.escapeSizesWritten);  // a mode-3 escape with its sizes
    EXPECT_EQ(r.dquantFrame, profile == Profile::kSimple ? 0 : 15);
  }
  EXPECT_EQ(pictures.at(5).mvTab, 3);
  EXPECT_EQ(pictures.at(6).mvTab, 0);
  const int dcTables[3][3] = {{0, 1, 0}, {1, 0, 1}, {0, 1, 0}};
  for (int q = 1; q <= 3; ++q) {
    EXPECT_EQ(pictures.at(6 + q).pquant, q);
    EXPECT_EQ(pictures.at(6 + q).dcTab, dcTables[static_cast<int>(profile)][q - 1]);
  }

  // What was written.
  EXPECT_EQ(coverage.cbpI.size(), 64u);
  for (int table : {0, 2, 3}) EXPECT_EQ(coverage.cbpP[table].size(), 63u) << "CBPTAB " << table;
  for (int table : {0, 3}) EXPECT_EQ(coverage.mvSymbols[table].size(), 73u) << "MVTAB " << table;
  for (int q = 1; q <= 3; ++q) {
    const int m = q == 1 ? 2 : q == 2 ? 1 : 0;
    for (int chroma = 0; chroma < 2; ++chroma) {
      std::set<int> indices;
      for (int d : coverage.dc[{q, chroma}]) {
        const int index = std::min((std::abs(d) + (1 << m) - 1) >> m, 119);
        indices.insert(d < 0 ? -index : index);
      }
      EXPECT_EQ(indices.size(), 2u * 119 + 1) << "quantiser " << q << (chroma ? " chroma" : " luma");
    }
  }
  const std::set<std::pair<int, bool>> hybrids = {{2, false}, {3, false}, {2, true}, {3, true}};
  EXPECT_EQ(coverage.hybrid, hybrids);
  if (profile != Profile::kSimple) {
    EXPECT_EQ(coverage.mqdiff, (std::set<bool>{false, true}));
  }
}

INSTANTIATE_TEST_SUITE_P(Vc1, Vc1Sweep,
                         testing::Values(ProfileCase{"simple", Profile::kSimple}, ProfileCase{"main", Profile::kMain},
                                         ProfileCase{"advanced", Profile::kAdvanced}),
                         [](const testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.name); });

// A core whose inter quantiser reports a DC level beyond what escape mode 3 carries, as no 8-bit
// residual gives: the encoder limits it to the escape's level field and reconstructs from the
// limited level, so the stream still decodes to the reconstruction.
class OverlargeLevelCore : public dsp::CMBCoreXMM2 {
 public:
  int QuantizeInterClip2047(int16_t* block) override {
    const int coded = CMBCoreXMM2::QuantizeInterClip2047(block);
    if (coded != 0 && ++calls_ % 7 == 0) block[0] = 300;
    return coded;
  }

 private:
  int calls_ = 0;
};

class OverlargeLevelEncoder : public InjectableEncoder<CMBEncoder_WMV9> {
 protected:
  bool CreateCore(dsp::CMBCore** core) override {
    *core = new OverlargeLevelCore;
    return true;
  }
};

TEST(Vc1Levels, LevelsBeyondTheEscapeFieldAreLimited) {
  EncodeSetup setup = MakeSetup(CODEC_VC1, 176, 144, 4, 15, 1, 8);
  setup.makeEncoder = [] { return std::make_unique<OverlargeLevelEncoder>(); };
  const EncodeRun run = RunEncode(setup);
  ASSERT_TRUE(run.initialised);
  EXPECT_GT(run.vc1LimitedLevels, 0);
  CheckDecodesToReconstruction(run, "vc1_limited_levels", 45.0, true);
}

}  // namespace
}  // namespace orx::venc::test::vc1_sweep
