/*
 * Turns code strings into tables that can be indexed directly by the value to be written. The
 * first call of GetMpeg12Tables runs BuildTables on one static object, and ParseCodeString
 * converts each string to bits and a length. DC and AC codes are then joined with their
 * differential or sign bits and packed into one word, while the other tables keep plain VlcCode
 * entries. Combinations without a source row stay zero from static initialisation, and length 0
 * marks them as having no code.
 */
#include "venc/mbenc/mpeg12_tables.h"

#include <cstdlib>

namespace orx::venc {
namespace {

constexpr DcSizeRow kDcSizeLuma[] = {
#include "venc/mbenc/mpeg12_dc_size_luma.inc"
};
constexpr DcSizeRow kDcSizeChroma[] = {
#include "venc/mbenc/mpeg12_dc_size_chroma.inc"
};
constexpr AcCodeRow kDctTableZero[] = {
#include "venc/mbenc/mpeg12_dct_table_zero.inc"
};
constexpr AcCodeRow kDctTableOne[] = {
#include "venc/mbenc/mpeg12_dct_table_one.inc"
};
// BuildDcTable uses the size as a row index, and differentials up to 2047 need sizes 0 to 11,
// hence 12 rows.
static_assert(std::size(kDcSizeLuma) == 12 && std::size(kDcSizeChroma) == 12);
static_assert(std::size(kDctTableZero) == 111 && std::size(kDctTableOne) == 111);

// macroblock_address_increment 1..33, ISO/IEC 13818-2 Table B.1.
constexpr const char* kAddressIncrement[34] = {
    "",            "1",           "011",         "010",         "0011",
    "0010",        "0001 1",      "0001 0",      "0000 111",    "0000 110",
    "0000 1011",   "0000 1010",   "0000 1001",   "0000 1000",   "0000 0111",
    "0000 0110",   "0000 0101 11", "0000 0101 10", "0000 0101 01", "0000 0101 00",
    "0000 0100 11", "0000 0100 10", "0000 0100 011", "0000 0100 010", "0000 0100 001",
    "0000 0100 000", "0000 0011 111", "0000 0011 110", "0000 0011 101", "0000 0011 100",
    "0000 0011 011", "0000 0011 010", "0000 0011 001", "0000 0011 000",
};

// macroblock_type, ISO/IEC 13818-2 Tables B.2 (I), B.3 (P) and B.4 (B), by the flags
// intra (1), pattern (2), backward (4), forward (8) and quantiser (16).
struct MacroblockTypeRow {
  // 1 is I, 2 is P and 3 is B; BuildTables subtracts 1 to get the table index.
  int pictureType;
  unsigned flags;
  const char* code;
};
constexpr unsigned kIntra = 1, kPattern = 2, kBackward = 4, kForward = 8, kQuant = 16;
// The quantiser flag appears only together with pattern or intra, so a quantiser change can't be
// sent on a macroblock that has neither. A flag combination not listed for a picture type keeps
// length 0.
constexpr MacroblockTypeRow kMacroblockTypes[] = {
    {1, kIntra, "1"},
    {1, kQuant | kIntra, "01"},
    {2, kForward | kPattern, "1"},
    {2, kPattern, "01"},
    {2, kForward, "001"},
    {2, kIntra, "0001 1"},
    {2, kQuant | kForward | kPattern, "0001 0"},
    {2, kQuant | kPattern, "0000 1"},
    {2, kQuant | kIntra, "0000 01"},
    {3, kForward | kBackward, "10"},
    {3, kForward | kBackward | kPattern, "11"},
    {3, kBackward, "010"},
    {3, kBackward | kPattern, "011"},
    {3, kForward, "0010"},
    {3, kForward | kPattern, "0011"},
    {3, kIntra, "0001 1"},
    {3, kQuant | kForward | kBackward | kPattern, "0001 0"},
    {3, kQuant | kForward | kPattern, "0000 11"},
    {3, kQuant | kBackward | kPattern, "0000 10"},
    {3, kQuant | kIntra, "0000 01"},
};

// coded_block_pattern 0..63, ISO/IEC 13818-2 Table B.9 (0 exists only in MPEG-2 syntax).
constexpr const char* kCodedBlockPattern[64] = {
    "0000 0000 1", "0101 1",     "0100 1",     "0011 01",    "1101",       "0010 111",
    "0010 011",    "0001 1111",  "1100",       "0010 110",   "0010 010",   "0001 1110",
    "1001 1",      "0001 1011",  "0001 0111",  "0001 0011",  "1011",       "0010 101",
    "0010 001",    "0001 1101",  "1000 1",     "0001 1001",  "0001 0101",  "0001 0001",
    "0011 11",     "0000 1111",  "0000 1101",  "0000 0001 1", "0111 1",    "0000 1011",
    "0000 0111",   "0000 0011 1", "1010",      "0010 100",   "0010 000",   "0001 1100",
    "0011 10",     "0000 1110",  "0000 1100",  "0000 0001 0", "1000 0",    "0001 1000",
    "0001 0100",   "0001 0000",  "0111 0",     "0000 1010",  "0000 0110",  "0000 0011 0",
    "1001 0",      "0001 1010",  "0001 0110",  "0001 0010",  "0110 1",     "0000 1001",
    "0000 0101",   "0000 0010 1", "0110 0",    "0000 1000",  "0000 0100",  "0000 0010 0",
    "111",         "0101 0",     "0100 0",     "0011 00",
};

// motion_code magnitudes 0..16 (ISO/IEC 13818-2 Table B.10, without the sign bit); MPEG-4
// callers go on to 32 with the codes of the MPEG-4 motion vector table, whose first 17 are the
// same (the generated rows hold all 33).
constexpr const char* kMotionCode[17] = {
    "1",              "01",             "001",            "0001",
    "0000 11",        "0000 101",       "0000 100",       "0000 011",
    "0000 0101 1",    "0000 0101 0",    "0000 0100 1",    "0000 0100 01",
    "0000 0100 00",   "0000 0011 11",   "0000 0011 10",   "0000 0011 01",
    "0000 0011 00",
};
constexpr const char* kMpeg4MotionCode[33] = {
#include "venc/mbenc/mpeg4_motion_code_rows.inc"
};

// The code goes to the top of the word and the length to the low byte: code 011 of length 3
// becomes 0x60000003. The length must be 1 to 24, since 0 would shift by 32 and a longer code
// would run into the length byte.
uint32_t PackLeftAligned(uint32_t code, int length) {
  return (code << (32 - length)) | static_cast<uint32_t>(length);
}

// Counts the bits of the magnitude: 0 gives 0, 5 gives 3 and 2047 gives 11. The argument must not
// be negative, as a negative value would not shift down to zero.
int DcSize(int magnitude) {
  int size = 0;
  while (magnitude >> size) ++size;
  return size;
}

void BuildDcTable(std::span<const DcSizeRow> rows, uint32_t* table) {
  for (int d = -kDcDifferentialLimit; d <= kDcDifferentialLimit; ++d) {
    const int size = DcSize(std::abs(d));
    // The row is found by position, not by its size field, so the rows must be in ascending order
    // of size from 0.
    const VlcCode sizeCode = ParseCodeString(rows[size].code);
    // dct_dc_differential: the value when positive, value + 2^size - 1 when negative.
    const uint32_t differential = d >= 0 ? static_cast<uint32_t>(d)
                                         : static_cast<uint32_t>(d + (1 << size) - 1);
    // The differential takes exactly size bits after the size code. For 5 these are 101, and for
    // -5, also size 3, -5 + 7 = 2 gives 010. The leading bit thus tells the sign, and size 0 adds
    // no bits.
    const uint32_t code = (sizeCode.code << size) | differential;
    table[d + kDcDifferentialLimit] = PackLeftAligned(code, sizeCode.length + size);
  }
}

// Each row fills two entries, with the sign as the last bit: 0 for the positive level, 1 for the
// negative. Code 011 becomes 0110 and 0111, both of length 4. Rows must stay within level 40 and
// run 31, or AcIndex would point at another pair's entry or past the table.
void BuildAcTable(std::span<const AcCodeRow> rows, uint32_t* table) {
  for (const AcCodeRow& row : rows) {
    const VlcCode code = ParseCodeString(row.code);
    const int length = code.length + 1;
    table[AcIndex(row.level, row.run)] = PackLeftAligned(code.code << 1, length);
    table[AcIndex(-row.level, row.run)] = PackLeftAligned((code.code << 1) | 1, length);
  }
}

// Writes only the entries that have a code, so it relies on the tables being zero beforehand.
void BuildTables(Mpeg12Tables& t) {
  BuildDcTable(DcSizeLumaRows(), t.dcLuma);
  BuildDcTable(DcSizeChromaRows(), t.dcChroma);
  BuildAcTable(DctTableZeroRows(), t.acTableZero);
  BuildAcTable(DctTableOneRows(), t.acTableOne);
  // Starts at 1 because an address increment of 0 does not exist; that entry keeps length 0.
  for (int n = 1; n <= 33; ++n) t.addressIncrement[n] = ParseCodeString(kAddressIncrement[n]);
  for (const MacroblockTypeRow& row : kMacroblockTypes) {
    t.macroblockType[row.pictureType - 1][row.flags] = ParseCodeString(row.code);
  }
  for (int cbp = 0; cbp < 64; ++cbp) t.codedBlockPattern[cbp] = ParseCodeString(kCodedBlockPattern[cbp]);
  for (int m = 0; m <= 32; ++m) {
    // The generated MPEG-4 rows are read only from magnitude 17 on, with the index unshifted
    // because they start at 0 too.
    t.motionCode[m] = ParseCodeString(m <= 16 ? kMotionCode[m] : kMpeg4MotionCode[m]);
  }
}

}  // namespace

// The spans refer to constant arrays with static storage, so they stay valid for the life of the
// program.
std::span<const DcSizeRow> DcSizeLumaRows() { return kDcSizeLuma; }
std::span<const DcSizeRow> DcSizeChromaRows() { return kDcSizeChroma; }
std::span<const AcCodeRow> DctTableZeroRows() { return kDctTableZero; }
std::span<const AcCodeRow> DctTableOneRows() { return kDctTableOne; }

// Leading zeros count towards the length, which is why a code needs both fields: "0001 1" gives
// code 3, length 5. An empty string gives length 0, and beyond 32 digits the first ones would be
// shifted out.
VlcCode ParseCodeString(const char* text) {
  VlcCode result;
  for (const char* c = text; *c; ++c) {
    if (*c != '0' && *c != '1') continue;
    result.code = (result.code << 1) | static_cast<uint32_t>(*c - '0');
    ++result.length;
  }
  return result;
}

const Mpeg12Tables& GetMpeg12Tables() {
  // Built by the first encoder of the process; every later reader sees the finished tables.
  // Each encoder looks them up once and keeps the address; a guarded local static costs one
  // load for any other caller, where a once flag also sets thread-local state on every call.
  static Mpeg12Tables tables;
  // The comma expression lets a function without a result run as a static initialiser. That runs
  // once, and threads arriving during the first call wait until the tables are filled.
  static const bool built = (BuildTables(tables), true);
  static_cast<void>(built);
  return tables;
}

}  // namespace orx::venc
