// Validation of a changed parameter: the reactions and the couplings they keep.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/host_sdk/utf16_text.h"
#include "plugin/params/export_state.h"
#include "plugin/params/exporter_file_type.h"
#include "plugin/params/exporter_instance.h"
#include "plugin/params/file_name_from_utf16.h"
#include "plugin/params/param_validate.h"
#include "tests/plugin/plugin_test_fixture.h"

namespace orx::plugin::test {
namespace {

using Validation = PluginTest;

host::SourceDescription Source(int32_t w, int32_t h) {
  host::SourceDescription s;
  s.width = w;
  s.height = h;
  return s;
}

TEST_F(Validation, KeyframeSpacingRebuildsTheSubkeyList) {
  struct Row {
    int keyframes;
    std::vector<std::string> names;
    int32_t subkey;
  };
  const Row rows[] = {{12, {"None", "2", "3"}, 3}, {10, {"None", "2"}, 2}, {9, {"None", "3"}, 3},
                      {7, {"None"}, 1},           {3, {"None"}, 1},       {2, {"None"}, 1}};
  Open(kFileTypeMpg2);
  for (const Row& row : rows) {
    EXPECT_EQ(Validate("ORXKeyframeSpacing", std::to_string(row.keyframes)), 0);
    EXPECT_EQ(ListNames("ORXSubKeySpacing"), row.names) << row.keyframes;
    EXPECT_EQ(Param("ORXSubKeySpacing").value.intValue, row.subkey) << row.keyframes;
    EXPECT_EQ(InstanceOf(instance_)->keyframeSpacing, static_cast<uint32_t>(row.keyframes));
  }
}

TEST_F(Validation, ClampsAreWrittenBackOnlyWhenApplied) {
  struct Row {
    uint32_t fileType;
    const char* id;
    const char* typed;
    double stored;
  };
  const Row rows[] = {
      {kFileTypeMpg2, "ADBEVideoWidth", "100", 320},    {kFileTypeMpg2, "ADBEVideoWidth", "4000", 1920},
      {kFileTypeMpg2, "ADBEVideoWidth", "1000", 1000},  {kFileTypeMpg2, "ADBEVideoHeight", "100", 240},
      {kFileTypeMpg2, "ADBEVideoHeight", "2000", 1080}, {kFileTypeMpg2, "ORXAverageBitrate", "100", 250},
      // Odd sizes beyond the range take the (even) limit; only odd sizes within it are refused.
      {kFileTypeMpg2, "ADBEVideoWidth", "99", 320},     {kFileTypeMpg2, "ADBEVideoWidth", "1921", 1920},
      {kFileTypeMpg2, "ADBEVideoHeight", "239", 240},   {kFileTypeMpg2, "ADBEVideoHeight", "1081", 1080},
      {kFileTypeMpg2, "ORXAverageBitrate", "90000", 50000},
      {kFileTypeMpg2, "ORXAverageBitrate", "6000", 6000},
      {kFileTypeMp2b, "ORXAverageBitrate", "60", 50}, {kFileTypeMp2b, "ORXAverageBitrate", "0.1", 0.25},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.id) + "=" + row.typed);
    Open(row.fileType);
    EXPECT_EQ(Validate(row.id, row.typed), 0);
    const host::StoredParam& p = Param(row.id);
    double stored = p.type == host_sdk::kParamFloat ? p.value.floatValue : p.value.intValue;
    EXPECT_EQ(stored, row.stored);
    Close();
  }
}

TEST_F(Validation, SizeAndRateChangesResetTheBitrate) {
  Open(kFileTypeMpg2, Source(1920, 1080));
  Validate("ORXAverageBitrate", "9000");
  Param("ADBEVideoWidth").value.intValue = 720;
  Validate("ADBEVideoHeight", "480");
  EXPECT_NEAR(Param("ORXAverageBitrate").value.floatValue, 3836.16, 0.005);
  Validate("ORXAverageBitrate", "9000");
  Validate("ADBEVideoFPS", "48000000");  // 25 frames per second
  EXPECT_NEAR(Param("ORXAverageBitrate").value.floatValue, 720.0 * 480 * 25 / 2700, 1e-6);
  EXPECT_EQ(InstanceOf(instance_)->frameRateNum, 25u);
  EXPECT_EQ(InstanceOf(instance_)->frameRateDen, 1u);
  // The aspect names follow the size.
  EXPECT_EQ(ListNames("ORXVideoAspect")[1], "Standard 4:3 (0.909)");
}

TEST_F(Validation, TvStandardSwitchesTheDimension) {
  Open(kFileTypeMp2b);
  EXPECT_EQ(Param("ORXVideoDimension").value.intValue, (720 << 16) | 480);
  Validate("ORXTVStandard", "1");
  EXPECT_EQ(Param("ORXVideoDimension").value.intValue, (720 << 16) | 576);
  EXPECT_EQ(Param("ADBEVideoWidth").value.intValue, 720);
  EXPECT_EQ(Param("ADBEVideoHeight").value.intValue, 576);
  EXPECT_EQ(ListNames("ORXVideoDimension"),
            (std::vector<std::string>{"720x576", "1280x720", "1440x1080", "1920x1080"}));
  // Megabits for the Blu-ray type, at the frame rate still set (29.97).
  EXPECT_NEAR(Param("ORXAverageBitrate").value.floatValue, 720.0 * 576 * (30000.0 / 1001) / 2700 / 1000,
              1e-9);
  EXPECT_EQ(ListNames("ADBEVideoFPS"), (std::vector<std::string>{"25"}));
  Validate("ORXVideoDimension", std::to_string((1920 << 16) | 1080));
  EXPECT_EQ(Param("ADBEVideoWidth").value.intValue, 1920);
  EXPECT_EQ(Param("ADBEVideoHeight").value.intValue, 1080);
  Validate("ORXTVStandard", "0");
  EXPECT_EQ(Param("ORXVideoDimension").value.intValue, (1920 << 16) | 1080);
  EXPECT_EQ(Param("ADBEVideoWidth").value.intValue, 1920);
  EXPECT_EQ(ListNames("ADBEVideoFPS"), (std::vector<std::string>{"23.976", "24", "29.97"}));
}

// A preset brings its own dimension list: more entries than the four sizes, or another order.
// A change of TV standard or dimension keeps the size chosen when the table holds it, and
// takes the first size when it does not; the list becomes the table's four sizes.
TEST_F(Validation, APresetsDimensionListKeepsTheChosenSizeOrTakesTheFirst) {
  struct Row {
    const char* name;
    std::vector<std::pair<int, int>> presetList;
    std::pair<int, int> chosen;
    const char* changed;
    const char* value;
    std::pair<int, int> expected;
  };
  const std::pair<int, int> k352x240{352, 240}, k720x480{720, 480}, k1280x720{1280, 720},
      k1440x1080{1440, 1080}, k1920x1080{1920, 1080}, k2048x1080{2048, 1080};
  const Row rows[] = {
      {"a size before the four", {k352x240, k720x480, k1280x720, k1440x1080, k1920x1080},
       k1920x1080, "ORXTVStandard", "1", k1920x1080},
      {"a size after the four", {k720x480, k1280x720, k1440x1080, k1920x1080, k352x240, k2048x1080},
       k2048x1080, "ORXVideoDimension", "", {720, 480}},
      {"the four reversed", {k1920x1080, k1440x1080, k1280x720, k720x480}, k1280x720,
       "ORXTVStandard", "0", k1280x720},
      {"PAL from NTSC in another order", {k1440x1080, k720x480}, k720x480, "ORXTVStandard", "1",
       {720, 576}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Open(kFileTypeMp2b);
    host::StoredParam& dimension = Param("ORXVideoDimension");
    dimension.list.clear();
    for (auto [w, h] : row.presetList) {
      host_sdk::ParamValue v{};
      v.intValue = (w << 16) | h;
      dimension.list.emplace_back(v, std::to_string(w) + "x" + std::to_string(h));
    }
    const int32_t chosen = (row.chosen.first << 16) | row.chosen.second;
    dimension.value.intValue = chosen;
    Validate(row.changed, *row.value != 0 ? std::string(row.value) : std::to_string(chosen));
    EXPECT_EQ(Param("ORXVideoDimension").value.intValue, (row.expected.first << 16) | row.expected.second);
    EXPECT_EQ(Param("ADBEVideoWidth").value.intValue, row.expected.first);
    EXPECT_EQ(Param("ADBEVideoHeight").value.intValue, row.expected.second);
    EXPECT_EQ(ListNames("ORXVideoDimension").size(), 4u);
    Close();
  }
}

TEST_F(Validation, PalSizeGivesItsAspectNames) {
  Open(kFileTypeMpg2);
  Validate("ORXTVStandard", "1");
  EXPECT_EQ(Param("ADBEVideoHeight").value.intValue, 576);
  EXPECT_EQ(ListNames("ORXVideoAspect"),
            (std::vector<std::string>{"Square Pixels (1.000)", "Standard 4:3 (1.091)",
                                      "Widescreen 16:9 (1.455)", "Widescreen 2.21:1 (1.768)"}));
  EXPECT_EQ(Param("ORXVideoDimension").hidden, 1);  // built, still hidden for this type
}

TEST_F(Validation, BluRayFrameRatesFollowStandardAndSize) {
  Open(kFileTypeMp2b, Source(1280, 720));
  EXPECT_EQ(Param("ORXVideoDimension").value.intValue, (1280 << 16) | 720);
  EXPECT_EQ(ListNames("ADBEVideoFPS"), (std::vector<std::string>{"23.976", "24", "59.94"}));
  Validate("ORXTVStandard", "1");
  EXPECT_EQ(ListNames("ADBEVideoFPS"), (std::vector<std::string>{"50"}));
  Close();
  Open(kFileType264b, Source(720, 480));
  EXPECT_EQ(ListNames("ADBEVideoFPS"), (std::vector<std::string>{"29.97"}));
}

TEST_F(Validation, AudioCodecListsFollowTheContainer) {
  SetDword("Software\\ORX\\AdobePluginCS4", "ShowOnGUI", 0x1020010);
  Open(kFileTypeMp2b);
  EXPECT_EQ(ListInts("ADBEAudioCodec"), (std::vector<int32_t>{1}));  // container 7
  Validate("ORXMultiplexerContainer", "0");
  EXPECT_EQ(ListInts("ADBEAudioCodec"), (std::vector<int32_t>{1, 2}));
  Validate("ORXMultiplexerContainer", "1");
  EXPECT_EQ(ListInts("ADBEAudioCodec"), (std::vector<int32_t>{0, 1}));
  Close();

  RemoveValue("Software\\ORX\\AdobePluginCS4", "ShowOnGUI");
  Open(kFileTypeMpg2);
  Validate("ORXMultiplexerContainer", "0");
  Validate("ADBEAudioCodec", "2");
  Validate("ORXMultiplexerContainer", "1");
  EXPECT_EQ(Param("ADBEAudioCodec").value.intValue, 1);  // Layer 3 moves to Layer 2
  Close();

  // A PCM choice stays when the container leaves the program stream.
  SetDword("Software\\ORX\\AdobePluginCS4", "ShowOnGUI", 0x1020010);
  Open(kFileTypeMpg2);
  Validate("ADBEAudioCodec", "0");
  Validate("ORXMultiplexerContainer", "0");
  EXPECT_EQ(Param("ADBEAudioCodec").value.intValue, 0);
}

TEST_F(Validation, PcmHidesTheAudioBitRate) {
  Open(kFileTypeMp2b);
  EXPECT_EQ(Param("ORXAudioBitRate").hidden, 0);  // shown for Blu-ray too once post-processed
  Validate("ADBEAudioCodec", "0");
  EXPECT_EQ(Param("ORXAudioBitRate").hidden, 1);
  Validate("ADBEAudioCodec", "1");
  EXPECT_EQ(Param("ORXAudioBitRate").hidden, 0);
  Close();
  Open(kFileTypeMpg2);
  Validate("ADBEAudioCodec", "0");
  EXPECT_EQ(ListNames("ADBEAudioRatePerSecond"), (std::vector<std::string>{"44.1 kHz", "48 kHz"}));
}

TEST_F(Validation, CountsGoToTheProcessWideConfiguration) {
  SetDword("Software\\ORX\\AdobePluginCS4", "ShowOnGUI", 0x707);
  Open(kFileTypeMpg2);
  Validate("ORXNumEncoders", "5");
  Validate("ORXNumGPUs", "2");
  EXPECT_EQ(GlobalExportState().config.encoderParams.encoderCount, 5u);
  EXPECT_EQ(GlobalExportState().gpuCount, 2u);
  Close();
  Open(kFileTypeMpg2);  // the next instance shows the last choice
  EXPECT_EQ(Param("ORXNumEncoders").value.intValue, 5);
  EXPECT_EQ(Param("ORXNumGPUs").value.intValue, 2);
}

TEST_F(Validation, InstanceCopiesAndMissingServices) {
  Open(kFileTypeMpg2);
  Validate("ORXQuality", "4.6");
  EXPECT_EQ(InstanceOf(instance_)->qualityIndex, 4);
  Validate("ORXAudioBitRate", "192000");
  EXPECT_EQ(InstanceOf(instance_)->audioBitRate, 192000u);
  host_sdk::ValidateParamRecord record{};
  record.exporterId = exporterId_;
  record.privateData = instance_;
  record.fileType = fileType_;
  std::strcpy(record.changedIdentifier, "SomethingElse");
  EXPECT_EQ(Call(host_sdk::kSelValidateParamChanged, &record), 0);  // no reaction
  record = {};
  record.exporterId = exporterId_;
  record.fileType = fileType_;
  EXPECT_EQ(Call(host_sdk::kSelValidateParamChanged, &record), 7);  // no instance
}

// A host may hand any number; one that no 32-bit field holds is kept as the export reads it
// (0), not as an undefined conversion's leftover bits.
TEST_F(Validation, InstanceCopiesOfNumbersOutsideTheirFieldReadAsZero) {
  struct Row {
    const char* id;
    const char* value;
    uint32_t audioBitRate;
    int32_t qualityIndex;
  };
  const Row rows[] = {
      {.id = "ORXAudioBitRate", .value = "96000", .audioBitRate = 96000u, .qualityIndex = 3},
      {.id = "ORXAudioBitRate", .value = "1e15", .audioBitRate = 0u, .qualityIndex = 3},
      {.id = "ORXAudioBitRate", .value = "-5", .audioBitRate = 0u, .qualityIndex = 3},
      {.id = "ORXAudioBitRate", .value = "4294967296", .audioBitRate = 0u, .qualityIndex = 3},
      {.id = "ORXQuality", .value = "1e30", .audioBitRate = 128000u, .qualityIndex = 0},
      {.id = "ORXQuality", .value = "-3e9", .audioBitRate = 128000u, .qualityIndex = 0},
      {.id = "ORXQuality", .value = "2.4", .audioBitRate = 128000u, .qualityIndex = 1},
  };
  for (const Row& row : rows) {
    Open(kFileTypeMpg2);
    Validate("ORXQuality", "4");
    Validate("ORXAudioBitRate", "128000");
    Validate(row.id, row.value);
    EXPECT_EQ(InstanceOf(instance_)->audioBitRate, row.audioBitRate) << row.id << "=" << row.value;
    EXPECT_EQ(InstanceOf(instance_)->qualityIndex, row.qualityIndex) << row.id << "=" << row.value;
    Close();
  }
}

// Edits at the edges of what an export can be made from: the fastest frame rate the encoder
// codes (60 a second) is taken and one tick less per frame refused, a frame as long as a tick
// count holds is a rate above 0 (it was refused as faster than 60: its product with 60 wrapped); of the audio rates only the
// coded ones are taken; odd widths and heights are refused alike.
TEST_F(Validation, EditsAtTheEdgesAreTakenOrRefused) {
  struct Row {
    const char* id;
    const char* typed;
    bool taken;
  };
  const Row rows[] = {
      {"ADBEVideoFPS", "20000000", true},        {"ADBEVideoFPS", "19999999", false},
      {"ADBEVideoFPS", "0", false},              {"ADBEVideoFPS", "9223372036854775807", true},
      {"ADBEVideoFPS", "4611686018427387904", true}, {"ADBEAudioRatePerSecond", "32000", true},
      {"ADBEAudioRatePerSecond", "44100", true}, {"ADBEAudioRatePerSecond", "48000", true},
      {"ADBEAudioRatePerSecond", "22050", false}, {"ADBEAudioRatePerSecond", "96000", false},
      {"ADBEVideoWidth", "721", false},          {"ADBEVideoWidth", "722", true},
      {"ADBEVideoHeight", "479", false},         {"ADBEVideoHeight", "478", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.id) + "=" + row.typed);
    Open(kFileTypeMpg2);
    debugText_.clear();
    EXPECT_EQ(Validate(row.id, row.typed), row.taken ? 0 : kResultValueRefused);
    EXPECT_EQ(debugText_.find(std::string(row.id) + " refused") != std::string::npos, !row.taken) << debugText_;
    Close();
  }
}

// A refused edit puts back the value the parameter showed before it: the one the dialog was
// opened with, or the last edit taken.
TEST_F(Validation, ARefusedEditPutsBackTheValueShownBefore) {
  struct Row {
    const char* id;
    const char* takenFirst;  // an edit taken before the refused one, or nullptr
    const char* refused;
    double shownAfter;
  };
  const Row rows[] = {
      {"ADBEVideoWidth", nullptr, "721", 720},
      {"ADBEVideoWidth", "1000", "1001", 1000},
      {"ADBEVideoHeight", nullptr, "479", 480},
      {"ADBEVideoFPS", nullptr, "19999999", 40040000},
      {"ADBEVideoFPS", "48000000", "0", 48000000},
      {"ADBEAudioRatePerSecond", nullptr, "22050", 48000},
      {"ADBEAudioRatePerSecond", "44100", "96000", 44100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.id) + "=" + row.refused);
    Open(kFileTypeMpg2);
    if (row.takenFirst != nullptr) {
      ASSERT_EQ(Validate(row.id, row.takenFirst), 0);
    }
    EXPECT_EQ(Validate(row.id, row.refused), kResultValueRefused);
    const host::StoredParam& p = Param(row.id);
    const double shown = p.type == host_sdk::kParamFloat  ? p.value.floatValue
                         : p.type == host_sdk::kParamTime ? static_cast<double>(p.value.timeValue)
                                                          : p.value.intValue;
    EXPECT_EQ(shown, row.shownAfter);
    Close();
  }
}

// The size follows a TV standard edit while the aspect chosen before stays: a standard whose
// size leaves the aspect's pixels beyond what the output settings state is refused as such a
// size edit is, and the standard, size and dimension shown before stay. 1:230 gives 1:300
// pixels on 720x576 but 0:300 on 720x480; 1400000:1 gives 933333:1 pixels on 720x480 but
// 1120000:1 on 720x576. A preset's standard counts from the setup on: refused before any
// standard edit was taken, the standard goes back to the one shown, not to NTSC.
TEST_F(Validation, AStandardWhoseSizeLeavesAnUnstatedPixelShapeIsRefused) {
  struct Row {
    const char* name;
    uint32_t fileType;
    int32_t presetStandard;  // the standard shown at setup (a preset's), -1: the default
    std::vector<std::pair<const char*, const char*>> taken;
    const char* standard;  // the refused edit
    int32_t shownStandard;
    int32_t width, height;
    const char* why;
  };
  const Row rows[] = {
      {"PAL, 1:230, then NTSC", kFileTypeMpg2, -1, {{"ORXTVStandard", "1"}, {"ORXVideoAspect", "1:230"}},
       "0", 1, 720, 576,
       "ORXTVStandard refused: a display aspect of 1:230 on a 720x480 frame gives pixels narrower than "
       "1:300, which the output settings cannot state"},
      {"1400000:1, then PAL", kFileTypeMpg2, -1, {{"ORXVideoAspect", "1400000:1"}}, "1", 0, 720, 480,
       "ORXTVStandard refused: a display aspect of 1400000:1 on a 720x576 frame gives pixels wider than "
       "1000000:1, which the output settings cannot state"},
      {"a Blu-ray preset's PAL, 1:230, then NTSC", kFileTypeMp2b, 1, {{"ORXVideoAspect", "1:230"}}, "0", 1,
       720, 576, "ORXTVStandard refused: a display aspect of 1:230 on a 720x480 frame"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Open(row.fileType);
    if (row.presetStandard >= 0) {
      // The host holds the preset's values and post-processes them, as it does on loading one.
      Param("ORXTVStandard").value.intValue = row.presetStandard;
      Param("ORXVideoDimension").value.intValue = (720 << 16) | 576;
      Param("ADBEVideoHeight").value.intValue = 576;
      host_sdk::ParamsRecord post{exporterId_, instance_, fileType_};
      ASSERT_EQ(Call(host_sdk::kSelPostProcessParams, &post), 0);
    }
    for (auto [id, value] : row.taken) ASSERT_EQ(Validate(id, value), 0) << id << "=" << value;
    const int32_t dimension = Param("ORXVideoDimension").value.intValue;
    debugText_.clear();
    EXPECT_EQ(Validate("ORXTVStandard", row.standard), kResultValueRefused);
    EXPECT_NE(debugText_.find(row.why), std::string::npos) << debugText_;
    EXPECT_EQ(Param("ORXTVStandard").value.intValue, row.shownStandard);
    EXPECT_EQ(Param("ADBEVideoWidth").value.intValue, row.width);
    EXPECT_EQ(Param("ADBEVideoHeight").value.intValue, row.height);
    EXPECT_EQ(Param("ORXVideoDimension").value.intValue, dimension);
    EXPECT_EQ(InstanceOf(instance_)->tvStandard, static_cast<uint32_t>(row.shownStandard));
    // The standard shown is taken again, and so is the other once the aspect allows it.
    EXPECT_EQ(Validate("ORXTVStandard", std::to_string(row.shownStandard)), 0);
    ASSERT_EQ(Validate("ORXVideoAspect", "4:3"), 0);
    EXPECT_EQ(Validate("ORXTVStandard", row.standard), 0);
    EXPECT_EQ(Param("ADBEVideoHeight").value.intValue, *row.standard == '0' ? 480 : 576);
    Close();
  }
}

// A refused frame size or TV standard edit leaves the settings exactly as they were: size,
// dimension, both lists and the instance's copies. A Blu-ray preset may hold an NTSC standard
// with a 720x576 frame, a size outside the standard's column; putting such a size back through
// the dimension table brought back 720x480 instead. 1:230 gives 1:300 pixels on 720x576 but
// narrower on 1920x1080 or 720x480; 1:200 gives 1:300 on 720x480 but narrower on 1280x720.
TEST_F(Validation, ARefusedSizeEditLeavesTheSizeAsItWas) {
  struct Row {
    const char* name;
    uint32_t fileType;
    bool ntscPresetAt720x576;
    const char* aspect;
    const char* id;  // the refused edit
    int32_t value;
  };
  const Row rows[] = {
      {"an NTSC preset at 720x576, dimension 1920x1080", kFileTypeMp2b, true, "1:230", "ORXVideoDimension",
       (1920 << 16) | 1080},
      {"an NTSC preset at 720x576, NTSC again", kFileTypeMp2b, true, "1:230", "ORXTVStandard", 0},
      {"the default 720x480, dimension 1280x720", kFileTypeMp2b, false, "1:200", "ORXVideoDimension",
       (1280 << 16) | 720},
      {"the default 720x480, PAL then 1:230 and NTSC", kFileTypeMp2b, false, nullptr, "ORXTVStandard", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Open(row.fileType);
    if (row.ntscPresetAt720x576) {
      // The host holds the preset's values and post-processes them, as it does on loading one.
      Param("ORXTVStandard").value.intValue = 0;
      Param("ORXVideoDimension").value.intValue = (720 << 16) | 576;
      Param("ADBEVideoHeight").value.intValue = 576;
      host_sdk::ParamsRecord post{exporterId_, instance_, fileType_};
      ASSERT_EQ(Call(host_sdk::kSelPostProcessParams, &post), 0);
    }
    if (row.aspect != nullptr) {
      ASSERT_EQ(Validate("ORXVideoAspect", row.aspect), 0);
    } else {
      ASSERT_EQ(Validate("ORXTVStandard", "1"), 0);
      ASSERT_EQ(Validate("ORXVideoAspect", "1:230"), 0);
    }
    const int32_t standard = Param("ORXTVStandard").value.intValue;
    const int32_t dimension = Param("ORXVideoDimension").value.intValue;
    const int32_t width = Param("ADBEVideoWidth").value.intValue;
    const int32_t height = Param("ADBEVideoHeight").value.intValue;
    const double bitrate = Param("ORXAverageBitrate").value.floatValue;
    const std::vector<std::string> dimensions = ListNames("ORXVideoDimension");
    const std::vector<std::string> aspects = ListNames("ORXVideoAspect");
    const std::vector<std::string> rates = ListNames("ADBEVideoFPS");
    EXPECT_EQ(Validate(row.id, std::to_string(row.value)), kResultValueRefused);
    EXPECT_EQ(Param("ORXTVStandard").value.intValue, standard);
    EXPECT_EQ(Param("ORXVideoDimension").value.intValue, dimension);
    EXPECT_EQ(Param("ADBEVideoWidth").value.intValue, width);
    EXPECT_EQ(Param("ADBEVideoHeight").value.intValue, height);
    EXPECT_EQ(Param("ORXAverageBitrate").value.floatValue, bitrate);
    EXPECT_EQ(ListNames("ORXVideoDimension"), dimensions);
    EXPECT_EQ(ListNames("ORXVideoAspect"), aspects);
    EXPECT_EQ(ListNames("ADBEVideoFPS"), rates);
    EXPECT_EQ(InstanceOf(instance_)->width, static_cast<uint32_t>(width));
    EXPECT_EQ(InstanceOf(instance_)->height, static_cast<uint32_t>(height));
    EXPECT_EQ(InstanceOf(instance_)->tvStandard, static_cast<uint32_t>(standard));
    // An aspect whose pixels every size states lets the same edit be taken.
    ASSERT_EQ(Validate("ORXVideoAspect", "16:9"), 0);
    EXPECT_EQ(Validate(row.id, std::to_string(row.value)), 0);
    Close();
  }
}

TEST_F(Validation, LogFileNamesLongerThanAnExportHoldsAreRefused) {
  // An export keeps the log file's name in 255 bytes of UTF-8: a longer name was cut there and
  // the export created a file of another name. Such an edit is refused and the parameter goes
  // back to the name the instance holds (the default before any edit was taken).
  SetDword("Software\\ORX\\AdobePluginCS4", "ShowOnGUI", 0x20404);
  Open(kFileTypeMpg2);
  auto letters = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "\xC3\xA9";  // two bytes each
    return text;
  };
  struct Row {
    const char* name;
    std::string text;
    bool taken;
    std::string shownAfter;
    std::string heldAfter;  // the instance's copy
  };
  auto latin1 = [](int count) { return std::string(count, '\xE9'); };
  const std::string fits = letters(125) + "a.log";  // 255 bytes
  const Row rows[] = {
      {.name = "404 bytes, nothing taken yet", .text = "/tmp/" + letters(200) + ".log", .taken = false,
       .shownAfter = "\\orxencoder.log", .heldAfter = ""},
      {.name = "255 one-byte characters", .text = "/" + std::string(250, 'a') + ".log", .taken = true,
       .shownAfter = "/" + std::string(250, 'a') + ".log", .heldAfter = "/" + std::string(250, 'a') + ".log"},
      {.name = "255 bytes of two-byte letters", .text = fits, .taken = true, .shownAfter = fits, .heldAfter = fits},
      {.name = "256 bytes", .text = letters(126) + ".log", .taken = false, .shownAfter = fits, .heldAfter = fits},
      // A byte that is not UTF-8 is carried to the plug-in and written back as one byte.
      {.name = "255 bytes of Latin-1 letters", .text = latin1(251) + ".log", .taken = true,
       .shownAfter = latin1(251) + ".log", .heldAfter = latin1(251) + ".log"},
      {.name = "256 bytes, Latin-1 letters after a two-byte one", .text = letters(1) + latin1(250) + ".log", .taken = false,
       .shownAfter = latin1(251) + ".log", .heldAfter = latin1(251) + ".log"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    debugText_.clear();
    EXPECT_EQ(Validate("ORXLogFile", row.text), row.taken ? 0 : kResultValueRefused);
    EXPECT_EQ(FileNameFromUtf16(Param("ORXLogFile").value.text, host_sdk::kTextChars), row.shownAfter);
    EXPECT_EQ(FileNameFromUtf16(InstanceOf(instance_)->logFileName, 256), row.heldAfter);
    EXPECT_EQ(debugText_.find("ORXLogFile refused") != std::string::npos, !row.taken) << debugText_;
  }
}

}  // namespace
}  // namespace orx::plugin::test
