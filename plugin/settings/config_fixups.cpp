#include "plugin/settings/config_fixups.h"

#include <cstdint>
#include <cstdlib>

#include "media/media_codes.h"

namespace orx::plugin {

uint32_t EstimateBitrate(const QVATengineConfig* config) {
  const VideoMediaType& target = config->targetVideo;
  // The width is a count of pixels and the height is signed (a bottom-up frame). The product is
  // formed in 128 bits, so a large frame neither overflows it nor wraps round to a low rate: an
  // estimate past what the 32-bit rate holds is the highest rate it holds.
  using Wide = unsigned __int128;
  const Wide width = target.width;
  const Wide height = static_cast<uint64_t>(std::llabs(static_cast<int32_t>(target.height)));
  const Wide rate = (target.FrameRate >= 100 && target.FrameRate <= 6000) ? target.FrameRate : 30000;
  const Wide k = height * (rate / 1000) * width / 1000;
  Wide bits;
  switch (target.subtype) {
    case QVA_MSUBTYPE_MPV2: bits = k * 3000 / 4; break;
    case QVA_MSUBTYPE_MPV4:
    case QVA_MSUBTYPE_WMV9: bits = k * 1000 / 3; break;
    case QVA_MSUBTYPE_H264: bits = k * 1000 / 5; break;
    default: bits = k * 1000; break;
  }
  return bits > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bits);
}

void ApplyConfigFixups(QVATengineConfig* config) {
  if (config->scalingMode == 1) {
    config->targetVideo.width = config->targetVideo.secondWidth = config->sourceVideo.width;
    uint32_t height = static_cast<uint32_t>(std::abs(static_cast<int32_t>(config->sourceVideo.height)));
    config->targetVideo.height = config->targetVideo.secondHeight = height;
  }
  if (config->estimateBitrate != 0) config->videoBitrate = EstimateBitrate(config);
}

}  // namespace orx::plugin
