#include "plugin/export/host_pixel_formats.h"

namespace orx::plugin {
namespace {

using namespace host_sdk;

const uint32_t kPrefer420[] = {kPixelFormatYvi2, kPixelFormatYv12, kPixelFormatVUya};
const uint32_t kPrefer422[] = {kPixelFormatYuy2, kPixelFormatVuya, kPixelFormatBgra,
                               kPixelFormatVUya};
// The list of the first request (the configuration's default source is packed 4:4:4) ends in
// planar 4:2:0: a host that holds 4:2:0 pictures hands them over as they are, instead of
// packing them to 4:4:4 for MULTIVENC to bring back to 4:2:0 (the same picture either way).
// A host that takes the list in order still renders 'vuya'.
const uint32_t kPrefer444[] = {kPixelFormatVuya, kPixelFormatYuy2, kPixelFormatBgra,
                               kPixelFormatVUya, kPixelFormatYv12};
const uint32_t kPreferBgra[] = {kPixelFormatBgra, kPixelFormatYuy2, kPixelFormatVUya};
const uint32_t kPreferAny[] = {kPixelFormatYv12, kPixelFormatYvi2, kPixelFormatVUya,
                               kPixelFormatVuya, kPixelFormatYuy2, kPixelFormatBgra};
// The same lists without 'yuy2', for frames the engine's scaler takes.
const uint32_t kPrefer422Scaled[] = {kPixelFormatVuya, kPixelFormatBgra, kPixelFormatVUya};
const uint32_t kPrefer444Scaled[] = {kPixelFormatVuya, kPixelFormatBgra, kPixelFormatVUya,
                                     kPixelFormatYv12};
const uint32_t kPreferBgraScaled[] = {kPixelFormatBgra, kPixelFormatVUya};
const uint32_t kPreferAnyScaled[] = {kPixelFormatYv12, kPixelFormatYvi2, kPixelFormatVUya,
                                     kPixelFormatVuya, kPixelFormatBgra};

}  // namespace

uint32_t SubtypeForPixelFormat(uint32_t pixelFormat) {
  for (const HostPixelFormat& format : kHostPixelFormats) {
    if (format.pixelFormat == pixelFormat) return format.subtype;
  }
  return 0;
}

std::span<const uint32_t> PixelFormatPreferences(uint32_t sourceSubtype, bool scaled) {
  switch (sourceSubtype) {
    case QVA_MSUBTYPE_YUV420:
      return kPrefer420;
    case QVA_MSUBTYPE_YUV422I:
      return scaled ? std::span<const uint32_t>(kPrefer422Scaled) : kPrefer422;
    case QVA_MSUBTYPE_YUV444I:
      return scaled ? std::span<const uint32_t>(kPrefer444Scaled) : kPrefer444;
    case QVA_MSUBTYPE_BGRA:
      return scaled ? std::span<const uint32_t>(kPreferBgraScaled) : kPreferBgra;
    default:
      return scaled ? std::span<const uint32_t>(kPreferAnyScaled) : kPreferAny;
  }
}

}  // namespace orx::plugin
