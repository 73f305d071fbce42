#pragma once
// A test-only reader of the Kalder stream, written from the stream's description rather than
// from the encoder: MPEG-2 sequence, GOP, picture and slice headers around an MPEG-4 style
// macroblock layer (not-coded bits, MCBPC and CBPY in I and P pictures, the MPEG-2 B-picture
// macroblock types and patterns, absolute 5-bit quantisers, median-predicted vectors with MPEG-2
// motion codes, MPEG-4 DC size and TCOEF codes with their three escapes). It rebuilds the
// pictures with its own MPEG-2 inverse quantisation (from the matrices the sequence header
// loads, on the linear or the non-linear quantiser scale), a floating-point inverse DCT and half-sample motion compensation. The MPEG-4 code
// words come from the CSV files in tests/data/mpeg4; the MPEG-2 macroblock type and pattern
// codes from the MPEG-1/2 tables, which the MPEG-1/2 tests check against ffmpeg.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "venc/common/encoder_settings.h"

namespace orx::venc::test {

struct KalderVector {
  int x = 0;
  int y = 0;
  bool operator==(const KalderVector&) const = default;
};

struct KalderMacroblock {
  bool skipped = false;
  uint32_t flags = 0;  // MBINFO_INTRA, _PATTERN, _BACKWARD, _FORWARD, _QUANT, _FIELD as read
  int cbp = 0;         // bit 5 block Y0 .. bit 0 Cr
  int quantiser = 0;   // quantiser_scale_code in force
  KalderVector forward, backward;
  // Levels by scan position; position 0 of an intra block is its DC level.
  std::array<std::array<int, 64>, 6> levels{};
};

struct KalderPicture {
  int type = 0;  // 1 I, 2 P, 3 B
  int temporalReference = 0;
  int display = 0;  // the GOP's first display number + temporal_reference
  int fCodes[4] = {};
  int intraDcPrecision = 0;
  bool framePredFrameDct = true;
  bool nonLinearScale = false;  // q_scale_type: quantisers on the non-linear scale
  std::vector<KalderMacroblock> mbs;
  std::vector<uint8_t> planes;  // the rebuilt picture, planar 4:2:0 at the coded size
};

struct KalderStream {
  int width = 0, height = 0;
  int chromaFormat = -1;
  bool progressiveSequence = true;
  bool loadedIntraMatrix = false, loadedNonIntraMatrix = false;
  std::vector<KalderPicture> pictures;  // coding order
  std::string error;                    // empty when the whole stream was read
};

KalderStream ReadKalder(const std::vector<uint8_t>& bytes);

// User matrices for both kinds of block: the reader knows no default matrix and takes them
// from the sequence header.
void LoadKalderReaderMatrices(EncoderSettings& settings);

// The picture at the display size (planar 4:2:0), cut from a rebuilt one at the coded size.
std::vector<uint8_t> KalderDisplayPicture(const KalderPicture& picture, int width, int height);

}  // namespace orx::venc::test
