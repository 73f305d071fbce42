/*
 * Derives the optional VC-1 display metadata from the encoder settings and lays it out as an
 * ordered list of value and bit-width pairs. Three independent helpers settle sample aspect, frame
 * rate and colour description, each with a result that means "nothing to signal". The field
 * builder turns those results into presence flags, each followed by its payload, so the order of
 * the pushes is the syntax order.
 */
#include "venc/mbenc/vc1_display_extension.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "venc/common/sample_aspect.h"

namespace orx::venc {

Vc1SampleAspect Vc1SampleAspectOf(const EncoderSettings& s) {
  if (s.aspectX < 1 || s.aspectY < 1 || s.width < 1 || s.height < 1) return {0, 0, 0};
  // The settings give the aspect of the whole picture, so it is divided by width:height to get the
  // sample's: 4:3 at 720x576 gives 2304:2160, reduced to 16:15. The products are taken in 64 bits
  // so that they cannot overflow.
  int64_t w = static_cast<int64_t>(s.height) * s.aspectX;
  int64_t h = static_cast<int64_t>(s.width) * s.aspectY;
  const auto reduce = [&w, &h] {
    const int64_t g = std::gcd(w, h);
    w /= g;
    h /= g;
  };
  reduce();
  // Each side must fit an 8-bit field holding the value minus one. Halving both rounds up and
  // loses some precision: 257:256 becomes 129:128.
  while (w > 256 || h > 256) {
    w = std::max<int64_t>((w + 1) >> 1, 1);
    h = std::max<int64_t>((h + 1) >> 1, 1);
    reduce();
  }
  if (const int code = NamedSampleAspectCode(w, h, 13); code != 0) return {static_cast<uint32_t>(code), 0, 0};
  return {15, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

Vc1FrameRate Vc1FrameRateOf(const EncoderSettings& s) {
  if (s.frameRateIndex < 0 || s.frameRateIndex > 11) return {0, 0, 0};
  const FrameRateEntry& entry = kFrameRateTable[s.frameRateIndex];
  const bool per1001 = entry.rate * 1000.0 < entry.rateX1000 - 1;  // 29.97 against 30000
  constexpr int kNamedRates[7] = {24, 25, 30, 50, 60, 48, 72};
  if (entry.rateX1000 % 1000 == 0) {
    for (uint32_t nr = 1; nr <= 7; ++nr) {
      // The position in kNamedRates plus one is the code, so 29.97 gives nr 3 with dr 2.
      if (kNamedRates[nr - 1] * 1000 == entry.rateX1000) return {nr, per1001 ? 2u : 1u, 0};
    }
  }
  // Other rates are rounded to 1/32 frame/s: 12.5 gives 400, sent as 399.
  return {0, 0, static_cast<uint32_t>(std::lround(entry.rate * 32.0))};
}

bool Vc1StatesColour(const EncoderSettings& s) {
  const int32_t words[3] = {s.colourPrimaries, s.transferCharacteristics, s.matrixCoefficients};
  for (const int32_t word : words) {
    if (word < 1 || word > 255) return false;
  }
  // Code 2 means unspecified, so three of them carry no information.
  return !(words[0] == 2 && words[1] == 2 && words[2] == 2);
}

std::vector<Vc1HeaderField> Vc1DisplayExtensionFields(const EncoderSettings& s) {
  const Vc1SampleAspect aspect = Vc1SampleAspectOf(s);
  const Vc1FrameRate rate = Vc1FrameRateOf(s);
  const bool hasRate = rate.nr != 0 || rate.exp != 0;
  const bool colour = Vc1StatesColour(s);
  if (aspect.code == 0 && !hasRate && !colour) return {{0, 1}};  // DISPLAY_EXT
  std::vector<Vc1HeaderField> fields = {
      {1, 1},                                       // DISPLAY_EXT
      {static_cast<uint32_t>(s.width - 1), 14},     // DISP_HORIZ_SIZE
      {static_cast<uint32_t>(s.height - 1), 14},    // DISP_VERT_SIZE
      {aspect.code != 0 ? 1u : 0u, 1},              // ASPECT_RATIO_FLAG
  };
  if (aspect.code != 0) fields.push_back({aspect.code, 4});  // ASPECT_RATIO
  if (aspect.code == 15) {
    fields.push_back({aspect.width - 1, 8});   // ASPECT_HORIZ_SIZE
    fields.push_back({aspect.height - 1, 8});  // ASPECT_VERT_SIZE
  }
  fields.push_back({hasRate ? 1u : 0u, 1});  // FRAMERATE_FLAG
  if (rate.nr != 0) {
    fields.push_back({0, 1});        // FRAMERATEIND: numerator and denominator codes
    fields.push_back({rate.nr, 8});  // FRAMERATENR
    fields.push_back({rate.dr, 4});  // FRAMERATEDR
  } else if (rate.exp != 0) {
    fields.push_back({1, 1});             // FRAMERATEIND: 1/32 frame/s steps
    fields.push_back({rate.exp - 1, 16});  // FRAMERATEEXP
  }
  fields.push_back({colour ? 1u : 0u, 1});  // COLOR_FORMAT_FLAG
  if (colour) {
    fields.push_back({static_cast<uint32_t>(s.colourPrimaries), 8});          // COLOR_PRIM
    fields.push_back({static_cast<uint32_t>(s.transferCharacteristics), 8});  // TRANSFER_CHAR
    fields.push_back({static_cast<uint32_t>(s.matrixCoefficients), 8});       // MATRIX_COEF
  }
  return fields;
}

}  // namespace orx::venc
