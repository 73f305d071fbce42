#include "plugin/params/output_settings.h"

#include <cmath>

#include "media/frame_rate_table.h"
#include "platform/host_sdk/identifiers.h"
#include "plugin/params/export_state.h"
#include "plugin/params/exporter_file_type.h"
#include "plugin/params/exporter_instance.h"
#include "plugin/params/param_access.h"
#include "plugin/params/param_ids.h"

namespace orx::plugin {

using namespace host_sdk;

PixelAspect DisplayRatioFromSize(int32_t w, int32_t h) {
  if ((w == 640 && h == 480) || (w == 320 && h == 240) || (w == 1440 && h == 1080)) return {4, 3};
  if ((w == 1920 && h == 1080) || (w == 1280 && h == 720)) return {16, 9};
  return {w, h == 0 ? 1 : h};
}

bool IsSquarePixel(float pixelAspect) {
  double p = static_cast<double>(pixelAspect);
  return p >= static_cast<double>(0.99f) && p <= static_cast<double>(1.01f);
}

namespace {

// Pixel width over height, in single precision as the classes are taken.
float PixelShape(int32_t width, int32_t height, int32_t num, int32_t den) {
  return (static_cast<float>(height) / static_cast<float>(width)) *
         (static_cast<float>(num) / static_cast<float>(den));
}

constexpr double kWidestStatedShape = 1.0e6;

}  // namespace

PixelAspect PixelAspectClass(int32_t width, int32_t height, int32_t num, int32_t den) {
  // A frame without width or an aspect without denominator has no pixel shape (and is not
  // divided by); call it square.
  if (width == 0 || den == 0) return {1, 1};
  float p = PixelShape(width, height, num, den);
  double pd = static_cast<double>(p);
  // A shape beyond any int (a huge aspect) is called square too.
  if (!std::isfinite(pd) || std::fabs(pd) > kWidestStatedShape) return {1, 1};
  if (pd >= static_cast<double>(1.32f) && pd <= static_cast<double>(1.35f)) return {4, 3};
  if (IsSquarePixel(p)) return {1, 1};
  return {static_cast<int32_t>(p * 300.0f), 300};
}

bool PixelAspectStated(int32_t width, int32_t height, int32_t num, int32_t den) {
  if (width == 0 || den == 0) return true;
  const PixelAspect stated = PixelAspectClass(width, height, num, den);
  if (stated.num == 0) return false;
  const double p = static_cast<double>(PixelShape(width, height, num, den));
  return std::isfinite(p) && std::fabs(p) <= kWidestStatedShape;
}

int32_t Exporter_QueryOutputSettings(OutputSettingsRecord* record) {
  ExporterInstance* instance = InstanceOf(record->privateData);
  if (instance == nullptr) return 0;
  ParamAccess params(instance->paramSuite, record->exporterId, 0);
  ExportState& state = ParamModelState();

  int64_t ticksPerSecond = 0;
  if (instance->timeSuite) instance->timeSuite->GetTicksPerSecond(&ticksPerSecond);
  int32_t container = params.GetInt(ORXMultiplexerContainer);
  state.containerChoice = ChoiceOf<ContainerChoice>(container);
  state.config.containerChoice = static_cast<uint32_t>(container);

  int32_t width = params.GetInt(ADBEVideoWidth);
  int32_t height = params.GetInt(ADBEVideoHeight);
  ParamRatio aspect = params.GetRatio(ORXVideoAspect);
  PixelAspect display{aspect.numerator, aspect.denominator};
  if (display.num == 0 || display.den == 0 || (display.num == 1 && display.den == 1)) {
    display = DisplayRatioFromSize(width, height);
  }
  record->width = width;
  record->height = height;
  PixelAspect pixel = PixelAspectClass(width, height, display.num, display.den);
  record->pixelAspectNum = pixel.num;
  record->pixelAspectDen = pixel.den;

  int64_t duration = params.GetTime(ADBEVideoFPS);
  record->ticksPerFrame = duration;
  // Upper field first at 25 and 29.97 frames/s, the rates the MPEG-2 encoder codes as fields. The
  // rate is the one the export codes (rounded, as the session rounds it), and one frame per
  // 1000 s on either side is a host's rounding of its tick duration, which the export codes at
  // the listed rate: a duration just over 1/25 s (24.999 frames/s) was coded as fields in this
  // order while the host was told the frames were progressive, so it handed a lower-field-first
  // source over as it was, and every frame showed its later field first.
  const long long rate =
      duration > 0 && ticksPerSecond > 0
          ? std::llround(1000.0 * static_cast<double>(ticksPerSecond) / static_cast<double>(duration))
          : 0;
  record->fieldOrder = IsTableRate(rate, kFrameRateTable[6]) || IsTableRate(rate, kFrameRateTable[7]) ? 1 : 0;  // 25, 29.97

  double bitrate = params.GetFloat(ORXAverageBitrate);
  double bytes = IsBluRayFileType(record->fileType) ? bitrate * 1000000.0 * 0.125
                                                    : bitrate * 1000.0 * 0.125;
  record->videoBytesPerSecond =
      std::isfinite(bytes) && std::fabs(bytes) < 2147483647.0 ? static_cast<int32_t>(bytes) : 0;

  record->audioSampleRate = params.GetFloat(ADBEAudioRatePerSecond);
  record->audioSampleType = 12;
  record->audioChannelType = params.GetInt(ADBEAudioNumChannels);

  // The host renders at the sequence size when the export scales the frames itself. Whether it
  // does is this instance's scaling method, which the export loads as it starts: the choice the
  // last export loaded left the answer one change behind the dialog (scaling switched on showed
  // the export size that the frames would not be rendered at, switched off the sequence size).
  // A host that holds no scaling parameter leaves the process's choice.
  ParamRecord scaler{};
  const bool scaling = params.TryGet(ORXScaler, scaler) ? scaler.value.intValue != 0
                                                        : state.scalingChoice != 0;
  const SequenceInfo& sequence = state.sequence;
  if (scaling && sequence.captured) {
    record->width = static_cast<int32_t>(sequence.width);
    record->height = static_cast<int32_t>(sequence.height);
    record->pixelAspectNum = static_cast<int32_t>(sequence.pixelAspectNum);
    record->pixelAspectDen = static_cast<int32_t>(sequence.pixelAspectDen);
  }
  return 0;
}

}  // namespace orx::plugin
