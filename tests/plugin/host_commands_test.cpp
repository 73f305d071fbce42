// The host's commands on the built plug-in: what a user sees.
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/y4m.h"
#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {

class HostCommands : public PluginTest {
 protected:
  orx::test::ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), orx::test::ProgramDir() + "/orx-export");
    return orx::test::RunProcess(args, HostProcessOptions());
  }
};

TEST_F(HostCommands, SummaryOutputSettingsAndExtension) {
  orx::test::ProcessResult r = Run({"summary", "--type", "MPG2", "--pattern", "720x480@29.97"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "video: ORX Accelerated MPEG-2, NTSC, 720x480, 29.97 [fps], 3836.2 [Kbps], Standard "
            "4:3, Quality 4.0\naudio: MPA2, 128 [kbps] 48.000 kHz, Stereo\nbitrate: 3836.2 Kbps\n");
  r = Run({"output-settings", "--set", "ORXAverageBitrate=8000", "--set", "ADBEVideoFPS=48000000"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The rate change resets the bit rate to its default for 25 frames per second.
  EXPECT_NE(r.out.find("fieldOrder=1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("bytesPerSecond=400000\n"), std::string::npos) << r.out;
  r = Run({"extension", "--set", "ORXMultiplexerContainer=0"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "m2v\n");
}

// An edit that changes the rate list under the rate moves the rate to the listed one nearest
// the source's, as the first pick did; a rate the user set stays. A PAL Blu-ray export of a 25
// frames-per-second sequence is exported at 25 (it kept the 29.97 picked under NTSC before).
TEST_F(HostCommands, TheRateFollowsAListAnEditChanged) {
  struct Row {
    const char* name;
    std::vector<std::string> sets;
    const char* video;
  };
  const Row rows[] = {
      {"NTSC, the first pick", {}, "NTSC, 720x576, 29.97 [fps]"},
      {"PAL", {"ORXTVStandard=1"}, "PAL, 720x576, 25.00 [fps]"},
      // Back to NTSC the plug-in also takes the size back to 720x480.
      {"PAL and back to NTSC", {"ORXTVStandard=1", "ORXTVStandard=0"}, "NTSC, 720x480, 29.97 [fps]"},
      {"a rate the user set, then PAL", {"ADBEVideoFPS=40040000", "ORXTVStandard=1"}, "PAL, 720x576, 29.97 [fps]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"summary", "--type", "MP2B", "--pattern", "720x576@25"};
    for (const std::string& set : row.sets) args.insert(args.end(), {"--set", set});
    orx::test::ProcessResult r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(row.video), std::string::npos) << r.out;
  }
}

// The summary names the codecs and the audio bit rate the export writes, also for a preset's
// values off the lists (a codec choice without a codec of its own, an audio bit rate the
// export does not code): ffprobe reads the elementary files of each export. Release only: a
// table of encodes.
TEST_F(HostCommands, TheSummaryNamesTheCodecsAndAudioBitRateTheExportWrites) {
  ORX_RELEASE_ONLY();
  struct Row {
    const char* name;
    std::vector<std::string> sets;
    const char* output;
    const char* sideFile;
    const char* probedVideo;
    const char* videoName;
    const char* probedAudio;
    const char* audioName;
    const char* audioKbps;
  };
  const Row rows[] = {
      {"listed choices", {"ADBEAudioCodec=2", "ORXAudioBitRate=192000"}, "a.m2v", "a.mp3",
       "mpeg2video", "ORX Accelerated MPEG-2", "mp3", "MP3", "192"},
      // The side file of an audio codec value off the lists ends in "raw".
      {"video codec 4, audio codec 7, 64 kbit/s",
       {"ORXVideoCodec=4", "ADBEAudioCodec=7", "ORXAudioBitRate=64000"}, "b.m2v", "b.raw",
       "mpeg2video", "ORX Accelerated MPEG-2", "mp2", "MPA2", "128"},
      {"video codec 1, 320 kbit/s", {"ORXVideoCodec=1", "ORXAudioBitRate=320000"}, "c.m4v", "c.mpa",
       "mpeg4", "DIVX", "mp2", "MPA2", "128"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> common = {"--type", "MPG2", "--pattern", "176x144@29.97", "--tone", "1000",
                                       "--unlisted", "--set", "ORXMultiplexerContainer=0"};
    for (const std::string& set : row.sets) common.insert(common.end(), {"--set", set});
    std::vector<std::string> summary = {"summary"};
    summary.insert(summary.end(), common.begin(), common.end());
    orx::test::ProcessResult r = Run(summary);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("video: ") + row.videoName + ", NTSC"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("audio: ") + row.audioName + ", " + row.audioKbps + " [kbps]"),
              std::string::npos)
        << r.out;

    std::vector<std::string> exportArgs = {"export", "--no-progress", "--frames", "10", "--output",
                                           dir_ + "/" + row.output};
    exportArgs.insert(exportArgs.end(), common.begin(), common.end());
    r = Run(exportArgs);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(orx::test::ProbeStream(dir_ + "/" + row.output, "v:0")["codec_name"], row.probedVideo);
    std::map<std::string, std::string> audio = orx::test::ProbeStream(dir_ + "/" + row.sideFile, "a:0");
    EXPECT_EQ(audio["codec_name"], row.probedAudio);
    EXPECT_EQ(audio["bit_rate"], std::string(row.audioKbps) + "000");
  }
}

TEST_F(HostCommands, SourceFromY4mAndWavFiles) {
  std::string y4m = dir_ + "/clip.y4m";
  support::Y4mHeader header;
  header.width = 352;
  header.height = 288;
  header.rateNum = 25;
  header.rateDen = 1;
  support::Y4mWriter writer;
  ASSERT_TRUE(writer.Open(y4m, header));
  std::vector<uint8_t> frame(header.FrameBytes(), 128);
  ASSERT_TRUE(writer.WriteFrame(frame.data(), frame.size()));
  ASSERT_TRUE(writer.Close());
  // A WAV header of 44100 Hz stereo 16-bit and no samples.
  const unsigned char wav[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                 16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0,
                                 4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  std::ofstream(dir_ + "/tone.wav", std::ios::binary).write(reinterpret_cast<const char*>(wav), 44);
  orx::test::ProcessResult r = Run({"params", "--input", y4m, "--audio", dir_ + "/tone.wav"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("ADBEVideoWidth           Width                        = 352\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("= 48000000\n"), std::string::npos) << r.out;  // 25 frames per second
  // The sequence's audio runs at 48 kHz whatever the WAV's rate: the host resamples it.
  EXPECT_NE(r.out.find("Sample Frequency             = 48000\n"), std::string::npos) << r.out;
}

TEST_F(HostCommands, UserErrorsAreRefusedClearly) {
  struct Row {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  };
  const Row rows[] = {
      {{"params", "--set", "NoSuchParam=1"}, 1, "no parameter NoSuchParam"},
      {{"params", "--set", "ADBEVideoWidth=wide"}, 1, "cannot read \"wide\""},
      {{"params", "--type", "H264"}, 1, "no exporter H264 is registered"},
      // 'F4V_' is never registered: only the host's test option hands it to the plug-in.
      {{"params", "--type", "F4V_"}, 1, "no exporter F4V_ is registered"},
      {{"params", "--unregistered-type", "F4V"}, 1, "--unregistered-type takes a four-character"},
      {{"params", "--type", "MPG2", "--unregistered-type", "F4V_"}, 1, "name different file types"},
      {{"params", "--pattern", "720x480"}, 1, "a pattern is WIDTHxHEIGHT@RATE"},
      {{"frobnicate"}, 1, "unknown command frobnicate"},
      {{"help"}, 1, "help needs --button ID"},
      // Only a help button is pressed: the plug-in took any id as a button without a topic.
      {{"help", "--button", "ADBEVideoWidth"}, 1,
       "orx-export: ADBEVideoWidth is no button; this exporter's help buttons are ORXMuxHelpButton, "
       "ORXVideoHelpButton, ORXAudioHelpButton\n"},
      {{"help", "--button", "ORXNoSuchButton"}, 1, "orx-export: no parameter ORXNoSuchButton; this exporter's"},
      {{"help", "--button", "ORXVideoHelpButton"}, 0, "[message box] ORX Encoder: Help could not be found"},
      {{"output-settings", "--unlisted", "--set", "ORXVideoAspect=1:2147483647"}, 1,
       "the plug-in refused ORXVideoAspect=1:2147483647: ORX Encoder: ORXVideoAspect refused: a display "
       "aspect of 1:2147483647 on a 720x480 frame gives pixels narrower than 1:300, which the output "
       "settings cannot state"},
      // A later size edit under an aspect taken before: 1:200 gives 1:300 pixels on 720x480 but
      // 0:300 on 1440x480 (which the plug-in was handed), and 1400000:1 pixels within 1000000:1
      // on 720x480 but beyond on 720x1080. The size is refused as such an aspect is.
      {{"output-settings", "--unlisted", "--set", "ORXVideoAspect=1:200", "--set", "ADBEVideoWidth=1440"}, 1,
       "the plug-in refused ADBEVideoWidth=1440: ORX Encoder: ADBEVideoWidth refused: a display aspect of "
       "1:200 on a 1440x480 frame gives pixels narrower than 1:300, which the output settings cannot state"},
      {{"output-settings", "--unlisted", "--set", "ORXVideoAspect=1400000:1", "--set", "ADBEVideoHeight=1080"},
       1,
       "the plug-in refused ADBEVideoHeight=1080: ORX Encoder: ADBEVideoHeight refused: a display aspect of "
       "1400000:1 on a 720x1080 frame gives pixels wider than 1000000:1, which the output settings cannot "
       "state"},
      // A Blu-ray export's size is chosen by its frame dimensions: 1920x1080 under 1:200.
      {{"output-settings", "--type", "MP2B", "--unlisted", "--set", "ORXVideoAspect=1:200", "--set",
        "ORXVideoDimension=125830200"},
       1,
       "the plug-in refused ORXVideoDimension=125830200: ORX Encoder: ORXVideoDimension refused: a display "
       "aspect of 1:200 on a 1920x1080 frame gives pixels narrower than 1:300, which the output settings "
       "cannot state"},
      // A TV standard edit sets the size too: 1:230 gives 1:300 pixels on PAL's 720x576 but 0:300
      // on NTSC's 720x480, 1400000:1 pixels within 1000000:1 on 720x480 but beyond on 720x576.
      {{"output-settings", "--unlisted", "--set", "ORXTVStandard=1", "--set", "ORXVideoAspect=1:230", "--set",
        "ORXTVStandard=0"},
       1,
       "the plug-in refused ORXTVStandard=0: ORX Encoder: ORXTVStandard refused: a display aspect of 1:230 "
       "on a 720x480 frame gives pixels narrower than 1:300, which the output settings cannot state"},
      {{"output-settings", "--unlisted", "--set", "ORXVideoAspect=1400000:1", "--set", "ORXTVStandard=1"}, 1,
       "the plug-in refused ORXTVStandard=1: ORX Encoder: ORXTVStandard refused: a display aspect of "
       "1400000:1 on a 720x576 frame gives pixels wider than 1000000:1, which the output settings cannot "
       "state"},
      {{"list", "--plugin", "/nonexistent/ExporterORXEncoder.so"}, 2, "cannot load the plug-in"},
  };
  for (const Row& row : rows) {
    orx::test::ProcessResult r = Run(row.args);
    EXPECT_EQ(r.exitCode, row.exitCode) << row.args[0] << "\n" << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
  }
}

// The dialog greys out what the exporter shows disabled and leaves out what it hides, and a
// user's --set of either is refused there as a value off the list is (exit 1, naming the
// parameter): the Blu-ray types, whose frame size their dimension list chooses, wrote a
// 1280x480 stream for --set ADBEVideoWidth=1280; the MPEG-2 and H.264 types changed their
// size through the hidden dimension list; and an option "ShowOnGUI" does not enable or show
// took its edit. Edits apply in order, so one that shows a parameter lets a later edit of it
// through. The road the dialog offers works.
TEST_F(HostCommands, AnEditOfAParameterTheExporterHidesOrShowsDisabledIsRefused) {
  struct Row {
    const char* name;
    uint32_t showOnGui;
    const char* type;
    std::vector<std::string> args;
    const char* refused;   // the parameter the refusal names, nullptr when the edit is taken
    const char* expected;  // then "disabled" or "hidden", else a line of the listing
    const char* typeOption = "--type";
  };
  const Row rows[] = {
      {"Blu-ray width", 0x60000, "MP2B", {"--set", "ADBEVideoWidth=1280"}, "ADBEVideoWidth", "disabled"},
      {"Blu-ray height, off-list values let through", 0x60000, "264B",
       {"--unlisted", "--set", "ADBEVideoHeight=720"}, "ADBEVideoHeight", "disabled"},
      {"Blu-ray frame size from its list", 0x60000, "MP2B", {"--set", "ORXVideoDimension=83886800"}, nullptr,
       "ADBEVideoWidth           Width                        = 1280 (disabled)\n"},
      {"MPEG-2 width", 0x60000, "MPG2", {"--set", "ADBEVideoWidth=1280"}, nullptr,
       "ADBEVideoWidth           Width                        = 1280\n"},
      {"MPEG-2 frame dimension list", 0x60000, "MPG2", {"--set", "ORXVideoDimension=2"},
       "ORXVideoDimension", "hidden"},
      {"H.264 frame dimension list, off-list values let through", 0x60000, "H264",
       {"--unlisted", "--set", "ORXVideoDimension=2"}, "ORXVideoDimension", "hidden"},
      {"F4V TV standard", 0x60000, "F4V_", {"--set", "ORXTVStandard=0"}, "ORXTVStandard", "hidden",
       "--unregistered-type"},
      {"F4V aspect", 0x60000, "F4V_", {"--set", "ORXVideoAspect=16:9"}, "ORXVideoAspect", "hidden",
       "--unregistered-type"},
      {"bit rate of PCM audio", 0x1060000, "MPG2",
       {"--set", "ORXMultiplexerContainer=1", "--set", "ADBEAudioCodec=0", "--set", "ORXAudioBitRate=96000"},
       "ORXAudioBitRate", "hidden"},
      {"bit rate shown again by a later codec", 0x1060000, "MPG2",
       {"--set", "ORXMultiplexerContainer=1", "--set", "ADBEAudioCodec=0", "--set", "ADBEAudioCodec=1", "--set",
        "ORXAudioBitRate=96000"},
       nullptr, "ORXAudioBitRate          Bit Rate (kbps)              = 96000\n"},
      {"encoder count shown only", 0x20001, "MPG2", {"--set", "ORXNumEncoders=2"}, "ORXNumEncoders", "disabled"},
      {"encoder count enabled, not shown", 0x20102, "MPG2", {"--set", "ORXNumEncoders=2"}, "ORXNumEncoders",
       "hidden"},
      {"encoder count shown and enabled", 0x20101, "MPG2", {"--set", "ORXNumEncoders=2"}, nullptr,
       "ORXNumEncoders           Number of Encoders           = 2\n"},
      {"GPU count shown only", 0x20002, "MPG2", {"--set", "ORXNumGPUs=1"}, "ORXNumGPUs", "disabled"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetDword("Software\\ORX\\AdobePluginCS4", "ShowOnGUI", row.showOnGui);
    std::vector<std::string> args = {"params", "--pattern", "720x480@29.97", row.typeOption, row.type};
    args.insert(args.end(), row.args.begin(), row.args.end());
    orx::test::ProcessResult r = Run(args);
    if (row.refused == nullptr) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_NE(r.out.find(row.expected), std::string::npos) << r.out;
      continue;
    }
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::string why = std::string(row.expected) == "hidden" ? "hidden for this exporter (" + std::string(row.type) +
                                                                        "); the dialog does not show it\n"
                                                                  : "disabled for this exporter (" +
                                                                        std::string(row.type) +
                                                                        "); the dialog does not let it be edited\n";
    EXPECT_EQ(r.err, std::string("orx-export: ") + row.refused + " is " + why);
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // An export with the edit writes nothing (the hidden dimension list took a 352x240 MPEG-2
  // export to 720x480).
  struct Refused {
    const char* type;
    const char* edit;
  };
  for (const Refused& refused : {Refused{"MP2B", "ADBEVideoWidth=1280"}, Refused{"MPG2", "ORXVideoDimension=2"}}) {
    SCOPED_TRACE(refused.edit);
    SetDword("Software\\ORX\\AdobePluginCS4", "ShowOnGUI", 0x60000);
    orx::test::ProcessResult r = Run({"export", "--type", refused.type, "--pattern", "352x240@29.97", "--frames", "3",
                                      "--no-progress", "--set", refused.edit, "--output", dir_ + "/refused.m2v"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_FALSE(std::ifstream(dir_ + "/refused.m2v").good());
  }
}

// The plug-in named by its bare file name is the file of that name in the working directory,
// as every other path the host takes; the library loader looked only in the system's library
// folders and answered "cannot open shared object file" for a file that was there.
TEST_F(HostCommands, APlugInNamedByItsFileNameIsLoadedFromTheWorkingDirectory) {
  orx::test::ProcessOptions options = HostProcessOptions();
  options.workingDir = orx::test::LibraryDir();
  orx::test::ProcessResult r = orx::test::RunProcess(
      {orx::test::ProgramDir() + "/orx-export", "--plugin", "ExporterORXEncoder.so", "list"}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("MPG2"), std::string::npos) << r.out;
}

// A query the plug-in cannot serve (it answers 7) is reported and fails the command, for the
// summary and the output settings as for the file extension: they printed the empty record as
// the exporter's summary or settings and ended with success.
TEST_F(HostCommands, AQueryThePlugInCannotServeFailsTheCommand) {
  const std::string plugin = orx::test::TestLibraryDir() + "/libhost_refusing_exporter.so";
  for (const char* command : {"summary", "output-settings", "extension"}) {
    SCOPED_TRACE(command);
    orx::test::ProcessResult r = orx::test::RunProcess(
        {orx::test::ProgramDir() + "/orx-export", "--plugin", plugin, command}, HostProcessOptions());
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("answered 7"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace orx::plugin::test
