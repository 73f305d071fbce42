/*
 * Copies the host's exporter parameters into two places: the export's own instance and the
 * process-wide export state with its engine configuration. Exporter_LoadExportSettings acquires
 * the parameter suite, reads the container and log path, then hands one ParamAccess to the video
 * and audio loaders, each run only when the record exports that stream. Because the state is
 * shared across the process, the settings of a skipped stream keep whatever they held before. The
 * frame rate step comes last, once the video loader has stored the frame ticks.
 */
#include "plugin/export/export_settings_load.h"

#include <cstring>

#include "media/video_encoder_params.h"
#include "platform/host_sdk/identifiers.h"
#include "platform/host_sdk/suites.h"
#include "platform/host_sdk/utf16_text.h"
#include "plugin/params/file_name_from_utf16.h"
#include "plugin/params/export_session_config.h"
#include "plugin/params/export_state.h"
#include "plugin/params/exporter_file_type.h"
#include "plugin/params/exporter_instance.h"
#include "plugin/params/output_settings.h"
#include "plugin/params/param_access.h"
#include "plugin/params/param_ids.h"

namespace orx::plugin {
namespace {

using namespace host_sdk;

// The file type matters here only for the unit of the bit rate. The frame size must be stored
// before the aspect step, which computes both the fallback display ratio and the pixel aspect from
// it.
void LoadVideoSettings(const ParamAccess& params, uint32_t fileType, ExporterInstance& instance,
                       ExportState& state) {
  QVATengineConfig& config = state.config;
  VideoEncoderParams& vep = config.encoderParams;
  instance.videoCodec = static_cast<uint32_t>(params.GetInt(ORXVideoCodec));
  state.videoCodecChoice = ChoiceOf<VideoCodecChoice>(instance.videoCodec);
  // Rounds to the nearest whole quality and shifts it down by one: 3.0 gives 2.5 and truncates to
  // 2, 3.6 gives 3.1 and truncates to 3.
  instance.qualityIndex = TruncToInt(params.GetFloat(ORXQuality) + 0.5 - 1.0);
  instance.width = static_cast<uint32_t>(params.GetInt(ADBEVideoWidth));
  instance.height = static_cast<uint32_t>(params.GetInt(ADBEVideoHeight));
  config.sourceVideo.width = instance.width;
  config.sourceVideo.height = instance.height;
  instance.frameTicks = params.GetTime(ADBEVideoFPS);

  ParamRatio aspect = params.GetRatio(ORXVideoAspect);
  PixelAspect display{aspect.numerator, aspect.denominator};
  // A ratio with a zero term, or exactly 1:1, counts as not set, so the frame size supplies it.
  // Another equal pair such as 2:2 does not match this test and is used as given.
  if (display.num == 0 || display.den == 0 || (display.num == 1 && display.den == 1)) {
    display = DisplayRatioFromSize(static_cast<int32_t>(instance.width),
                                   static_cast<int32_t>(instance.height));
  }
  instance.displayAspectNum = static_cast<uint32_t>(display.num);
  instance.displayAspectDen = static_cast<uint32_t>(display.den);
  PixelAspect pixel =
      PixelAspectClass(static_cast<int32_t>(instance.width), static_cast<int32_t>(instance.height),
                       display.num, display.den);
  instance.pixelAspectNum = static_cast<uint32_t>(pixel.num);
  instance.pixelAspectDen = static_cast<uint32_t>(pixel.den);

  // The Blu-ray types take the bit rate in Mbit/s, the others in kbit/s.
  double bitrate = params.GetFloat(ORXAverageBitrate);
  bool bluRay = IsBluRayFileType(fileType);
  // For a Blu-ray type, 20 becomes 20000 here and 20000000 in the target below; for the others,
  // 8000 stays 8000 here and becomes 8000000 there.
  instance.averageKbps = bluRay ? bitrate * 1000.0 : bitrate;
  config.targetVideo.BitrateAverage = TruncToWord(bluRay ? bitrate * 1000000.0 : bitrate * 1000.0);

  instance.keyframeSpacing = static_cast<uint32_t>(params.GetInt(ORXKeyframeSpacing));
  vep.gopLength = instance.keyframeSpacing;
  instance.subkeySpacing = static_cast<uint32_t>(params.GetInt(ORXSubKeySpacing));
  vep.anchorDistance = instance.subkeySpacing;
  instance.scaler = static_cast<uint32_t>(params.GetInt(ORXScaler));
  state.scalingChoice = instance.scaler;
  // The encoder count exists only while the Options group is shown. Without it the
  // configuration keeps the count it holds (by default the usable processors, at most 7):
  // an absent parameter read as 0 would leave one instance on any machine.
  ParamRecord encoders{};
  if (params.TryGet(ORXNumEncoders, encoders)) vep.encoderCount = static_cast<uint32_t>(encoders.value.intValue);
  instance.encoderCount = vep.encoderCount;
  int32_t gpus = params.GetInt(ORXNumGPUs);
  instance.gpuCount = static_cast<uint32_t>(gpus);
  state.gpuCount = instance.gpuCount;
  // Without GPU support the engine flag and mask stay as they were, although the requested count
  // has already been recorded.
  if (GpuSupportAvailable()) {
    if (gpus > 0) {
      // Three GPUs give the mask 0b111. Counts from 32 up take their own branch because shifting a
      // 32-bit one by 32 is undefined.
      vep.engineFlags |= VEP_ENGINE_GPU;
      // One mask bit per encoder instance; a count beyond the word's bits sets all of them.
      vep.gpuMask = gpus >= 32 ? 0xFFFFFFFFu : (1u << gpus) - 1u;
    } else {
      // The configuration is shared, so a bit set by an earlier export has to be cleared
      // explicitly.
      vep.engineFlags &= ~VEP_ENGINE_GPU;
      vep.gpuMask = 0;
    }
    vep.reserved100 = 0;
  }
}

// The instance and configuration keep the raw codec number, while the state gets the converted
// choice. Unlike the video rate, the audio bit rate is passed on unscaled.
void LoadAudioSettings(const ParamAccess& params, ExporterInstance& instance, ExportState& state) {
  instance.audioCodec = static_cast<uint32_t>(params.GetInt(ADBEAudioCodec));
  state.audioCodecChoice = ChoiceOf<AudioCodecChoice>(instance.audioCodec);
  state.config.audioCodecChoice = instance.audioCodec;
  instance.audioSampleRate = params.GetFloat(ADBEAudioRatePerSecond);
  instance.audioChannelType = static_cast<uint32_t>(params.GetInt(ADBEAudioNumChannels));
  instance.audioBitRate = TruncToWord(params.GetFloat(ORXAudioBitRate));
  state.config.targetAudio.Bitrate = instance.audioBitRate;
}

}  // namespace

int32_t Exporter_LoadExportSettings(ExportRecord* record, StandardParameters* standard) {
  ExporterInstance* instance = InstanceOf(record->privateData);
  const BasicSuite* basic = BasicSuiteOf(standard);
  if (instance == nullptr || basic == nullptr) return 0;
  // Released on every way out, an exception (memory refused for a text) included.
  struct HeldParamSuite {
    const BasicSuite* basic;
    const void* suite = nullptr;
    ~HeldParamSuite() {
      if (suite != nullptr) basic->ReleaseSuite(kExportParamSuite.name, kExportParamSuite.version);
    }
  } held{basic};
  // A failed acquire resets the pointer to null, so the destructor does not release a suite that
  // was never obtained.
  if (basic->AcquireSuite(kExportParamSuite.name, kExportParamSuite.version, &held.suite) != 0)
    held.suite = nullptr;
  const void* suite = held.suite;
  std::memcpy(instance->tag, kInstanceTag, sizeof(instance->tag));
  ParamAccess params(static_cast<const ExportParamSuite*>(suite), record->exporterId, 0);
  ExportState& state = GlobalExportState();
  QVATengineConfig& config = state.config;

  int32_t container = params.GetInt(ORXMultiplexerContainer);
  state.containerChoice = ChoiceOf<ContainerChoice>(container);
  config.containerChoice = static_cast<uint32_t>(container);
  std::u16string log = params.GetText(ORXLogFile);
  // One byte is held back for the terminator. The memset that follows supplies that zero and also
  // wipes the tail of a longer path left by an earlier load.
  std::string narrow = FileNameFromUtf16(log.c_str(), log.size(), sizeof(config.logFilePath) - 1);
  std::memset(config.logFilePath, 0, sizeof(config.logFilePath));
  std::memcpy(config.logFilePath, narrow.data(), narrow.size());

  instance->videoExported = record->exportVideo ? 1 : 0;
  config.videoEnabled = instance->videoExported;
  if (record->exportVideo) LoadVideoSettings(params, record->fileType, *instance, state);
  instance->audioExported = record->exportAudio ? 1 : 0;
  config.audioEnabled = instance->audioExported;
  if (record->exportAudio) LoadAudioSettings(params, *instance, state);

  if (record->exportVideo && instance->timeSuite != nullptr) {
    int64_t ticksPerSecond = 0;
    instance->timeSuite->GetTicksPerSecond(&ticksPerSecond);
    FrameRateFromTicks(instance, ticksPerSecond);
  }
  return 0;
}

}  // namespace orx::plugin
