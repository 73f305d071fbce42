// A host that keeps the plug-in loaded and exports one sequence after another with other settings
// each time: other exporters, frame sizes, frame rates, containers and audio rates, the unlisted
// codec choices, one encoder instance and then four, pixel formats switched part way, cancels, a
// failed write and exports the plug-in refuses between them. Each export writes what orx-export
// writes for it alone in a fresh process, given the settings the host's dialog shows (a new
// instance starts from the last export's settings where its dialog offers them: those the fresh
// process is handed as edits; a value the dialog does not let the user edit must not differ). The
// sequence runs twice and codes the same bytes the second time, and the process holds the
// descriptors and threads it held before the first export, and about the heap it held after the
// first run.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "host/basic_suite.h"
#include "host/export_command.h"
#include "host/host_services.h"
#include "host/param_store.h"
#include "host/plugin_host.h"
#include "tests/plugin/export/host_process_use.h"
#include "tests/plugin/plugin_test_fixture.h"
#include "tests/support/orx_test.h"
#include "tests/support/process.h"
#include "tests/support/test_paths.h"

// A namespace of its own: the unity build compiles this file together with its neighbours.
namespace orx::plugin::test::one_process {
namespace {

using Edits = std::vector<std::pair<std::string, std::string>>;

struct Step {
  const char* name;       // the output's name in the case's folder
  const char* type;       // the exporter
  const char* pattern;    // the sequence, "WxH@RATE"
  Edits edits = {};       // the user's, in order
  bool unlisted = false;  // the edits may take values off the parameters' lists
  std::vector<const char*> pixelFormats = {};  // what the host renders, "FMT" or "FMT@FRAME"
  int64_t cancelAt = -1;
  int64_t failWrite = 0;
  std::vector<const char*> sideFiles = {};  // endings of the files written beside the output
  bool refused = false;                     // the plug-in refuses the export before any frame
  bool audio = true;                        // the sequence holds a tone
};

constexpr int kFrames = 12;

// A user's own settings (rate, GOP, aspect, bit rates, channels): the next exports take only those
// their dialogs show as their defaults.
const Edits kUserSettings = {{"ORXKeyframeSpacing", "6"},   {"ORXSubKeySpacing", "2"},
                             {"ORXAverageBitrate", "2500"}, {"ORXVideoAspect", "16:9"},
                             {"ADBEAudioNumChannels", "1"}, {"ORXAudioBitRate", "96000"}};

// The values a fresh process gives the settings a new instance takes from the last export.
const Edits kFreshSettings = {
    {"ORXKeyframeSpacing", "15"},  {"ORXSubKeySpacing", "3"},     {"ORXScaler", "0"},
    {"ADBEAudioNumChannels", "2"}, {"ORXAudioBitRate", "128000"}, {"ORXNumEncoders", "4"}};

// clang-format off
const std::vector<Step>& Sequence() {
  static const std::vector<Step> steps = {
      {"first.mpg", "MPG2", "720x480@29.97"},
      {"h264-720p.mp4", "H264", "1280x720@25"},
      {"first-again.mpg", "MPG2", "720x480@29.97"},
      {"cancelled.mpg", "MPG2", "720x480@29.97", kUserSettings, false, {}, kFrames / 2},
      {"after-cancel.mpg", "MPG2", "352x240@29.97"},
      {"failed.mp4", "H264", "640x360@29.97", kUserSettings, false, {}, -1, 2},
      {"after-failure.mp4", "H264", "640x360@29.97"},
      {"h264-elementary.264", "H264", "640x360@23.976", {{"ORXMultiplexerContainer", "0"}}, false,
       {}, -1, 0, {"aac"}},
      {"mpeg4.m4v", "MPG2", "352x288@25",
       {{"ORXVideoCodec", "1"}, {"ORXMultiplexerContainer", "0"}}, true, {}, -1, 0, {"mpa"}},
      {"vc1.vc1", "MPG2", "352x288@25", {{"ORXVideoCodec", "5"}, {"ORXMultiplexerContainer", "0"}},
       true, {}, -1, 0, {"mpa"}},
      {"aac-44k.mp4", "H264", "640x360@29.97", {{"ADBEAudioRatePerSecond", "44100"}}},
      {"mp3-32k.m2v", "MPG2", "352x240@29.97",
       {{"ORXMultiplexerContainer", "0"}, {"ADBEAudioCodec", "2"},
        {"ADBEAudioRatePerSecond", "32000"}}, false, {}, -1, 0, {"mp3"}},
      {"odd-size-refused.mpg", "MPG2", "353x241@29.97", {}, false, {}, -1, 0, {}, true},
      {"pcm-refused.mp4", "H264", "640x360@29.97", {{"ADBEAudioCodec", "0"}}, true, {}, -1, 0, {},
       true},
      {"blu-ray.264", "264B", "1280x720@29.97", {}, false, {}, -1, 0, {"mpa"}},
      {"dvd-two-pass.m2v", "MP2B", "720x480@29.97", {}, false, {}, -1, 0, {"mpa"}},
      {"silent.mp4", "H264", "640x360@29.97", {}, false, {}, -1, 0, {}, false, false},
      {"cancelled-at-first.mpg", "MPG2", "352x240@29.97", {}, false, {}, 0},
      {"user-settings.mpg", "MPG2", "720x576@25", kUserSettings},
      {"one-encoder.mpg", "MPG2", "352x240@29.97", {{"ORXNumEncoders", "1"}}},
      {"four-encoders.mpg", "MPG2", "352x240@29.97", {{"ORXNumEncoders", "4"}}},
      {"format-switch.mpg", "MPG2", "352x240@29.97", {}, false, {"yv12", "bgra@5", "yuy2@9"}},
      // Its first frame comes in 'yuy2' in the loaded host and planar in a fresh one: at 30 Hz
      // (progressive frames) the two conversions give the same stream, at 29.97 (fields) not.
      {"after-yuy2.mpg", "MPG2", "352x240@30"},
      // The next export asks the host first for the format the last one was rendered in (after
      // 'bgra' it lists no planar 4:2:0): the host renders it a format of its own.
      {"bgra.mpg", "MPG2", "352x240@29.97", {}, false, {"bgra"}},
      {"yuy2.mpg", "MPG2", "352x240@29.97", {}, false, {"yuy2"}},
      // The engine's scaler reads no packed 4:2:2, which the last export ended in.
      {"scaled.mpg", "MPG2", "352x240@29.97", {{"ORXScaler", "1"}, {"ADBEVideoWidth", "320"}}},
      {"first-last.mpg", "MPG2", "720x480@29.97", kFreshSettings},
  };
  return steps;
}
// clang-format on

bool Writes(const Step& step) { return step.cancelAt < 0 && step.failWrite == 0 && !step.refused; }

// The output and its side files, by ending ("" the output).
std::map<std::string, std::string> OutputFiles(const Step& step, const std::string& path) {
  std::map<std::string, std::string> files = {{"", WithoutMp4Times(FileBytes(path))}};
  for (const char* side : step.sideFiles) files[side] = FileBytes(SidePath(path, side));
  return files;
}

// A parameter as a dialog shows it: its value (as the store writes it) and whether the user can
// edit it.
struct ShownParam {
  std::string value;
  bool editable = false;
};
using ShownParams = std::map<std::string, ShownParam>;

ShownParams ShownOf(const host::ParamStore& store) {
  ShownParams shown;
  for (const host::StoredParam& p : store.params()) {
    if (p.type == host_sdk::kParamButton) continue;
    shown[p.id] = {host::ParamValueJson(p.type, p.value), p.hidden == 0 && p.disabled == 0};
  }
  return shown;
}

// The same from orx-export's `params --json` (one parameter a line).
ShownParams ShownOf(const std::string& json) {
  ShownParams shown;
  std::istringstream in(json);
  for (std::string line; std::getline(in, line);) {
    const size_t id = line.find("{\"id\": \"");
    const size_t value = line.find("\"value\": ");
    if (id == std::string::npos || value == std::string::npos ||
        line.find("\"button\"") != std::string::npos)
      continue;
    const size_t idStart = id + 8;
    const size_t valueStart = value + 9;
    const size_t valueEnd = line.find(", \"", valueStart);
    shown[line.substr(idStart, line.find('"', idStart) - idStart)] = {
        line.substr(valueStart, valueEnd - valueStart),
        line.find("\"hidden\": false, \"disabled\": false") != std::string::npos};
  }
  return shown;
}

// A value as the store writes it, as a user's edit: a ratio "[n, d]" is typed "n:d".
std::string EditText(const std::string& json) {
  if (json.empty() || json.front() != '[') return json;
  const size_t comma = json.find(',');
  return json.substr(1, comma - 1) + ":" + json.substr(comma + 2, json.size() - comma - 3);
}

class OneProcessHost : public LoadedPluginHostTest {
 protected:
  // All four exporters, and the encoder count shown and enabled.
  OneProcessHost() : LoadedPluginHostTest(0x60101) {}

  // The step exported by orx-export alone in a fresh process, with the settings the loaded
  // plug-in's dialog showed for it: the parameters whose value differs from the fresh process's are
  // set first, as carried defaults, then the step's edits.
  std::map<std::string, std::string> ExportAlone(const Step& step, const ShownParams& kept) {
    std::vector<std::string> common = {"--type", step.type, "--pattern", step.pattern};
    if (step.unlisted) common.push_back("--unlisted");
    std::vector<std::string> edits;
    for (const auto& [id, value] : step.edits)
      edits.insert(edits.end(), {"--set", id + "=" + value});

    std::vector<std::string> query = {orx::test::ProgramDir() + "/orx-export", "params", "--json"};
    query.insert(query.end(), common.begin(), common.end());
    query.insert(query.end(), edits.begin(), edits.end());
    const orx::test::ProcessResult params = orx::test::RunProcess(query, HostProcessOptions());
    EXPECT_EQ(params.exitCode, 0) << params.err;
    std::vector<std::string> carried;
    for (const auto& [id, fresh] : ShownOf(params.out)) {
      const auto keptParam = kept.find(id);
      if (keptParam == kept.end() || keptParam->second.value == fresh.value) continue;
      // A value the dialog does not let the user edit must not be carried at all.
      EXPECT_TRUE(fresh.editable) << step.name << ": " << id << " is " << keptParam->second.value
                                  << " where a fresh process has " << fresh.value;
      if (fresh.editable)
        carried.insert(carried.end(), {"--set", id + "=" + EditText(keptParam->second.value)});
    }

    const std::string output = dir_ + "/alone/" + step.name;
    std::vector<std::string> argv = {orx::test::ProgramDir() + "/orx-export", "export"};
    argv.insert(argv.end(), common.begin(), common.end());
    argv.insert(argv.end(),
                {"--frames", std::to_string(kFrames), "--no-progress", "--output", output});
    if (step.audio) argv.push_back("--tone");
    argv.insert(argv.end(), carried.begin(), carried.end());
    argv.insert(argv.end(), edits.begin(), edits.end());
    for (const char* format : step.pixelFormats)
      argv.insert(argv.end(), {"--pixel-format", format});
    const orx::test::ProcessResult result = orx::test::RunProcess(argv, HostProcessOptions());
    EXPECT_EQ(result.exitCode, 0) << step.name << ": " << result.err;
    return OutputFiles(step, output);
  }

  // The step exported through the loaded plug-in, as orx-export drives it: the rate moved to the
  // exporter's listed rate nearest the sequence's until an edit chooses one.
  ShownParams ExportKept(host::PluginHost& plugin, const host::RegisteredExporter& exporter,
                         const Step& step, host::ExportOutcome& outcome) {
    host::SourceDescription source;
    std::string error;
    EXPECT_TRUE(host::ParsePattern(step.pattern, source, error)) << error;
    host::SetCurrentSource(source);
    host::ExporterSession session(plugin, exporter);
    EXPECT_EQ(session.Begin(), 0);
    EXPECT_EQ(session.GenerateDefaults(), 0);
    EXPECT_EQ(session.PostProcess(), 0);
    host::ParamStore& store = host::StoreFor(exporter.exporterId);
    const int64_t sourceTicks = store.FindParam(0, "ADBEVideoFPS")->value.timeValue;
    auto moveToListedRate = [&] {
      host::StoredParam* fps = store.FindParam(0, "ADBEVideoFPS");
      if (fps->list.empty() ||
          host::NearestListedFrameDuration(*fps, fps->value.timeValue) == fps->value.timeValue)
        return;
      int32_t answer = -1;
      std::string refusal;
      EXPECT_TRUE(session.SetAndValidate(
          "ADBEVideoFPS", std::to_string(host::NearestListedFrameDuration(*fps, sourceTicks)),
          answer, refusal))
          << refusal;
      EXPECT_EQ(answer, 0);
    };
    moveToListedRate();
    for (const auto& [id, value] : step.edits) {
      int32_t answer = -1;
      std::string refusal;
      EXPECT_TRUE(session.SetAndValidate(id, value, answer, refusal, step.unlisted)) << refusal;
      EXPECT_EQ(answer, 0) << step.name << " " << id;
      moveToListedRate();
    }
    const ShownParams shown = ShownOf(store);

    host::ExportOptions options;
    options.output = dir_ + "/kept/" + step.name;
    options.frames = kFrames;
    options.tone = step.audio;
    options.showProgress = false;
    options.cancelAtFrame = step.cancelAt;
    options.failWrite = step.failWrite;
    const std::string container = shown.at("ORXMultiplexerContainer").value;
    options.audioBesideOutput = container == "0" || container == "7";
    static const char* const kEndings[] = {"pcm", "mpa", "mp3", "wma", "aac"};
    options.audioSideFileEnding = kEndings[std::stoi(shown.at("ADBEAudioCodec").value)];
    for (const char* format : step.pixelFormats) {
      std::pair<int64_t, uint32_t> parsed;
      EXPECT_TRUE(host::ParseForcedFormat(format, parsed)) << format;
      options.forcedFormats.push_back(parsed);
    }
    RunExportAndEndSession(session, source, options, exporter.exporterId, step.name, outcome);
    return shown;
  }

};

TEST_F(OneProcessHost,
       ExportsOfOtherSettingsInOneProcessWriteWhatEachWritesAloneAndLeaveNothingBehind) {
  ORX_RELEASE_ONLY();
  host::PluginHost plugin;
  std::string error;
  ASSERT_TRUE(plugin.Load(orx::test::LibraryDir() + "/ExporterORXEncoder.so", error)) << error;
  std::map<std::string, host::RegisteredExporter> exporters;
  int32_t finalAnswer = 0;
  for (const host::RegisteredExporter& e : plugin.Startup(finalAnswer))
    exporters[host::FourCcText(e.fileType)] = e;
  ASSERT_EQ(exporters.size(), 4u);

  // The sequence runs twice: the first time each export against orx-export alone, the second time
  // against the first; the sequence ends in the settings it starts from.
  const std::string kept = dir_ + "/kept";
  const ProcessUse before = MeasureProcess();
  ProcessUse afterPass[2]{};
  // Digests of the outputs, by name and ending (the bytes would weigh on the heap measured).
  std::map<std::string, size_t> written[2];
  for (int pass = 0; pass < 2; ++pass) {
    for (const Step& step : Sequence()) {
      SCOPED_TRACE(std::string(step.name) + " in pass " + std::to_string(pass));
      host::ExportOutcome outcome;
      const ShownParams shown = ExportKept(plugin, exporters.at(step.type), step, outcome);
      if (!Writes(step)) {
        EXPECT_FALSE(outcome.committed);
        EXPECT_EQ(outcome.progress.cancelled, step.cancelAt >= 0);
        EXPECT_EQ(outcome.render.requests == 0, step.refused) << outcome.render.requests;
        EXPECT_NE(outcome.answer, 0);
        EXPECT_EQ(EntriesIn(kept.c_str()), 0) << "a stopped export left a file behind";
        continue;
      }
      EXPECT_EQ(outcome.answer, 0);
      ASSERT_TRUE(outcome.committed);
      const std::string output = kept + "/" + step.name;
      const std::map<std::string, std::string> files = OutputFiles(step, output);
      if (pass == 0) {
        for (const auto& [ending, bytes] : ExportAlone(step, shown)) {
          EXPECT_FALSE(bytes.empty())
              << "no " << (ending.empty() ? "output" : "." + ending + " file");
          EXPECT_TRUE(bytes == files.at(ending))
              << "the " << (ending.empty() ? "output" : "." + ending + " file")
              << " differs from the same export alone in a fresh process";
        }
      }
      for (const auto& [ending, bytes] : files)
        written[pass][std::string(step.name) + "." + ending] = std::hash<std::string>{}(bytes);
      std::filesystem::remove(output);
      for (const char* side : step.sideFiles) std::filesystem::remove(SidePath(output, side));
    }
    afterPass[pass] = MeasureProcess();
  }
  EXPECT_TRUE(written[1] == written[0]) << "the sequence coded other bytes the second time";
  // The first export repeated with the settings back where they were writes the same bytes.
  EXPECT_EQ(written[0]["first-again.mpg."], written[0]["first.mpg."]);
  EXPECT_EQ(written[0]["first-last.mpg."], written[0]["first.mpg."]);

  EXPECT_EQ(afterPass[1].descriptors, afterPass[0].descriptors);
  EXPECT_EQ(afterPass[1].descriptors, before.descriptors) << "descriptors outlive the exports";
  EXPECT_EQ(afterPass[1].threads, afterPass[0].threads);
  EXPECT_EQ(afterPass[1].threads, before.threads) << "threads outlive the exports";
  // The framework remembers its last 4096 released blocks (a bounded table): anything beyond that
  // is memory the exports kept (one 720x480 frame alone is 1.4 MB as 'vuya').
  EXPECT_LT(afterPass[1].heapBytes, afterPass[0].heapBytes + 256 * 1024);
}

}  // namespace
}  // namespace orx::plugin::test::one_process
