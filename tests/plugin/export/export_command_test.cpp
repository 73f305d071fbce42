// orx-export export as a user runs it: its usage, the options it refuses, and the processor
// gate that decides whether there is an exporter to export with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/cpuid.h"
#include "tests/plugin/export/export_readback.h"
#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {

class ExportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = orx::test::MakeTempDir("export_command");
    std::ofstream(dir_ + "/cpuid") << GatePassingProcessorTableText();
    options_.setEnv["ORX_REGISTRY"] = dir_ + "/registry";
    options_.setEnv["ORX_CPUID_TABLE"] = dir_ + "/cpuid";
    options_.workingDir = dir_;
  }
  orx::test::ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), orx::test::ProgramDir() + "/orx-export");
    return orx::test::RunProcess(args, options_);
  }
  // Two grey 64x48 frames at 25 per second, as a Y4M file of the case folder.
  void WriteClip(const std::string& name) {
    orx::test::RawVideo video;
    video.width = 64;
    video.height = 48;
    video.frames.assign(2, std::vector<uint8_t>(64 * 48 * 3 / 2, 0x80));
    ASSERT_TRUE(orx::test::WriteY4mFile(dir_ + "/" + name, video, 25, 1));
  }
  // A 44-byte WAV of no samples (48 kHz stereo, 16 bits) in the case folder.
  void WriteEmptyWav(const std::string& name) {
    const uint8_t wav[] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                           16, 0, 0, 0, 1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0, 0xEE, 2, 0,
                           4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    std::ofstream(dir_ + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(wav), 44);
  }
  std::string dir_;
  orx::test::ProcessOptions options_;
};

TEST_F(ExportCommand, UsageListsTheExportCommandAndItsOptions) {
  orx::test::ProcessResult r = Run({"--help"});
  EXPECT_EQ(r.exitCode, 0);
  for (const char* text : {"\n  export ", "--output", "--frames", "--tone", "--completion",
                           "--pixel-format", "--cancel-at", "--suspend-at", "--fail-write"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
}

TEST_F(ExportCommand, UnusableOptionsAreRefusedBeforeAnythingRuns) {
  struct Row {
    std::vector<std::string> args;
    const char* message;
  };
  const Row rows[] = {
      {{"export", "--pattern", "64x48@25"}, "export needs --output FILE"},
      {{"export", "--completion", "backwards", "--output", "x.m2v"}, "--completion takes"},
      {{"export", "--pixel-format", "rgb24", "--output", "x.m2v"}, "--pixel-format takes"},
      {{"export", "--render-threads", "1", "--output", "x.m2v"}, "--render-threads takes"},
      {{"export", "--frames", "0", "--output", "x.m2v"}, "--frames takes"},
      // The shuffled order's seed is a 32-bit word: 2^32 + 7 was taken as 7.
      {{"export", "--seed", "4294967303", "--output", "x.m2v"},
       "--seed takes a whole number of at most 4294967295"},
      {{"export", "--seed", "4294967296", "--output", "x.m2v"},
       "--seed takes a whole number of at most 4294967295"},
      // More frames than a 64-bit tick count holds at 25 per second (it wrapped, and the
      // export spun without end).
      {{"export", "--pattern", "64x48@25", "--frames", "1099511627776", "--output", "x.m2v"},
       "is longer than a sequence can last"},
      {{"export", "--input", "missing.y4m", "--output", "x.m2v"}, "missing.y4m"},
      {{"export", "--audio", "missing.wav", "--output", "x.m2v"}, "missing.wav"},
  };
  for (const Row& row : rows) {
    orx::test::ProcessResult r = Run(row.args);
    EXPECT_EQ(r.exitCode, 1) << row.message;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
  }
  // The largest seed is taken.
  orx::test::ProcessResult largest = Run({"params", "--seed", "4294967295"});
  EXPECT_EQ(largest.exitCode, 0) << largest.err;
}

// An output that names the source video or audio (by another spelling or through a link) is
// refused before anything runs, and the source is left whole.
TEST_F(ExportCommand, AnOutputThatIsTheSourceIsRefused) {
  WriteClip("clip.y4m");
  WriteEmptyWav("tone.wav");
  ASSERT_EQ(::symlink("clip.y4m", (dir_ + "/link.m2v").c_str()), 0);
  const std::uintmax_t videoSize = std::filesystem::file_size(dir_ + "/clip.y4m");
  const struct {
    std::vector<std::string> args;
    const char* source;
  } rows[] = {
      {{"--input", "clip.y4m", "--output", "./clip.y4m"}, "is the source clip.y4m"},
      {{"--input", "clip.y4m", "--output", "link.m2v"}, "is the source clip.y4m"},
      {{"--pattern", "64x48@25", "--audio", "tone.wav", "--output", "tone.wav"},
       "is the source tone.wav"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"export", "--no-progress"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    orx::test::ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(row.source), std::string::npos) << r.err;
  }
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/clip.y4m"), videoSize);
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/tone.wav"), 44u);
}

// An elementary export writes its audio beside the video under the output's stem and the
// audio's extension: a source of that name (a WAV called "clip.mpa", a Y4M called "v.mp3")
// is not replaced. The export fails with the reason, writes nothing, and the source is left
// whole; before, the side file was moved over it. The failure line names no answer of the
// plug-in's, which gave none ("answer 0x0" read as if nothing had failed).
TEST_F(ExportCommand, AnAudioSideFileThatIsASourceIsRefused) {
  WriteClip("clip.y4m");
  WriteClip("v.mp3");
  WriteEmptyWav("clip.mpa");
  const std::uintmax_t videoSize = std::filesystem::file_size(dir_ + "/v.mp3");
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* source;
    std::uintmax_t size;
  } rows[] = {
      {"the audio source", {"--input", "clip.y4m", "--audio", "clip.mpa", "--output", "clip.m2v"},
       "clip.mpa", 44},
      {"the video source, Layer III", {"--input", "v.mp3", "--tone", "--set", "ORXMultiplexerContainer=0",
        "--set", "ADBEAudioCodec=2", "--output", "v.m2v"}, "v.mp3", videoSize},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"export", "--no-progress", "--type", "MPG2", "--set",
                                     "ORXMultiplexerContainer=0"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    orx::test::ProcessResult r = Run(args);
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_NE(r.err.find(std::string("would replace the source ") + row.source), std::string::npos)
        << r.err;
    // The host refused to commit; the plug-in answered nothing that could be named.
    EXPECT_NE(r.err.find("the export failed; nothing was written to"), std::string::npos) << r.err;
    EXPECT_EQ(std::filesystem::file_size(dir_ + "/" + row.source), row.size);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + row.args[row.args.size() - 1]));
  }
}

// The plug-in opens its log file (ORXLogFile) for appending as each pass starts, creating it
// when missing. Named as the output or its audio side file, it left an empty file of that name
// behind an export that failed or was cancelled ("nothing was written to out.mpg"); named as a
// source, it opened the source for writing. Such an export is refused before it starts, naming
// the file, and writes nothing; a log of another name is kept beside the export.
TEST_F(ExportCommand, ALogFileNamedAsAFileOfTheExportIsRefused) {
  std::ofstream(dir_ + "/registry") << "HKCU\\Software\\ORX\\AdobePluginCS4\\ShowOnGUI = dword:0x00060404\n";
  WriteClip("clip.y4m");
  const std::uintmax_t videoSize = std::filesystem::file_size(dir_ + "/clip.y4m");
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* refusal;  // nullptr: the export runs
  } rows[] = {
      {"the output", {"--set", "ORXLogFile=out.mpg", "--fail-write", "1", "--output", "out.mpg"},
       "ORXLogFile=out.mpg names the output out.mpg"},
      {"the output at the drive's root", {"--set", "ORXLogFile=\\out.mpg", "--output", "./out.mpg"},
       "ORXLogFile=\\out.mpg names the output ./out.mpg"},
      {"the audio side file", {"--tone", "--set", "ORXMultiplexerContainer=0", "--set", "ORXLogFile=" + dir_ + "/out.mpa",
        "--output", "out.m2v"}, "names the export's file out.mpa"},
      {"the source", {"--set", "ORXLogFile=./clip.y4m", "--output", "out.mpg"}, "names the source clip.y4m"},
      {"a log of its own", {"--set", "ORXLogFile=out.log", "--output", "out.mpg"}, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"export", "--no-progress", "--type", "MPG2", "--input", "clip.y4m"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    orx::test::ProcessResult r = Run(args);
    EXPECT_EQ(std::filesystem::file_size(dir_ + "/clip.y4m"), videoSize);
    if (row.refusal == nullptr) {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(std::filesystem::exists(dir_ + "/out.log"));
      EXPECT_GT(std::filesystem::file_size(dir_ + "/out.mpg"), 0u);
      continue;
    }
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(row.refusal), std::string::npos) << r.err;
    for (const char* name : {"out.mpg", "out.m2v", "out.mpa"}) {
      EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + name)) << name;
    }
  }
}

// Of two sources of one kind, the one given last is exported, whatever their order: the video
// of --input or --pattern, the audio of --audio or --tone. Before, a --pattern after --input
// exported the file's frames at the pattern's size and rate (2 frames where 3 were asked), and
// a --tone after --audio exported the WAV (here silence) instead of the tone.
TEST_F(ExportCommand, TheLastOfTwoSourcesIsExported) {
  WriteClip("clip.y4m");
  WriteEmptyWav("silence.wav");
  const struct Row {
    std::vector<std::string> args;
    int width;
    int height;
    int frames;
    enum { kNoAudio, kTone, kSilence } audio;
  } rows[] = {
      {{"--input", "clip.y4m", "--pattern", "96x64@25", "--frames", "3"}, 96, 64, 3, Row::kNoAudio},
      {{"--pattern", "96x64@25", "--frames", "3", "--input", "clip.y4m"}, 64, 48, 2, Row::kNoAudio},
      {{"--input", "clip.y4m", "--audio", "silence.wav", "--tone", "440"}, 64, 48, 2, Row::kTone},
      {{"--input", "clip.y4m", "--tone", "440", "--audio", "silence.wav"}, 64, 48, 2, Row::kSilence},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"export", "--no-progress", "--type", "MPG2", "--output", "out.mpg"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    SCOPED_TRACE(::testing::PrintToString(row.args));
    std::filesystem::remove(dir_ + "/out.mpg");
    orx::test::ProcessResult r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> video = orx::test::ProbeStream(dir_ + "/out.mpg", "v:0", true);
    EXPECT_EQ(Number(video, "width"), row.width);
    EXPECT_EQ(Number(video, "height"), row.height);
    EXPECT_EQ(Number(video, "nb_read_frames"), row.frames);
    if (row.audio == Row::kNoAudio) continue;
    int peak = 0;
    for (int16_t s : DecodeAudio(dir_ + "/out.mpg")) peak = std::max(peak, std::abs(int{s}));
    // The tone is a sine at half of full scale; the WAV holds no sample at all.
    if (row.audio == Row::kTone) EXPECT_GT(peak, 8000);
    else EXPECT_LT(peak, 100);
  }
}

// Without a presented processor the answer follows this machine's: the exporters register
// only when CPUID leaf 0x80000001 reports ECX bits 6 and 7.
TEST_F(ExportCommand, TheRealProcessorDecidesWhetherThereIsAnExporter) {
  options_.setEnv.erase("ORX_CPUID_TABLE");
  options_.unsetEnv.push_back("ORX_CPUID_TABLE");
  orx::test::ProcessResult r = Run({"export", "--pattern", "64x48@25", "--frames", "2", "--output",
                                    dir_ + "/x.m2v", "--no-progress"});
  bool capable = platform::HardwareCpuid(0x80000000).eax >= 0x80000001 &&
                 (platform::HardwareCpuid(0x80000001).ecx & 0xC0) == 0xC0;
  if (capable) {
    EXPECT_NE(r.exitCode, 3) << r.err;
  } else {
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find("Error loading Encoder: ORX Accelerated Encoders do"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("the plug-in registered no exporter"), std::string::npos) << r.err;
  }
}

// The demo's export (scripts/demo.sh: its own registry, 150 frames of the 720x480 pattern at
// 29.97 with a 440 Hz tone) writes the stream the README names for its instance count, one
// instance or seven (seven or more processors): the bytes depend on that count and nothing else.
TEST_F(ExportCommand, TheDemoExportWritesTheStreamOfItsInstanceCount) {
  ORX_RELEASE_ONLY();
  std::ofstream(dir_ + "/registry") << "HKCU\\Software\\ORX\\AdobePluginCS4\\GPUFlags = dword:0x00000000\n";
  const struct {
    const char* processors;
    const char* md5;
  } rows[] = {
      {"1", "5c0800d1c9d977a08c415b85e6865e29"},
      {"7", "9ce60abe19ae38a513b674fc3ea6473a"},
      {"8", "9ce60abe19ae38a513b674fc3ea6473a"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("ORX_PROCESSOR_COUNT=") + row.processors);
    options_.setEnv["ORX_PROCESSOR_COUNT"] = row.processors;
    const std::string output = dir_ + "/demo" + row.processors + ".mpg";
    orx::test::ProcessResult r = Run({"export", "--type", "MPG2", "--pattern", "720x480@29.97",
                                      "--frames", "150", "--tone", "440", "--output", output,
                                      "--no-progress"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    orx::test::ProcessResult sum = orx::test::RunProcess({"md5sum", output});
    ASSERT_EQ(sum.exitCode, 0) << sum.err;
    EXPECT_EQ(sum.out.substr(0, 32), row.md5);
  }
}

// The README's GPU example: its registry line offers ORXNumGPUs, and with the software runtime's
// folder on the loader's path the export's one encoder instance runs the GPU motion search (the
// encoder's log names the device and the frame buffers) and writes the 50 pictures. Without the
// line the same command is refused ("no parameter ORXNumGPUs"). Before, the example left the
// instance count to the machine: with 7 instances the one on the GPU, which takes a batch only
// while all others are busy, was given no picture of the 50 and the GPU path never ran.
TEST_F(ExportCommand, TheReadmeGpuExampleSearchesOnTheSoftwareRuntime) {
  ORX_RELEASE_ONLY();
  const std::string log = dir_ + "/encoder.log";
  options_.setEnv["LD_LIBRARY_PATH"] = orx::test::BinaryDir() + "/lib/gcx-soft";
  options_.setEnv["ORX_PROCESSOR_COUNT"] = "1";
  const std::vector<std::string> example = {"export", "--output", "out.mpg", "--pattern", "352x288@25",
                                            "--frames", "50", "--set", "ORXNumGPUs=1", "--no-progress"};
  std::ofstream(dir_ + "/registry") << "HKLM\\Software\\TYV Technologies\\Vidarc\\LogFilePath = string:" << log << "\n";
  orx::test::ProcessResult r = Run(example);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("no parameter ORXNumGPUs"), std::string::npos) << r.err;

  std::ofstream(dir_ + "/registry", std::ios::app)
      << "HKCU\\Software\\ORX\\AdobePluginCS4\\ShowOnGUI = dword:0x00020202\n";
  r = Run(example);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string text;
  ASSERT_TRUE(orx::test::ReadFileBytes(log, text));
  EXPECT_NE(text.find("Dataflow [GCX-SDK"), std::string::npos) << text;
  EXPECT_NE(text.find("VIDEOENC#0: Using GPU#0 accessible frame buffers"), std::string::npos) << text;
  EXPECT_EQ(text.find("falling back"), std::string::npos) << text;
  ExpectVideoStream(dir_ + "/out.mpg", PatternVideo(352, 288, 50), "25/1");
}

// The combination sweep's command line: --help prints its usage, and a line without WORKDIR
// or with an argument it does not know is refused with the usage. Nothing is written in
// either case; before, "--help" (or an option's value) was taken as WORKDIR, a folder of that
// name was made and the whole sweep ran into it.
TEST_F(ExportCommand, TheSweepScriptRefusesALineWithoutItsWorkFolder) {
  const std::string script = orx::test::SourceDir() + "/scripts/export-combination-sweep.py";
  const std::string folder = dir_ + "/sweep";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  options_.workingDir = folder;
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } rows[] = {
      {{"--help"}, 0, ""},
      {{}, 1, "no WORKDIR given"},
      {{"--plan", "listed"}, 1, "no WORKDIR given"},
      {{"--plan", "every", "work"}, 1, "--plan takes listed or unlisted"},
      {{"--rows", "3", "work"}, 1, "--rows takes A-B"},
      {{"--frobnicate", "work"}, 1, "unknown argument --frobnicate"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    std::vector<std::string> args = {"python3", script};
    args.insert(args.end(), row.args.begin(), row.args.end());
    orx::test::ProcessResult r = orx::test::RunProcess(args, options_);
    EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_NE((r.out + r.err).find("[--orx-export PATH] WORKDIR"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "the sweep wrote into its working folder";
  }
}

// A sweep that judged a row wrong ends with a closing report and status 1, so that whoever
// runs it (a shell, a script) sees the failure; before, it ended with 0 after its PROBLEM
// lines. The stand-in for orx-export refuses its export but leaves its output behind.
TEST_F(ExportCommand, TheSweepScriptEndsWithStatusOneAfterAProblem) {
  if (orx::test::RunProcess({"python3", "-c", "import numpy"}, options_).exitCode != 0) {
    GTEST_SKIP() << "the sweep needs numpy for python3";
  }
  const std::string fake = dir_ + "/fake-orx-export";
  std::ofstream(fake) << "#!/bin/sh\n"
                         "while [ $# -gt 0 ]; do [ \"$1\" = --output ] && : > \"$2\"; shift; done\n"
                         "echo refused >&2\nexit 5\n";
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  const std::string script = orx::test::SourceDir() + "/scripts/export-combination-sweep.py";
  orx::test::ProcessResult r =
      orx::test::RunProcess({"python3", script, "--rows", "0-1", "--orx-export", fake, dir_ + "/sweep"}, options_);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("PROBLEM refused (exit 5) but left"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1 rows judged, 1 with problems: rows [0]"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orx::plugin::test
