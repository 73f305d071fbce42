#include "venc/dsp/coefficient_mask.h"

#include "venc/dsp/cpu_features.h"

namespace orx::dsp {

uint64_t NonzeroScanMask(const int16_t* block, const uint8_t* positionToScan) {
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) {
    if (block[i] != 0) mask |= uint64_t{1} << positionToScan[i];
  }
  return mask;
}

void BuildScanMaskTable(const uint8_t* positionToScan, ScanMaskTable* table) {
  for (int group = 0; group < 16; ++group) {
    for (int nibble = 0; nibble < 16; ++nibble) {
      uint64_t bits = 0;
      for (int k = 0; k < 4; ++k) {
        if (nibble & (1 << k)) bits |= uint64_t{1} << positionToScan[4 * group + k];
      }
      table->bits[group][nibble] = bits;
    }
  }
}

NonzeroScanMaskFn ChooseNonzeroScanMask(uint32_t features) {
  return (features & kCpuSse2) != 0 ? &NonzeroScanMaskSse2 : &NonzeroScanMask;
}

}  // namespace orx::dsp
