#pragma once
// Code tables of the VC-1 interlaced-frame macroblock layer: the 1-reference interlaced MVDATA
// tables (IMVTAB), the interlaced CBPCY tables (ICBPTAB), the macroblock-mode tables without the
// 4MV switch (MBMODETAB), the 2MVBP tables and the interlaced 8x8 scan. The source rows are the
// generated vc1_interlaced_*.inc and vc1_2mvbp.inc files beside this file; the lookup tables are
// built from them once per process.
#include <cstdint>
#include <span>

#include "venc/mbenc/vc1_tables.h"

namespace orx::venc {

// Kinds of an interlaced-frame macroblock mode.
enum Vc1FrameMbKind : int {
  kVc1FrameMbOneVector = 0,
  kVc1FrameMbTwoFieldVectors = 1,
  kVc1FrameMbIntra = 2,
};

// Source rows.
struct Vc1TableSymbolRow {
  int table;
  int symbol;
  int length;
  uint32_t code;
};
struct Vc1FrameMbModeRow {
  int table;
  Vc1FrameMbKind kind;
  int vectorData;      // 0 none, 1 one vector, 2 told by 2MVBP
  int codedBlocks;     // 0 none, 1 ICBPCY follows, 2 a CBPPRESENT bit follows
  int fieldTransform;  // 0 frame, 1 field, 2 a FIELDTX bit follows
  int length;
  uint32_t code;
};

std::span<const Vc1TableSymbolRow> Vc1InterlacedMvDataRows();  // IMVTAB 0..3, 72 symbols each
std::span<const Vc1TableSymbolRow> Vc1InterlacedCbpcyRows();   // ICBPTAB 0..7, patterns 1..63
std::span<const Vc1FrameMbModeRow> Vc1FrameMbModeRows();        // MBMODETAB 0..3, 9 modes each
std::span<const Vc1TableSymbolRow> Vc1TwoMvBpRows();            // 2MVBPTAB 0..3, patterns 0..3
// Raster positions of the interlaced 8x8 scan in scan order.
const uint8_t* Vc1InterlacedScanRaster();

// The interlaced-frame macroblock modes the encoder writes: one frame vector with vector data
// and coded blocks (frame or field transform), with vector data only, with coded blocks only
// (frame or field transform), and intra.
enum class Vc1FrameMbMode : int {
  kVectorCodedFrame = 0,
  kVectorCodedField,
  kVector,
  kCodedFrame,
  kCodedField,
  kIntra,
};
inline constexpr int kVc1FrameMbModes = 6;

inline constexpr int kVc1InterlacedMvEscape = 71;

struct Vc1InterlacedTables {
  Vc1Code mvData[4][72];  // [IMVTAB][symbol]
  Vc1Code cbpcy[8][64];   // [ICBPTAB][pattern]; pattern 0 repeats pattern 1 and is never written
  Vc1Code mbMode[4][kVc1FrameMbModes];  // [MBMODETAB][mode]
  Vc1Code twoMvBp[4][4];  // [2MVBPTAB][pattern]
};

// The tables, built on the first call (thread-safe).
const Vc1InterlacedTables& GetVc1InterlacedTables();

}  // namespace orx::venc
