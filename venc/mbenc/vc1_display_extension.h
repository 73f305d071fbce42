// The VC-1 advanced-profile sequence header's display extension, shared by the in-stream header
// and the codec-private header so that both say the same.
#pragma once

#include <cstdint>
#include <vector>

#include "venc/common/encoder_settings.h"

namespace orx::venc {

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
