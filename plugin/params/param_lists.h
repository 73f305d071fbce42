#pragma once
// The value lists of the exporter parameters: the fixed lists per file type and the four
// builders that depend on other parameters' current values.
#include <cstdint>

#include "plugin/params/export_choices.h"

namespace orx::plugin {

class ParamAccess;
struct ExporterInstance;

// Packs a frame size the way ORXVideoDimension holds it.
constexpr int32_t PackDimension(uint32_t width, uint32_t height) {
  return static_cast<int32_t>((width << 16) | height);
}

void BuildContainerList(const ParamAccess& params, uint32_t fileType);
void BuildVideoCodecList(const ParamAccess& params, uint32_t fileType);
// Fills the TV standard list and hides the parameter for 'F4V_'.
void BuildTvStandardList(const ParamAccess& params, uint32_t fileType);
void BuildAudioCodecList(const ParamAccess& params, uint32_t fileType, ContainerChoice container,
                         uint32_t showOnGui);
void BuildChannelList(const ParamAccess& params, uint32_t fileType);
void BuildAudioBitRateList(const ParamAccess& params);
void BuildKeyframeList(const ParamAccess& params);
// Whether the lists above offer a value (the Blu-ray types list stereo only).
bool ChannelCountOffered(uint32_t fileType, int32_t channels);
bool AudioBitRateOffered(double bitsPerSecond);
// The audio bit rate an export codes for a rate in bit/s: a listed rate as it is, any other
// 128000.
uint32_t CodedAudioBitRate(uint32_t bitsPerSecond);
bool KeyframeSpacingOffered(int32_t keyframeSpacing);
bool ScalerOffered(int32_t scaler);
// Entries from the keyframe spacing N; answers the last entry's value.
int32_t BuildSubkeyList(const ParamAccess& params, int32_t keyframeSpacing);
// subkeySpacing when the list for keyframeSpacing offers it, else that list's last value.
int32_t ListedSubkeySpacing(int32_t keyframeSpacing, int32_t subkeySpacing);
void BuildScalerList(const ParamAccess& params);
void BuildSampleSizeList(const ParamAccess& params);
void BuildEncoderCountList(const ParamAccess& params);
void BuildGpuCountList(const ParamAccess& params, uint32_t processorCount);

int BuildDimensionList(const ParamAccess& params);
// The size (packed) BuildDimensionList would choose were the TV standard tvStandard, leaving
// the parameters as they are.
int32_t DimensionUnderStandard(const ParamAccess& params, int32_t tvStandard);
int BuildFrameRateList(const ParamAccess& params, const ExporterInstance& instance,
                       uint32_t fileType);
int BuildAudioRateList(const ParamAccess& params, uint32_t fileType);
// Whether `hz` is one of the audio rates 'F4V_' lists (its AAC codes each of them).
bool IsF4vAudioRate(double hz);
// Whether an edit of the audio rate to `hz` is taken for this file type: 32, 44.1 or 48 kHz,
// for 'F4V_' the rates it lists.
bool AudioRateTaken(uint32_t fileType, double hz);
int BuildAspectList(const ParamAccess& params, uint32_t fileType);

// Stores a help button's topic in its private data.
void StoreHelpTopic(const ParamAccess& params, const char* button, int32_t topic);

// Sets a parameter's hidden and disabled flags, keeping its value and range.
void SetParamVisibility(const ParamAccess& params, const char* id, bool hidden, bool disabled);

}  // namespace orx::plugin
