// The VC-1 advanced-profile sequence header's picture size and display extension, shared by the
// in-stream header, the codec-private header and the samples coded past that size, so that all
// say the same.
#pragma once

#include <cstdint>
#include <vector>

#include "venc/common/encoder_settings.h"

namespace orx::venc {

// MAX_CODED_WIDTH and MAX_CODED_HEIGHT as sizes: the picture's own size (decoders count the
// macroblocks from it, show that size and predict from it); an interlaced frame is coded in
// whole macroblock pairs, so its height is its own only where that gives an even count of
// macroblock rows (1080 does, 1064 takes 1088), and it holds whole pairs of chroma lines: a
// height of 2 mod 4 (474) takes the next multiple of 4 (476). At 474 the chroma plane has an
// odd count of lines, the top field's chroma one more than the bottom's, and decoders differ on
// that last line where a prediction reaches the bottom edge (ffmpeg takes the line above it in
// the field), so their pictures drifted from the reconstruction. The display extension keeps
// the picture's own size.
struct Vc1HeaderSize {
  int width;
  int height;
};
inline Vc1HeaderSize Vc1HeaderSizeOf(const EncoderSettings& s) {
  const bool interlaced = s.progressiveSequence == 0;
  const bool pairs = interlaced && ((s.height + 15) / 16) % 2 != 0;
  const int height = pairs ? (s.height + 31) & ~31 : interlaced ? (s.height + 3) & ~3 : (s.height + 1) & ~1;
  return {(s.width + 1) & ~1, height};
}

struct Vc1HeaderField {
  uint32_t value;
  int bits;
};

// The sample aspect ratio of the settings' display aspect (aspectX:aspectY over width:height):
// code 1..13 for the ratios those codes name, else 15 with the pair itself (each 1..256,
// approximated by halving when larger). Code 0 when no display aspect is set.
struct Vc1SampleAspect {
  uint32_t code;
  uint32_t width;  // code 15 only
  uint32_t height;
};
Vc1SampleAspect Vc1SampleAspectOf(const EncoderSettings& s);

// The frame rate as the display extension states it: FRAMERATENR (1..7 name 24, 25, 30, 50,
// 60, 48 and 72 frames/s) with FRAMERATEDR (1 keeps the rate, 2 takes it times 1000/1001) where
// those name it, else FRAMERATEEXP, the rate in 1/32 frame/s steps less one (12, 12.5 and 15
// exactly; 15000/1001, which neither form names, as its nearest step, 15). `nr` and `exp` are
// both 0 when the settings hold no table rate.
struct Vc1FrameRate {
  uint32_t nr;   // 0: stated by exp
  uint32_t dr;
  uint32_t exp;  // FRAMERATEEXP + 1, or 0
};
Vc1FrameRate Vc1FrameRateOf(const EncoderSettings& s);

// Whether the display extension states the settings' colour words: each a code (1..255), not
// all three "unspecified" (2).
bool Vc1StatesColour(const EncoderSettings& s);

// DISPLAY_EXT and its fields in order: the picture's size, its sample aspect ratio when a
// display aspect is set, the frame rate, and the colour words. Players of the elementary
// stream take the rate and the matrix from here: without a rate they guess one (25 frames/s)
// and play a 29.97 stream too slowly; without the colour words they decode a high-definition
// picture with the BT.601 matrix, its colours shifted (75% green shown as 15/223/5). A lone 0
// when none of an aspect, a rate and colour words is set.
std::vector<Vc1HeaderField> Vc1DisplayExtensionFields(const EncoderSettings& s);

}  // namespace orx::venc
