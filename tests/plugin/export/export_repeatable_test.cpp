// An export's bytes follow from its source and settings alone, never from timing: orx-export
// with the real engine and component libraries writes the same files however many render
// threads it runs, in whatever order the frames complete, with the last frame completed inside
// its own request, and on a second run. Each row is one exporter and container (the elementary
// ones are two-pass exports: a video pass, then an audio pass into the side file) at a fixed
// instance count, exported on every timing twice; every file of every run must equal the first
// run's, byte for byte. MP4, QuickTime and F4V files carry the time they were written in the
// creation and modification times of their movie, track and media headers (mvhd, tkhd, mdhd):
// those fields alone are blanked before the comparison. The coded audio alone (the side file,
// or the audio stream copied out by ffmpeg) is compared too, on every timing and at a second
// instance count, which changes the video by design but never the audio. Each row encodes
// some ten short exports, so the table runs in the release configuration only. A second table
// exports short CIF rows once at every processor feature level a CPUID table can present: the
// kernels' bodies of every level compute the same results, so every file is the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/exporter_environment.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/ffmpeg_output_cache.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

namespace orx::plugin::test {
namespace {

using orx::test::ProcessResult;

// "ShowOnGUI" bits: the four exporters (bits 17 and 18), the GPU count shown and enabled
// (bits 1 and 9), PCM offered in the program stream (bit 24).
constexpr uint32_t kShowEveryExporter = 0x00060000;
constexpr uint32_t kShowGpuCountEnabled = 0x00000202;
constexpr uint32_t kShowPcmOffered = 0x01000000;

struct RepeatedExport {
  const char* name;
  const char* type;             // the exporter's file type ('F4V_' is handed over unregistered)
  const char* container;        // ORXMultiplexerContainer
  const char* output;           // the output's name; an elementary export writes its side file beside
  const char* processors;       // ORX_PROCESSOR_COUNT: the encoder instances, one per processor
  const char* otherProcessors;  // a second count: the video may differ, the audio may not
  const char* pattern = "720x480@29.97";
  int frames = 30;
  std::vector<std::string> settings = {};
  uint32_t showOnGui = kShowEveryExporter;
  // The encoder runs its motion search on the software GPU runtime.
  bool gpu = false;
};

// The row's name in the test's listing.
void PrintTo(const RepeatedExport& row, std::ostream* out) { *out << row.name; }

struct ExportTiming {
  const char* name;
  std::vector<std::string> args;
};

const ExportTiming kExportTimings[] = {
    {"default", {}},
    {"in order on two render threads", {"--render-threads", "2", "--completion", "in-order"}},
    {"shuffled within 8 frames on four render threads", {"--render-threads", "4", "--completion", "shuffle:8"}},
    {"the last frame completed inside its request", {"--completion", "early-final"}},
};

const char* const kRepeatedRuns[] = {"first run", "second run"};

uint32_t BoxWord(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 | static_cast<uint8_t>(bytes[at + 3]);
}

// Blanks the creation and modification times of the movie, track and media headers of the
// boxes between begin and end, looking into moov, trak and mdia. Answers how many headers it
// blanked.
int BlankBoxHeaderTimes(std::string& bytes, size_t begin, size_t end) {
  int blanked = 0;
  for (size_t at = begin; at + 8 <= end;) {
    uint64_t size = BoxWord(bytes, at);
    size_t header = 8;
    if (size == 1 && at + 16 <= end) {
      size = uint64_t{BoxWord(bytes, at + 8)} << 32 | BoxWord(bytes, at + 12);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < header || size > end - at) break;
    const std::string type = bytes.substr(at + 4, 4);
    if (type == "moov" || type == "trak" || type == "mdia") {
      blanked += BlankBoxHeaderTimes(bytes, at + header, at + size);
    } else if ((type == "mvhd" || type == "tkhd" || type == "mdhd") && size >= header + 4 + 16) {
      // Version 1 holds the two times in 64 bits each, version 0 in 32.
      const size_t width = bytes[at + header] == 1 ? 8 : 4;
      bytes.replace(at + header + 4, 2 * width, 2 * width, '\0');
      ++blanked;
    }
    at += size;
  }
  return blanked;
}

bool HasExtension(const std::string& name, std::initializer_list<const char*> extensions) {
  for (const char* extension : extensions) {
    const std::string e = extension;
    if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) return true;
  }
  return false;
}

bool IsBoxedOutput(const std::string& name) { return HasExtension(name, {".mp4", ".mov", ".f4v"}); }
bool IsAudioSideOutput(const std::string& name) { return HasExtension(name, {".mpa", ".mp3", ".aac", ".pcm"}); }

// Where two byte strings first differ, for the failure's message.
std::string FirstByteDifference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  std::ostringstream text;
  text << "sizes " << a.size() << " and " << b.size() << ", first difference at byte " << at;
  return text.str();
}

class ExportRepeatable : public ::testing::TestWithParam<RepeatedExport> {
 protected:
  void SetUp() override { dir_ = orx::test::MakeTempDir("export_repeatable"); }

  orx::test::ProcessOptions Options(const RepeatedExport& row, const std::string& processors) {
    orx::test::ProcessOptions options = orx::test::AllExportersProcessOptions(dir_);
    // The registry written there gives way to the row's.
    std::ofstream registry(dir_ + "/registry");
    char word[16];
    std::snprintf(word, sizeof(word), "0x%08X", row.showOnGui);
    registry << "HKCU\\Software\\ORX\\AdobePluginCS4\\GPUFlags = dword:0x00000000\n"
             << "HKCU\\Software\\ORX\\AdobePluginCS4\\ShowOnGUI = dword:" << word << "\n";
    if (row.gpu) {
      registry << "HKLM\\Software\\TYV Technologies\\Vidarc\\LogFilePath = string:" << dir_ << "/encoder.log\n";
      options.setEnv["LD_LIBRARY_PATH"] = orx::test::BinaryDir() + "/lib/gcx-soft";
    }
    options.setEnv["ORX_PROCESSOR_COUNT"] = processors;
    if (!cpuidTable_.empty()) options.setEnv["ORX_CPUID_TABLE"] = cpuidTable_;
    return options;
  }

  // Exports the row into a folder of its own and answers its files by name, the boxed files'
  // header times blanked.
  std::map<std::string, std::string> Export(const RepeatedExport& row, const std::string& processors,
                                            const std::vector<std::string>& timing, const std::string& folder) {
    const std::string out = dir_ + "/" + folder;
    std::filesystem::create_directory(out);
    std::vector<std::string> argv = {orx::test::ProgramDir() + "/orx-export", "export", "--no-progress"};
    if (std::string(row.type) == "F4V_") argv.insert(argv.end(), {"--unregistered-type", "F4V_"});
    argv.insert(argv.end(), {"--type", row.type, "--output", out + "/" + row.output, "--pattern", row.pattern,
                             "--frames", std::to_string(row.frames), "--tone", "--set",
                             std::string("ORXMultiplexerContainer=") + row.container});
    argv.insert(argv.end(), row.settings.begin(), row.settings.end());
    argv.insert(argv.end(), timing.begin(), timing.end());
    const ProcessResult r = orx::test::RunProcess(argv, Options(row, processors));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      const std::string name = entry.path().filename().string();
      std::string& bytes = files[name];
      EXPECT_TRUE(orx::test::ReadFileBytes(entry.path().string(), bytes)) << name;
      // The movie's header and each of the two tracks' track and media headers.
      if (IsBoxedOutput(name)) {
        EXPECT_EQ(BlankBoxHeaderTimes(bytes, 0, bytes.size()), 1 + 2 * 2) << name;
      }
    }
    return files;
  }

  // The coded audio alone: the side file of an elementary export, else the audio stream copied
  // out of the file.
  std::string CodedAudio(const RepeatedExport& row, const std::string& folder,
                         const std::map<std::string, std::string>& files) {
    for (const auto& [name, bytes] : files) {
      if (IsAudioSideOutput(name)) return bytes;
    }
    const ProcessResult r =
        orx::test::RunReusableFfmpeg({"-nostdin", "-v", "error", "-i", dir_ + "/" + folder + "/" + row.output, "-map",
                                      "0:a", "-c", "copy", "-f", "data", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  }

  std::string dir_;
  std::string cpuidTable_;  // when set, the processor the export is shown instead of the gate's
};

TEST_P(ExportRepeatable, EveryTimingWritesTheSameBytes) {
  ORX_RELEASE_ONLY();
  const RepeatedExport& row = GetParam();
  std::map<std::string, std::string> first;
  std::string firstAudio;
  int run = 0;
  for (const ExportTiming& timing : kExportTimings) {
    for (const char* runName : kRepeatedRuns) {
      SCOPED_TRACE(std::string(timing.name) + ", " + runName);
      const std::string folder = "run" + std::to_string(run++);
      const std::map<std::string, std::string> files = Export(row, row.processors, timing.args, folder);
      const std::string audio = CodedAudio(row, folder, files);
      ASSERT_FALSE(files.empty());
      EXPECT_FALSE(audio.empty()) << "no coded audio";
      if (first.empty()) {
        first = files;
        firstAudio = audio;
        continue;
      }
      EXPECT_TRUE(audio == firstAudio) << "the coded audio differs from the first run's: "
                                       << FirstByteDifference(firstAudio, audio);
      for (const auto& [name, bytes] : first) {
        const auto it = files.find(name);
        if (it == files.end()) {
          ADD_FAILURE() << name << " is missing";
        } else {
          EXPECT_TRUE(it->second == bytes)
              << name << " differs from the first run's: " << FirstByteDifference(bytes, it->second);
        }
      }
      EXPECT_EQ(files.size(), first.size());
    }
  }
  if (row.gpu) {
    // The row took the GPU road: the encoder's log names the device's frame buffers.
    std::string log;
    ASSERT_TRUE(orx::test::ReadFileBytes(dir_ + "/encoder.log", log));
    EXPECT_NE(log.find("VIDEOENC#0: Using GPU#0 accessible frame buffers"), std::string::npos) << log;
    EXPECT_EQ(log.find("falling back"), std::string::npos) << log;
  }
  // Another instance count codes the video in other batches, and the same audio.
  {
    SCOPED_TRACE(std::string("on ") + row.otherProcessors + " processors");
    const std::map<std::string, std::string> files = Export(row, row.otherProcessors, {}, "other-count");
    const std::string audio = CodedAudio(row, "other-count", files);
    EXPECT_TRUE(audio == firstAudio) << "the coded audio differs from that on " << row.processors
                                     << " processors: " << FirstByteDifference(firstAudio, audio);
  }
}

const std::vector<std::string> kLayer3Audio = {"--set", "ADBEAudioCodec=2"};
const std::vector<std::string> kPalWithPcm = {"--set", "ORXTVStandard=1", "--set", "ADBEAudioCodec=0"};
const std::vector<std::string> kMonoAudioAt44k = {"--set", "ADBEAudioNumChannels=1", "--set",
                                                  "ADBEAudioRatePerSecond=44100"};
const std::vector<std::string> kEngineScaledTo480 = {"--set", "ORXScaler=1", "--set", "ADBEVideoWidth=720",
                                                     "--set", "ADBEVideoHeight=480"};
const std::vector<std::string> kOneGpuInstance = {"--set", "ORXNumGPUs=1"};
// The codecs no exporter lists, which a host holding an unlisted choice reaches: each has a rate
// control of its own that every instance carries from batch to batch.
const std::vector<std::string> kUnlistedMpeg4 = {"--unlisted", "--set", "ORXVideoCodec=1"};
const std::vector<std::string> kUnlistedVc1 = {"--unlisted", "--set", "ORXVideoCodec=5"};

// clang-format off
const RepeatedExport kRepeatedExports[] = {
    // Every exporter and container it offers.
    {.name = "Mpg2Elementary", .type = "MPG2", .container = "0", .output = "out.m2v",
     .processors = "3", .otherProcessors = "1"},
    {.name = "Mpg2ProgramStream", .type = "MPG2", .container = "1", .output = "out.mpg",
     .processors = "3", .otherProcessors = "1"},
    {.name = "Mp2bEncoreCompatible", .type = "MP2B", .container = "7", .output = "out.m2v",
     .processors = "3", .otherProcessors = "7"},
    {.name = "Mp2bElementary", .type = "MP2B", .container = "0", .output = "out.m2v",
     .processors = "3", .otherProcessors = "7"},
    {.name = "Mp2bProgramStream", .type = "MP2B", .container = "1", .output = "out.mpg",
     .processors = "3", .otherProcessors = "7"},
    {.name = "H264Elementary", .type = "H264", .container = "0", .output = "out.264",
     .processors = "3", .otherProcessors = "1"},
    {.name = "H264Mp4", .type = "H264", .container = "2", .output = "out.mp4",
     .processors = "3", .otherProcessors = "1"},
    {.name = "H264QuickTime", .type = "H264", .container = "3", .output = "out.mov",
     .processors = "3", .otherProcessors = "7"},
    {.name = "H264BluRayEncoreCompatible", .type = "264B", .container = "7", .output = "out.264",
     .processors = "3", .otherProcessors = "7"},
    {.name = "H264BluRayElementary", .type = "264B", .container = "0", .output = "out.264",
     .processors = "3", .otherProcessors = "1"},
    {.name = "F4vElementary", .type = "F4V_", .container = "0", .output = "out.264",
     .processors = "3", .otherProcessors = "1"},
    {.name = "F4vFile", .type = "F4V_", .container = "6", .output = "out.f4v",
     .processors = "3", .otherProcessors = "7"},
    // Other audio and video roads: Layer III beside the video on one instance, PAL with PCM in
    // the program stream on seven, mono audio the host resamples from 48 kHz to 44.1 kHz, and
    // the engine's scaler, which gives each host frame back as soon as it is scaled.
    {.name = "Mpg2Layer3SideFile", .type = "MPG2", .container = "0", .output = "out.m2v",
     .processors = "1", .otherProcessors = "3", .settings = kLayer3Audio},
    {.name = "Mpg2PalPcm", .type = "MPG2", .container = "1", .output = "out.mpg",
     .processors = "7", .otherProcessors = "2", .pattern = "720x576@25", .settings = kPalWithPcm,
     .showOnGui = kShowEveryExporter | kShowPcmOffered},
    {.name = "H264Mp4MonoAt44k", .type = "H264", .container = "2", .output = "out.mp4",
     .processors = "2", .otherProcessors = "7", .settings = kMonoAudioAt44k},
    {.name = "Mpg2ScaledFrom720p", .type = "MPG2", .container = "1", .output = "out.mpg",
     .processors = "3", .otherProcessors = "1", .pattern = "1280x720@29.97", .settings = kEngineScaledTo480},
    // Many batches on seven instances: each instance codes several, dealt as earlier ones
    // are collected, while the frames arrive in the timing's order.
    {.name = "Mpg2ProgramStreamManyBatches", .type = "MPG2", .container = "1", .output = "out.mpg",
     .processors = "7", .otherProcessors = "3", .frames = 150},
    {.name = "H264ElementaryManyBatches", .type = "H264", .container = "0", .output = "out.264",
     .processors = "7", .otherProcessors = "3", .frames = 150},
    // The unlisted codecs' elementary streams: MPEG-4 Part 2 on seven instances, VC-1 on three.
    {.name = "Mpeg4PartTwoElementary", .type = "MPG2", .container = "0", .output = "out.m4v",
     .processors = "7", .otherProcessors = "1", .settings = kUnlistedMpeg4},
    {.name = "Vc1Elementary", .type = "MPG2", .container = "0", .output = "out.vc1",
     .processors = "3", .otherProcessors = "7", .settings = kUnlistedVc1},
    // High definition.
    {.name = "Mp2bProgramStreamHd", .type = "MP2B", .container = "1", .output = "out.mpg",
     .processors = "3", .otherProcessors = "1", .pattern = "1920x1080@29.97", .frames = 15},
    {.name = "H264Mp4Hd", .type = "H264", .container = "2", .output = "out.mp4",
     .processors = "3", .otherProcessors = "1", .pattern = "1920x1080@29.97", .frames = 15},
    // The motion search on the software GPU runtime, the one instance on it. On more processors
    // the GPU instance runs beside processor instances and the batches go by the throughput each
    // kind measures: there the video depends on the timing by design (the audio does not).
    {.name = "Mpg2ProgramStreamOnTheGpu", .type = "MPG2", .container = "1", .output = "out.mpg",
     .processors = "1", .otherProcessors = "3", .pattern = "352x240@29.97", .settings = kOneGpuInstance,
     .showOnGui = kShowEveryExporter | kShowGpuCountEnabled, .gpu = true},
    {.name = "H264Mp4OnTheGpu", .type = "H264", .container = "2", .output = "out.mp4",
     .processors = "1", .otherProcessors = "3", .pattern = "352x240@29.97", .settings = kOneGpuInstance,
     .showOnGui = kShowEveryExporter | kShowGpuCountEnabled, .gpu = true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, ExportRepeatable, ::testing::ValuesIn(kRepeatedExports),
                         [](const ::testing::TestParamInfo<RepeatedExport>& info) {
                           return std::string(info.param.name);
                         });

// The processor feature levels a CPUID table can present (leaf 1 ECX and EDX; every one keeps
// the extended leaf the plug-in's gate asks for). The encoder's kernels run their SSE2 bodies on
// the first four and their SSE3 bodies on the last two; SSSE3, SSE4.1 and AVX2 choose nothing.
struct FeatureLevel {
  const char* name;
  const char* leaf1;  // "ECX EDX" of leaf 1
};
const FeatureLevel kFeatureLevels[] = {
    {"no MMX", "00000000 00000000"},
    {"MMX", "00000000 00800000"},
    {"SSE", "00000000 02800000"},
    {"SSE2", "00000000 06800000"},
    {"SSE3 with HTT", "00000001 16800000"},
    {"SSSE3, SSE4.1 and AVX2", "00080201 178BFBFF"},
};

using ExportAtEveryFeatureLevel = ExportRepeatable;

// The SIMD bodies of every level compute the same results, so a short CIF export writes the
// same bytes whatever processor the table presents.
TEST_P(ExportAtEveryFeatureLevel, WritesTheSameBytes) {
  ORX_RELEASE_ONLY();
  const RepeatedExport& row = GetParam();
  std::map<std::string, std::string> first;
  for (const FeatureLevel& level : kFeatureLevels) {
    SCOPED_TRACE(level.name);
    cpuidTable_ = dir_ + "/cpuid-" + std::to_string(&level - kFeatureLevels);
    std::ofstream(cpuidTable_) << "0 0 0000000D 68747541 444D4163 69746E65\n"
                               << "1 0 00000F00 0 " << level.leaf1 << "\n"
                               << "7 0 0 00000020 0 0\n"
                               << "80000000 0 80000008 0 0 0\n"
                               << "80000001 0 0 0 000000C0 0\n";
    const std::string folder = "level" + std::to_string(&level - kFeatureLevels);
    const std::map<std::string, std::string> files = Export(row, row.processors, {}, folder);
    ASSERT_FALSE(files.empty());
    if (first.empty()) {
      first = files;
      continue;
    }
    for (const auto& [name, bytes] : first) {
      const auto it = files.find(name);
      if (it == files.end()) {
        ADD_FAILURE() << name << " is missing";
      } else {
        EXPECT_TRUE(it->second == bytes) << name << " differs from that at " << kFeatureLevels[0].name
                                         << ": " << FirstByteDifference(bytes, it->second);
      }
    }
  }
}

const std::vector<std::string> kCifAt25 = {"--set", "ADBEVideoWidth=352", "--set", "ADBEVideoHeight=288"};
const std::vector<std::string> kEngineScaledToCifFromBgra = {
    "--set", "ORXScaler=1", "--set", "ADBEVideoWidth=352", "--set", "ADBEVideoHeight=288",
    "--pixel-format", "bgra"};

// clang-format off
const RepeatedExport kFeatureLevelExports[] = {
    {.name = "Mpg2ProgramStreamCif", .type = "MPG2", .container = "1", .output = "out.mpg",
     .processors = "2", .otherProcessors = "", .pattern = "352x288@25", .settings = kCifAt25},
    {.name = "H264ElementaryCif", .type = "H264", .container = "0", .output = "out.264",
     .processors = "2", .otherProcessors = "", .pattern = "352x288@25", .settings = kCifAt25},
    // BGRA frames the engine's scaler halves.
    {.name = "Mpg2EngineScaledFromBgra", .type = "MPG2", .container = "1", .output = "out.mpg",
     .processors = "2", .otherProcessors = "", .pattern = "704x576@25",
     .settings = kEngineScaledToCifFromBgra},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, ExportAtEveryFeatureLevel, ::testing::ValuesIn(kFeatureLevelExports),
                         [](const ::testing::TestParamInfo<RepeatedExport>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orx::plugin::test
