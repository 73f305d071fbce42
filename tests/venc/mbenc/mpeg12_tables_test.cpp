// The MPEG-1/2 code tables: each is a prefix code (Kraft sum at most 1), the two coefficient
// tables cover the same pairs, and the built lookup tables agree with their text rows.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/venc/mbenc/code_table_files.h"
#include "venc/mbenc/mpeg12_tables.h"

namespace orx::venc::test {
namespace {

// Writes the code most significant bit first and keeps leading zeros, which matter for prefix
// comparison: code 5 with length 4 gives "0101". Length 0 gives an empty string.
std::string Bits(uint32_t code, int length) {
  std::string s;
  for (int i = length - 1; i >= 0; --i) s.push_back(((code >> i) & 1) ? '1' : '0');
  return s;
}

std::string Bits(const VlcCode& c) { return Bits(c.code, c.length); }

// Lists the complete words a decoder can meet at one coefficient position. Each row yields two
// words because the sign bit follows the code, while end of block and escape have no sign here.
std::vector<std::string> AcCodes(std::span<const AcCodeRow> rows, const std::string& endOfBlock) {
  std::vector<std::string> codes = {endOfBlock, Bits(kDctEscape)};
  for (const AcCodeRow& row : rows) {
    const std::string code = Bits(ParseCodeString(row.code));
    codes.push_back(code + "0");
    codes.push_back(code + "1");
  }
  return codes;
}

TEST(Mpeg12Tables, EveryTableIsAPrefixCode) {
  const Mpeg12Tables& t = GetMpeg12Tables();
  struct Table {
    std::string name;
    std::vector<std::string> codes;
  };
  // The order of the entries matters: the size check at the end of the test reaches the
  // first-coefficient table as tables[4].
  std::vector<Table> tables;
  std::vector<std::string> luma, chroma;
  for (const DcSizeRow& row : DcSizeLumaRows()) luma.push_back(Bits(ParseCodeString(row.code)));
  for (const DcSizeRow& row : DcSizeChromaRows()) chroma.push_back(Bits(ParseCodeString(row.code)));
  tables.push_back({"B.12", luma});
  tables.push_back({"B.13", chroma});
  tables.push_back({"B.14", AcCodes(DctTableZeroRows(), Bits(kEndOfBlockZero))});
  tables.push_back({"B.15", AcCodes(DctTableOneRows(), Bits(kEndOfBlockOne))});
  // In the first position of a non-intra block, 1s replaces end_of_block and 11s.
  std::vector<std::string> first = {"10", "11"};
  for (const std::string& code : AcCodes(DctTableZeroRows(), "")) {
    // Drops the empty end-of-block entry passed in above and both signed forms of the code 11,
    // "110" and "111", since "10" and "11" take their place.
    if (!code.empty() && code.rfind("11", 0) != 0) first.push_back(code);
  }
  tables.push_back({"B.14 first coefficient", first});
  // The escape is listed with the increments because it can stand where an increment is expected,
  // so the two must not be confusable.
  std::vector<std::string> increments = {Bits(kMacroblockEscape)};
  for (int n = 1; n <= 33; ++n) increments.push_back(Bits(t.addressIncrement[n]));
  tables.push_back({"B.1", increments});
  for (int type = 0; type < 3; ++type) {
    std::vector<std::string> codes;
    for (const VlcCode& c : t.macroblockType[type]) {
      // Length 0 marks a flag combination without a code. Its empty string would be a prefix of
      // every other word, so it must stay out.
      if (c.length) codes.push_back(Bits(c));
    }
    tables.push_back({"B." + std::to_string(2 + type), codes});
  }
  std::vector<std::string> patterns;
  for (const VlcCode& c : t.codedBlockPattern) patterns.push_back(Bits(c));
  tables.push_back({"B.9", patterns});
  // Motion codes with their sign bits, 0..16 (B.10) and 0..32 (the MPEG-4 continuation).
  for (int limit : {16, 32}) {
    // Motion code 0 has no sign bit. The others appear with both signs, giving 33 words for limit
    // 16 and 65 for limit 32.
    std::vector<std::string> motion = {Bits(t.motionCode[0])};
    for (int m = 1; m <= limit; ++m) {
      motion.push_back(Bits(t.motionCode[m]) + "0");
      motion.push_back(Bits(t.motionCode[m]) + "1");
    }
    tables.push_back({"motion codes to " + std::to_string(limit), motion});
  }
  for (const Table& table : tables) {
    SCOPED_TRACE(table.name);
    // A word of n bits takes 2^-n of the code space, so a prefix code cannot exceed 1; less than 1
    // means that some bit patterns are unassigned.
    EXPECT_LE(CheckPrefixCode(table.codes, table.name), 1.0);
  }
  // The 3 are "10", "11" and the escape; the 110 rows are the table's 111 less the one for 11,
  // each with two signs.
  EXPECT_EQ(tables[4].codes.size(), 3u + 2 * 110) << "1s, 11s dropped, escape and 110 rows";
}

TEST(Mpeg12Tables, BothCoefficientTablesCoverTheSamePairs) {
  std::set<std::pair<int, int>> zero, one;
  for (const AcCodeRow& row : DctTableZeroRows()) zero.insert({row.run, row.level});
  for (const AcCodeRow& row : DctTableOneRows()) one.insert({row.run, row.level});
  // Sets drop duplicates, so a pair listed twice in place of another would lower this count.
  EXPECT_EQ(zero.size(), 111u);
  EXPECT_EQ(zero, one);
}

TEST(Mpeg12Tables, BuiltEntriesCarryCodeSignAndLength) {
  const Mpeg12Tables& t = GetMpeg12Tables();
  struct Case {
    const uint32_t* table;
    int level;
    int run;
    std::string bits;  // code and sign
  };
  // The last bit of each string is the sign, 1 for negative: "110" is code 11 with a positive
  // level, "0111" is code 011 with a negative one.
  const Case cases[] = {
      {t.acTableZero, 1, 0, "110"},    {t.acTableZero, -1, 1, "0111"},
      {t.acTableZero, 40, 0, "0000000000100000"}, {t.acTableZero, -1, 31, "00000000000110111"},
      {t.acTableOne, 1, 0, "100"},     {t.acTableOne, -15, 0, "111111111"},
      {t.acTableZero, 41 - 1, 1, ""},  // no code for run 1 level 40: escape
  };
  for (const Case& c : cases) {
    const uint32_t entry = c.table[AcIndex(c.level, c.run)];
    // An entry of 0 means the pair has no code of its own, so there is no length or bits to
    // compare.
    if (c.bits.empty()) {
      EXPECT_EQ(entry, 0u);
      continue;
    }
    // Comparing strings checks the packed length together with the bits, so a lost leading zero
    // fails too.
    EXPECT_EQ(Bits(PackedBits(entry), static_cast<int>(PackedLength(entry))), c.bits)
        << "level " << c.level << " run " << c.run;
  }
  // DC: size code then the differential (one's complement style for negatives).
  EXPECT_EQ(Bits(PackedBits(t.dcLuma[2047]), PackedLength(t.dcLuma[2047])), "100");
  // The DC tables are indexed by differential plus 2047. A differential of 0 has size 0, so the
  // size code stands alone.
  EXPECT_EQ(Bits(PackedBits(t.dcChroma[2047]), PackedLength(t.dcChroma[2047])), "00");
  // Size 3 is coded 101; a negative differential is then written as itself plus 2^3 - 1, so -5
  // becomes 2, or 010.
  EXPECT_EQ(Bits(PackedBits(t.dcLuma[2047 - 5]), PackedLength(t.dcLuma[2047 - 5])), "101010");
  // The largest differential, 2047, needs 11 bits, all ones, after the nine-bit size code.
  EXPECT_EQ(Bits(PackedBits(t.dcLuma[2047 + 2047]), PackedLength(t.dcLuma[2047 + 2047])),
            "111111111" "11111111111");
  // Index 0 is the differential -2047: adding 2^11 - 1 gives 0, written as eleven zeros after the
  // ten-bit size code.
  EXPECT_EQ(Bits(PackedBits(t.dcChroma[0]), PackedLength(t.dcChroma[0])),
            "1111111111" "00000000000");
}

}  // namespace
}  // namespace orx::venc::test
