// The summary lines, the output settings and the help buttons.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "host/host_services.h"
#include "platform/host_sdk/utf16_text.h"
#include "platform/html_help.h"
#include "plugin/params/export_state.h"
#include "plugin/params/exporter_file_type.h"
#include "plugin/params/output_settings.h"
#include "plugin/params/param_summary.h"
#include "plugin/params/param_validate.h"
#include "tests/plugin/plugin_test_fixture.h"

namespace orx::plugin::test {
namespace {

// A sequence of the given size at 25 frames a second.
host::SourceDescription SequenceAt25(int32_t width, int32_t height) {
  host::SourceDescription s;
  s.width = width;
  s.height = height;
  s.rateNum = 25;
  s.rateDen = 1;
  return s;
}

struct SummaryLines {
  std::string video, audio, bitrate;
};

class Readers : public PluginTest {
 protected:
  SummaryLines Summary(bool audio = true, bool video = true) {
    host_sdk::ParamSummaryRecord r{};
    r.exporterId = exporterId_;
    r.privateData = instance_;
    r.exportAudio = audio;
    r.exportVideo = video;
    EXPECT_EQ(Call(host_sdk::kSelGetParamSummary, &r), 0);
    return {host_sdk::Utf16ToUtf8(r.videoSummary), host_sdk::Utf16ToUtf8(r.audioSummary),
            host_sdk::Utf16ToUtf8(r.bitrateSummary)};
  }
  host_sdk::OutputSettingsRecord Output() {
    host_sdk::OutputSettingsRecord r{};
    r.exporterId = exporterId_;
    r.privateData = instance_;
    r.fileType = fileType_;
    EXPECT_EQ(Call(host_sdk::kSelQueryOutputSettings, &r), 0);
    return r;
  }
};

TEST_F(Readers, SummaryOfTheDefaults) {
  Open(kFileTypeMpg2);
  SummaryLines s = Summary();
  EXPECT_EQ(s.video,
            "ORX Accelerated MPEG-2, NTSC, 720x480, 29.97 [fps], 3836.2 [Kbps], Standard 4:3, "
            "Quality 4.0");
  EXPECT_EQ(s.audio, "MPA2, 128 [kbps] 48.000 kHz, Stereo");
  EXPECT_EQ(s.bitrate, "3836.2 Kbps");
  s = Summary(false, false);
  EXPECT_EQ(s.video, "No summary available");
  EXPECT_EQ(s.audio, "No summary available");
  EXPECT_EQ(s.bitrate, "3836.2 Kbps");
  Close();

  Open(kFileTypeMp2b);
  s = Summary();
  EXPECT_NE(s.video.find("3.8 [Mbps]"), std::string::npos) << s.video;
  EXPECT_EQ(s.bitrate, "3.8 Mbps");
  Close();

  // A PAL sequence takes the 4:3 aspect, which the stream carries as 4:3 (pixels 16:15).
  Open(kFileTypeMp2b, SequenceAt25(720, 576));
  EXPECT_EQ(Summary().video,
            "ORX Accelerated MPEG-2, NTSC, 720x576, 25.00 [fps], 3.8 [Mbps], Standard 4:3, Quality 4.0");
  Close();

  Open(kFileTypeF4v, SequenceAt25(1280, 720));
  EXPECT_EQ(Summary().video, "1280x720, 25.00 [fps]");
}

TEST_F(Readers, SummaryAudioLines) {
  Open(kFileTypeMpg2);
  Param("ADBEAudioCodec").value.intValue = 0;
  EXPECT_EQ(Summary().audio, "PCM, 16 bit, 48.000 kHz, Stereo");
  Param("ADBEAudioCodec").value.intValue = 4;
  Param("ORXAudioBitRate").value.floatValue = 192000;
  Param("ADBEAudioRatePerSecond").value.floatValue = 44100;
  Param("ADBEAudioNumChannels").value.intValue = 1;
  EXPECT_EQ(Summary().audio, "AAC, 192 [kbps] 44.100 kHz, Mono");
  // A preset's codec value off every list is coded as MPEG-1 Layer II, and named so.
  Param("ADBEAudioCodec").value.intValue = 9;
  Param("ADBEAudioNumChannels").value.intValue = 6;
  EXPECT_EQ(Summary().audio, "MPA2, 192 [kbps] 44.100 kHz, Channels Unknown");

  // The bit rate is the one the export codes: a listed rate as it is, a preset's rate off the
  // list (one beyond a 32-bit count of kbit/s too, which was once converted to int without a
  // check and read -2147483648) at 128 kbit/s.
  Param("ADBEAudioNumChannels").value.intValue = 2;
  struct Row {
    int32_t codec;
    double bitRate;
    const char* line;
  };
  for (const Row row : {Row{1, 96000, "MPA2, 96 [kbps] 44.100 kHz, Stereo"},
                        Row{2, 192000, "MP3, 192 [kbps] 44.100 kHz, Stereo"},
                        Row{3, 128000, "WMA, 128 [kbps] 44.100 kHz, Stereo"},
                        Row{1, 64000, "MPA2, 128 [kbps] 44.100 kHz, Stereo"},
                        Row{4, 320000, "AAC, 128 [kbps] 44.100 kHz, Stereo"},
                        Row{1, 96000.75, "MPA2, 96 [kbps] 44.100 kHz, Stereo"},
                        Row{1, 128999, "MPA2, 128 [kbps] 44.100 kHz, Stereo"},
                        Row{1, 1e20, "MPA2, 128 [kbps] 44.100 kHz, Stereo"},
                        Row{1, -5e12, "MPA2, 128 [kbps] 44.100 kHz, Stereo"},
                        Row{1, -999, "MPA2, 128 [kbps] 44.100 kHz, Stereo"},
                        Row{-1, 192000, "MPA2, 192 [kbps] 44.100 kHz, Stereo"}}) {
    Param("ADBEAudioCodec").value.intValue = row.codec;
    Param("ORXAudioBitRate").value.floatValue = row.bitRate;
    EXPECT_EQ(Summary().audio, row.line) << row.codec << " " << row.bitRate;
  }
}

// The video line names the codec the export writes: a preset's value without a codec of its
// own is coded as MPEG-2, and 1 as MPEG-4 Part 2.
TEST_F(Readers, SummaryVideoCodecNames) {
  struct Row {
    int32_t codec;
    const char* name;
  };
  const Row rows[] = {{0, "ORX Accelerated MPEG-2"}, {1, "DIVX"},
                      {2, "ORX Accelerated H.264"},  {3, "WMV9"},
                      {4, "ORX Accelerated MPEG-2"}, {5, "VC1"},
                      {6, "ORX Accelerated MPEG-2"}, {7, "ORX Accelerated MPEG-2"},
                      {-1, "ORX Accelerated MPEG-2"}};
  Open(kFileTypeMpg2);
  for (const Row& row : rows) {
    Param("ORXVideoCodec").value.intValue = row.codec;
    const std::string video = Summary().video;
    EXPECT_EQ(video.substr(0, video.find(", NTSC")), row.name) << row.codec;
  }
}

// "Square Pixels" names a choice whose pixels the export writes as square (1:1 within 1 %);
// a PAL 4:3 frame's pixels are 1.067 wide and the stream says 4:3, which the name says too.
TEST_F(Readers, AspectNames) {
  struct Row {
    int32_t w, h, n, d;
    const char* name;
  };
  const Row rows[] = {{1920, 1080, 1, 1, "Unknown Aspect Ratio"},
                      {640, 480, 4, 3, "Square Pixels"},
                      {1440, 1080, 4, 3, "Square Pixels"},
                      {1920, 1080, 16, 9, "Square Pixels"},
                      {1000, 745, 4, 3, "Square Pixels"},   // 0.993
                      {1000, 757, 4, 3, "Square Pixels"},   // 1.009
                      {1000, 760, 4, 3, "Standard 4:3"},    // 1.013
                      {720, 576, 4, 3, "Standard 4:3"},     // 1.067
                      {704, 576, 4, 3, "Standard 4:3"},     // 1.091
                      {720, 576, 16, 9, "Widescreen 16:9"},
                      {720, 480, 16, 9, "Widescreen 16:9"},
                      {720, 480, 221, 100, "Widescreen 2.21:1"},
                      {720, 480, 4, 3, "Standard 4:3"},
                      {0, 480, 4, 3, "Standard 4:3"},
                      {720, 480, 4, 0, "Unknown Aspect Ratio"}};
  for (const Row& r : rows) {
    EXPECT_STREQ(AspectName(r.w, r.h, r.n, r.d), r.name) << r.w << "x" << r.h << " " << r.n << ":" << r.d;
  }
}

TEST_F(Readers, OutputSettingsOfTheDefaults) {
  Open(kFileTypeMpg2);
  host_sdk::OutputSettingsRecord r = Output();
  EXPECT_EQ(r.width, 720);
  EXPECT_EQ(r.height, 480);
  EXPECT_EQ(r.ticksPerFrame, 40040000);
  EXPECT_EQ(r.pixelAspectNum, 266);
  EXPECT_EQ(r.pixelAspectDen, 300);
  EXPECT_EQ(r.fieldOrder, 1);
  EXPECT_EQ(r.videoBytesPerSecond, 479520);
  EXPECT_EQ(r.audioSampleRate, 48000.0);
  EXPECT_EQ(r.audioSampleType, 12);
  EXPECT_EQ(r.audioChannelType, 2);
  EXPECT_EQ(GlobalExportState().containerChoice, ContainerChoice::kMpeg2Program);
  EXPECT_EQ(GlobalExportState().config.containerChoice, 1u);
}

TEST_F(Readers, PixelAspectClassesAndFieldOrder) {
  struct Aspect {
    int32_t w, h, n, d, pn, pd;
  };
  const Aspect aspects[] = {{720, 480, 4, 3, 266, 300},  {720, 480, 16, 9, 355, 300},
                            {720, 576, 4, 3, 320, 300},  {720, 576, 16, 9, 426, 300},
                            {1440, 1080, 16, 9, 4, 3},   {1920, 1080, 16, 9, 1, 1},
                            {1280, 720, 16, 9, 1, 1},    {1000, 300, 1, 1, 90, 300},
                            {0, 480, 4, 3, 1, 1},        {720, 480, 4, 0, 1, 1},
                            {0, 0, 0, 0, 1, 1}};
  for (const Aspect& a : aspects) {
    PixelAspect p = PixelAspectClass(a.w, a.h, a.n, a.d);
    EXPECT_EQ(p.num, a.pn) << a.w << "x" << a.h << " " << a.n << ":" << a.d;
    EXPECT_EQ(p.den, a.pd) << a.w << "x" << a.h << " " << a.n << ":" << a.d;
  }
  Open(kFileTypeMpg2);
  struct Rate {
    int64_t ticks;
    int32_t fieldOrder;
  };
  const int64_t t = host::kTicksPerSecond;
  // A duration that rounds 25 or 29.97 by one frame per 1000 s (a host's ticks; the export codes
  // the listed rate, as fields) keeps their field order; two frames off is another rate.
  for (const Rate& rate : {Rate{t / 24, 0}, Rate{t / 50, 0}, Rate{20020000, 0}, Rate{t / 25, 1},
                           Rate{40040000, 1}, Rate{48001920, 1}, Rate{47998080, 1}, Rate{40041376, 1},
                           Rate{40038704, 1}, Rate{48003840, 0}, Rate{40042712, 0}, Rate{t / 30, 0}}) {
    Param("ADBEVideoFPS").value.timeValue = rate.ticks;
    EXPECT_EQ(Output().fieldOrder, rate.fieldOrder) << rate.ticks;
  }
  // No aspect on 1440x1080: 4:3 from the size, which is square pixels there.
  Param("ADBEVideoWidth").value.intValue = 1440;
  Param("ADBEVideoHeight").value.intValue = 1080;
  Param("ORXVideoAspect").value.ratioValue = {0, 0};
  host_sdk::OutputSettingsRecord r = Output();
  EXPECT_EQ(r.pixelAspectNum, 1);
  EXPECT_EQ(r.pixelAspectDen, 1);
}

// An aspect is taken only when the output settings can state its pixels, as n:300 (at least
// 1:300) or at most 1000000:1 wide: 1:2147483647 on 720x480 gave pixels 0:300 wide, and
// 2147483647:1 was stated as square. Such an edit is refused and the aspect shown before is
// put back; the listed aspects and every stateable one answer as before.
TEST_F(Readers, AnAspectWhosePixelsTheOutputSettingsCannotStateIsRefused) {
  struct Row {
    int32_t width, height;
    const char* takenFirst;  // an aspect taken before, or nullptr for the default
    const char* typed;
    bool taken;
    int32_t shownNum, shownDen;  // the aspect the parameter holds afterwards
    int32_t parNum, parDen;      // the output settings' pixel aspect then
  };
  const Row rows[] = {
      {720, 480, nullptr, "4:3", true, 4, 3, 266, 300},
      {720, 480, nullptr, "16:9", true, 16, 9, 355, 300},
      {720, 480, nullptr, "221:100", true, 221, 100, 442, 300},
      {720, 480, nullptr, "1:1", true, 1, 1, 1, 1},
      {720, 576, nullptr, "4:3", true, 4, 3, 320, 300},
      {1920, 1080, nullptr, "16:9", true, 16, 9, 1, 1},
      {720, 576, nullptr, "1:200", true, 1, 200, 1, 300},
      {720, 480, nullptr, "1000000:1", true, 1000000, 1, 200000000, 300},
      {720, 480, nullptr, "1:299", false, 4, 3, 266, 300},
      {720, 480, nullptr, "1:2147483647", false, 4, 3, 266, 300},
      {720, 480, "16:9", "1:2147483647", false, 16, 9, 355, 300},
      {720, 480, nullptr, "2000000:1", false, 4, 3, 266, 300},
      {1920, 1080, nullptr, "2147483647:1", false, 16, 9, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + " " + row.typed);
    Open(kFileTypeMpg2, SequenceAt25(row.width, row.height));
    if (row.takenFirst != nullptr) {
      ASSERT_EQ(Validate("ORXVideoAspect", row.takenFirst), 0);
    }
    debugText_.clear();
    EXPECT_EQ(Validate("ORXVideoAspect", row.typed), row.taken ? 0 : kResultValueRefused);
    EXPECT_EQ(debugText_.find("ORXVideoAspect refused") != std::string::npos, !row.taken) << debugText_;
    EXPECT_EQ(Param("ORXVideoAspect").value.ratioValue.numerator, row.shownNum);
    EXPECT_EQ(Param("ORXVideoAspect").value.ratioValue.denominator, row.shownDen);
    host_sdk::OutputSettingsRecord r = Output();
    EXPECT_EQ(r.pixelAspectNum, row.parNum);
    EXPECT_EQ(r.pixelAspectDen, row.parDen);
    Close();
  }
}

// With the plug-in's scaling the host renders at the sequence size; without it at the export
// size. The answer follows the instance's scaling method as edited, which the export loads, not
// the choice the last export left in the process (one change behind the dialog).
TEST_F(Readers, ScalingReportsTheSequenceSize) {
  struct Row {
    const char* what;
    bool registryScaler;        // "SourceScaler" 1 in the registry, else no value
    const char* edit;           // the scaling method chosen after the defaults, "" for none
    int32_t lastExportScaling;  // the process's choice as an earlier export left it, -1 as set up
    int32_t width, height, parNum, parDen;
  };
  const Row rows[] = {
      {"registry scaling", true, "", -1, 1920, 1080, 1, 1},
      {"registry scaling switched off", true, "0", -1, 720, 480, 266, 300},
      {"scaling switched on", false, "1", -1, 1920, 1080, 1, 1},
      {"no scaling", false, "", -1, 720, 480, 266, 300},
      {"switched off after a scaled export", false, "0", 1, 720, 480, 266, 300},
      {"switched on after an export without", false, "1", 0, 1920, 1080, 1, 1},
  };
  host::SourceDescription hd;
  hd.width = 1920;
  hd.height = 1080;
  hd.parNum = 1;
  hd.parDen = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ResetExportStateForTest();
    if (row.registryScaler) SetDword("Software\\ORX\\AdobePluginCS4", "SourceScaler", 1);
    else RemoveValue("Software\\ORX\\AdobePluginCS4", "SourceScaler");
    Open(kFileTypeMpg2, hd);
    if (row.lastExportScaling >= 0) GlobalExportState().scalingChoice = static_cast<uint32_t>(row.lastExportScaling);
    if (*row.edit != '\0') {
      EXPECT_EQ(Validate("ORXScaler", row.edit), 0);
    }
    Param("ADBEVideoWidth").value.intValue = 720;
    Param("ADBEVideoHeight").value.intValue = 480;
    Param("ORXVideoAspect").value.ratioValue = {4, 3};
    host_sdk::OutputSettingsRecord r = Output();
    EXPECT_EQ(r.width, row.width);
    EXPECT_EQ(r.height, row.height);
    EXPECT_EQ(r.pixelAspectNum, row.parNum);
    EXPECT_EQ(r.pixelAspectDen, row.parDen);
    Close();
  }
}

struct HelpCall {
  uint32_t command;
  std::string file, anchor, keyword;
};

class HelpButtons : public Readers {
 protected:
  void SetUp() override {
    Readers::SetUp();
    platform::SetHtmlHelpCapture(
        [](void* ctx, const platform::HtmlHelpRecord& r) {
          static_cast<HelpButtons*>(ctx)->calls_.push_back({r.command, r.file, r.anchor, r.keyword});
        },
        this);
  }
  void TearDown() override {
    platform::SetHtmlHelpCapture(nullptr, nullptr);
    Readers::TearDown();
  }
  void Press(const char* button) {
    host_sdk::ParamButtonRecord r{};
    r.exporterId = exporterId_;
    r.privateData = instance_;
    std::strncpy(r.buttonIdentifier, button, sizeof(r.buttonIdentifier) - 1);
    EXPECT_EQ(Call(host_sdk::kSelParamButton, &r), 0);
  }
  std::vector<HelpCall> calls_;
};

TEST_F(HelpButtons, OpenTheTopicAndLookUpItsKeyword) {
  std::string folder = dir_ + "/install";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/orx_cs4plugin.chm") << "help";
  SetString("Software\\ORX\\AdobePluginCS4", "InstallPath", folder);
  Open(kFileTypeMpg2);
  struct Row {
    const char* button;
    const char* anchor;
    const char* keyword;
  };
  const Row rows[] = {{"ORXVideoHelpButton", "Video_Export_Settings", "Video Export Settings"},
                      {"ORXAudioHelpButton", "Audio_Export_Settings", "Audio Export Settings"},
                      {"ORXMuxHelpButton", "Multiplexer_Export_settings", "Multiplexer Export Settings"}};
  for (const Row& row : rows) {
    calls_.clear();
    Press(row.button);
    ASSERT_EQ(calls_.size(), 2u) << row.button;
    EXPECT_EQ(calls_[0].command, platform::kHelpDisplayTopic);
    EXPECT_EQ(calls_[0].file, folder + "/orx_cs4plugin.chm");
    EXPECT_EQ(calls_[0].anchor, row.anchor);
    EXPECT_EQ(calls_[1].command, platform::kHelpKeywordLookup);
    EXPECT_EQ(calls_[1].keyword, row.keyword);
  }
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(HelpButtons, MissingInstallPathOrHelpFileTellsTheUser) {
  Open(kFileTypeMpg2);
  Press("ORXVideoHelpButton");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Help could not be found");
  EXPECT_EQ(boxes_[0].caption, "ORX Encoder");
  EXPECT_EQ(boxes_[0].flags, 0x30u);
  EXPECT_EQ(boxes_[0].owner, nullptr);
  EXPECT_TRUE(calls_.empty());

  SetString("Software\\ORX\\AdobePluginCS4", "InstallPath", dir_ + "/nothing-here/");
  Press("ORXVideoHelpButton");
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].text, "Help document was not found.");
  EXPECT_EQ(boxes_[1].caption, "ORX Accelerated Exporter");
  EXPECT_EQ(boxes_[1].flags, 0x10u);
  EXPECT_EQ(boxes_[1].owner, host::HostMainWindow());
  ASSERT_EQ(calls_.size(), 1u);  // no keyword lookup without a window
  EXPECT_EQ(calls_[0].file, dir_ + "/nothing-here/orx_cs4plugin.chm");
}

// Whether another thread can take the selectors' turn now, as an export does when it starts and
// when it ends.
bool SelectorsTurnFreeForAnotherThread() {
  return std::async(std::launch::async, [] {
           std::unique_lock<std::recursive_mutex> turn(ParamModelMutex(), std::try_to_lock);
           return turn.owns_lock();
         }).get();
}

// The help window and the boxes a help button shows stay open until the user closes them: an
// export starting or ending meanwhile (another exporter's, on the host's export thread) must not
// wait for that. The button reads only its instance's parameters and the registry.
TEST_F(HelpButtons, WhatTheButtonShowsLeavesTheSelectorsTurnFree) {
  struct Row {
    const char* what;
    bool installPath;
    bool helpFile;
    size_t shown;  // help calls and boxes
  };
  const Row rows[] = {{"no install path: a box", false, false, 1},
                      {"no help file: the help's display and a box", true, false, 2},
                      {"the help: its topic and keyword", true, true, 2}};
  std::vector<bool> turnFree;
  platform::SetMessageBoxCapture(
      [](void* ctx, const platform::MessageBoxRecord&) {
        static_cast<std::vector<bool>*>(ctx)->push_back(SelectorsTurnFreeForAnotherThread());
      },
      &turnFree);
  platform::SetHtmlHelpCapture(
      [](void* ctx, const platform::HtmlHelpRecord&) {
        static_cast<std::vector<bool>*>(ctx)->push_back(SelectorsTurnFreeForAnotherThread());
      },
      &turnFree);
  Open(kFileTypeMpg2);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string folder = dir_ + "/" + (row.helpFile ? "install" : "empty");
    std::filesystem::create_directories(folder);
    if (row.helpFile) std::ofstream(folder + "/orx_cs4plugin.chm") << "help";
    if (row.installPath) SetString("Software\\ORX\\AdobePluginCS4", "InstallPath", folder);
    else RemoveValue("Software\\ORX\\AdobePluginCS4", "InstallPath");
    turnFree.clear();
    Press("ORXVideoHelpButton");
    EXPECT_EQ(turnFree, std::vector<bool>(row.shown, true));
  }
}

}  // namespace
}  // namespace orx::plugin::test
