/*
 * Prepares the exporter's parameters for display: it gives them labels, fills their choice lists,
 * sets ranges, and decides what is hidden or greyed out. Each step fetches a parameter record
 * through ParamAccess, changes some fields and stores it back, so later steps read what earlier
 * ones left. The file type picks between Blu-ray and other behaviour, the ShowOnGUI bits govern
 * the option parameters, and the process-wide state supplies the encoder and GPU counts. At the
 * end, the values that a refused edit falls back on are copied into the exporter instance, where
 * Exporter_ValidateParamChanged finds them.
 */
#include "plugin/params/param_post_process.h"

#include "platform/host_sdk/identifiers.h"
#include "plugin/params/export_state.h"
#include "plugin/params/exporter_file_type.h"
#include "plugin/params/exporter_instance.h"
#include "plugin/params/param_access.h"
#include "plugin/params/param_ids.h"
#include "plugin/params/param_lists.h"
#include "plugin/params/param_model.h"
#include "plugin/settings/plugin_settings.h"

namespace orx::plugin {
namespace {

using namespace host_sdk;

struct DisplayName {
  const char* id;
  const char* name;
};

void SetNames(const ParamAccess& params, std::initializer_list<DisplayName> names) {
  for (const DisplayName& n : names) params.SetName(n.id, n.name);
}

// Reads the whole record first and alters one field, because Change stores a complete record:
// building a fresh one would reset the hidden and disabled flags and the range.
void SetIntValue(const ParamAccess& params, const char* id, int32_t value) {
  ParamRecord record = params.Get(id);
  record.value.intValue = value;
  params.Change(id, record);
}

// Sets the limits through the floating-point members, so it suits parameters read with GetFloat,
// such as ORXQuality and ORXAverageBitrate. The current value is not clamped here; a bit rate is
// brought into range when it is edited.
void SetRange(const ParamAccess& params, const char* id, double min, double max) {
  ParamRecord record = params.Get(id);
  record.hasRange = 1;
  record.minimum.floatValue = min;
  record.maximum.floatValue = max;
  params.Change(id, record);
}

}  // namespace

// Without an instance or a parameter suite nothing is touched and the answer is still 0, so the
// result does not tell the caller whether the parameters were set up.
int32_t Exporter_PostProcessParams(StandardParameters* /*standard*/, ParamsRecord* record) {
  ExporterInstance* instance = InstanceOf(record->privateData);
  if (instance == nullptr) return 0;
  const uint32_t fileType = record->fileType;
  const bool bluRay = IsBluRayFileType(fileType);
  ParamAccess params(instance->paramSuite, record->exporterId, 0);
  if (!params.available()) return 0;
  ExportState& state = ParamModelState();

  // Exporter_PostProcessParams, the parameter post-processing:
  // 1-3: names, and the registry's scaling choice.
  SetNames(params, {{ADBEAudienceTabGroup, "Multiplexer"},
                    {ORXBasicMultiplexerGroup, "Basic Settings"},
                    {ORXMultiplexerContainer, "Multiplexing"},
                    {ORXMuxHelpButton, "Help"},
                    {ADBEVideoCodecGroup, "Video Codec group"},
                    {ORXVideoCodec, "Codec"},
                    {ORXQuality, "Quality"},
                    {ORXTVStandard, "TV Standard"},
                    {ADBEBasicVideoGroup, "Basic Video Settings"},
                    {ORXVideoDimension, "Frame Dimensions"},
                    {ADBEVideoWidth, "Width"},
                    {ADBEVideoHeight, "Height"},
                    {ORXVideoAspect, "Pixel Aspect Ratio"},
                    {ADBEVideoFPS, "Frame Rate (fps)"},
                    {ORXAdvancedVideoGroup, "Advanced Settings"},
                    {ORXAverageBitrate,
                     bluRay ? "Average Bitrate [Mbps]" : "Average Bitrate [Kbps]"},
                    {ORXKeyframeSpacing, "Keyframe Spacing"},
                    {ORXSubKeySpacing, "Subkey Spacing"},
                    {ORXScaler, "Scaling Method"}});
  uint32_t scaler = 0;
  // When no scaling choice can be read, the parameter keeps the value it already has.
  if (ReadSourceScaler(&scaler)) {
    SetIntValue(params, ORXScaler, static_cast<int32_t>(scaler));
  }
  SetNames(params, {{ORXVideoHelpButton, "Help"},
                    {ADBEAudioCodecGroup, "Audio Codec group"},
                    {ADBEAudioCodec, "Codec"},
                    {ADBEBasicAudioGroup, "Basic Audio Settings"},
                    {ADBEAudioRatePerSecond, "Sample Frequency"},
                    {ADBEAudioNumChannels, "Channels"},
                    {ORXAudioBitRate, "Bit Rate (kbps)"},
                    {ORXAudioSampleSize, "Sample Size"},
                    {ORXAudioHelpButton, "Help"}});

  // 4: the option parameters, shown and enabled by "ShowOnGUI".
  uint32_t show = ReadShowOnGui(0);
  params.SetName(ORXOptions, "Options");
  // The option group's disabled flag is passed through unchanged, so the ShowOnGUI bit decides
  // just whether the group is hidden.
  SetParamVisibility(params, ORXOptions, (show & kShowOptionGroup) == 0, params.Get(ORXOptions).disabled != 0);
  SetNames(params, {{Settings, "ORX Settings"}, {ORXLogFile, "Log filename"}});
  // Showing and enabling are separate bits: with kShowLogFile set and kEnableLogFile clear, the
  // name is visible but cannot be edited.
  SetParamVisibility(params, ORXLogFile, !(show & kShowLogFile), !(show & kEnableLogFile));
  params.SetName(ORXNumEncoders, "Number of Encoders");
  {
    ParamRecord r = params.Get(ORXNumEncoders);
    // The count comes from the process-wide state, not from the parameter, and replaces what the
    // parameter held. Exporter_ValidateParamChanged writes an edited count to the same place, so
    // the edit survives the next run of this function.
    r.value.intValue = static_cast<int32_t>(state.config.encoderParams.encoderCount);
    r.disabled = (show & kEnableEncoderCount) ? 0 : 1;
    r.hidden = (show & kShowEncoderCount) ? 0 : 1;
    params.Change(ORXNumEncoders, r);
  }
  params.SetName(ORXNumGPUs, "Number of GPUs");
  {
    ParamRecord r = params.Get(ORXNumGPUs);
    r.value.intValue = static_cast<int32_t>(state.gpuCount);
    r.disabled = (show & kEnableGpuCount) ? 0 : 1;
    r.hidden = (show & kShowGpuCount) ? 0 : 1;
    params.Change(ORXNumGPUs, r);
  }

  // 5-9: the multiplexer's and the basic video lists.
  BuildContainerList(params, fileType);
  StoreHelpTopic(params, ORXMuxHelpButton, kHelpTopicMultiplexer);
  BuildVideoCodecList(params, fileType);
  SetRange(params, ORXQuality, 1.0, 5.0);
  BuildTvStandardList(params, fileType);

  // 10: the frame dimension list exists for the Blu-ray file types, which fix the size by it.
  params.ClearList(ORXVideoDimension);
  if (bluRay) BuildDimensionList(params);
  ParamRecord dimension = params.Get(ORXVideoDimension);
  // The flag has a second reader: Exporter_GetParamSummary takes a visible dimension parameter to
  // mean that the bit rate is in Mbps, and a hidden one to mean Kbps. Changing when it is hidden
  // also changes the unit in the summary.
  dimension.hidden = bluRay ? 0 : 1;
  params.Change(ORXVideoDimension, dimension);
  for (const char* id : {ADBEVideoWidth, ADBEVideoHeight}) {
    ParamRecord r = params.Get(id);
    // For Blu-ray the size is derived from the dimension, which packs width into the high 16 bits
    // and height into the low 16: 720x576 is 720 x 65536 + 576 = 47186496. Free editing of either
    // field would let the size and the dimension disagree.
    r.disabled = bluRay ? 1 : 0;
    params.Change(id, r);
  }

  // 11-14: aspect, frame rate, bit rate range and the GOP lists.
  BuildAspectList(params, fileType);
  BuildFrameRateList(params, *instance, fileType);
  const BitrateRange bitrateRange = AverageBitrateRange(fileType);
  // The limits and the label set above must use the same unit, Mbit/s for Blu-ray and kbit/s
  // otherwise, so both depend on the file type.
  SetRange(params, ORXAverageBitrate, bitrateRange.minimum, bitrateRange.maximum);
  BuildKeyframeList(params);
  // The subkey choices depend on the keyframe spacing, so they are built from its current value,
  // and built again whenever that spacing is edited.
  BuildSubkeyList(params, params.GetInt(ORXKeyframeSpacing));
  BuildScalerList(params);
  StoreHelpTopic(params, ORXVideoHelpButton, kHelpTopicVideo);

  // 15-18: the audio lists.
  BuildAudioCodecList(params, fileType, ChoiceOf<ContainerChoice>(params.GetInt(ORXMultiplexerContainer)), show);
  const auto audioCodec = ChoiceOf<AudioCodecChoice>(params.GetInt(ADBEAudioCodec));
  BuildAudioRateList(params, fileType);
  BuildChannelList(params, fileType);
  BuildAudioBitRateList(params);
  ParamRecord bitRate = params.Get(ORXAudioBitRate);
  // The bit rate is hidden for PCM, the same rule ShowAudioBitRate applies when the codec is
  // edited; the two must stay in step.
  bitRate.hidden = audioCodec == AudioCodecChoice::kPcm ? 1 : 0;
  params.Change(ORXAudioBitRate, bitRate);
  BuildSampleSizeList(params);
  StoreHelpTopic(params, ORXAudioHelpButton, kHelpTopicAudio);
  params.ClearList(ORXLogFile);
  BuildEncoderCountList(params);
  BuildGpuCountList(params, state.processorCount);

  // A refused edit of the TV standard, frame dimension, frame size, frame rate, audio rate or
  // aspect puts back the instance's copy. The copies start from the values shown now: before any
  // edit was taken they were 0, and a refusal left a width, height, frame duration or audio rate
  // of 0 in the parameter (and a standard other than the one shown, which the size no longer
  // followed).
  instance->tvStandard = static_cast<uint32_t>(params.GetInt(ORXTVStandard));
  instance->dimension = params.GetInt(ORXVideoDimension);
  instance->width = static_cast<uint32_t>(params.GetInt(ADBEVideoWidth));
  instance->height = static_cast<uint32_t>(params.GetInt(ADBEVideoHeight));
  // This is the length of one frame in host ticks, not a rate; frames per second is ticks per
  // second divided by it.
  instance->frameTicks = params.GetTime(ADBEVideoFPS);
  instance->audioSampleRate = params.GetFloat(ADBEAudioRatePerSecond);
  const ParamRatio aspect = params.GetRatio(ORXVideoAspect);
  // The sign is cast away for storage and cast back when a refused aspect is restored, so the
  // ratio returns unchanged.
  instance->displayAspectNum = static_cast<uint32_t>(aspect.numerator);
  instance->displayAspectDen = static_cast<uint32_t>(aspect.denominator);
  return 0;
}

}  // namespace orx::plugin
