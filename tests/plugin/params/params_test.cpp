// The parameter set after defaults and post-processing, against golden files written from the
// parameter tables; the option parameters; the default bit rate and frame duration.
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/basic_suite.h"
#include "host/host_services.h"
#include "host/plugin_host.h"
#include "plugin/params/export_state.h"
#include "plugin/params/exporter_file_type.h"
#include "plugin/params/exporter_instance.h"
#include "plugin/params/param_model.h"
#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/process.h"

namespace orx::plugin::test {
namespace {

std::string ReadGolden(const std::string& name) {
  std::ifstream in(orx::test::SourceDir() + "/tests/data/plugin/golden/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_FALSE(ss.str().empty()) << "missing golden file " << name;
  return ss.str();
}

using Params = PluginTest;

TEST_F(Params, DumpAfterPostProcessingMatchesGoldenFiles) {
  struct Row {
    const char* typeOption;
    const char* type;
    const char* pattern;
    const char* golden;
  };
  // 'F4V_' is never registered: the host's test option hands it over as an old preset would,
  // and the plug-in answers as its handlers do in process.
  const Row rows[] = {
      {"--type", "MPG2", "720x480@29.97", "MPG2_720x480_2997.json"},
      {"--type", "MP2B", "720x480@29.97", "MP2B_720x480_2997.json"},
      {"--type", "H264", "720x480@29.97", "H264_720x480_2997.json"},
      {"--type", "264B", "720x480@29.97", "264B_720x480_2997.json"},
      {"--unregistered-type", "F4V_", "720x480@29.97", "F4V__720x480_2997.json"},
      {"--type", "MPG2", "1920x1080@23.976", "MPG2_1920x1080_23976.json"},
      {"--type", "MPG2", "0x0@29.97", "MPG2_0x0_2997.json"},
  };
  SetDword("Software\\ORX\\AdobePluginCS4", "ShowOnGUI", 0x60000);
  const orx::test::ProcessOptions options = HostProcessOptions();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.golden);
    orx::test::ProcessResult r = orx::test::RunProcess(
        {orx::test::ProgramDir() + "/orx-export", "params", "--json", row.typeOption, row.type,
         "--pattern", row.pattern, "--tone"},
        options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, ReadGolden(row.golden));
  }
}

// What a user reads of the H.264 file types in each container they offer, and of 'F4V_'
// through the host's test option: the three summary lines, the output settings and the
// extension, one golden text for all rows.
TEST_F(Params, ReadersOfTheH264FileTypesMatchTheirGoldenFile) {
  struct Row {
    const char* typeOption;
    const char* type;
    const char* container;
  };
  const Row rows[] = {
      {"--type", "H264", "0"}, {"--type", "H264", "2"}, {"--type", "H264", "3"},
      {"--type", "264B", "0"}, {"--type", "264B", "7"},
      {"--unregistered-type", "F4V_", "6"}, {"--unregistered-type", "F4V_", "0"},
  };
  SetDword("Software\\ORX\\AdobePluginCS4", "ShowOnGUI", 0x60000);
  const orx::test::ProcessOptions options = HostProcessOptions();
  std::string text;
  for (const Row& row : rows) {
    text += std::string("== ") + row.type + " container " + row.container + "\n";
    for (const char* command : {"summary", "output-settings", "extension"}) {
      orx::test::ProcessResult r = orx::test::RunProcess(
          {orx::test::ProgramDir() + "/orx-export", command, row.typeOption, row.type, "--pattern",
           "720x480@29.97", "--tone", "--set", std::string("ORXMultiplexerContainer=") + row.container},
          options);
      EXPECT_EQ(r.exitCode, 0) << row.type << " " << command << ": " << r.err;
      text += std::string("$ ") + command + "\n" + r.out;
    }
  }
  EXPECT_EQ(text, ReadGolden("readers_h264_720x480_2997.txt"));
}

TEST_F(Params, F4vThroughTheHandlersMatchesItsGoldenFile) {
  Open(kFileTypeF4v);
  EXPECT_EQ(host::StoreFor(exporterId_).ToJson("F4V_"), ReadGolden("F4V__720x480_2997.json"));
}

TEST_F(Params, ShowOnGuiShowsAndEnablesTheOptions) {
  struct Row {
    uint32_t showOnGui;
    bool exists;
    bool visible;
    bool enabled;
  };
  const Row rows[] = {{0x20010, false, false, false},
                      {0x100, false, false, false},
                      {0x707, true, true, true},
                      {0x7, true, true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.showOnGui);
    SetDword("Software\\ORX\\AdobePluginCS4", "ShowOnGUI", row.showOnGui);
    Open(kFileTypeMpg2);
    for (const char* id : {"ORXLogFile", "ORXNumEncoders", "ORXNumGPUs"}) {
      host::StoredParam* p = host::StoreFor(exporterId_).FindParam(0, id);
      ASSERT_EQ(p != nullptr, row.exists) << id;
      if (!p) continue;
      EXPECT_EQ(p->hidden == 0, row.visible) << id;
      EXPECT_EQ(p->disabled == 0, row.enabled) << id;
    }
    EXPECT_EQ(host::StoreFor(exporterId_).FindGroup(0, "ORXOptions") != nullptr, row.exists);
    Close();
  }
}

TEST_F(Params, GpuCountFollowsTheProcessorsAndLaterInstancesKeepTheConfiguration) {
  SetDword("Software\\ORX\\AdobePluginCS4", "ShowOnGUI", 0x707);
  RemoveValue("Software\\ORX\\AdobePluginCS4", "GPUFlags");
  PresentProcessors(2);
  Open(kFileTypeMpg2);
  EXPECT_EQ(Param("ORXNumGPUs").maximum.intValue, 2);
  EXPECT_EQ(ListInts("ORXNumGPUs"), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(Param("ORXNumGPUs").value.intValue, 1);
  EXPECT_EQ(Param("ORXNumEncoders").value.intValue, 3);
  EXPECT_EQ(Param("ORXLogFile").value.text[0], u'\\');
  Close();
  // The configuration is set up once per process: a later instance starts from its state.
  GlobalExportState().config.encoderParams.gopLength = 12;
  Open(kFileTypeMpg2);
  EXPECT_EQ(Param("ORXKeyframeSpacing").value.intValue, 12);
}

// The configuration keeps the last export's values and a new instance starts from them; a value
// its exporter does not offer gives way to the one a fresh process gives.
TEST_F(Params, AnInstanceStartsFromTheLastExportsValuesItsExporterOffers) {
  struct Carried {
    const char* what;
    uint16_t channels;
    uint32_t keyframeSpacing;
    uint32_t subkeySpacing;
    uint32_t audioBitRate;
    uint32_t scaler;
  };
  struct Row {
    uint32_t fileType;
    int32_t channels, keyframeSpacing, subkeySpacing;
    double audioBitRate;
    int32_t scaler;
  };
  struct Case {
    Carried carried;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      // An H.264 export in mono with keyframe spacing 6, subkey spacing 2, 192 kbit/s and ORX's
      // scaling: the Blu-ray types list stereo only.
      {{"offered values", 1, 6, 2, 192000, 1},
       {{kFileTypeMpg2, 1, 6, 2, 192000.0, 1},
        {kFileTypeMp2b, 2, 6, 2, 192000.0, 1},
        {kFileTypeH264, 1, 6, 2, 192000.0, 1},
        {kFileType264b, 2, 6, 2, 192000.0, 1},
        {kFileTypeF4v, 1, 6, 2, 192000.0, 1}}},
      // Values a host set without validation: none is listed, each takes the fresh default.
      {{"values no list offers", 6, 40, 3, 64000, 2},
       {{kFileTypeMpg2, 2, 15, 3, 128000.0, 0},
        {kFileTypeMp2b, 2, 15, 3, 128000.0, 0},
        {kFileTypeH264, 2, 15, 3, 128000.0, 0},
        {kFileType264b, 2, 15, 3, 128000.0, 0},
        {kFileTypeF4v, 2, 15, 3, 128000.0, 0}}},
  };
  Open(kFileTypeMpg2);  // sets the configuration up
  Close();
  for (const Case& c : cases) {
    ExportState& state = GlobalExportState();
    state.config.sourceAudio.Channels = c.carried.channels;
    state.config.encoderParams.gopLength = c.carried.keyframeSpacing;
    state.config.encoderParams.anchorDistance = c.carried.subkeySpacing;
    state.config.targetAudio.Bitrate = c.carried.audioBitRate;
    state.scalingChoice = c.carried.scaler;
    for (const Row& row : c.rows) {
      SCOPED_TRACE(std::string(c.carried.what) + ", " + host::FourCcText(row.fileType));
      Open(row.fileType);
      EXPECT_EQ(Param("ADBEAudioNumChannels").value.intValue, row.channels);
      EXPECT_EQ(Param("ORXKeyframeSpacing").value.intValue, row.keyframeSpacing);
      EXPECT_EQ(Param("ORXSubKeySpacing").value.intValue, row.subkeySpacing);
      EXPECT_EQ(Param("ORXAudioBitRate").value.floatValue, row.audioBitRate);
      EXPECT_EQ(Param("ORXScaler").value.intValue, row.scaler);
      Close();
    }
  }
}

TEST_F(Params, SequenceOfZeroSizeIsNotCaptured) {
  host::SourceDescription source;
  source.width = source.height = 0;
  Open(kFileTypeMpg2, source);
  EXPECT_EQ(GlobalExportState().sequence.captured, 0u);
  EXPECT_EQ(Param("ADBEVideoWidth").value.intValue, 1440);
  EXPECT_EQ(Param("ADBEVideoHeight").value.intValue, 1080);
  Close();
  Open(kFileTypeMpg2);
  EXPECT_EQ(GlobalExportState().sequence.captured, 1u);
  EXPECT_EQ(GlobalExportState().sequence.width, 720u);
}

TEST_F(Params, ComputeDefaultBitrateExamples) {
  struct Row {
    uint32_t w, h;
    double fps;
    double mbps;
  };
  const Row rows[] = {{720, 480, 30000.0 / 1001, 3.8361638},
                      {720, 576, 25, 3.84},
                      {1920, 1080, 30000.0 / 1001, 23.016983},
                      {320, 240, 15, 0.9266667},
                      {352, 240, 30000.0 / 1001, 1.4377289},
                      {1920, 1080, 23.976, 1920.0 * 1080 * 23.976 / 2700 / 1000}};
  for (const Row& row : rows) {
    EXPECT_NEAR(ComputeDefaultBitrate(row.w, row.h, row.fps), row.mbps, 5e-7) << row.w << "x" << row.h;
  }
  // The pixel count wraps in 32 bits: 65536 x 65536 is 0 pixels, so x = 0 and D = 0.5.
  EXPECT_EQ(ComputeDefaultBitrate(65536, 65536, 30), 0.5);
}

// The default bit rate is sized for the rate the default frame duration codes: a sequence rate
// the export cannot code (none, below one frame per second, above 60) takes the standard 29.97
// duration and so the 29.97 bit rate, within the parameter's range.
TEST_F(Params, DefaultBitRateFollowsTheRateOfTheDefaultDuration) {
  struct Row {
    uint32_t fileType;
    int32_t width, height, rateNum, rateDen;
    int64_t ticksPerFrame;
    double bitrate;  // kbit/s, Mbit/s for the Blu-ray types
  };
  const double ntsc720x480 = 720.0 * 480 * 30000 / 1001 / 2700;
  const double ntsc1080 = 1920.0 * 1080 * 30000 / 1001 / 2700 / 1000;
  const int64_t t = host::kTicksPerSecond;
  const Row rows[] = {
      {kFileTypeMpg2, 720, 480, 120, 1, 40040000, ntsc720x480},
      {kFileTypeMpg2, 720, 480, 0, 1, 40040000, ntsc720x480},   // no rate reported
      {kFileTypeMpg2, 720, 480, 1, 2, 40040000, ntsc720x480},   // half a frame per second
      {kFileTypeMp2b, 1920, 1080, 120, 1, 40040000, ntsc1080},  // 92.16 was beyond the maximum 50
      {kFileTypeH264, 1920, 1080, 240, 1, 40040000, ntsc1080 * 1000},
      // Rates the duration keeps give the sequence's own bit rate, as before.
      {kFileTypeMpg2, 720, 480, 25, 1, t / 25, 720.0 * 480 * 25 / 2700},
      {kFileTypeMpg2, 720, 480, 60, 1, t / 60, 720.0 * 480 * 60 / 2700},
      {kFileTypeMp2b, 1920, 1080, 24000, 1001, 50050000, 1920.0 * 1080 * 24000 / 1001 / 2700 / 1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(host::FourCcText(row.fileType) + " " + std::to_string(row.width) + "x" +
                 std::to_string(row.height) + "@" + std::to_string(row.rateNum) + "/" +
                 std::to_string(row.rateDen));
    host::SourceDescription source;
    source.width = row.width;
    source.height = row.height;
    source.rateNum = row.rateNum;
    source.rateDen = row.rateDen;
    Open(row.fileType, source);
    EXPECT_EQ(Param("ADBEVideoFPS").value.timeValue, row.ticksPerFrame);
    EXPECT_NEAR(Param("ORXAverageBitrate").value.floatValue, row.bitrate, row.bitrate * 1e-6);
    EXPECT_LE(Param("ORXAverageBitrate").value.floatValue, Param("ORXAverageBitrate").maximum.floatValue);
    Close();
  }
}

TEST_F(Params, DefaultFrameDuration) {
  host::RegisterHostSuites();
  const host_sdk::TimeSuite* time = nullptr;
  const void* suite = nullptr;
  host::SuiteRegistry::Instance().basicSuite()->AcquireSuite("Premiere Time Suite", 1, &suite);
  time = static_cast<const host_sdk::TimeSuite*>(suite);
  struct Row {
    double fps;
    int64_t ticks;
  };
  const int64_t t = host::kTicksPerSecond;
  const Row rows[] = {
      {25.0, t / 25},           {30000.0 / 1001, 40040000}, {0.0, 40040000},
      {61.0, 40040000},         {24000.0 / 1001, 50050000}, {60000.0 / 1001, 20020000},
      {12.5, t * 2 / 25},       {60.0, t / 60},           {24.9999999, t / 25},
      {14.985, t / 14},  // no listed rate: the whole number under it, as before
      {0.5, 40040000},  // below one frame per second: no whole rate to divide by
      // A rate that is no number (a host's 0/0) compares false with every bound: it has no whole
      // rate either (its conversion to an integer was undefined, and the duration came out 0).
      {std::nan(""), 40040000},
  };
  for (const Row& row : rows) EXPECT_EQ(DefaultFrameDuration(time, row.fps), row.ticks) << row.fps;
  EXPECT_EQ(DefaultFrameDuration(nullptr, 25.0), 0);
  host::SuiteRegistry::Instance().basicSuite()->ReleaseSuite("Premiere Time Suite", 1);
}

TEST_F(Params, PackRowsCopiesOnlyRowsNarrowerThanTheStride) {
  std::vector<uint8_t> source(4 * 10);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> packed(4 * 6, 0xEE);
  PackRows(source.data(), packed.data(), 10, 3, 2, 4);  // 6 of every 10 bytes
  for (int row = 0; row < 4; ++row) {
    for (int i = 0; i < 6; ++i) EXPECT_EQ(packed[row * 6 + i], row * 10 + i);
  }
  std::vector<uint8_t> untouched(40, 0xEE);
  PackRows(source.data(), untouched.data(), 10, 5, 2, 4);  // rows as wide as the stride
  PackRows(source.data(), untouched.data(), 10, 3, 2, 0);  // no rows
  EXPECT_EQ(untouched, std::vector<uint8_t>(40, 0xEE));
}

TEST_F(Params, InstanceSettingsInTheir32BitLayout) {
  ExporterInstance instance{};
  std::memcpy(instance.tag, kInstanceTag, sizeof(instance.tag));
  instance.audioExported = 1;
  instance.qualityIndex = -2;
  instance.width = 720;
  instance.height = 480;
  instance.frameRateNum = 30;
  instance.frameTicks = 0x0102030405060708;
  instance.averageKbps = 3836.25;
  instance.frameRateDen = 1001;
  instance.gpuCount = 4;
  instance.logFileName[0] = u'L';
  instance.logFileName[255] = 0x1234;
  instance.audioChannelType = 2;
  instance.audioSampleRate = 48000.0;
  instance.audioBitRate = 128000;
  uint8_t out[kInstanceSettingsBytes];
  SerializeInstanceSettings(instance, out);
  auto u32 = [&](int at) {
    return static_cast<uint32_t>(out[at]) | (out[at + 1] << 8) | (out[at + 2] << 16) |
           (static_cast<uint32_t>(out[at + 3]) << 24);
  };
  auto f64 = [&](int at) {
    double d;
    std::memcpy(&d, out + at, 8);
    return d;
  };
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out)), "ORX ENCODER ");
  EXPECT_EQ(u32(16), 1u);
  EXPECT_EQ(u32(32), 0xFFFFFFFEu);
  EXPECT_EQ(u32(40), 720u);
  EXPECT_EQ(u32(44), 480u);
  EXPECT_EQ(u32(48), 30u);
  EXPECT_EQ(u32(56), 0x05060708u);
  EXPECT_EQ(u32(60), 0x01020304u);
  EXPECT_EQ(f64(64), 3836.25);
  EXPECT_EQ(u32(72), 1001u);
  EXPECT_EQ(u32(112), 4u);
  EXPECT_EQ(out[116], 'L');
  EXPECT_EQ(out[116 + 2 * 255], 0x34);
  EXPECT_EQ(out[117 + 2 * 255], 0x12);
  EXPECT_EQ(u32(628), 2u);
  EXPECT_EQ(f64(632), 48000.0);
  EXPECT_EQ(u32(640), 128000u);
  for (int i = 644; i < kInstanceSettingsBytes; ++i) ASSERT_EQ(out[i], 0) << i;

  host_sdk::ExportRecord record{};
  instance.height = 0;
  record.privateData = &instance;
  EXPECT_EQ(WriteInstanceSettings(&record), 6);  // no frame size: nothing written
}

// The default audio rate of the exporters with MPEG audio is one they take: the sequence's own
// when an edit to it would be taken, else 48 kHz. A 96 kHz sequence's default was refused by the
// audio encoder once the video had been rendered. The AAC exporters keep the sequence's rate.
TEST_F(Params, DefaultAudioRateIsOneTheAudioCodes) {
  struct Row {
    uint32_t fileType;
    double sequenceRate;
    double defaultRate;
  };
  const Row rows[] = {
      {kFileTypeMpg2, 96000, 48000}, {kFileTypeMpg2, 8000, 48000}, {kFileTypeMpg2, 0, 48000},
      {kFileTypeMpg2, 22050, 48000}, {kFileTypeMp2b, 96000, 48000}, {kFileType264b, 88200, 48000},
      // Rates taken stay the sequence's.
      {kFileTypeMpg2, 44100, 44100}, {kFileTypeMp2b, 32000, 32000}, {kFileType264b, 48000, 48000},
      {kFileTypeH264, 96000, 96000}, {kFileTypeF4v, 48000, 48000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(host::FourCcText(row.fileType) + " " + std::to_string(row.sequenceRate));
    host::SourceDescription source;
    source.audioSampleRate = row.sequenceRate;
    Open(row.fileType, source);
    EXPECT_EQ(Param("ADBEAudioRatePerSecond").value.floatValue, row.defaultRate);
    Close();
  }
}

// The default average bit rate stays within the parameter's range, as a typed rate is clamped:
// a sequence larger than the exporter's sizes asked for more than the maximum, at its creation
// and again when a frame rate edit reset the rate for the frame size it kept.
TEST_F(Params, DefaultBitRateStaysWithinItsRange) {
  struct Row {
    uint32_t fileType;
    int32_t width, height;
    double created;     // kbit/s, Mbit/s for the Blu-ray types
    double afterReset;  // after an edit of the frame rate to 60 frames per second
  };
  const Row rows[] = {
      {kFileTypeMpg2, 3840, 2160, 50000, 50000}, {kFileTypeH264, 4096, 2160, 50000, 50000},
      {kFileTypeMp2b, 3840, 2160, 50, 50},
      // Sizes whose rate is within the range keep it.
      {kFileTypeMpg2, 1920, 1080, 1920.0 * 1080 * 30000 / 1001 / 2700, 1920.0 * 1080 * 60 / 2700},
      {kFileType264b, 1920, 1080, 1920.0 * 1080 * 30000 / 1001 / 2700 / 1000, 1920.0 * 1080 * 60 / 2700 / 1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(host::FourCcText(row.fileType) + " " + std::to_string(row.width) + "x" +
                 std::to_string(row.height));
    host::SourceDescription source;
    source.width = row.width;
    source.height = row.height;
    Open(row.fileType, source);
    EXPECT_NEAR(Param("ORXAverageBitrate").value.floatValue, row.created, row.created * 1e-9);
    EXPECT_EQ(Validate("ADBEVideoFPS", std::to_string(host::kTicksPerSecond / 60)), 0);
    EXPECT_NEAR(Param("ORXAverageBitrate").value.floatValue, row.afterReset, row.afterReset * 1e-9);
    Close();
  }
}

}  // namespace
}  // namespace orx::plugin::test
