// A host that keeps the plug-in loaded: ExporterORXEncoder.so is loaded once and runs round after
// round of exports of every exporter (program and elementary streams with their audio side
// files, two passes, H.264 into MP4), exports with a user's edits, a host rendering 'bgra',
// cancels at the first, a middle and the last frame and a failed write, with the parameter
// queries a host makes between them. A new instance starts from the last export's settings,
// except where its exporter does not offer them; so from the second round on every round starts
// from the same settings and must code the same bytes and answer the same queries. The default
// exports before anything is carried code as orx-export alone in a fresh process, and the
// process keeps its descriptors, threads, libraries, heap and output folder as after the first
// round.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "host/basic_suite.h"
#include "host/export_command.h"
#include "host/host_services.h"
#include "host/param_store.h"
#include "host/plugin_host.h"
#include "platform/host_sdk/utf16_text.h"
#include "tests/plugin/export/host_process_use.h"
#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/ffmpeg.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

// A namespace of its own: the unity build compiles this file together with its neighbours.
namespace orx::plugin::test::long_lived {
namespace {

using Edits = std::vector<std::pair<std::string, std::string>>;
using Defaults = std::vector<std::pair<std::string, int32_t>>;

struct ExportRow {
  const char* name;
  const char* type;
  Edits edits;
  const char* pixelFormat = "";  // the host renders this format whatever the plug-in asks
  int64_t cancelAt = -1;
  int64_t failWrite = 0;
  std::vector<const char*> sideFiles = {};  // extensions written beside the output
  bool asAloneInFirstRound = false;  // nothing carried changes its settings in the first round
  Defaults defaults = {};  // what the instance starts from in every round
};

// Defaults first, so that in the first round they run before any edited export.
const std::vector<ExportRow>& Rows() {
  static const std::vector<ExportRow> rows = {
      {"mpg2-program.mpg", "MPG2", {}, "", -1, 0, {}, true},
      {"mpg2-elementary.m2v", "MPG2", {{"ORXMultiplexerContainer", "0"}}, "", -1, 0, {"mpa"}, true},
      {"mp2b.mpg", "MP2B", {}, "", -1, 0, {"mpa"}, true},
      {"h264.mp4", "H264", {}, "", -1, 0, {}, true},
      {"264b.264", "264B", {}, "", -1, 0, {"mpa"}, true},
      {"h264-edited.mp4", "H264",
       {{"ADBEAudioNumChannels", "1"}, {"ORXKeyframeSpacing", "5"}, {"ORXAudioBitRate", "192000"}}},
      // The Blu-ray types list stereo only: after the export in mono they start in stereo
      // (a fresh process's default) and keep the carried keyframe spacing and bit rate.
      {"264b-after-mono.264", "264B", {}, "", -1, 0, {"mpa"}, false,
       {{"ADBEAudioNumChannels", 2}, {"ORXKeyframeSpacing", 5}, {"ORXAudioBitRate", 192000}}},
      // Another export in mono: an exporter that offers mono starts from it, one that does not
      // in stereo.
      {"h264-mono-again.mp4", "H264", {{"ADBEAudioNumChannels", "1"}}},
      {"mpg2-after-mono.mpg", "MPG2", {}, "", -1, 0, {}, false,
       {{"ADBEAudioNumChannels", 1}, {"ORXKeyframeSpacing", 5}}},
      {"mp2b-after-mono.mpg", "MP2B", {}, "", -1, 0, {"mpa"}, false,
       {{"ADBEAudioNumChannels", 2}, {"ORXKeyframeSpacing", 5}}},
      {"mpg2-scaled.mpg", "MPG2", {{"ORXScaler", "1"}, {"ADBEVideoWidth", "320"}}},
      {"mpg2-bgra.mpg", "MPG2", {}, "bgra"},
      {"cancel-first.mpg", "MP2B", {}, "", 0},
      {"cancel-middle.mp4", "H264", {}, "", 5},
      {"cancel-last.mpg", "MPG2", {}, "", 9},
      {"failed-write.mpg", "MPG2", {}, "", -1, 3},
  };
  return rows;
}

constexpr int kFramesPerExport = 10;

bool Writes(const ExportRow& row) { return row.cancelAt < 0 && row.failWrite == 0; }

// The lines of `now` (one per parameter) that differ from those of `first`, with what they were.
std::string ChangedLines(const std::string& first, const std::string& now) {
  std::istringstream a(first), b(now);
  std::string changed, lineA, lineB;
  for (;;) {
    const bool moreA = static_cast<bool>(std::getline(a, lineA));
    const bool moreB = static_cast<bool>(std::getline(b, lineB));
    if (!moreA && !moreB) return changed;
    if (!moreA) lineA.clear();
    if (!moreB) lineB.clear();
    if (lineA != lineB) changed += "was: " + lineA + "\nnow: " + lineB + "\n";
  }
}

// What a host sees of one export besides its file.
struct Answers {
  std::string params;  // the parameters after defaults and post-processing, before the edits
  std::string summary;
  std::string outputSettings;
  std::string extension;
  bool operator==(const Answers&) const = default;
};

class LongLivedHost : public LoadedPluginHostTest {
 protected:
  LongLivedHost() : LoadedPluginHostTest(0x60000) {}  // all four exporters

  // Loads the built plug-in as a host does and registers its four exporters by file type.
  static void LoadPlugin(host::PluginHost& plugin, std::map<std::string, host::RegisteredExporter>& exporters) {
    std::string error;
    ASSERT_TRUE(plugin.Load(orx::test::LibraryDir() + "/ExporterORXEncoder.so", error)) << error;
    int32_t finalAnswer = 0;
    for (const host::RegisteredExporter& e : plugin.Startup(finalAnswer)) {
      exporters[host::FourCcText(e.fileType)] = e;
    }
    ASSERT_EQ(exporters.size(), 4u);
  }

  // The row exported by orx-export alone, in a fresh process: the bytes of its files.
  std::map<std::string, std::string> ExportAlone(const ExportRow& row) {
    const std::string output = dir_ + "/alone/" + row.name;
    std::vector<std::string> argv = {orx::test::ProgramDir() + "/orx-export", "export", "--type",
                                     row.type, "--pattern", "352x240@29.97", "--frames",
                                     std::to_string(kFramesPerExport), "--tone", "--no-progress",
                                     "--output", output};
    for (const auto& [id, value] : row.edits) argv.insert(argv.end(), {"--set", id + "=" + value});
    if (*row.pixelFormat != '\0') argv.insert(argv.end(), {"--pixel-format", row.pixelFormat});
    const orx::test::ProcessResult result = orx::test::RunProcess(argv, HostProcessOptions());
    EXPECT_EQ(result.exitCode, 0) << row.name << ": " << result.err;
    std::map<std::string, std::string> files = {{"", WithoutMp4Times(FileBytes(output))}};
    for (const char* side : row.sideFiles) files[side] = FileBytes(SidePath(output, side));
    return files;
  }

  // The row exported through the loaded plug-in, as a host's export dialog does it.
  Answers ExportKept(host::PluginHost& plugin, const host::RegisteredExporter& exporter,
                     const ExportRow& row, host::ExportOutcome& outcome) {
    host::SourceDescription source;
    source.width = 352;
    source.height = 240;
    host::SetCurrentSource(source);
    host::ExporterSession session(plugin, exporter);
    EXPECT_EQ(session.Begin(), 0);
    session.GenerateDefaults();
    session.PostProcess();
    Answers answers;
    host::ParamStore& store = host::StoreFor(exporter.exporterId);
    answers.params = store.ToJson(row.type);
    for (const auto& [id, value] : row.defaults) {
      const host::StoredParam* param = store.FindParam(0, id);
      EXPECT_TRUE(param != nullptr) << id;
      if (param == nullptr) continue;
      const bool isFloat = param->type == host_sdk::kParamFloat;
      EXPECT_EQ(isFloat ? param->value.floatValue : param->value.intValue, value)
          << row.name << " starts with another " << id;
    }
    for (const auto& [id, value] : row.edits) {
      int32_t answer = -1;
      std::string error;
      EXPECT_TRUE(session.SetAndValidate(id, value, answer, error)) << error;
      EXPECT_EQ(answer, 0) << row.name << " " << id;
    }
    host_sdk::ParamSummaryRecord summary;
    session.Summary(summary, true, true);
    answers.summary = host_sdk::Utf16ToUtf8(summary.videoSummary, host_sdk::kTextChars) + "|" +
                      host_sdk::Utf16ToUtf8(summary.audioSummary, host_sdk::kTextChars) + "|" +
                      host_sdk::Utf16ToUtf8(summary.bitrateSummary, host_sdk::kTextChars);
    host_sdk::OutputSettingsRecord settings;
    session.OutputSettings(settings);
    char text[160];
    std::snprintf(text, sizeof text, "%dx%d %d/%d %lld %d %d", settings.width, settings.height,
                  settings.pixelAspectNum, settings.pixelAspectDen,
                  static_cast<long long>(settings.ticksPerFrame), settings.fieldOrder,
                  settings.videoBytesPerSecond);
    answers.outputSettings = text;
    session.Extension(answers.extension);

    host::ExportOptions options;
    options.output = dir_ + "/kept/" + row.name;
    options.frames = kFramesPerExport;
    options.tone = true;
    options.showProgress = false;
    options.cancelAtFrame = row.cancelAt;
    options.failWrite = row.failWrite;
    if (*row.pixelFormat != '\0') {
      std::pair<int64_t, uint32_t> format;
      EXPECT_TRUE(host::ParseForcedFormat(row.pixelFormat, format));
      options.forcedFormats.push_back(format);
    }
    RunExportAndEndSession(session, source, options, exporter.exporterId, row.name, outcome);
    return answers;
  }

};

TEST_F(LongLivedHost, RoundsOfExportsRepeatUnderTheCarriedSettingsAndLeaveNothingBehind) {
  ORX_RELEASE_ONLY();
  std::map<std::string, std::map<std::string, std::string>> alone;
  for (const ExportRow& row : Rows()) {
    if (row.asAloneInFirstRound) alone[row.name] = ExportAlone(row);
  }

  host::PluginHost plugin;
  std::map<std::string, host::RegisteredExporter> exporters;
  ASSERT_NO_FATAL_FAILURE(LoadPlugin(plugin, exporters));

  const std::string kept = dir_ + "/kept";
  // The first round starts from a fresh process; every later one from the settings the round
  // before it left, which are the same from the second round on.
  constexpr int kSteadyRound = 1;
  std::map<std::string, Answers> steadyAnswers;
  std::map<std::string, std::map<std::string, std::string>> steadyFiles;
  ProcessUse afterFirstRound{};
  ProcessUse afterSteadyRound{};
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    for (const ExportRow& row : Rows()) {
      SCOPED_TRACE(std::string(row.name) + " in round " + std::to_string(round));
      host::ExportOutcome outcome;
      const Answers answers = ExportKept(plugin, exporters.at(row.type), row, outcome);
      if (round == kSteadyRound) {
        steadyAnswers[row.name] = answers;
      } else if (round > kSteadyRound) {
        EXPECT_EQ(ChangedLines(steadyAnswers[row.name].params, answers.params), "");
        EXPECT_EQ(answers.summary, steadyAnswers[row.name].summary);
        EXPECT_EQ(answers.outputSettings, steadyAnswers[row.name].outputSettings);
        EXPECT_EQ(answers.extension, steadyAnswers[row.name].extension);
      }
      const std::string output = kept + "/" + row.name;
      if (Writes(row)) {
        ASSERT_EQ(outcome.answer, 0);
        ASSERT_TRUE(outcome.committed);
        std::map<std::string, std::string> files = {{"", WithoutMp4Times(FileBytes(output))}};
        if (round == kSteadyRound) {
          // The carried settings make streams a decoder takes, with every picture.
          orx::test::RawVideo video;
          std::string log;
          EXPECT_TRUE(orx::test::DecodeVideo(output, video, {}, &log)) << log;
          EXPECT_EQ(video.frames.size(), static_cast<size_t>(kFramesPerExport));
        }
        for (const char* side : row.sideFiles) {
          files[side] = FileBytes(SidePath(output, side));
          if (round == kSteadyRound) {
            const orx::test::ProcessResult audio =
                orx::test::DecodeStrictly(SidePath(output, side));
            EXPECT_EQ(audio.exitCode, 0) << audio.err;
          }
          std::filesystem::remove(SidePath(output, side));
        }
        std::filesystem::remove(output);
        if (round == 0 && row.asAloneInFirstRound) {
          for (const auto& [side, bytes] : files) {
            EXPECT_TRUE(bytes == alone[row.name][side])
                << "the " << (side.empty() ? "output" : "." + side + " file")
                << " differs from the same export alone";
          }
        }
        if (round == kSteadyRound) steadyFiles[row.name] = files;
        if (round > kSteadyRound) {
          for (const auto& [side, bytes] : files) {
            EXPECT_TRUE(bytes == steadyFiles[row.name][side])
                << "the " << (side.empty() ? "output" : "." + side + " file")
                << " differs from the same export in round " << kSteadyRound;
          }
        }
      } else {
        EXPECT_FALSE(outcome.committed);
        EXPECT_EQ(outcome.progress.cancelled, row.cancelAt >= 0);
        EXPECT_NE(outcome.answer, 0);
      }
      // No temporary, staged or side file stays behind.
      EXPECT_EQ(EntriesIn(kept.c_str()), 0);
    }
    const ProcessUse use = MeasureProcess();
    if (round == 0) afterFirstRound = use;
    // The heap from the round whose outputs this test keeps to compare with.
    if (round == kSteadyRound) afterSteadyRound = use;
    if (round == 0) continue;
    EXPECT_EQ(use.descriptors, afterFirstRound.descriptors) << "round " << round;
    EXPECT_EQ(use.threads, afterFirstRound.threads) << "round " << round;
    EXPECT_EQ(use.libraries, afterFirstRound.libraries) << "round " << round;
    // The framework remembers its last 4096 released blocks (a bounded table): anything
    // beyond that is memory a round kept (one 352x240 frame alone is 330 KB).
    if (round > kSteadyRound) {
      EXPECT_LT(use.heapBytes, afterSteadyRound.heapBytes + 256 * 1024) << "round " << round;
    }
  }
}

// A host that lets the plug-in go gets it unloaded, after exports run on the host's own thread:
// nothing the plug-in and its components noted for that thread (a last loader error, cleared by
// every load that succeeds) keeps the library in memory, so a host that loads it again starts
// it afresh instead of getting the old copy with its old state.
TEST_F(LongLivedHost, ThePluginIsUnloadedWhenTheHostLetsItGo) {
  const int before = LoadedObjects();
  {
    host::PluginHost plugin;
    std::map<std::string, host::RegisteredExporter> exporters;
    ASSERT_NO_FATAL_FAILURE(LoadPlugin(plugin, exporters));
    const ExportRow& row = Rows().front();
    host::ExportOutcome outcome;
    ExportKept(plugin, exporters.at(row.type), row, outcome);
    EXPECT_EQ(outcome.answer, 0);
    EXPECT_GT(LoadedObjects(), before);
  }
  EXPECT_EQ(LoadedObjects(), before);
  // Loaded again, it registers its four exporters again.
  host::PluginHost again;
  std::map<std::string, host::RegisteredExporter> exporters;
  ASSERT_NO_FATAL_FAILURE(LoadPlugin(again, exporters));
}

}  // namespace
}  // namespace orx::plugin::test::long_lived
