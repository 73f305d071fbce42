// The H.264 deblocking slots (74, 76, 78, 81) on the plain class, the integer-SSE class and
// every SSE2-level class the processor runs: every line against the transcription of the standard's sample filters
// (tests/venc/dsp/model/h264_standard.h) for every row of the threshold tables (read from the
// code-table CSVs) with strength words of bS 0..3 and 0x04040404; the vertical edges against
// the horizontal ones on a transposed copy; the edge cases as a table; and the two ways of
// filtering a word that mixes bS 4 with other strengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/venc/dsp/check/h264_edges.h"
#include "tests/venc/dsp/check/harness.h"
#include "tests/venc/dsp/model/h264_standard.h"
#include "tests/venc/mbenc/code_table_files.h"

namespace orx::dsp {
namespace {

struct NamedCore {
  std::string name;
  std::unique_ptr<CMBCore> core;
  bool simd() const { return name != "plain"; }
};

std::vector<NamedCore> Cores() {
  std::vector<NamedCore> cores;
  cores.push_back({"plain", std::make_unique<CMBCore>()});
  for (const check::Variant& v : check::RunnableVariants()) {
    if (v.cls == check::kXmmClass) cores.push_back({v.name, std::move(check::MakeVariantCores(v).mb)});
  }
  for (const check::Variant& v : check::RunningVariants()) {
    cores.push_back({v.name, std::move(check::MakeVariantCores(v).mb)});
  }
  alignas(128) static uint8_t scratch[5][1024];
  for (size_t i = 0; i < cores.size(); ++i) cores[i].core->scratch = scratch[i];
  return cores;
}

using Record = std::array<uint8_t, 8>;

// The table rows of indexA 12..51 as the encoder lays them out: alpha, beta, 0, tC0 for bS 1..3,
// tC0 for bS 3 again, 0.
std::vector<Record> TableRecords() {
  const auto alphaBeta = venc::test::CodeTableIntegerRows("h264", "deblock-alpha-beta.csv");
  const auto tc0 = venc::test::CodeTableIntegerRows("h264", "deblock-tc0.csv");
  EXPECT_EQ(alphaBeta.size(), 52u);
  EXPECT_EQ(tc0.size(), 52u);
  std::vector<Record> records;
  for (size_t index = 12; index < 52 && index < alphaBeta.size() && index < tc0.size(); ++index) {
    const uint8_t t3 = static_cast<uint8_t>(tc0[index][3]);
    records.push_back({static_cast<uint8_t>(alphaBeta[index][1]), static_cast<uint8_t>(alphaBeta[index][2]), 0,
                       static_cast<uint8_t>(tc0[index][1]), static_cast<uint8_t>(tc0[index][2]), t3, t3, 0});
  }
  return records;
}

enum class Slot { kLumaHorizontal, kChromaHorizontal, kLumaVertical, kChromaVertical };
const char* SlotName(Slot s) {
  static const char* names[] = {"DeblockLumaHorzEdge", "DeblockChromaHorzEdge", "DeblockLumaVertEdge",
                                "DeblockChromaVertEdge"};
  return names[static_cast<int>(s)];
}
bool IsChroma(Slot s) { return s == Slot::kChromaHorizontal || s == Slot::kChromaVertical; }
bool IsHorizontal(Slot s) { return s == Slot::kLumaHorizontal || s == Slot::kChromaHorizontal; }

// A plane around one edge with the geometry of the encoder's calls: horizontal edges on
// aligned rows (stride 32, p0 at row 3), vertical edges with q0 right of p0 (stride 40).
struct EdgePlane {
  static constexpr int kStride = 48;
  alignas(16) uint8_t bytes[kStride * 16] = {};
  Slot slot;
  int rows;  // lines along a vertical edge (16/8 luma, 8/4 chroma)
  EdgePlane(Slot s, int r) : slot(s), rows(r) {}
  uint8_t* p0() { return IsHorizontal(slot) ? bytes + 3 * kStride + 16 : bytes + 16; }
  uint8_t* q0() { return p0() + (IsHorizontal(slot) ? kStride : IsChroma(slot) ? 2 : 1); }
  std::ptrdiff_t across() const { return IsHorizontal(slot) ? kStride : IsChroma(slot) ? 2 : 1; }
  // Line i: its p0 address (chroma vertical: 2 lines a row, Cb then Cr).
  int lines() const { return IsHorizontal(slot) ? 16 : IsChroma(slot) ? 2 * rows : rows; }
  uint8_t* lineP0(int i) {
    if (IsHorizontal(slot)) return p0() + i;
    if (IsChroma(slot)) return p0() + (i / 2) * kStride + (i % 2);
    return p0() + i * kStride;
  }
  // The quarter (strength byte) of line i.
  int quarter(int i) const {
    if (IsHorizontal(slot)) return i / 4;
    const int row = IsChroma(slot) ? i / 2 : i;
    return row / (rows / 4);
  }
  int call(CMBCore& core, uint32_t strengths, const uint8_t* record) {
    switch (slot) {
      case Slot::kLumaHorizontal: return core.DeblockLumaHorzEdge(p0(), q0(), kStride, strengths, record);
      case Slot::kChromaHorizontal: core.DeblockChromaHorzEdge(p0(), q0(), kStride, strengths, record); break;
      case Slot::kLumaVertical: core.DeblockLumaVertEdge(p0(), q0(), kStride, strengths, record, rows); break;
      case Slot::kChromaVertical: core.DeblockChromaVertEdge(p0(), q0(), kStride, strengths, record, rows); break;
    }
    return -1;
  }
  void draw(check::Rng& rng, const uint8_t* record) {
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng.Uniform(0, 255));
    for (int i = 0; i < lines(); ++i) {
      uint8_t* p = lineP0(i);
      check::DrawH264Edges(rng, p, p + (q0() - p0()), across(), 0, 1, record[0], record[1]);
    }
  }
};

// What the model makes of line i of `before`, the line's samples p[0..3], q[0..3].
void ModelLine(EdgePlane& before, int i, int bs, const uint8_t* record, int p[4], int q[4]) {
  uint8_t* p0 = before.lineP0(i);
  const std::ptrdiff_t a = before.across(), d = before.q0() - before.p0();
  for (int k = 0; k < 4; ++k) {
    p[k] = p0[-k * a];
    q[k] = p0[d + k * a];
  }
  const int tC0 = bs >= 1 && bs <= 3 ? record[2 + bs] : 0;
  standard::FilterEdgeSamples(bs, IsChroma(before.slot), record[0], record[1], tC0, p, q);
}

// Every line of `after` equals the model applied to `before` with the line's strength (the
// strength byte, or `strengthOf` to override it); everything else is unchanged.
::testing::AssertionResult MatchesModel(EdgePlane& before, EdgePlane& after, uint32_t strengths,
                                        const uint8_t* record, int (*strengthOf)(uint32_t word, int quarter) = nullptr) {
  EdgePlane expected = before;
  for (int i = 0; i < before.lines(); ++i) {
    const int quarter = before.quarter(i);
    const int bs = strengthOf ? strengthOf(strengths, quarter) : static_cast<int>((strengths >> (8 * quarter)) & 0xFF);
    int p[4], q[4];
    ModelLine(before, i, bs, record, p, q);
    uint8_t* e = expected.lineP0(i);
    const std::ptrdiff_t a = before.across(), d = before.q0() - before.p0();
    for (int k = 0; k < 4; ++k) {
      e[-k * a] = static_cast<uint8_t>(p[k]);
      e[d + k * a] = static_cast<uint8_t>(q[k]);
    }
  }
  for (size_t b = 0; b < sizeof expected.bytes; ++b) {
    if (expected.bytes[b] != after.bytes[b]) {
      return ::testing::AssertionFailure() << "byte " << b << " (row " << b / EdgePlane::kStride << ", column "
                                           << b % EdgePlane::kStride << "): " << int(after.bytes[b]) << ", model "
                                           << int(expected.bytes[b]) << ", was " << int(before.bytes[b]);
    }
  }
  return ::testing::AssertionSuccess();
}

struct Geometry {
  Slot slot;
  int rows;
};
constexpr Geometry kGeometries[] = {{Slot::kLumaHorizontal, 16}, {Slot::kChromaHorizontal, 16},
                                    {Slot::kLumaVertical, 16},   {Slot::kLumaVertical, 8},
                                    {Slot::kChromaVertical, 8},  {Slot::kChromaVertical, 4}};

TEST(H264Deblocking, EveryTableRowAndStrengthFollowsTheModelLineByLine) {
  const std::vector<Record> records = TableRecords();
  ASSERT_EQ(records.size(), 40u);
  const uint32_t words[] = {0x00000000, 0x01010101, 0x02020202, 0x03030303, 0x04040404, 0x03020100, 0x00010302};
  check::Rng rng(check::HarnessSeed());
  for (NamedCore& c : Cores()) {
    for (const Geometry& g : kGeometries) {
      for (size_t row = 0; row < records.size(); ++row) {
        for (uint32_t word : words) {
          for (int trial = 0; trial < 3; ++trial) {
            EdgePlane before(g.slot, g.rows);
            before.draw(rng, records[row].data());
            EdgePlane after = before;
            after.call(*c.core, word, records[row].data());
            ASSERT_TRUE(MatchesModel(before, after, word, records[row].data()))
                << c.name << " " << SlotName(g.slot) << " rows " << g.rows << ", indexA " << row + 12 << ", bS 0x"
                << std::hex << word;
          }
        }
      }
    }
  }
}

// The luma result: bit x for every column that passes the edge test, whatever its bS; 0 when
// alpha is 0.
TEST(H264Deblocking, LumaHorizontalEdgeAnswersTheColumnsThatPassTheEdgeTest) {
  const std::vector<Record> records = TableRecords();
  check::Rng rng(check::HarnessSeed() + 1);
  for (NamedCore& c : Cores()) {
    for (const Record& record : records) {
      for (uint32_t word : {0u, 0x00020001u, 0x04040404u}) {
        EdgePlane plane(Slot::kLumaHorizontal, 16);
        plane.draw(rng, record.data());
        int expected = 0;
        for (int x = 0; x < 16; ++x) {
          const uint8_t* p = plane.lineP0(x);
          const int s = EdgePlane::kStride;
          if (std::abs(p[0] - p[s]) < record[0] && std::abs(p[-s] - p[0]) < record[1] &&
              std::abs(p[2 * s] - p[s]) < record[1]) {
            expected |= 1 << x;
          }
        }
        EXPECT_EQ(plane.call(*c.core, word, record.data()), expected) << c.name << " alpha " << int(record[0]);
      }
    }
  }
}

// A vertical edge filtered in place equals the horizontal slot on a transposed copy.
TEST(H264Deblocking, VerticalEdgesEqualTheHorizontalSlotOnATransposedCopy) {
  check::Rng rng(check::HarnessSeed() + 2);
  for (NamedCore& c : Cores()) {
    for (bool chroma : {false, true}) {
      for (int trial = 0; trial < 300; ++trial) {
        uint8_t record[8];
        check::DrawThresholdRecord(rng, record);
        const uint32_t word = check::DrawStrengths(rng);
        EdgePlane vertical(chroma ? Slot::kChromaVertical : Slot::kLumaVertical, chroma ? 8 : 16);
        vertical.draw(rng, record);
        // The copy: row k holds sample position k (p3 .. q3) of every line; chroma lines are
        // Cb and Cr of each row in turn, as the interleaved horizontal slot reads them.
        alignas(16) uint8_t copy[8][16];
        for (int k = 0; k < 8; ++k) {
          for (int line = 0; line < 16; ++line) {
            const uint8_t* p0 = vertical.lineP0(line);
            const int offset = chroma ? (k < 4 ? -2 * (3 - k) : 2 + 2 * (k - 4)) : k - 3;
            copy[k][line] = p0[offset];
          }
        }
        if (chroma) {
          c.core->DeblockChromaHorzEdge(copy[3], copy[4], 16, word, record);
        } else {
          c.core->DeblockLumaHorzEdge(copy[3], copy[4], 16, word, record);
        }
        vertical.call(*c.core, word, record);
        for (int k = 0; k < 8; ++k) {
          for (int line = 0; line < 16; ++line) {
            const uint8_t* p0 = vertical.lineP0(line);
            const int offset = chroma ? (k < 4 ? -2 * (3 - k) : 2 + 2 * (k - 4)) : k - 3;
            ASSERT_EQ(p0[offset], copy[k][line]) << c.name << (chroma ? " chroma" : " luma") << " line " << line
                                                 << " position " << k << " trial " << trial;
          }
        }
      }
    }
  }
}

// A word that mixes bS 4 with other strengths: the plain class filters each quarter with its
// own strength (the standard's result); the SIMD classes take the normal filter for a bS-4
// quarter, with the record's seventh byte as tC0 (the encoder never passes such a word).
TEST(H264Deblocking, MixedStrongWordsPlainPerQuarterSimdNormalFilter) {
  check::Rng rng(check::HarnessSeed() + 3);
  // No bS 3 next to a bS 4: the SIMD model below reads the bS-4 quarter as bS 3.
  const uint32_t words[] = {0x04000102, 0x00040404, 0x04020001};
  for (NamedCore& c : Cores()) {
    for (const Geometry& g : kGeometries) {
      for (uint32_t word : words) {
        for (int trial = 0; trial < 40; ++trial) {
          uint8_t record[8];
          check::DrawThresholdRecord(rng, record);
          record[6] = static_cast<uint8_t>(record[5] + 1);  // tells the seventh byte apart
          EdgePlane before(g.slot, g.rows);
          before.draw(rng, record);
          EdgePlane after = before;
          after.call(*c.core, word, record);
          if (!c.simd()) {
            ASSERT_TRUE(MatchesModel(before, after, word, record)) << c.name << " " << SlotName(g.slot);
            continue;
          }
          // The model of the SIMD classes: a bS-4 quarter filtered as bS 3 with tC0 from byte 6.
          uint8_t simdRecord[8];
          std::memcpy(simdRecord, record, 8);
          simdRecord[5] = record[6];
          ASSERT_TRUE(MatchesModel(before, after, word, simdRecord,
                                   [](uint32_t w, int quarter) {
                                     const int bs = static_cast<int>((w >> (8 * quarter)) & 0xFF);
                                     return bs == 4 ? 3 : bs;
                                   }))
              << c.name << " " << SlotName(g.slot) << " 0x" << std::hex << word;
        }
      }
    }
  }
}

// The SIMD classes filter in byte lanes: the step across the edge saturates at -128..127 and
// every tap is rebuilt from rounding averages. Every step q0 - p0 from -255 to 255, on both
// sides samples near p0 and q0 in every parity, with the widest rows of the table (alpha 255,
// tC0 up to 25), filters exactly as in the plain class.
TEST(H264Deblocking, EveryStepAcrossTheEdgeFiltersAsInThePlainClass) {
  const std::vector<Record> records = TableRecords();
  ASSERT_EQ(records.size(), 40u);
  const Record widest[] = {records.back(), records[45 - 12]};  // indexA 51 (alpha 255) and 45
  const uint32_t words[] = {0x01010101, 0x03030303, 0x04040404, 0x00030102};
  check::Rng rng(check::HarnessSeed() + 4);
  std::vector<NamedCore> cores = Cores();
  NamedCore& plain = cores.front();
  for (NamedCore& c : cores) {
    if (!c.simd()) continue;
    for (const Geometry& g : kGeometries) {
      for (const Record& record : widest) {
        const int beta = record[1];
        for (uint32_t word : words) {
          for (int step = -255; step <= 255; step += 16) {
            EdgePlane before(g.slot, g.rows);
            before.draw(rng, record.data());
            const std::ptrdiff_t a = before.across(), d = before.q0() - before.p0();
            for (int i = 0; i < before.lines(); ++i) {
              // Line i steps by step + i (a line past 255 wraps round to -255).
              const int lineStep = (step + i + 255) % 511 - 255;
              const int p0 = rng.Uniform(std::max(0, -lineStep), std::min(255, 255 - lineStep));
              uint8_t* p = before.lineP0(i);
              for (int k = 0; k < 4; ++k) {
                // p1 and q1 pass the side tests; p2 and q2 pass the ap and aq tests about half
                // the time.
                const int reach = k == 0 ? 0 : k == 1 ? beta - 1 : 2 * beta;
                p[-k * a] = static_cast<uint8_t>(std::clamp(p0 + rng.Uniform(-reach, reach), 0, 255));
                p[d + k * a] = static_cast<uint8_t>(std::clamp(p0 + lineStep + rng.Uniform(-reach, reach), 0, 255));
              }
            }
            EdgePlane expected = before, after = before;
            expected.call(*plain.core, word, record.data());
            after.call(*c.core, word, record.data());
            ASSERT_EQ(0, std::memcmp(expected.bytes, after.bytes, sizeof after.bytes))
                << c.name << " " << SlotName(g.slot) << " rows " << g.rows << ", alpha " << int(record[0])
                << ", bS 0x" << std::hex << word << std::dec << ", steps from " << step;
          }
        }
      }
    }
  }
}

// ---- Edge cases ------------------------------------------------------------------------------

// One luma or chroma line drawn on every line of the edge, and which samples must change.
struct EdgeCase {
  const char* name;
  Slot slot;
  int rows;
  uint32_t strengths;
  Record record;
  int p[4];  // p0..p3
  int q[4];  // q0..q3
  // Per line, the changed samples as "p2 p1 p0 q0 q1 q2" marks, e.g. "..xx.." (p0, q0);
  // lines whose strength byte is 0 must stay.
  const char* changes;
  // Bounds: |p0' - p0| and |q0' - q0| at most this (-1: no bound).
  int maxStep = -1;
  int maxP1Step = -1;
};

const Record kRow16 = {4, 2, 0, 0, 0, 0, 0, 0};         // indexA 16: tC0 0 for every bS
const Record kRow30 = {25, 6, 0, 1, 1, 1, 1, 0};        // indexA 30
const Record kRow40 = {80, 13, 0, 2, 3, 4, 4, 0};       // indexA 40
const Record kRow12 = {0, 0, 0, 0, 0, 0, 0, 0};         // indexA 12: alpha 0

std::vector<EdgeCase> EdgeCases() {
  return {
      {"bs0_untouched", Slot::kLumaHorizontal, 16, 0, kRow40, {100, 101, 102, 103}, {104, 105, 106, 107}, "......"},
      {"step_equal_alpha", Slot::kLumaHorizontal, 16, 0x02020202, kRow40, {100, 100, 100, 100}, {180, 180, 180, 180}, "......"},
      {"step_just_below_alpha", Slot::kLumaHorizontal, 16, 0x02020202, kRow40, {100, 100, 100, 100}, {179, 179, 179, 179}, ".xxxx."},
      {"p1_step_equal_beta", Slot::kLumaHorizontal, 16, 0x03030303, kRow40, {100, 113, 113, 113}, {110, 110, 110, 110}, "......"},
      {"strong_at_limit_plus_one", Slot::kLumaHorizontal, 16, 0x04040404, kRow40, {100, 100, 100, 100}, {121, 121, 121, 121},
       "xxxxxx"},
      {"strong_at_limit", Slot::kLumaHorizontal, 16, 0x04040404, kRow40, {100, 100, 100, 100}, {122, 122, 122, 122}, "..xx.."},
      {"bs2_ap_aq_tc_plus_two", Slot::kLumaHorizontal, 16, 0x02020202, kRow40, {100, 104, 100, 100}, {130, 126, 130, 130},
       ".xxxx.", 3 + 2, 3},
      {"luma_bs1_tc0_zero", Slot::kLumaHorizontal, 16, 0x01010101, kRow16, {100, 100, 100, 100}, {103, 103, 103, 103},
       "..xx..", 2, 0},
      {"chroma_bs1_tc0_zero", Slot::kChromaHorizontal, 16, 0x01010101, kRow16, {100, 100, 100, 100}, {103, 103, 103, 103},
       "..xx..", 1},
      {"clip_at_zero", Slot::kLumaHorizontal, 16, 0x03030303, kRow40, {0, 10, 0, 0}, {20, 10, 20, 20}, ".xxxx."},
      {"clip_at_255", Slot::kChromaHorizontal, 16, 0x03030303, kRow40, {255, 245, 255, 255}, {235, 245, 235, 235}, "..xx.."},
      {"strong_near_255", Slot::kLumaHorizontal, 16, 0x04040404, kRow40, {255, 255, 255, 255}, {250, 250, 250, 250}, "xxxxxx"},
      {"alpha_zero", Slot::kLumaHorizontal, 16, 0x04040404, kRow12, {100, 100, 100, 100}, {101, 101, 101, 101}, "......"},
      {"vertical_8_rows_one_quarter", Slot::kLumaVertical, 8, 0x00000100, kRow40, {100, 100, 100, 100}, {110, 110, 110, 110},
       ".xxxx."},
      {"chroma_vertical_4_rows", Slot::kChromaVertical, 4, 0x03000100, kRow40, {100, 100, 100, 100}, {110, 110, 110, 110},
       "..xx.."},
      {"chroma_strong", Slot::kChromaVertical, 8, 0x04040404, kRow40, {100, 100, 100, 100}, {110, 110, 110, 110}, "..xx.."},
  };
}

TEST(H264Deblocking, EdgeCases) {
  for (NamedCore& c : Cores()) {
    for (const EdgeCase& e : EdgeCases()) {
      SCOPED_TRACE(std::string(c.name) + " " + e.name);
      EdgePlane before(e.slot, e.rows);
      std::memset(before.bytes, 0x5A, sizeof before.bytes);
      const std::ptrdiff_t a = before.across(), d = before.q0() - before.p0();
      for (int i = 0; i < before.lines(); ++i) {
        uint8_t* p0 = before.lineP0(i);
        for (int k = 0; k < 4; ++k) {
          p0[-k * a] = static_cast<uint8_t>(e.p[k]);
          p0[d + k * a] = static_cast<uint8_t>(e.q[k]);
        }
      }
      EdgePlane after = before;
      const int result = after.call(*c.core, e.strengths, e.record.data());
      EXPECT_TRUE(MatchesModel(before, after, e.strengths, e.record.data()));
      if (e.slot == Slot::kLumaHorizontal && e.record[0] == 0) {
        EXPECT_EQ(result, 0);
      }
      for (int i = 0; i < before.lines(); ++i) {
        const bool open = ((e.strengths >> (8 * before.quarter(i))) & 0xFF) != 0;
        const uint8_t* b = before.lineP0(i);
        const uint8_t* f = after.lineP0(i);
        const std::ptrdiff_t at[6] = {-2 * a, -a, 0, d, d + a, d + 2 * a};
        for (int k = 0; k < 6; ++k) {
          const bool changed = b[at[k]] != f[at[k]];
          EXPECT_EQ(changed, open && e.changes[k] == 'x') << "line " << i << " sample " << k;
        }
        if (e.maxStep >= 0) {
          EXPECT_LE(std::abs(f[0] - b[0]), e.maxStep) << "line " << i;
          EXPECT_LE(std::abs(f[d] - b[d]), e.maxStep) << "line " << i;
        }
        if (e.maxP1Step >= 0) {
          EXPECT_LE(std::abs(f[-a] - b[-a]), e.maxP1Step) << "line " << i;
          EXPECT_LE(std::abs(f[d + a] - b[d + a]), e.maxP1Step) << "line " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace orx::dsp
