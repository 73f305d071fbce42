// The VC-1 interlaced-frame code tables built from their generated source rows.
#include "venc/mbenc/vc1_interlaced_tables.h"

#include <cassert>
#include <memory>
#include <mutex>

namespace orx::venc {
namespace {

// Compiles the generated source rows into constant arrays and turns them into lookup tables
// indexed by table number and symbol, so a code is fetched by index rather than searched for.
// Build fills the tables row by row, with ModeOf mapping each macroblock-mode row to the encoder's
// own mode number. GetVc1InterlacedTables runs Build once and then returns the same object, while
// the row accessors expose the raw arrays.
constexpr Vc1TableSymbolRow kMvData[] = {
#include "venc/mbenc/vc1_interlaced_mvdata.inc"
};
constexpr Vc1TableSymbolRow kCbpcy[] = {
#include "venc/mbenc/vc1_interlaced_cbpcy.inc"
};
constexpr Vc1FrameMbModeRow kMbModes[] = {
#include "venc/mbenc/vc1_interlaced_mbmode.inc"
};
constexpr Vc1TableSymbolRow kTwoMvBp[] = {
#include "venc/mbenc/vc1_2mvbp.inc"
};
constexpr uint8_t kScan[64] = {
#include "venc/mbenc/vc1_interlaced_scan.inc"
};

// The encoder's mode of a table row, or -1 for the modes it never writes (two field vectors).
int ModeOf(const Vc1FrameMbModeRow& r) {
  if (r.kind == kVc1FrameMbIntra) return static_cast<int>(Vc1FrameMbMode::kIntra);
  if (r.kind != kVc1FrameMbOneVector) return -1;
  if (r.vectorData == 1 && r.codedBlocks == 1) {
    return static_cast<int>(r.fieldTransform ? Vc1FrameMbMode::kVectorCodedField : Vc1FrameMbMode::kVectorCodedFrame);
  }
  // The coded case has already returned, so this takes one-vector rows whose codedBlocks is 0 or
  // 2.
  if (r.vectorData == 1) return static_cast<int>(Vc1FrameMbMode::kVector);
  return static_cast<int>(r.fieldTransform ? Vc1FrameMbMode::kCodedField : Vc1FrameMbMode::kCodedFrame);
}

std::unique_ptr<Vc1InterlacedTables> Build() {
  auto t = std::make_unique<Vc1InterlacedTables>();
  for (const Vc1TableSymbolRow& r : kMvData) t->mvData[r.table][r.symbol] = {r.code, r.length};
  for (const Vc1TableSymbolRow& r : kCbpcy) t->cbpcy[r.table][r.symbol] = {r.code, r.length};
  // This must follow the row loop above: the rows start at pattern 1, so an earlier copy would
  // take an unfilled entry.
  for (auto& table : t->cbpcy) table[0] = table[1];
  for (const Vc1FrameMbModeRow& r : kMbModes) {
    const int mode = ModeOf(r);
    // A mode of -1 would index before the start of the array.
    if (mode >= 0) t->mbMode[r.table][mode] = {r.code, r.length};
  }
  for (const Vc1TableSymbolRow& r : kTwoMvBp) t->twoMvBp[r.table][r.symbol] = {r.code, r.length};
  return t;
}

}  // namespace

std::span<const Vc1TableSymbolRow> Vc1InterlacedMvDataRows() { return kMvData; }
std::span<const Vc1TableSymbolRow> Vc1InterlacedCbpcyRows() { return kCbpcy; }
std::span<const Vc1FrameMbModeRow> Vc1FrameMbModeRows() { return kMbModes; }
std::span<const Vc1TableSymbolRow> Vc1TwoMvBpRows() { return kTwoMvBp; }
const uint8_t* Vc1InterlacedScanRaster() { return kScan; }

const Vc1InterlacedTables& GetVc1InterlacedTables() {
  static std::once_flag once;
  static std::unique_ptr<Vc1InterlacedTables> tables;
  // Concurrent first callers wait here until the build ends. If Build throws, the flag stays unset
  // and the next call tries again.
  std::call_once(once, [] { tables = Build(); });
  return *tables;
}

}  // namespace orx::venc
