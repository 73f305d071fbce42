#include "venc/mbenc/vc1_display_extension.h"

#include <algorithm>
#include <numeric>

#include "venc/common/sample_aspect.h"

namespace orx::venc {

Vc1SampleAspect Vc1SampleAspectOf(const EncoderSettings& s) {
  if (s.aspectX < 1 || s.aspectY < 1 || s.width < 1 || s.height < 1) return {0, 0, 0};
  int64_t w = static_cast<int64_t>(s.height) * s.aspectX;
  int64_t h = static_cast<int64_t>(s.width) * s.aspectY;
  const auto reduce = [&w, &h] {
    const int64_t g = std::gcd(w, h);
    w /= g;
    h /= g;
  };
  reduce();
  while (w > 256 || h > 256) {
    w = std::max<int64_t>((w + 1) >> 1, 1);
    h = std::max<int64_t>((h + 1) >> 1, 1);
    reduce();
  }
  if (const int code = NamedSampleAspectCode(w, h, 13); code != 0) return {static_cast<uint32_t>(code), 0, 0};
  return {15, static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

std::vector<Vc1HeaderField> Vc1DisplayExtensionFields(const EncoderSettings& s) {
  const Vc1SampleAspect aspect = Vc1SampleAspectOf(s);
  if (aspect.code == 0) return {{0, 1}};  // DISPLAY_EXT
  std::vector<Vc1HeaderField> fields = {
      {1, 1},                                       // DISPLAY_EXT
      {static_cast<uint32_t>(s.width - 1), 14},     // DISP_HORIZ_SIZE
      {static_cast<uint32_t>(s.height - 1), 14},    // DISP_VERT_SIZE
      {1, 1},                                       // ASPECT_RATIO_FLAG
      {aspect.code, 4},                             // ASPECT_RATIO
  };
  if (aspect.code == 15) {
    fields.push_back({aspect.width - 1, 8});   // ASPECT_HORIZ_SIZE
    fields.push_back({aspect.height - 1, 8});  // ASPECT_VERT_SIZE
  }
  fields.push_back({0, 1});  // FRAMERATE_FLAG
  fields.push_back({0, 1});  // COLOR_FORMAT_FLAG
  return fields;
}

}  // namespace orx::venc
