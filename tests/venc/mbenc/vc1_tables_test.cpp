// The VC-1 code tables: the compiled tables against the CSV files they are generated from, the
// structure of each code (prefix-free, Kraft sum), the entry counts of the AC coding sets, the
// escape limits against the escape delta tables, and the built shortcut entries against the
// run-time escape coder.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/venc/mbenc/code_table_files.h"
#include "venc/mbenc/vc1_tables.h"

namespace orx::venc::test {
namespace {

// Writes the low `length` bits of a code from the most significant down, keeping leading zeros, so
// Bits(1, 3) gives "001". Comparing these strings checks value and length together: 01 and 001 are
// equal as numbers but differ as codes.
std::string Bits(uint64_t code, int length) {
  std::string s;
  for (int i = length - 1; i >= 0; --i) s.push_back(((code >> i) & 1) ? '1' : '0');
  return s;
}

// Each CSV row is a map from column name to text. The tests read columns with at(), which throws
// on an absent name, so a renamed column fails the test instead of reading as empty text.
std::vector<std::map<std::string, std::string>> Csv(const std::string& name) { return CodeTableCsv("vc1", name); }

// The position in this array is the set number passed to Vc1AcRows and used as the first index of
// the built ac tables, so the order must not change.
const char* const kAcFiles[8] = {"ac-0-high-motion-intra.csv", "ac-1-high-motion-inter.csv",
                                 "ac-2-low-motion-intra.csv",  "ac-3-low-motion-inter.csv",
                                 "ac-4-mid-rate-intra.csv",    "ac-5-mid-rate-inter.csv",
                                 "ac-6-high-rate-intra.csv",   "ac-7-high-rate-inter.csv"};

TEST(Vc1Tables, MatchTheCsvFiles) {
  for (int set = 0; set < 8; ++set) {
    const auto rows = Csv(kAcFiles[set]);
    const auto built = Vc1AcRows(set);
    // This has to be an ASSERT: the loop below walks `built` in step with the CSV rows and would
    // index past its end if the sizes differed.
    ASSERT_EQ(rows.size(), built.size()) << kAcFiles[set];
    size_t coefficient = 0;
    for (const auto& r : rows) {
      const Vc1AcRow* b = nullptr;
      if (r.at("kind") == "escape") {
        // The escape row is expected at the end of the built rows, with last set to -1. It does
        // not advance `coefficient`, so the CSV may list it at any place among the coefficient
        // rows.
        b = &built.back();
        EXPECT_EQ(b->last, -1);
      } else {
        b = &built[coefficient++];
        EXPECT_EQ(b->last, std::stoi(r.at("last")));
        EXPECT_EQ(b->run, std::stoi(r.at("run")));
        EXPECT_EQ(b->level, std::stoi(r.at("level")));
      }
      EXPECT_EQ(Bits(b->code, b->length), r.at("code_bin")) << kAcFiles[set];
    }
  }
  for (const auto& r : Csv("dc-differential.csv")) {
    const auto rows = Vc1DcRows(std::stoi(r.at("transdctab")), r.at("component") == "chroma");
    // The CSV index is used directly as the row position, so the built rows must be sorted by
    // symbol without gaps. The symbol check that follows catches a shifted table.
    const Vc1SymbolRow& b = rows[static_cast<size_t>(std::stoi(r.at("index")))];
    EXPECT_EQ(b.symbol, std::stoi(r.at("index")));
    EXPECT_EQ(Bits(b.code, b.length), r.at("code_bin"));
  }
  for (const auto& r : Csv("mvdata-progressive.csv")) {
    const auto rows = Vc1MvDataRows(std::stoi(r.at("mvtab")));
    const Vc1SymbolRow& b = rows[static_cast<size_t>(std::stoi(r.at("symbol")))];
    EXPECT_EQ(b.symbol, std::stoi(r.at("symbol")));
    EXPECT_EQ(Bits(b.code, b.length), r.at("code_bin"));
  }
  for (const auto& r : Csv("cbpcy-i.csv")) {
    const Vc1SymbolRow& b = Vc1CbpcyIRows()[static_cast<size_t>(std::stoi(r.at("cbpcy")))];
    EXPECT_EQ(Bits(b.code, b.length), r.at("code_bin"));
  }
  for (const auto& r : Csv("cbpcy-p.csv")) {
    const Vc1SymbolRow& b = Vc1CbpcyPRows(std::stoi(r.at("cbptab")))[static_cast<size_t>(std::stoi(r.at("cbpcy")))];
    EXPECT_EQ(Bits(b.code, b.length), r.at("code_bin"));
  }
  size_t fraction = 0;
  for (const auto& r : Csv("bfraction.csv")) {
    // Only rows of kind "fraction" have a built counterpart. `fraction` counts just those, which
    // keeps the two sequences aligned when other kinds stand between them.
    if (r.at("kind") != "fraction") continue;
    const Vc1BFractionRow& b = Vc1BFractionRows()[fraction++];
    EXPECT_EQ(b.numerator, std::stoi(r.at("numerator")));
    EXPECT_EQ(b.denominator, std::stoi(r.at("denominator")));
    EXPECT_EQ(b.scaleFactor, std::stoi(r.at("scale_factor_256")));
    EXPECT_EQ(Bits(b.code, b.length), r.at("code_bin"));
  }
  // The loop visits CSV rows only, so this comparison is what detects built fractions that have no
  // row in the file.
  EXPECT_EQ(fraction, Vc1BFractionRows().size());
  static const char* const kScans[4] = {"progressive-8x8-inter", "progressive-8x8-intra-normal",
                                        "progressive-8x8-intra-vertical", "progressive-8x8-intra-horizontal"};
  for (const auto& r : Csv("scans.csv")) {
    for (int s = 0; s < 4; ++s) {
      // The position in kScans is the argument of Vc1ScanRaster, and rows of scans not named there
      // are skipped.
      if (r.at("scan") != kScans[s]) continue;
      EXPECT_EQ(Vc1ScanRaster(s)[std::stoi(r.at("idx"))], std::stoi(r.at("rowmajor"))) << kScans[s];
    }
  }
}

// Every table is prefix-free; the sets the standard gives whole are complete (the mid-rate
// sets leave one 9-bit code unused).
TEST(Vc1Tables, CodesArePrefixFree) {
  // Generic over the row type: anything with `code` and `length` works, so the AC, symbol and
  // fraction rows share one check.
  const auto codesOf = [](auto rows) {
    std::vector<std::string> codes;
    for (const auto& r : rows) codes.push_back(Bits(r.code, r.length));
    return codes;
  };
  for (int set = 0; set < 8; ++set) {
    const double kraft = CheckPrefixCode(codesOf(Vc1AcRows(set)), kAcFiles[set]);
    if (set == 4 || set == 5) {
      // One unused code of 9 bits takes 1/512 from the full sum of 1. The terms are powers of two,
      // so the sum is exact in a double.
      EXPECT_DOUBLE_EQ(kraft, 511.0 / 512.0) << kAcFiles[set];
    } else {
      EXPECT_DOUBLE_EQ(kraft, 1.0) << kAcFiles[set];
    }
  }
  for (int table = 0; table < 2; ++table) {
    for (bool chroma : {false, true}) EXPECT_DOUBLE_EQ(CheckPrefixCode(codesOf(Vc1DcRows(table, chroma)), "dc"), 1.0);
  }
  for (int table = 0; table < 4; ++table) {
    EXPECT_DOUBLE_EQ(CheckPrefixCode(codesOf(Vc1MvDataRows(table)), "mvdata"), 1.0);
    EXPECT_DOUBLE_EQ(CheckPrefixCode(codesOf(Vc1CbpcyPRows(table)), "cbpcy-p"), 1.0);
  }
  EXPECT_DOUBLE_EQ(CheckPrefixCode(codesOf(Vc1CbpcyIRows()), "cbpcy-i"), 1.0);
  // Only the upper bound is required here, because the fraction codes are not assumed to use up
  // the whole code space.
  EXPECT_LE(CheckPrefixCode(codesOf(Vc1BFractionRows()), "bfraction"), 1.0);
  std::vector<std::string> first, second;
  const Vc1Tables& t = GetVc1Tables();
  // Both escape level size tables are indexed by the size itself, so the loops start at the first
  // size each one codes: 1 to 11 for the first, 2 to 8 for the second.
  for (int size = 1; size <= 11; ++size) first.push_back(Bits(t.escLevelSizeFirst[size].code, t.escLevelSizeFirst[size].length));
  for (int size = 2; size <= 8; ++size) second.push_back(Bits(t.escLevelSizeSecond[size].code, t.escLevelSizeSecond[size].length));
  EXPECT_DOUBLE_EQ(CheckPrefixCode(first, "esclvlsz first"), 1.0);
  EXPECT_DOUBLE_EQ(CheckPrefixCode(second, "esclvlsz second"), 1.0);
}

// The non-last and last entry counts of the eight sets, and the escape limits the built tables
// hold against the escape delta tables.
TEST(Vc1Tables, EntryCountsAndEscapeLimits) {
  // Each pair is {non-last, last} and leaves out the escape row: set 0 has 119 + 66 = 185
  // coefficient rows, 186 with the escape.
  const int kCounts[8][2] = {{119, 66}, {99, 69}, {85, 47}, {81, 67}, {67, 35}, {58, 44}, {126, 36}, {109, 65}};
  for (int set = 0; set < 8; ++set) {
    int counts[2] = {};
    for (const Vc1AcRow& r : Vc1AcRows(set)) {
      // The escape row carries last = -1 and would index before the array.
      if (r.last >= 0) ++counts[r.last];
    }
    EXPECT_EQ(counts[0], kCounts[set][0]) << set;
    EXPECT_EQ(counts[1], kCounts[set][1]) << set;
  }
  const Vc1Tables& t = GetVc1Tables();
  for (const auto& r : Csv("ac-escape-delta-level.csv")) {
    // lmax is indexed by run and gives a level, while rmax below is indexed by level and gives a
    // run. Both are held per set and per last flag.
    const AcCodeTable& table = t.ac[std::stoi(r.at("set"))][std::stoi(r.at("last"))];
    EXPECT_EQ(table.lmax[std::stoi(r.at("run"))], std::stoi(r.at("delta_level")));
  }
  for (const auto& r : Csv("ac-escape-delta-run.csv")) {
    const AcCodeTable& table = t.ac[std::stoi(r.at("set"))][std::stoi(r.at("last"))];
    EXPECT_EQ(table.rmax[std::stoi(r.at("level"))], std::stoi(r.at("delta_run")));
  }
}

// Each shortcut entry equals the direct code with its sign, or the run-time escape-mode-1/2
// code; pairs the table leaves to the run time have no code of at most 27 bits.
TEST(Vc1Tables, ShortcutsEqualTheRunTimeCoder) {
  const Vc1Tables& t = GetVc1Tables();
  for (int set = 0; set < 8; ++set) {
    for (int last = 0; last < 2; ++last) {
      const AcCodeTable& table = t.ac[set][last];
      for (int run = 0; run <= 47; ++run) {
        for (int level = -64; level <= 63; ++level) {
          if (level == 0) continue;
          // The bias turns the signed level into a non-negative column index.
          const uint32_t entry = table.codes[run][level + kVc1AcTableLevelBias];
          const int magnitude = std::abs(level);
          Vc1LongCode expected{};
          // The magnitude test must come first: level -64 has magnitude 64, which must not be used
          // to index `direct`. A length of 0 marks a pair without a direct code.
          if (magnitude < 64 && table.direct[run][magnitude].length != 0) {
            // The sign follows the code as its lowest bit, 1 for negative. A 3-bit code 101 with a
            // negative level becomes 1011, with length 4.
            expected = {(uint64_t{table.direct[run][magnitude].code} << 1) | (level < 0 ? 1u : 0u),
                        table.direct[run][magnitude].length + 1};
          } else {
            expected = Vc1EscapeCode(table, run, level);
          }
          if (entry == 0) {
            // An empty entry is accepted when the escape coder yields no code, when the code is
            // too long for an entry, or for level -64, which may be left out even if a short
            // enough code exists.
            EXPECT_TRUE(expected.length == 0 || expected.length > kVc1ShortcutLimit || level == -64)
                << set << " " << last << " " << run << " " << level;
            continue;
          }
          // An entry keeps the length in its low 5 bits and the code aligned to the top of the
          // 32-bit word. Code 1011 of length 4 is 0xB0000004: the mask gives 4, and a shift right
          // by 28 gives 1011.
          const int length = static_cast<int>(entry & 31);
          EXPECT_EQ(Bits(entry >> (32 - length), length), Bits(expected.code, expected.length))
              << set << " " << last << " " << run << " " << level;
        }
      }
    }
  }
}

// A level of 65 at run 0 in the high-rate intra set has no direct code; 2 lmax(0) decides
// between escape modes 1 and 2/3.
TEST(Vc1Tables, LevelBeyondTheTableEscapes) {
  const AcCodeTable& table = GetVc1Tables().ac[6][0];
  EXPECT_EQ(table.direct[0][63].length, 0);
  const Vc1LongCode code = Vc1EscapeCode(table, 0, 65);
  // Mode 1 codes the level less lmax, and the remainder must itself be within lmax, hence the
  // factor 2. With an lmax of 40, 65 would leave 25 and fit; with 30 it would leave 35 and not
  // fit.
  if (65 <= 2 * table.lmax[0]) {
    ASSERT_GT(code.length, 0);
    // Mode 1 is recognised by its prefix, the escape code followed by a single 1 bit.
    EXPECT_EQ(Bits(code.code, code.length).substr(0, table.escape.length + 1),
              Bits(table.escape.code, table.escape.length) + "1");
  } else {
    EXPECT_EQ(code.length, 0);  // escape mode 3
  }
}

// Every position 1 .. M - 1 of an anchor distance M of 2 to 8 has a BFRACTION code (the
// fraction reduced), and none outside 0 < position < M.
TEST(Vc1Tables, EveryBPicturePositionHasAFraction) {
  for (int m = 2; m <= 8; ++m) {
    for (int position = 1; position < m; ++position) {
      Vc1Code code{};
      int scale = 0;
      // This covers all 28 pairs but only asks that a code exists; the bits are checked for
      // selected pairs below.
      ASSERT_TRUE(Vc1BFractionCode(position, m, &code, &scale)) << position << "/" << m;
    }
  }
  struct Case {
    int numerator, denominator;
    const char* bits;
  };
  // Several cases are deliberately unreduced: 2/4, 3/6 and 4/8 must all give the code of 1/2,
  // "000", and 2/6 must give the same "001" as 1/3.
  for (const Case& c : std::vector<Case>{{1, 3, "001"}, {2, 3, "010"}, {3, 5, "1110000"}, {4, 5, "1110001"},
                                         {2, 4, "000"}, {2, 6, "001"}, {3, 6, "000"}, {4, 6, "010"},
                                         {2, 8, "011"}, {4, 8, "000"}, {6, 8, "100"}, {7, 8, "1111101"}}) {
    Vc1Code code{};
    int scale = 0;
    ASSERT_TRUE(Vc1BFractionCode(c.numerator, c.denominator, &code, &scale));
    EXPECT_EQ(Bits(code.code, code.length), c.bits) << c.numerator << "/" << c.denominator;
  }
  Vc1Code code{};
  int scale = 0;
  // Positions 0 and M coincide with the anchors themselves, so both ends of the range must be
  // refused.
  EXPECT_FALSE(Vc1BFractionCode(0, 3, &code, &scale));
  EXPECT_FALSE(Vc1BFractionCode(3, 3, &code, &scale));
}

}  // namespace
}  // namespace orx::venc::test
