#include "plugin/params/param_validate.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/debug_output.h"

#include "platform/host_sdk/identifiers.h"
#include "platform/host_sdk/utf16_text.h"
#include "plugin/params/export_session_config.h"
#include "plugin/params/export_state.h"
#include "plugin/params/exporter_file_type.h"
#include "plugin/params/exporter_instance.h"
#include "plugin/params/file_name_from_utf16.h"
#include "plugin/params/output_settings.h"
#include "plugin/params/param_access.h"
#include "plugin/params/param_ids.h"
#include "plugin/params/param_lists.h"
#include "plugin/params/param_model.h"
#include "plugin/settings/plugin_settings.h"

namespace orx::plugin {
namespace {

using namespace host_sdk;

struct Context {
  const ParamAccess& params;
  ExporterInstance& instance;
  uint32_t fileType;
};

// The longest log file name an export's configuration holds, terminator not counted.
constexpr size_t kLogFileNameBytes = sizeof(QVATengineConfig::logFilePath) - 1;

int64_t TicksPerSecond(const ExporterInstance& instance) {
  int64_t ticks = 0;
  if (instance.timeSuite) instance.timeSuite->GetTicksPerSecond(&ticks);
  return ticks;
}

// Writes a clamped integer back only when the clamp changed it.
int32_t ClampInt(const ParamAccess& params, const char* id, int32_t min, int32_t max) {
  ParamRecord record = params.Get(id);
  int32_t v = record.value.intValue;
  int32_t clamped = v < min ? min : v > max ? max : v;
  if (clamped != v) {
    record.value.intValue = clamped;
    params.Change(id, record);
  }
  return clamped;
}

// The average bit rate goes back to the default for the current size and rate.
void ResetBitrate(const Context& c) {
  int64_t ticksPerSecond = TicksPerSecond(c.instance);
  int32_t width = c.params.GetInt(ADBEVideoWidth);
  int32_t height = c.params.GetInt(ADBEVideoHeight);
  int64_t duration = c.params.GetTime(ADBEVideoFPS);
  double fps = duration != 0 ? static_cast<double>(ticksPerSecond) / static_cast<double>(duration)
                             : 0.0;
  ParamRecord record = c.params.Get(ORXAverageBitrate);
  record.value.floatValue = DefaultAverageBitrate(c.fileType, static_cast<uint32_t>(width),
                                                  static_cast<uint32_t>(height), fps);
  c.params.Change(ORXAverageBitrate, record);
}

// After a TV standard or frame dimension change: the size follows the dimension.
void CoupleFrameSize(const Context& c) {
  BuildDimensionList(c.params);
  int32_t packed = c.params.GetInt(ORXVideoDimension);
  uint32_t width = static_cast<uint32_t>(packed) >> 16;
  uint32_t height = static_cast<uint32_t>(packed) & 0xFFFF;
  for (auto [id, value] : {std::pair{ADBEVideoWidth, width}, std::pair{ADBEVideoHeight, height}}) {
    ParamRecord record = c.params.Get(id);
    record.value.intValue = static_cast<int32_t>(value);
    c.params.Change(id, record);
  }
  c.instance.width = width;
  c.instance.height = height;
  BuildAspectList(c.params, c.fileType);
}

// Puts an edit that no export could be made from back to the value the instance holds, and
// says why in the log: the host reports the refusal with that line.
int32_t Refuse(const ParamAccess& params, const char* id, const ParamRecord& previous,
               const std::string& why) {
  params.Change(id, previous);
  platform::DebugOutput(("ORX Encoder: " + std::string(id) + " refused: " + why + "\n").c_str());
  return kResultValueRefused;
}

// Why the output settings cannot state the pixels of a display aspect on a width x height
// frame (pixels narrower than 1:300 or wider than 1000000:1), or "" when they can. An aspect of
// 0:0 or 1:1 follows the frame's own shape.
std::string UnstatedPixelShape(ParamRatio aspect, int32_t width, int32_t height) {
  PixelAspect display{aspect.numerator, aspect.denominator};
  if (display.num == 0 || display.den == 0 || (display.num == 1 && display.den == 1)) {
    display = DisplayRatioFromSize(width, height);
  }
  if (PixelAspectStated(width, height, display.num, display.den)) return "";
  const bool narrow = int64_t{display.num} * height < int64_t{display.den} * width;
  return "a display aspect of " + std::to_string(aspect.numerator) + ":" +
         std::to_string(aspect.denominator) + " on a " + std::to_string(width) + "x" +
         std::to_string(height) + " frame gives pixels " +
         (narrow ? "narrower than 1:300" : "wider than 1000000:1") +
         ", which the output settings cannot state";
}

// Why the aspect chosen before cannot be kept on the frame size the standard and dimension now
// set would bring, or "" when it can.
std::string UnstatedPixelShapeUnderTheSize(const ParamAccess& params) {
  const auto packed = static_cast<uint32_t>(DimensionUnderStandard(params, params.GetInt(ORXTVStandard)));
  return UnstatedPixelShape(params.GetRatio(ORXVideoAspect), static_cast<int32_t>(packed >> 16),
                            static_cast<int32_t>(packed & 0xFFFF));
}

void ShowAudioBitRate(const Context& c, AudioCodecChoice audioCodec) {
  ParamRecord record = c.params.Get(ORXAudioBitRate);
  record.hidden = audioCodec == AudioCodecChoice::kPcm ? 1 : 0;
  c.params.Change(ORXAudioBitRate, record);
}

}  // namespace

int32_t Exporter_ValidateParamChanged(StandardParameters* /*standard*/,
                                      ValidateParamRecord* record) {
  ExporterInstance* instance = InstanceOf(record->privateData);
  if (instance == nullptr || instance->paramSuite == nullptr) return 7;
  ParamAccess params(instance->paramSuite, record->exporterId, record->multiGroupIndex);
  Context c{params, *instance, record->fileType};
  ExporterInstance& copy = *instance;
  ExportState& state = ParamModelState();
  char idBuffer[kIdentifierChars + 1] = {};
  std::memcpy(idBuffer, record->changedIdentifier, kIdentifierChars);
  const std::string_view id(idBuffer);

  if (id == ORXMultiplexerContainer) {
    if (IsMpeg2FileType(c.fileType)) {
      uint32_t show = ReadShowOnGui(0);
      const auto container = ChoiceOf<ContainerChoice>(params.GetInt(ORXMultiplexerContainer));
      BuildAudioCodecList(params, c.fileType, container, show);
      ParamRecord codec = params.Get(ADBEAudioCodec);
      // Layer 3 is offered only for elementary streams.
      if (container != ContainerChoice::kElementary &&
          ChoiceOf<AudioCodecChoice>(codec.value.intValue) == AudioCodecChoice::kMpegLayer3) {
        codec.value.intValue = ChoiceValue(AudioCodecChoice::kMpegLayer2);
        params.Change(ADBEAudioCodec, codec);
      }
    }
  } else if (id == ORXVideoCodec) {
    copy.videoCodec = static_cast<uint32_t>(params.GetInt(ORXVideoCodec));
  } else if (id == ORXQuality) {
    copy.qualityIndex = TruncToInt(params.GetFloat(ORXQuality) + 0.5 - 1.0);
  } else if (id == ORXVideoAspect) {
    ParamRatio aspect = params.GetRatio(ORXVideoAspect);
    // The host renders by the pixel shape the output settings state: an aspect whose pixels
    // they cannot state (1:2147483647 gave pixels 0:300 wide) is refused.
    const std::string unstated =
        UnstatedPixelShape(aspect, params.GetInt(ADBEVideoWidth), params.GetInt(ADBEVideoHeight));
    if (!unstated.empty()) {
      ParamRecord previous = params.Get(ORXVideoAspect);
      previous.value.ratioValue = {static_cast<int32_t>(copy.displayAspectNum),
                                   static_cast<int32_t>(copy.displayAspectDen)};
      return Refuse(params, ORXVideoAspect, previous, unstated);
    }
    copy.displayAspectNum = static_cast<uint32_t>(aspect.numerator);
    copy.displayAspectDen = static_cast<uint32_t>(aspect.denominator);
  } else if (id == ORXSubKeySpacing) {
    copy.subkeySpacing = static_cast<uint32_t>(params.GetInt(ORXSubKeySpacing));
  } else if (id == ORXScaler) {
    copy.scaler = static_cast<uint32_t>(params.GetInt(ORXScaler));
  } else if (id == ADBEAudioRatePerSecond) {
    // The exports' audio is coded at 32, 44.1 and 48 kHz, and 'F4V_''s AAC at the 11.025, 22.05
    // and 44.1 kHz it lists; any other rate left the export without its audio while it
    // answered success.
    double rate = params.GetFloat(ADBEAudioRatePerSecond);
    if (!AudioRateTaken(c.fileType, rate)) {
      ParamRecord previous = params.Get(ADBEAudioRatePerSecond);
      previous.value.floatValue = copy.audioSampleRate;
      return Refuse(params, ADBEAudioRatePerSecond, previous,
                    c.fileType == kFileTypeF4v ? "the audio encoder codes 11025, 22050 or 44100 Hz for this file type"
                                               : "the audio encoder codes 32000, 44100 or 48000 Hz");
    }
    copy.audioSampleRate = rate;
  } else if (id == ADBEAudioNumChannels) {
    copy.audioChannelType = static_cast<uint32_t>(params.GetInt(ADBEAudioNumChannels));
  } else if (id == ORXAudioBitRate) {
    copy.audioBitRate = TruncToWord(params.GetFloat(ORXAudioBitRate));
  } else if (id == ORXLogFile) {
    ParamRecord text = params.Get(ORXLogFile);
    // An export keeps the name in the configuration's 255 bytes: a longer one was cut there and
    // the export created a file of another name (200 two-byte letters lost ".log"). The bytes
    // are counted as the export writes them, a byte the host carried (not UTF-8) as one.
    if (FileNameFromUtf16(text.value.text, kTextChars).size() > kLogFileNameBytes) {
      ParamRecord previous = text;
      if (copy.logFileName[0] != 0) {
        std::memcpy(previous.value.text, copy.logFileName, sizeof(copy.logFileName));
      } else {
        CopyToUtf16(previous.value.text, kTextChars, kDefaultLogFileName);
      }
      return Refuse(params, ORXLogFile, previous,
                    "the log file's name takes at most " + std::to_string(kLogFileNameBytes) +
                        " bytes");
    }
    std::memcpy(copy.logFileName, text.value.text, sizeof(copy.logFileName));
    copy.logFileName[255] = 0;
  } else if (id == ORXTVStandard || id == ORXVideoDimension) {
    if (id == ORXTVStandard) {
      // The size follows the standard, and the aspect chosen before stays: a standard whose
      // size leaves the aspect's pixels beyond what the output settings state (1:230 is 1:300
      // pixels on 720x576 but 0:300 on 720x480) is refused as such a size is, before anything
      // follows it, and the standard held before is put back.
      const std::string unstated = UnstatedPixelShapeUnderTheSize(params);
      if (!unstated.empty()) {
        ParamRecord previous = params.Get(ORXTVStandard);
        previous.value.intValue = static_cast<int32_t>(copy.tvStandard);
        return Refuse(params, ORXTVStandard, previous, unstated);
      }
      copy.tvStandard = static_cast<uint32_t>(params.GetInt(ORXTVStandard));
    }
    // A frame size chosen under an aspect taken before is refused, as a width or height is,
    // when the aspect's pixels at that size are beyond what the output settings state. It is
    // checked with the size the dimension would bring, before anything follows it, and only the
    // dimension shown before is put back: putting the old size back through the dimension table
    // gave another size where the table's column does not hold it (a preset's NTSC at 720x576).
    if (id == ORXVideoDimension) {
      const std::string unstated = UnstatedPixelShapeUnderTheSize(params);
      if (!unstated.empty()) {
        ParamRecord previous = params.Get(ORXVideoDimension);
        previous.value.intValue = copy.dimension;
        return Refuse(params, ORXVideoDimension, previous, unstated);
      }
    }
    CoupleFrameSize(c);
    copy.dimension = params.GetInt(ORXVideoDimension);
    ResetBitrate(c);
    BuildFrameRateList(params, *instance, c.fileType);
  } else if (id == ADBEVideoWidth || id == ADBEVideoHeight) {
    const bool width = id == ADBEVideoWidth;
    const char* which = width ? ADBEVideoWidth : ADBEVideoHeight;
    uint32_t& held = width ? copy.width : copy.height;
    // Clamped first, so a size beyond the range takes its (even) limit.
    const int32_t value = width ? ClampInt(params, which, 320, 1920) : ClampInt(params, which, 240, 1080);
    if ((value & 1) != 0) {
      // The video encoder takes even sizes only: an odd one gave an empty file.
      ParamRecord previous = params.Get(which);
      previous.value.intValue = static_cast<int32_t>(held);
      return Refuse(params, which, previous, "the frame's width and height must be even");
    }
    // The aspect chosen before stays: a size that leaves its pixels beyond what the output
    // settings state (1:200 on 720x480 is 1:300 pixels, on 1440x480 0:300) is refused as such
    // an aspect would be.
    const std::string unstated =
        UnstatedPixelShape(params.GetRatio(ORXVideoAspect), params.GetInt(ADBEVideoWidth),
                           params.GetInt(ADBEVideoHeight));
    if (!unstated.empty()) {
      ParamRecord previous = params.Get(which);
      previous.value.intValue = static_cast<int32_t>(held);
      return Refuse(params, which, previous, unstated);
    }
    held = static_cast<uint32_t>(value);
    BuildAspectList(params, c.fileType);
    ResetBitrate(c);
  } else if (id == ADBEVideoFPS) {
    // A frame of no length or shorter than a 60 fps frame is no rate the encoder codes; one
    // tick per frame made billions of frames out of a few seconds.
    int64_t ticks = params.GetTime(ADBEVideoFPS);
    int64_t ticksPerSecond = TicksPerSecond(copy);
    // ticks x 60 < ticks per second, without forming a product that a long duration overflows.
    const int64_t fastest = ticksPerSecond / kMaxFramesPerSecond + (ticksPerSecond % kMaxFramesPerSecond != 0);
    if (ticks <= 0 || (ticksPerSecond > 0 && ticks < fastest)) {
      ParamRecord previous = params.Get(ADBEVideoFPS);
      previous.value.timeValue = copy.frameTicks;
      return Refuse(params, ADBEVideoFPS, previous,
                    "the frame rate must lie above 0 and at most 60 frames per second");
    }
    copy.frameTicks = ticks;
    FrameRateFromTicks(&copy, TicksPerSecond(copy));
    ResetBitrate(c);
  } else if (id == ORXAverageBitrate) {
    bool bluRay = IsBluRayFileType(c.fileType);
    const BitrateRange range = AverageBitrateRange(c.fileType);
    double max = range.maximum;
    double min = range.minimum;
    ParamRecord rate = params.Get(ORXAverageBitrate);
    double v = rate.value.floatValue;
    if (v > max) {
      v = max;
      rate.value.floatValue = v;
      params.Change(ORXAverageBitrate, rate);
    }
    if (v < min) {
      v = min;
      rate.value.floatValue = v;
      params.Change(ORXAverageBitrate, rate);
    }
    if (bluRay) copy.averageKbps = v * 1000.0;
  } else if (id == ORXKeyframeSpacing) {
    int32_t n = params.GetInt(ORXKeyframeSpacing);
    copy.keyframeSpacing = static_cast<uint32_t>(n);
    int32_t subkey = BuildSubkeyList(params, n);
    ParamRecord sub = params.Get(ORXSubKeySpacing);
    sub.value.intValue = subkey;
    params.Change(ORXSubKeySpacing, sub);
  } else if (id == ADBEAudioCodec) {
    int32_t codec = params.GetInt(ADBEAudioCodec);
    copy.audioCodec = static_cast<uint32_t>(codec);
    BuildAudioRateList(params, c.fileType);
    ShowAudioBitRate(c, ChoiceOf<AudioCodecChoice>(codec));
  } else if (id == ORXNumEncoders) {
    int32_t n = params.GetInt(ORXNumEncoders);
    copy.encoderCount = static_cast<uint32_t>(n);
    state.config.encoderParams.encoderCount = static_cast<uint32_t>(n);
  } else if (id == ORXNumGPUs) {
    int32_t n = params.GetInt(ORXNumGPUs);
    copy.gpuCount = static_cast<uint32_t>(n);
    state.gpuCount = static_cast<uint32_t>(n);
  }
  return 0;
}

}  // namespace orx::plugin
