#pragma once
// A test-only reader of H.264 CAVLC slice data, written from the standard's syntax of the
// sequence and picture parameter sets, the slice header, slice_data, macroblock_layer, mb_pred,
// sub_mb_pred and residual, with nC taken from the coded neighbour blocks of the same slice.
// It reads progressive I and P slices whole and counts what the residual used: coeff_token
// by nC class, the level escapes. The residual blocks are read by CavlcBlockReader, whose
// code words come from the standard's tables, never from the encoder's.
#include <cstdint>
#include <string>
#include <vector>

namespace orx::venc::test {

struct ResidualUse {
  int tokens[5] = {};          // coeff_token read with nC class 0..3, and 4 (chroma DC)
  int codedTokens[5] = {};     // of them those with TotalCoeff above 0
  int escapes = 0;             // levels read with level_prefix 15 or more
  int acLevels = 0;            // non-zero levels off the DC: in AC blocks, and in 4x4 blocks past their first place
  int macroblocks = 0;         // coded macroblocks (skipped ones not counted)
  int skipped = 0;
};

struct SliceDataRead {
  bool ok = false;
  std::string error;
  int pictures = 0;
  int slices = 0;
  ResidualUse intra;  // in I slices
  ResidualUse inter;  // in P slices
};

// Reads every slice of an Annex B byte stream; stops at the first fault with its place.
SliceDataRead ReadH264SliceData(const std::vector<uint8_t>& stream);

}  // namespace orx::venc::test
