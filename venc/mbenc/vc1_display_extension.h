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
// macroblock rows (1080 does, 1064 takes 1088).
struct Vc1HeaderSize {
  int width;
  int height;
};
inline Vc1HeaderSize Vc1HeaderSizeOf(const EncoderSettings& s) {
  const bool pairs = s.progressiveSequence == 0 && ((s.height + 15) / 16) % 2 != 0;
  return {(s.width + 1) & ~1, pairs ? (s.height + 31) & ~31 : (s.height + 1) & ~1};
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

// DISPLAY_EXT and, when set, its fields in order: the picture's size and its sample aspect
// ratio (no frame rate, no colour words). A lone 0 when no display aspect is set.
std::vector<Vc1HeaderField> Vc1DisplayExtensionFields(const EncoderSettings& s);

}  // namespace orx::venc
