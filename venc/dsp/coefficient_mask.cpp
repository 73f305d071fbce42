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
  for (int group = 0; group < 8; ++group) {
    uint64_t* bits = table->bits[group];
    bits[0] = 0;
    // Each byte is the byte without its lowest set bit plus that bit's scan position.
    for (int n = 1; n < 256; ++n) {
      bits[n] = bits[n & (n - 1)] | uint64_t{1} << positionToScan[8 * group + __builtin_ctz(n)];
    }
  }
}

NonzeroScanMaskFn ChooseNonzeroScanMask(uint32_t features) {
  return (features & kCpuSse2) != 0 ? &NonzeroScanMaskSse2 : &NonzeroScanMask;
}

}  // namespace orx::dsp
