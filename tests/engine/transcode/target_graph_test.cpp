// The target graph the transcode engine builds for each target stream type, on the mock encoder
// and the recording doubles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/graph/component_graph.h"
#include "engine/catalogue/component_loader.h"
#include "engine/graph/graph_walk.h"
#include "engine/transcode/tengine_record.h"
#include "media/media_codes.h"
#include "platform/debug_output.h"
#include "tests/engine/transcode/tengine_test_support.h"
#include "tests/support/test_paths.h"
#include "tests/support/debug_capture.h"

namespace orx::test {
namespace {

std::string Name(const ComponentInstance* c) { return CompShortName(c); }

// "alias,alias[NAME] ..." for every node in order of adding, then " | UP>DOWN ..." for every link.
std::string DescribeTargetGraph(QVAHandle handle) {
  QVATengine* engine = TengineFromHandle(handle);
  const Graph* graph = GraphFromHandle(engine->targetGraph);
  std::string nodes;
  std::string links;
  for (const GraphNode* node = graph != nullptr ? graph->first : nullptr; node != nullptr; node = node->next) {
    if (!nodes.empty()) nodes += " ";
    std::string aliases;
    for (const char* alias : node->aliases) {
      if (alias[0] == '\0') continue;
      if (!aliases.empty()) aliases += ",";
      aliases += alias;
    }
    nodes += aliases + "[" + Name(node->component) + "]";
    for (uint32_t k = 0; k < node->outputCount; ++k) {
      if (node->outputs[k] != nullptr) links += " " + Name(node->component) + ">" + Name(node->outputs[k]->component);
    }
  }
  return nodes + " |" + links;
}

// The component whose output pin 0 is the engine's sink, or none.
std::string SinkOwner(QVAHandle handle) {
  QVATengine* engine = TengineFromHandle(handle);
  const Graph* graph = GraphFromHandle(engine->targetGraph);
  for (const GraphNode* node = graph != nullptr ? graph->first : nullptr; node != nullptr; node = node->next) {
    if (node->component->outputPin[0].deliver == tengine_DeliverOutput) return Name(node->component);
  }
  return "none";
}

struct GraphCase {
  const char* name;
  uint32_t majorType;
  uint32_t subtype;
  std::function<void(QVATengineConfig&)> adjust;
  QVAStatus result;
  const char* graph;
  const char* sink;
};

void NoChange(QVATengineConfig&) {}

class TargetGraph : public TengineTest {
 protected:
  // A new engine with the configuration set (nullptr when it cannot be created).
  static QVAHandle ConfiguredEngine(const QVATengineConfig& config) {
    QVAHandle engine = nullptr;
    if (QVATengine_Create(&engine) != QVA_SUCCESS) return nullptr;
    EXPECT_EQ(QVATengine_SetConfig(engine, &config), QVA_SUCCESS);
    return engine;
  }
};

TEST_F(TargetGraph, OneRowPerTarget) {
  const GraphCase cases[] = {
      {"program stream with MPEG audio", QVA_MTYPE_MPEG2_PS, 0, NoChange, QVA_SUCCESS,
       "mux[CMUX] atarget[AENC] vtarget[MULTIVENC] | AENC>CMUX MULTIVENC>CMUX", "CMUX"},
      {"program stream with PCM", QVA_MTYPE_MPEG2_PS, 0,
       [](QVATengineConfig& c) { c.targetAudio.subtype = QVA_MSUBTYPE_PCM; }, QVA_SUCCESS,
       "mux,atarget[1][CMUX] vtarget[MULTIVENC] | MULTIVENC>CMUX", "CMUX"},
      {"MP4 with PCM", QVA_MTYPE_MP4, 0, [](QVATengineConfig& c) { c.targetAudio.subtype = QVA_MSUBTYPE_PCM; },
       QVA_SUCCESS, "mux[CMUX] atarget[AENC] vtarget[MULTIVENC] | AENC>CMUX MULTIVENC>CMUX", "CMUX"},
      {"elementary video", QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2, NoChange, QVA_SUCCESS, "vtarget[MULTIVENC] |",
       "MULTIVENC"},
      {"elementary audio", QVA_MTYPE_AUDIO, QVA_MSUBTYPE_MPA2, NoChange, QVA_SUCCESS, "atarget[AENC] |", "AENC"},
      {"PCM file needs a writer the system lacks", QVA_MTYPE_AUDIO, QVA_MSUBTYPE_PCM, NoChange, QVA_ERR_FORMAT, " |",
       "none"},
      {"raw video needs a writer the system lacks", QVA_MTYPE_VIDEO, QVA_MSUBTYPE_YUV420, NoChange, QVA_ERR_FORMAT,
       " |", "none"},
      {"raw NV12 video likewise", QVA_MTYPE_VIDEO, QVA_MSUBTYPE_NV12, NoChange, QVA_ERR_FORMAT, " |", "none"},
      {"scaler for other widths", QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2,
       [](QVATengineConfig& c) { c.sourceVideo.width = c.sourceVideo.secondWidth = 1920; }, QVA_SUCCESS,
       "vtarget,vpreproc[VSCALER] vencoder[MULTIVENC] | VSCALER>MULTIVENC", "MULTIVENC"},
      {"scaler for other heights", QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2,
       [](QVATengineConfig& c) { c.sourceVideo.height = c.sourceVideo.secondHeight = 576; }, QVA_SUCCESS,
       "vtarget,vpreproc[VSCALER] vencoder[MULTIVENC] | VSCALER>MULTIVENC", "MULTIVENC"},
      {"library encoder without MULTIVENC", QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2,
       [](QVATengineConfig& c) {
         c.encoderParams.engineFlags = 0;
         c.encoderParams.optionFlags = 0;
       },
       QVA_SUCCESS, "vtarget[VENC] |", "VENC"},
      {"empty target refused", QVA_MTYPE_MPEG2_PS, 0,
       [](QVATengineConfig& c) { c.videoEnabled = c.audioEnabled = 0; }, QVA_ERR_FORMAT, " |", "none"},
      {"empty target accepted with flag bit 2", QVA_MTYPE_MPEG2_PS, 0,
       [](QVATengineConfig& c) {
         c.videoEnabled = c.audioEnabled = 0;
         c.transcodeFlags = QVA_TFLAG_ACCEPT_EMPTY_TARGET;
       },
       QVA_SUCCESS, "mux[CMUX] |", "CMUX"},
  };
  for (const GraphCase& c : cases) {
    SCOPED_TRACE(c.name);
    QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_BGRA, 720, 480, 720, 480);
    c.adjust(config);
    QVAHandle engine = ConfiguredEngine(config);
    ASSERT_NE(engine, nullptr);
    EngineSink sink;
    const StreamMediaType target = MakeTarget(c.majorType, c.subtype);
    EXPECT_EQ(QVATengine_OpenTarget(engine, &target, 0, SinkWrite, &sink, nullptr, 0), c.result);
    EXPECT_EQ(DescribeTargetGraph(engine), c.graph);
    EXPECT_EQ(SinkOwner(engine), c.sink);
    if (std::string(c.sink) != "none") {
      EXPECT_EQ(TengineFromHandle(engine)->lentCapacity, 16384u);
    }
    ASSERT_EQ(QVATengine_Release(engine), QVA_SUCCESS);
    EXPECT_FALSE(AnyFixtureMapped());
  }
}

TEST_F(TargetGraph, TheScalerGetsAWorkingFormatOfTheTargetSize) {
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_BGRA, 1920, 1080, 720, 480);
  QVAHandle engine = ConfiguredEngine(config);
  ASSERT_NE(engine, nullptr);
  const StreamMediaType target = MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2);
  ASSERT_EQ(QVATengine_OpenTarget(engine, &target, 0, nullptr, nullptr, nullptr, 0), QVA_SUCCESS);
  QVATengine* record = TengineFromHandle(engine);
  ComponentInstance* scaler = nullptr;
  ComponentInstance* encoder = nullptr;
  QVAgraph_FindComp(record->targetGraph, &scaler, "vpreproc", nullptr);
  QVAgraph_FindComp(record->targetGraph, &encoder, "vencoder", nullptr);
  ASSERT_NE(scaler, nullptr);
  ASSERT_EQ(tengine_ApplyVideoConfig(engine, scaler, 0, encoder), QVA_SUCCESS);
  EXPECT_EQ(record->workingVideo.subtype, QVA_MSUBTYPE_YUV420);
  EXPECT_EQ(record->workingVideo.secondWidth, 720u);
  EXPECT_EQ(record->workingVideo.secondHeight, 480u);
  const std::vector<std::string> scalerLines = DoubleLinesOf("vscaler");
  EXPECT_NE(std::find(scalerLines.begin(), scalerLines.end(), "SetFormat 1 0 0x40000/0x80002 720x480 720x480"),
            scalerLines.end());
  EXPECT_NE(std::find(scalerLines.begin(), scalerLines.end(), "Push 0 0x140004 156"), scalerLines.end());
  QVATengine_Release(engine);
  EXPECT_FALSE(AnyFixtureMapped());
}

TEST_F(TargetGraph, AFailedLinkUnloadsItsUpstreamComponent) {
  BehaviourOf("aenc").connectOutputFails = 1;
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_BGRA, 720, 480, 720, 480);
  QVAHandle engine = ConfiguredEngine(config);
  ASSERT_NE(engine, nullptr);
  EngineSink sink;
  const StreamMediaType target = MakeTarget(QVA_MTYPE_MPEG2_PS, 0);
  EXPECT_EQ(QVATengine_OpenTarget(engine, &target, 0, SinkWrite, &sink, nullptr, 0), QVA_SUCCESS);
  EXPECT_EQ(DescribeTargetGraph(engine), "mux[CMUX] vtarget[MULTIVENC] | MULTIVENC>CMUX");
  EXPECT_FALSE(IsLibraryMapped(installed_[2]));  // libqvaaenc.so went with its instance
  QVATengine_Release(engine);
  EXPECT_FALSE(AnyFixtureMapped());
}

TEST_F(TargetGraph, ASinkThatCannotBeConnectedIsAnError) {
  // An audio encoder alone counts as a complete target, but here nothing would be written.
  BehaviourOf("aenc").connectOutputFails = 1;
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_BGRA, 720, 480, 720, 480);
  QVAHandle engine = ConfiguredEngine(config);
  ASSERT_NE(engine, nullptr);
  EngineSink sink;
  const StreamMediaType target = MakeTarget(QVA_MTYPE_AUDIO, QVA_MSUBTYPE_MPA2);
  EXPECT_EQ(QVATengine_OpenTarget(engine, &target, 0, SinkWrite, &sink, nullptr, 0), QVA_ERR_CONNECT);
  // Without a sink asked for, the same graph is complete.
  QVATengine_Release(engine);
  engine = ConfiguredEngine(config);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(QVATengine_OpenTarget(engine, &target, 0, nullptr, nullptr, nullptr, 0), QVA_SUCCESS);
  QVATengine_Release(engine);
  EXPECT_FALSE(AnyFixtureMapped());
}

TEST_F(TargetGraph, AFileTargetWithoutAFileWriterIsAnError) {
  // The system has no file writer: whatever the target, nothing would write the file.
  const StreamMediaType targets[] = {MakeTarget(QVA_MTYPE_MPEG2_PS, 0), MakeTarget(QVA_MTYPE_MP4, 0),
                                     MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2),
                                     MakeTarget(QVA_MTYPE_AUDIO, QVA_MSUBTYPE_MPA2)};
  const std::string file = MakeTempDir("tengine-file-target") + "/out.bin";
  for (const StreamMediaType& target : targets) {
    SCOPED_TRACE(std::to_string(target.MType) + "/" + std::to_string(target.subtype));
    QVAHandle engine = ConfiguredEngine(MakeConfig(QVA_MSUBTYPE_BGRA, 720, 480, 720, 480));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(QVATengine_OpenTargetFile(engine, file.c_str(), 0, &target), QVA_ERR_CONNECT);
    ASSERT_EQ(QVATengine_Release(engine), QVA_SUCCESS);
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(AnyFixtureMapped());
}

// A library of the search folder broken as a partial or damaged installation leaves it.
enum class Breakage { kMissing, kEmptyFile, kNotElf, kNoLibInit };

struct BrokenLibraryCase {
  const char* name;
  const char* library;  // the file of the search folder that is broken
  Breakage breakage = Breakage::kMissing;
  uint32_t majorType;
  uint32_t subtype = 0;
  std::function<void(QVATengineConfig&)> adjust = NoChange;
  QVAStatus result;
  const char* line;  // what the engine's debugger line says, or none
};

// A component the target needs that cannot be created fails the set-up with 33 and one line that
// names it and the loader's reason. Before, it was left out of the graph: a program stream lost
// its audio, or became a bare video stream without its multiplexer, and the answer was 0.
TEST_F(TargetGraph, AComponentTheTargetNeedsThatCannotBeCreatedFailsTheSetUp) {
  const auto noAudio = [](QVATengineConfig& c) { c.audioEnabled = 0; };
  const auto pcm = [](QVATengineConfig& c) { c.targetAudio.subtype = QVA_MSUBTYPE_PCM; };
  const auto scaled = [](QVATengineConfig& c) { c.sourceVideo.width = c.sourceVideo.secondWidth = 1920; };
  const BrokenLibraryCase cases[] = {
      {.name = "program stream without its audio encoder", .library = "libqvaaenc.so",
       .majorType = QVA_MTYPE_MPEG2_PS, .result = QVA_ERR_NOCOMPONENT,
       .line = "Engine: the target needs qvaaenc, which could not be created: "},
      {.name = "program stream without its multiplexer", .library = "qvacmux.so", .majorType = QVA_MTYPE_MPEG2_PS,
       .adjust = noAudio, .result = QVA_ERR_NOCOMPONENT,
       .line = "Engine: the target needs qvacmux, which could not be created: "},
      {.name = "MP4 without its video encoder", .library = "libqvavenc.so", .majorType = QVA_MTYPE_MP4,
       .result = QVA_ERR_NOCOMPONENT, .line = "Engine: the target needs MULTIVENC, which could not be created: "},
      {.name = "elementary video without its encoder", .library = "libqvavenc.so", .majorType = QVA_MTYPE_VIDEO,
       .subtype = QVA_MSUBTYPE_MPV2, .result = QVA_ERR_NOCOMPONENT, .line = "none of libqvavenc.so,qvavenc.dll is in "},
      {.name = "elementary audio without its encoder", .library = "libqvaaenc.so", .majorType = QVA_MTYPE_AUDIO,
       .subtype = QVA_MSUBTYPE_MPA2, .result = QVA_ERR_NOCOMPONENT,
       .line = "Engine: the target needs qvaaenc, which could not be created: "},
      {.name = "scaled video without the scaler", .library = "qvavscaler.so", .majorType = QVA_MTYPE_VIDEO,
       .subtype = QVA_MSUBTYPE_MPV2, .adjust = scaled, .result = QVA_ERR_NOCOMPONENT,
       .line = "Engine: the target needs qvavscaler, which could not be created: "},
      {.name = "an empty audio encoder file", .library = "libqvaaenc.so", .breakage = Breakage::kEmptyFile,
       .majorType = QVA_MTYPE_MPEG2_PS, .result = QVA_ERR_NOCOMPONENT, .line = "file too short"},
      {.name = "a multiplexer file that is not a library", .library = "qvacmux.so", .breakage = Breakage::kNotElf,
       .majorType = QVA_MTYPE_MPEG2_PS, .result = QVA_ERR_NOCOMPONENT, .line = "invalid ELF header"},
      {.name = "an audio encoder without its entry", .library = "libqvaaenc.so", .breakage = Breakage::kNoLibInit,
       .majorType = QVA_MTYPE_AUDIO, .subtype = QVA_MSUBTYPE_MPA2, .result = QVA_ERR_NOCOMPONENT,
       .line = "libqvaaenc.so has no QVACompLibInit"},
      // What the target does not need may be missing.
      {.name = "no audio asked for", .library = "libqvaaenc.so", .majorType = QVA_MTYPE_MPEG2_PS, .adjust = noAudio,
       .result = QVA_SUCCESS, .line = nullptr},
      {.name = "PCM goes into the multiplexer", .library = "libqvaaenc.so", .majorType = QVA_MTYPE_MPEG2_PS,
       .adjust = pcm, .result = QVA_SUCCESS, .line = nullptr},
      {.name = "no scaling", .library = "qvavscaler.so", .majorType = QVA_MTYPE_VIDEO, .subtype = QVA_MSUBTYPE_MPV2,
       .result = QVA_SUCCESS, .line = nullptr},
  };
  std::string lines;
  orx::test::DebugCapture capture(lines);
  for (const BrokenLibraryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = std::filesystem::path(folder_) / c.library;
    const std::filesystem::path kept = file.string() + ".kept";
    std::filesystem::rename(file, kept);
    if (c.breakage == Breakage::kEmptyFile) std::ofstream(file.string());
    if (c.breakage == Breakage::kNotElf) std::ofstream(file.string()) << std::string(256, '#') << "\nnot a library\n";
    if (c.breakage == Breakage::kNoLibInit) Install(kFixtureNoLibInitLibrary, c.library);
    lines.clear();
    QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_BGRA, 720, 480, 720, 480);
    c.adjust(config);
    QVAHandle engine = ConfiguredEngine(config);
    ASSERT_NE(engine, nullptr);
    EngineSink sink;
    const StreamMediaType target = MakeTarget(c.majorType, c.subtype);
    EXPECT_EQ(QVATengine_OpenTarget(engine, &target, 0, SinkWrite, &sink, nullptr, 0), c.result);
    if (c.line != nullptr) {
      EXPECT_NE(lines.find(c.line), std::string::npos) << lines;
      EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    } else {
      EXPECT_EQ(lines, "");
    }
    ASSERT_EQ(QVATengine_Release(engine), QVA_SUCCESS);
    std::filesystem::remove(file);
    std::filesystem::rename(kept, file);
  }
  EXPECT_FALSE(AnyFixtureMapped());
}

// A video source opened again with another format hands the engine a media record: its size
// word says how much of it there is. A header-only record (16) changes the type and keeps the
// rest; one below the header is refused; a whole one is taken whole. The bytes after a short
// record are not the record's (here a pattern the engine must never take).
TEST_F(TargetGraph, ANewSourceFormatIsTakenAsFarAsItsSizeWordReaches) {
  struct Row {
    const char* name;
    uint32_t sizeWord;
    QVAStatus status;
    uint32_t subtype;  // the configuration's source subtype afterwards
    uint32_t width;    // and its width
  };
  constexpr uint32_t kPattern = 0xEEEEEEEE;
  const Row rows[] = {
      {.name = "header only", .sizeWord = 16, .status = QVA_SUCCESS, .subtype = QVA_MSUBTYPE_BGRA, .width = 720},
      {.name = "below the header", .sizeWord = 8, .status = QVA_ERR_TOOSMALL, .subtype = QVA_MSUBTYPE_YUV420,
       .width = 720},
      {.name = "whole record", .sizeWord = sizeof(VideoMediaType), .status = QVA_SUCCESS,
       .subtype = QVA_MSUBTYPE_BGRA, .width = kPattern},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, 720, 480, 720, 480);
    QVAHandle engine = ConfiguredEngine(config);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(QVATengine_OpenVideoSource(engine, &config.sourceVideo, nullptr, nullptr), QVA_SUCCESS);
    std::vector<uint32_t> words(sizeof(VideoMediaType) / 4, kPattern);
    words[0] = row.sizeWord;
    words[1] = QVA_MTYPE_VIDEO;
    words[2] = QVA_MSUBTYPE_BGRA;
    words[3] = 0;
    VideoMediaType record;
    std::memcpy(&record, words.data(), sizeof record);
    EXPECT_EQ(QVATengine_OpenVideoSource(engine, &record, nullptr, nullptr), row.status);
    QVATengineConfig now{};
    ASSERT_EQ(QVATengine_GetConfig(engine, &now), QVA_SUCCESS);
    EXPECT_EQ(now.sourceVideo.subtype, row.subtype);
    EXPECT_EQ(now.sourceVideo.width, row.width);
    EXPECT_EQ(now.sourceVideo.height, row.width == kPattern ? kPattern : 480u);
    EXPECT_EQ(QVATengine_Release(engine), QVA_SUCCESS);
  }
}

// A file source that did not open (no such file, no test source library) left an empty source
// graph, which still counted as a file source: a target opened after it for the caller's own
// frames was built without the scaler their size needs. The engine is left as it was.
TEST_F(TargetGraph, AFileSourceThatDidNotOpenLeavesTheEngineAsItWas) {
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, 96, 64, 48, 32);
  const StreamMediaType target = MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2);
  const std::string scaled = "vtarget,vpreproc[VSCALER] vencoder[MULTIVENC] | VSCALER>MULTIVENC";
  for (const char* name : {"/nonexistent/clip.mp4", "vtestsrc", "vtestsrc_only"}) {
    SCOPED_TRACE(name);
    QVAHandle engine = ConfiguredEngine(config);
    ASSERT_NE(engine, nullptr);
    EXPECT_NE(QVATengine_OpenSourceFile(engine, name, kTengineNameNarrow, nullptr, 0), QVA_SUCCESS);
    EXPECT_EQ(TengineFromHandle(engine)->sourceGraph, nullptr);
    ASSERT_EQ(QVATengine_OpenVideoSource(engine, &config.sourceVideo, nullptr, nullptr), QVA_SUCCESS);
    EXPECT_EQ(QVATengine_OpenTarget(engine, &target, 0, nullptr, nullptr, nullptr, 0), QVA_SUCCESS);
    EXPECT_EQ(DescribeTargetGraph(engine), scaled);
    EXPECT_EQ(QVATengine_Release(engine), QVA_SUCCESS);
  }
  EXPECT_FALSE(AnyFixtureMapped());
}

// A second target on an engine that holds one added a second set of components to the same
// graph, which nothing ever fed: the deliveries went on into the first set's inputs. A second
// open is refused with 21 now and leaves the first target as it was (its graph, its write
// callback). A target refused before any component was made (no file writer for WAV) leaves an
// empty graph and does not count; after a disconnect a target may be opened again.
TEST_F(TargetGraph, ASecondTargetIsRefusedWhileOneIsOpen) {
  QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_YUV420, 96, 64, 96, 64);
  QVAHandle engine = ConfiguredEngine(config);
  ASSERT_NE(engine, nullptr);
  EngineSink first;
  EngineSink second;
  const StreamMediaType wav = MakeTarget(QVA_MTYPE_WAV, 0);
  const StreamMediaType ps = MakeTarget(QVA_MTYPE_MPEG2_PS, 0);
  const StreamMediaType video = MakeTarget(QVA_MTYPE_VIDEO, QVA_MSUBTYPE_MPV2);
  EXPECT_EQ(QVATengine_OpenTarget(engine, &wav, 0, SinkWrite, &second, nullptr, 0), QVA_ERR_FORMAT);
  ASSERT_EQ(QVATengine_OpenTarget(engine, &ps, 0, SinkWrite, &first, nullptr, 0), QVA_SUCCESS);
  const std::string graph = DescribeTargetGraph(engine);
  EXPECT_EQ(graph, "mux[CMUX] atarget[AENC] vtarget[MULTIVENC] | AENC>CMUX MULTIVENC>CMUX");
  EXPECT_EQ(QVATengine_OpenTarget(engine, &video, 0, SinkWrite, &second, nullptr, 0), QVA_ERR_ALREADYOPEN);
  EXPECT_EQ(QVATengine_OpenTargetFile(engine, nullptr, 0, &video), QVA_ERR_ALREADYOPEN);
  EXPECT_EQ(DescribeTargetGraph(engine), graph);
  EXPECT_EQ(SinkOwner(engine), "CMUX");
  EXPECT_EQ(TengineFromHandle(engine)->writeContext, &first);
  QVATengine_Disconnect(engine, 0);  // never run: it answers the ends' status, 24
  EXPECT_EQ(QVATengine_OpenTarget(engine, &video, 0, SinkWrite, &second, nullptr, 0), QVA_SUCCESS);
  EXPECT_EQ(DescribeTargetGraph(engine), "vtarget[MULTIVENC] |");
  EXPECT_EQ(TengineFromHandle(engine)->writeContext, &second);
  EXPECT_EQ(QVATengine_Release(engine), QVA_SUCCESS);
  EXPECT_FALSE(AnyFixtureMapped());
}

// A target refused after some of its components were made kept them in the graph: they stayed
// loaded until a disconnect, and every later open was refused as already open (21). A refused
// open now releases what it made, and once the cause is mended the same open succeeds.
TEST_F(TargetGraph, ARefusedTargetLeavesNothingBehind) {
  struct Row {
    const char* name;
    uint32_t majorType;
    uint32_t subtype;
    const char* missingLibrary;  // taken out of the search folder for the first open, or none
    bool sinkFails;              // the audio encoder refuses the sink for the first open
    bool scaled;                 // the source is wider than the target
    QVAStatus refusal;
    const char* graph;  // after the retry
  };
  const Row rows[] = {
      {.name = "program stream without its audio encoder", .majorType = QVA_MTYPE_MPEG2_PS, .subtype = 0,
       .missingLibrary = "libqvaaenc.so", .sinkFails = false, .scaled = false, .refusal = QVA_ERR_NOCOMPONENT,
       .graph = "mux[CMUX] atarget[AENC] vtarget[MULTIVENC] | AENC>CMUX MULTIVENC>CMUX"},
      {.name = "scaled video without the scaler", .majorType = QVA_MTYPE_VIDEO, .subtype = QVA_MSUBTYPE_MPV2,
       .missingLibrary = "qvavscaler.so", .sinkFails = false, .scaled = true, .refusal = QVA_ERR_NOCOMPONENT,
       .graph = "vtarget,vpreproc[VSCALER] vencoder[MULTIVENC] | VSCALER>MULTIVENC"},
      {.name = "elementary audio whose sink cannot be connected", .majorType = QVA_MTYPE_AUDIO,
       .subtype = QVA_MSUBTYPE_MPA2, .missingLibrary = nullptr, .sinkFails = true, .scaled = false, .refusal = QVA_ERR_CONNECT,
       .graph = "atarget[AENC] |"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::filesystem::path file = std::filesystem::path(folder_) / (row.missingLibrary ? row.missingLibrary : "");
    const std::filesystem::path kept = file.string() + ".kept";
    if (row.missingLibrary != nullptr) std::filesystem::rename(file, kept);
    BehaviourOf("aenc").connectOutputFails = row.sinkFails ? 1 : 0;
    QVATengineConfig config = MakeConfig(QVA_MSUBTYPE_BGRA, 720, 480, 720, 480);
    if (row.scaled) config.sourceVideo.width = config.sourceVideo.secondWidth = 1920;
    QVAHandle engine = ConfiguredEngine(config);
    ASSERT_NE(engine, nullptr);
    EngineSink sink;
    const StreamMediaType target = MakeTarget(row.majorType, row.subtype);
    EXPECT_EQ(QVATengine_OpenTarget(engine, &target, 0, SinkWrite, &sink, nullptr, 0), row.refusal);
    EXPECT_EQ(DescribeTargetGraph(engine), " |");
    EXPECT_FALSE(AnyFixtureMapped());
    EXPECT_EQ(QVATengine_Run(engine, 0), QVA_ERR_EMPTYGRAPH);
    // The cause mended, the same open succeeds.
    if (row.missingLibrary != nullptr) std::filesystem::rename(kept, file);
    BehaviourOf("aenc").connectOutputFails = 0;
    EXPECT_EQ(QVATengine_OpenTarget(engine, &target, 0, SinkWrite, &sink, nullptr, 0), QVA_SUCCESS);
    EXPECT_EQ(DescribeTargetGraph(engine), row.graph);
    EXPECT_EQ(QVATengine_Release(engine), QVA_SUCCESS);
  }
  EXPECT_FALSE(AnyFixtureMapped());
}

TEST_F(TargetGraph, EngineHandlesAndConfiguration) {
  QVAHandle engine = nullptr;
  EXPECT_EQ(QVATengine_Create(nullptr), QVA_ERR_BADARG);
  ASSERT_EQ(QVATengine_Create(&engine), QVA_SUCCESS);
  QVATengineConfig defaults{};
  ASSERT_EQ(QVATengine_GetConfig(engine, &defaults), QVA_SUCCESS);
  EXPECT_EQ(defaults.videoEnabled, 1u);
  EXPECT_EQ(defaults.audioEnabled, 1u);
  EXPECT_EQ(defaults.scalingMode, 1u);
  EXPECT_STREQ(defaults.logFilePath, "\\adobepelkor.log");
  EXPECT_EQ(defaults.encoderParams.engineFlags, 0x800u);
  EXPECT_EQ(defaults.encoderParams.encoderCount, 1u);
  // The configuration loader reads files only for playback engines.
  EXPECT_EQ(QVAengine_LoadConfig(engine, "\\qvatengine.cfg"), QVA_ERR_BADHANDLE);
  // Applying formats needs a configuration.
  EXPECT_EQ(tengine_ApplyMuxConfig(engine, nullptr), QVA_ERR_CONFIG);
  // Without a target there is nothing to run, also after a target that was refused.
  EXPECT_EQ(QVATengine_Run(engine, 0), QVA_ERR_EMPTYGRAPH);
  ASSERT_EQ(QVATengine_SetConfig(engine, &defaults), QVA_SUCCESS);
  const StreamMediaType wav = MakeTarget(QVA_MTYPE_WAV, 0);
  EXPECT_EQ(QVATengine_OpenTarget(engine, &wav, 0, nullptr, nullptr, nullptr, 0), QVA_ERR_FORMAT);
  EXPECT_EQ(QVATengine_Run(engine, 0), QVA_ERR_EMPTYGRAPH);
  ComponentBuffer frame{};
  EXPECT_EQ(QVATengine_DeliverVideo(engine, &frame, 0, nullptr, 0), QVA_ERR_UNSUPPORTED);
  QVAHandle graph = nullptr;
  QVAgraph_Create(&graph);
  EXPECT_EQ(QVATengine_Run(graph, 0), QVA_ERR_BADHANDLE);
  EXPECT_EQ(QVATengine_Release(graph), QVA_ERR_BADHANDLE);
  QVAgraph_Release(graph, 0);
  char name[64];
  tengine_MediaTypeName(QVA_MTYPE_MPEG2_PS, QVA_MSUBTYPE_MPA2, name, sizeof name);
  EXPECT_NE(std::string(name).find("/MPA2"), std::string::npos);
  tengine_MediaTypeName(0, 0, name, sizeof name);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(QVATengine_Release(engine), QVA_SUCCESS);
  // A released engine is no engine any more: every call answers 28 without reading it.
  EXPECT_EQ(QVATengine_Release(engine), QVA_ERR_BADHANDLE);
  EXPECT_EQ(QVATengine_Run(engine, 0), QVA_ERR_BADHANDLE);
  EXPECT_EQ(QVATengine_DeliverVideo(engine, &frame, 0, nullptr, 0), QVA_ERR_BADHANDLE);
  EXPECT_EQ(QVATengine_GetConfig(engine, &defaults), QVA_ERR_BADHANDLE);
}

}  // namespace
}  // namespace orx::test

// The writer's buffer for raw output holds one 16-aligned 4:2:0 frame of the source's size. Large
// sizes were counted in 32 bits, wrapped round and asked for a buffer far smaller than a frame
// (or none at all); a frame beyond what 32 bits count is answered as the largest buffer.
TEST(RawOutput, TheWritersBufferHoldsAWholeFrameOfTheSourceSize) {
  struct Case {
    uint32_t width;
    uint32_t height;
    uint32_t bytes;
  };
  const Case cases[] = {
      {0, 0, 1920u * 1088 * 3 / 2},
      {720, 0, 1920u * 1088 * 3 / 2},
      {1920, 1080, 1920u * 1088 * 3 / 2},
      {33, 17, 48u * 32 * 3 / 2},
      {40000, 40000, 2400000000u},
      {65536, 65536, UINT32_MAX},
      {0xFFFFFFFFu, 16, UINT32_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TengineRawFrameBytes(c.width, c.height), c.bytes) << c.width << " x " << c.height;
  }
}
