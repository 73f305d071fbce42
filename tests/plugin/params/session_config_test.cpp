// The transcode configuration's defaults and the frame-rate derivation.
#include "media/media_codes.h"
#include "plugin/params/export_session_config.h"
#include "plugin/params/export_state.h"
#include "plugin/params/exporter_file_type.h"
#include "plugin/params/exporter_instance.h"
#include "tests/plugin/plugin_test_fixture.h"

namespace orx::plugin::test {
namespace {

using SessionConfig = PluginTest;

TEST_F(SessionConfig, FrameRateFromTicks) {
  struct Row {
    int64_t ticks;
    uint32_t num, den;
  };
  const int64_t t = 1200000000;
  // Dividing before multiplying keeps the ticks exact: 1200000000 / 30000 * 1001 = 40040000. Plain
  // 30 has 40000000, so only 0.1 % separates a rate over 1001 from its whole neighbour, and the
  // table holds both for 24 and 30.
  const Row rows[] = {{t / 30000 * 1001, 30, 1001}, {t / 24000 * 1001, 24, 1001},
                      {t / 60000 * 1001, 60, 1001}, {t / 25, 25, 1},
                      {t / 24, 24, 1},              {t / 30, 30, 1}};
  for (const Row& row : rows) {
    ExporterInstance instance{};
    instance.frameTicks = row.ticks;
    FrameRateFromTicks(&instance, t);
    EXPECT_EQ(instance.frameRateNum, row.num) << row.ticks;
    EXPECT_EQ(instance.frameRateDen, row.den) << row.ticks;
  }
  ExporterInstance none{};
  FrameRateFromTicks(&none, t);  // no duration: nothing derived
  EXPECT_EQ(none.frameRateNum, 0u);
  EXPECT_EQ(none.frameRateDen, 0u);
}

// In every row the encoder count is the processors plus the GPU count, held at 7: 3 processors
// with 2 GPUs give 5, and 4 with 4 give 7 rather than 8. Engine flag 0x200 goes with a nonzero
// mask, not with the GPU count: one processor with GPUFlags 0x5 has no GPU counted but still gets
// 0xA00.
TEST_F(SessionConfig, DefaultsByProcessorCountAndGpuFlags) {
  struct Row {
    int processors;
    bool gpuFlagsPresent;
    uint32_t gpuFlags;
    uint32_t gpuCount, mask, encoders, engineFlags;
  };
  const Row rows[] = {
      {1, false, 0, 0, 0x0, 1, 0x800},  {2, false, 0, 1, 0x1, 3, 0xA00},
      {3, false, 0, 2, 0x3, 5, 0xA00},  {4, false, 0, 4, 0xF, 7, 0xA00},
      {8, false, 0, 4, 0xF, 7, 0xA00},  {1, true, 0, 0, 0x0, 1, 0x800},
      {2, true, 0, 0, 0x0, 2, 0x800},   {3, true, 0, 0, 0x0, 3, 0x800},
      {4, true, 0, 0, 0x0, 4, 0x800},   {8, true, 0, 0, 0x0, 7, 0x800},
      {3, true, 0x5, 2, 0x5, 5, 0xA00}, {1, true, 0x5, 0, 0x5, 1, 0xA00},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.processors << " processors, GPUFlags "
                                    << (row.gpuFlagsPresent ? std::to_string(row.gpuFlags) : "missing"));
    // A missing value and a stored 0 are different inputs: with 2 processors, missing gives one
    // GPU and 0 gives none. The value therefore has to be deleted, not zeroed, or the setting of
    // an earlier row could stay in force.
    if (row.gpuFlagsPresent) SetDword("Software\\ORX\\AdobePluginCS4", "GPUFlags", row.gpuFlags);
    else RemoveValue("Software\\ORX\\AdobePluginCS4", "GPUFlags");
    PresentProcessors(row.processors);
    QVATengineConfig config;
    // The nonzero fill exposes a field that EncSession_InitConfig leaves unwritten. On zeroed
    // memory the expected mask of 0x0 would pass even if nothing had been stored.
    std::memset(&config, 0xCC, sizeof(config));
    EXPECT_EQ(EncSession_InitConfig(&config, 720, 480), 0);
    const VideoEncoderParams& vep = config.encoderParams;
    // The two counts are read from the process-wide export state, which the call fills beside the
    // configuration passed to it.
    EXPECT_EQ(GlobalExportState().gpuCount, row.gpuCount);
    EXPECT_EQ(GlobalExportState().processorCount, static_cast<uint32_t>(row.processors));
    EXPECT_EQ(vep.gpuMask, row.mask);
    EXPECT_EQ(vep.encoderCount, row.encoders);
    EXPECT_EQ(vep.engineFlags, row.engineFlags);
    EXPECT_EQ(vep.size, 212u);
    // From here on the values are the same for every row, so they depend on neither the processors
    // nor GPUFlags.
    EXPECT_EQ(vep.rateControl, 1u);
    EXPECT_EQ(vep.optionFlags, 0x101u);
    EXPECT_EQ(vep.gopLength, 15u);
    EXPECT_EQ(vep.anchorDistance, 3u);
    EXPECT_EQ(vep.displayAspectX, 16u);
    EXPECT_EQ(vep.displayAspectY, 9u);
  }
}

TEST_F(SessionConfig, MediaTypesAndRegistryValues) {
  SetDword("Software\\ORX\\AdobePluginCS4", "StatsHistory", 9);  // ignored without StatsLevel
  SetDword("Software\\ORX\\AdobePluginCS4", "SourceScaler", 1);
  QVATengineConfig config{};
  EncSession_InitConfig(&config, 1280, 720);
  EXPECT_EQ(config.statsLevel, 0u);
  EXPECT_EQ(config.statsHistory, 0u);
  EXPECT_EQ(GlobalExportState().scalingChoice, 1u);
  EXPECT_STREQ(config.logFilePath, "\\orxencoder.log");
  EXPECT_EQ(config.videoEnabled, 1u);
  EXPECT_EQ(config.audioEnabled, 1u);
  EXPECT_EQ(config.scalingMode, 1u);
  EXPECT_EQ(config.sourceVideo.size, 156u);
  EXPECT_EQ(config.sourceVideo.MType, QVA_MTYPE_VIDEO);
  EXPECT_EQ(config.sourceVideo.subtype, 0x80012u);
  EXPECT_EQ(config.sourceVideo.MFlags, 0x30000u);
  EXPECT_EQ(config.sourceVideo.secondWidth, 1280u);
  EXPECT_EQ(config.sourceVideo.secondHeight, 720u);
  // The rate is held in thousandths of a frame per second: 29.97 is 29970.
  EXPECT_EQ(config.sourceVideo.FrameRate, 29970u);
  EXPECT_EQ(config.targetVideo.subtype, 0x2u);
  EXPECT_EQ(config.targetVideo.BitrateAverage, 4000000u);
  EXPECT_EQ(config.targetVideo.secondPARh, 1u);
  EXPECT_EQ(config.sourceAudio.subtype, 0x400u);
  EXPECT_EQ(config.sourceAudio.SamplRate, 48000u);
  EXPECT_EQ(config.sourceAudio.Channels, 2u);
  EXPECT_EQ(config.targetAudio.subtype, 0x12u);
  EXPECT_EQ(config.targetAudio.Bitrate, 128000u);
  EXPECT_EQ(config.targetAudio.BitsPerSample, 16u);

  // StatsHistory is still 9 from the start of the test. Adding a level and initializing again is
  // enough to bring it into effect, so each call reads the registry anew.
  SetDword("Software\\ORX\\AdobePluginCS4", "StatsLevel", 2);
  EncSession_InitConfig(&config, 1280, 720);
  EXPECT_EQ(config.statsLevel, 2u);
  EXPECT_EQ(config.statsHistory, 9u);

  // Both fields are set to values that are not the defaults, to show that EncSession_SetFrameSize
  // puts the defaults back. A caller with its own bit rate or aspect has to set it after the frame
  // size.
  config.targetVideo.BitrateAverage = 1;
  config.encoderParams.displayAspectX = 4;
  EXPECT_EQ(EncSession_SetFrameSize(&config, 640, 360), 0);
  EXPECT_EQ(config.sourceVideo.width, 640u);
  EXPECT_EQ(config.targetVideo.secondHeight, 360u);
  EXPECT_EQ(config.targetVideo.BitrateAverage, 4000000u);
  EXPECT_EQ(config.encoderParams.displayAspectX, 16u);
}

TEST_F(SessionConfig, SourceScalerOfTheRegistryBecomesAListedScalingChoice) {
  // Any stored value but 0 picks the plug-in's scaler, as an export reads the choice; the
  // scaling parameter shows a value of its list.
  struct Row {
    uint32_t stored;
    int32_t choice;
  };
  for (const Row row : {Row{.stored = 0, .choice = 0}, Row{.stored = 1, .choice = 1},
                        Row{.stored = 5, .choice = 1}, Row{.stored = 0xFFFFFFFFu, .choice = 1}}) {
    SCOPED_TRACE(row.stored);
    // The configuration is set up once per process, so without this reset the second row would
    // still find the choice made from the first row's 0. It has to come before Open, which does
    // the setup.
    ResetExportStateForTest();
    SetDword("Software\\ORX\\AdobePluginCS4", "SourceScaler", row.stored);
    Open(kFileTypeMpg2);
    // A stored 0xFFFFFFFF carried over unchanged would read as -1 in the signed parameter, which
    // its list of 0 and 1 does not hold.
    EXPECT_EQ(GlobalExportState().scalingChoice, static_cast<uint32_t>(row.choice));
    EXPECT_EQ(Param("ORXScaler").value.intValue, row.choice);
    EXPECT_EQ(ListInts("ORXScaler"), (std::vector<int32_t>{0, 1}));
    Close();
  }
}

TEST_F(SessionConfig, LegacySubkeySpacingOffTheListStartsAtTheListsLastChoice) {
  // The previous generation's "subkeyspace" becomes the subkey spacing's default only where the
  // list for the default keyframe spacing (15: "None" and 3) offers it.
  struct Row {
    const char* what;
    uint32_t stored;  // 0xDEAD: no value
    int32_t shown;
  };
  // "None" is stored as 1, not 0, so a stored 0 is off the list like 2 or 100 and ends at 3.
  for (const Row row : {Row{.what = "missing", .stored = 0xDEAD, .shown = 3},
                        Row{.what = "None", .stored = 1, .shown = 1},
                        Row{.what = "3", .stored = 3, .shown = 3},
                        Row{.what = "2 beside 15", .stored = 2, .shown = 3},
                        Row{.what = "0", .stored = 0, .shown = 3},
                        Row{.what = "100", .stored = 100, .shown = 3},
                        Row{.what = "all bits", .stored = 0xFFFFFFFFu, .shown = 3}}) {
    SCOPED_TRACE(row.what);
    ResetExportStateForTest();
    if (row.stored == 0xDEAD) RemoveValue("Software\\ORX\\AdobePluginCS3", "subkeyspace");
    else SetDword("Software\\ORX\\AdobePluginCS3", "subkeyspace", row.stored);
    Open(kFileTypeMpg2);
    // The choices for the subkey spacing depend on the keyframe spacing, so 15 is confirmed before
    // the list of 1 and 3 is checked.
    EXPECT_EQ(Param("ORXKeyframeSpacing").value.intValue, 15);
    EXPECT_EQ(Param("ORXSubKeySpacing").value.intValue, row.shown);
    // The list is the same in every row: a stored value that is not offered is replaced, not added
    // to the choices.
    EXPECT_EQ(ListInts("ORXSubKeySpacing"), (std::vector<int32_t>{1, 3}));
    Close();
  }
}

}  // namespace
}  // namespace orx::plugin::test
