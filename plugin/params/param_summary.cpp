#include "plugin/params/param_summary.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/host_sdk/identifiers.h"
#include "platform/host_sdk/utf16_text.h"
#include "plugin/params/export_choices.h"
#include "plugin/params/exporter_instance.h"
#include "plugin/params/output_settings.h"
#include "plugin/params/param_access.h"
#include "plugin/params/param_ids.h"
#include "plugin/params/param_lists.h"

namespace orx::plugin {
namespace {

using namespace host_sdk;

// The names say what the export codes: a choice is named by the stream the export asks the
// engine for, so a preset's value without a codec of its own (coded as MPEG-2 video or as
// MPEG-1 Layer II audio) is not shown as a codec the export never writes.
const char* VideoCodecName(VideoCodecChoice codec) {
  switch (VideoSubtypeForChoice(codec)) {
    case QVA_MSUBTYPE_MPV2: return "ORX Accelerated MPEG-2";
    case QVA_MSUBTYPE_MPV4: return "DIVX";
    case QVA_MSUBTYPE_H264: return "ORX Accelerated H.264";
    case QVA_MSUBTYPE_WMV9: return "WMV9";
    case QVA_MSUBTYPE_VC1: return "VC1";
    default: return "Unknown Video Codec";
  }
}

const char* AudioCodecName(AudioCodecChoice codec) {
  switch (AudioSubtypeForChoice(codec)) {
    case QVA_MSUBTYPE_MPA2: return "MPA2";
    case QVA_MSUBTYPE_MPA3: return "MP3";
    case QVA_MSUBTYPE_WMA: return "WMA";
    case QVA_MSUBTYPE_AAC: return "AAC";
    default: return "Unknown";
  }
}

const char* ChannelName(int32_t channels) {
  return channels == 1 ? "Mono" : channels == 2 ? "Stereo" : "Channels Unknown";
}

// trunc(v x 10), or a value no rule matches when v has no finite tenth.
int Tenths(float v) {
  float t = v * 10.0f;
  return std::isfinite(t) && std::fabs(t) < 1.0e9f ? static_cast<int>(t) : -1;
}

void Write(char16_t* field, const char* text) { CopyToUtf16(field, kTextChars, text); }

}  // namespace

const char* AspectName(int32_t width, int32_t height, int32_t num, int32_t den) {
  // A zero denominator or width has no ratio: NaN, which no rule below matches.
  constexpr float kNoRatio = std::numeric_limits<float>::quiet_NaN();
  float ratio = den != 0 ? static_cast<float>(num) / static_cast<float>(den) : kNoRatio;
  float pixel = width != 0 ? (static_cast<float>(height) / static_cast<float>(width)) * ratio : kNoRatio;
  // Square pixels are the shape the export writes as 1:1, within 1 %: a PAL 4:3 frame's pixels
  // (1.067 wide) are not, and are named by their display ratio.
  if (IsSquarePixel(pixel)) return "Square Pixels";
  int r = Tenths(ratio);
  if (r == 13) return "Standard 4:3";
  if (r == 17) return "Widescreen 16:9";
  if (r > 20) return "Widescreen 2.21:1";
  return "Unknown Aspect Ratio";
}

int32_t Exporter_GetParamSummary(StandardParameters* /*standard*/, ParamSummaryRecord* record) {
  ExporterInstance* instance = InstanceOf(record->privateData);
  if (instance == nullptr || instance->paramSuite == nullptr) return 0;
  ParamAccess params(instance->paramSuite, record->exporterId, 0);
  const auto videoCodec = ChoiceOf<VideoCodecChoice>(params.GetInt(ORXVideoCodec));
  double quality = params.GetFloat(ORXQuality);
  int32_t tvStandard = params.GetInt(ORXTVStandard);
  int32_t width = params.GetInt(ADBEVideoWidth);
  int32_t height = params.GetInt(ADBEVideoHeight);
  bool dimensionShown = params.Get(ORXVideoDimension).hidden == 0;
  int64_t duration = params.GetTime(ADBEVideoFPS);
  ParamRatio aspect = params.GetRatio(ORXVideoAspect);
  double sampleRate = params.GetFloat(ADBEAudioRatePerSecond);
  double averageBitrate = params.GetFloat(ORXAverageBitrate);
  double audioBitRate = params.GetFloat(ORXAudioBitRate);
  const auto audioCodec = ChoiceOf<AudioCodecChoice>(params.GetInt(ADBEAudioCodec));
  int32_t channels = params.GetInt(ADBEAudioNumChannels);
  const auto container = ChoiceOf<ContainerChoice>(params.GetInt(ORXMultiplexerContainer));
  int64_t ticksPerSecond = 0;
  if (instance->timeSuite) instance->timeSuite->GetTicksPerSecond(&ticksPerSecond);
  double frameRate =
      duration != 0 ? static_cast<double>(ticksPerSecond) / static_cast<double>(duration) : 0.0;
  const char* unit = dimensionShown ? "M" : "K";

  char line[512];
  if (record->exportVideo == 0) {
    Write(record->videoSummary, "No summary available");
  } else {
    if (container == ContainerChoice::kF4v) {
      std::snprintf(line, sizeof(line), "%ix%i, %.2f [fps]", width, height, frameRate);
    } else {
      std::snprintf(line, sizeof(line), "%s, %s, %ix%i, %.2f [fps], %0.1f [%sbps], %s, Quality %0.1f",
                    VideoCodecName(videoCodec), tvStandard == 0 ? "NTSC" : "PAL", width, height,
                    frameRate, averageBitrate, unit,
                    AspectName(width, height, aspect.numerator, aspect.denominator), quality);
    }
    Write(record->videoSummary, line);
  }
  if (record->exportAudio == 0) {
    Write(record->audioSummary, "No summary available");
  } else {
    if (audioCodec == AudioCodecChoice::kPcm) {
      std::snprintf(line, sizeof(line), "PCM, 16 bit, %.3f kHz, %s", sampleRate / 1000.0,
                    ChannelName(channels));
    } else {
      // The whole kbit/s the export codes: a rate off the list (a preset's) is coded at 128.
      std::snprintf(line, sizeof(line), "%s, %u [kbps] %.3f kHz, %s", AudioCodecName(audioCodec),
                    CodedAudioBitRate(TruncToWord(audioBitRate)) / 1000, sampleRate / 1000.0,
                    ChannelName(channels));
    }
    Write(record->audioSummary, line);
  }
  std::snprintf(line, sizeof(line), "%.1f %s", averageBitrate, dimensionShown ? "Mbps" : "Kbps");
  Write(record->bitrateSummary, line);
  return 0;
}

}  // namespace orx::plugin
