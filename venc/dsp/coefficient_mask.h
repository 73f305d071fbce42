#pragma once
// Where a block's non-zero coefficients lie along a scan, as one 64-bit word: the block
// coders walk its set bits instead of every scan position up to the last.
#include <cstdint>

namespace orx::dsp {

// Bit p of the answer is set when the coefficient at scan position p is not zero;
// positionToScan[i] is the scan position of coefficient index i (a permutation of 0..63).
using NonzeroScanMaskFn = uint64_t (*)(const int16_t* block, const uint8_t* positionToScan);

// The plain form, coefficient by coefficient.
uint64_t NonzeroScanMask(const int16_t* block, const uint8_t* positionToScan);
// SSE2: the non-zero coefficients found 16 at a time, then only those placed on the scan.
uint64_t NonzeroScanMaskSse2(const int16_t* block, const uint8_t* positionToScan);

// The SSE2 form when the CPU feature word has kCpuSse2, else the plain one.
NonzeroScanMaskFn ChooseNonzeroScanMask(uint32_t features);

// A scan's positions by bytes of coefficient indices: bits[g][n] holds the scan-order bits of
// the indices 8g + k whose bit k is set in n. With it the non-zero coefficients, found 16 at a
// time as two bytes of bits, become a scan-order word in eight look-ups, without a branch on
// how many levels a block has (the loop over the set bits ends at a different count from block
// to block).
struct ScanMaskTable {
  uint64_t bits[8][256];
};
void BuildScanMaskTable(const uint8_t* positionToScan, ScanMaskTable* table);
// The same answer as NonzeroScanMask for the positionToScan the table was built from; SSE2.
uint64_t NonzeroScanMaskByTableSse2(const int16_t* block, const ScanMaskTable& table);

// The last scan position with a non-zero coefficient, position 0 left out (0 when there is
// none): the answer of the cores' FindLastCoefficient for a scan that starts at index 0.
inline int LastScanPosition(uint64_t mask) {
  mask &= ~uint64_t{1};
  return mask == 0 ? 0 : 63 - __builtin_clzll(mask);
}

}  // namespace orx::dsp
